#include "login_guard.h"

#include <algorithm>
#include <vector>

namespace solvane {

int64_t LoginGuard::delay_after(int failures, int free_tries) const {
  if (failures < free_tries) return 0;
  int doublings = failures - free_tries;
  if (doublings >= 40) return lim_.max_delay_ms;
  return std::min(lim_.max_delay_ms, lim_.first_delay_ms << doublings);
}

int64_t LoginGuard::wait_in(const Map& m, const std::string& key, int free_tries, int64_t now) const {
  auto it = m.find(key);
  if (it == m.end()) return 0;
  int64_t until = it->second.last + delay_after(it->second.failures, free_tries);
  return until > now ? until - now : 0;
}

int64_t LoginGuard::wait_ms(const std::string& account, const std::string& address, int64_t now) {
  std::lock_guard lk(mu_);
  int64_t w = wait_in(accounts_, account, lim_.account_free, now);
  if (!address.empty()) w = std::max(w, wait_in(addresses_, address, lim_.address_free, now));
  return w;
}

void LoginGuard::note(Map& m, const std::string& key, int64_t now) {
  Entry& e = m[key];
  if (e.failures > 0 && now - e.last > lim_.forget_ms) e.failures = 0;
  ++e.failures;
  e.last = now;
}

void LoginGuard::sweep(Map& m, int free_tries, int64_t now) {
  for (auto it = m.begin(); it != m.end();) {
    if (now - it->second.last > lim_.forget_ms) it = m.erase(it);
    else ++it;
  }
  if (m.size() <= lim_.max_entries) return;
  // Still too many (a flood of distinct names): keep the newest.
  std::vector<int64_t> times;
  times.reserve(m.size());
  for (const auto& [k, e] : m) times.push_back(e.last);
  size_t drop = m.size() - lim_.max_entries / 2;
  std::nth_element(times.begin(), times.begin() + ptrdiff_t(drop), times.end());
  int64_t cut = times[drop];
  for (auto it = m.begin(); it != m.end();) {
    if (it->second.last < cut) it = m.erase(it);
    else ++it;
  }
}

void LoginGuard::failed(const std::string& account, const std::string& address, int64_t now) {
  std::lock_guard lk(mu_);
  note(accounts_, account, now);
  if (!address.empty()) note(addresses_, address, now);
  if (accounts_.size() > lim_.max_entries) sweep(accounts_, lim_.account_free, now);
  if (addresses_.size() > lim_.max_entries) sweep(addresses_, lim_.address_free, now);
}

void LoginGuard::succeeded(const std::string& account) {
  std::lock_guard lk(mu_);
  accounts_.erase(account);
}

}  // namespace solvane
