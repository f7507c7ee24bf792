// HTTP/1.x request framing: a resumable parser fed with whatever bytes have arrived. It never
// touches a socket; the caller owns the buffer and drops the bytes the parser says it used.
#pragma once

#include <cstddef>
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
  std::string body;
};

class RequestParser {
 public:
  enum class Result { More, Done, Fail };

  RequestParser(size_t max_head, size_t max_body) : max_head_(max_head), max_body_(max_body) {}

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
  // The head asked for "100 Continue" and no byte of the body has come yet: true once.
  bool take_continue() {
    bool c = continue_due_;
    continue_due_ = false;
    return c;
  }
  void next();

 private:
  enum class State { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailers };
  bool parse_head(std::string_view head);
  Result fail(int status);

  size_t max_head_, max_body_;
  State state_ = State::Head;
  size_t scan_ = 0;  // head: where the search for its end goes on; trailers: their size so far
  size_t remaining_ = 0;
  int status_ = 400;
  bool continue_due_ = false;
  Request req_;
};

// %XX escapes; '+' is a space only in a query. A malformed escape stays as it is.
std::string url_decode(std::string_view s, bool plus_is_space);

}  // namespace solvane
