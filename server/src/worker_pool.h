// The threads that run API requests for the event loops.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace solvane {

class WorkerPool {
 public:
  ~WorkerPool() { stop(); }
  void start(int threads);
  void submit(std::function<void()> job);
  // Runs what is queued, then joins the threads.
  void stop();

 private:
  void work();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace solvane
