// Signed links in learners' e-mails (follow-ups, board reporting): payload.MAC, HMAC-SHA256
// under a key kept in the database, so that every server on one database accepts them.
#pragma once

#include <optional>
#include <string>

#include "db/database.h"

namespace solvane::tokens {

// The key, made on first use.
std::string site_key(db::Database& db);
std::string sign(const std::string& key, const std::string& payload);
// The payload of a token signed with key; nothing when it was not.
std::optional<std::string> verify(const std::string& key, const std::string& token);

}  // namespace solvane::tokens
