#include "maintenance.h"

#include <libpq-fe.h>
#include <netdb.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <vector>

#include "config.h"
#include "content.h"
#include "crypto.h"
#include "db/database.h"
#include "mail.h"
#include "text.h"
#include "tls_stream.h"

namespace solvane::maintenance {
namespace fs = std::filesystem;

namespace {

bool is_postgres(const std::string& db) {
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::string sqlite_path(const Config& c) {
  std::string path = c.db.rfind("sqlite:", 0) == 0 ? c.db.substr(7) : c.db;
  if (path.empty()) path = (fs::path(c.data_dir) / "course.db").string();
  return path;
}

// Takes "--NAME VALUE" / "--NAME=VALUE" out of the arguments; the rest are settings.
struct Args {
  std::string value;
  std::vector<std::string> rest = {"course-server"};
  bool help = false;
  std::string error;
};

Args split_args(int argc, char** argv, const std::string& name) {
  Args a;
  std::string flag = "--" + name;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    if (s == "--help" || s == "-h") a.help = true;
    else if (!name.empty() && s == flag) {
      if (i + 1 >= argc) a.error = flag + " needs a value";
      else a.value = argv[++i];
    } else if (!name.empty() && s.rfind(flag + "=", 0) == 0) a.value = s.substr(flag.size() + 1);
    else if (s == "--check") a.error = "unexpected argument --check";
    else a.rest.push_back(s);
  }
  return a;
}

ParseResult parse_rest(Args& a, const std::map<std::string, std::string>& env) {
  std::vector<char*> argv;
  for (auto& s : a.rest) argv.push_back(s.data());
  argv.push_back(nullptr);
  return parse_config(int(a.rest.size()), argv.data(), env);
}

std::string stamp() { return text::format_utc_now("%Y%m%dT%H%M%SZ"); }

void move_if_there(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (fs::exists(from, ec)) fs::rename(from, to);
}

}  // namespace

std::string hide_password(const std::string& db) {
  std::string s = db;
  auto scheme = s.find("://");
  if (scheme != std::string::npos) {
    auto at = s.find('@', scheme + 3);
    auto colon = s.find(':', scheme + 3);
    if (at != std::string::npos && colon < at) s.replace(colon + 1, at - colon - 1, "***");
  }
  // key=value parameters, in a URL's query or a conninfo string
  for (size_t p = 0; (p = s.find("password=", p)) != std::string::npos;) {
    bool starts = p == 0 || s[p - 1] == '?' || s[p - 1] == '&' || s[p - 1] == ' ';
    size_t v = p + 9;
    if (!starts) {
      p = v;
      continue;
    }
    size_t end = s.find_first_of("& ", v);
    s.replace(v, (end == std::string::npos ? s.size() : end) - v, "***");
    p = v + 3;
  }
  return s;
}

// What backup and restore both do first: --help, the one FILE they need, the settings, and
// SQLite only. Returns the settings, or nothing with `code` set to what the command exits with.
static std::optional<Config> sqlite_command(const char* name, const char* usage, const char* flag, const char* postgres_way,
                                     Args& a, const std::map<std::string, std::string>& env, int& code) {
  if (a.help) {
    std::cout << usage;
    code = 0;
    return std::nullopt;
  }
  code = 2;
  if (!a.error.empty() || a.value.empty()) {
    std::cerr << "course-server " << name << ": " << (a.error.empty() ? std::string(flag) + " FILE is required" : a.error)
              << " (see " << name << " --help)\n";
    return std::nullopt;
  }
  ParseResult parsed = parse_rest(a, env);
  if (!parsed.config) {
    std::cerr << parsed.message;
    if (parsed.exit_code) code = parsed.exit_code;
    return std::nullopt;
  }
  if (is_postgres(parsed.config->db)) {
    std::cerr << "course-server " << name << ": the database is PostgreSQL: " << postgres_way << "\n";
    return std::nullopt;
  }
  return parsed.config;
}

int backup(int argc, char** argv, const std::map<std::string, std::string>& env) {
  const char* usage =
      "Usage: course-server backup --out FILE [--data DIR] [--db sqlite:PATH] [--config FILE]\n"
      "\n"
      "Copies the SQLite database into FILE with SQLite's online backup API: one consistent\n"
      "snapshot, taken while the server goes on running. Every write the server answered before\n"
      "the backup began is in the copy. FILE is written beside its name and renamed into place,\n"
      "owner-only. For PostgreSQL use pg_dump (see docs/operations.md).\n";
  Args a = split_args(argc, argv, "out");
  int code = 0;
  std::optional<Config> settings = sqlite_command("backup", usage, "--out", "back it up with pg_dump", a, env, code);
  if (!settings) return code;
  const Config& cfg = *settings;
  try {
    std::string from = sqlite_path(cfg);
    if (fs::exists(a.value)) {
      std::cerr << "course-server backup: " << a.value << " exists already; not overwriting it\n";
      return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    db::sqlite_copy(from, a.value);
    int version = db::sqlite_verify(a.value);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cout << "course-server backup: " << from << " copied to " << a.value << " (schema version " << version
              << ", " << fs::file_size(a.value) << " bytes, " << int(s * 1000) << " ms)\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "course-server backup: " << e.what() << "\n";
    return 1;
  }
}

int restore(int argc, char** argv, const std::map<std::string, std::string>& env) {
  const char* usage =
      "Usage: course-server restore --from FILE [--data DIR] [--db sqlite:PATH] [--config FILE]\n"
      "\n"
      "Puts a copy made by `course-server backup` back as the SQLite database of a stopped\n"
      "server: checks the copy (integrity check, a schema this version knows), applies the\n"
      "migrations it lacks, and moves the database it replaces aside to\n"
      "DATABASE.before-restore-TIME. Refuses while a server has the database open.\n"
      "For PostgreSQL use pg_restore (see docs/operations.md).\n";
  Args a = split_args(argc, argv, "from");
  int code = 0;
  std::optional<Config> settings = sqlite_command("restore", usage, "--from", "restore it with pg_restore", a, env, code);
  if (!settings) return code;
  const Config& cfg = *settings;
  std::string target = sqlite_path(cfg);
  std::string staged = target + ".restoring";
  try {
    int version = db::sqlite_verify(a.value);
    fs::path dir = fs::path(target).parent_path();
    if (dir.empty()) dir = ".";
    if (!fs::is_directory(dir)) throw db::Error("no data folder " + dir.string());
    db::DataLock lock(target, true);  // no server may start or run meanwhile
    db::sqlite_copy(a.value, staged);
    int migrated = version;
    {
      auto d = db::open_sqlite(staged, db::OpenOptions{dir.string(), 1});
      d->read([&](db::Conn& c) { migrated = int(c.q("SELECT COALESCE(MAX(version), 0) FROM schema_version").one().i64(0)); });
    }
    fs::remove(staged + ".lock");
    // Run as root (by hand, for a service's data folder): the files go to the folder's owner.
    struct stat ds{};
    if (::geteuid() == 0 && ::stat(dir.c_str(), &ds) == 0 && ::chown(staged.c_str(), ds.st_uid, ds.st_gid) != 0)
      throw db::Error("cannot give " + staged + " to the data folder's owner");
    std::string aside;
    if (fs::exists(target)) {
      aside = target + ".before-restore-" + stamp();
      // The database and its journal move as a pair, so that the old one can still be opened.
      move_if_there(target + "-wal", aside + "-wal");
      fs::remove(target + "-shm");
      fs::rename(target, aside);
    }
    fs::rename(staged, target);
    std::cout << "course-server restore: " << a.value << " restored to " << target << " (schema version " << version;
    if (migrated != version) std::cout << ", migrated to " << migrated;
    std::cout << ")";
    if (!aside.empty()) std::cout << "; the database it replaced is " << aside;
    std::cout << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove(staged, ec);
    fs::remove(staged + ".lock", ec);
    std::cerr << "course-server restore: " << e.what() << "\n";
    return 1;
  }
}

// ---- check-config ---------------------------------------------------------------------------

namespace {

// The value in force of the settings whose defaults are not plain text in --help.
std::string shown(const Config& c, const std::string& key) {
  static const std::map<std::string, std::function<std::string(const Config&)>> values = {
      {"listen", [](const Config& c) { return c.host + ":" + std::to_string(c.port); }},
      {"data", [](const Config& c) { return c.data_dir; }},
      {"db", [](const Config& c) { return c.db.empty() ? "sqlite:" + sqlite_path(c) : hide_password(c.db); }},
      {"db-pool", [](const Config& c) { return std::to_string(c.db_pool); }},
      {"content", [](const Config& c) { return c.content_dir; }},
      {"media", [](const Config& c) { return c.media_dir; }},
      {"plans", [](const Config& c) { return c.plans_dir; }},
      {"outbox", [](const Config& c) { return c.outbox_dir; }},
      {"smtp", [](const Config& c) { return c.smtp_url.empty() ? std::string("(none: the outbox)") : c.smtp_url; }},
      {"mail-from", [](const Config& c) { return c.mail_from; }},
      {"cert", [](const Config& c) { return c.cert.empty() ? std::string("(the local CA's, in the data folder)") : c.cert; }},
      {"key", [](const Config& c) { return c.key.empty() ? std::string("(the local CA's, in the data folder)") : c.key; }},
      {"workers", [](const Config& c) { return std::to_string(c.workers); }},
      {"loops", [](const Config& c) { return std::to_string(c.loops); }},
      {"public-url", [](const Config& c) { return c.public_url.empty() ? std::string("(https://HOST:PORT/)") : c.public_url; }},
      {"max-body", [](const Config& c) { return std::to_string(c.max_body); }},
      {"session-hours", [](const Config& c) { return std::to_string(c.session_hours); }},
      {"reset-hours", [](const Config& c) { return std::to_string(c.reset_hours); }},
      {"access-log", [](const Config& c) { return std::string(c.access_log ? "on" : "off"); }},
      {"connections-per-address", [](const Config& c) { return std::to_string(c.connections_per_address); }},
      {"log-file", [](const Config& c) { return c.log_file.empty() ? std::string("(the journal / standard output)") : c.log_file; }},
      {"session-idle-minutes", [](const Config& c) { return std::to_string(c.session_idle_minutes); }},
      {"sessions-per-participant", [](const Config& c) { return std::to_string(c.sessions_per_participant); }},
      {"smtp-password-file", [](const Config& c) { return c.smtp_password_file.empty() ? std::string("(none)") : c.smtp_password_file; }},
      {"smtp-ca-file", [](const Config& c) { return c.smtp_ca_file.empty() ? std::string("(the system's CAs)") : c.smtp_ca_file; }},
      {"smtp-plain", [](const Config& c) { return std::string(c.smtp_plain ? "on" : "off"); }},
      {"login-tries", [](const Config& c) { return std::to_string(c.login_tries); }},
      {"login-address-tries", [](const Config& c) { return std::to_string(c.login_address_tries); }},
      {"login-delay-seconds", [](const Config& c) { return std::to_string(c.login_delay_seconds); }},
      {"login-delay-max-minutes", [](const Config& c) { return std::to_string(c.login_delay_max_minutes); }},
      {"hash-queue", [](const Config& c) { return std::to_string(c.hash_queue); }},
      {"certificate-mail-gap-minutes", [](const Config& c) { return std::to_string(c.certificate_mail_gap_minutes); }},
      {"certificate-mail-daily", [](const Config& c) { return std::to_string(c.certificate_mail_daily); }},
      {"certificate-mail-hourly", [](const Config& c) { return std::to_string(c.certificate_mail_hourly); }},
      {"mail-hourly", [](const Config& c) { return std::to_string(c.mail_hourly); }},
      {"reset-address-tries", [](const Config& c) { return std::to_string(c.reset_address_tries); }},
      {"reset-email-tries", [](const Config& c) { return std::to_string(c.reset_email_tries); }},
      {"sign-ups-per-address", [](const Config& c) { return std::to_string(c.sign_ups_per_address); }},
      {"sign-up-email-tries", [](const Config& c) { return std::to_string(c.sign_up_email_tries); }},
      {"post-free-attempts", [](const Config& c) { return std::to_string(c.post_free_attempts); }},
      {"post-wait-minutes", [](const Config& c) { return std::to_string(c.post_wait_minutes); }},
      {"post-wait-max-minutes", [](const Config& c) { return std::to_string(c.post_wait_max_minutes); }},
      {"post-daily-attempts", [](const Config& c) { return std::to_string(c.post_daily_attempts); }},
      {"session-hash-queue", [](const Config& c) { return std::to_string(c.session_hash_queue); }},
      {"idempotency-days", [](const Config& c) { return std::to_string(c.idempotency_days); }},
      {"progress-pace", [](const Config& c) { return std::string(c.progress_pace ? "on" : "off"); }},
      {"progress-margin-seconds", [](const Config& c) { return std::to_string(c.progress_margin_seconds); }},
      {"ready-file", [](const Config& c) { return c.ready_file.empty() ? std::string("(none)") : c.ready_file; }},
      {"metrics-listen", [](const Config& c) {
         return c.metrics_host.empty() ? std::string("(off)") : c.metrics_host + ":" + std::to_string(c.metrics_port);
       }},
      {"console-listen", [](const Config& c) {
         return c.console_host.empty() ? std::string("(off)") : c.console_host + ":" + std::to_string(c.console_port);
       }},
      {"followup-weeks", [](const Config& c) {
         std::string w;
         for (int n : c.followup_weeks) w += (w.empty() ? "" : ",") + std::to_string(n);
         return w;
       }},
      {"report-dir", [](const Config& c) { return c.report_dir.empty() ? std::string("(none)") : c.report_dir; }},
  };
  if (auto it = values.find(key); it != values.end()) return it->second(c);
  // A setting this list does not know yet: the default its --help names.
  std::string help = help_text(), flag = "  --" + key + " ";
  auto at = help.find(flag);
  if (at == std::string::npos) return {};
  auto end = help.find("\n  --", at + flag.size());
  std::string text = help.substr(at, end == std::string::npos ? std::string::npos : end - at);
  auto d = text.find("(default ");
  if (d == std::string::npos) return {};
  auto close = text.find(')', d);
  return close == std::string::npos ? std::string() : text.substr(d + 9, close - d - 9);
}

struct Checks {
  int failures = 0;
  void fail(const std::string& what) {
    ++failures;
    std::cout << "FAIL  " << what << "\n";
  }
  void ok(const std::string& what) { std::cout << "ok    " << what << "\n"; }
  void warn(const std::string& what) { std::cout << "warn  " << what << "\n"; }
};

bool writable_dir(const fs::path& d) { return ::access(d.c_str(), W_OK | X_OK) == 0; }

// The nearest folder that exists, for "could it be made" checks.
fs::path existing_parent(fs::path p) {
  std::error_code ec;
  p = fs::absolute(p, ec);
  while (!p.empty() && !fs::exists(p, ec) && p != p.root_path()) p = p.parent_path();
  return p;
}

void check_database(const Config& c, Checks& k) {
  int known = 0;
  for (const auto& m : db::migrations()) known = std::max(known, m.version);
  if (is_postgres(c.db)) {
    const char* keys[] = {"dbname", "connect_timeout", nullptr};
    const char* vals[] = {c.db.c_str(), "5", nullptr};
    PGconn* pg = PQconnectdbParams(keys, vals, 1);
    if (PQstatus(pg) != CONNECTION_OK) {
      std::string msg = PQerrorMessage(pg);
      while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
      k.fail("database " + hide_password(c.db) + ": cannot connect: " + msg);
    } else {
      PGresult* r = PQexec(pg, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
        int v = std::atoi(PQgetvalue(r, 0, 0));
        if (v > known)
          k.fail("database " + hide_password(c.db) + ": schema version " + std::to_string(v) +
                 " is newer than this server's " + std::to_string(known));
        else
          k.ok("database " + hide_password(c.db) + ": reachable, schema version " + std::to_string(v));
      } else {
        k.ok("database " + hide_password(c.db) + ": reachable, no schema yet (made at start)");
      }
      PQclear(r);
    }
    PQfinish(pg);
    return;
  }
  std::string path = sqlite_path(c);
  if (fs::exists(path)) {
    try {
      int v = db::sqlite_verify(path);
      if (::access(path.c_str(), R_OK | W_OK) != 0) k.fail("database " + path + ": not writable by this user");
      else k.ok("database " + path + ": sound, schema version " + std::to_string(v));
    } catch (const std::exception& e) {
      k.fail(std::string("database ") + e.what());
    }
    return;
  }
  fs::path parent = existing_parent(fs::path(path).parent_path());
  if (writable_dir(parent)) k.ok("database " + path + ": not there yet, made at first start");
  else k.fail("database " + path + ": cannot be made (" + parent.string() + " is not writable)");
}

// The host of an http(s) URL, without brackets or port.
std::string url_host(const std::string& url) {
  auto s = url.find("://");
  if (s == std::string::npos) return {};
  std::string rest = url.substr(s + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

// Whether the certificate in the file names host (DNS name or IP address).
bool names_host(const std::string& cert_file, const std::string& host) {
  FILE* f = fopen(cert_file.c_str(), "r");
  if (!f) return false;
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (!x) return false;
  bool ok = X509_check_host(x, host.c_str(), host.size(), 0, nullptr) == 1 ||
            X509_check_ip_asc(x, host.c_str(), 0) == 1;
  X509_free(x);
  return ok;
}

void check_tls(const Config& c, Checks& k) {
  std::string cert = c.cert, key = c.key;
  std::error_code ec;
  if (cert.empty()) {
    fs::path d = c.data_dir;
    cert = (d / "server.pem").string();
    key = (d / "server-key.pem").string();
    if (!fs::exists(cert, ec) || !fs::exists(key, ec)) {
      fs::path parent = existing_parent(d);
      if (writable_dir(parent)) k.ok("certificate: the local CA and certificate are made in " + d.string() + " at start");
      else k.fail("certificate: cannot make the local CA in " + d.string() + " (" + parent.string() + " is not writable)");
      return;
    }
  }
  try {
    SSL_CTX* ctx = tls::make_server_context(cert, key);
    SSL_CTX_free(ctx);
    std::string ends = text::format_utc(tls::certificate_not_after(cert) * 1000, "%Y-%m-%d");
    std::string host = url_host(c.public_url);
    if (!host.empty() && !names_host(cert, host)) {
      std::string why = "certificate " + cert + " does not name " + host + " (the host of public-url): clients refuse it";
      if (c.cert.empty()) k.warn(why + "; set cert and key to the host's certificate");
      else k.fail(why);
      return;
    }
    k.ok("certificate " + cert + " and key " + key + ": loaded, they match, valid until " + ends +
         (host.empty() ? "" : ", names " + host));
  } catch (const std::exception& e) {
    k.fail(std::string("certificate: ") + e.what());
  }
}

// Binds the address the way start does and lets it go again: a port in use, a port below 1024
// without the privilege and an address this machine does not have all show here.
void check_listen(const std::string& what, const std::string& host, int port, Checks& k) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string where = what + " " + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                      std::to_string(port);
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) {
    k.fail(where + ": not an address of this machine");
    return;
  }
  int error = 0;
  bool bound = false;
  for (addrinfo* a = res; a && !bound; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1) == 0) bound = true;
    else error = errno;
    ::close(fd);
  }
  freeaddrinfo(res);
  if (!bound) {
    std::string why = std::strerror(error);
    if (error == EACCES && port < 1024) why += " (a port below 1024 needs CAP_NET_BIND_SERVICE)";
    if (error == EADDRINUSE) why += " (another program, or a running course server, holds it)";
    k.fail(where + ": cannot listen: " + why);
    return;
  }
  k.ok(where + ": free, and this user may listen on it");
}

// A file start reads: there, and readable by this user.
void check_readable(const std::string& what, const std::string& file, Checks& k) {
  std::ifstream in(file);
  if (!in) k.fail(what + " " + file + ": cannot be read (" + std::strerror(errno) + ")");
  else k.ok(what + " " + file + ": readable");
}

}  // namespace

int check_config(int argc, char** argv, const std::map<std::string, std::string>& env) {
  Args a = split_args(argc, argv, "");
  if (a.help) {
    std::cout << "Usage: course-server check-config [OPTIONS]\n"
                 "\n"
                 "Prints every setting in force and where it came from (built-in default, the config\n"
                 "file and line, an environment variable, a flag), then tries what the server does at\n"
                 "start, one line per check: loads the content; binds the listening addresses and lets\n"
                 "them go (a port in use, a port below 1024 without the privilege, an address this\n"
                 "machine lacks); loads the certificate and key and checks their dates and that they\n"
                 "name the public-url's host; opens the database read-only; checks the data folder,\n"
                 "the outbox, the log file and the SMTP files. Run it as the service user (sudo -u\n"
                 "course-server) to see what that user may do. Exits 0 when all is well, 1 when\n"
                 "something would fail at start, 2 on an unknown or malformed setting. Takes the same\n"
                 "options as the server.\n";
    return 0;
  }
  if (!a.error.empty()) {
    std::cerr << "course-server check-config: " << a.error << "\n";
    return 2;
  }
  ParseResult parsed = parse_rest(a, env);
  if (!parsed.config) {
    std::cerr << parsed.message;
    return parsed.exit_code ? parsed.exit_code : 2;
  }
  const Config& c = *parsed.config;
  std::cout << "Settings" << (parsed.config_file.empty() ? "" : " (config file " + parsed.config_file + ")") << ":\n";
  for (const std::string& key : setting_keys()) {
    auto given = parsed.given.find(key);
    std::string value = shown(c, key);
    if (value.empty() && given != parsed.given.end()) value = given->second.second;
    if (key == "db" && given != parsed.given.end()) value = hide_password(given->second.second);
    if (value.empty()) value = "(built-in default)";
    std::string left = "  " + key + " = " + value;
    std::string from = given == parsed.given.end() ? "default" : given->second.first;
    std::cout << left << std::string(left.size() < 56 ? 56 - left.size() : 1, ' ') << "[" << from << "]\n";
  }
  std::cout << "Checks:\n";
  Checks k;
  // A check that throws (a folder this user may not even look into) is one problem, not an abort.
  auto guarded = [&k](const std::string& what, const std::function<void()>& check) {
    try {
      check();
    } catch (const std::exception& e) {
      k.fail(what + ": " + e.what());
    }
  };
  guarded("content " + c.content_dir, [&] {
    crypto::init();
    Content content = load_content(c.content_dir, c.plans_dir);
    k.ok("content " + c.content_dir);
  });
  bool data_usable = true;
  guarded("data " + c.data_dir, [&] {
    std::error_code ec;
    if (fs::exists(c.data_dir, ec)) {
      if (!fs::is_directory(c.data_dir, ec)) k.fail("data " + c.data_dir + ": not a folder");
      else if (::access(c.data_dir.c_str(), R_OK | W_OK | X_OK) != 0)
        k.fail("data " + c.data_dir + ": cannot be read and written by this user (" + std::strerror(errno) + ")");
      else return k.ok("data " + c.data_dir);
    } else if (ec && ec != std::errc::no_such_file_or_directory) {
      k.fail("data " + c.data_dir + ": cannot be looked into (" + ec.message() + ")");
    } else if (writable_dir(existing_parent(c.data_dir))) {
      return k.ok("data " + c.data_dir + ": not there yet, made at first start");
    } else {
      k.fail("data " + c.data_dir + ": cannot be made (" + existing_parent(c.data_dir).string() + " is not writable)");
    }
    data_usable = false;
  });
  guarded("listen", [&] { check_listen("listen", c.host, c.port, k); });
  if (!c.metrics_host.empty())
    guarded("metrics-listen", [&] { check_listen("metrics-listen", c.metrics_host, c.metrics_port, k); });
  if (!c.console_host.empty())
    guarded("console-listen", [&] { check_listen("console-listen", c.console_host, c.console_port, k); });
  // What is inside a data folder this user cannot use was reported once, above.
  if (data_usable || !c.cert.empty()) guarded("certificate", [&] { check_tls(c, k); });
  if (data_usable || is_postgres(c.db) || c.db.rfind("sqlite:", 0) == 0) guarded("database", [&] { check_database(c, k); });
  if (auto it = parsed.given.find("smtp-password-file"); it != parsed.given.end() && !it->second.second.empty()) {
    const std::string& file = it->second.second;
    std::ifstream pw(file);
    std::string line;
    if (!pw || !std::getline(pw, line) || line.empty()) k.fail("smtp-password-file " + file + ": cannot be read");
    else k.ok("smtp-password-file " + file + ": readable");
  }
  if (!c.smtp_ca_file.empty()) check_readable("smtp-ca-file", c.smtp_ca_file, k);
  if (!c.smtp_url.empty()) {
    guarded("smtp " + c.smtp_url, [&] {
      mail::make_mailer(c.outbox_dir, c.smtp_url, mail::SmtpOptions{});
      k.ok("smtp " + c.smtp_url);
    });
  } else if (data_usable || c.outbox_dir.rfind(c.data_dir, 0) != 0) {
    guarded("outbox " + c.outbox_dir, [&] {
      fs::path parent = existing_parent(c.outbox_dir);
      if (writable_dir(parent)) k.ok("outbox " + c.outbox_dir);
      else k.fail("outbox " + c.outbox_dir + ": cannot be written (" + parent.string() + ")");
    });
  }
  if (!c.log_file.empty()) {
    guarded("log-file " + c.log_file, [&] {
      std::error_code ec;
      bool there = fs::exists(c.log_file, ec);
      if (there ? ::access(c.log_file.c_str(), W_OK) == 0 : writable_dir(fs::absolute(c.log_file).parent_path()))
        k.ok("log-file " + c.log_file);
      else k.fail("log-file " + c.log_file + ": cannot be written by this user");
    });
  }
  std::error_code media_ec;
  if (!fs::is_directory(c.media_dir, media_ec)) k.warn("media " + c.media_dir + ": no such folder; /media/ answers 404");
  if (c.public_url.empty()) k.warn("public-url is not set: plan download links name https://HOST:PORT/");
  std::cout << (k.failures ? "course-server check-config: " + std::to_string(k.failures) + " problem(s)\n"
                           : "course-server check-config: all good\n");
  return k.failures ? 1 : 0;
}

}  // namespace solvane::maintenance
