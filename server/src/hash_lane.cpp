#include "hash_lane.h"

#include <algorithm>

namespace solvane {

HashLane::HashLane(unsigned threads, size_t max_waiting) : max_waiting_(max_waiting) {
  for (unsigned i = 0; i < std::max(1u, threads); ++i) threads_.emplace_back([this] { work(); });
}

HashLane::~HashLane() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

bool HashLane::submit(int64_t key, std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
    // Free threads take jobs without their waiting.
    size_t free_threads = threads_.size() - running_;
    size_t waiting_after = jobs_.size() + 1 > free_threads ? jobs_.size() + 1 - free_threads : 0;
    if (stop_ || waiting_after > max_waiting_ || keys_.count(key)) return false;
    keys_.insert(key);
    jobs_.emplace_back(key, std::move(job));
  }
  cv_.notify_one();
  return true;
}

void HashLane::work() {
  for (;;) {
    std::pair<int64_t, std::function<void()>> job;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
    }
    try {
      job.second();
    } catch (...) {
      // A job answers its own request; nothing of it may end the lane.
    }
    std::lock_guard lk(mu_);
    keys_.erase(job.first);
    --running_;
  }
}

}  // namespace solvane
