// Limits on password guessing: tries per account and per client address, each counted in the
// database before its password is checked, with a delay that doubles with every try past a
// number of free ones. A burst of concurrent guesses, on one server or several, gets no more
// checks than the free tries.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "store.h"

namespace solvane {

struct LoginLimits {
  int account_free = 5;    // tries of one account before the delays start
  int address_free = 30;   // failed tries from one client address before the delays start
  int64_t first_delay_ms = 1000;
  int64_t max_delay_ms = 15 * 60 * 1000;
  // A record with no try for this long is forgotten (the count starts again).
  int64_t forget_ms = 24 * 3600 * 1000;
  size_t max_entries = 200000;  // names this server remembers as held, the oldest go first
};

// Remembers until when names were told to wait, so that a flood of tries that must wait is
// answered from memory: the database only ever makes a wait longer, except after a success.
class HoldCache {
 public:
  explicit HoldCache(size_t max_entries) : max_(max_entries) {}
  int64_t wait_ms(const std::string& name, int64_t now);
  void hold(const std::string& name, int64_t until, int64_t now);
  void drop(const std::string& name);

 private:
  size_t max_;
  std::mutex mu_;
  std::unordered_map<std::string, int64_t> until_;
};

class LoginGuard {
 public:
  LoginGuard(Store& store, LoginLimits limits) : store_(store), lim_(limits), held_(limits.max_entries) {}
  // Counts a try of account from address (an empty address is not limited by address) before
  // its password is checked: 0 when it may be checked now, otherwise the milliseconds to wait
  // (and nothing counted). A try that may be checked comes with its ticket for succeeded().
  struct Ticket {
    int64_t account_tries = 0;  // the account's count with this try
  };
  int64_t try_login(const std::string& account, const std::string& address, int64_t now, Ticket* ticket = nullptr);
  // A good password: the account's count loses this try and those before it (the tries counted
  // after it, a burst running alongside, still count); the address's try is given back, and its
  // failures stay, so that an attacker cannot clear them by logging in to its own account.
  void succeeded(const std::string& account, const std::string& address, const Ticket& ticket);

  TryRule account_rule() const { return {lim_.account_free, lim_.first_delay_ms, lim_.max_delay_ms, lim_.forget_ms}; }
  TryRule address_rule() const { return {lim_.address_free, lim_.first_delay_ms, lim_.max_delay_ms, lim_.forget_ms}; }

 private:
  Store& store_;
  LoginLimits lim_;
  HoldCache held_;
};

// Log lines for refusals, at most one a second per address: the line after a quiet second
// says how many it stands for.
class RefusalLog {
 public:
  explicit RefusalLog(size_t max_entries = 100000) : max_(max_entries) {}
  // Whether to write a line now; if so, `more` is the refusals not written since the last one.
  bool due(const std::string& address, int64_t now, int64_t& more);

 private:
  struct Entry {
    int64_t last = 0;
    int64_t skipped = 0;
  };
  size_t max_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace solvane
