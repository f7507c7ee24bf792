#include "api/shared.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "crypto.h"

namespace solvane::api_detail {

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string long_date(int64_t ms) {
  std::string s = format_utc(ms, "%B %d, %Y");
  // "March 03, 2025" → "March 3, 2025"
  auto sp = s.find(' ');
  if (sp != std::string::npos && s[sp + 1] == '0') s.erase(sp + 1, 1);
  return s;
}

std::string fill(const std::string& tpl, const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(tpl.size() + 256);
  size_t p = 0;
  for (;;) {
    size_t open = tpl.find("{{", p);
    if (open == std::string::npos) break;
    size_t close = tpl.find("}}", open + 2);
    if (close == std::string::npos) break;
    out.append(tpl, p, open - p);
    auto it = values.find(tpl.substr(open + 2, close - open - 2));
    if (it != values.end()) out += it->second;
    else out.append(tpl, open, close + 2 - open);
    p = close + 2;
  }
  out.append(tpl, p, std::string::npos);
  return out;
}

size_t utf8_length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool has_control(const std::string& s, bool allow_newlines) {
  for (unsigned char c : s) {
    if (c == 0x7F) return true;
    if (c < 0x20 && !(allow_newlines && (c == '\n' || c == '\r' || c == '\t'))) return true;
  }
  return false;
}

json percent(double v) {
  double r = std::round(v * 10.0) / 10.0;
  if (r == std::floor(r)) return int64_t(r);
  return r;
}

int json_depth(const std::string& s) {
  int depth = 0, max_depth = 0;
  bool in_str = false, esc = false;
  for (char c : s) {
    if (in_str) {
      if (esc) esc = false;
      else if (c == '\\') esc = true;
      else if (c == '"') in_str = false;
      continue;
    }
    if (c == '"') in_str = true;
    else if (c == '{' || c == '[') max_depth = std::max(max_depth, ++depth);
    else if (c == '}' || c == ']') --depth;
  }
  return max_depth;
}

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string json_string(const std::string& s) {
  // Printable ASCII without a quote or backslash is written as it is; anything else (controls,
  // UTF-8, which may be malformed) goes through the serializer.
  bool plain = std::all_of(s.begin(), s.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\'; });
  if (!plain) return dump(json(s));
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  out += s;
  out += '"';
  return out;
}

std::string ok(json j) {
  j["IsError"] = false;
  if (!j.contains("ErrorMessage")) j["ErrorMessage"] = "";
  return dump(j);
}

// An id as the app sends it back: a JSON integer, or its decimal text.
std::optional<int64_t> as_id(const json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
    int64_t n = v.get<int64_t>();
    if (n < 0) return std::nullopt;
    return n;
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty() || s.size() > 18) return std::nullopt;
    if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::stoll(s);
  }
  return std::nullopt;
}

std::optional<int64_t> id_text(const std::string& s) { return as_id(json(s)); }

std::optional<std::string> token_hash_of(const std::string& h) {
  if (h.size() < 8 || !iequals(h.substr(0, 7), "bearer ")) return std::nullopt;
  std::string token = trim(h.substr(7));
  if (token.size() != 43 || !std::all_of(token.begin(), token.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_';
      }))
    return std::nullopt;
  return crypto::sha256_hex(token);
}

Stages stages(const Status& s) {
  Stages st{};
  st.pre = s.activity_finished_at.has_value();
  st.intervention = st.pre && s.intervention_finished_at.has_value();
  st.post = st.intervention && s.post_passed_at.has_value();
  st.evaluation = st.post && s.evaluation_at.has_value();
  st.certificate = st.evaluation && s.certificate_at.has_value();
  return st;
}

}  // namespace solvane::api_detail
