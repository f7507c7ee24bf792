// Small text helpers the server's parts share, so that each rule exists once.
#pragma once

#include <cctype>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace solvane::text {

// A moment (milliseconds since the epoch) in UTC, in strftime's format.
inline std::string format_utc(int64_t ms, const char* format) {
  std::time_t t = std::time_t(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

inline std::string format_utc_now(const char* format) { return format_utc(int64_t(std::time(nullptr)) * 1000, format); }

// ASCII lower case of one byte, inline: std::tolower is a call into the C library per byte, and
// header names, paths and query keys go through here on every request.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

// ASCII lower case; other bytes (UTF-8 included) unchanged.
inline std::string lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = ascii_lower(c);
  return o;
}

// Equal ignoring ASCII letter case.
inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Without leading and trailing ASCII white space.
inline std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding (RFC 3986): "%XX" with two hex digits is the byte XX; a '%' not followed by
// two hex digits stays as it is. plus_is_space: '+' is a blank, as in a form-encoded query.
inline std::string url_decode(std::string_view s, bool plus_is_space) {
  std::string o;
  o.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      o += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      o += ' ';
    } else {
      o += c;
    }
  }
  return o;
}

// Text made safe inside HTML, in an element or a quoted attribute.
inline std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace solvane::text
