// Starts the real course-server binary on a free port with a throw-away data folder and talks
// to it over HTTPS, trusting the CA the server made.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace httplib {
class SSLClient;
}

namespace testing_server {

using nlohmann::json;
namespace fs = std::filesystem;

// The database the tests run against: SQLite in the data folder, or, when the environment
// names a PostgreSQL cluster (SOLVANE_TEST_PG_URL_FILE), a fresh database in it per server.
struct TestDb {
  std::string db_arg;  // --db value; empty for SQLite
  bool postgres = false;
  static TestDb make(const fs::path& data_dir);
};

struct Reply {
  int status = 0;  // 0: no response (connection failed)
  std::string body;
  json j;  // parsed body, or null when not JSON
  std::string header(const std::string& name) const;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct ServerOptions {
  std::vector<std::string> extra_args;
};

class Server {
 public:
  // Starts the binary and waits until it listens. A second Server on the same dir reuses its data.
  Server(const fs::path& dir, const TestDb& db, const ServerOptions& o);
  Server(const fs::path& dir, const TestDb& db) : Server(dir, db, ServerOptions{}) {}
  ~Server();
  Server(const Server&) = delete;

  int port() const { return port_; }
  // The console's port (started with --console-listen), 0 without one.
  int console_port() const { return console_port_; }
  pid_t pid() const { return pid_; }
  const fs::path& data() const { return data_; }
  fs::path outbox() const { return data_ / "outbox"; }
  fs::path media() const { return data_ / "media"; }
  std::string log() const;

  // POST /api/<path>. body: a JSON value, or the raw text when raw is set; empty: no body.
  Reply post(const std::string& path, const json& body = nullptr, const std::string& token = "") const;
  Reply post_raw(const std::string& path, const std::string& raw, const std::string& token = "",
                 const std::string& content_type = "application/json") const;
  // As post(), with the header Idempotency-Key: key.
  Reply post_keyed(const std::string& path, const json& body, const std::string& token, const std::string& key) const;
  Reply get(const std::string& path, const std::vector<std::pair<std::string, std::string>>& headers = {}) const;
  Reply head(const std::string& path) const;

  void kill9();   // SIGKILL, then reap
  void stop();    // SIGTERM, then reap

 private:
  std::unique_ptr<httplib::SSLClient> client() const;
  fs::path dir_, data_;
  pid_t pid_ = -1;
  int port_ = 0;
  int console_port_ = 0;
};

// The course-server binary run with args (no shell), its standard output and error together.
struct CliRun {
  int code = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
};
struct CliOptions {
  std::vector<std::string> env;  // "NAME=value" added to the environment
  // As root, the child drops to this user and group first (as the service user would run it).
  std::optional<std::pair<uid_t, gid_t>> as_user;
  unsigned alarm_s = 0;  // a child still running after this long is ended (0: never)
};
CliRun run_cli(const std::vector<std::string>& args, const CliOptions& o = {});

// A unique, empty temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return p_; }

 private:
  fs::path p_;
};

// Opens the server's database directly (read-only use in tests).
std::unique_ptr<solvane::db::Database> open_db(const Server& s, const TestDb& db);
// Every table's rows, as text, for "nothing was stored" checks.
std::string dump_tables(solvane::db::Database& d, const std::vector<std::string>& skip = {});

// A participant signed up and logged in through the API.
struct Participant {
  std::string email, password;
  int64_t id = 0;
  int64_t activity_id = 0;
  std::string token;
};
Participant sign_up(const Server& s, const std::string& email, const std::string& password = "secret12",
                    const std::string& first = "Ann", const std::string& last = "Lee");
std::string url_encode(const std::string& s);
// A listening TCP socket on 127.0.0.1 and a free port, for the tests' own peers (mail relays).
int listen_loopback(int& port);
// A TCP connection to 127.0.0.1:port, from the local address `from` when given; reads (and,
// with timeout_s, writes) give up after timeout_s so that a peer that never answers fails a test
// instead of hanging it. -1 when it cannot connect.
int connect_loopback(int port, const char* from = nullptr, int timeout_s = 0);
// What a mail client sent, taken from buf one piece at a time by a test relay: a command line
// (in `line`), or the end of a message's data once `in_data` was set by its DATA command.
enum class SmtpPiece { More, Line, MessageEnd };
SmtpPiece next_smtp_piece(std::string& buf, bool& in_data, std::string& line);
// The course content the server loads (the tests read the right answers from it).
json content_file(const std::string& name);
// The profile update that completes p's profile, as the app sends it.
json full_profile(const Participant& p);
// Takes p through every step up to a submitted evaluation with a complete profile: the
// certificate is then available but not yet issued.
void complete_course(const Server& s, const Participant& p);
// The steps one at a time; each throws when the server does not accept it.
void finish_activity(const Server& s, const Participant& p);
void skip_all_plans(const Server& s, const Participant& p);
// A post-assessment attempt: the first `right` questions answered right, the last `open` left
// unanswered, the others wrong. Returns the server's answer whatever it is.
Reply post_attempt(const Server& s, const Participant& p, int right, int open = 0);
// The body of such an attempt (sent to ParticipantQuestion/SaveQuestions?AssessmentType=Post).
json post_attempt_body(const Participant& p, int right, int open = 0);
void submit_evaluation(const Server& s, const Participant& p, const json& questions);
std::vector<fs::path> outbox_files(const Server& s);
// The outbox once it holds at least n messages (or, after a generous bound, as it is).
std::vector<fs::path> wait_for_outbox(const Server& s, size_t n);
std::string read_file(const fs::path& p);
// Undoes quoted-printable soft breaks and escapes, for reading the outbox.
std::string decode_qp(const std::string& s);

}  // namespace testing_server
