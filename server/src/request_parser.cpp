#include "request_parser.h"

#include "text.h"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cctype>
#include <cstring>
#include <optional>

namespace solvane {
namespace http = boost::beast::http;

namespace {

using text::iequals;
using text::lower;

std::string_view view(boost::beast::string_view s) { return {s.data(), s.size()}; }

}  // namespace

// Beast frames the message; the request goes straight into ours, field by field, so nothing
// is allocated for the headers we do not use.
struct RequestParser::Collector final : http::basic_parser<true> {
  using error_code = boost::beast::error_code;
  using sv = boost::beast::string_view;
  Request& r;
  int status = 0;  // a refusal other than 400
  bool close = false, keep = false;
  explicit Collector(Request& req) : r(req) {}

  void on_request_impl(http::verb, sv method_str, sv target_str, int version, error_code& ec) override {
    std::string_view method = view(method_str), target = view(target_str);
    bool ok = !method.empty() && method.size() <= 20 && (version == 10 || version == 11) && !target.empty() &&
              target[0] == '/';
    for (char ch : method) ok = ok && ch >= 'A' && ch <= 'Z';
    for (unsigned char ch : target) ok = ok && ch > 0x20 && ch != 0x7f;
    if (!ok) {
      ec = http::error::bad_method;
      return;
    }
    r.minor = version == 11 ? 1 : 0;
    r.method = std::string(method);
    size_t q = target.find('?');
    std::string_view raw_path = target.substr(0, q);
    size_t hash = raw_path.find('#');
    if (hash != std::string_view::npos) raw_path = raw_path.substr(0, hash);
    r.path = url_decode(raw_path, false);
    if (q != std::string_view::npos) {
      std::string_view query = target.substr(q + 1);
      r.query = std::string(query.substr(0, query.find('#')));
    }
  }
  void on_response_impl(int, sv, int, error_code& ec) override { ec = http::error::bad_version; }
  void on_field_impl(http::field, sv name_str, sv value_str, error_code& ec) override {
    std::string_view name = view(name_str), value = view(value_str);
    if (iequals(name, "transfer-encoding")) {
      if (!iequals(value, "chunked") || r.chunked) ec = http::error::bad_transfer_encoding;  // no other coding
      r.chunked = true;
    } else if (iequals(name, "connection")) {
      std::string v = lower(value);
      if (v.find("close") != std::string::npos) close = true;
      if (v.find("keep-alive") != std::string::npos) keep = true;
    } else if (iequals(name, "expect")) {
      if (!iequals(value, "100-continue")) {
        status = 417;
        ec = http::error::bad_field;
      }
      r.expect_continue = true;
    } else if (iequals(name, "authorization")) {
      r.authorization = std::string(value);
    } else if (iequals(name, "idempotency-key")) {
      if (!r.idempotency_key.empty()) ec = http::error::bad_field;  // one key a request
      r.idempotency_key = std::string(value);
    } else if (iequals(name, "range")) {
      r.range = std::string(value);
    } else if (iequals(name, "x-request-id")) {
      r.request_id = std::string(value);
    } else if (iequals(name, "x-forwarded-for")) {
      if (!r.forwarded_for.empty()) r.forwarded_for += ',';
      r.forwarded_for.append(value.data(), value.size());
    } else if (iequals(name, "forwarded")) {
      if (!r.forwarded.empty()) r.forwarded += ',';
      r.forwarded.append(value.data(), value.size());
    } else if (iequals(name, "cookie")) {
      if (!r.cookie.empty()) r.cookie += "; ";
      r.cookie += std::string(value);
    } else if (iequals(name, "content-type")) {
      r.content_type = std::string(value);
    } else if (iequals(name, "content-length") && value.size() > 18) {
      ec = http::error::bad_content_length;
    }
  }
  void on_header_impl(error_code&) override {
    r.keep_alive = r.minor == 1 ? !close : (keep && !close);
  }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(sv body, error_code&) override {
    r.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, sv, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, sv body, error_code&) override {
    r.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(error_code&) override {}
};

struct RequestParser::Beast {
  std::optional<Collector> p;
};

std::string url_decode(std::string_view s, bool plus_is_space) { return text::url_decode(s, plus_is_space); }

RequestParser::RequestParser(size_t max_head, size_t max_body)
    : max_head_(max_head), max_body_(max_body), beast_(std::make_unique<Beast>()) {}

RequestParser::~RequestParser() = default;

void RequestParser::next() {
  state_ = State::Head;
  started_ = false;
  head_seen_ = head_checked_ = 0;
  head_prev_ = 0;
  head_end_ = 0;
  continue_due_ = false;
  beast_->p.reset();
}

void RequestParser::release(size_t keep) {
  if (between_requests() && req_.body.capacity() > keep) std::string().swap(req_.body);
}

size_t RequestParser::body_received() const { return req_.body.size(); }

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
  auto& p = beast_->p;
  if (state_ == State::Head) {
    // Blank lines before a request are allowed.
    if (!started_) {
      while (off < data.size() && (data[off] == '\r' || data[off] == '\n')) ++off;
      if (off == data.size()) return done(Result::More);
      started_ = true;
    }
    if (!p) {
      req_ = Request();  // the answer must not take anything from the previous request
      p.emplace(req_);
      p->header_limit(uint32_t(max_head_));
      p->body_limit(max_body_);
      p->eager(false);  // the head is checked before any of the body is taken
    }
    std::string_view rest = data.substr(off);
    if (!check_head(rest)) return done(fail(400));
    boost::beast::error_code ec;
    size_t n = p->put(boost::asio::const_buffer(rest.data(), rest.size()), ec);
    off += n;  // Beast may take the request line and some fields before the head is whole
    head_seen_ += n;
    if (ec == http::error::need_more) return done(Result::More);
    if (ec == http::error::header_limit)
      return done(fail(std::memchr(rest.data(), '\n', std::min(rest.size(), max_head_)) || head_seen_ > 0 ? 431 : 414));
    if (ec == http::error::body_limit) return done(fail(413));
    if (ec) return done(fail(p->status ? p->status : 400));
    if (auto length = p->content_length()) {
      req_.has_length = true;
      req_.length = size_t(*length);
      req_.body.reserve(req_.length);
    }
    if (p->is_done()) return done(Result::Done);
    state_ = State::Body;
    p->eager(true);
    continue_due_ = req_.expect_continue && req_.minor == 1 && off == data.size();
    if (off == data.size()) return done(Result::More);
  }
  std::string_view rest = data.substr(off);
  boost::beast::error_code ec;
  size_t n = p->put(boost::asio::const_buffer(rest.data(), rest.size()), ec);
  off += n;
  if (ec == http::error::need_more) return done(Result::More);
  if (ec == http::error::body_limit) return done(fail(413));
  if (ec == http::error::header_limit) return done(fail(431));  // the trailers
  if (ec) return done(fail(400));
  return done(p->is_done() ? Result::Done : Result::More);
}

// Lines end in CRLF, none is folded, no control character but HT: a bare CR or LF would end a
// line here and not in a proxy before us, or the other way round.
bool RequestParser::check_head(std::string_view waiting) {
  for (size_t i = head_checked_ - head_seen_; i < waiting.size() && head_end_ < 4; ++i, ++head_checked_) {
    char c = waiting[i];
    unsigned char u = static_cast<unsigned char>(c);
    // Most bytes are visible characters after another: they only end a run of line ends.
    if (u > 0x20 && u != 0x7f && head_prev_ != '\r') {
      head_end_ = 0;
      head_prev_ = c;
      continue;
    }
    if (head_prev_ == '\r' && c != '\n') return false;
    if (c == '\n' && head_prev_ != '\r') return false;
    if (head_prev_ == '\n' && (c == ' ' || c == '\t')) return false;
    if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7f) return false;
    head_end_ = (c == '\r' && (head_end_ == 0 || head_end_ == 2)) || (c == '\n' && (head_end_ == 1 || head_end_ == 3))
                    ? head_end_ + 1
                    : (c == '\r' ? 1 : 0);
    head_prev_ = c;
  }
  return true;
}

}  // namespace solvane
