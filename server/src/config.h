// Settings: built-in defaults, then a config file, then environment variables, then flags.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace solvane {

struct Config {
  std::string host = "127.0.0.1";
  int port = 8443;
  std::string data_dir = "data";
  std::string db;  // empty: SQLite in data_dir
  int db_pool = 16;
  std::string content_dir;  // empty: found next to the program (see default_content_dir)
  std::string media_dir;    // empty: data_dir/media
  std::string plans_dir;    // empty: content_dir/plans
  std::string outbox_dir;   // empty: data_dir/outbox
  std::string smtp_url;
  std::string mail_from = "no-reply@localhost";
  std::string cert, key;    // both empty: the local CA and certificate in data_dir
  int workers = 256;
  int loops = 0;
  int connections_per_address = 512;
  int drain_seconds = 0;
  std::string trusted_proxies;  // addresses and ranges whose X-Forwarded-For / Forwarded are believed
  int max_connections = 0;  // 0: from the open-file limit
  std::string log_file;  // empty: stdout and stderr as they are
  std::string public_url;  // empty: https://<host>:<port>/
  size_t max_body = 64 * 1024;
  // The front's deadlines (see FrontDeadlines in http.h).
  int handshake_timeout_ms = 10000;
  int idle_timeout_ms = 5000;
  int head_timeout_ms = 10000;
  int body_timeout_ms = 10000;
  int min_body_rate = 1024;
  int body_rate_grace_ms = 5000;
  int write_timeout_ms = 30000;
  int session_hours = 12;
  int session_idle_minutes = 30;
  int sessions_per_participant = 10;
  int reset_hours = 24;
  std::string smtp_password_file;
  std::string smtp_ca_file;  // trusted for the relay's certificate, besides the system's CAs
  bool smtp_plain = false;  // a relay without TLS may be used (only for a relay on a trusted link)
  int login_tries = 5;
  int login_address_tries = 30;
  int login_delay_seconds = 1;
  int login_delay_max_minutes = 15;
  int hash_queue = 32;
  int certificate_mail_gap_minutes = 5;
  int certificate_mail_daily = 5;
  int certificate_mail_hourly = 200;
  int mail_hourly = 200;
  int reset_address_tries = 10;
  int reset_email_tries = 3;
  int sign_ups_per_address = 200;
  int sign_up_email_tries = 5;
  int post_free_attempts = 3;
  int post_wait_minutes = 1;
  int post_wait_max_minutes = 60;
  int post_daily_attempts = 20;
  int session_hash_queue = 32;
  int idempotency_days = 7;
  bool progress_pace = true;
  int progress_margin_seconds = 120;
  bool access_log = false;
  std::string ready_file;
  std::string metrics_host;  // empty: no /metrics listener
  int metrics_port = 0;
  bool check_only = false;
  std::string console_host;  // empty: no console
  int console_port = 0;
  std::vector<int> followup_weeks = {4, 12};  // commitment-to-change e-mails after completion
  int retention_years = 6;
  std::string report_dir;  // reports an erase writes again
};

struct ParseResult {
  std::optional<Config> config;  // absent: exit with exit_code after printing message
  int exit_code = 0;
  std::string message;
  // Where each setting given came from ("FILE:LINE", "COURSE_SERVER_X", "--x") and its text.
  std::map<std::string, std::pair<std::string, std::string>> given;
  std::string config_file;  // the config file read, if any
};

// env: the process environment as name → value.
ParseResult parse_config(int argc, char** argv, const std::map<std::string, std::string>& env);
// The settings of a subcommand (report, staff, participant): the words it did not take itself,
// read as the server's own flags (rest[0] the program's name), config file and environment.
// Nothing, with the message printed and exit_code set, when they are not valid.
std::optional<Config> subcommand_config(std::vector<std::string>& rest, const std::map<std::string, std::string>& env,
                                        int& exit_code);
std::map<std::string, std::string> environment();
std::string help_text();
// Every setting's key, in --help order.
std::vector<std::string> setting_keys();

// The course content next to the installed program (<prefix>/share/solvane/content), or the
// source tree's server/content when run from a build directory.
std::string default_content_dir();

}  // namespace solvane
