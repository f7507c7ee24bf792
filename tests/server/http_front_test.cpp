// The event-driven HTTPS front, byte by byte: many idle keep-alive connections with a small
// worker pool, clients that give up halfway, malformed and oversized requests, pipelining,
// 100-continue, HTTP/1.0, a slow reader of a large video, and bytes that are not TLS at all.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <openssl/pem.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "config.h"
#include "harness.h"
#include "tls.h"

using namespace testing_server;

namespace {

struct Response {
  int status = 0;
  std::string head, body;
  std::string header(const std::string& name) const {
    std::string key = "\r\n" + name + ":";
    auto lower = [](std::string s) {
      for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    std::string h = lower(head), k = lower(key);
    size_t p = h.find(k);
    if (p == std::string::npos) return {};
    size_t start = p + k.size(), end = head.find("\r\n", start);
    std::string v = head.substr(start, end - start);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    return v;
  }
};

// One client connection with byte-level control. Reads give up after 20 s so that a server that
// never answers fails the test instead of hanging it; no check depends on how fast it answers.
class Raw {
 public:
  Raw(int port, SSL_CTX* ctx, const char* from = nullptr) {
    fd_ = connect_loopback(port, from, 20);
    if (fd_ < 0) return;
    if (!ctx) {
      ok_ = true;
      return;
    }
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    SSL_set1_host(ssl_, "localhost");
    ok_ = SSL_connect(ssl_) == 1;
    ERR_clear_error();
  }
  ~Raw() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;

  bool ok() const { return ok_; }

  // The client's port, which names this connection on the server's side too.
  int local_port() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
    return ntohs(sa.sin_port);
  }

  bool send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      int n = ssl_ ? SSL_write(ssl_, bytes.data() + off, int(bytes.size() - off))
                   : int(::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL));
      if (n <= 0) return false;
      off += size_t(n);
    }
    return true;
  }

  enum class Close { Fin, NotifyAndFin, NotifyOnly };
  // Ends the connection the way a client that gives up does: close_notify (TLS), FIN, or both.
  void close_write(Close how) {
    if (ssl_ && how != Close::Fin) SSL_shutdown(ssl_);
    if (how != Close::NotifyOnly) ::shutdown(fd_, SHUT_WR);
  }

  // Reads more into the buffer; false at the end of the stream (or an error, or 20 s of nothing).
  bool read_more() {
    char buf[16384];
    int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : int(::recv(fd_, buf, sizeof buf, 0));
    ERR_clear_error();
    if (n <= 0) return false;
    buf_.append(buf, size_t(n));
    return true;
  }

  // The next response (an interim 100 too); nullopt when the stream ends before a whole one.
  std::optional<Response> response(bool head_request = false) {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!read_more()) return std::nullopt;
    Response r;
    r.head = buf_.substr(0, end + 2);
    buf_.erase(0, end + 4);
    if (r.head.rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
    r.status = std::atoi(r.head.c_str() + 9);
    size_t length = r.status == 100 || head_request ? 0 : size_t(std::atoll(r.header("Content-Length").c_str()));
    while (buf_.size() < length)
      if (!read_more()) return std::nullopt;
    r.body = buf_.substr(0, length);
    buf_.erase(0, length);
    return r;
  }

  // True when the server ends the connection (FIN or reset) with nothing more to read than
  // what `rest` collects.
  bool ends(std::string* rest = nullptr) {
    while (read_more()) {
    }
    if (rest) *rest = buf_;
    // After a close_notify the FIN may still be on its way.
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  // True while the server has not ended the connection (no FIN, no reset).
  bool still_open() {
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  // SHA-256 of the certificate the server presented.
  std::string peer_digest() const {
    X509* peer = ssl_ ? SSL_get0_peer_certificate(ssl_) : nullptr;
    return peer ? cert_digest(peer) : std::string();
  }
  static std::string cert_digest(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    X509_digest(cert, EVP_sha256(), md, &n);
    return std::string(reinterpret_cast<char*>(md), n);
  }

  // Reads up to n bytes of a body the server is sending, without parsing.
  size_t take(size_t n, std::string& into) {
    while (buf_.size() < n)
      if (!read_more()) break;
    size_t k = std::min(n, buf_.size());
    into.append(buf_, 0, k);
    buf_.erase(0, k);
    return k;
  }

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool ok_ = false;
  std::string buf_;
};

// A TLS client that hands its encrypted bytes to the test, so that they can go out a byte at a
// time: part of one record, or many one-byte records.
class Trickle {
 public:
  Trickle(int port, SSL_CTX* ctx) {
    fd_ = connect_loopback(port, nullptr, 20);
    if (fd_ < 0) return;
    ssl_ = SSL_new(ctx);
    BIO* rbio = BIO_new(BIO_s_mem());
    wbio_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, rbio, wbio_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    for (;;) {
      int r = SSL_connect(ssl_);
      send_all(take());
      if (r == 1) {
        ok_ = true;
        break;
      }
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) break;
      char buf[16384];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      BIO_write(rbio, buf, int(n));
    }
    ERR_clear_error();
  }
  ~Trickle() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

  // The record(s) that carry plain.
  std::string seal(const std::string& plain) {
    if (SSL_write(ssl_, plain.data(), int(plain.size())) != int(plain.size())) ADD_FAILURE() << "SSL_write";
    return take();
  }
  bool send_all(const std::string& bytes) {
    return bytes.empty() || ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // The server has ended the connection (FIN or reset).
  bool closed() {
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
  }

 private:
  std::string take() {
    char* p = nullptr;
    long n = BIO_get_mem_data(wbio_, &p);
    std::string out(p, size_t(std::max(0L, n)));
    (void)BIO_reset(wbio_);
    return out;
  }
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  BIO* wbio_ = nullptr;
  bool ok_ = false;
};

std::string request(const std::string& method, const std::string& path, const std::string& body = "",
                    const std::string& extra = "") {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n" + extra;
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

int open_fds(pid_t pid) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
  return n;
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Polls until pred holds, up to `bound`; the bound is far above the time it takes and only
// keeps a broken server from hanging the test.
template <class F>
bool eventually(F pred, std::chrono::milliseconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}


// Bytes the kernel holds for the server on its end of the loopback connection from client_port
// and not yet read by it; -1 when no such connection is listed.
long server_unread(int server_port, int client_port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      auto port_of = [](const std::string& a) { return int(std::stol(a.substr(a.rfind(':') + 1), nullptr, 16)); };
      if (local.empty() || remote.empty() || port_of(local) != server_port || port_of(remote) != client_port) continue;
      return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
  }
  return -1;
}

class HttpFrontTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestDb db;  // SQLite: the front does not depend on the database
  std::unique_ptr<Server> s;
  SSL_CTX* ctx = nullptr;

  void start(std::vector<std::string> extra = {}) {
    s = std::make_unique<Server>(dir.path(), db, ServerOptions{extra});
    ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, (s->data() / "ca.pem").c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }
  void TearDown() override {
    if (ctx) SSL_CTX_free(ctx);
  }
  std::unique_ptr<Raw> connect() { return std::make_unique<Raw>(s->port(), ctx); }
  std::unique_ptr<Raw> connect_plain() { return std::make_unique<Raw>(s->port(), nullptr); }
  bool healthy() const { return s->get("/healthz").status == 200; }
};

// A connection that is open but idle holds no worker: with 4 of them, 300 idle keep-alive
// connections neither keep a newcomer out nor get dropped to make room for one.
TEST_F(HttpFrontTest, IdleKeepAliveConnectionsHoldNoWorker) {
  start({"--workers", "4"});
  Participant p = sign_up(*s, "newcomer@example.com");
  using Clock = std::chrono::steady_clock;
  // The server ends a keep-alive connection idle for 5 s; on a busy machine that much can pass
  // between two requests of this test. A connection it ends sooner than that after our last
  // bytes was dropped for another reason: that is the fault.
  constexpr auto kIdle = std::chrono::seconds(5);
  struct Idle {
    std::unique_ptr<Raw> conn;
    Clock::time_point last_sent;
  };
  auto ask = [&](Idle& c, const std::string& req, size_t i) -> std::optional<Response> {
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto sent = Clock::now();
      if (c.conn->send(req))
        if (auto r = c.conn->response()) {
          c.last_sent = sent;
          return r;
        }
      if (Clock::now() - c.last_sent < kIdle) {
        ADD_FAILURE() << "idle connection " << i << " was dropped";
        return std::nullopt;
      }
      c.conn = connect();
      c.last_sent = Clock::now();
    }
    ADD_FAILURE() << "connection " << i << " could not be used again";
    return std::nullopt;
  };
  std::vector<Idle> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back({connect(), Clock::now()});
    ASSERT_TRUE(idle.back().conn->ok()) << "connection " << i;
  }
  // Each has been answered once, so each is a keep-alive connection between requests.
  for (size_t i = 0; i < idle.size(); ++i) {
    auto r = ask(idle[i], request("POST", "/api/Profile/GetOptions"), i);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(s->post("Activities/GetActivities", {{"ModuleId", "1"}, {"Email", p.email}}, p.token).status, 200);
  // The idle connections are all still there and still served.
  for (size_t i = 0; i < idle.size(); ++i) {
    auto r = ask(idle[i], request("GET", "/healthz"), i);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "{\"status\":\"ok\"}");
  }
}

// A client that sends part of a request and then closes frees its connection at once, not after
// the read timeout: the server's open files return to what they were.
TEST_F(HttpFrontTest, ClientsThatGiveUpHalfwayAreFreedAtOnce) {
  start({"--workers", "4"});
  Participant p = sign_up(*s, "halfway@example.com");
  ASSERT_TRUE(healthy());
  // What the server holds at rest: the same count over half a second (the health check's
  // connection may still be closing).
  int baseline = -1, same = 0;
  ASSERT_TRUE(eventually(
      [&] {
        int now = open_fds(s->pid());
        same = now == baseline ? same + 1 : 0;
        baseline = now;
        return same >= 25;
      },
      std::chrono::seconds(60)));

  // Controls: requests cut short the same way but left open, sent before the others. Only the
  // read timeout can free them, and it comes to them first; while they are still open, what
  // freed the others was their close. No bound on how fast the server is comes into it.
  std::vector<std::unique_ptr<Raw>> controls;
  for (int i = 0; i < 4; ++i) {
    controls.push_back(connect());
    ASSERT_TRUE(controls.back()->ok());
    ASSERT_TRUE(controls.back()->send("POST /api/Login/LogOn HTTP/1.1\r\nHost: localhost\r\nContent-Le"));
  }
  const int with_controls = baseline + int(controls.size());
  ASSERT_TRUE(eventually([&] { return open_fds(s->pid()) >= with_controls; }, std::chrono::seconds(60)));

  struct Case {
    const char* name;
    std::string bytes;
    bool tls;
    Raw::Close how;
  };
  using C = Raw::Close;
  const std::string login = "{\"Email\":\"" + p.email + "\",\"Password\":\"" + p.password + "\"}";
  const std::vector<Case> cases = {
      {"head cut short, FIN", "POST /api/Login/LogOn HTTP/1.1\r\nHost: localhost\r\nContent-Le", true, C::Fin},
      {"head cut short, close_notify and FIN", "GET /healthz HTTP/1.1\r\nHos", true, C::NotifyAndFin},
      {"head cut short, close_notify alone", "GET /healthz HTTP/1.1\r\nHos", true, C::NotifyOnly},
      {"body cut short", "POST /api/Login/LogOn HTTP/1.1\r\nContent-Length: 500\r\n\r\n" + login, true, C::NotifyAndFin},
      {"body cut short, close_notify alone", "POST /api/Login/LogOn HTTP/1.1\r\nContent-Length: 500\r\n\r\n" + login,
       true, C::NotifyOnly},
      {"chunked body cut short",
       "POST /api/Login/LogOn HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n{\"Email\":", true, C::Fin},
      {"nothing after the handshake", "", true, C::Fin},
      {"handshake cut short", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), false, C::Fin},
  };
  std::vector<std::unique_ptr<Raw>> conns;
  for (const Case& c : cases) {
    conns.push_back(c.tls ? connect() : connect_plain());
    ASSERT_TRUE(conns.back()->ok()) << c.name;
    ASSERT_TRUE(conns.back()->send(c.bytes)) << c.name;
  }
  // Open, all of them, while the server keeps serving.
  EXPECT_GT(open_fds(s->pid()), with_controls);
  for (size_t i = 0; i < cases.size(); ++i) conns[i]->close_write(cases[i].how);
  // (A close_notify alone leaves our side of the socket open; the server must end it anyway.)
  EXPECT_TRUE(eventually([&] { return open_fds(s->pid()) <= with_controls; }, std::chrono::seconds(60)))
      << open_fds(s->pid()) << " open files, " << with_controls << " with the controls alone";
  for (size_t i = 0; i < controls.size(); ++i) EXPECT_TRUE(controls[i]->still_open()) << "control " << i;
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_TRUE(conns[i]->ends()) << cases[i].name;
  conns.clear();
  controls.clear();
  EXPECT_TRUE(eventually([&] { return open_fds(s->pid()) <= baseline; }, std::chrono::seconds(60)))
      << open_fds(s->pid()) << " open files, " << baseline << " before";
  EXPECT_TRUE(healthy());
  EXPECT_EQ(s->post("Login/LogOn", {{"Email", p.email}, {"Password", p.password}}).j.value("IsError", true), false);
}

// What one connection sends in one write, and what it must get back, in order.
TEST_F(HttpFrontTest, RequestsAreFramedAndRefusedCleanly) {
  // Large enough that its answer is streamed in many pieces, past what the front queues at once.
  const std::string video(3 * 1024 * 1024 + 17, 'v');
  fs::create_directories(dir.path() / "data" / "media");
  std::ofstream(dir.path() / "data" / "media" / "case1.mp4", std::ios::binary) << video;
  start({"--max-body", "4096"});
  Participant p = sign_up(*s, "framing@example.com");
  const std::string login = "{\"Email\":\"" + p.email + "\",\"Password\":\"" + p.password + "\"}";
  auto chunked = [](const std::string& body, size_t piece) {
    std::string out;
    for (size_t i = 0; i < body.size(); i += piece) {
      std::string part = body.substr(i, piece);
      char size[16];
      std::snprintf(size, sizeof size, "%zx", part.size());
      out += std::string(size) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
  };

  struct Expect {
    int status;
    std::string in_body;  // a part of the body
    bool head = false;    // the answer to a HEAD: no body
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Expect> answers;
    bool closes;  // the server ends the connection after the answers
  };
  const std::string pad(20000, 'a');
  const std::vector<Case> cases = {
      {"pipelined, answered in order",
       request("GET", "/healthz") + request("POST", "/api/Login/LogOn", login) + request("GET", "/nope") +
           request("GET", "/crossdomain.xml") + request("POST", "/api/Login/LogOn", "{\"Email\":\"x@example.com\"}"),
       {{200, "\"ok\""}, {200, "\"Token\""}, {404, "\"Message\""}, {200, "<cross-domain-policy>"}, {400, "Password"}},
       false},
      {"chunked body",
       "POST /api/Login/LogOn HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(login, 7),
       {{200, "\"Token\""}}, false},
      {"HTTP/1.0 closes", "GET /healthz HTTP/1.0\r\n\r\nGET /healthz HTTP/1.0\r\n\r\n", {{200, "\"ok\""}}, true},
      {"HTTP/1.0 keep-alive", "GET /healthz HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + request("GET", "/healthz"),
       {{200, "\"ok\""}, {200, "\"ok\""}}, false},
      {"Connection: close", request("GET", "/healthz", "", "Connection: close\r\n") + request("GET", "/healthz"),
       {{200, "\"ok\""}}, true},
      {"headers too large", request("GET", "/healthz", "", "X-Pad: " + pad + "\r\n"), {{431, "\"Message\""}}, true},
      {"headers too large after a HEAD", request("HEAD", "/healthz") + request("GET", "/healthz", "", "X-Pad: " + pad + "\r\n"),
       {{200, "", true}, {431, "\"Message\""}}, true},
      {"request line too long", "GET /" + pad + " HTTP/1.1\r\n\r\n", {{414, "\"Message\""}}, true},
      {"body over the limit", request("POST", "/api/Login/LogOn", std::string(5000, ' ')),
       {{413, "The request is too large."}}, true},
      {"chunked body over the limit",
       "POST /api/Login/LogOn HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(std::string(5000, ' '), 1000),
       {{413, "The request is too large."}}, true},
      {"not a request line", "HELLO THERE\r\n\r\n", {{400, "\"Message\""}}, true},
      {"unknown version", "GET /healthz HTTP/3.0\r\n\r\n", {{400, "\"Message\""}}, true},
      {"both framings", "POST /api/Login/LogOn HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       {{400, "\"Message\""}}, true},
      {"other transfer coding", "POST /api/Login/LogOn HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", {{400, "\"Message\""}},
       true},
      {"bad length", "POST /api/Login/LogOn HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", {{400, "\"Message\""}}, true},
      {"bad chunk size", "POST /api/Login/LogOn HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", {{400, "\"Message\""}},
       true},
      {"folded header", "GET /healthz HTTP/1.1\r\nX-A: 1\r\n  2\r\n\r\n", {{400, "\"Message\""}}, true},
      {"API path with GET", request("GET", "/api/Login/LogOn"), {{405, "Every API request is a POST."}}, false},
      // A request that waits behind a streamed file or a full output queue is taken up as soon as
      // that clears, not when the next socket event happens to come.
      {"pipelined behind a streamed video", request("GET", "/media/case1.mp4") + request("GET", "/healthz"),
       {{200, "vvvv"}, {200, "\"ok\""}}, false},
      {"pipelined behind a streamed range",
       request("GET", "/media/case1.mp4", "", "Range: bytes=10-2000000\r\n") + request("GET", "/crossdomain.xml") +
           request("HEAD", "/media/case1.mp4"),
       {{206, "vvvv"}, {200, "<cross-domain-policy>"}, {200, "", true}}, false},
      {"pipelined behind a streamed video, then closed",
       request("GET", "/media/case1.mp4") + request("GET", "/healthz", "", "Connection: close\r\n"),
       {{200, "vvvv"}, {200, "\"ok\""}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = connect();
    ASSERT_TRUE(conn->ok());
    ASSERT_TRUE(conn->send(c.bytes));
    for (const Expect& e : c.answers) {
      auto r = conn->response(e.head);
      ASSERT_TRUE(r) << "no answer " << e.status;
      EXPECT_EQ(r->status, e.status) << r->head;
      EXPECT_NE(r->body.find(e.in_body), std::string::npos) << r->body;
      EXPECT_EQ(r->header("X-Content-Type-Options"), "nosniff");
      if (e.status >= 400) EXPECT_NE(r->header("Content-Type").find("application/json"), std::string::npos);
      if (e.status == 405) EXPECT_EQ(r->header("Allow"), "POST");
    }
    if (c.closes) {
      std::string rest;
      EXPECT_TRUE(conn->ends(&rest));
      EXPECT_EQ(rest, "") << "more than was expected";
    } else {
      // Still open and in step: one more request gets its own answer.
      ASSERT_TRUE(conn->send(request("GET", "/healthz")));
      auto r = conn->response();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body, "{\"status\":\"ok\"}");
    }
  }
  EXPECT_TRUE(healthy());
}

TEST_F(HttpFrontTest, ExpectContinueWaitsForTheGoAhead) {
  start({"--max-body", "4096"});
  Participant p = sign_up(*s, "continue@example.com");
  const std::string login = "{\"Email\":\"" + p.email + "\",\"Password\":\"" + p.password + "\"}";
  auto conn = connect();
  ASSERT_TRUE(conn->ok());
  ASSERT_TRUE(conn->send("POST /api/Login/LogOn HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: " +
                         std::to_string(login.size()) + "\r\n\r\n"));
  auto go = conn->response();
  ASSERT_TRUE(go);
  EXPECT_EQ(go->status, 100);
  ASSERT_TRUE(conn->send(login));
  auto r = conn->response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("\"Token\""), std::string::npos);

  // Too large: refused before the body is sent, without a go-ahead.
  auto big = connect();
  ASSERT_TRUE(big->send("POST /api/Login/LogOn HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 100000\r\n\r\n"));
  auto no = big->response();
  ASSERT_TRUE(no);
  EXPECT_EQ(no->status, 413);
  EXPECT_TRUE(big->ends());
}

// Reads answered at once on the loop keep their place among a connection's requests: pipelined
// behind a progress save (answered after its commit) and a request a worker answers, each answer
// comes in order, and a read sees the save made before it.
TEST_F(HttpFrontTest, PipelinedReadsKeepTheirPlaceAmongWrites) {
  start({"--workers", "2"});
  Participant p = sign_up(*s, "pipelined.reader@example.com");
  const std::string auth = "Authorization: Bearer " + p.token + "\r\n";
  const std::string uid = std::to_string(p.id);
  auto dashboard = request("POST", "/api/dashboard/getdashboarddata?email=" + url_encode(p.email) + "&ModuleId=1", "", auth);
  auto conn = connect();
  ASSERT_TRUE(conn->ok());
  ASSERT_TRUE(conn->send(
      dashboard + request("POST", "/api/activities/SetUserProgress", "{\"UserId\":" + uid + ",\"Progress\":120}", auth) +
      request("POST", "/api/activities/GetQuestionsByTopic", "{\"UserId\":" + uid + ",\"TopicName\":\"V1_C1\"}", auth) +
      request("POST", "/api/Activities/GetActivityDetails", "{\"UserId\":" + uid + "}", auth) + dashboard));
  const std::vector<std::string> expected = {"\"PreAssessmentProgress\":0", "\"Progress\":120", "\"QueList\"",
                                             "\"Progress\":120", "\"PreAssessmentProgress\":120"};
  for (const std::string& e : expected) {
    auto r = conn->response();
    ASSERT_TRUE(r) << "no answer for " << e;
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_NE(r->body.find(e), std::string::npos) << e << " in " << r->body;
  }
}

// The access log names the method, the path and the status: never the query (it carries e-mail
// addresses), the body or the headers.
TEST_F(HttpFrontTest, AccessLogLeavesOutQueriesBodiesAndHeaders) {
  start({"--access-log", "on"});
  Participant p = sign_up(*s, "private.person@example.com", "hidden-pw-123");
  auto conn = connect();
  ASSERT_TRUE(conn->ok());
  ASSERT_TRUE(conn->send(request("POST", "/api/Activities/GetActivities?Email=" + url_encode(p.email),
                                 "{\"ModuleId\":\"1\",\"Email\":\"" + p.email + "\"}",
                                 "Authorization: Bearer " + p.token + "\r\n") +
                         request("GET", "/media/nothing.mp4?who=" + url_encode(p.email))));
  auto a = conn->response();
  auto b = conn->response();
  ASSERT_TRUE(a && b);
  std::string log;
  ASSERT_TRUE(eventually(
      [&] {
        log = s->log();
        return log.find("GET /media/nothing.mp4 404") != std::string::npos;
      },
      std::chrono::seconds(10)))
      << log;
  EXPECT_NE(log.find("POST /api/Activities/GetActivities " + std::to_string(a->status)), std::string::npos) << log;
  for (const std::string& secret : {p.email, std::string("private.person"), p.password, p.token})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// A client that reads a large video slowly gets it whole in the end, while the server neither
// buffers the file nor keeps others waiting.
TEST_F(HttpFrontTest, SlowReaderOfALargeVideoHoldsNothingUp) {
  std::string video(48 * 1024 * 1024, '\0');
  std::mt19937 rng(11);
  for (size_t i = 0; i < video.size(); i += 4) {
    uint32_t v = rng();
    std::memcpy(&video[i], &v, 4);
  }
  fs::create_directories(dir.path() / "data" / "media");
  std::ofstream(dir.path() / "data" / "media" / "case1.mp4", std::ios::binary) << video;
  start({"--workers", "4"});
  long rss_before = rss_kib(s->pid());

  auto slow = connect();
  ASSERT_TRUE(slow->ok());
  ASSERT_TRUE(slow->send(request("GET", "/media/case1.mp4")));
  std::string got;
  ASSERT_GT(slow->take(64 * 1024, got), 0u);
  ASSERT_EQ(got.rfind("HTTP/1.1 200", 0), 0u);
  size_t head_end = got.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);

  // Meanwhile others are served: API requests and a ranged read of the same file.
  Participant p = sign_up(*s, "meanwhile@example.com");
  EXPECT_EQ(s->post("Activities/GetActivities", {{"ModuleId", "1"}, {"Email", p.email}}, p.token).status, 200);
  Reply part = s->get("/media/case1.mp4", {{"Range", "bytes=1000-1999"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, video.substr(1000, 1000));
  // The file is read as the client takes it, not into memory.
  long rss_during = rss_kib(s->pid());
  EXPECT_LT(rss_during - rss_before, 16 * 1024) << "KiB more while a 48 MiB file is being sent";

  size_t want = head_end + 4 + video.size();
  slow->take(want - got.size(), got);
  ASSERT_EQ(got.size(), want);
  EXPECT_TRUE(got.compare(head_end + 4, std::string::npos, video) == 0) << "the body differs from the file";
}

// A body that comes in pieces, with pauses between them, is the same body: behind a proxy that
// forwards in 16 KiB records, or from a slow link, the server gets it so. Each request gets the
// answer it gets when sent in one write, and the server stays up. A pause starts once the server
// has read the piece before it from its socket; how long it lasts only makes a fault likelier,
// no check depends on it.
TEST_F(HttpFrontTest, BodiesInPiecesGetTheAnswerOfTheWhole) {
  start();
  Participant p = sign_up(*s, "pieces@example.com");
  auto body_of = [&](size_t size) {
    std::string b = json{{"ModuleId", "1"}, {"Email", p.email}}.dump();
    b.insert(b.size() - 1, size - b.size(), ' ');  // JSON allows the blanks: a valid body of that size
    return b;
  };
  auto request_of = [&](const std::string& body) {
    return request("POST", "/api/Activities/GetActivities", body,
                   "Authorization: Bearer " + p.token + "\r\nContent-Type: application/json\r\n");
  };
  auto whole_answer = [&](const std::string& bytes) {
    auto conn = connect();
    EXPECT_TRUE(conn->ok());
    EXPECT_TRUE(conn->send(bytes));
    auto r = conn->response();
    return r ? std::to_string(r->status) + " " + r->body : std::string("no answer");
  };
  struct Split {
    const char* name;
    std::vector<double> at;  // where the pieces end, as parts of the body (0: just after the head)
  };
  const std::vector<size_t> sizes = {8 * 1024 + 1, 16 * 1024 + 1, 60000};
  const std::vector<Split> splits = {
      {"after the head", {0.0}},
      {"in the middle", {0.5}},
      {"one byte before the end", {-1}},
      {"in three pieces", {0.3, 0.6}},
      {"the head, then two pieces", {0.0, 0.6}},
  };
  const std::vector<int> pauses_ms = {0, 150};
  whole_answer(request_of(body_of(sizes[0])));  // the first call may start the activity
  for (size_t size : sizes) {
    const std::string body = body_of(size), bytes = request_of(body);
    const size_t body_at = bytes.size() - body.size();
    const std::string expected = whole_answer(bytes);
    ASSERT_EQ(expected.rfind("200 ", 0), 0u) << size << ": " << expected.substr(0, 300);
    for (const Split& split : splits)
      for (int pause : pauses_ms) {
        SCOPED_TRACE(std::to_string(size) + " bytes, " + split.name + ", pause " + std::to_string(pause) + " ms");
        auto conn = connect();
        ASSERT_TRUE(conn->ok());
        size_t sent = 0;
        for (double at : split.at) {
          size_t end = at < 0 ? bytes.size() - 1 : body_at + size_t(at * double(body.size()));
          ASSERT_TRUE(conn->send(bytes.substr(sent, end - sent)));
          sent = end;
          // The server has taken the piece from its socket before the next one leaves.
          ASSERT_TRUE(eventually([&] { return server_unread(s->port(), conn->local_port()) == 0; },
                                 std::chrono::seconds(30)));
          std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
        ASSERT_TRUE(conn->send(bytes.substr(sent)));
        auto r = conn->response();
        ASSERT_TRUE(r) << "no answer\n" << s->log();
        EXPECT_EQ(std::to_string(r->status) + " " + r->body, expected);
      }
  }
  EXPECT_TRUE(healthy());
  EXPECT_EQ(s->log().find("terminate"), std::string::npos) << s->log();
}

// A body that keeps above the minimum rate on average is not cut off by a pause: what came
// before the pause counts. (The rate counts from --body-rate-grace-ms on, set short here; the
// pause runs past it.)
TEST_F(HttpFrontTest, ABodyAboveTheMinimumRateOnAverageIsNotCutOff) {
  start({"--body-rate-grace-ms", "100"});
  Participant p = sign_up(*s, "rate@example.com");
  std::string body = json{{"ModuleId", "1"}, {"Email", p.email}}.dump();
  body.insert(body.size() - 1, 16 * 1024 + 1 - body.size(), ' ');
  const std::string bytes = request("POST", "/api/Activities/GetActivities", body,
                                    "Authorization: Bearer " + p.token + "\r\n");
  auto conn = connect();
  ASSERT_TRUE(conn->ok());
  ASSERT_TRUE(conn->send(bytes.substr(0, bytes.size() - 1000)));
  ASSERT_TRUE(eventually([&] { return server_unread(s->port(), conn->local_port()) == 0; }, std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(conn->send(bytes.substr(bytes.size() - 1000)));
  auto r = conn->response();
  ASSERT_TRUE(r) << "the connection was dropped";
  EXPECT_EQ(r->status, 200) << r->body;
}

// Bytes that are not a TLS handshake end the connection, and nothing else.
TEST_F(HttpFrontTest, NonTlsBytesCloseTheConnectionOnly) {
  start();
  std::string noise(4096, '\0');
  std::mt19937 rng(3);
  for (char& c : noise) c = char(rng());
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"plain HTTP", request("GET", "/healthz")},
      {"random bytes", noise},
      {"record of absurd length", std::string("\x16\x03\x01\xff\xff", 5) + noise},
      {"alert record", std::string("\x15\x03\x03\x00\x02\x02\x28", 7)},
      {"TLS-looking nonsense", std::string("\x16\x03\x01\x00\x05\x01\x00\x00\x01\x00", 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = connect_plain();
    ASSERT_TRUE(conn->ok());
    conn->send(c.bytes);  // the server may close before it has read everything
    std::string rest;
    EXPECT_TRUE(conn->ends(&rest));
    EXPECT_EQ(rest.find("HTTP/1.1"), std::string::npos);
    EXPECT_TRUE(healthy());
  }
  EXPECT_EQ(s->log().find("failed"), std::string::npos) << s->log();
}

// Clients that trickle bytes are closed by deadlines that run from a fixed moment: the bytes
// that keep coming, even pieces of a TLS record, never move them on. The deadlines are set short
// (200 ms); each client trickles for far longer (a byte every 10 ms, 250 pieces) and must be
// closed while it is still at it. They run side by side.
TEST_F(HttpFrontTest, TricklingClientsAreClosedByTheirDeadlines) {
  start({"--workers", "4", "--idle-timeout-ms", "200", "--head-timeout-ms", "200", "--body-timeout-ms", "200",
         "--body-rate-grace-ms", "200"});
  constexpr size_t kPieces = 250;
  struct Case {
    const char* name;
    std::string first;                  // plaintext sent whole, in one record, before the trickle
    std::string trickled;               // plaintext then sent a byte at a time ...
    bool one_record;                    // ... as the bytes of one record, or each in a record of its own
  };
  const std::string head = "POST /api/Login/LogOn HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\n\r\n";
  const std::vector<Case> cases = {
      // Idle keep-alive: a request's record that never completes, so no byte is ever decrypted.
      {"part of a record", "", request("GET", "/healthz", "", "X-Pad: " + std::string(kPieces, 'x') + "\r\n"), true},
      // Blank lines a server skips before a request line.
      {"blank lines", "", std::string(kPieces, '\n'), false},
      {"the head", "", "GET /healthz HTTP/1.1\r\nX-Pad: " + std::string(kPieces, 'x'), false},
      // A body far below the minimum rate.
      {"a body", head, std::string(kPieces, 'x'), false},
  };
  std::vector<std::string> outcome(cases.size());
  std::vector<std::thread> clients;
  for (size_t i = 0; i < cases.size(); ++i) {
    clients.emplace_back([&, i] {
      const Case& c = cases[i];
      Trickle t(s->port(), ctx);
      if (!t.ok()) {
        outcome[i] = "no TLS connection";
        return;
      }
      if (!c.first.empty()) t.send_all(t.seal(c.first));
      std::vector<std::string> pieces;
      if (c.one_record) {
        std::string record = t.seal(c.trickled);
        for (size_t k = 0; k + 1 < record.size() && pieces.size() < kPieces; ++k) pieces.push_back(record.substr(k, 1));
      } else {
        for (char ch : c.trickled) pieces.push_back(t.seal(std::string(1, ch)));
      }
      for (const std::string& piece : pieces) {
        if (t.closed()) {
          outcome[i] = "closed";
          return;
        }
        if (!t.send_all(piece)) {  // reset by the server between two checks
          outcome[i] = "closed";
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      outcome[i] = t.closed() ? "closed" : "still open after " + std::to_string(pieces.size()) + " pieces";
    });
  }
  for (auto& t : clients) t.join();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(outcome[i], "closed") << cases[i].name;
  EXPECT_TRUE(healthy());
}

// One client address holds at most --connections-per-address connections; more are closed at
// once, another address is not affected, and a closed connection gives its place back.
TEST_F(HttpFrontTest, ConnectionsPerAddressAreCapped) {
  start({"--connections-per-address", "3"});
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(connect());
    ASSERT_TRUE(held.back()->ok()) << "connection " << i;
  }
  auto over = connect();
  EXPECT_FALSE(over->ok());
  EXPECT_TRUE(over->ends());
  Raw other(s->port(), ctx, "127.0.0.2");
  ASSERT_TRUE(other.ok()) << "another address is refused too";
  ASSERT_TRUE(other.send(request("GET", "/healthz")));
  auto r = other.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The ones within the cap are served.
  ASSERT_TRUE(held[0]->send(request("GET", "/healthz")));
  ASSERT_TRUE(held[0]->response());
  held.pop_back();
  EXPECT_TRUE(eventually([&] { return connect()->ok(); }, std::chrono::seconds(30)));
}

// At --max-connections a newcomer takes the place of the connection quiet the longest: idle
// between requests or silent since it opened. A connection in the middle of a request is never
// the one to go; when every one is, the newcomer is refused.
TEST_F(HttpFrontTest, TheConnectionCapShedsTheQuietFirst) {
  start({"--loops", "1", "--max-connections", "6"});
  const std::string part = "POST /api/Login/LogOn HTTP/1.1\r\nHost: localhost\r\nContent-Le";
  // Mid-request: the server has read the first part of a head.
  auto mid_request = [&] {
    auto c = connect();
    EXPECT_TRUE(c->ok());
    EXPECT_TRUE(c->send(part));
    EXPECT_TRUE(eventually([&] { return server_unread(s->port(), c->local_port()) == 0; }, std::chrono::seconds(30)));
    return c;
  };
  auto served = [&](Raw& c) {
    if (!c.ok() || !c.send(request("GET", "/healthz"))) return false;
    auto r = c.response();
    return r && r->status == 200;
  };
  auto gone = [&](Raw& c) { return eventually([&] { return !c.still_open(); }, std::chrono::seconds(30)); };
  const int at_rest = open_fds(s->pid());

  std::vector<std::unique_ptr<Raw>> busy;
  for (int i = 0; i < 2; ++i) busy.push_back(mid_request());
  auto idle = connect();
  ASSERT_TRUE(served(*idle));  // answered once: idle between requests from now on
  std::vector<std::unique_ptr<Raw>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(connect_plain());
    ASSERT_TRUE(silent.back()->ok());
  }
  // All six held by the server.
  ASSERT_TRUE(eventually([&] { return open_fds(s->pid()) >= at_rest + 6; }, std::chrono::seconds(30)));

  // The first newcomer takes the idle one's place, the next ones the silent ones', oldest first.
  std::vector<std::unique_ptr<Raw>> newcomers;
  newcomers.push_back(connect());
  EXPECT_TRUE(served(*newcomers.back()));
  EXPECT_TRUE(gone(*idle));
  for (size_t i = 0; i < silent.size(); ++i) {
    newcomers.push_back(connect());
    EXPECT_TRUE(served(*newcomers.back())) << "newcomer " << i + 1;
    EXPECT_TRUE(gone(*silent[i])) << "silent " << i;
    for (size_t k = i + 1; k < silent.size(); ++k) EXPECT_TRUE(silent[k]->still_open()) << "silent " << k;
  }
  for (auto& b : busy) EXPECT_TRUE(b->still_open());

  // Six in the middle of a request: the next one is refused, and they stay.
  newcomers.clear();
  ASSERT_TRUE(eventually([&] { return open_fds(s->pid()) <= at_rest + 2; }, std::chrono::seconds(30)));
  for (int i = 0; i < 4; ++i) busy.push_back(mid_request());
  auto refused = connect();
  EXPECT_FALSE(refused->ok());
  for (size_t i = 0; i < busy.size(); ++i) EXPECT_TRUE(busy[i]->still_open()) << "mid-request " << i;
  // One of them finishes its request and is idle: a newcomer may have its place.
  ASSERT_TRUE(busy[0]->send("ngth: 2\r\n\r\n{}"));
  ASSERT_TRUE(busy[0]->response());
  EXPECT_TRUE(served(*connect()));
  EXPECT_TRUE(gone(*busy[0]));
}

// At the cap, a newcomer from an address that holds half its share of the cap already (the cap
// over the addresses holding connections) is refused before any TLS work, so that a flood from a
// few addresses cannot shed connection after connection; one from another address still takes
// the place of the connection quiet the longest.
TEST_F(HttpFrontTest, AtTheCapAnAddressHoldingItsShareIsRefused) {
  start({"--loops", "1", "--max-connections", "6"});
  const int at_rest = open_fds(s->pid());
  std::vector<std::unique_ptr<Raw>> flood;
  for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3"}) {
    flood.push_back(std::make_unique<Raw>(s->port(), nullptr, from));
    ASSERT_TRUE(flood.back()->ok()) << from;
  }
  ASSERT_TRUE(eventually([&] { return open_fds(s->pid()) >= at_rest + 6; }, std::chrono::seconds(30)));
  struct Case {
    const char* from;
    bool served;
  };
  // Two addresses hold connections: a share is 3, half of it 1.
  const std::vector<Case> cases = {{"127.0.0.2", false}, {"127.0.0.3", false}, {"127.0.0.4", true}};
  for (const Case& c : cases) {
    Raw newcomer(s->port(), ctx, c.from);
    bool served = newcomer.ok() && newcomer.send(request("GET", "/healthz")) && newcomer.response();
    EXPECT_EQ(served, c.served) << c.from;
  }
  // The one that made way was the oldest silent connection.
  EXPECT_TRUE(eventually([&] { return !flood[0]->still_open(); }, std::chrono::seconds(30)));
  for (size_t i = 1; i < flood.size(); ++i) EXPECT_TRUE(flood[i]->still_open()) << i;
}

// Every answer, errors and files too, tells browsers to use HTTPS only; the plan pages also
// say that they run no script, load nothing and may not be framed.
TEST_F(HttpFrontTest, AnswersCarryTransportAndContentPolicies) {
  start();
  {
    std::ofstream(s->media() / "case1.mp4") << std::string(100, 'v');
  }
  struct Case {
    const char* name;
    std::string request;
    int status;
    bool plan_page;
  };
  const std::string plan = "/plans/a1c-target-worksheet.html";
  const std::vector<Case> cases = {
      {"health", request("GET", "/healthz"), 200, false},
      {"API", request("POST", "/api/Profile/GetOptions"), 200, false},
      {"API, wrong method", request("GET", "/api/Profile/GetOptions"), 405, false},
      {"video", request("GET", "/media/case1.mp4"), 200, false},
      {"no such file", request("GET", "/media/none.mp4"), 404, false},
      {"plan page", request("GET", plan), 200, true},
      {"plan page, HEAD", request("HEAD", plan), 200, true},
      {"plan page, a range", request("GET", plan, "", "Range: bytes=0-9\r\n"), 206, true},
      {"plan page, a range past its end", request("GET", plan, "", "Range: bytes=99999999-\r\n"), 416, true},
      {"malformed", "GET / HTTP/1.1\r\nBad Header\r\n\r\n", 400, false},
  };
  for (const Case& c : cases) {
    auto conn = connect();
    ASSERT_TRUE(conn->ok());
    ASSERT_TRUE(conn->send(c.request));
    auto r = conn->response(c.request.rfind("HEAD", 0) == 0);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->header("Strict-Transport-Security"), "max-age=31536000") << c.name;
    std::string csp = r->header("Content-Security-Policy");
    if (c.plan_page) {
      EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << c.name << ": " << csp;
      EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << c.name << ": " << csp;
      EXPECT_EQ(csp.find("script-src"), std::string::npos) << c.name << ": " << csp;
    }
  }
}

// TLS 1.2 is offered with forward-secret AEAD suites only; TLS 1.3 is untouched.
TEST_F(HttpFrontTest, Tls12OffersOnlyAeadSuites) {
  start();
  struct Case {
    const char* ciphers;  // what the client offers over TLS 1.2; empty: TLS 1.3
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
      {"ECDHE-ECDSA-AES128-SHA", false},
      {"ECDHE-ECDSA-AES256-SHA384", false},
      {"ECDHE-ECDSA-AES128-SHA256", false},
      {"", true},
  };
  for (const Case& c : cases) {
    SSL_CTX* client = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(client, (s->data() / "ca.pem").c_str(), nullptr);
    SSL_CTX_set_verify(client, SSL_VERIFY_PEER, nullptr);
    if (*c.ciphers) {
      SSL_CTX_set_max_proto_version(client, TLS1_2_VERSION);
      ASSERT_EQ(SSL_CTX_set_cipher_list(client, c.ciphers), 1) << c.ciphers;
    } else {
      SSL_CTX_set_min_proto_version(client, TLS1_3_VERSION);
    }
    {
      Raw conn(s->port(), client);
      EXPECT_EQ(conn.ok(), c.accepted) << (*c.ciphers ? c.ciphers : "TLS 1.3");
    }
    SSL_CTX_free(client);
  }
}

std::string file_digest(const fs::path& pem) {
  FILE* f = fopen(pem.c_str(), "r");
  if (!f) return {};
  X509* c = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (!c) return {};
  std::string d = Raw::cert_digest(c);
  X509_free(c);
  return d;
}

// Put in place the way a renewal tool does: a new file renamed over the old.
void replace_file(const fs::path& to, const std::string& bytes) {
  fs::path tmp = to.string() + ".new";
  std::ofstream(tmp, std::ios::binary) << bytes;
  fs::rename(tmp, to);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// SIGHUP: new connections get the new certificate while an open one finishes on the old; a
// broken new pair is refused with a log line and the current one kept; the log file is opened
// again, so that one a rotation moved away is not written to any more.
TEST_F(HttpFrontTest, SighupReloadsTheCertificateAndReopensTheLog) {
  namespace tls = solvane::tls;
  TempDir certs;
  tls::Files a = tls::ensure_local_certificates(certs.path() / "a");
  tls::Files b = tls::ensure_local_certificates(certs.path() / "b");
  const fs::path cert = certs.path() / "server.pem", key = certs.path() / "server-key.pem",
                 log = certs.path() / "server.log";
  fs::copy_file(a.cert, cert);
  fs::copy_file(a.key, key);
  start({"--cert", cert.string(), "--key", key.string(), "--log-file", log.string()});
  SSL_CTX* both = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(both, a.ca.c_str(), nullptr);
  SSL_CTX_load_verify_locations(both, b.ca.c_str(), nullptr);
  SSL_CTX_set_verify(both, SSL_VERIFY_PEER, nullptr);
  auto served = [&] {
    Raw r(s->port(), both);
    return r.ok() ? r.peer_digest() : std::string("no TLS connection");
  };
  auto answers = [&](Raw& r) {
    if (!r.send(request("GET", "/healthz"))) return false;
    auto resp = r.response();
    return resp && resp->status == 200;
  };
  const std::string old_cert = file_digest(a.cert), new_cert = file_digest(b.cert);
  ASSERT_FALSE(old_cert.empty());
  ASSERT_NE(old_cert, new_cert);

  Raw open(s->port(), both);
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open.peer_digest(), old_cert);
  ASSERT_TRUE(answers(open));

  replace_file(cert, read_file(b.cert));
  replace_file(key, read_file(b.key));
  ASSERT_EQ(::kill(s->pid(), SIGHUP), 0);
  EXPECT_TRUE(eventually([&] { return served() == new_cert; }, std::chrono::seconds(30)));
  EXPECT_TRUE(answers(open)) << "the connection opened before the reload";
  EXPECT_TRUE(eventually([&] { return count(read_file(log), "reloaded the certificate") == 1; },
                         std::chrono::seconds(30)));

  // A rotation moves the log away; after the next SIGHUP the lines go to a new file.
  const fs::path rotated = log.string() + ".1";
  fs::rename(log, rotated);
  struct Broken {
    const char* name;
    std::string cert, key;
  };
  const std::vector<Broken> broken = {
      {"not PEM", "garbage", read_file(b.key)},
      {"a key of another certificate", read_file(b.cert), read_file(a.key)},
      {"no key", read_file(b.cert), ""},
  };
  size_t refused = 0;
  for (const Broken& k : broken) {
    SCOPED_TRACE(k.name);
    replace_file(cert, k.cert);
    replace_file(key, k.key);
    ASSERT_EQ(::kill(s->pid(), SIGHUP), 0);
    ++refused;
    ASSERT_TRUE(eventually([&] { return count(read_file(log), "kept the current certificate") == refused; },
                           std::chrono::seconds(30)))
        << read_file(log);
    EXPECT_EQ(served(), new_cert);
    EXPECT_TRUE(answers(open));
  }
  EXPECT_EQ(count(read_file(rotated), "kept the current certificate"), 0u);
  SSL_CTX_free(both);
}

// The engine settings: the choice, the event front's pool and loop counts, its deadlines, and
// what is refused.
TEST_F(HttpFrontTest, EngineSettingsAreParsed) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool ok;
    int workers, loops;
    int idle_ms = 5000, body_ms = 10000, min_rate = 1024;
  };
  const std::vector<Case> cases = {
      {{}, {}, true, 256, 0},
      {{"--workers=8", "--loops", "3"}, {}, true, 8, 3},
      {{}, {{"COURSE_SERVER_WORKERS", "12"}}, true, 12, 0},
      {{"--idle-timeout-ms", "150", "--body-timeout-ms=300", "--min-body-rate", "4096"}, {}, true, 256, 0, 150, 300, 4096},
      {{}, {{"COURSE_SERVER_IDLE_TIMEOUT_MS", "60000"}}, true, 256, 0, 60000},
      {{"--idle-timeout-ms", "0"}, {}, false, 0, 0},
      {{"--min-body-rate", "0"}, {}, false, 0, 0},
      {{"--head-timeout-ms", "soon"}, {}, false, 0, 0},
      // The thread-per-connection front is gone: its settings are refused, not ignored.
      {{"--http-engine", "threads"}, {}, false, 0, 0},
      {{"--threads", "9"}, {}, false, 0, 0},
      {{"--workers", "0"}, {}, false, 0, 0},
      {{"--loops", "-1"}, {}, false, 0, 0},
      {{"--connections-per-address", "-1"}, {}, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"course-server"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    solvane::ParseResult r = solvane::parse_config(int(argv.size()), argv.data(), c.env);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    ASSERT_EQ(bool(r.config), c.ok) << r.message;
    if (!c.ok) {
      EXPECT_EQ(r.exit_code, 2);
      continue;
    }
    EXPECT_EQ(r.config->workers, c.workers);
    EXPECT_EQ(r.config->loops, c.loops);
    EXPECT_EQ(r.config->idle_timeout_ms, c.idle_ms);
    EXPECT_EQ(r.config->body_timeout_ms, c.body_ms);
    EXPECT_EQ(r.config->min_body_rate, c.min_rate);
  }
}

}  // namespace
