#include "login_guard.h"

#include <algorithm>
#include <iterator>

namespace solvane {

int64_t HoldCache::wait_ms(const std::string& name, int64_t now) {
  std::lock_guard lk(mu_);
  auto it = until_.find(name);
  if (it == until_.end()) return 0;
  if (it->second <= now) {
    until_.erase(it);
    return 0;
  }
  return it->second - now;
}

void HoldCache::hold(const std::string& name, int64_t until, int64_t now) {
  std::lock_guard lk(mu_);
  if (until_.size() >= max_)
    for (auto it = until_.begin(); it != until_.end();) it = it->second <= now ? until_.erase(it) : std::next(it);
  if (until_.size() >= max_) until_.erase(until_.begin());  // still full of live holds: any one goes
  int64_t& u = until_[name];
  u = std::max(u, until);
}

void HoldCache::drop(const std::string& name) {
  std::lock_guard lk(mu_);
  until_.erase(name);
}

int64_t LoginGuard::try_login(const std::string& account, const std::string& address, int64_t now, Ticket* ticket) {
  const std::string a = "account:" + account, ip = "address:" + address;
  int64_t wait = held_.wait_ms(a, now);
  if (!address.empty()) wait = std::max(wait, held_.wait_ms(ip, now));
  if (wait) return wait;
  // The address first: a try it refuses never counts against the account.
  std::vector<TryKey> keys;
  if (!address.empty()) keys.push_back({"login-address", address, address_rule()});
  keys.push_back({"login-account", account, account_rule()});
  size_t refused_by = 0;
  std::vector<int64_t> counts;
  wait = store_.take_tries(keys, now, &refused_by, &counts);
  if (wait) held_.hold(keys[refused_by].kind == "login-address" ? ip : a, now + wait, now);
  else if (ticket) ticket->account_tries = counts.back();
  return wait;
}

void LoginGuard::succeeded(const std::string& account, const std::string& address, const Ticket& ticket) {
  held_.drop("account:" + account);
  std::vector<std::pair<TryKey, int64_t>> give_back = {
      {{"login-account", account, account_rule()}, std::max<int64_t>(1, ticket.account_tries)}};
  if (!address.empty()) give_back.push_back({{"login-address", address, address_rule()}, 1});
  store_.give_back_tries(give_back);
}

bool RefusalLog::due(const std::string& address, int64_t now, int64_t& more) {
  std::lock_guard lk(mu_);
  if (entries_.size() >= max_ && !entries_.count(address)) {
    // Quiet addresses go; one quiet for a minute goes with the count it had not written yet.
    for (auto it = entries_.begin(); it != entries_.end();) {
      int64_t quiet = now - it->second.last;
      it = quiet >= 60'000 || (quiet >= 1000 && it->second.skipped == 0) ? entries_.erase(it) : std::next(it);
    }
    if (entries_.size() >= max_) return false;  // a flood of addresses: the metrics count them
  }
  auto [it, fresh] = entries_.try_emplace(address);
  Entry& e = it->second;
  if (!fresh && now - e.last < 1000) {
    ++e.skipped;
    return false;
  }
  more = e.skipped;
  e.skipped = 0;
  e.last = now;
  return true;
}

}  // namespace solvane
