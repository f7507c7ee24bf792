// Which address a request comes from. Behind a reverse proxy every connection comes from the
// proxy; only a proxy the operator named may say who the client is, through X-Forwarded-For or
// Forwarded. From anyone else those headers are ignored: a client could write anything there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace solvane {

class TrustedProxies {
 public:
  // "ADDR[/BITS]" entries separated by commas or spaces; empty: no proxy is trusted. False,
  // with the reason, on an entry that is not an address or range.
  bool parse(std::string_view list, std::string& error);
  // Whether addr (4 or 16 bytes, as AddressLimit::key gives) is one of them.
  bool contains(const std::string& addr) const;
  bool empty() const { return nets_.empty(); }

 private:
  struct Net {
    std::string bytes;  // 4 or 16
    int bits = 0;
  };
  std::vector<Net> nets_;
};

// The client's address bytes. peer: the connection's (4 or 16 bytes). forwarded_for: the
// X-Forwarded-For values (several headers joined by commas); forwarded: the Forwarded ones.
// From a trusted peer the right-most address of the chain that is not itself a trusted proxy
// is the client (X-Forwarded-For first, then Forwarded); otherwise, or when the chain names no
// usable address, the peer.
std::string client_address(const std::string& peer, std::string_view forwarded_for, std::string_view forwarded,
                           const TrustedProxies& trusted);

// An address as text (IPv4 dotted, IPv6 as inet_ntop writes it); "-" when empty or malformed.
std::string address_text(const std::string& bytes);
// Address bytes from text: IPv4, IPv6, optionally in brackets; an IPv4-mapped IPv6 address
// becomes its IPv4 bytes. Empty when it is not an address.
std::string parse_address(std::string_view text);

}  // namespace solvane
