// HTTP/1.x request framing: a resumable parser fed with whatever bytes have arrived. It never
// touches a socket; the caller owns the buffer and drops the bytes the parser says it used.
// Boost.Beast's request parser does the framing; what it leaves open (methods, versions, folded
// lines, transfer codings, expectations) is held to this server's stricter rules here.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace solvane {

struct Request {
  std::string method, path, query;  // path decoded, query raw
  int minor = 1;
  bool keep_alive = true;
  bool chunked = false;
  bool has_length = false;
  size_t length = 0;
  bool expect_continue = false;
  std::string authorization, range;
  std::string request_id;  // X-Request-Id, believed only from a trusted proxy
  std::string forwarded_for, forwarded;  // X-Forwarded-For and Forwarded, repeated headers joined by commas
  std::string idempotency_key;  // empty when not sent
  std::string cookie, content_type;
  std::string body;
};

class RequestParser {
 public:
  enum class Result { More, Done, Fail };

  RequestParser(size_t max_head, size_t max_body);
  ~RequestParser();
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  // Parses from the start of data, which begins at the first byte not yet used. Sets used to
  // the bytes consumed (the caller drops them before the next call); bytes of an incomplete head
  // are left unconsumed and looked at again, from where the search stopped, on the next call.
  // Done: request() is complete; call next() before the following request. Fail: status() is
  // the answer to give; the connection cannot be read further.
  Result feed(std::string_view data, size_t& used);

  Request& request() { return req_; }
  int status() const { return status_; }
  // Between requests, or in the head of one.
  bool in_head() const { return state_ == State::Head; }
  // Bytes of the current request's body received so far.
  size_t body_received() const;
  // The head asked for "100 Continue" and no byte of the body has come yet: true once.
  bool take_continue() {
    bool c = continue_due_;
    continue_due_ = false;
    return c;
  }
  void next();
  // Between requests (no byte of the next one seen), gives back a body buffer grown past keep
  // bytes; in the middle of a request it does nothing: the body so far is the request's.
  void release(size_t keep);
  // No byte of a request has been seen since the last one was done.
  bool between_requests() const { return state_ == State::Head && !started_; }

 private:
  enum class State { Head, Body };
  struct Collector;
  struct Beast;
  bool check_head(std::string_view waiting);
  Result fail(int status);

  size_t max_head_, max_body_;
  State state_ = State::Head;
  bool started_ = false;  // a byte of this request other than leading blank lines has been seen
  // The raw head is checked as it comes, up to its end: each byte once.
  size_t head_seen_ = 0;      // bytes of the head handed to Beast so far
  size_t head_checked_ = 0;   // of those and the ones waiting, how many were checked
  char head_prev_ = 0;
  int head_end_ = 0;          // how much of the CRLF CRLF that ends the head has come
  int status_ = 400;
  bool continue_due_ = false;
  Request req_;
  std::unique_ptr<Beast> beast_;
};

// %XX escapes; '+' is a space only in a query. A malformed escape stays as it is.
std::string url_decode(std::string_view s, bool plus_is_space);

}  // namespace solvane
