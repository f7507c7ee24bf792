#include "request_parser.h"

#include "text.h"

#include <cctype>
#include <cstring>

namespace solvane {
namespace {

using text::iequals;
using text::lower;

bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

std::string url_decode(std::string_view s, bool plus_is_space) { return text::url_decode(s, plus_is_space); }

void RequestParser::next() {
  state_ = State::Head;
  scan_ = 0;
  remaining_ = 0;
  continue_due_ = false;
}

RequestParser::Result RequestParser::fail(int status) {
  status_ = status;
  return Result::Fail;
}

RequestParser::Result RequestParser::feed(std::string_view data, size_t& used) {
  size_t off = 0;
  auto done = [&](Result r) {
    used = off;
    return r;
  };
  for (;;) {
    const char* base = data.data() + off;
    size_t avail = data.size() - off;
    switch (state_) {
      case State::Head: {
        // Blank lines before a request are allowed.
        while (scan_ == 0 && avail > 0 && (base[0] == '\r' || base[0] == '\n')) {
          ++off;
          ++base;
          --avail;
        }
        if (avail == 0) return done(Result::More);
        size_t end = 0;
        size_t p = scan_;
        while (p < avail) {
          const void* nl = std::memchr(base + p, '\n', avail - p);
          if (!nl) {
            p = avail;
            break;
          }
          size_t q = size_t(static_cast<const char*>(nl) - base);
          if (q + 1 >= avail) {
            p = q;
            break;
          }
          if (base[q + 1] == '\n') {
            end = q + 2;
            break;
          }
          if (base[q + 1] == '\r') {
            if (q + 2 >= avail) {
              p = q;
              break;
            }
            if (base[q + 2] == '\n') {
              end = q + 3;
              break;
            }
          }
          p = q + 1;
        }
        if (end == 0) {
          scan_ = p;
          if (avail > max_head_) {
            req_ = Request();  // the answer must not take anything from the previous request
            return done(fail(std::memchr(base, '\n', max_head_) ? 431 : 414));
          }
          return done(Result::More);
        }
        if (end > max_head_) {
          req_ = Request();
          return done(fail(std::memchr(base, '\n', max_head_) ? 431 : 414));
        }
        req_ = Request();
        status_ = 400;
        if (!parse_head(std::string_view(base, end))) return done(Result::Fail);
        off += end;
        scan_ = 0;
        if (req_.chunked) {
          state_ = State::ChunkSize;
        } else if (req_.length > 0) {
          if (req_.length > max_body_) return done(fail(413));
          state_ = State::Body;
          remaining_ = req_.length;
          req_.body.reserve(req_.length);
        } else {
          return done(Result::Done);
        }
        continue_due_ = req_.expect_continue && req_.minor == 1 && off == data.size();
        continue;
      }
      case State::Body: {
        size_t take = std::min(avail, remaining_);
        req_.body.append(base, take);
        off += take;
        remaining_ -= take;
        return done(remaining_ == 0 ? Result::Done : Result::More);
      }
      case State::ChunkSize: {
        const void* nl = std::memchr(base, '\n', avail);
        if (!nl) {
          if (avail > 1024) return done(fail(400));
          return done(Result::More);
        }
        size_t len = size_t(static_cast<const char*>(nl) - base);
        size_t size = 0, i = 0;
        for (; i < len && text::hex_value(base[i]) >= 0; ++i) {
          if (i >= 15) return done(fail(413));
          size = size * 16 + size_t(text::hex_value(base[i]));
        }
        if (i == 0 || (i < len && base[i] != ';' && base[i] != '\r' && base[i] != ' ' && base[i] != '\t'))
          return done(fail(400));
        off += len + 1;
        if (size == 0) {
          state_ = State::Trailers;
          scan_ = 0;
          continue;
        }
        if (size > max_body_ || req_.body.size() + size > max_body_) return done(fail(413));
        remaining_ = size;
        state_ = State::ChunkData;
        continue;
      }
      case State::ChunkData: {
        size_t take = std::min(avail, remaining_);
        req_.body.append(base, take);
        off += take;
        remaining_ -= take;
        if (remaining_ > 0) return done(Result::More);
        state_ = State::ChunkEnd;
        continue;
      }
      case State::ChunkEnd: {
        if (avail < 1) return done(Result::More);
        if (base[0] == '\n') {
          off += 1;
        } else if (base[0] == '\r') {
          if (avail < 2) return done(Result::More);
          if (base[1] != '\n') return done(fail(400));
          off += 2;
        } else {
          return done(fail(400));
        }
        state_ = State::ChunkSize;
        continue;
      }
      case State::Trailers: {
        // Lines up to an empty one; their content is not used.
        const void* nl = std::memchr(base, '\n', avail);
        if (!nl) {
          if (avail > max_head_) return done(fail(431));
          return done(Result::More);
        }
        size_t len = size_t(static_cast<const char*>(nl) - base);
        off += len + 1;
        scan_ += len + 1;
        if (scan_ > max_head_) return done(fail(431));
        if (len == 0 || (len == 1 && base[0] == '\r')) {
          scan_ = 0;
          return done(Result::Done);
        }
        continue;
      }
    }
  }
}

bool RequestParser::parse_head(std::string_view head) {
  Request& r = req_;
  size_t pos = 0;
  bool first = true;
  bool connection_close = false, connection_keep = false;
  bool seen_length = false;
  while (pos < head.size()) {
    size_t nl = head.find('\n', pos);
    if (nl == std::string_view::npos) nl = head.size();
    std::string_view line = head.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      size_t s1 = line.find(' ');
      size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
      if (s1 == std::string_view::npos || s2 == std::string_view::npos || line.find(' ', s2 + 1) != std::string_view::npos)
        return false;
      std::string_view method = line.substr(0, s1), target = line.substr(s1 + 1, s2 - s1 - 1),
                       version = line.substr(s2 + 1);
      if (method.empty() || method.size() > 20) return false;
      for (char ch : method)
        if (ch < 'A' || ch > 'Z') return false;
      if (target.empty() || target[0] != '/') return false;
      for (unsigned char ch : target)
        if (ch <= 0x20 || ch == 0x7f) return false;
      if (version == "HTTP/1.1") r.minor = 1;
      else if (version == "HTTP/1.0") r.minor = 0;
      else return false;
      r.method = std::string(method);
      size_t q = target.find('?');
      std::string_view raw_path = target.substr(0, q);
      size_t hash = raw_path.find('#');
      if (hash != std::string_view::npos) raw_path = raw_path.substr(0, hash);
      r.path = url_decode(raw_path, false);
      if (q != std::string_view::npos) {
        std::string_view query = target.substr(q + 1);
        size_t h = query.find('#');
        r.query = std::string(query.substr(0, h));
      }
      continue;
    }
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') return false;  // folded header lines are obsolete
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view name = line.substr(0, colon);
    for (unsigned char ch : name)
      if (!is_token_char(ch)) return false;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    for (unsigned char ch : value)
      if ((ch < 0x20 && ch != '\t') || ch == 0x7f) return false;
    if (iequals(name, "content-length")) {
      if (value.empty() || value.size() > 18) return false;
      size_t n = 0;
      for (char ch : value) {
        if (ch < '0' || ch > '9') return false;
        n = n * 10 + size_t(ch - '0');
      }
      if (seen_length && n != r.length) return false;
      seen_length = true;
      r.has_length = true;
      r.length = n;
    } else if (iequals(name, "transfer-encoding")) {
      if (!iequals(value, "chunked")) return false;  // no other coding is accepted
      r.chunked = true;
    } else if (iequals(name, "connection")) {
      std::string v = lower(value);
      if (v.find("close") != std::string::npos) connection_close = true;
      if (v.find("keep-alive") != std::string::npos) connection_keep = true;
    } else if (iequals(name, "expect")) {
      if (!iequals(value, "100-continue")) {
        status_ = 417;
        return false;
      }
      r.expect_continue = true;
    } else if (iequals(name, "authorization")) {
      r.authorization = std::string(value);
    } else if (iequals(name, "range")) {
      r.range = std::string(value);
    }
  }
  // Both framings at once is how requests get smuggled past proxies.
  if (r.chunked && r.has_length) return false;
  r.keep_alive = r.minor == 1 ? !connection_close : (connection_keep && !connection_close);
  return true;
}

}  // namespace solvane
