// Operations: /metrics (the unit, its listener on a real socket, the running server's figures),
// backup under write load and restore, and check-config's verdicts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "config.h"
#include "harness.h"
#include "maintenance.h"
#include "metrics.h"

using namespace testing_server;
namespace metrics = solvane::metrics;

namespace {

// A plain HTTP GET over a real socket; the whole answer, head and body.
std::string http_get(int port, const std::string& path) {
  int fd = connect_loopback(port);
  if (fd < 0) return {};
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
  close(fd);
  return out;
}

std::string body_of(const std::string& http) {
  auto p = http.find("\r\n\r\n");
  return p == std::string::npos ? std::string() : http.substr(p + 4);
}

bool have(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// promtool's verdict on a metrics text; empty when it accepts it (or is not installed).
std::string promtool_check(const std::string& text) {
  if (!have("promtool")) return {};
  TempDir t;
  fs::path f = t.path() / "m.txt";
  std::ofstream(f) << text;
  std::string cmd = "promtool check metrics < " + f.string() + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[1024];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int st = pclose(p);
  return st == 0 ? std::string() : "promtool: " + out + "\n" + text;
}

// The value of one series line ("name{labels} value") in a metrics text; -1 when absent.
double series(const std::string& text, const std::string& name_and_labels) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name_and_labels + " ", 0) == 0) return std::stod(line.substr(name_and_labels.size() + 1));
  return -1;
}

int metrics_port(const Server& s) {
  std::smatch m;
  std::string log = s.log();
  if (!std::regex_search(log, m, std::regex("metrics on http://127\\.0\\.0\\.1:([0-9]+)/metrics"))) return 0;
  return std::stoi(m[1]);
}

}  // namespace

// ---- the metrics unit ----------------------------------------------------------------------

TEST(MetricsTest, EndpointLabelsComeFromAFixedSet) {
  metrics::set_api_paths({"login/logon", "profile/createuser"});
  struct Case {
    const char* path;
    const char* label;
  } cases[] = {
      {"/api/Login/LogOn", "/api/login/logon"},
      {"/api/login/logon", "/api/login/logon"},
      {"/api/Profile/CreateUser", "/api/profile/createuser"},
      {"/api/Login/LogOnX", "/api/other"},  // a made-up path never becomes a label of its own
      {"/api/", "/api/other"},
      {"/healthz", "/healthz"},
      {"/crossdomain.xml", "/crossdomain.xml"},
      {"/media/case1.mp4", "/media"},
      {"/plans/a.html", "/plans"},
      {"/etc/passwd", "other"},
      {"", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(metrics::endpoint_of(c.path), c.label) << c.path;
}

TEST(MetricsTest, ConcurrentRecordingLosesNothingAndRendersValidText) {
  // Threads race to claim the same new labels and to count on them.
  constexpr int kThreads = 8, kPer = 2000;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < kPer; ++i) {
        metrics::request("/api/race-" + std::to_string(i % 7), 200 + (i % 3), 0.002 * (i % 5));
        metrics::refused(i % 2 ? "race-a" : "race-b");
        metrics::connection_opened();
        metrics::connection_closed();
        metrics::writer_batch(size_t(1 + i % 40), 0.001);
      }
      (void)t;
    });
  for (auto& t : ts) t.join();
  std::string text = metrics::render();
  EXPECT_EQ(promtool_check(text), "");
  double total = 0;
  for (int e = 0; e < 7; ++e)
    for (int s = 200; s < 203; ++s)
      total += std::max(0.0, series(text, "course_server_http_requests_total{endpoint=\"/api/race-" +
                                              std::to_string(e) + "\",status=\"" + std::to_string(s) + "\"}"));
  EXPECT_EQ(total, double(kThreads * kPer));
  EXPECT_EQ(series(text, "course_server_limit_refusals_total{limit=\"race-a\"}"), kThreads * kPer / 2);
  EXPECT_EQ(series(text, "course_server_limit_refusals_total{limit=\"race-b\"}"), kThreads * kPer / 2);
  // Histogram: the +Inf bucket equals the count, and buckets never fall.
  double count = series(text, "course_server_http_request_duration_seconds_count{endpoint=\"/api/race-0\"}");
  EXPECT_EQ(series(text, "course_server_http_request_duration_seconds_bucket{endpoint=\"/api/race-0\",le=\"+Inf\"}"),
            count);
  EXPECT_LE(series(text, "course_server_http_request_duration_seconds_bucket{endpoint=\"/api/race-0\",le=\"0.001\"}"),
            series(text, "course_server_http_request_duration_seconds_bucket{endpoint=\"/api/race-0\",le=\"0.01\"}"));
}

TEST(MetricsTest, ManyLabelsOverflowIntoOtherWithoutLosingCounts) {
  // Far more distinct limits than the table holds: the surplus lands under "other".
  for (int i = 0; i < 200; ++i) metrics::refused("flood-" + std::to_string(i));
  std::string text = metrics::render();
  EXPECT_EQ(promtool_check(text), "");
  double sum = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("course_server_limit_refusals_total{limit=\"flood-", 0) == 0 ||
        line.rfind("course_server_limit_refusals_total{limit=\"other\"}", 0) == 0)
      sum += std::stod(line.substr(line.rfind(' ') + 1));
  EXPECT_GE(sum, 200);
}

TEST(MetricsTest, ListenerAnswersMetricsOnlyAndOnlyOnLoopback) {
  metrics::Server s;
  int port = s.start("127.0.0.1", 0);
  ASSERT_GT(port, 0);
  std::string ok = http_get(port, "/metrics");
  EXPECT_EQ(ok.rfind("HTTP/1.1 200 ", 0), 0u) << ok;
  EXPECT_NE(ok.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  EXPECT_EQ(promtool_check(body_of(ok)), "");
  EXPECT_EQ(http_get(port, "/").rfind("HTTP/1.1 404 ", 0), 0u);
  EXPECT_EQ(http_get(port, "/api/Login/LogOn").rfind("HTTP/1.1 404 ", 0), 0u);
  s.stop();
  EXPECT_EQ(http_get(port, "/metrics"), "");  // closed

  metrics::Server wide;
  EXPECT_THROW(wide.start("0.0.0.0", 0), std::runtime_error);
  for (const char* h : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) EXPECT_TRUE(metrics::is_loopback(h)) << h;
  for (const char* h : {"0.0.0.0", "::", "10.0.0.1", "128.0.0.1", "example.org", ""})
    EXPECT_FALSE(metrics::is_loopback(h)) << h;
}

// The listener serves its connections side by side: ones that send nothing or half a request
// delay no scrape (their deadline is a minute here: a listener that served one at a time would
// have to close them first), and each is closed by its own deadline.
TEST(MetricsTest, IdleConnectionsDelayNoScrape) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"silent", ""},
      {"half a request line", "GET /metr"},
      {"a head never ended", "GET /metrics HTTP/1.1\r\nHost: localhost\r\n"},
  };
  auto open_idle = [&](int port) {
    std::vector<int> fds;
    for (const Case& c : cases) {
      int fd = connect_loopback(port, nullptr, 20);
      EXPECT_GE(fd, 0) << c.name;
      if (!c.bytes.empty()) EXPECT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
      fds.push_back(fd);
    }
    return fds;
  };
  {
    metrics::Server s;
    int port = s.start("127.0.0.1", 0, metrics::ListenerDeadlines{60000, 60000});
    std::vector<int> idle = open_idle(port);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(http_get(port, "/metrics").rfind("HTTP/1.1 200 ", 0), 0u) << "scrape " << i;
    for (size_t i = 0; i < idle.size(); ++i) {
      pollfd p{idle[i], POLLRDHUP, 0};
      EXPECT_EQ(::poll(&p, 1, 0), 0) << cases[i].name << " was closed";
      ::close(idle[i]);
    }
  }
  {
    metrics::Server s;
    int port = s.start("127.0.0.1", 0, metrics::ListenerDeadlines{100, 100});
    std::vector<int> idle = open_idle(port);
    for (size_t i = 0; i < idle.size(); ++i) {
      char c;
      EXPECT_EQ(recv(idle[i], &c, 1, 0), 0) << cases[i].name << " was not closed by its deadline";
      ::close(idle[i]);
    }
    EXPECT_EQ(http_get(port, "/metrics").rfind("HTTP/1.1 200 ", 0), 0u);
  }
}

TEST(MetricsTest, SettingRefusesNonLoopbackAddresses) {
  struct Case {
    const char* value;
    bool ok;
  } cases[] = {{"127.0.0.1:9464", true}, {"[::1]:9464", true}, {"localhost:0", true},
               {"0.0.0.0:9464", false},  {"192.168.1.5:9464", false}, {"127.0.0.1", false}};
  for (const auto& c : cases) {
    std::vector<std::string> a = {"course-server", std::string("--metrics-listen=") + c.value};
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    auto r = solvane::parse_config(int(argv.size()), argv.data(), {});
    EXPECT_EQ(bool(r.config), c.ok) << c.value << ": " << r.message;
  }
}

// ---- the running server's figures ------------------------------------------------------------

TEST(OpsTest, ServerFiguresCountRequestsWritesAndHandshakes) {
  TempDir t;
  TestDb db = TestDb::make(t.path() / "data");
  Server s(t.path(), db, ServerOptions{{"--metrics-listen", "127.0.0.1:0", "--login-tries", "1"}});
  int mport = metrics_port(s);
  ASSERT_GT(mport, 0) << s.log();
  Participant p = sign_up(s, "fig@example.org");
  EXPECT_EQ(s.post("Login/LogOn", {{"Email", p.email}, {"Password", "wrong-one"}}).status, 200);
  // Past the one free try the next login waits: a refusal of the login limit.
  EXPECT_EQ(s.post("Login/LogOn", {{"Email", p.email}, {"Password", "wrong-two"}}).status, 200);
  EXPECT_EQ(s.get("/healthz").status, 200);
  EXPECT_EQ(s.get("/no/such/thing").status, 404);
  // A second temporary password within the minute is refused by its limit; an unknown address
  // is no refusal.
  for (const std::string& e : {p.email, p.email, std::string("nobody@example.org")})
    EXPECT_EQ(s.post("Login/ForgotPassword?Email=" + url_encode(e), {{"Email", e}}).status, 200);
  std::string text = body_of(http_get(mport, "/metrics"));
  EXPECT_EQ(promtool_check(text), "");
  EXPECT_EQ(series(text, "course_server_http_requests_total{endpoint=\"/api/login/logon\",status=\"200\"}"), 3);
  EXPECT_EQ(series(text, "course_server_http_requests_total{endpoint=\"/api/profile/createuser\",status=\"200\"}"), 1);
  EXPECT_EQ(series(text, "course_server_http_requests_total{endpoint=\"other\",status=\"404\"}"), 1);
  EXPECT_EQ(series(text, "course_server_http_request_duration_seconds_count{endpoint=\"/api/login/logon\"}"), 3);
  EXPECT_EQ(series(text, "course_server_limit_refusals_total{limit=\"login\"}"), 1);
  EXPECT_GE(series(text, "course_server_tls_handshakes_total{result=\"ok\"}"), 1);
  EXPECT_EQ(series(text, "course_server_limit_refusals_total{limit=\"forgot-password\"}"), 1);
  EXPECT_EQ(series(text, "course_server_http_requests_total{endpoint=\"/api/login/forgotpassword\",status=\"200\"}"), 3);
  // Every write and every wait for a connection has ended: the gauges are back at rest.
  EXPECT_GE(series(text, "course_server_sqlite_batch_size_count"), 1);
  EXPECT_EQ(series(text, "course_server_sqlite_writer_queue_depth"), 0);
  EXPECT_EQ(series(text, "course_server_postgres_pool_waiting"), 0);
  EXPECT_GE(series(text, "course_server_open_connections"), 0);
}

namespace {

// Scrapes until the series reaches at least want: the e-mail goes out after the answer.
double await_series(int mport, const std::string& name, double want) {
  for (;;) {
    double v = series(body_of(http_get(mport, "/metrics")), name);
    if (v >= want) return v;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A "relay" on a real socket that takes each connection and closes it at once.
class SlammingRelay {
 public:
  SlammingRelay() {
    fd_ = listen_loopback(port_);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        close(c);
      }
    });
  }
  ~SlammingRelay() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int fd_ = -1, port_ = 0;
  std::thread thread_;
};

}  // namespace

TEST(OpsTest, MailFiguresCountWhatTheOutboxTookAndWhatTheRelayRefused) {
  {
    TempDir t;
    Server s(t.path(), TestDb{}, ServerOptions{{"--metrics-listen", "127.0.0.1:0"}});
    Participant p = sign_up(s, "mail@example.org");
    ASSERT_EQ(s.post("Login/ForgotPassword?Email=" + url_encode(p.email), {{"Email", p.email}}).status, 200);
    EXPECT_EQ(await_series(metrics_port(s), "course_server_mail_sent_total", 1), 1);
    EXPECT_EQ(series(body_of(http_get(metrics_port(s), "/metrics")), "course_server_mail_refused_total"), 0);
  }
  {
    SlammingRelay relay;
    TempDir t;
    Server s(t.path(), TestDb{},
             ServerOptions{{"--metrics-listen", "127.0.0.1:0", "--smtp", "smtp://127.0.0.1:" + std::to_string(relay.port())}});
    Participant p = sign_up(s, "mail@example.org");
    ASSERT_EQ(s.post("Login/ForgotPassword?Email=" + url_encode(p.email), {{"Email", p.email}}).status, 200);
    EXPECT_EQ(await_series(metrics_port(s), "course_server_mail_refused_total", 1), 1);
    EXPECT_EQ(series(body_of(http_get(metrics_port(s), "/metrics")), "course_server_mail_sent_total"), 0);
  }
}

// ---- backup and restore ----------------------------------------------------------------------
// ---- backup and restore ----------------------------------------------------------------------

namespace {

std::set<std::string> emails_in(const fs::path& db) {
  std::set<std::string> out;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return out;
  }
  sqlite3_stmt* st = nullptr;
  // Whatever table holds the accounts' addresses: every column named email.
  sqlite3_prepare_v2(h, "SELECT name FROM sqlite_master WHERE type='table'", -1, &st, nullptr);
  std::vector<std::string> tables;
  while (sqlite3_step(st) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  for (const auto& t : tables) {
    std::string q = "SELECT email FROM \"" + t + "\"";
    if (sqlite3_prepare_v2(h, q.c_str(), -1, &st, nullptr) != SQLITE_OK) continue;
    while (sqlite3_step(st) == SQLITE_ROW)
      if (auto p = sqlite3_column_text(st, 0)) out.insert(reinterpret_cast<const char*>(p));
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

}  // namespace

TEST(OpsTest, BackupUnderWriteLoadHoldsEveryAcknowledgedWriteAndRestores) {
  TempDir t;
  fs::path data = t.path() / "data";
  TestDb db;  // SQLite: the online backup is SQLite's
  auto s = std::make_unique<Server>(t.path(), db);
  std::mutex mu;
  std::vector<std::string> acked;
  std::atomic<bool> stop{false};
  std::atomic<int> after_backup{0};
  std::atomic<bool> backup_started{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; !stop.load(); ++i) {
        std::string email = "load" + std::to_string(w) + "-" + std::to_string(i) + "@example.org";
        Reply r = s->post("Profile/CreateUser", {{"FirstName", "A"},
                                                 {"LastName", "B"},
                                                 {"Email", email},
                                                 {"Password", "secret12"},
                                                 {"ConfirmPassword", "secret12"},
                                                 {"PracticingTypeId", 501},
                                                 {"OtherPracticingType", ""},
                                                 {"DegreeId", 101},
                                                 {"OtherDegree", ""},
                                                 {"ActivityId", "1"}});
        if (r.status == 200 && !r.j.value("IsError", true)) {
          std::lock_guard lk(mu);
          acked.push_back(email);
        }
        if (backup_started.load()) ++after_backup;
      }
    });
  // Some writes first, so that the copy has something to hold.
  for (;;) {
    {
      std::lock_guard lk(mu);
      if (acked.size() >= 20) break;
    }
    std::this_thread::yield();
  }
  std::vector<std::string> before;
  {
    std::lock_guard lk(mu);
    before = acked;
  }
  backup_started = true;
  fs::path copy = t.path() / "backup.db";
  CliRun b = run_cli({"backup", "--data", data.string(), "--out", copy.string()});
  // Writes went on while the copy was taken; wait for some after it, then stop.
  while (after_backup.load() < 8) std::this_thread::yield();
  stop = true;
  for (auto& w : writers) w.join();
  ASSERT_EQ(b.code, 0) << b.out;
  EXPECT_EQ(fs::status(copy).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  std::set<std::string> in_copy = emails_in(copy);
  for (const auto& e : before) EXPECT_TRUE(in_copy.count(e)) << e << " was acknowledged before the backup began";
  EXPECT_EQ(run_cli({"backup", "--data", data.string(), "--out", copy.string()}).code, 1) << "overwrote a backup";

  // A running server's database is not replaced.
  CliRun busy = run_cli({"restore", "--data", data.string(), "--from", copy.string()});
  EXPECT_EQ(busy.code, 1) << busy.out;
  EXPECT_NE(busy.out.find("stop it first"), std::string::npos) << busy.out;

  s->stop();
  CliRun r = run_cli({"restore", "--data", data.string(), "--from", copy.string()});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("before-restore"), std::string::npos) << r.out;
  s = std::make_unique<Server>(t.path(), db);
  // The restored server holds what the copy held: the first acknowledged account logs in.
  Reply l = s->post("Login/LogOn", {{"Email", before.front()}, {"Password", "secret12"}});
  EXPECT_EQ(l.status, 200);
  EXPECT_FALSE(l.j.value("IsError", true)) << l.body;
  std::set<std::string> live = emails_in(data / "course.db");
  EXPECT_EQ(live.size(), in_copy.size());
}

TEST(OpsTest, RestoreRefusesABrokenOrForeignCopyAndLeavesTheDatabase) {
  TempDir t;
  fs::path data = t.path() / "data";
  TestDb db;
  { Server s(t.path(), db); sign_up(s, "keep@example.org"); }
  fs::path good = t.path() / "good.db";
  ASSERT_EQ(run_cli({"backup", "--data", data.string(), "--out", good.string()}).code, 0);

  auto write = [&](const char* name, const std::string& bytes) {
    fs::path p = t.path() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  };
  // A copy whose pages were overwritten in the middle.
  std::string g = read_file(good);
  std::string torn = g;
  for (size_t i = 4096; i < std::min(torn.size(), size_t(4096 * 3)); ++i) torn[i] = char(0x5a);
  fs::path newer = t.path() / "newer.db";
  fs::copy_file(good, newer);
  {
    sqlite3* h = nullptr;
    sqlite3_open(newer.c_str(), &h);
    sqlite3_exec(h, "INSERT INTO schema_version (version, applied_at) VALUES (9999, 0)", nullptr, nullptr, nullptr);
    sqlite3_close(h);
  }
  fs::path empty_db = t.path() / "other.db";
  {
    sqlite3* h = nullptr;
    sqlite3_open(empty_db.c_str(), &h);
    sqlite3_exec(h, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
    sqlite3_close(h);
  }
  struct Case {
    fs::path file;
    const char* says;
  } cases[] = {
      {write("text.db", "this is not a database at all, just some text\n"), "not"},
      {write("torn.db", torn), ""},
      {newer, "newer than this server"},
      {empty_db, "not a course database"},
      {t.path() / "missing.db", "no database"},
  };
  std::string before = read_file(data / "course.db");
  for (const auto& c : cases) {
    CliRun r = run_cli({"restore", "--data", data.string(), "--from", c.file.string()});
    EXPECT_EQ(r.code, 1) << c.file << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.file << ": " << r.out;
    EXPECT_FALSE(fs::exists(data / "course.db.restoring")) << c.file;
  }
  EXPECT_EQ(read_file(data / "course.db"), before);
  {
    // While a restore holds the database, a server does not start on it.
    solvane::db::DataLock restoring((data / "course.db").string(), true);
    try {
      Server blocked(t.path(), db);
      ADD_FAILURE() << "a server started during a restore";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("a restore is running"), std::string::npos) << e.what();
    }
  }
  Server s(t.path(), db);
  EXPECT_FALSE(s.post("Login/LogOn", {{"Email", "keep@example.org"}, {"Password", "secret12"}}).j.value("IsError", true));
}

// ---- check-config ----------------------------------------------------------------------------

TEST(CheckConfigTest, ShowsEachSettingsSourceAndPassesAGoodSetup) {
  TempDir t;
  fs::path conf = t.path() / "server.conf";
  std::ofstream(conf) << "# comment\ndata = " << (t.path() / "data").string() << "\nmax-body = 100000\n";
  CliRun r = run_cli({"check-config", "--config", conf.string(), "--content", SOLVANE_CONTENT_DIR, "--session-hours", "8",
                   "--db", "postgresql://course:hunter22@127.0.0.1:1/course?password=hunter22"},
                  CliOptions{{"COURSE_SERVER_WORKERS=64"}, std::nullopt, 0});
  // The database is unreachable on purpose here: the point is the listing.
  EXPECT_NE(r.out.find("max-body = 100000"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[" + conf.string() + ":3]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[COURSE_SERVER_WORKERS]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("session-hours = 8"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[--session-hours]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[default]"), std::string::npos) << r.out;
  // Every setting shows its value in force, defaults too.
  for (const char* line : {"login-tries = 5 ", "hash-queue = 32 ", "metrics-listen = (off) ", "workers = 64 "})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_EQ(r.out.find("(built-in default)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("hunter22"), std::string::npos) << "a password was printed:\n" << r.out;

  // Port 0: check-config binds the address, and the default port may be taken on a shared machine.
  CliRun good = run_cli({"check-config", "--data", (t.path() / "data").string(), "--content", SOLVANE_CONTENT_DIR,
                         "--listen", "127.0.0.1:0"});
  EXPECT_EQ(good.code, 0) << good.out;
  EXPECT_NE(good.out.find("all good"), std::string::npos) << good.out;
}

TEST(CheckConfigTest, FailsOnWhatWouldStopTheServerAtStart) {
  TempDir t;
  fs::path data = t.path() / "data";
  fs::create_directories(data);
  fs::path cert = t.path() / "cert.pem", key = t.path() / "key.pem";
  std::ofstream(cert) << "-----BEGIN CERTIFICATE-----\nnot really\n-----END CERTIFICATE-----\n";
  fs::path unreadable = t.path() / "secret-key.pem";
  std::ofstream(unreadable) << "x";
  fs::permissions(unreadable, fs::perms::none);
  fs::path conf_bad = t.path() / "bad.conf";
  std::ofstream(conf_bad) << "no-such-setting = 1\n";
  fs::path corrupt = t.path() / "corrupt.db";
  std::ofstream(corrupt) << std::string(8192, 'x');
  std::vector<std::string> base = {"check-config", "--data", data.string(), "--content", SOLVANE_CONTENT_DIR};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {"unknown flag", {"--no-such-option", "1"}, 2, "unknown option --no-such-option"},
      {"unknown setting in the file", {"--config", conf_bad.string()}, 2, "unknown setting"},
      {"malformed value", {"--workers", "lots"}, 2, "workers must be a whole number"},
      {"certificate that does not load", {"--cert", cert.string(), "--key", cert.string()}, 1, "FAIL  certificate"},
      {"key that cannot be read", {"--cert", cert.string(), "--key", unreadable.string()}, 1, "FAIL  certificate"},
      {"unreachable database", {"--db", "postgresql://nobody@127.0.0.1:1/course"}, 1, "cannot connect"},
      {"database that is not one", {"--db", "sqlite:" + corrupt.string()}, 1, "FAIL  database"},
      {"content folder missing", {"--content", (t.path() / "nowhere").string()}, 1, "FAIL  content"},
      {"password file missing", {"--smtp-password-file", (t.path() / "nope").string()}, 1, "FAIL  smtp-password-file"},
  };
  bool root = geteuid() == 0;  // root reads a file whatever its mode
  for (const auto& c : cases) {
    if (root && std::string(c.name) == "key that cannot be read") continue;
    std::vector<std::string> args = base;
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliRun r = run_cli(args);
    EXPECT_EQ(r.code, c.code) << c.name << ":\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.name << ":\n" << r.out;
  }
}

TEST(CheckConfigTest, HidesDatabasePasswords) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"postgresql://course:s3cret@db:5432/course", "postgresql://course:***@db:5432/course"},
      {"postgresql://course@db/course?password=s3cret&sslmode=require",
       "postgresql://course@db/course?password=***&sslmode=require"},
      {"host=db password=s3cret dbname=course", "host=db password=*** dbname=course"},
      {"postgresql://course@db/course", "postgresql://course@db/course"},
      {"sqlite:/var/lib/course-server/course.db", "sqlite:/var/lib/course-server/course.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(solvane::maintenance::hide_password(c.in), c.out) << c.in;
}
