// Password checks of participants who are logged in (a profile save checks the password), on
// threads of their own: a request waits for its turn without holding a worker, at most a
// bounded number wait, and one participant has at most one in the lane, so that one account
// sending saves in a loop cannot keep the others' requests waiting.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace solvane {

class HashLane {
 public:
  HashLane(unsigned threads, size_t max_waiting);
  ~HashLane();
  HashLane(const HashLane&) = delete;
  HashLane& operator=(const HashLane&) = delete;
  // Runs job on a thread of the lane. False (and job dropped) when `max_waiting` jobs wait
  // already or key has one waiting or running.
  bool submit(int64_t key, std::function<void()> job);

 private:
  void work();
  size_t max_waiting_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<int64_t, std::function<void()>>> jobs_;
  std::set<int64_t> keys_;  // waiting or running
  size_t running_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace solvane
