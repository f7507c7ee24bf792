#include "console/staff.h"

#include <filesystem>
#include <fstream>
#include <iostream>

#include "api.h"
#include "config.h"
#include "console/totp.h"
#include "crypto.h"
#include "text.h"

namespace solvane::staff {
using db::Conn;
using db::Row;

const char* role_name(Role r) { return r == Role::admin ? "admin" : "reviewer"; }

namespace {
Account from_row(const Row& r) {
  Account a;
  a.id = r.i64(0);
  a.email = r.str(1);
  a.role = r.str(2) == "admin" ? Role::admin : Role::reviewer;
  a.password_hash = r.str(3);
  a.totp_secret = r.opt_str(4);
  a.totp_last_step = r.i64(5);
  a.created_at = r.i64(6);
  return a;
}
constexpr const char* kColumns = "id, email_norm, role, password_hash, totp_secret, totp_last_step, created_at";
}  // namespace

std::optional<Account> find(db::Database& db, const std::string& email_norm) {
  auto r = db.query(std::string("SELECT ") + kColumns + " FROM staff WHERE email_norm = ?", {email_norm});
  if (r.empty()) return std::nullopt;
  return from_row(r.one());
}

std::vector<Account> list(db::Database& db) {
  std::vector<Account> out;
  for (const Row& r : db.query(std::string("SELECT ") + kColumns + " FROM staff ORDER BY email_norm", {}).rows)
    out.push_back(from_row(r));
  return out;
}

std::string add(db::Database& db, const std::string& email_norm, Role role, const std::string& password_hash,
                int64_t now) {
  std::string secret = role == Role::admin ? totp::new_secret() : std::string();
  bool taken = false;
  db.write([&](Conn& c) {
    auto r = c.q("INSERT INTO staff (email_norm, role, password_hash, totp_secret, created_at) VALUES (?, ?, ?, ?, ?) "
                 "ON CONFLICT (email_norm) DO NOTHING RETURNING id",
                 email_norm, role_name(role), password_hash,
                 secret.empty() ? std::optional<std::string>() : std::optional<std::string>(secret), now);
    taken = r.empty();
  });
  if (taken) throw std::runtime_error(email_norm + " has a staff account already");
  return secret;
}

bool remove(db::Database& db, const std::string& email_norm) {
  bool gone = false;
  db.write([&](Conn& c) { gone = c.q("DELETE FROM staff WHERE email_norm = ?", email_norm).changes > 0; });
  return gone;
}

bool use_totp_step(db::Database& db, int64_t staff_id, uint64_t step) {
  bool ok = false;
  db.write([&](Conn& c) {
    ok = c.q("UPDATE staff SET totp_last_step = ? WHERE id = ? AND totp_last_step < ?", int64_t(step), staff_id,
             int64_t(step))
             .changes > 0;
  });
  return ok;
}

namespace {
std::string help() {
  return "Usage: course-server staff add EMAIL --role admin|reviewer --password-file FILE [server options]\n"
         "       course-server staff list [server options]\n"
         "       course-server staff remove EMAIL [server options]\n"
         "\n"
         "Accounts of the provider's console, apart from the participants'. A reviewer sees the\n"
         "totals (overview, outcomes, evaluation); an admin also learners' records, exports and\n"
         "actions, and logs in with a one-time code: `staff add` prints the otpauth:// address of\n"
         "the admin's TOTP secret once, for an authenticator app. The password is the first line\n"
         "of FILE (at least 12 characters); it is kept as an argon2id hash.\n"
         "\n"
         "Server options: --config FILE, --data DIR, --db URL (as for the server).\n";
}
}  // namespace

int run(int argc, char** argv, const std::map<std::string, std::string>& env) {
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::cout << help();
    return argc < 2 ? 2 : 0;
  }
  std::string verb = argv[1], email, role_text, password_file;
  std::vector<std::string> rest = {"course-server"};
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--role" && i + 1 < argc) role_text = argv[++i];
    else if (a == "--password-file" && i + 1 < argc) password_file = argv[++i];
    else if (i == 2 && a.rfind("--", 0) != 0) email = a;
    else rest.push_back(a);
  }
  auto usage = [&](const std::string& why) {
    std::cerr << "course-server staff: " << why << " (see --help)\n";
    return 2;
  };
  if (verb != "add" && verb != "list" && verb != "remove") return usage("unknown command " + verb);
  if (verb != "list" && email.empty()) return usage("EMAIL is required");
  if (verb != "list" && !valid_email(email)) return usage(email + " is not an e-mail address");
  Role role = Role::reviewer;
  std::string password;
  if (verb == "add") {
    if (role_text != "admin" && role_text != "reviewer") return usage("--role must be admin or reviewer");
    role = role_text == "admin" ? Role::admin : Role::reviewer;
    if (password_file.empty()) return usage("--password-file FILE is required");
    std::ifstream in(password_file);
    if (!in || !std::getline(in, password)) return usage("cannot read the password from " + password_file);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.size() < 12 || password.size() > 256) return usage("the password must have 12 to 256 characters");
  }
  int bad = 0;
  std::optional<Config> settings = subcommand_config(rest, env, bad);
  if (!settings) return bad;
  const Config& cfg = *settings;
  try {
    crypto::init();
    if (cfg.db.empty() && !std::filesystem::exists(cfg.data_dir)) {
      std::filesystem::create_directories(cfg.data_dir);
      std::filesystem::permissions(cfg.data_dir, std::filesystem::perms::owner_all);
    }
    auto database = db::open_database(cfg.db, db::OpenOptions{cfg.data_dir, 1});
    std::string norm = normalise_email(email);
    if (verb == "list") {
      for (const Account& a : list(*database))
        std::cout << a.email << "\t" << role_name(a.role) << "\t" << (a.totp_secret ? "totp" : "-") << "\t"
                  << text::format_utc(a.created_at, "%Y-%m-%dT%H:%M:%SZ") << "\n";
      return 0;
    }
    if (verb == "remove") {
      if (!remove(*database, norm)) {
        std::cerr << "course-server staff: no staff account " << email << "\n";
        return 1;
      }
      std::cout << "course-server staff: removed " << norm << "\n";
      return 0;
    }
    std::string secret = add(*database, norm, role, crypto::hash_password(password),
                             int64_t(std::time(nullptr)) * 1000);
    std::cout << "course-server staff: added " << norm << " (" << role_name(role) << ")\n";
    if (!secret.empty())
      std::cout << "TOTP (shown once; add it to an authenticator app): "
                << totp::uri("Solvane console", norm, secret) << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "course-server staff: " << e.what() << "\n";
  }
  return 1;
}

}  // namespace solvane::staff
