// The queue between request threads and a backend's writer threads. A blocking write() waits on
// a flag of its own that outlives the task; an asynchronous write owns its function and is told
// through its callback. Either is answered only once the writer knows the outcome.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "db/database.h"
#include "metrics.h"

namespace solvane::db {

struct WriteTask {
  const std::function<void(Conn&)>* fn = nullptr;
  std::exception_ptr err;
  std::atomic<int>* done = nullptr;  // a blocking write's waiter; set once the outcome is known
  // An asynchronous write owns its function and is told through then.
  std::function<void(Conn&)> owned;
  std::function<void(std::exception_ptr)> then;
  int attempts = 0;  // runs that ended in a serialization failure or deadlock
  std::shared_ptr<Combinable> item;  // set: may run together with others of its kind
};

class WriteQueue {
 public:
  void push(WriteTask* t) {
    {
      std::lock_guard lk(mu_);
      queue_.push_back(t);
      metrics::writer_queue(queue_.size());
    }
    cv_.notify_one();
  }

  // Tasks to run again go first: they have waited a batch already.
  void push_front(const std::vector<WriteTask*>& ts) {
    if (ts.empty()) return;
    {
      std::lock_guard lk(mu_);
      for (auto it = ts.rbegin(); it != ts.rend(); ++it) queue_.push_front(*it);
      metrics::writer_queue(queue_.size());
    }
    cv_.notify_all();
  }

  // Waits for work and moves up to max tasks into batch; false once stopped and drained.
  bool take(std::vector<WriteTask*>& batch, size_t max) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return false;
    while (!queue_.empty() && batch.size() < max) {
      batch.push_back(queue_.front());
      queue_.pop_front();
    }
    metrics::writer_queue(queue_.size());
    return true;
  }

  void stop() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
  }

  // Enqueues fn and waits for its outcome; rethrows its error.
  void write(const std::function<void(Conn&)>& fn) {
    // One futex wake per answer: nothing to allocate per write (a condition variable signalled
    // under its mutex costs the writer a second wake when the woken thread finds the mutex taken).
    thread_local std::atomic<int> done{0};
    WriteTask t;
    t.fn = &fn;
    t.done = &done;
    push(&t);
    while (done.load(std::memory_order_acquire) == 0) wait_flag(done);
    done.store(0, std::memory_order_relaxed);
    if (t.err) std::rethrow_exception(t.err);
  }

  void write_async(std::function<void(Conn&)> fn, std::function<void(std::exception_ptr)> then) {
    auto t = std::make_unique<WriteTask>();
    t->owned = std::move(fn);
    t->fn = &t->owned;
    t->then = std::move(then);
    push(t.release());  // answer() deletes it
  }

  void write_async(std::shared_ptr<Combinable> item, std::function<void(std::exception_ptr)> then) {
    auto t = std::make_unique<WriteTask>();
    t->owned = [item](Conn& c) { item->run_alone(c); };
    t->fn = &t->owned;
    t->then = std::move(then);
    t->item = std::move(item);
    push(t.release());
  }

  // Tells the task's writer its outcome (t->err, or success). t is gone afterwards.
  static void answer(WriteTask* t) {
    if (t->then) {
      try {
        t->then(t->err);
      } catch (...) {
        // Only hands the outcome on; the writer goes on with the others whatever it does.
      }
      delete t;
      return;
    }
    // The task lives on the waiter's stack: read what is needed before it may return.
    std::atomic<int>* done = t->done;
    done->store(1, std::memory_order_release);
    wake_flag(*done);  // a late wake after the waiter moved on is only a spurious one
  }

 private:
  // The futex itself rather than std::atomic::wait: libstdc++ spins and calls sched_yield
  // before it sleeps, and with hundreds of request threads on two cores those yields were
  // about 7% of the server's CPU at 512 connections.
  static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);
  static void wait_flag(std::atomic<int>& f) {
#ifdef __linux__
    syscall(SYS_futex, reinterpret_cast<int*>(&f), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
#else
    f.wait(0, std::memory_order_acquire);
#endif
  }
  static void wake_flag(std::atomic<int>& f) {
#ifdef __linux__
    syscall(SYS_futex, reinterpret_cast<int*>(&f), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
    f.notify_one();
#endif
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<WriteTask*> queue_;
  bool stop_ = false;
};

}  // namespace solvane::db
