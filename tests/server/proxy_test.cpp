// The client address behind a reverse proxy: which peer may name it (the parsing, as a table),
// and the failed-login limit through a real nginx run with the shipped configuration.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "client_address.h"
#include "harness.h"

using namespace testing_server;
using solvane::TrustedProxies;

namespace {

std::string addr(const char* text) { return solvane::parse_address(text); }

}  // namespace

TEST(ClientAddressTest, OnlyATrustedPeerNamesTheClient) {
  struct Case {
    const char* trusted;
    const char* peer;
    const char* xff;
    const char* forwarded;
    const char* client;
  };
  const Case cases[] = {
      // No proxy trusted: the headers never count.
      {"", "10.0.0.1", "203.0.113.7", "", "10.0.0.1"},
      // A peer outside the list cannot name anyone.
      {"10.0.0.1", "192.0.2.50", "203.0.113.7", "for=203.0.113.8", "192.0.2.50"},
      // The proxy's own hop is the right-most entry; what the client wrote before it is ignored.
      {"10.0.0.1", "10.0.0.1", "1.1.1.1, 203.0.113.7", "", "203.0.113.7"},
      {"10.0.0.1", "10.0.0.1", "203.0.113.7", "", "203.0.113.7"},
      // Trusted hops of a chain are skipped, by range too.
      {"10.0.0.0/8, 192.168.1.1", "10.0.0.1", "203.0.113.7,192.168.1.1 , 10.9.9.9", "", "203.0.113.7"},
      // Two headers are one list.
      {"10.0.0.1", "10.0.0.1", "198.51.100.1,203.0.113.9", "", "203.0.113.9"},
      // Garbage a trusted hop passed on: the last hop known stands.
      {"10.0.0.0/8", "10.0.0.1", "evil, 10.0.0.2", "", "10.0.0.2"},
      {"10.0.0.1", "10.0.0.1", "not-an-address", "", "10.0.0.1"},
      // Every hop trusted: the left-most is the client.
      {"10.0.0.0/8", "10.0.0.1", "10.1.1.1, 10.0.0.2", "", "10.1.1.1"},
      // No header from a trusted proxy: the proxy itself.
      {"10.0.0.1", "10.0.0.1", "", "", "10.0.0.1"},
      // Forwarded, when there is no X-Forwarded-For: quoted, with ports, IPv6 in brackets.
      {"10.0.0.1", "10.0.0.1", "", "for=198.51.100.4;proto=https", "198.51.100.4"},
      {"10.0.0.1", "10.0.0.1", "", "for=198.51.100.4:5000, For=\"[2001:db8::7]:443\"", "2001:db8::7"},
      {"10.0.0.1", "10.0.0.1", "", "for=unknown", "10.0.0.1"},
      {"10.0.0.1", "10.0.0.1", "", "proto=https", "10.0.0.1"},
      // X-Forwarded-For wins over Forwarded.
      {"10.0.0.1", "10.0.0.1", "203.0.113.7", "for=198.51.100.4", "203.0.113.7"},
      // IPv6 proxies and clients; a mapped IPv4 client counts as IPv4.
      {"2001:db8:1::/48", "2001:db8:1::5", "2001:db8:2::9", "", "2001:db8:2::9"},
      {"::1", "::1", "::ffff:203.0.113.7", "", "203.0.113.7"},
      {"2001:db8:1::/48", "2001:db8:2::5", "198.51.100.1", "", "2001:db8:2::5"},
      // A /31 holds exactly two addresses.
      {"10.0.0.0/31", "10.0.0.1", "203.0.113.7", "", "203.0.113.7"},
      {"10.0.0.0/31", "10.0.0.2", "203.0.113.7", "", "10.0.0.2"},
  };
  for (const Case& c : cases) {
    TrustedProxies t;
    std::string error;
    ASSERT_TRUE(t.parse(c.trusted, error)) << c.trusted << ": " << error;
    std::string got = solvane::client_address(addr(c.peer), c.xff, c.forwarded, t);
    EXPECT_EQ(solvane::address_text(got), c.client)
        << "trusted " << c.trusted << ", peer " << c.peer << ", X-Forwarded-For " << c.xff << ", Forwarded " << c.forwarded;
  }
}

TEST(ClientAddressTest, BadProxyListsAreRefused) {
  for (const char* bad : {"10.0.0.1/33", "::1/129", "10.0.0/8", "example.org", "10.0.0.1/", "10.0.0.1/x", "::ffff:1.2.3.4/120"}) {
    TrustedProxies t;
    std::string error;
    EXPECT_FALSE(t.parse(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  TrustedProxies t;
  std::string error;
  EXPECT_TRUE(t.parse("127.0.0.1,  ::1 10.0.0.0/8", error)) << error;
  EXPECT_TRUE(t.contains(addr("10.200.0.1")));
  EXPECT_TRUE(t.contains(addr("::1")));
  EXPECT_FALSE(t.contains(addr("11.0.0.1")));
}

// ---- through nginx --------------------------------------------------------------------------

namespace {

bool have_nginx() { return std::system("command -v nginx >/dev/null 2>&1") == 0; }

struct Answer {
  int status = 0;
  std::string body;
};

// One HTTPS request on a connection of its own, made from the local address `from`.
Answer https_post(int port, const char* from, const std::string& path, const std::string& body,
                  const std::string& extra_headers = "") {
  Answer a;
  int fd = connect_loopback(port, from, 30);
  if (fd < 0) return a;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, "localhost");
  if (SSL_connect(ssl) == 1) {
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                      "Content-Type: application/json\r\nAccept: application/json\r\n"
                      "X-Pellacor-Version: 0f6d2c1e-8a4b-4c3d-9e2f-1a2b3c4d5e6f\r\n" +
                      extra_headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    SSL_write(ssl, req.data(), int(req.size()));
    std::string out;
    char buf[4096];
    for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    if (out.rfind("HTTP/1.1 ", 0) == 0) a.status = std::stoi(out.substr(9, 3));
    auto p = out.find("\r\n\r\n");
    if (p != std::string::npos) a.body = out.substr(p + 4);
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return a;
}

// The same, its bytes sent in pieces with a pause after each but the last.
Answer https_post_pieces(int port, const std::vector<std::string>& pieces, int pause_ms) {
  Answer a;
  int fd = connect_loopback(port, nullptr, 30);
  if (fd < 0) return a;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, "localhost");
  if (SSL_connect(ssl) == 1) {
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      SSL_write(ssl, pieces[i].data(), int(pieces[i].size()));
    }
    std::string out;
    char buf[4096];
    for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    if (out.rfind("HTTP/1.1 ", 0) == 0) a.status = std::stoi(out.substr(9, 3));
    auto p = out.find("\r\n\r\n");
    if (p != std::string::npos) a.body = out.substr(p + 4);
  }
  ERR_clear_error();
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return a;
}

std::string log_on(const std::string& email, const std::string& password) {
  return json{{"Email", email}, {"Password", password}}.dump();
}

bool held_up(const Answer& a) { return a.body.find("Too many failed logins") != std::string::npos; }

// nginx with the shipped configuration in front of one course server.
class Nginx {
 public:
  Nginx(const fs::path& work, const Server& upstream) : work_(work) {
    int probe_port = 0;
    int probe = listen_loopback(probe_port);
    ::close(probe);
    port_ = probe_port;
    fs::create_directories(work_ / "nginx");
    std::ifstream in(fs::path(SOLVANE_SOURCE_DIR) / "server/deploy/nginx-course.conf.in");
    std::ostringstream conf;
    conf << "worker_processes 1;\npid " << (work_ / "nginx.pid").string() << ";\nerror_log "
         << (work_ / "error.log").string() << " warn;\nevents { worker_connections 256; }\nhttp {\n";
    for (std::string line; std::getline(in, line);) {
      if (line == "@SERVERS@") {
        conf << "  server 127.0.0.1:" << upstream.port() << ";\n";
        continue;
      }
      for (auto [key, value] : {std::pair<std::string, std::string>{"@WORK@", work_.string()},
                                {"@CERT@", upstream.data().string()}, {"@PORT@", std::to_string(port_)}})
        for (size_t p; (p = line.find(key)) != std::string::npos;) line.replace(p, key.size(), value);
      conf << line << "\n";
    }
    conf << "}\n";
    std::ofstream(work_ / "nginx.conf") << conf.str();
    pid_ = fork();
    if (pid_ == 0) {
      execlp("nginx", "nginx", "-p", work_.c_str(), "-e", (work_ / "error.log").c_str(), "-c",
             (work_ / "nginx.conf").c_str(), "-g", "daemon off;", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Up once it accepts a connection; gone if it exits first.
    for (;;) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("nginx exited at start:\n" + read_file(work_ / "error.log"));
      }
      int fd = connect_loopback(port_, nullptr, 5);
      if (fd >= 0) {
        ::close(fd);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
  }
  int port() const { return port_; }

 private:
  fs::path work_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace

TEST(ProxyTest, TheLoginLimitFollowsTheForwardedAddressOnlyFromATrustedProxy) {
  if (!have_nginx()) GTEST_SKIP() << "nginx is not installed";
  struct Case {
    const char* name;
    const char* trusted;       // --trusted-proxies; nginx reaches the server from 127.0.0.1
    bool through_nginx;
    bool victim_held_up;
  };
  const Case cases[] = {
      // The fault this setting fixes: the proxy's address took every client's failures.
      {"nginx, not trusted", "", true, true},
      {"nginx, trusted", "127.0.0.1", true, false},
      {"nginx, trusted by range", "127.0.0.0/31", true, false},
      // Straight to the server, a client's own header names nobody: the spoofer stays held up
      // (and the victim, on an address of its own, is not).
      {"direct, spoofed header", "127.0.0.2", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TestDb db = TestDb::make(dir.path() / "data");
    std::vector<std::string> args = {"--login-address-tries", "3", "--login-tries", "1000", "--login-delay-seconds", "3600",
                                     "--connections-per-address", "0"};
    if (*c.trusted) args.insert(args.end(), {"--trusted-proxies", c.trusted});
    Server s(dir.path(), db, ServerOptions{args});
    Participant victim = sign_up(s, "victim@example.com", "victim-pass1");
    std::unique_ptr<Nginx> nginx;
    if (c.through_nginx) nginx = std::make_unique<Nginx>(dir.path() / "proxy", s);
    int port = nginx ? nginx->port() : s.port();

    // The attacker guesses across accounts from 127.0.0.3, naming a new address in each header.
    for (int i = 0; i < 3; ++i) {
      Answer a = https_post(port, "127.0.0.3", "/api/Login/LogOn", log_on("nobody" + std::to_string(i) + "@example.com", "guess1234"),
                            "X-Forwarded-For: 198.51.100." + std::to_string(i + 1) + "\r\n");
      ASSERT_EQ(a.status, 200) << a.body;
      EXPECT_FALSE(held_up(a)) << a.body;
    }
    Answer fourth = https_post(port, "127.0.0.3", "/api/Login/LogOn", log_on("nobody9@example.com", "guess1234"),
                               "X-Forwarded-For: 198.51.100.77\r\nForwarded: for=198.51.100.78\r\n");
    EXPECT_TRUE(held_up(fourth)) << "the spoofed header let the attacker go on: " << fourth.body;

    Answer mine = https_post(port, "127.0.0.4", "/api/Login/LogOn", log_on(victim.email, victim.password));
    ASSERT_EQ(mine.status, 200) << mine.body;
    EXPECT_EQ(held_up(mine), c.victim_held_up) << mine.body;
    if (!c.victim_held_up) EXPECT_NE(mine.body.find("\"Token\""), std::string::npos) << mine.body;
    // The log names the attacker's real address once the proxy is trusted, never the spoofed ones.
    std::string log = s.log();
    EXPECT_EQ(log.find("198.51.100."), std::string::npos) << log;
    if (c.through_nginx && *c.trusted) EXPECT_NE(log.find("from 127.0.0.3"), std::string::npos) << log;
  }
}

// Behind nginx, which forwards a body in records of its own, a body sent in pieces with pauses
// gets the answer it gets when sent whole, and the server stays up.
TEST(ProxyTest, BodiesInPiecesGetTheAnswerOfTheWholeThroughNginx) {
  if (!have_nginx()) GTEST_SKIP() << "nginx is not installed";
  TempDir dir;
  TestDb db = TestDb::make(dir.path() / "data");
  Server s(dir.path(), db, ServerOptions{{"--trusted-proxies", "127.0.0.1"}});
  Participant p = sign_up(s, "pieces@example.com");
  Nginx nginx(dir.path() / "proxy", s);
  auto request_of = [&](size_t size) {
    std::string body = json{{"ModuleId", "1"}, {"Email", p.email}}.dump();
    body.insert(body.size() - 1, size - body.size(), ' ');
    std::string head = "POST /api/Activities/GetActivities HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                       "Content-Type: application/json\r\nAuthorization: Bearer " + p.token +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return std::make_pair(head, body);
  };
  https_post_pieces(nginx.port(), {request_of(100).first + request_of(100).second}, 0);  // may start the activity
  for (size_t size : {size_t(8 * 1024 + 1), size_t(16 * 1024 + 1), size_t(60000)}) {
    auto [head, body] = request_of(size);
    Answer whole = https_post_pieces(nginx.port(), {head + body}, 0);
    ASSERT_EQ(whole.status, 200) << size << ": " << whole.body;
    struct Split {
      const char* name;
      std::vector<std::string> pieces;
    };
    const std::vector<Split> splits = {
        {"after the head", {head, body}},
        {"in the middle", {head + body.substr(0, size / 2), body.substr(size / 2)}},
        {"in 16 KiB pieces", [&] {
           std::vector<std::string> v = {head};
           for (size_t i = 0; i < body.size(); i += 16384) v.push_back(body.substr(i, 16384));
           return v;
         }()},
    };
    for (const Split& split : splits)
      for (int pause : {0, 150}) {
        SCOPED_TRACE(std::to_string(size) + " bytes, " + split.name + ", pause " + std::to_string(pause) + " ms");
        Answer a = https_post_pieces(nginx.port(), split.pieces, pause);
        EXPECT_EQ(a.status, whole.status) << a.body;
        EXPECT_EQ(a.body, whole.body);
      }
  }
  EXPECT_EQ(s.get("/healthz").status, 200);
  EXPECT_EQ(s.log().find("terminate"), std::string::npos) << s.log();
}
