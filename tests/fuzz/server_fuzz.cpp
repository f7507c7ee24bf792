// Fuzz target over the course server's request handling.
//
// An input is one of two kinds:
//   - "RAW\n" then the bytes of an HTTP request (method, target, headers, body), sent over TLS to
//     the real HTTPS front running in this process, so the routing, the method check, the body
//     limit and the header parsing see it too;
//   - otherwise three lines and a body: the path after /api/, the query (k=v&k=v), the
//     Authorization header, then the body, given straight to the API handler.
// In both, @TOKEN@, @ID@ and @EMAIL@ become the valid token, id and address of a participant
// signed up at start, so inputs reach the code behind the token check as well; in a raw request
// @LEN@ becomes the length of the body, @BLANKS:N@ N spaces (bodies larger than an input), and
// @PAUSE@ a pause: what comes before it is sent, the server reads it from its socket, and only
// then does the rest follow, as from a slow link or a proxy that forwards a body in records.
//
// Besides crashes and sanitizer reports, a fault is: an API answer that is not JSON, a status
// the API never gives, a 500 (an input the handlers did not expect), or no answer in time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "api.h"
#include "content.h"
#include "crypto.h"
#include "db/database.h"
#include "http.h"
#include "mail.h"
#include "store.h"
#include "tls.h"

namespace fs = std::filesystem;
using namespace solvane;

namespace {

struct World {
  fs::path dir;
  Content content;
  std::unique_ptr<db::Database> database;
  std::unique_ptr<Store> store;
  std::unique_ptr<mail::Mailer> mailer;
  std::unique_ptr<Api> api;
  std::unique_ptr<HttpServer> http;
  int port = 0;
  SSL_CTX* client_ctx = nullptr;
  std::string token, id, email = "fuzz.participant@example.com";
};
World* w = nullptr;

void fail(const std::string& what) {
  std::cerr << "server_fuzz: " << what << "\n";
  std::abort();
}

std::string replace_all(std::string s, const std::string& key, const std::string& value) {
  for (size_t p = 0; (p = s.find(key, p)) != std::string::npos; p += value.size()) s.replace(p, key.size(), value);
  return s;
}

std::string fill(std::string s) {
  s = replace_all(std::move(s), "@TOKEN@", w->token);
  s = replace_all(std::move(s), "@ID@", w->id);
  return replace_all(std::move(s), "@EMAIL@", w->email);
}

void check_api_answer(const ApiResponse& r, const ApiRequest& req) {
  switch (r.status) {
    case 200: case 400: case 401: case 404: case 409: case 503: break;
    default: fail("status " + std::to_string(r.status) + " for /api/" + req.path + "\n" + r.body);
  }
  if (!nlohmann::json::accept(r.body)) fail("answer is not JSON for /api/" + req.path + ": " + r.body);
}

// Three lines (path, query, authorization), then the body.
void api_input(const std::string& in) {
  size_t a = in.find('\n');
  size_t b = a == std::string::npos ? a : in.find('\n', a + 1);
  size_t c = b == std::string::npos ? b : in.find('\n', b + 1);
  ApiRequest req;
  req.path = fill(in.substr(0, a));
  std::string query = a == std::string::npos ? "" : in.substr(a + 1, b == std::string::npos ? b : b - a - 1);
  if (b != std::string::npos) req.authorization = fill(in.substr(b + 1, c == std::string::npos ? c : c - b - 1));
  if (c != std::string::npos) req.body = fill(in.substr(c + 1));
  for (size_t p = 0; p < query.size();) {
    size_t amp = query.find('&', p);
    std::string kv = query.substr(p, amp == std::string::npos ? amp : amp - p);
    size_t eq = kv.find('=');
    req.query.emplace_back(fill(kv.substr(0, eq)), eq == std::string::npos ? "" : fill(kv.substr(eq + 1)));
    if (amp == std::string::npos) break;
    p = amp + 1;
  }
  check_api_answer(w->api->handle(req), req);
}

// libFuzzer's watchdog is a timer signal: a blocking socket call may return EINTR, which OpenSSL
// reports as "want read/write". Those calls are simply made again.
bool interrupted(SSL* ssl, int rc) {
  int err = SSL_get_error(ssl, rc);
  return (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_SYSCALL) && errno == EINTR;
}

using Clock = std::chrono::steady_clock;

void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A TLS connection to the front. The front drops a handshake that is not done within 10 s; on
// a loaded machine that can be the client's fault, so a handshake refused that late is tried
// again, while one refused sooner is a fault.
SSL* open_tls(int& fd_out) {
  for (int attempt = 0;; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(w->port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) fail("cannot connect to the server");
    set_timeout(fd, 60);
    SSL* ssl = SSL_new(w->client_ctx);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "localhost");
    auto start = Clock::now();
    int rc;
    while ((rc = SSL_connect(ssl)) != 1 && interrupted(ssl, rc)) {
    }
    if (rc == 1) {
      fd_out = fd;
      return ssl;
    }
    int err = SSL_get_error(ssl, rc);
    int e = errno;
    std::string why = ERR_error_string(ERR_get_error(), nullptr);
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
    if (Clock::now() - start >= std::chrono::seconds(9) && attempt < 3) continue;
    fail("TLS handshake with the server failed: SSL error " + std::to_string(err) + ", errno " + std::to_string(e) +
         ", " + why + "; open files " +
         std::to_string(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{})) +
         ", threads " + std::to_string(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{})));
  }
}

// The front's event loops; the fuzz target fixes their number so that a round of probes, one
// connection after another, reaches each of them (new connections go to the loops in turn).
constexpr int kLoops = 4;

// One GET /healthz per loop, each read to its end. When this returns, every loop has run well
// after the moment it was called: its timers included, which it checks on every turn.
void probe_every_loop() {
  for (int i = 0; i < kLoops; ++i) {
    int fd = -1;
    SSL* ssl = open_tls(fd);
    const std::string req = "GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    int rc;
    while ((rc = SSL_write(ssl, req.data(), int(req.size()))) <= 0 && interrupted(ssl, rc)) {
    }
    std::string answer;
    char buf[4096];
    for (;;) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n > 0) {
        answer.append(buf, size_t(n));
        continue;
      }
      if (interrupted(ssl, n)) continue;
      break;
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
    if (answer.rfind("HTTP/1.1 200", 0) != 0) fail("the server gave no answer to a health probe in 60 s");
  }
}

int local_port(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 ? ntohs(sa.sin_port) : -1;
}

// Bytes the kernel holds for the server on its end of the connection from client_port.
long server_unread(int client_port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    auto port_of = [](const std::string& a) { return int(std::stol(a.substr(a.rfind(':') + 1), nullptr, 16)); };
    if (local.empty() || remote.empty() || port_of(local) != w->port || port_of(remote) != client_port) continue;
    return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return -1;
}

// After a piece: until the server has read it, then a little longer, so that the loop has gone
// back to waiting before the next piece comes. (A bound only; no outcome depends on it.)
void pause_after_piece(int fd) {
  int port = local_port(fd);
  auto until = Clock::now() + std::chrono::seconds(5);
  while (server_unread(port) > 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Sends the request over a fresh TLS connection and reads until the server closes it.
//
// A hang is a connection the server neither answers nor ends although it runs. The front ends
// any connection whose client reads within its own deadlines (10 s at most); so once 15 s have
// passed, every loop is made to run twice over (health probes) and the connection must be over
// by then. Wall time alone is no measure: on a loaded machine the server may not have run at all.
void raw_input(const std::vector<std::string>& pieces) {
  int fd = -1;
  SSL* ssl = open_tls(fd);
  bool open = true;
  for (size_t i = 0; i < pieces.size() && open; ++i) {
    if (i > 0) pause_after_piece(fd);
    const std::string& request = pieces[i];
    size_t off = 0;
    while (off < request.size()) {
      int n = SSL_write(ssl, request.data() + off, int(request.size() - off));
      if (n <= 0 && interrupted(ssl, n)) continue;
      if (n <= 0) {  // the server may close early, e.g. after a 413
        open = false;
        break;
      }
      off += size_t(n);
    }
  }
  // close_notify, then the end of the TCP stream: the server ignores a close_notify in the middle
  // of a request and waits for its read timeout (10 s), but not for a closed stream.
  SSL_shutdown(ssl);
  ::shutdown(fd, SHUT_WR);
  set_timeout(fd, 1);
  auto start = Clock::now();
  int probe_rounds = 0;
  char buf[16384];
  std::string answer;
  for (;;) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n > 0) {
      answer.append(buf, size_t(n));
      continue;
    }
    if (interrupted(ssl, n)) continue;
    bool timed_out = SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (!timed_out) break;  // the end of the stream
    ERR_clear_error();
    if (Clock::now() - start < std::chrono::seconds(15)) continue;
    if (probe_rounds == 2)
      fail("no end to the answer although every event loop ran twice after its deadlines; got so far:\n" +
           answer.substr(0, 400));
    probe_every_loop();
    ++probe_rounds;
  }
  ERR_clear_error();
  SSL_free(ssl);
  ::close(fd);
  // Every answer the server gives starts with a status line; a 500 means a handler threw.
  for (size_t p = 0; (p = answer.find("HTTP/1.1 5", p)) != std::string::npos; p += 10)
    if (answer.compare(p, 12, "HTTP/1.1 503") != 0) fail("server error for a raw request:\n" + answer.substr(p, 400));
}

std::string post(const std::string& path, const std::string& body, const std::string& auth = "") {
  ApiRequest req;
  req.path = path;
  req.body = body;
  req.authorization = auth;
  ApiResponse r = w->api->handle(req);
  if (r.status != 200) fail("start-up request " + path + " failed: " + r.body);
  return r.body;
}

void cleanup() {
  if (w && !w->dir.empty()) {
    std::error_code ec;
    fs::remove_all(w->dir, ec);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  w = new World;
  crypto::init();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/solvane-fuzz-XXXXXX";
  if (!::mkdtemp(pattern.data())) fail("cannot make a temporary folder");
  w->dir = pattern;
  std::atexit(cleanup);
  fs::path content_dir = SOLVANE_FUZZ_CONTENT_DIR;
  w->content = load_content(content_dir, content_dir / "plans");
  w->database = db::open_database("", db::OpenOptions{w->dir.string(), 2});
  w->store = std::make_unique<Store>(*w->database);
  w->mailer = mail::make_mailer((w->dir / "outbox").string(), "");
  fs::create_directories(w->dir / "media");
  {
    // Larger than what the front queues for one connection, so a whole answer or a long range is
    // streamed in pieces while later requests on the connection wait.
    std::FILE* f = std::fopen((w->dir / "media" / "case1.mp4").c_str(), "wb");
    for (int i = 0; i < 6000; ++i) std::fputs("not really a video, but bytes to serve in ranges\n", f);
    std::fclose(f);
  }
  tls::Files certs = tls::ensure_local_certificates(w->dir);

  HttpOptions ho;
  ho.port = 0;
  ho.loops = kLoops;
  ho.cert = certs.cert;
  ho.key = certs.key;
  ho.media_dir = (w->dir / "media").string();
  ho.plans_dir = (content_dir / "plans").string();
  w->http = std::make_unique<HttpServer>(w->content, ho);
  w->port = w->http->bind();
  ApiOptions ao;
  ao.public_url = "https://127.0.0.1:" + std::to_string(w->port) + "/";
  ao.mail_from = "no-reply@localhost";
  w->api = std::make_unique<Api>(w->content, *w->store, *w->mailer, ao);
  w->http->attach(*w->api);
  std::thread([] { w->http->run(); }).detach();

  w->client_ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(w->client_ctx, SSL_VERIFY_NONE, nullptr);

  post("Profile/CreateUser", nlohmann::json{{"FirstName", "Fuzz"}, {"LastName", "Participant"}, {"Email", w->email},
                                            {"Password", "secret12"}, {"ConfirmPassword", "secret12"},
                                            {"PracticingTypeId", 501}, {"OtherPracticingType", ""}, {"DegreeId", 0},
                                            {"OtherDegree", ""}, {"ActivityId", "1"}}.dump());
  auto logon = nlohmann::json::parse(post("Login/LogOn", nlohmann::json{{"Email", w->email}, {"Password", "secret12"}}.dump()));
  if (!logon.contains("Token")) fail("LogOn gave no token: " + logon.dump());
  w->token = logon["Token"];
  w->id = std::to_string(logon["Id"].get<int64_t>());
  // Some progress, so the handlers that need a started activity have one.
  post("Activities/GetActivities", nlohmann::json{{"ModuleId", "1"}, {"Email", w->email}}.dump(), "Bearer " + w->token);
  post("activities/SetUserProgress", nlohmann::json{{"UserId", std::stoll(w->id)}, {"Progress", 200}}.dump(),
       "Bearer " + w->token);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  if (in.rfind("RAW\n", 0) == 0) {
    std::string raw = fill(in.substr(4));
    // @BLANKS:N@, up to the largest body the server takes and a little more.
    for (size_t p; (p = raw.find("@BLANKS:")) != std::string::npos;) {
      size_t end = raw.find('@', p + 8);
      if (end == std::string::npos) break;
      size_t n = std::min<size_t>(std::strtoul(raw.substr(p + 8, end - p - 8).c_str(), nullptr, 10), 70000);
      raw.replace(p, end + 1 - p, std::string(n, ' '));
    }
    std::vector<std::string> pieces;
    for (size_t p = 0;;) {
      size_t mark = raw.find("@PAUSE@", p);
      if (mark == std::string::npos || pieces.size() == 7) {
        pieces.push_back(replace_all(raw.substr(p), "@PAUSE@", ""));
        break;
      }
      pieces.push_back(raw.substr(p, mark - p));
      p = mark + 7;
    }
    // @LEN@: the length of what follows the first blank line, once the placeholders are filled.
    std::string whole;
    for (const auto& piece : pieces) whole += piece;
    size_t head = whole.find("\r\n\r\n");
    if (head != std::string::npos)
      for (auto& piece : pieces) piece = replace_all(piece, "@LEN@", std::to_string(whole.size() - head - 4));
    raw_input(pieces);
  }
  else
    api_input(in);
  return 0;
}
