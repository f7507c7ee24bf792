// The provider's staff: accounts apart from the participants', with a role and, for admins, a
// TOTP second factor. `course-server staff add|list|remove`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace solvane::staff {

enum class Role { reviewer, admin };
const char* role_name(Role r);

struct Account {
  int64_t id = 0;
  std::string email;
  Role role = Role::reviewer;
  std::string password_hash;
  std::optional<std::string> totp_secret;
  int64_t totp_last_step = 0;
  int64_t created_at = 0;
};

std::optional<Account> find(db::Database& db, const std::string& email_norm);
std::vector<Account> list(db::Database& db);
// The TOTP secret made for an admin (base32), or empty for a reviewer. Throws when the address
// has an account already.
std::string add(db::Database& db, const std::string& email_norm, Role role, const std::string& password_hash,
                int64_t now);
bool remove(db::Database& db, const std::string& email_norm);
// Takes a TOTP step for the account: false when it (or a later one) was used already, so that
// a code seen once cannot log in again.
bool use_totp_step(db::Database& db, int64_t staff_id, uint64_t step);

// `course-server staff ...`: argv[0] is "staff".
int run(int argc, char** argv, const std::map<std::string, std::string>& env);

}  // namespace solvane::staff
