#include "console/tokens.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "console/totp.h"
#include "crypto.h"

namespace solvane::tokens {

namespace {
std::string b64url(const std::string& bytes) {
  static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string o;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    o += t[v >> 18], o += t[(v >> 12) & 63], o += t[(v >> 6) & 63], o += t[v & 63];
  }
  if (i + 1 == bytes.size()) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    o += t[v >> 18], o += t[(v >> 12) & 63];
  } else if (i + 2 == bytes.size()) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    o += t[v >> 18], o += t[(v >> 12) & 63], o += t[(v >> 6) & 63];
  }
  return o;
}

std::string mac(const std::string& key, const std::string& payload) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(payload.data()),
       payload.size(), out, &len);
  return b64url(std::string(reinterpret_cast<char*>(out), len));
}
}  // namespace

std::string site_key(db::Database& db) {
  std::string key;
  db.write([&](db::Conn& c) {
    c.q("INSERT INTO site_key (id, secret) VALUES (1, ?) ON CONFLICT (id) DO NOTHING", crypto::random_hex(32));
    key = c.q("SELECT secret FROM site_key WHERE id = 1").one().str(0);
  });
  return key;
}

std::string sign(const std::string& key, const std::string& payload) { return payload + "." + mac(key, payload); }

std::optional<std::string> verify(const std::string& key, const std::string& token) {
  size_t dot = token.rfind('.');
  if (dot == std::string::npos || token.size() > 512) return std::nullopt;
  std::string payload = token.substr(0, dot);
  if (!crypto::equal_const_time(mac(key, payload), token.substr(dot + 1))) return std::nullopt;
  return payload;
}

}  // namespace solvane::tokens
