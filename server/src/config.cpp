#include "config.h"

#include "text.h"

#include "client_address.h"
#include "metrics.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <fstream>
#include <algorithm>
#include <functional>
#include <sstream>

extern char** environ;

namespace solvane {
namespace fs = std::filesystem;

namespace {

struct Setting {
  const char* key;
  const char* arg;
  const char* help;
  std::function<std::string(Config&, const std::string&)> apply;  // returns an error text or ""
};

std::string to_int(const std::string& v, int lo, int hi, int& out) {
  try {
    size_t used = 0;
    long n = std::stol(v, &used);
    if (used != v.size() || n < lo || n > hi) throw std::out_of_range(v);
    out = int(n);
    return {};
  } catch (...) {
    return "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
  }
}

std::string on_off(const std::string& v, bool& out) {
  if (v != "on" && v != "off") return "must be on or off";
  out = v == "on";
  return {};
}

std::string set_listen(Config& c, const std::string& v) {
  auto colon = v.rfind(':');
  if (colon == std::string::npos) return "must be HOST:PORT";
  std::string host = v.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return "must be HOST:PORT";
  int port = 0;
  if (auto e = to_int(v.substr(colon + 1), 0, 65535, port); !e.empty()) return "port " + e;
  c.host = host;
  c.port = port;
  return {};
}

const std::vector<Setting>& settings() {
  static const std::vector<Setting> list = {
      {"listen", "HOST:PORT", "address to listen on (default 127.0.0.1:8443; port 0 picks a free one)", set_listen},
      {"data", "DIR", "data folder: database, certificates, outbox (default ./data)",
       [](Config& c, const std::string& v) { c.data_dir = v; return std::string(); }},
      {"db", "URL", "database: empty or sqlite:PATH for SQLite (default DATA/course.db), or postgresql://... for PostgreSQL",
       [](Config& c, const std::string& v) {
         // Anything else with a scheme would be taken for a file name.
         if (v.find("://") != std::string::npos && v.rfind("postgresql://", 0) != 0 && v.rfind("postgres://", 0) != 0)
           return std::string("must be sqlite:PATH or postgresql://...: no other database is supported");
         c.db = v;
         return std::string();
       }},
      {"db-pool", "N", "database connections (PostgreSQL) or read connections (SQLite) (default 16)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 1024, c.db_pool); }},
      {"content", "DIR", "course content folder (default: the content installed with the program)",
       [](Config& c, const std::string& v) { c.content_dir = v; return std::string(); }},
      {"media", "DIR", "folder of the case videos served under /media/ (default DATA/media)",
       [](Config& c, const std::string& v) { c.media_dir = v; return std::string(); }},
      {"plans", "DIR", "folder of the intervention-plan downloads served under /plans/ (default CONTENT/plans)",
       [](Config& c, const std::string& v) { c.plans_dir = v; return std::string(); }},
      {"outbox", "DIR", "folder that receives one .eml file per e-mail when no SMTP relay is set (default DATA/outbox)",
       [](Config& c, const std::string& v) { c.outbox_dir = v; return std::string(); }},
      {"smtp", "URL",
       "send e-mail through this relay: smtp://[user@]host[:port] (STARTTLS required) or smtps://... (TLS from the start)",
       [](Config& c, const std::string& v) {
         // A password in a URL ends up in the process list and in shell histories.
         if (!v.empty() && v.rfind("smtp://", 0) != 0 && v.rfind("smtps://", 0) != 0)
           return std::string("must be smtp://HOST[:PORT] or smtps://HOST[:PORT]");
         auto at = v.rfind('@'), scheme = v.find("://");
         if (at != std::string::npos && scheme != std::string::npos && v.find(':', scheme + 3) < at)
           return std::string("must not hold a password: put it in a file named by --smtp-password-file");
         c.smtp_url = v;
         return std::string();
       }},
      {"smtp-password-file", "FILE", "file whose first line is the password of the --smtp user",
       [](Config& c, const std::string& v) { c.smtp_password_file = v; return std::string(); }},
      {"smtp-ca-file", "FILE", "CA certificates (PEM) trusted for the relay's certificate, besides the system's",
       [](Config& c, const std::string& v) { c.smtp_ca_file = v; return std::string(); }},
      {"smtp-plain", "on|off",
       "allow a relay that offers no TLS; the e-mails, temporary passwords included, then cross the link "
       "in clear (default off)",
       [](Config& c, const std::string& v) { return on_off(v, c.smtp_plain); }},
      {"mail-from", "ADDRESS", "sender address of the e-mails (default no-reply@localhost)",
       [](Config& c, const std::string& v) { c.mail_from = v; return std::string(); }},
      {"cert", "FILE", "server certificate chain (PEM); with --key. Default: a local CA and certificate made in DATA",
       [](Config& c, const std::string& v) { c.cert = v; return std::string(); }},
      {"key", "FILE", "private key of --cert (PEM)",
       [](Config& c, const std::string& v) { c.key = v; return std::string(); }},
      {"workers", "N", "threads that run API requests; a request holds one only while it runs (default 256)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 4096, c.workers); }},
      {"loops", "N", "event loop threads that hold the connections; 0 is one per CPU the server may run on (default 0)",
       [](Config& c, const std::string& v) { return to_int(v, 0, 256, c.loops); }},
      {"log-file", "FILE", "append the server's output to FILE; SIGHUP reopens it (after a log rotation) and "
       "re-reads the certificate and key (default: standard output and error)",
       [](Config& c, const std::string& v) { c.log_file = v; return std::string(); }},
      {"connections-per-address", "N",
       "open connections one client address may hold; more are closed at once. 0: no cap, for a server "
       "behind a proxy, whose connections all come from the proxy's address (default 512)",
       [](Config& c, const std::string& v) { return to_int(v, 0, 1000000, c.connections_per_address); }},
      {"drain-seconds", "N",
       "on SIGTERM, go on serving for up to N seconds while /readyz answers 503, so that a load balancer "
       "takes this node out first; a second SIGTERM stops at once (default 0)",
       [](Config& c, const std::string& v) { return to_int(v, 0, 3600, c.drain_seconds); }},
      {"trusted-proxies", "ADDRESSES",
       "reverse proxies (addresses or ADDRESS/BITS ranges, separated by commas) whose X-Forwarded-For or "
       "Forwarded header names the client; the login limits then count the client's address. From any "
       "other peer those headers are ignored (default none)",
       [](Config& c, const std::string& v) {
         TrustedProxies t;
         std::string error;
         if (!t.parse(v, error)) return "must list addresses or ranges: " + error;
         c.trusted_proxies = v;
         return std::string();
       }},
      {"max-connections", "N",
       "open connections in all; at the cap a newcomer takes the place of the connection idle (or silent "
       "since it opened) the longest, and is refused when none is. 0: nine tenths of the open files left "
       "after the workers' database handles (default 0)",
       [](Config& c, const std::string& v) { return to_int(v, 0, 10000000, c.max_connections); }},
      {"public-url", "URL", "base URL put into plan download links (default https://HOST:PORT/)",
       [](Config& c, const std::string& v) {
         if (!v.empty() && v.rfind("https://", 0) != 0 && v.rfind("http://", 0) != 0)
           return std::string("must be an https:// (or http://) URL");
         c.public_url = v;
         return std::string();
       }},
      {"max-body", "BYTES", "largest request body accepted (default 65536)",
       [](Config& c, const std::string& v) {
         int n = 0;
         auto e = to_int(v, 1024, 64 * 1024 * 1024, n);
         c.max_body = size_t(n);
         return e;
       }},
      {"handshake-timeout-ms", "MS", "time a new connection has to complete its TLS handshake (default 10000)",
       [](Config& c, const std::string& v) { return to_int(v, 10, 3600000, c.handshake_timeout_ms); }},
      {"idle-timeout-ms", "MS", "time a keep-alive connection may wait between requests (default 5000)",
       [](Config& c, const std::string& v) { return to_int(v, 10, 3600000, c.idle_timeout_ms); }},
      {"head-timeout-ms", "MS", "time a request's line and headers have to arrive, from its first byte (default 10000)",
       [](Config& c, const std::string& v) { return to_int(v, 10, 3600000, c.head_timeout_ms); }},
      {"body-timeout-ms", "MS",
       "time a request's body has to arrive, from the end of its headers, on top of its length at "
       "--min-body-rate (default 10000)",
       [](Config& c, const std::string& v) { return to_int(v, 10, 3600000, c.body_timeout_ms); }},
      {"min-body-rate", "BYTES", "bytes a second a body must average once --body-rate-grace-ms has passed (default 1024)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 1000000000, c.min_body_rate); }},
      {"body-rate-grace-ms", "MS", "time from the end of a request's headers before its body's rate counts (default 5000)",
       [](Config& c, const std::string& v) { return to_int(v, 10, 3600000, c.body_rate_grace_ms); }},
      {"write-timeout-ms", "MS", "time a client may take nothing of an answer before it is dropped (default 30000)",
       [](Config& c, const std::string& v) { return to_int(v, 10, 3600000, c.write_timeout_ms); }},
      {"session-hours", "N", "hours a login token stays valid (default 12)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 24 * 90, c.session_hours); }},
      {"session-idle-minutes", "N", "minutes without a request after which a login token ends (default 30)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 24 * 60 * 90, c.session_idle_minutes); }},
      {"sessions-per-participant", "N", "live logins one participant may hold; a new one ends the oldest (default 10)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 1000, c.sessions_per_participant); }},
      {"reset-hours", "N", "hours a temporary password from Forgot Password stays valid (default 24)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 24 * 14, c.reset_hours); }},
      {"login-tries", "N",
       "failed logins of one account before each further try must wait, twice as long each time (default 5)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 1000000, c.login_tries); }},
      {"login-address-tries", "N", "the same for the failed logins from one client address (default 30)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 1000000000, c.login_address_tries); }},
      {"login-delay-seconds", "N", "the first wait once the free tries are used up (default 1)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 24 * 3600, c.login_delay_seconds); }},
      {"login-delay-max-minutes", "N", "the longest wait after failed logins (default 15)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 24 * 60, c.login_delay_max_minutes); }},
      {"hash-queue", "N",
       "password hashes of requests without a login that may wait for a free slot; more are answered 503 "
       "(default 32; keep it well below --workers)",
       [](Config& c, const std::string& v) { return to_int(v, 0, 100000, c.hash_queue); }},
      {"certificate-mail-gap-minutes", "N", "minutes between two certificate e-mails of one participant (default 5)",
       [](Config& c, const std::string& v) { return to_int(v, 0, 24 * 60, c.certificate_mail_gap_minutes); }},
      {"certificate-mail-daily", "N", "certificate e-mails one participant may have in 24 hours (default 5)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 1000, c.certificate_mail_daily); }},
      {"certificate-mail-hourly", "N", "certificate e-mails the server sends in one hour, to everyone (default 200)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 1000000, c.certificate_mail_hourly); }},
      {"mail-hourly", "N",
       "e-mails of every kind (certificates, temporary passwords) the server sends in one hour (default 200)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 1000000, c.mail_hourly); }},
      {"reset-address-tries", "N",
       "Forgot Password requests from one client address before each further one must wait, from 1 minute "
       "doubling to an hour (default 10)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 1000000, c.reset_address_tries); }},
      {"reset-email-tries", "N", "the same for the requests for one e-mail address (default 3)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 1000, c.reset_email_tries); }},
      {"sign-ups-per-address", "N",
       "sign-ups from one client address before each further one must wait, from 1 minute doubling to an hour; "
       "generous, as a clinic behind one address may sign many up at once (default 200)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 1000000000, c.sign_ups_per_address); }},
      {"sign-up-email-tries", "N", "sign-up attempts for one e-mail address before each must wait (default 5)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 1000, c.sign_up_email_tries); }},
      {"post-free-attempts", "N",
       "post-assessment attempts that did not pass before each further one must wait, twice as long each time (default 3)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 1000, c.post_free_attempts); }},
      {"post-wait-minutes", "N", "the first of those waits (default 1)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 24 * 60, c.post_wait_minutes); }},
      {"post-wait-max-minutes", "N", "the longest of those waits (default 60)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 24 * 60, c.post_wait_max_minutes); }},
      {"post-daily-attempts", "N", "post-assessment attempts one participant may make in 24 hours (default 20)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 10000, c.post_daily_attempts); }},
      {"session-hash-queue", "N",
       "password checks of logged-in participants (profile saves) that may wait for a free slot, one per "
       "participant; more are answered 503 (default 32)",
       [](Config& c, const std::string& v) { return to_int(v, 0, 100000, c.session_hash_queue); }},
      {"idempotency-days", "N",
       "how long the answer to a record sent with an Idempotency-Key is kept for its repeats (default 7)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 365, c.idempotency_days); }},
      {"progress-pace", "on|off",
       "keep the saved video position from running ahead of the time since the activity started "
       "(by more than --progress-margin-seconds) (default on)",
       [](Config& c, const std::string& v) { return on_off(v, c.progress_pace); }},
      {"progress-margin-seconds", "N", "how far the saved position may run ahead of that time (default 120)",
       [](Config& c, const std::string& v) { return to_int(v, 0, 24 * 3600, c.progress_margin_seconds); }},
      {"access-log", "on|off", "log one line per request: method, path (never the query), status (default off)",
       [](Config& c, const std::string& v) {
         if (v != "on" && v != "off") return std::string("must be on or off");
         c.access_log = v == "on";
         return std::string();
       }},
      {"metrics-listen", "HOST:PORT",
       "serve /metrics (Prometheus text format, plain HTTP) on this loopback address (default off)",
       [](Config& c, const std::string& v) {
         Config t;
         if (auto e = set_listen(t, v); !e.empty()) return e;
         if (!metrics::is_loopback(t.host)) return std::string("must be a loopback address (127.0.0.1, ::1 or localhost)");
         c.metrics_host = t.host;
         c.metrics_port = t.port;
         return std::string();
       }},
      {"console-listen", "HOST:PORT",
       "serve the provider's console (HTTPS, the server's certificate) on this address; pages under /console/ "
       "(default off)",
       [](Config& c, const std::string& v) {
         Config t;
         if (auto e = set_listen(t, v); !e.empty()) return e;
         c.console_host = t.host;
         c.console_port = t.port;
         return std::string();
       }},
      {"followup-weeks", "N,N", "weeks after completion at which learners who stated an intent to change are asked "
       "whether they made it (default 4,12)",
       [](Config& c, const std::string& v) {
         std::vector<int> weeks;
         std::stringstream ss(v);
         std::string part;
         while (std::getline(ss, part, ',')) {
           int w = 0;
           if (auto e = to_int(text::trim(part), 1, 520, w); !e.empty()) return "each " + e;
           weeks.push_back(w);
         }
         if (weeks.empty()) return std::string("must name at least one week");
         std::sort(weeks.begin(), weeks.end());
         weeks.erase(std::unique(weeks.begin(), weeks.end()), weeks.end());
         c.followup_weeks = weeks;
         return std::string();
       }},
      {"retention-years", "N", "years completion records are kept; older participants are erased (default 6)",
       [](Config& c, const std::string& v) { return to_int(v, 1, 100, c.retention_years); }},
      {"report-dir", "DIR", "the folder of the CSV reports, written again when a participant is erased (default none)",
       [](Config& c, const std::string& v) { c.report_dir = v; return std::string(); }},
      {"ready-file", "FILE", "once listening, write the port number to FILE (for scripts and tests)",
       [](Config& c, const std::string& v) { c.ready_file = v; return std::string(); }},
  };
  return list;
}

const Setting* find_setting(const std::string& key) {
  for (const auto& s : settings())
    if (key == s.key) return &s;
  return nullptr;
}

std::string env_name(const std::string& key) {
  std::string n = "COURSE_SERVER_";
  for (char c : key) n += c == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
  return n;
}

using text::trim;

fs::path self_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

}  // namespace

std::string default_content_dir() {
  fs::path installed = self_dir().parent_path() / "share" / "solvane" / "content";
  if (fs::is_regular_file(installed / "course.json")) return installed.string();
#ifdef SOLVANE_SOURCE_CONTENT_DIR
  if (fs::is_regular_file(fs::path(SOLVANE_SOURCE_CONTENT_DIR) / "course.json")) return SOLVANE_SOURCE_CONTENT_DIR;
#endif
  return installed.string();
}

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string s = *e;
    auto eq = s.find('=');
    if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
  }
  return env;
}

std::vector<std::string> setting_keys() {
  std::vector<std::string> keys;
  for (const auto& s : settings()) keys.push_back(s.key);
  return keys;
}

std::string help_text() {
  std::ostringstream o;
  o << "Usage: course-server [OPTIONS]\n"
       "       course-server report --out DIR [OPTIONS]   (the provider's CSV records; report --help)\n"
       "       course-server check-config [OPTIONS]       (the settings in force, checked)\n"
       "       course-server backup --out FILE [OPTIONS]  (a copy of the SQLite database, while running)\n"
       "       course-server restore --from FILE [OPTIONS] (a backup put back; the server stopped)\n"
       "       course-server staff add|list|remove ...    (the console's staff accounts; staff --help)\n"
       "       course-server participant export|erase EMAIL ... (one learner's data; participant --help)\n"
       "\n"
       "The course server: the HTTPS JSON API that the Solvane app calls, the case videos\n"
       "(/media/FILE, with byte ranges), the intervention-plan downloads (/plans/FILE) and\n"
       "/crossdomain.xml. Every API request is a POST to /api/...; see docs/api.md.\n"
       "\n"
       "Options (each also settable as \"key = value\" in the config file, or as the\n"
       "environment variable shown; flags win over the environment, which wins over the file):\n"
       "\n";
  auto line = [&](const std::string& flag, const std::string& env, const std::string& help) {
    std::string left = "  " + flag;
    o << left;
    if (left.size() + 2 <= 28) o << std::string(28 - left.size(), ' ');  // two spaces at least: tools split on them
    else o << "\n" << std::string(28, ' ');
    o << help << "\n" << std::string(28, ' ') << "[" << env << "]\n";
  };
  line("--config FILE", "COURSE_SERVER_CONFIG", "read settings from FILE first");
  for (const auto& s : settings()) line(std::string("--") + s.key + " " + s.arg, env_name(s.key), s.help);
  o << "  --check                   load and check the content and the settings, then exit\n"
       "  --help                    show this text and exit\n"
       "\n"
       "On first start without --cert/--key the server makes a local certificate authority\n"
       "(DATA/ca.pem) and a certificate for localhost and 127.0.0.1 signed by it, and prints\n"
       "where the CA is: make the app and the media player trust that file.\n"
       "\n"
       "Passwords and login tokens are never written to the log. Keep DATA private: it holds\n"
       "the database and the CA's key.\n";
  return o.str();
}

ParseResult parse_config(int argc, char** argv, const std::map<std::string, std::string>& env) {
  ParseResult r;
  Config c;
  std::vector<std::pair<std::string, std::string>> flags;
  std::string config_file;
  if (auto it = env.find("COURSE_SERVER_CONFIG"); it != env.end()) config_file = it->second;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      r.message = help_text();
      return r;
    }
    if (a == "--check") {
      c.check_only = true;
      continue;
    }
    if (a.rfind("--", 0) != 0) {
      r.exit_code = 2;
      r.message = "course-server: unexpected argument \"" + a + "\" (see --help)\n";
      return r;
    }
    std::string key = a.substr(2), value;
    auto eq = key.find('=');
    if (eq != std::string::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
    } else {
      if (i + 1 >= argc) {
        r.exit_code = 2;
        r.message = "course-server: --" + key + " needs a value (see --help)\n";
        return r;
      }
      value = argv[++i];
    }
    if (key == "config") {
      config_file = value;
      continue;
    }
    if (!find_setting(key)) {
      r.exit_code = 2;
      r.message = "course-server: unknown option --" + key + " (see --help)\n";
      return r;
    }
    flags.emplace_back(key, value);
  }

  auto apply = [&](const std::string& key, const std::string& value, const std::string& source) -> bool {
    const Setting* s = find_setting(key);
    if (!s) {
      r.exit_code = 2;
      r.message = "course-server: " + source + ": unknown setting \"" + key + "\"\n";
      return false;
    }
    std::string err = s->apply(c, value);
    if (!err.empty()) {
      r.exit_code = 2;
      r.message = "course-server: " + source + ": " + key + " " + err + "\n";
      return false;
    }
    r.given[key] = {source, value};
    return true;
  };

  r.config_file = config_file;
  if (!config_file.empty()) {
    std::ifstream in(config_file);
    if (!in) {
      r.exit_code = 2;
      r.message = "course-server: cannot read the config file " + config_file + "\n";
      return r;
    }
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      std::string t = trim(line);
      if (t.empty() || t[0] == '#') continue;
      auto eq = t.find('=');
      if (eq == std::string::npos) {
        r.exit_code = 2;
        r.message = "course-server: " + config_file + ":" + std::to_string(n) + ": expected key = value\n";
        return r;
      }
      if (!apply(trim(t.substr(0, eq)), trim(t.substr(eq + 1)), config_file + ":" + std::to_string(n))) return r;
    }
  }
  for (const auto& s : settings()) {
    auto it = env.find(env_name(s.key));
    if (it != env.end() && !apply(s.key, it->second, it->first)) return r;
  }
  for (const auto& [k, v] : flags)
    if (!apply(k, v, "--" + k)) return r;

  if (c.cert.empty() != c.key.empty()) {
    r.exit_code = 2;
    r.message = "course-server: --cert and --key go together\n";
    return r;
  }
  if (c.content_dir.empty()) c.content_dir = default_content_dir();
  if (c.media_dir.empty()) c.media_dir = (fs::path(c.data_dir) / "media").string();
  if (c.plans_dir.empty()) c.plans_dir = (fs::path(c.content_dir) / "plans").string();
  if (c.outbox_dir.empty()) c.outbox_dir = (fs::path(c.data_dir) / "outbox").string();
  r.config = c;
  return r;
}

std::optional<Config> subcommand_config(std::vector<std::string>& rest, const std::map<std::string, std::string>& env,
                                        int& exit_code) {
  std::vector<char*> args;
  for (auto& s : rest) args.push_back(s.data());
  args.push_back(nullptr);
  ParseResult parsed = parse_config(int(rest.size()), args.data(), env);
  if (!parsed.config) {
    std::cerr << parsed.message;
    exit_code = parsed.exit_code ? parsed.exit_code : 2;
  }
  return parsed.config;
}

}  // namespace solvane
