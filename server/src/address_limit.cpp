#include "address_limit.h"

#include <netinet/in.h>

#include <cstring>

namespace solvane {

std::string AddressLimit::key(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
    return std::string(reinterpret_cast<const char*>(&a), sizeof a);
  }
  if (peer.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) return std::string(reinterpret_cast<const char*>(&a) + 12, 4);
    return std::string(reinterpret_cast<const char*>(&a), sizeof a);
  }
  return {};
}

std::string AddressLimit::group(const std::string& key) { return key.size() == 16 ? key.substr(0, 8) : key; }

bool AddressLimit::acquire(const std::string& key) {
  if (cap_ <= 0) return true;
  std::lock_guard lk(mu_);
  int& n = open_[group(key)];
  if (n >= cap_) return false;
  ++n;
  return true;
}

void AddressLimit::release(const std::string& key) {
  if (cap_ <= 0) return;
  std::lock_guard lk(mu_);
  auto it = open_.find(group(key));
  if (it == open_.end()) return;
  if (--it->second <= 0) open_.erase(it);
}

size_t AddressLimit::groups() {
  std::lock_guard lk(mu_);
  return open_.size();
}

int AddressLimit::open(const std::string& key) {
  std::lock_guard lk(mu_);
  auto it = open_.find(group(key));
  return it == open_.end() ? 0 : it->second;
}

}  // namespace solvane
