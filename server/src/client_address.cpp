#include "client_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "text.h"

namespace solvane {

namespace {

bool in_net(const std::string& addr, const std::string& net, int bits) {
  if (addr.size() != net.size()) return false;
  int whole = bits / 8, rest = bits % 8;
  if (std::memcmp(addr.data(), net.data(), size_t(whole)) != 0) return false;
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (static_cast<unsigned char>(addr[size_t(whole)]) & mask) == (static_cast<unsigned char>(net[size_t(whole)]) & mask);
}

// The entries of a comma-separated header value, right-most first.
std::vector<std::string_view> reversed_items(std::string_view v) {
  std::vector<std::string_view> out;
  size_t end = v.size();
  for (;;) {
    size_t comma = v.rfind(',', end == 0 ? 0 : end - 1);
    if (end == 0) comma = std::string_view::npos;
    size_t from = comma == std::string_view::npos ? 0 : comma + 1;
    std::string_view item = v.substr(from, end - from);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    out.push_back(item);
    if (comma == std::string_view::npos) break;
    end = comma;
  }
  return out;
}

// The node of one Forwarded element's for= parameter: "192.0.2.1", "\"[2001:db8::1]:443\"",
// "192.0.2.1:80"; empty when the element has none.
std::string_view forwarded_for_node(std::string_view element) {
  size_t p = 0;
  while (p < element.size()) {
    size_t semi = element.find(';', p);
    std::string_view pair = element.substr(p, semi == std::string_view::npos ? std::string_view::npos : semi - p);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && text::iequals(pair.substr(0, eq), "for")) {
      std::string_view v = pair.substr(eq + 1);
      while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
    if (semi == std::string_view::npos) break;
    p = semi + 1;
  }
  return {};
}

// An address with an optional port: "1.2.3.4:80", "[::1]:80", "[::1]", "::1".
std::string parse_node(std::string_view node) {
  if (!node.empty() && node.front() == '[') {
    size_t close = node.find(']');
    if (close == std::string_view::npos) return {};
    std::string_view rest = node.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return {};
    return parse_address(node.substr(1, close - 1));
  }
  size_t colon = node.find(':');
  if (colon != std::string_view::npos && node.find(':', colon + 1) == std::string_view::npos)
    node = node.substr(0, colon);  // IPv4 with a port
  return parse_address(node);
}

// Right to left over the chain: the first address that is not a trusted proxy. An entry that is
// not an address ends the walk at the trusted hop after it, which is the last one known.
std::string walk(const std::vector<std::string>& chain, const std::string& peer, const TrustedProxies& trusted) {
  std::string last = peer;
  for (const std::string& a : chain) {
    if (a.empty()) return last;
    if (!trusted.contains(a)) return a;
    last = a;
  }
  return last;
}

}  // namespace

std::string parse_address(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return {};
  char buf[INET6_ADDRSTRLEN] = {};
  std::memcpy(buf, text.data(), text.size());
  unsigned char out[16];
  if (inet_pton(AF_INET, buf, out) == 1) return std::string(reinterpret_cast<char*>(out), 4);
  if (inet_pton(AF_INET6, buf, out) == 1) {
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(out, mapped, 12) == 0) return std::string(reinterpret_cast<char*>(out) + 12, 4);
    return std::string(reinterpret_cast<char*>(out), 16);
  }
  return {};
}

std::string address_text(const std::string& bytes) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (bytes.size() == 4 && inet_ntop(AF_INET, bytes.data(), buf, sizeof buf)) return buf;
  if (bytes.size() == 16 && inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf)) return buf;
  return "-";
}

bool TrustedProxies::parse(std::string_view list, std::string& error) {
  std::vector<Net> nets;
  std::string s(list);
  for (char& c : s)
    if (c == ',' || c == '\t') c = ' ';
  size_t p = 0;
  while (p < s.size()) {
    size_t end = s.find(' ', p);
    std::string item = s.substr(p, end == std::string::npos ? std::string::npos : end - p);
    p = end == std::string::npos ? s.size() : end + 1;
    if (item.empty()) continue;
    std::string addr = item;
    int bits = -1;
    if (auto slash = item.find('/'); slash != std::string::npos) {
      addr = item.substr(0, slash);
      std::string b = item.substr(slash + 1);
      if (b.empty() || b.size() > 3 || b.find_first_not_of("0123456789") != std::string::npos) {
        error = "\"" + item + "\" is not an address or ADDRESS/BITS range";
        return false;
      }
      bits = std::stoi(b);
    }
    Net n;
    n.bytes = parse_address(addr);
    if (n.bytes.empty() || (addr.find(':') != std::string::npos && n.bytes.size() == 4 && bits >= 0)) {
      error = "\"" + item + "\" is not an address or ADDRESS/BITS range";
      return false;
    }
    int max = int(n.bytes.size()) * 8;
    if (bits > max) {
      error = "\"" + item + "\": a range of at most /" + std::to_string(max) + " bits";
      return false;
    }
    n.bits = bits < 0 ? max : bits;
    nets.push_back(std::move(n));
  }
  nets_ = std::move(nets);
  return true;
}

bool TrustedProxies::contains(const std::string& addr) const {
  for (const Net& n : nets_)
    if (in_net(addr, n.bytes, n.bits)) return true;
  return false;
}

std::string client_address(const std::string& peer, std::string_view forwarded_for, std::string_view forwarded,
                           const TrustedProxies& trusted) {
  if (trusted.empty() || !trusted.contains(peer)) return peer;
  std::vector<std::string> chain;
  if (!forwarded_for.empty()) {
    for (std::string_view item : reversed_items(forwarded_for)) chain.push_back(parse_node(item));
  } else if (!forwarded.empty()) {
    for (std::string_view element : reversed_items(forwarded)) chain.push_back(parse_node(forwarded_for_node(element)));
  }
  return walk(chain, peer, trusted);
}

}  // namespace solvane
