#include "console/totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "crypto.h"

namespace solvane::totp {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

std::string uri_escape(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string o;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '@') {
      o += char(c);
    } else {
      o += '%';
      o += hex[c >> 4];
      o += hex[c & 15];
    }
  }
  return o;
}
}  // namespace

std::string base32_encode(std::string_view bytes) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

std::optional<std::string> base32_decode(std::string_view text) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char ch : text) {
    if (ch == '=' || ch == ' ') continue;
    char u = char(std::toupper(static_cast<unsigned char>(ch)));
    const char* p = std::char_traits<char>::find(kAlphabet, 32, u);
    if (!p) return std::nullopt;
    buffer = (buffer << 5) | uint32_t(p - kAlphabet);
    bits += 5;
    if (bits >= 8) {
      out += char((buffer >> (bits - 8)) & 0xff);
      bits -= 8;
    }
  }
  return out;
}

std::string new_secret() {
  std::string hex = crypto::random_hex(20), bytes;
  for (size_t i = 0; i < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return base32_encode(bytes);
}

std::string code(std::string_view secret, uint64_t step) {
  unsigned char msg[8];
  for (int i = 7; i >= 0; --i, step >>= 8) msg[i] = static_cast<unsigned char>(step & 0xff);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), secret.data(), int(secret.size()), msg, sizeof msg, mac, &len);
  int off = mac[len - 1] & 0x0f;
  uint32_t bin = (uint32_t(mac[off] & 0x7f) << 24) | (uint32_t(mac[off + 1]) << 16) | (uint32_t(mac[off + 2]) << 8) |
                 uint32_t(mac[off + 3]);
  std::string digits = std::to_string(bin % 1000000);
  return std::string(6 - digits.size(), '0') + digits;
}

std::optional<uint64_t> matching_step(const std::string& secret_base32, std::string_view given, int64_t now_ms) {
  auto secret = base32_decode(secret_base32);
  if (!secret || given.size() != 6) return std::nullopt;
  uint64_t now = uint64_t(now_ms / 1000) / 30;
  // One step either side: a phone's clock a little off, a code typed as it changed.
  for (uint64_t step : {now, now - 1, now + 1})
    if (crypto::equal_const_time(code(*secret, step), given)) return step;
  return std::nullopt;
}

std::string uri(const std::string& issuer, const std::string& account, const std::string& secret) {
  return "otpauth://totp/" + uri_escape(issuer) + ":" + uri_escape(account) + "?secret=" + secret +
         "&issuer=" + uri_escape(issuer) + "&algorithm=SHA1&digits=6&period=30";
}

}  // namespace solvane::totp
