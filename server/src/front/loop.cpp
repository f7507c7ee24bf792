#include "front/loop.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <stdexcept>

#include "front/connection.h"
#include "front/dispatch.h"
#include "client_address.h"
#include "log.h"
#include "metrics.h"

namespace solvane::front {

namespace {

// How often the deadlines are checked: often enough that none is overrun by much more than a
// quarter of itself (short ones are for tests), and no more often than that.
int sweep_interval_ms(const FrontDeadlines& d) {
  int shortest = std::min({d.handshake_ms, d.idle_ms, d.head_ms, d.body_ms, d.body_grace_ms, d.write_ms, d.linger_ms});
  return std::clamp(shortest / 4, 10, 250);
}

// Epoll tags: the listening socket, the loop's eventfd; anything else is a Conn*.
constexpr uint64_t kListenTag = 0, kWakeTag = 1;

void free_conn(Conn* c) {
  if (c->fd >= 0) ::close(c->fd);
  if (c->file_fd >= 0) ::close(c->file_fd);
  delete c;
}

void bury(Loop& l) {
  for (Conn* c : l.graveyard) delete c;
  l.graveyard.clear();
}

void connection_fault(Loop& l, uint64_t id, const char* what) {
  log::error("connection-fault", std::string("closed a connection after an internal error: ") + what);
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

// At the loop's cap a newcomer takes the place of the connection quiet the longest; when none
// is quiet (every one is in the middle of a request or an answer) it is refused.
bool make_room(Loop& l) {
  Shared& s = *l.shared;
  if (l.cap == 0 || l.conns.size() < l.cap) return true;
  if (l.quiet.empty()) {
    metrics::refused("connections");
    int64_t now = now_ms();
    if (now - s.last_total_warning.exchange(now) > 10000)
      log::warning("connections-refused", "refusing connections: " + std::to_string(s.opt.max_connections) +
                                              " are open, none of them idle");
    return false;
  }
  metrics::refused("connections-shed");
  close_conn(*l.quiet.front());
  return true;
}

// At the total cap, a newcomer whose address already holds half its share of the cap (the cap
// over the addresses holding connections) is refused before any TLS work; one from an address
// below that takes the place of a quiet connection. Without it, each connection shed for a
// newcomer of a flooding address is opened again at once and sheds another: the loops would do
// nothing but that, and a participant's new connection would wait behind the churn.
bool over_share(Shared& s, const std::string& address) {
  if (s.max_conns == 0 || s.open_conns.load(std::memory_order_relaxed) < s.max_conns) return false;
  size_t groups = s.per_address.groups();
  if (groups < 2) return false;  // one address (a proxy): nothing to share
  int share = int(s.max_conns / groups);
  return s.per_address.open(address) - 1 >= std::max(1, share / 2);  // the count includes this one
}

void add_conn(Loop& l, int fd, std::string address) {
  Shared& s = *l.shared;
  if (s.is_stopping() || !make_room(l)) {
    s.per_address.release(address);
    ::close(fd);
    return;
  }
  Conn* c = nullptr;
  {
    std::lock_guard lk(s.ctx_mu);
    c = new Conn(s.ctx, s.opt.max_body);
  }
  if (!c->tls.ok()) {
    delete c;
    s.per_address.release(address);
    ::close(fd);
    return;
  }
  c->address = std::move(address);
  c->id = l.next_id++;
  c->fd = fd;
  c->loop = &l;
  c->deadline = now_ms() + s.opt.deadlines.handshake_ms;
  l.conns.emplace(c->id, c);
  s.open_conns.fetch_add(1, std::memory_order_relaxed);
  note_quiet(*c);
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

void accept_some(Loop& l) {
  Shared& s = *l.shared;
  for (int i = 0; i < 64; ++i) {
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    int fd = ::accept4(s.lfd, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && l.reserve >= 0) {
        // The connection would stay queued and wake every loop again and again: take it with
        // the spare descriptor and close it at once.
        ::close(l.reserve);
        int refused = ::accept4(s.lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (refused >= 0) ::close(refused);
        l.reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        int64_t now = now_ms();
        if (now - s.last_fd_warning.exchange(now) > 10000)
          log::error("connections-refused", "out of file descriptors; refusing connections");
        continue;
      }
      return;
    }
    std::string address = AddressLimit::key(peer);
    if (!s.per_address.acquire(address)) {
      // Closed before any TLS work: the handshake is what a flood of connections would cost.
      ::close(fd);
      metrics::refused("connections-per-address");
      int64_t now = now_ms();
      if (now - s.last_cap_warning.exchange(now) > 10000)
        log::warning("connections-refused", "refusing connections from an address that holds " +
                                                std::to_string(s.opt.connections_per_address) + " already",
                     {{"client", address_text(address)}});
      continue;
    }
    if (over_share(s, address)) {
      s.per_address.release(address);
      ::close(fd);
      metrics::refused("connections-share");
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Round robin over the loops, so that long-lived connections spread evenly. A loop at its
    // cap makes room itself (add_conn).
    Loop& target = *s.loops[s.next_loop.fetch_add(1, std::memory_order_relaxed) % s.loops.size()];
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

void drain_on_stop(Conn& c) {
  if (c.dead) return;
  if (c.busy || c.out_pending() > 0 || c.file_fd >= 0) {
    c.closing = true;  // the answer in flight goes out, then the connection closes
    return;
  }
  close_conn(c);
}

void sweep(Loop& l, int64_t now) {
  l.heartbeat.store(now, std::memory_order_relaxed);
  std::vector<Conn*> late;
  for (auto& [id, c] : l.conns)
    if (!c->busy && c->deadline > 0 && now >= c->deadline) late.push_back(c);
  for (Conn* c : late) close_conn(*c);
}

}  // namespace

void Loop::signal() {
  uint64_t one = 1;
  ssize_t n = ::write(efd, &one, sizeof one);
  (void)n;
}

std::unique_ptr<Loop> make_loop(Shared& shared, size_t cap) {
  auto l = std::make_unique<Loop>();
  l->shared = &shared;
  l->cap = cap;
  l->ep = epoll_create1(EPOLL_CLOEXEC);
  l->efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  l->reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (l->ep < 0 || l->efd < 0) throw std::runtime_error("cannot make an event loop");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeTag;
  epoll_ctl(l->ep, EPOLL_CTL_ADD, l->efd, &ev);
  // Every loop waits on the one listening socket; only one of them is woken per connection.
  ev.events = EPOLLIN | EPOLLEXCLUSIVE;
  ev.data.u64 = kListenTag;
  if (epoll_ctl(l->ep, EPOLL_CTL_ADD, shared.lfd, &ev) != 0) throw std::runtime_error("cannot watch the listening socket");
  return l;
}

void destroy_loop(Loop& l) {
  for (auto& [id, c] : l.conns) free_conn(c);
  l.conns.clear();
  bury(l);
  for (auto& [fd, address] : l.incoming) ::close(fd);
  l.incoming.clear();
  if (l.ep >= 0) ::close(l.ep);
  if (l.efd >= 0) ::close(l.efd);
  if (l.reserve >= 0) ::close(l.reserve);
  l.ep = l.efd = l.reserve = -1;
}

void run_loop(Loop& l) {
  Shared& s = *l.shared;
  std::vector<epoll_event> events(256);
  const int sweep_ms = sweep_interval_ms(s.opt.deadlines);
  int64_t next_sweep = now_ms() + sweep_ms;
  bool listening = true;
  for (;;) {
    if (s.is_stopping()) {
      if (listening) {
        epoll_ctl(l.ep, EPOLL_CTL_DEL, s.lfd, nullptr);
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
      if (tag == kListenTag) {
        if (listening) accept_some(l);
      } else if (tag == kWakeTag) {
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
      next_sweep = now + sweep_ms;
    }
    bury(l);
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
  l.shared->per_address.release(c.address);
  l.shared->open_conns.fetch_sub(1, std::memory_order_relaxed);
  if (c.quiet) l.quiet.erase(c.quiet_pos);
  c.quiet = false;
  if (c.file_fd >= 0) ::close(c.file_fd);
  c.file_fd = -1;
  // Give the memory back now, not when the object goes.
  c.in.release(0);
  std::string().swap(c.out);
  c.out_off = 0;
  std::string().swap(c.req().body);
  l.conns.erase(c.id);
  l.graveyard.push_back(&c);
}

void note_quiet(Conn& c) {
  if (c.dead) return;
  bool quiet = c.lingering || (!c.busy && !c.closing && c.file_fd < 0 && c.out_pending() == 0 && !c.request_started());
  if (quiet == c.quiet) return;  // one quiet all along keeps its place
  Loop& l = *c.loop;
  if (quiet) c.quiet_pos = l.quiet.insert(l.quiet.end(), &c);
  else l.quiet.erase(c.quiet_pos);
  c.quiet = quiet;
}

void complete(Loop& l, Completion done) {
  bool wake_it = false;
  {
    std::lock_guard lk(l.mu);
    l.done.push_back(std::move(done));
    wake_it = !l.signalled;
    l.signalled = true;
  }
  if (wake_it) l.signal();
}

}  // namespace solvane::front
