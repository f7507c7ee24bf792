#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_server {

namespace {

// An unset variable and one set to nothing look the same to callers: both give an empty string.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Shared by TempDir and TestDb, so two names made in one process differ even if their random parts
// collide; the pid separates processes running side by side.
std::atomic<int> g_counter{0};

}  // namespace

TempDir::TempDir() {
  std::random_device rd;
  std::ostringstream n;
  // std::hex comes after the counter, so only the random part is printed in hexadecimal.
  n << "solvane-server-test-" << getpid() << "-" << g_counter++ << "-" << std::hex << rd();
  p_ = fs::temp_directory_path() / n.str();
  fs::create_directories(p_);
}

TempDir::~TempDir() {
  if (env("SOLVANE_TEST_KEEP").empty()) {
    // With an error_code a failed removal is ignored; the throwing overload would end the process
    // from inside a destructor.
    std::error_code ec;
    fs::remove_all(p_, ec);
  }
}

TestDb TestDb::make(const fs::path& data_dir) {
  TestDb d;
  std::string file = env("SOLVANE_TEST_PG_URL_FILE");
  // The default TestDb has an empty db_arg, which makes Server leave out --db.
  if (file.empty()) return d;
  // The file holds a server URL without a database name. Trailing newlines and spaces have to go
  // because "/postgres" and the new name are appended directly to it.
  std::string url = read_file(file);
  while (!url.empty() && (url.back() == '\n' || url.back() == ' ')) url.pop_back();
  // A file that cannot be read ends up here too, since read_file returns an empty string for it.
  if (url.empty()) throw std::runtime_error("no PostgreSQL address in " + file);
  std::random_device rd;
  // The leading letter lets the name stand unquoted in the SQL, for example t4121_0_53817.
  std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(g_counter++) + "_" + std::to_string(rd() % 100000);
  // The new database does not exist yet, so the CREATE runs from the maintenance database
  // "postgres".
  PGconn* c = PQconnectdb((url + "/postgres").c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish frees it. PQfinish is
    // due after a failed connect as well.
    std::string msg = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error("cannot reach the test PostgreSQL: " + msg);
  }
  PGresult* r = PQexec(c, ("CREATE DATABASE " + name).c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  std::string msg = PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  if (!ok) throw std::runtime_error("CREATE DATABASE failed: " + msg);
  d.db_arg = url + "/" + name;
  d.postgres = true;
  return d;
}

std::string Reply::header(const std::string& name) const {
  // Names compare without regard to case, and the first match wins when a header is repeated. A
  // missing header and an empty one both give an empty string.
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

Server::Server(const fs::path& dir, const TestDb& db, const ServerOptions& o) : dir_(dir), data_(dir / "data") {
  fs::create_directories(data_ / "media");
  fs::path ready = dir_ / "ready";
  fs::remove(ready);
  std::vector<std::string> args = {COURSE_SERVER_BIN, "--listen", "127.0.0.1:0", "--data", data_.string(),
                                   "--ready-file", ready.string(),
                                   // The tests save positions faster than anyone could watch.
                                   "--progress-pace", "off"};
  if (!db.db_arg.empty()) {
    args.push_back("--db");
    args.push_back(db.db_arg);
    args.push_back("--db-pool");
    args.push_back("4");
  }
  for (const auto& a : o.extra_args) args.push_back(a);
  fs::path logf = dir_ / "server.log";
  pid_ = fork();
  if (pid_ == 0) {
    int fd = ::open(logf.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Only keeps a server that never comes up from hanging the test; a loaded machine may be slow.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!fs::exists(ready)) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("course-server exited at start:\n" + log());
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("course-server did not start:\n" + log());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string ready_text = read_file(ready);
  port_ = std::stoi(ready_text);
  if (size_t at = ready_text.find("console "); at != std::string::npos) console_port_ = std::stoi(ready_text.substr(at + 8));
}

Server::~Server() { stop(); }

std::string Server::log() const { return read_file(dir_ / "server.log"); }

void Server::kill9() {
  // Makes a second call harmless, and matters for safety: kill with pid -1 or 0 would signal far
  // more than this one process.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  waitpid(pid_, &st, 0);
  pid_ = -1;
}

// Polls for up to 300 × 20 ms, about 6 s, for an orderly exit, then falls back to kill9. Once the
// process is reaped pid_ is -1, so the destructor can follow an explicit stop.
void Server::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill9();
}

std::unique_ptr<httplib::SSLClient> Server::client() const {
  // The name has to match the server's certificate because verification is on, hence "localhost"
  // and not the numeric address.
  auto c = std::make_unique<httplib::SSLClient>("localhost", port_);
  c->set_ca_cert_path((data_ / "ca.pem").c_str());
  c->enable_server_certificate_verification(true);
  c->set_connection_timeout(30);  // connect and handshake: generous, a loaded machine is slow
  c->set_read_timeout(30);
  c->set_write_timeout(30);
  return c;
}

namespace {
Reply to_reply(const httplib::Result& r) {
  Reply out;
  // No HTTP response at all leaves status 0 and a null j.
  if (!r) return out;
  out.status = r->status;
  out.body = r->body;
  for (const auto& [k, v] : r->headers) out.headers.emplace_back(k, v);
  // The false turns off exceptions: text that is not JSON gives a discarded value, which becomes
  // null on the next line.
  out.j = json::parse(out.body, nullptr, false);
  if (out.j.is_discarded()) out.j = nullptr;
  return out;
}
httplib::Headers api_headers(const std::string& token) {
  httplib::Headers h = {{"X-Pellacor-Version", "0f6d2c1e-8a4b-4c3d-9e2f-1a2b3c4d5e6f"}, {"Accept", "application/json"}};
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  return h;
}
}  // namespace

Reply Server::post(const std::string& path, const json& body, const std::string& token) const {
  // A null body must become empty text here, as dump() would send the four characters "null".
  return post_raw(path, body.is_null() ? std::string() : body.dump(), token);
}

// The path goes without its prefix: "Login/LogOn" is sent to /api/Login/LogOn. get and head take
// the full path instead.
Reply Server::post_raw(const std::string& path, const std::string& raw, const std::string& token,
                       const std::string& content_type) const {
  auto c = client();
  return to_reply(c->Post(("/api/" + path).c_str(), api_headers(token), raw, content_type.c_str()));
}

Reply Server::post_keyed(const std::string& path, const json& body, const std::string& token,
                         const std::string& key) const {
  auto c = client();
  httplib::Headers h = api_headers(token);
  h.emplace("Idempotency-Key", key);
  return to_reply(c->Post(("/api/" + path).c_str(), h, body.is_null() ? std::string() : body.dump(), "application/json"));
}

Reply Server::get(const std::string& path, const std::vector<std::pair<std::string, std::string>>& headers) const {
  auto c = client();
  httplib::Headers h;
  for (const auto& [k, v] : headers) h.emplace(k, v);
  return to_reply(c->Get(path.c_str(), h));
}

Reply Server::head(const std::string& path) const {
  auto c = client();
  return to_reply(c->Head(path.c_str()));
}

CliRun run_cli(const std::vector<std::string>& args, const CliOptions& o) {
  std::vector<std::string> all = {COURSE_SERVER_BIN};
  all.insert(all.end(), args.begin(), args.end());
  int pipefd[2];
  if (pipe(pipefd) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    close(pipefd[0]);
    close(pipefd[1]);
    for (const auto& e : o.env) putenv(const_cast<char*>(e.c_str()));
    if (o.as_user && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(o.as_user->second) != 0 || setuid(o.as_user->first) != 0))
      _exit(126);
    if (o.alarm_s) alarm(o.alarm_s);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  CliRun r;
  char buf[4096];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) r.out.append(buf, size_t(n));
  close(pipefd[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

std::unique_ptr<solvane::db::Database> open_db(const Server& s, const TestDb& db) {
  return solvane::db::open_database(db.db_arg, solvane::db::OpenOptions{s.data().string(), 1});
}

std::string dump_tables(solvane::db::Database& d, const std::vector<std::string>& skip) {
  static const std::vector<std::pair<std::string, std::string>> tables = {
      {"participant", "id"},
      {"session", "token_hash"},
      {"enrolment", "id"},
      {"progress", "participant_id"},
      {"activity_answer", "participant_id, question_id"},
      {"activity_answer_option", "participant_id, question_id, option_id"},
      {"post_attempt", "id"},
      {"post_answer", "attempt_id, question_id"},
      {"plan_decision", "participant_id, plan_id"},
      {"evaluation_answer", "participant_id, question_id, seq"},
      {"certificate", "participant_id"},
      {"staff", "id"},
      {"staff_session", "token_hash"},
      {"audit_log", "id"},
      {"followup", "id"},
      {"followup_answer", "followup_id, answer_id"},
      {"followup_optout", "participant_id"},
      {"pars_consent", "participant_id"},
  };
  std::ostringstream out;
  d.read([&](solvane::db::Conn& c) {
    for (const auto& [t, order] : tables) {
      if (std::find(skip.begin(), skip.end(), t) != skip.end()) continue;
      out << "[" << t << "]\n";
      auto r = c.run("SELECT * FROM " + t + " ORDER BY " + order, {});
      for (const auto& row : r.rows) {
        for (size_t i = 0; i < row.cols.size(); ++i) out << (row.null(i) ? "NULL" : row.str(i)) << "|";
        out << "\n";
      }
    }
  });
  return out.str();
}

int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 4);
  // The port was left at 0 for bind, so the number the kernel chose has to be read back. The
  // caller owns the returned descriptor.
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

int connect_loopback(int port, const char* from, int timeout_s) {
  // Close-on-exec keeps a server started later from inheriting this socket; an inherited copy
  // would hold the connection open after the test closed its own.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from) {
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, from, &src.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
      ::close(fd);
      return -1;
    }
  }
  // Set before connect because on Linux the send timeout bounds connect as well. With 0 the calls
  // block without limit.
  if (timeout_s > 0) {
    timeval tv{timeout_s, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Call it repeatedly until it returns More, which leaves buf as it was; then append what arrives
// next and try again. The caller sets in_data after the DATA command, and this function clears it
// at the end of the message.
SmtpPiece next_smtp_piece(std::string& buf, bool& in_data, std::string& line) {
  if (in_data) {
    auto end = buf.find("\r\n.\r\n");
    if (end == std::string::npos) return SmtpPiece::More;
    // Drops the message and its five-byte terminator but keeps what follows: "Hi\r\n.\r\nQUIT\r\n"
    // leaves "QUIT\r\n".
    buf.erase(0, end + 5);
    in_data = false;
    return SmtpPiece::MessageEnd;
  }
  auto nl = buf.find("\r\n");
  if (nl == std::string::npos) return SmtpPiece::More;
  line = buf.substr(0, nl);
  buf.erase(0, nl + 2);
  return SmtpPiece::Line;
}

std::string url_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned matters: a negative char would be invalid for isalnum and would index outside hex.
  // '@' is 0x40 and becomes %40; a two-byte UTF-8 letter becomes two escapes.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += char(c);
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Participant sign_up(const Server& s, const std::string& email, const std::string& password, const std::string& first,
                    const std::string& last) {
  Participant p{email, password};
  Reply r = s.post("Profile/CreateUser", {{"FirstName", first},
                                          {"LastName", last},
                                          {"Email", email},
                                          {"Password", password},
                                          {"ConfirmPassword", password},
                                          {"PracticingTypeId", 501},
                                          {"OtherPracticingType", ""},
                                          {"DegreeId", 101},
                                          {"OtherDegree", ""},
                                          {"ActivityId", "1"}});
  // The default of true counts a reply without IsError as a failure.
  if (r.status != 200 || r.j.value("IsError", true)) throw std::runtime_error("sign-up failed: " + r.body);
  Reply l = s.post("Login/LogOn", {{"Email", email}, {"Password", password}});
  if (l.status != 200 || l.j.value("IsError", true)) throw std::runtime_error("login failed: " + l.body);
  // The ids and the token come from the login reply; the sign-up reply is only checked.
  p.id = l.j["Id"].get<int64_t>();
  p.activity_id = l.j["ParticipantActivityId"].get<int64_t>();
  p.token = l.j["Token"].get<std::string>();
  return p;
}

json content_file(const std::string& name) {
  std::ifstream in(fs::path(SOLVANE_CONTENT_DIR) / name);
  return json::parse(in);
}

json full_profile(const Participant& p) {
  // The names are fixed, so a participant signed up under other names is sent as Ann Lee from here
  // on.
  return {{"FirstName", "Ann"},       {"LastName", "Lee"},        {"Email", p.email},
          {"Password", p.password},   {"ConfirmPassword", p.password},
          {"OfficePhone", "5551234"}, {"Address1", "1 Main St"},  {"Address2", ""},
          {"CountryId", 1001},        {"StateId", 305},           {"OtherState", ""},
          {"City", "Springfield"},    {"ZipCode", "12345"},       {"PracticingTypeId", 501},
          {"OtherPracticingType", ""}, {"AffiliationId", "601"},  {"OtherAffiliation", ""},
          {"SpecialtyId", 201},       {"OtherSpecialty", ""},     {"DegreeId", 101},
          {"OtherDegree", ""},        {"ActivityId", "1"},        {"isConfirmed", true},
          {"CmeLink", ""},            {"IdentityName", ""},       {"ProfileId", p.id}};
}

namespace {
void must(const Reply& r, const char* what) {
  if (r.status != 200 || r.j.value("IsError", true)) throw std::runtime_error(std::string(what) + ": " + r.body);
}
}  // namespace

void finish_activity(const Server& s, const Participant& p) {
  must(s.post("activities/SetUserProgress", {{"UserId", p.id}, {"Progress", 950}}, p.token), "progress");
  must(s.post("activities/GetURL", {{"UserId", p.id}}, p.token), "GetURL");
}

// Sends one request per plan listed in topics.json, so it follows the content when plans are added
// or removed.
void skip_all_plans(const Server& s, const Participant& p) {
  for (const auto& t : content_file("topics.json"))
    for (const auto& pl : t["plans"])
      must(s.post("ParticipantActivities/ConfirmInterventionPlan",
                  {{"interventionPlanId", pl["id"]}, {"participantSubactivityId", p.activity_id}, {"status", "Skip"},
                   {"UserId", p.id}},
                  p.token),
           "plan");
}

json post_attempt_body(const Participant& p, int right, int open) {
  json answers = json::array();
  json questions = content_file("post-assessment.json");
  int n = 0, count = int(questions.size());
  for (const auto& q : questions) {
    json pick = nullptr;
    for (const auto& o : q["options"])
      if (o.value("correct", false) == (n < right) && pick.is_null()) pick = o["id"];
    if (n >= count - open) pick = nullptr;
    answers.push_back({{"QuestionId", q["id"]}, {"Answers", json::array({{{"answerId", pick}}})}});
    ++n;
  }
  return {{"Email", p.email}, {"Questions", answers}, {"ModuleId", "1"}};
}

Reply post_attempt(const Server& s, const Participant& p, int right, int open) {
  return s.post("ParticipantQuestion/SaveQuestions?AssessmentType=Post", post_attempt_body(p, right, open), p.token);
}

void submit_evaluation(const Server& s, const Participant& p, const json& questions) {
  must(s.post("ParticipantQuestion/SaveEvaluationQuestions",
              {{"Email", p.email}, {"Questions", questions}, {"ModuleId", "1"}}, p.token),
       "evaluation");
}

void complete_course(const Server& s, const Participant& p) {
  finish_activity(s, p);
  skip_all_plans(s, p);
  must(post_attempt(s, p, 10), "post-assessment");
  // The form is complete with the credit claim where it asks for one (physicians).
  Reply form = s.post("Question/GetQuestions?AssessmentType=Evaluation&Email=" + url_encode(p.email),
                      {{"AssessmentType", "Evaluation"}, {"Email", p.email}}, p.token);
  must(form, "evaluation form");
  json answers = json::array();
  for (const auto& q : form.j["objValue"]["Questions"])
    if (q.value("IsRequired", false))
      answers.push_back({{"QuestionId", std::to_string(q["QuestionId"].get<int64_t>())},
                         {"Answers", {{{"AnswerId", std::to_string(q["SelectedAnswers"].back()["Id"].get<int64_t>())}}}}});
  submit_evaluation(s, p, answers);
  must(s.post("Profile/UpdateUser", full_profile(p), p.token), "profile");
}

std::vector<fs::path> outbox_files(const Server& s) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error_code makes a missing outbox folder count as an empty one.
  for (const auto& e : fs::directory_iterator(s.outbox(), ec))
    if (e.path().extension() == ".eml") out.push_back(e.path());
  // Directory order is unspecified; sorting by path makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<fs::path> wait_for_outbox(const Server& s, size_t n) {
  // Temporary passwords go out after the answer: wait for the file, however slow the machine.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    auto files = outbox_files(s);
    // At the deadline this can return fewer than n files without throwing, so callers have to
    // check the size.
    if (files.size() >= n || std::chrono::steady_clock::now() > deadline) return files;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A file that cannot be opened reads as empty, with no exception; log() and TestDb::make depend on
// that.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string decode_qp(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An '=' before CRLF is a soft break and vanishes with it. One before two hex digits becomes
    // that byte, so "=3D" gives "=". An '=' followed by anything else is copied as it stands.
    if (s[i] == '=' && i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n') {
      i += 2;
    } else if (s[i] == '=' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace testing_server
