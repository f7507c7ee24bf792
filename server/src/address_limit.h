// Open connections counted per client address, so that one address cannot take every slot.
#pragma once

#include <sys/socket.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace solvane {

class AddressLimit {
 public:
  explicit AddressLimit(int cap) : cap_(cap) {}  // 0: no cap
  // The address bytes of a peer; an IPv4 address mapped into IPv6 counts as the IPv4 one.
  static std::string key(const sockaddr_storage& peer);
  // What the cap counts: an IPv4 address, or an IPv6 address's /64, which one host may hold
  // whole (as the login limits count it).
  static std::string group(const std::string& key);
  // False when the address's group holds the cap already; otherwise counts one more connection.
  bool acquire(const std::string& key);
  void release(const std::string& key);
  int open(const std::string& key);
  // Groups (addresses, IPv6 /64s) holding a connection now; 0 when nothing is counted (no cap).
  size_t groups();

 private:
  int cap_;
  std::mutex mu_;
  std::unordered_map<std::string, int> open_;
};

}  // namespace solvane
