// What an operator meets: the certificate's figures and a reload of an expired one, check-config
// trying what start tries, the log lines a machine reads, and readiness (sd_notify, /readyz).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "harness.h"
#include "tls.h"
#include "tls_stream.h"

using namespace testing_server;

namespace {

template <class F>
bool wait_until(F pred, std::chrono::seconds bound = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::string scrape(int port) {
  int fd = connect_loopback(port, nullptr, 30);
  if (fd < 0) return {};
  std::string req = "GET /metrics HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
  close(fd);
  auto p = out.find("\r\n\r\n");
  return p == std::string::npos ? std::string() : out.substr(p + 4);
}

double series(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + " ", 0) == 0) return std::stod(line.substr(name.size() + 1));
  return -1;
}

int metrics_port(const Server& s) {
  std::smatch m;
  std::string log = s.log();
  if (!std::regex_search(log, m, std::regex("metrics on http://127\\.0\\.0\\.1:([0-9]+)/metrics"))) return 0;
  return std::stoi(m[1]);
}

// A self-signed certificate for localhost valid from `from_days` to `to_days` from now, and
// its key, written as PEM files.
void write_pair(const fs::path& cert, const fs::path& key, long from_days, long to_days) {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_gmtime_adj(X509_getm_notBefore(x), from_days * 86400);
  X509_gmtime_adj(X509_getm_notAfter(x), to_days * 86400);
  X509_set_pubkey(x, k);
  X509_NAME* n = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(x, n);
  X509_sign(x, k, EVP_sha256());
  fs::path tc = cert.string() + ".new", tk = key.string() + ".new";
  FILE* f = fopen(tc.c_str(), "w");
  PEM_write_X509(f, x);
  fclose(f);
  f = fopen(tk.c_str(), "w");
  PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  // Renamed into place, the way a renewal tool does it.
  fs::rename(tc, cert);
  fs::rename(tk, key);
  X509_free(x);
  EVP_PKEY_free(k);
}

}  // namespace

// ---- certificates ---------------------------------------------------------------------------

TEST(OpsTest, ReloadRefusesAnExpiredCertificateAndTheFiguresSaySo) {
  TempDir t;
  TestDb db = TestDb::make(t.path() / "data");
  const fs::path cert = t.path() / "cert.pem", key = t.path() / "key.pem";
  write_pair(cert, key, -1, 40);
  const int64_t first_end = solvane::tls::certificate_not_after(cert.string());
  ASSERT_GT(first_end, 0);
  Server s(t.path(), db, ServerOptions{{"--cert", cert.string(), "--key", key.string(), "--metrics-listen", "127.0.0.1:0"}});
  int mport = metrics_port(s);
  ASSERT_GT(mport, 0) << s.log();
  std::string m = scrape(mport);
  EXPECT_EQ(series(m, "course_server_tls_certificate_expiry_timestamp_seconds"), double(first_end)) << m;
  EXPECT_EQ(series(m, "course_server_tls_reload_failures_total"), 0);

  struct Case {
    const char* name;
    long from_days, to_days;
    bool taken;
  };
  const Case cases[] = {
      {"expired yesterday", -30, -1, false},
      {"valid only from tomorrow", 1, 90, false},
      {"a good renewal", -1, 90, true},
  };
  int failures = 0, reloads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_pair(cert, key, c.from_days, c.to_days);
    const int64_t before = int64_t(series(scrape(mport), "course_server_tls_certificate_expiry_timestamp_seconds"));
    ASSERT_EQ(::kill(s.pid(), SIGHUP), 0);
    if (c.taken) {
      ++reloads;
      ASSERT_TRUE(wait_until([&] { return count(s.log(), "reloaded the certificate") == size_t(reloads); })) << s.log();
      EXPECT_EQ(series(scrape(mport), "course_server_tls_certificate_expiry_timestamp_seconds"),
                double(solvane::tls::certificate_not_after(cert.string())));
    } else {
      ++failures;
      ASSERT_TRUE(wait_until([&] { return count(s.log(), "kept the current certificate") == size_t(failures); })) << s.log();
      std::string now = scrape(mport);
      EXPECT_EQ(series(now, "course_server_tls_reload_failures_total"), failures);
      EXPECT_EQ(int64_t(series(now, "course_server_tls_certificate_expiry_timestamp_seconds")), before);
    }
  }
  EXPECT_EQ(count(s.log(), "has expired"), 1u) << s.log();
  EXPECT_EQ(count(s.log(), "is not valid yet"), 1u) << s.log();
}

// ---- check-config ---------------------------------------------------------------------------

namespace {

// The binary with args as the service user would run it: as root the child drops to that user.
// A server that wrongly starts is ended by the alarm.
CliRun run_as_service(const std::vector<std::string>& args, uid_t uid, gid_t gid) {
  return run_cli(args, CliOptions{{}, std::make_pair(uid, gid), 60});
}

}  // namespace

// Each setting the server refuses at start, check-config refuses too: one line saying why, and
// its documented exit code (1: start would fail, 2: a malformed setting), never a crash.
TEST(CheckConfigTest, RefusesWhatTheServerRefusesAtStart) {
  TempDir t;
  // The service user: nobody when the tests run as root (root may bind anything and read every
  // folder), the test's own user otherwise.
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0) {
    passwd* pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  auto own = [&](const fs::path& p) { ASSERT_EQ(::chown(p.c_str(), uid, gid), 0) << p; };
  fs::permissions(t.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  const fs::path data = t.path() / "data";
  fs::create_directories(data);
  own(data);
  const fs::path locked = t.path() / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::none);
  const fs::path cert = t.path() / "expired.pem", key = t.path() / "expired-key.pem";
  write_pair(cert, key, -30, -1);
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  own(cert);
  own(key);
  int busy_port = 0;
  int busy = listen_loopback(busy_port);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  const Case cases[] = {
      {"a good setup", {}, 0, "all good"},
      {"a port in use", {"--listen", "127.0.0.1:" + std::to_string(busy_port)}, 1, "Address already in use"},
      {"a metrics port in use", {"--metrics-listen", "127.0.0.1:" + std::to_string(busy_port)}, 1,
       "FAIL  metrics-listen 127.0.0.1:" + std::to_string(busy_port) + ": cannot listen"},
      {"a console port in use", {"--console-listen", "127.0.0.1:" + std::to_string(busy_port)}, 1,
       "FAIL  console-listen 127.0.0.1:" + std::to_string(busy_port) + ": cannot listen"},
      {"an address of another machine", {"--listen", "192.0.2.1:8443"}, 1, "FAIL  listen 192.0.2.1:8443: cannot listen"},
      {"a database scheme there is no support for", {"--db", "mysql://x"}, 2, "db must be sqlite:PATH or postgresql://"},
      {"a mail relay scheme there is no support for", {"--smtp", "ftp://x"}, 2, "smtp must be smtp://"},
      {"an expired certificate", {"--cert", cert.string(), "--key", key.string()}, 1, "has expired"},
      {"a data folder this user cannot read", {"--data", locked.string()}, 1,
       "FAIL  data " + locked.string() + ": cannot be read and written by this user"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Below 1024 only with the privilege, which neither nobody nor a test user has (where the
  // kernel keeps low ports privileged at all).
  std::ifstream low("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  int first_free = 1024;
  low >> first_free;
  if (first_free > 80)
    all.push_back({"port 80 without the privilege", {"--listen", "127.0.0.1:80"}, 1, "CAP_NET_BIND_SERVICE"});
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--data", data.string(), "--content", SOLVANE_CONTENT_DIR, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> check = {"check-config"};
    check.insert(check.end(), args.begin(), args.end());
    CliRun r = run_as_service(check, uid, gid);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    if (c.code == 0) continue;
    EXPECT_EQ(count(r.out, "FAIL  "), c.code == 1 ? 1u : 0u) << r.out;
    // And the server itself does refuse it.
    CliRun start = run_as_service(args, uid, gid);
    EXPECT_NE(start.code, 0) << start.out;
    EXPECT_LT(start.code, 128) << "the server crashed or did not stop:\n" << start.out;
  }
  ::close(busy);
}

// ---- the log --------------------------------------------------------------------------------

namespace {

const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");

// Every line a JSON object with the fields each line carries, and those of its event; the
// problem found, or empty.
std::string check_line(const std::string& line, bool journal, std::set<std::string>& request_ids,
                       std::set<std::string>& events) {
  std::string body = line;
  int prefix = -1;
  if (journal) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("^<([0-7])>")) ) return "no syslog priority prefix";
    prefix = std::stoi(m[1]);
    body = line.substr(3);
  }
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "not a JSON object";
  for (const char* k : {"time", "level", "event", "msg"})
    if (!j.contains(k) || !j[k].is_string()) return std::string("no ") + k;
  if (!std::regex_match(j["time"].get<std::string>(), kTime)) return "time is not RFC 3339 UTC";
  static const std::map<std::string, int> levels = {{"error", 3}, {"warning", 4}, {"notice", 5}, {"info", 6}, {"debug", 7}};
  auto lv = levels.find(j["level"].get<std::string>());
  if (lv == levels.end()) return "unknown level";
  if (journal && lv->second != prefix) return "the prefix does not match the level";
  std::string event = j["event"];
  events.insert(event);
  if (event == "request") {
    for (const char* k : {"request_id", "client", "method", "route", "path"})
      if (!j.contains(k) || !j[k].is_string()) return std::string("a request without ") + k;
    if (!j.contains("status") || !j["status"].is_number_integer()) return "a request without a status";
    if (!j.contains("duration_ms") || !j["duration_ms"].is_number()) return "a request without its duration";
    if (j["client"] != "127.0.0.1") return "the client address is wrong";
    request_ids.insert(j["request_id"].get<std::string>());
  }
  return {};
}

}  // namespace

TEST(OpsTest, EveryLogLineOfTheProtocolWalkIsAJsonEvent) {
  struct Case {
    const char* name;
    bool journal;   // standard error is the journal's stream (JOURNAL_STREAM names it)
    bool log_file;  // --log-file
  };
  const Case cases[] = {{"a terminal", false, false}, {"the journal", true, false}, {"a log file", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    TestDb db = TestDb::make(t.path() / "data");
    // The harness appends the server's output to this file; a journal stream is known by the
    // device and inode of standard error.
    const fs::path out = t.path() / "server.log";
    std::ofstream(out).flush();
    struct stat st{};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    if (c.journal) setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
    std::vector<std::string> args = {"--access-log", "on", "--login-tries", "1", "--metrics-listen", "127.0.0.1:0"};
    const fs::path file = t.path() / "course-server.log";
    if (c.log_file) args.insert(args.end(), {"--log-file", file.string()});
    auto s = std::make_unique<Server>(t.path(), db, ServerOptions{args});
    unsetenv("JOURNAL_STREAM");

    Participant p = sign_up(*s, "walker@example.org", "walk-secret-1");
    complete_course(*s, p);
    // A query with the e-mail address in it, as the app sends for the certificate.
    Reply cert = s->post("certificate/GetCertificate?email=" + url_encode(p.email) + "&ModuleId=1", {{"email", p.email}, {"ModuleId", 1}}, p.token);
    EXPECT_EQ(cert.status, 200) << cert.body;
    s->post("Login/LogOn", {{"Email", p.email}, {"Password", "wrong-secret-2"}});
    s->post("Login/LogOn", {{"Email", p.email}, {"Password", "wrong-secret-3"}});
    Reply health = s->get("/healthz");
    ASSERT_EQ(health.status, 200);
    const std::string id = health.header("X-Request-Id");
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
    ASSERT_EQ(::kill(s->pid(), SIGHUP), 0);
    ASSERT_TRUE(wait_until([&] { return count(read_file(c.log_file ? file : out), "reloaded the certificate") == 1; }));
    s->stop();

    std::string text = c.log_file ? read_file(file) : read_file(out);
    std::set<std::string> ids, events;
    std::istringstream in(text);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
      std::string problem = check_line(line, c.journal && !c.log_file, ids, events);
      EXPECT_EQ(problem, "") << line;
    }
    EXPECT_GT(lines, 20) << text;
    EXPECT_EQ(ids.count(id), 1u) << "the X-Request-Id sent back is not the one logged";
    for (const char* e : {"request", "listening", "metrics-listening", "login-failed", "reload", "stopping"})
      EXPECT_EQ(events.count(e), 1u) << e << "\n" << text;
    for (const std::string& secret : {p.email, p.password, p.token, std::string("wrong-secret"), std::string("walker")})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

// ---- readiness ------------------------------------------------------------------------------

namespace {

// A NOTIFY_SOCKET of the test's own: what the server tells systemd arrives here.
class NotifySocket {
 public:
  explicit NotifySocket(const fs::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind " + path.string());
    timeval tv{60, 0};  // only keeps a server that never says anything from hanging the test
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~NotifySocket() { ::close(fd_); }
  // The next message that holds `what`; every message seen on the way is kept.
  bool wait_for(const std::string& what) {
    for (;;) {
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0) return false;
      seen.emplace_back(buf, size_t(n));
      if (seen.back().find(what) != std::string::npos) return true;
    }
  }
  std::vector<std::string> seen;

 private:
  fs::path path_;
  int fd_ = -1;
};

size_t messages_with(const std::vector<std::string>& seen, const std::string& what) {
  size_t n = 0;
  for (const auto& m : seen) n += m.find(what) != std::string::npos;
  return n;
}

}  // namespace

TEST(OpsTest, SystemdHearsReadyOnceServingAndReadyzFollowsTheDatabaseAndTheDrain) {
  TempDir t;
  TestDb db = TestDb::make(t.path() / "data");
  NotifySocket notify(t.path() / "notify.sock");
  setenv("NOTIFY_SOCKET", (t.path() / "notify.sock").c_str(), 1);
  setenv("WATCHDOG_USEC", "200000", 1);
  auto s = std::make_unique<Server>(t.path(), db, ServerOptions{{"--drain-seconds", "600"}});
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");

  ASSERT_TRUE(notify.wait_for("READY=1")) << s->log();
  // Ready means serving: the database answers and the API works at once.
  EXPECT_NE(s->log().find("\"event\":\"listening\""), std::string::npos);
  Reply ready = s->get("/readyz");
  EXPECT_EQ(ready.status, 200) << ready.body;
  EXPECT_FALSE(sign_up(*s, "ready@example.org").token.empty());
  // The unit's watchdog is fed while the loops turn.
  ASSERT_TRUE(notify.wait_for("WATCHDOG=1"));
  ASSERT_TRUE(notify.wait_for("WATCHDOG=1"));
  EXPECT_EQ(messages_with(notify.seen, "READY=1"), 1u);

  if (!db.postgres) {
    // The database file taken away under the running server: not ready, yet alive.
    const fs::path file = s->data() / "course.db", aside = s->data() / "course.db.away";
    fs::rename(file, aside);
    Reply gone = s->get("/readyz");
    EXPECT_EQ(gone.status, 503) << gone.body;
    EXPECT_NE(gone.body.find("is gone"), std::string::npos) << gone.body;
    EXPECT_EQ(s->get("/healthz").status, 200);
    fs::rename(aside, file);
    EXPECT_EQ(s->get("/readyz").status, 200);
  }

  // SIGTERM: systemd hears STOPPING=1, /readyz says no while the server still serves.
  ASSERT_EQ(::kill(s->pid(), SIGTERM), 0);
  ASSERT_TRUE(notify.wait_for("STOPPING=1"));
  ASSERT_TRUE(wait_until([&] { return s->log().find("\"event\":\"draining\"") != std::string::npos; }));
  Reply draining = s->get("/readyz");
  EXPECT_EQ(draining.status, 503) << draining.body;
  EXPECT_NE(draining.body.find("draining"), std::string::npos) << draining.body;
  EXPECT_EQ(s->get("/healthz").status, 200);
  // A second SIGTERM ends the drain at once.
  s->stop();
  EXPECT_NE(s->log().find("\"event\":\"stopping\""), std::string::npos) << s->log();
}
