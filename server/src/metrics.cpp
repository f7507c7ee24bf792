#include "metrics.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace solvane::metrics {
namespace {

constexpr size_t kKeyMax = 96;

// Buckets in seconds for request latency and commit time.
constexpr std::array<double, 14> kSeconds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                             0.1,    0.25,  0.5,    1,     2.5,  5,     10};
// Requests per commit: the writer takes at most 1024 at a time.
constexpr std::array<double, 11> kBatch = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};

template <size_t B>
struct Histogram {
  std::array<std::atomic<uint64_t>, B> buckets{};  // not cumulative: one bucket per value
  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> sum_micro{0};  // of the value times a million

  void observe(const std::array<double, B>& bounds, double v) {
    size_t i = 0;
    while (i < B && v > bounds[i]) ++i;
    if (i < B) buckets[i].fetch_add(1, std::memory_order_relaxed);
    count.fetch_add(1, std::memory_order_relaxed);
    sum_micro.fetch_add(uint64_t(std::llround(std::max(0.0, v) * 1e6)), std::memory_order_relaxed);
  }
};

struct Counter {
  std::atomic<uint64_t> n{0};
};

// A fixed open-addressed table of labelled series. A slot goes empty → claimed → ready once;
// a reader that meets a slot being claimed waits the few instructions it takes to copy a key.
template <class V, size_t N>
class Table {
 public:
  // "other" has its slot from the start, so a full table still counts everything.
  Table() : other_(find("other")) {}

  V& at(std::string_view key) {
    if (key.size() > kKeyMax) return *other_;
    if (V* v = find(key)) return *v;
    return *other_;
  }

  template <class F>
  void each(F&& f) const {
    for (const Slot& s : slots_)
      if (s.state.load(std::memory_order_acquire) == kReady) f(std::string_view(s.key, s.len), s.value);
  }

 private:
  static constexpr uint32_t kEmpty = 0, kClaimed = 1, kReady = 2;
  struct Slot {
    std::atomic<uint32_t> state{kEmpty};
    uint32_t len = 0;
    char key[kKeyMax];
    V value;
  };

  static size_t hash(std::string_view k) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : k) h = (h ^ c) * 1099511628211ull;
    return size_t(h);
  }

  V* find(std::string_view key) {
    size_t h = hash(key);
    for (size_t i = 0; i < N; ++i) {
      Slot& s = slots_[(h + i) % N];
      uint32_t st = s.state.load(std::memory_order_acquire);
      if (st == kEmpty) {
        if (s.state.compare_exchange_strong(st, kClaimed, std::memory_order_acquire)) {
          std::memcpy(s.key, key.data(), key.size());
          s.len = uint32_t(key.size());
          s.state.store(kReady, std::memory_order_release);
          return &s.value;
        }
      }
      while (st == kClaimed) {
        std::this_thread::yield();
        st = s.state.load(std::memory_order_acquire);
      }
      if (std::string_view(s.key, s.len) == key) return &s.value;
    }
    return nullptr;
  }

  Slot slots_[N];
  V* other_;
};

struct Registry {
  Table<Counter, 512> requests;                       // "endpoint\tstatus"
  Table<Histogram<kSeconds.size()>, 64> latency;      // endpoint
  std::atomic<int64_t> connections{0};
  std::atomic<uint64_t> handshakes_ok{0}, handshakes_failed{0};
  std::atomic<int64_t> certificate_expiry{0};
  std::atomic<uint64_t> reload_failures{0};
  std::atomic<int64_t> writer_queue{0};
  Histogram<kBatch.size()> batch;
  Histogram<kSeconds.size()> commit;
  std::atomic<int64_t> pool_waiting{0};
  std::atomic<uint64_t> mail_sent{0}, mail_refused{0};
  std::atomic<uint64_t> writer_combined{0};
  Table<Counter, 32> refusals;

  // Set once before serving; read without a lock afterwards.
  std::vector<std::string> api_paths;
  std::atomic<bool> api_paths_set{false};
  std::mutex api_paths_mu;
};

Registry& reg() {
  static Registry* r = new Registry;  // never destroyed: threads may record during exit
  return *r;
}

bool iprefix(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != p[i]) return false;
  return true;
}

std::string escape_label(std::string_view v) {
  std::string o;
  for (char c : v) {
    if (c == '\\') o += "\\\\";
    else if (c == '"') o += "\\\"";
    else if (c == '\n') o += "\\n";
    else o += c;
  }
  return o;
}

std::string number(double v) {
  std::ostringstream o;
  o.precision(10);
  o << v;
  return o.str();
}

template <size_t B>
void render_histogram(std::ostringstream& o, const std::string& name, const std::string& labels,
                      const std::array<double, B>& bounds, const Histogram<B>& h) {
  // Read the count first and never let a bucket run past it: scrapes during updates stay valid.
  uint64_t count = h.count.load(std::memory_order_relaxed);
  uint64_t cumulative = 0;
  std::string sep = labels.empty() ? "" : labels + ",";
  for (size_t i = 0; i < B; ++i) {
    cumulative += h.buckets[i].load(std::memory_order_relaxed);
    o << name << "_bucket{" << sep << "le=\"" << number(bounds[i]) << "\"} " << std::min(cumulative, count) << "\n";
  }
  o << name << "_bucket{" << sep << "le=\"+Inf\"} " << count << "\n";
  std::string braces = labels.empty() ? "" : "{" + labels + "}";
  o << name << "_sum" << braces << " " << number(double(h.sum_micro.load(std::memory_order_relaxed)) / 1e6) << "\n";
  o << name << "_count" << braces << " " << count << "\n";
}

void head(std::ostringstream& o, const char* name, const char* type, const char* help) {
  o << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
}

}  // namespace

void set_api_paths(const std::vector<std::string>& paths) {
  Registry& r = reg();
  std::lock_guard lk(r.api_paths_mu);
  if (r.api_paths_set.load()) return;
  for (const auto& p : paths) r.api_paths.push_back("/api/" + p);
  r.api_paths_set.store(true, std::memory_order_release);
}

std::string_view endpoint_of(std::string_view path) {
  if (path == "/healthz") return "/healthz";
  if (path == "/crossdomain.xml") return "/crossdomain.xml";
  if (path.rfind("/media/", 0) == 0) return "/media";
  if (path.rfind("/plans/", 0) == 0) return "/plans";
  if (iprefix(path, "/api/")) {
    Registry& r = reg();
    std::string_view rest = path.substr(5);
    if (r.api_paths_set.load(std::memory_order_acquire))
      for (const std::string& p : r.api_paths)
        if (p.size() == rest.size() + 5 && iprefix(rest, std::string_view(p).substr(5))) return p;
    return "/api/other";
  }
  return "other";
}

void request(std::string_view endpoint, int status, double seconds) {
  Registry& r = reg();
  char key[kKeyMax + 8];
  int n = std::snprintf(key, sizeof key, "%.*s\t%d", int(std::min(endpoint.size(), kKeyMax)), endpoint.data(), status);
  r.requests.at(std::string_view(key, size_t(std::max(0, n)))).n.fetch_add(1, std::memory_order_relaxed);
  r.latency.at(endpoint).observe(kSeconds, seconds);
}

void connection_opened() { reg().connections.fetch_add(1, std::memory_order_relaxed); }
void connection_closed() { reg().connections.fetch_sub(1, std::memory_order_relaxed); }
void tls_handshake(bool ok) {
  (ok ? reg().handshakes_ok : reg().handshakes_failed).fetch_add(1, std::memory_order_relaxed);
}
void certificate_expiry(int64_t not_after) { reg().certificate_expiry.store(not_after, std::memory_order_relaxed); }
void reload_failed() { reg().reload_failures.fetch_add(1, std::memory_order_relaxed); }
void writer_queue(size_t depth) { reg().writer_queue.store(int64_t(depth), std::memory_order_relaxed); }
void writer_batch(size_t requests, double commit_seconds) {
  reg().batch.observe(kBatch, double(requests));
  reg().commit.observe(kSeconds, commit_seconds);
}
void writer_combined(size_t writes) { reg().writer_combined.fetch_add(writes, std::memory_order_relaxed); }
void pool_waiting(int delta) { reg().pool_waiting.fetch_add(delta, std::memory_order_relaxed); }
void mail_sent() { reg().mail_sent.fetch_add(1, std::memory_order_relaxed); }
void mail_refused() { reg().mail_refused.fetch_add(1, std::memory_order_relaxed); }
void refused(std::string_view limit) { reg().refusals.at(limit).n.fetch_add(1, std::memory_order_relaxed); }

std::string render() {
  Registry& r = reg();
  std::ostringstream o;
  head(o, "course_server_http_requests_total", "counter", "Requests answered, by endpoint and HTTP status.");
  r.requests.each([&](std::string_view key, const Counter& c) {
    auto tab = key.find('\t');
    std::string_view ep = key.substr(0, tab), status = tab == std::string_view::npos ? "" : key.substr(tab + 1);
    o << "course_server_http_requests_total{endpoint=\"" << escape_label(ep) << "\",status=\"" << escape_label(status)
      << "\"} " << c.n.load(std::memory_order_relaxed) << "\n";
  });
  head(o, "course_server_http_request_duration_seconds", "histogram",
       "Time from a request's arrival to its answer, by endpoint.");
  r.latency.each([&](std::string_view ep, const Histogram<kSeconds.size()>& h) {
    render_histogram(o, "course_server_http_request_duration_seconds", "endpoint=\"" + escape_label(ep) + "\"",
                     kSeconds, h);
  });
  head(o, "course_server_open_connections", "gauge", "Client connections open now.");
  o << "course_server_open_connections " << r.connections.load(std::memory_order_relaxed) << "\n";
  head(o, "course_server_tls_handshakes_total", "counter", "TLS handshakes with clients, by result.");
  o << "course_server_tls_handshakes_total{result=\"ok\"} " << r.handshakes_ok.load(std::memory_order_relaxed) << "\n";
  o << "course_server_tls_handshakes_total{result=\"failed\"} " << r.handshakes_failed.load(std::memory_order_relaxed)
    << "\n";
  head(o, "course_server_tls_certificate_expiry_timestamp_seconds", "gauge",
       "When the certificate served now stops being valid (seconds since the epoch).");
  o << "course_server_tls_certificate_expiry_timestamp_seconds " << r.certificate_expiry.load(std::memory_order_relaxed)
    << "\n";
  head(o, "course_server_tls_reload_failures_total", "counter",
       "Reloads (SIGHUP) that kept the old certificate: the new files were broken, did not match or were expired.");
  o << "course_server_tls_reload_failures_total " << r.reload_failures.load(std::memory_order_relaxed) << "\n";
  head(o, "course_server_sqlite_writer_queue_depth", "gauge", "Writes waiting for the SQLite writer.");
  o << "course_server_sqlite_writer_queue_depth " << r.writer_queue.load(std::memory_order_relaxed) << "\n";
  head(o, "course_server_sqlite_batch_size", "histogram", "Requests committed together by the SQLite writer.");
  render_histogram(o, "course_server_sqlite_batch_size", "", kBatch, r.batch);
  head(o, "course_server_sqlite_commit_duration_seconds", "histogram",
       "Time the SQLite writer takes to run and commit one batch.");
  render_histogram(o, "course_server_sqlite_commit_duration_seconds", "", kSeconds, r.commit);
  head(o, "course_server_postgres_pool_waiting", "gauge", "Requests waiting for a PostgreSQL connection.");
  o << "course_server_postgres_pool_waiting " << r.pool_waiting.load(std::memory_order_relaxed) << "\n";
  head(o, "course_server_writer_combined_total", "counter",
       "Writes that ran together with others of their kind in one statement (progress saves on PostgreSQL).");
  o << "course_server_writer_combined_total " << r.writer_combined.load(std::memory_order_relaxed) << "\n";
  head(o, "course_server_mail_sent_total", "counter", "E-mails handed to the relay or written to the outbox.");
  o << "course_server_mail_sent_total " << r.mail_sent.load(std::memory_order_relaxed) << "\n";
  head(o, "course_server_mail_refused_total", "counter", "E-mails the relay or the outbox did not take.");
  o << "course_server_mail_refused_total " << r.mail_refused.load(std::memory_order_relaxed) << "\n";
  head(o, "course_server_limit_refusals_total", "counter", "Requests turned away by an abuse limit, by limit.");
  r.refusals.each([&](std::string_view limit, const Counter& c) {
    o << "course_server_limit_refusals_total{limit=\"" << escape_label(limit) << "\"} "
      << c.n.load(std::memory_order_relaxed) << "\n";
  });
  return o.str();
}

// ---- the listener ---------------------------------------------------------------------------

bool is_loopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
  return false;
}

Server::~Server() { stop(); }

int Server::start(const std::string& host, int port, ListenerDeadlines deadlines) {
  deadlines_ = deadlines;
  if (!is_loopback(host)) throw std::runtime_error("the metrics address must be a loopback address: " + host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string p = std::to_string(port);
  if (getaddrinfo(host.c_str(), p.c_str(), &hints, &res) != 0 || !res)
    throw std::runtime_error("cannot listen for metrics on " + host + ":" + p);
  for (addrinfo* a = res; a && lfd_ < 0; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 64) == 0) lfd_ = fd;
    else ::close(fd);
  }
  freeaddrinfo(res);
  if (lfd_ < 0) throw std::runtime_error("cannot listen for metrics on " + host + ":" + p);
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("cannot make the metrics listener's pipe");
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(lfd_, reinterpret_cast<sockaddr*>(&ss), &len);
  int bound = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  thread_ = std::thread([this] { serve(); });
  return bound;
}

void Server::stop() {
  if (thread_.joinable()) {
    char c = 0;
    ssize_t n = ::write(wake_[1], &c, 1);
    (void)n;
    thread_.join();
  }
  for (int* fd : {&lfd_, &wake_[0], &wake_[1]})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
}

namespace {

// One scraper's connection: its request as it comes, then the answer as it leaves.
struct Scrape {
  int fd = -1;
  std::string in, out;
  size_t off = 0;
  bool answering = false;
  int64_t deadline = 0;
  int64_t opened = 0;
};

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr size_t kMaxScrapes = 64;
constexpr size_t kMaxRequest = 8192;

std::string answer_to(const std::string& in) {
  std::string status = "404 Not Found", body = "not found\n";
  if (in.rfind("GET /metrics ", 0) == 0 || in.rfind("GET /metrics?", 0) == 0) {
    status = "200 OK";
    body = render();
  } else if (in.find("\r\n\r\n") == std::string::npos) {
    status = "400 Bad Request";
    body = "bad request\n";
  }
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

enum class Got { More, Whole, Gone };

// Reads what has come: the request may be whole (or as whole as it will be: the client ended
// its side, and the part is answered 400), or the connection gone with nothing to answer.
Got read_some(Scrape& s) {
  char buf[2048];
  for (;;) {
    ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n > 0) {
      s.in.append(buf, size_t(n));
      if (s.in.size() >= kMaxRequest || s.in.find("\r\n\r\n") != std::string::npos) return Got::Whole;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Got::More;
    return n == 0 && !s.in.empty() ? Got::Whole : Got::Gone;
  }
}

// Sends what the socket takes; true once all of it is out (or it cannot be).
bool write_some(Scrape& s) {
  while (s.off < s.out.size()) {
    ssize_t n = ::send(s.fd, s.out.data() + s.off, s.out.size() - s.off, MSG_NOSIGNAL);
    if (n > 0) {
      s.off += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
  return true;
}

}  // namespace

void Server::serve() {
  std::vector<Scrape> scrapes;
  std::vector<pollfd> fds;
  auto close_at = [&](size_t i) {
    ::close(scrapes[i].fd);
    scrapes.erase(scrapes.begin() + long(i));
  };
  for (;;) {
    int64_t now = steady_ms();
    for (size_t i = scrapes.size(); i-- > 0;)
      if (now >= scrapes[i].deadline) close_at(i);
    int timeout = -1;  // no deadline: wait for the next connection
    for (const Scrape& s : scrapes) {
      int64_t left = std::max<int64_t>(0, s.deadline - now);
      if (timeout < 0 || left < timeout) timeout = int(left);
    }
    fds.assign({{lfd_, POLLIN, 0}, {wake_[0], POLLIN, 0}});
    for (const Scrape& s : scrapes) fds.push_back({s.fd, short(s.answering ? POLLOUT : POLLIN), 0});
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    now = steady_ms();
    // Served in turn below; the ones that end are taken out from the back.
    for (size_t i = scrapes.size(); i-- > 0;) {
      short ev = fds[2 + i].revents;
      if (!ev) continue;
      Scrape& s = scrapes[i];
      if (!s.answering) {
        Got got = read_some(s);
        if (got == Got::Gone) {
          close_at(i);
          continue;
        }
        if (got == Got::More) continue;
        s.out = answer_to(s.in);
        s.answering = true;
        s.deadline = now + deadlines_.write_ms;
      }
      if (write_some(s)) close_at(i);
    }
    if (fds[0].revents & POLLIN) {
      for (int k = 0; k < 16; ++k) {
        int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        if (scrapes.size() >= kMaxScrapes) {
          // Full: the one that has waited longest without sending its request makes way.
          size_t oldest = scrapes.size();
          for (size_t i = 0; i < scrapes.size(); ++i)
            if (!scrapes[i].answering && (oldest == scrapes.size() || scrapes[i].opened < scrapes[oldest].opened))
              oldest = i;
          if (oldest == scrapes.size()) {
            ::close(fd);
            continue;
          }
          close_at(oldest);
        }
        Scrape s;
        s.fd = fd;
        s.opened = now;
        s.deadline = now + deadlines_.head_ms;
        scrapes.push_back(std::move(s));
      }
    }
  }
  for (Scrape& s : scrapes) ::close(s.fd);
}

}  // namespace solvane::metrics
