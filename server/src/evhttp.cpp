#include "evhttp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "address_limit.h"
#include "http.h"
#include "input_buffer.h"
#include "metrics.h"
#include "request_parser.h"
#include "response.h"
#include "served_file.h"
#include "text.h"
#include "tls_stream.h"
#include "worker_pool.h"

namespace solvane {

namespace {

constexpr size_t kMaxHead = 16 * 1024;        // request line and headers
constexpr size_t kChunk = 64 * 1024;           // one read from the socket, one piece of a file
constexpr size_t kOutHigh = 256 * 1024;        // encrypted bytes queued before we stop producing
constexpr int kHandshakeMs = 10000;
// Deadlines run from a fixed moment and only a whole request, decrypted, moves them on: bytes
// that trickle in (even parts of one TLS record) cannot keep a connection open.
constexpr int kIdleMs = 5000;                  // keep-alive between requests
constexpr int kHeadMs = 10000;                 // a started request's head must arrive within this
constexpr int kBodyMs = 10000;                 // its body within this, plus its length at the minimum rate
constexpr size_t kMinBodyRate = 1024;          // bytes a second a body must average ...
constexpr int kBodyGraceMs = 5000;             // ... once this much time has passed since its head
constexpr int kWriteMs = 30000;                // a reader that takes nothing for this long is dropped
constexpr int kLingerMs = 2000;                // reading what a refused client still sends
constexpr int kSweepMs = 250;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

using text::iequals;

// Control characters (a path may carry escaped newlines) become '?' in the log.
std::string printable(std::string_view s) {
  std::string o(s.substr(0, 300));
  for (char& c : o)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return o;
}

struct Loop;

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
  std::string address;        // the client's, for the cap on connections per address

  InputBuffer in;  // decrypted request bytes
  RequestParser parser;

  std::string out;  // encrypted bytes to send
  size_t out_off = 0;

  int file_fd = -1;  // a file being streamed
  off_t file_pos = 0, file_end = 0;

  Request& req() { return parser.request(); }
  const Request& req() const { return const_cast<Conn*>(this)->parser.request(); }
  size_t in_pending() const { return in.size(); }
  size_t out_pending() const { return out.size() - out_off; }
  bool request_started() const { return !const_cast<Conn*>(this)->parser.in_head() || in_pending() > 0; }
};

struct Completion {
  uint64_t conn_id;
  ApiResponse response;
  bool failed = false;
};

struct Loop {
  int ep = -1;
  int efd = -1;
  std::thread thread;
  std::mutex mu;
  bool signalled = false;
  std::vector<Completion> done;
  std::vector<std::pair<int, std::string>> incoming;  // accepted sockets and their client addresses
  std::unordered_map<uint64_t, Conn*> conns;
  std::vector<Conn*> graveyard;
  std::vector<uint64_t> again;  // connections that stopped with work left, driven next turn
  uint64_t next_id = 1;
  int busy_count = 0;
  int reserve = -1;  // a spare descriptor, given up to refuse a connection when none are left
  std::vector<char> scratch = std::vector<char>(kChunk);

  void signal() {
    uint64_t one = 1;
    ssize_t n = ::write(efd, &one, sizeof one);
    (void)n;
  }
};

}  // namespace

struct EventHttpServer::Impl {
  const Content& content;
  HttpOptions opt;
  SSL_CTX* ctx = nullptr;  // new connections take this one; each holds its own reference
  std::mutex ctx_mu;
  Api* api = nullptr;
  int lfd = -1;
  std::vector<std::unique_ptr<Loop>> loops;
  std::atomic<bool> stopping{false};
  std::atomic<bool> started{false};
  std::atomic<unsigned> next_loop{0};
  std::mutex loops_mu;  // run() builds the loops while stop() may come from another thread
  std::mutex log_mu;
  std::atomic<int64_t> last_fd_warning{0};
  std::atomic<int64_t> last_cap_warning{0};
  AddressLimit per_address;
  WorkerPool workers;

  Impl(const Content& c, const HttpOptions& o) : content(c), opt(o), per_address(o.connections_per_address) {
    ctx = tls::make_server_context(opt.cert, opt.key);
  }

  ~Impl() {
    for (auto& l : loops) {
      for (auto& [id, c] : l->conns) free_conn(c);
      for (Conn* c : l->graveyard) delete c;
      for (auto& [fd, address] : l->incoming) ::close(fd);
      if (l->ep >= 0) ::close(l->ep);
      if (l->efd >= 0) ::close(l->efd);
      if (l->reserve >= 0) ::close(l->reserve);
    }
    if (lfd >= 0) ::close(lfd);
    SSL_CTX_free(ctx);
  }

  static void free_conn(Conn* c) {
    if (c->fd >= 0) ::close(c->fd);
    if (c->file_fd >= 0) ::close(c->file_fd);
    delete c;
  }

  // ---- listening ----------------------------------------------------------------------------

  int bind_socket() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    std::string port = std::to_string(opt.port);
    if (getaddrinfo(opt.host.c_str(), port.c_str(), &hints, &res) != 0 || !res)
      throw std::runtime_error("cannot listen on " + opt.host + ":" + port);
    int fd = -1;
    for (addrinfo* a = res; a; a = a->ai_next) {
      fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 4096) == 0) break;
      ::close(fd);
      fd = -1;
    }
    freeaddrinfo(res);
    if (fd < 0) throw std::runtime_error("cannot listen on " + opt.host + ":" + port);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    opt.port = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return fd;
  }

  int loop_count() const {
    if (opt.loops > 0) return opt.loops;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
  }

  // ---- the loop -----------------------------------------------------------------------------

  void run_loop(Loop& l) {
    std::vector<epoll_event> events(256);
    int64_t next_sweep = now_ms() + kSweepMs;
    bool listening = true;
    for (;;) {
      if (stopping.load(std::memory_order_relaxed)) {
        if (listening) {
          epoll_ctl(l.ep, EPOLL_CTL_DEL, lfd, nullptr);
          listening = false;
          std::vector<Conn*> all;
          for (auto& [id, c] : l.conns) all.push_back(c);
          for (Conn* c : all) drain_on_stop(*c);
          bury(l);
        }
        if (l.conns.empty() && l.busy_count == 0) break;
      }
      int64_t now = now_ms();
      int timeout = l.again.empty() ? int(std::max<int64_t>(0, next_sweep - now)) : 0;
      int n = epoll_wait(l.ep, events.data(), int(events.size()), timeout);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        uint64_t tag = events[i].data.u64;
        if (tag == 0) {
          if (listening) accept_some(l);
        } else if (tag == 1) {
          wake(l);
        } else {
          Conn* c = reinterpret_cast<Conn*>(tag);
          if (c->dead) continue;
          uint32_t ev = events[i].events;
          if (ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) c->readable = true;
          if (ev & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) c->hangup = true;
          if (ev & (EPOLLOUT | EPOLLHUP | EPOLLERR)) c->writable = true;
          guarded(l, c->id, [&] { drive(*c); });
        }
      }
      if (!l.again.empty()) {
        std::vector<uint64_t> ids;
        ids.swap(l.again);
        for (uint64_t id : ids)
          if (auto it = l.conns.find(id); it != l.conns.end()) guarded(l, id, [&] { drive(*it->second); });
      }
      now = now_ms();
      if (now >= next_sweep) {
        sweep(l, now);
        next_sweep = now + kSweepMs;
      }
      bury(l);
    }
  }

  // A fault in one connection's handling ends that connection, never the loop and its others:
  // the client gets a 500 when no answer of its own was begun, then the connection closes.
  template <class F>
  void guarded(Loop& l, uint64_t id, F&& work) {
    try {
      work();
      return;
    } catch (const std::exception& e) {
      connection_fault(l, id, e.what());
    } catch (...) {
      connection_fault(l, id, "unknown exception");
    }
  }

  void connection_fault(Loop& l, uint64_t id, const char* what) {
    {
      std::lock_guard lk(log_mu);
      std::cerr << std::string("course-server: closed a connection after an internal error: ") + what + "\n";
    }
    auto it = l.conns.find(id);
    if (it == l.conns.end()) return;
    Conn& c = *it->second;
    try {
      if (!c.dead && !c.busy && c.tls.ready() && c.file_fd < 0 && c.out_pending() == 0 && !c.closing) {
        c.req().keep_alive = false;
        c.closing = true;
        json_error(c, 500, "An error has occurred.", "Please try again later.");
        flush(c);
      }
    } catch (...) {
    }
    if (!c.dead) close_conn(c);
  }

  void bury(Loop& l) {
    for (Conn* c : l.graveyard) delete c;
    l.graveyard.clear();
  }

  void accept_some(Loop& l) {
    for (int i = 0; i < 64; ++i) {
      sockaddr_storage peer{};
      socklen_t peer_len = sizeof peer;
      int fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE) && l.reserve >= 0) {
          // The connection would stay queued and wake every loop again and again: take it with
          // the spare descriptor and close it at once.
          ::close(l.reserve);
          int refused = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
          if (refused >= 0) ::close(refused);
          l.reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
          int64_t now = now_ms();
          if (now - last_fd_warning.exchange(now) > 10000)
            std::cerr << "course-server: out of file descriptors; refusing connections\n";
          continue;
        }
        return;
      }
      std::string address = AddressLimit::key(peer);
      if (!per_address.acquire(address)) {
        // Closed before any TLS work: the handshake is what a flood of connections would cost.
        ::close(fd);
        metrics::refused("connections-per-address");
        int64_t now = now_ms();
        if (now - last_cap_warning.exchange(now) > 10000)
          std::cerr << "course-server: refusing connections from an address that holds " +
                           std::to_string(opt.connections_per_address) + " already\n";
        continue;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Round robin over the loops, so that long-lived connections spread evenly.
      Loop& target = *loops[next_loop.fetch_add(1, std::memory_order_relaxed) % loops.size()];
      if (&target == &l) {
        add_conn(l, fd, std::move(address));
      } else {
        bool wake_it = false;
        {
          std::lock_guard lk(target.mu);
          target.incoming.emplace_back(fd, std::move(address));
          wake_it = !target.signalled;
          target.signalled = true;
        }
        if (wake_it) target.signal();
      }
    }
  }

  void add_conn(Loop& l, int fd, std::string address) {
    if (stopping.load(std::memory_order_relaxed)) {
      per_address.release(address);
      ::close(fd);
      return;
    }
    Conn* c = nullptr;
    {
      std::lock_guard lk(ctx_mu);
      c = new Conn(ctx, opt.max_body);
    }
    if (!c->tls.ok()) {
      delete c;
      per_address.release(address);
      ::close(fd);
      return;
    }
    c->address = std::move(address);
    c->id = l.next_id++;
    c->fd = fd;
    c->loop = &l;
    c->deadline = now_ms() + kHandshakeMs;
    l.conns.emplace(c->id, c);
    metrics::connection_opened();
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = reinterpret_cast<uint64_t>(c);
    if (epoll_ctl(l.ep, EPOLL_CTL_ADD, fd, &ev) != 0) {
      close_conn(*c);
      return;
    }
    guarded(l, c->id, [&] { drive(*c); });
  }

  void wake(Loop& l) {
    uint64_t v;
    ssize_t n = ::read(l.efd, &v, sizeof v);
    (void)n;
    std::vector<Completion> done;
    std::vector<std::pair<int, std::string>> incoming;
    {
      std::lock_guard lk(l.mu);
      done.swap(l.done);
      incoming.swap(l.incoming);
      l.signalled = false;
    }
    for (auto& [fd, address] : incoming) add_conn(l, fd, std::move(address));
    for (auto& d : done) {
      --l.busy_count;
      auto it = l.conns.find(d.conn_id);
      if (it == l.conns.end()) continue;  // the client went away meanwhile
      Conn& c = *it->second;
      c.busy = false;
      guarded(l, c.id, [&] {
        answer(c, d);
        drive(c);
      });
    }
  }

  void close_conn(Conn& c) {
    if (c.dead) return;
    c.dead = true;
    metrics::connection_closed();
    Loop& l = *c.loop;
    epoll_ctl(l.ep, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
    per_address.release(c.address);
    if (c.file_fd >= 0) ::close(c.file_fd);
    c.file_fd = -1;
    // Give the memory back now, not when the object goes.
    c.in.release(0);
    std::string().swap(c.out);
    std::string().swap(c.req().body);
    l.conns.erase(c.id);
    l.graveyard.push_back(&c);
  }

  // After the final response: close_notify, our FIN, then read what the client still sends, so
  // that closing with unread bytes does not reset the connection before the client has the answer.
  void start_linger(Conn& c) {
    c.tls.shutdown();
    move_out(c);
    flush(c);
    if (c.dead) return;
    if (c.out_pending() > 0) return;  // drive() comes back here once the rest is out
    if (stopping.load(std::memory_order_relaxed)) {
      close_conn(c);
      return;
    }
    ::shutdown(c.fd, SHUT_WR);
    c.lingering = true;
    c.deadline = now_ms() + kLingerMs;
    linger_read(c);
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

  void drain_on_stop(Conn& c) {
    if (c.dead) return;
    if (c.busy || c.out_pending() > 0 || c.file_fd >= 0) {
      c.closing = true;  // the answer in flight goes out, then the connection closes
      return;
    }
    close_conn(c);
  }

  void sweep(Loop& l, int64_t now) {
    std::vector<Conn*> late;
    for (auto& [id, c] : l.conns)
      if (!c->busy && c->deadline > 0 && now >= c->deadline) late.push_back(c);
    for (Conn* c : late) close_conn(*c);
  }

  // ---- the socket ---------------------------------------------------------------------------

  // Socket → TLS input, in large reads; stops when enough input waits to be parsed.
  void fill(Conn& c) {
    while (c.readable && !c.eof && c.in_pending() + c.tls.buffered() < kMaxHead + opt.max_body) {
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

  // Everything the connection can do now; called on every event and completion.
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
      // Reading stopped at the input limit and the parser has since made room: read on.
      bool more_waiting = (c.readable && !c.eof) || c.tls.buffered() > 0 || c.tls.has_plain();
      if (input_full && has_room(c) && more_waiting) continue;
      // What held the next request back is out: answer it now. No socket event may come to do it
      // later (the last send did not fill the socket), and the read timeout would drop it.
      if (held && !c.busy && !c.closing && c.file_fd < 0 && c.out_pending() < kOutHigh) continue;
      break;
    }
  }

  // An idle keep-alive connection keeps no buffer sized by its largest answer: thousands of
  // them stay open. Only between requests: a body that pauses halfway is still being received.
  static void trim_idle(Conn& c) {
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

  bool has_room(const Conn& c) const { return c.in_pending() + c.tls.buffered() < kMaxHead + opt.max_body; }

  void decrypt(Conn& c) {
    tls::Stream::Read r = c.tls.read(c.in.storage(), c.in.offset() + kMaxHead + opt.max_body, c.loop->scratch.data(),
                                     c.loop->scratch.size());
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

  void update_deadline(Conn& c) {
    int64_t now = now_ms();
    if (c.lingering) return;
    if (!c.tls.ready()) return;  // the handshake deadline stands
    if (c.busy) {
      c.deadline = 0;
    } else if (c.out_pending() > 0) {
      c.deadline = c.last_send + kWriteMs;
    } else if (c.request_started() || c.request_start > 0) {
      if (c.request_start == 0) c.request_start = now;
      if (c.parser.in_head()) {
        c.deadline = c.request_start + kHeadMs;
      } else {
        const Request& r = c.req();
        if (c.body_start == 0) {
          c.body_start = now;
          size_t length = r.has_length ? r.length : opt.max_body;
          c.body_deadline = now + kBodyMs + int64_t(length * 1000 / kMinBodyRate);
        }
        c.deadline = c.body_deadline;
        int64_t late = now - c.body_start - kBodyGraceMs;
        if (late > 0 && c.parser.body_received() < size_t(late) * kMinBodyRate / 1000) c.deadline = now;  // too slow
      }
    } else {
      if (c.idle_since == 0) c.idle_since = now;
      c.deadline = c.idle_since + kIdleMs;
    }
  }

  // ---- requests -----------------------------------------------------------------------------

  void compact(Conn& c) {
    c.in.compact(kChunk);
    c.in.release(4 * kChunk);
  }

  void process(Conn& c) {
    while (!c.busy && !c.closing && !c.dead && c.file_fd < 0 && c.out_pending() < kOutHigh) {
      size_t used = 0;
      RequestParser::Result p = c.parser.feed(c.in.pending(), used);
      c.in.consume(used);
      if (c.parser.take_continue()) {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        tls_write(c, kContinue, sizeof kContinue - 1);
      }
      if (p == RequestParser::Result::More) return;
      if (p == RequestParser::Result::Fail) {
        int status = c.parser.status();
        c.req().keep_alive = false;
        c.closing = true;
        c.dispatched = {};
        if (status == 413)
          json_error(c, 413, "The request is too large.", "The request body is larger than the server accepts.");
        else
          json_error(c, status, "The request could not be handled.", "HTTP status " + std::to_string(status) + ".");
        return;
      }
      c.request_start = 0;
      c.body_start = 0;
      c.idle_since = 0;
      dispatch(c);
      c.parser.next();
      compact(c);
    }
  }

  // ---- responses ----------------------------------------------------------------------------

  void log_access(const Conn& c, int status) {
    auto now = std::chrono::steady_clock::now();
    double seconds = c.dispatched == std::chrono::steady_clock::time_point{}
                         ? 0.0
                         : std::chrono::duration<double>(now - c.dispatched).count();
    metrics::request(metrics::endpoint_of(c.req().path), status, seconds);
    if (!opt.access_log) return;
    // The path only: queries carry e-mail addresses.
    const Request& r = c.req();
    std::string line = (r.method.empty() ? std::string("-") : r.method) + " " +
                       (r.path.empty() ? std::string("-") : printable(r.path)) + " " + std::to_string(status) + "\n";
    std::lock_guard lk(log_mu);
    std::cerr << line;
  }

  bool keep(const Conn& c) const { return c.req().keep_alive && !c.closing && !stopping.load(std::memory_order_relaxed); }

  std::string head_block(Conn& c, int status, std::string_view type, size_t length, std::string_view extra) {
    ConnectionHeader connection = ConnectionHeader::None;
    if (!keep(c)) {
      connection = ConnectionHeader::Close;
      c.closing = true;
    } else if (c.req().minor == 0) {
      connection = ConnectionHeader::KeepAlive;
    }
    return response_head(status, type, length, extra, connection);
  }

  void respond(Conn& c, int status, std::string_view type, std::string_view body, std::string_view extra = {}) {
    std::string r = head_block(c, status, type, body.size(), extra);
    if (c.req().method != "HEAD") r += body;
    tls_write(c, r.data(), r.size());
    log_access(c, status);
  }

  void json_error(Conn& c, int status, const std::string& message, const std::string& detail,
                  std::string_view extra = {}) {
    respond(c, status, "application/json; charset=utf-8", Api::error_body(message, detail), extra);
  }

  void dispatch(Conn& c) {
    c.dispatched = std::chrono::steady_clock::now();
    Request& r = c.req();
    const std::string& path = r.path;
    if (path.size() >= 5 && iequals(std::string_view(path).substr(0, 5), "/api/")) {
      if (r.method == "POST") return submit(c);
      if (r.method == "GET" || r.method == "HEAD" || r.method == "PUT" || r.method == "DELETE" || r.method == "PATCH" ||
          r.method == "OPTIONS")
        return json_error(c, 405, "The requested resource does not support http method '" + r.method + "'.",
                          "Every API request is a POST.", "Allow: POST\r\n");
    }
    bool get = r.method == "GET" || r.method == "HEAD";
    if (get && path == "/crossdomain.xml") return respond(c, 200, "text/x-cross-domain-policy", kCrossDomainPolicy);
    if (get && path == "/healthz")
      return respond(c, 200, "application/json", "{\"status\":\"ok\"}", "Cache-Control: no-store\r\n");
    if (get && path.rfind("/media/", 0) == 0) return serve_file(c, opt.media_dir, path.substr(7), true);
    if (get && path.rfind("/plans/", 0) == 0) return serve_file(c, opt.plans_dir, path.substr(7), false);
    static const char* known[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "CONNECT", "TRACE"};
    if (std::find_if(std::begin(known), std::end(known), [&](const char* m) { return r.method == m; }) == std::end(known))
      return json_error(c, 400, "The request could not be handled.", "HTTP status 400.");
    json_error(c, 404, "No HTTP resource was found that matches the request URI.", path);
  }

  void submit(Conn& c) {
    Request& r = c.req();
    ApiRequest request;
    request.path = r.path.substr(5);
    std::string_view q = r.query;
    for (size_t p = 0; p < q.size();) {
      size_t amp = q.find('&', p);
      std::string_view kv = q.substr(p, amp == std::string_view::npos ? amp : amp - p);
      if (!kv.empty()) {
        size_t eq = kv.find('=');
        request.query.emplace_back(url_decode(kv.substr(0, eq), true),
                                   eq == std::string_view::npos ? std::string() : url_decode(kv.substr(eq + 1), true));
      }
      if (amp == std::string_view::npos) break;
      p = amp + 1;
    }
    request.authorization = std::move(r.authorization);
    request.idempotency_key = std::move(r.idempotency_key);
    request.client = c.address;
    request.body = std::move(r.body);
    if (api->reads_inline(request)) return answer(c, call_api(request, c.id));
    c.busy = true;
    ++c.loop->busy_count;
    // A write that needs no thread to wait for its commit is answered from the database's
    // thread: no worker is woken for it, and every request in flight can join the next commit.
    Loop* loop = c.loop;
    uint64_t conn_id = c.id;
    if (api->handle_async(request, [loop, conn_id](ApiResponse r) {
          Completion done;
          done.conn_id = conn_id;
          done.response = std::move(r);
          complete(*loop, std::move(done));
        }))
      return;
    workers.submit([this, loop, conn_id, request = std::move(request)] { complete(*loop, call_api(request, conn_id)); });
  }

  // One API call; one that throws is logged and answered as a failure.
  Completion call_api(const ApiRequest& request, uint64_t conn_id) {
    Completion done;
    done.conn_id = conn_id;
    try {
      done.response = api->handle(request);
    } catch (const std::exception& e) {
      std::cerr << "course-server: POST /api/" + printable(request.path) + " failed: " + e.what() + "\n";
      done.failed = true;
    } catch (...) {
      done.failed = true;
    }
    return done;
  }

  void answer(Conn& c, const Completion& d) {
    if (d.failed) json_error(c, 500, "An error has occurred.", "Please try again later.");
    else
      respond(c, d.response.status, d.response.problem ? "application/problem+json" : "application/json; charset=utf-8",
              d.response.body, "Cache-Control: no-store\r\nX-Content-Version: " + content.version + "\r\n");
  }

  // Hands an answer to the loop that owns its connection.
  static void complete(Loop& l, Completion done) {
    bool wake_it = false;
    {
      std::lock_guard lk(l.mu);
      l.done.push_back(std::move(done));
      wake_it = !l.signalled;
      l.signalled = true;
    }
    if (wake_it) l.signal();
  }

  // ---- files --------------------------------------------------------------------------------

  void serve_file(Conn& c, const std::string& dir, const std::string& name, bool video) {
    ServedFile file = open_served_file(content, dir, name, video);
    if (file.fd < 0) return json_error(c, 404, "Not found", "No such file.");
    int fd = file.fd;
    long long size = file.size;
    std::string extra = "Accept-Ranges: bytes\r\nCache-Control: public, max-age=3600\r\n";
    if (!video) extra += kPlanPagePolicy;
    if (!file.digest.empty()) extra += "Repr-Digest: " + file.digest + "\r\n";
    if (c.req().method == "HEAD") {
      ::close(fd);
      std::string h = head_block(c, 200, mime_type(file.path), size_t(size), extra);
      tls_write(c, h.data(), h.size());
      log_access(c, 200);
      return;
    }
    ByteRange range = resolve_range(c.req().range, size);
    if (range.status == 416) {
      ::close(fd);
      return json_error(c, 416, "Range Not Satisfiable", "The requested range lies outside the file.",
                        extra + "Content-Range: bytes */" + std::to_string(size) + "\r\n");
    }
    if (range.status == 206)
      extra += "Content-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
               std::to_string(size) + "\r\n";
    size_t length = size == 0 ? 0 : size_t(range.last - range.first + 1);
    std::string h = head_block(c, range.status, mime_type(file.path), length, extra);
    log_access(c, range.status);
    if (length == 0) {
      ::close(fd);
      tls_write(c, h.data(), h.size());
      return;
    }
    c.file_fd = fd;
    c.file_pos = off_t(range.first);
    c.file_end = off_t(range.last + 1);
    // The head and the first piece of the file leave together.
    std::vector<char>& buf = c.loop->scratch;
    size_t want = std::min<size_t>(kChunk - std::min(kChunk / 2, h.size()), size_t(c.file_end - c.file_pos));
    ssize_t n = ::pread(fd, buf.data(), want, c.file_pos);
    if (n <= 0) {
      close_conn(c);
      return;
    }
    h.append(buf.data(), size_t(n));
    c.file_pos += n;
    tls_write(c, h.data(), h.size());
    if (c.file_pos >= c.file_end) end_file(c);
  }

  void end_file(Conn& c) {
    ::close(c.file_fd);
    c.file_fd = -1;
  }

  // More of the file, only while the client takes what was already encrypted.
  void stream_file(Conn& c) {
    while (c.file_fd >= 0 && !c.dead) {
      if (c.out_pending() >= kOutHigh) {
        flush(c);
        if (c.dead || c.out_pending() >= kOutHigh) return;
      }
      size_t want = std::min<size_t>(kChunk, size_t(c.file_end - c.file_pos));
      ssize_t n = ::pread(c.file_fd, c.loop->scratch.data(), want, c.file_pos);
      if (n <= 0) {  // the file shrank under us: the promised length cannot be kept
        close_conn(c);
        return;
      }
      c.file_pos += n;
      tls_write(c, c.loop->scratch.data(), size_t(n));
      if (c.file_pos >= c.file_end) end_file(c);
    }
  }
};

EventHttpServer::EventHttpServer(const Content& content, const HttpOptions& options)
    : impl_(std::make_unique<Impl>(content, options)) {}

EventHttpServer::~EventHttpServer() = default;

int EventHttpServer::bind() {
  Impl& im = *impl_;
  if (im.lfd < 0) im.lfd = im.bind_socket();
  return im.opt.port;
}

void EventHttpServer::attach(Api& api) { impl_->api = &api; }

bool EventHttpServer::reload_certificate(std::string& error) {
  Impl& im = *impl_;
  SSL_CTX* fresh = nullptr;
  try {
    fresh = tls::make_server_context(im.opt.cert, im.opt.key);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  SSL_CTX* old = nullptr;
  {
    std::lock_guard lk(im.ctx_mu);
    old = im.ctx;
    im.ctx = fresh;
  }
  SSL_CTX_free(old);  // the open connections keep it until they end
  return true;
}

void EventHttpServer::run() {
  Impl& im = *impl_;
  if (im.lfd < 0) bind();
  if (im.stopping.load() || im.started.exchange(true)) return;
  int n = im.loop_count();
  std::unique_lock build(im.loops_mu);
  for (int i = 0; i < n; ++i) {
    auto l = std::make_unique<Loop>();
    l->ep = epoll_create1(EPOLL_CLOEXEC);
    l->efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    l->reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (l->ep < 0 || l->efd < 0) throw std::runtime_error("cannot make an event loop");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 1;
    epoll_ctl(l->ep, EPOLL_CTL_ADD, l->efd, &ev);
    // Every loop waits on the one listening socket; only one of them is woken per connection.
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.u64 = 0;
    if (epoll_ctl(l->ep, EPOLL_CTL_ADD, im.lfd, &ev) != 0) throw std::runtime_error("cannot watch the listening socket");
    im.loops.push_back(std::move(l));
  }
  im.workers.start(im.opt.workers);
  for (auto& l : im.loops) {
    Loop* lp = l.get();
    lp->thread = std::thread([&im, lp] { im.run_loop(*lp); });
  }
  build.unlock();
  for (auto& l : im.loops) l->thread.join();
  im.workers.stop();
}

void EventHttpServer::stop() {
  Impl& im = *impl_;
  std::lock_guard lk(im.loops_mu);
  im.stopping.store(true);
  for (auto& l : im.loops) l->signal();
}

}  // namespace solvane
