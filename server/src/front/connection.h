// One client connection of the event front: its socket, its TLS session over memory buffers, the
// bytes waiting either way, and the deadlines that end it. The loop that owns it is the only
// thread that touches it.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <string>

#include "front/front.h"
#include "input_buffer.h"
#include "request_parser.h"
#include "tls_stream.h"

namespace solvane::front {

struct Conn {
  Conn(SSL_CTX* ctx, size_t max_body) : tls(ctx), parser(kMaxHead, max_body) {}

  uint64_t id = 0;
  int fd = -1;
  tls::Stream tls;
  Loop* loop = nullptr;
  bool dead = false;
  bool readable = true;   // edge-triggered: true until a read says EAGAIN or comes back short
  bool hangup = false;    // the kernel has reported the client's FIN or an error: read to the end
  bool writable = true;
  bool eof = false;       // the client closed its side (FIN or close_notify)
  bool busy = false;      // a worker runs its request
  bool closing = false;   // close once the output is out
  bool lingering = false;
  int64_t deadline = 0;
  int64_t last_send = 0;      // output was last taken by the client, or last queued when none was waiting
  int64_t idle_since = 0;     // keep-alive: when the last answer was out
  int64_t request_start = 0;  // the first decrypted byte of the current request
  std::chrono::steady_clock::time_point dispatched{};  // the current request, for its latency
  int64_t body_start = 0;     // its head was complete
  int64_t body_deadline = 0;
  std::string address;        // the peer's, for the cap on connections per address
  std::string client;         // the current request's client: the peer, or whom a trusted proxy names
  std::string request_id;     // the current request's, logged and sent back as X-Request-Id
  // Idle between requests, still silent (no request begun), or lingering after the last answer:
  // such a connection is the first to go when its loop is full, the oldest first.
  bool quiet = false;
  std::list<Conn*>::iterator quiet_pos;

  InputBuffer in;  // decrypted request bytes
  RequestParser parser;

  std::string out;  // encrypted bytes to send
  size_t out_off = 0;

  int file_fd = -1;  // a file being streamed
  off_t file_pos = 0, file_end = 0;

  Shared& shared() const;
  const HttpOptions& opt() const { return shared().opt; }
  Request& req() { return parser.request(); }
  const Request& req() const { return const_cast<Conn*>(this)->parser.request(); }
  size_t in_pending() const { return in.size(); }
  size_t out_pending() const { return out.size() - out_off; }
  bool request_started() const { return !const_cast<Conn*>(this)->parser.in_head() || in_pending() > 0; }
};

// Everything the connection can do now; called on every event and completion.
void drive(Conn& c);
// Encrypts and queues plaintext for the client.
void tls_write(Conn& c, const char* data, size_t size);
// Sends what is queued, as far as the socket takes it.
void flush(Conn& c);

}  // namespace solvane::front
