#include "evhttp.h"

#include <netdb.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "front/front.h"
#include "front/loop.h"
#include "tls_stream.h"

namespace solvane {

namespace front {

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string printable(std::string_view s) {
  std::string o(s.substr(0, 300));
  for (char& c : o)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return o;
}

Shared::Shared(const Content& c, const HttpOptions& o) : content(c), opt(o), per_address(o.connections_per_address) {
  ctx = tls::make_server_context(opt.cert, opt.key);
}

Shared::~Shared() {
  for (auto& l : loops) destroy_loop(*l);
  if (lfd >= 0) ::close(lfd);
  SSL_CTX_free(ctx);
}


}  // namespace front

namespace {

int bind_socket(HttpOptions& opt) {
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

int loop_count(const HttpOptions& opt) {
  if (opt.loops > 0) return opt.loops;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

int max_connections_for(const HttpOptions& o) {
  if (o.max_connections > 0) return o.max_connections;
  rlimit files{};
  long limit = 1024;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0)
    limit = files.rlim_cur == RLIM_INFINITY ? 1L << 20 : long(std::min<rlim_t>(files.rlim_cur, 1L << 20));
  // Under SQLite each worker may hold a database with its journal; the rest is for the log, the
  // listening socket, the loops, files being streamed and the mail relay.
  long left = limit - 256 - 4L * o.workers;
  return int(std::max(64L, left * 9 / 10));
}

struct EventHttpServer::Impl : front::Shared {
  using Shared::Shared;
};

EventHttpServer::EventHttpServer(const Content& content, const HttpOptions& options)
    : impl_(std::make_unique<Impl>(content, options)) {}

EventHttpServer::~EventHttpServer() = default;

int EventHttpServer::bind() {
  Impl& im = *impl_;
  if (im.lfd < 0) im.lfd = bind_socket(im.opt);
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
  int n = loop_count(im.opt);
  // Connections go to the loops in turn, so each holds its share of the cap.
  size_t total = size_t(max_connections_for(im.opt));
  im.max_conns = total;
  size_t per_loop = std::max<size_t>(1, (total + size_t(n) - 1) / size_t(n));
  std::unique_lock build(im.loops_mu);
  for (int i = 0; i < n; ++i) im.loops.push_back(front::make_loop(im, per_loop));
  im.workers.start(im.opt.workers);
  for (auto& l : im.loops) {
    front::Loop* lp = l.get();
    lp->thread = std::thread([lp] { front::run_loop(*lp); });
  }
  build.unlock();
  for (auto& l : im.loops) l->thread.join();
  im.workers.stop();
}

bool EventHttpServer::responsive(int64_t max_age_ms) const {
  Impl& im = *impl_;
  std::lock_guard lk(im.loops_mu);
  if (im.loops.empty()) return false;
  int64_t now = front::now_ms();
  for (const auto& l : im.loops)
    if (now - l->heartbeat.load(std::memory_order_relaxed) > max_age_ms) return false;
  return true;
}

void EventHttpServer::stop() {
  Impl& im = *impl_;
  std::lock_guard lk(im.loops_mu);
  im.stopping.store(true);
  for (auto& l : im.loops) l->signal();
}

}  // namespace solvane
