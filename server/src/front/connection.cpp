#include "front/connection.h"

#include <sys/socket.h>

#include <cerrno>

#include "front/dispatch.h"
#include "front/file_stream.h"
#include "front/loop.h"
#include "metrics.h"

namespace solvane::front {

namespace {

// Socket → TLS input, in large reads; stops when enough input waits to be parsed.
void fill(Conn& c) {
  while (c.readable && !c.eof && c.in_pending() + c.tls.buffered() < kMaxHead + c.opt().max_body) {
    ssize_t n = ::recv(c.fd, c.loop->scratch.data(), c.loop->scratch.size(), 0);
    if (n > 0) {
      c.tls.put(c.loop->scratch.data(), size_t(n));
      // A short read took all there was: the next arrival raises a new edge, so asking again
      // would only hear EAGAIN (one wasted call per request). A FIN that came with the data
      // raises none, so after one the reads go on until the end.
      if (size_t(n) < c.loop->scratch.size() && !c.hangup) {
        c.readable = false;
        break;
      }
      continue;
    }
    if (n == 0) {
      c.eof = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      c.readable = false;
      break;
    }
    close_conn(c);
    return;
  }
}

void move_out(Conn& c) {
  bool was_empty = c.out_off == c.out.size();
  if (was_empty) {
    c.out.clear();
    c.out_off = 0;
  }
  c.tls.take(c.out);
  if (was_empty && c.out_pending() > 0) c.last_send = now_ms();  // the write timeout starts now
}

void linger_read(Conn& c) {
  for (;;) {
    ssize_t n = ::recv(c.fd, c.loop->scratch.data(), c.loop->scratch.size(), 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    close_conn(c);
    return;
  }
}

// After the final response: close_notify, our FIN, then read what the client still sends, so
// that closing with unread bytes does not reset the connection before the client has the answer.
void start_linger(Conn& c) {
  c.tls.shutdown();
  move_out(c);
  flush(c);
  if (c.dead) return;
  if (c.out_pending() > 0) return;  // drive() comes back here once the rest is out
  if (c.shared().is_stopping()) {
    close_conn(c);
    return;
  }
  ::shutdown(c.fd, SHUT_WR);
  c.lingering = true;
  c.deadline = now_ms() + c.opt().deadlines.linger_ms;
  note_quiet(c);
  linger_read(c);
}

// An idle keep-alive connection keeps no buffer sized by its largest answer: thousands of
// them stay open. Only between requests: a body that pauses halfway is still being received.
void trim_idle(Conn& c) {
  constexpr size_t kKeep = 8 * 1024;
  if (!c.parser.between_requests() || !c.in.empty()) return;
  if (c.out_pending() == 0 && c.out.capacity() > kKeep) {
    std::string().swap(c.out);
    c.out_off = 0;
  }
  c.in.release(kKeep);
  c.parser.release(kKeep);
  c.tls.trim(kKeep);
}

bool has_room(const Conn& c) { return c.in_pending() + c.tls.buffered() < kMaxHead + c.opt().max_body; }

void decrypt(Conn& c) {
  tls::Stream::Read r = c.tls.read(c.in.storage(), c.in.offset() + kMaxHead + c.opt().max_body,
                                   c.loop->scratch.data(), c.loop->scratch.size());
  if (r == tls::Stream::Read::More) {
    move_out(c);  // session tickets and the like
  } else if (r == tls::Stream::Read::Closed) {
    c.eof = true;
  } else {
    close_conn(c);  // a broken record: nothing more can be read or answered
  }
}

bool finish_if_done(Conn& c) {
  if (c.busy || c.file_fd >= 0 || c.out_pending() > 0) return false;
  if (c.closing) {
    start_linger(c);
    return true;
  }
  if (c.eof) {
    // What was fully received has been answered; a half request is dropped at once.
    close_conn(c);
    return true;
  }
  return false;
}

// Deadlines run from a fixed moment and only a whole request, decrypted, moves them on: bytes
// that trickle in (even parts of one TLS record) cannot keep a connection open.
void update_deadline(Conn& c) {
  const FrontDeadlines& d = c.opt().deadlines;
  int64_t now = now_ms();
  if (c.lingering) return;
  if (!c.tls.ready()) return;  // the handshake deadline stands
  if (c.busy) {
    c.deadline = 0;
  } else if (c.out_pending() > 0) {
    c.deadline = c.last_send + d.write_ms;
  } else if (c.request_started() || c.request_start > 0) {
    if (c.request_start == 0) c.request_start = now;
    if (c.parser.in_head()) {
      c.deadline = c.request_start + d.head_ms;
    } else {
      const Request& r = c.req();
      if (c.body_start == 0) {
        c.body_start = now;
        size_t length = r.has_length ? r.length : c.opt().max_body;
        c.body_deadline = now + d.body_ms + int64_t(length * 1000 / d.min_body_rate);
      }
      c.deadline = c.body_deadline;
      int64_t late = now - c.body_start - d.body_grace_ms;
      if (late > 0 && c.parser.body_received() < size_t(late) * d.min_body_rate / 1000) c.deadline = now;  // too slow
    }
  } else {
    if (c.idle_since == 0) c.idle_since = now;
    c.deadline = c.idle_since + d.idle_ms;
  }
}

}  // namespace

Shared& Conn::shared() const { return *loop->shared; }

void flush(Conn& c) {
  while (c.out_pending() > 0 && c.writable) {
    ssize_t n = ::send(c.fd, c.out.data() + c.out_off, c.out_pending(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out_off += size_t(n);
      c.last_send = now_ms();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      c.writable = false;
      break;
    }
    close_conn(c);
    return;
  }
  if (c.out_pending() == 0) {
    c.out.clear();
    c.out_off = 0;
    if (c.out.capacity() > 4 * kChunk) std::string().swap(c.out);
  }
}

void tls_write(Conn& c, const char* data, size_t size) {
  if (!c.tls.write(data, size)) {
    c.closing = true;
    c.eof = true;
    return;
  }
  move_out(c);
}

void drive(Conn& c) {
  for (int round = 0; !c.dead; ++round) {
    if (round == 16) {  // a flood from one client must not starve the others
      c.loop->again.push_back(c.id);
      return;
    }
    if (c.lingering) {
      linger_read(c);
      return;
    }
    fill(c);
    if (c.dead) return;
    if (!c.tls.ready()) {
      tls::Stream::Step s = c.tls.handshake();
      move_out(c);
      if (s == tls::Stream::Step::Done) {
        c.deadline = 0;
        metrics::tls_handshake(true);
      } else if (s == tls::Stream::Step::Failed || c.eof) {
        metrics::tls_handshake(false);
        // Garbage, plain HTTP, a client that gave up: whatever alert was made goes out once.
        flush(c);
        if (!c.dead) close_conn(c);
        return;
      }
    }
    bool input_full = false;
    bool held = false;  // a received request waits behind a file or a full output queue
    if (c.tls.ready()) {
      decrypt(c);
      if (c.dead) return;
      input_full = !has_room(c);
      process(c);
      if (c.dead) return;
      held = c.in_pending() > 0 && (c.file_fd >= 0 || c.out_pending() >= kOutHigh);
      stream_file(c);
      if (c.dead) return;
    }
    flush(c);
    if (c.dead) return;
    if (finish_if_done(c)) return;
    if (!c.busy && c.file_fd < 0 && c.out_pending() == 0 && c.in_pending() == 0) trim_idle(c);
    update_deadline(c);
    note_quiet(c);
    // Reading stopped at the input limit and the parser has since made room: read on.
    bool more_waiting = (c.readable && !c.eof) || c.tls.buffered() > 0 || c.tls.has_plain();
    if (input_full && has_room(c) && more_waiting) continue;
    // What held the next request back is out: answer it now. No socket event may come to do it
    // later (the last send did not fill the socket), and the read timeout would drop it.
    if (held && !c.busy && !c.closing && c.file_fd < 0 && c.out_pending() < kOutHigh) continue;
    break;
  }
}

}  // namespace solvane::front
