// Limits on password guessing: failed logins per account and per client address, each with a
// delay that doubles with every failure past a number of free tries.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace solvane {

struct LoginLimits {
  int account_free = 5;    // failures of one account before the delays start
  int address_free = 30;   // failures from one client address before the delays start
  int64_t first_delay_ms = 1000;
  int64_t max_delay_ms = 15 * 60 * 1000;
  // A record with no failure for this long is forgotten (the count starts again).
  int64_t forget_ms = 24 * 3600 * 1000;
  size_t max_entries = 200000;  // per kind; the oldest go first beyond it
};

// Thread-safe; the caller passes the time, so that tests can run it on their own clock.
class LoginGuard {
 public:
  explicit LoginGuard(LoginLimits limits = {}) : lim_(limits) {}
  // Milliseconds until a login of account from address may be tried; 0: now. An empty address
  // (not known) is not limited by address.
  int64_t wait_ms(const std::string& account, const std::string& address, int64_t now);
  void failed(const std::string& account, const std::string& address, int64_t now);
  // A good password ends the account's delays; the address keeps its count, so that an
  // attacker cannot clear it by logging in to an account of its own.
  void succeeded(const std::string& account);

  // The delay after `failures` failures with `free_tries` free.
  int64_t delay_after(int failures, int free_tries) const;

 private:
  struct Entry {
    int failures = 0;
    int64_t last = 0;
  };
  using Map = std::unordered_map<std::string, Entry>;
  int64_t wait_in(const Map& m, const std::string& key, int free_tries, int64_t now) const;
  void note(Map& m, const std::string& key, int64_t now);
  void sweep(Map& m, int free_tries, int64_t now);

  LoginLimits lim_;
  std::mutex mu_;
  Map accounts_, addresses_;
};

}  // namespace solvane
