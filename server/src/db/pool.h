// A fixed set of connections handed out first come, first served. With hundreds of request
// threads and a few connections, a plain condition variable lets some threads wait for seconds
// while newcomers take every connection that comes back.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "metrics.h"

namespace solvane::db {

template <class C>
class FairPool {
 public:
  void add(std::unique_ptr<C> c) { release(std::move(c)); }

  std::unique_ptr<C> acquire() {
    std::unique_lock lk(mu_);
    if (!idle_.empty() && waiters_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
    Waiter w;
    waiters_.push_back(&w);
    if (count_waits_) metrics::pool_waiting(1);
    w.cv.wait(lk, [&] { return w.conn != nullptr; });
    if (count_waits_) metrics::pool_waiting(-1);
    return std::move(w.conn);
  }

  void release(std::unique_ptr<C> c) {
    std::lock_guard lk(mu_);
    if (!waiters_.empty()) {
      Waiter* w = waiters_.front();
      waiters_.pop_front();
      w->conn = std::move(c);
      w->cv.notify_one();
      return;
    }
    idle_.push_back(std::move(c));
  }

  // Requests waiting for a connection go to the metrics (the PostgreSQL pool's).
  void count_waits() { count_waits_ = true; }

  // Any idle connection, for work before the pool is in use (migrations).
  C& front() { return *idle_.front(); }

 private:
  struct Waiter {
    std::condition_variable cv;
    std::unique_ptr<C> conn;
  };
  std::mutex mu_;
  std::vector<std::unique_ptr<C>> idle_;
  std::deque<Waiter*> waiters_;
  bool count_waits_ = false;
};

// Takes a connection from the pool for the life of the object.
template <class C>
class Lease {
 public:
  explicit Lease(FairPool<C>& p) : pool_(p), conn_(p.acquire()) {}
  ~Lease() { pool_.release(std::move(conn_)); }
  C& operator*() { return *conn_; }
  C* operator->() { return conn_.get(); }

 private:
  FairPool<C>& pool_;
  std::unique_ptr<C> conn_;
};

}  // namespace solvane::db
