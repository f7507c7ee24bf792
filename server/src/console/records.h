// One participant's whole record: what the console shows, what `participant export` writes,
// and the erase both the console and `participant erase` run.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "content.h"
#include "db/database.h"

namespace solvane::records {

using nlohmann::json;

// The participant with this (normalised) address, unless erased.
std::optional<int64_t> find(db::Database& db, const std::string& email_norm);
// Everything held about pid, as JSON (nothing for an unknown or erased participant).
std::optional<json> participant(const Content& content, db::Database& db, int64_t pid);

struct Erasure {
  bool found = false;
  size_t outbox_removed = 0;
  bool reports_rewritten = false;
};
// Removes pid's personal data from the database (the anonymous row and its answers stay, so
// that the totals hold), from the outbox's e-mails and, by writing them again, from the
// report files in report_dir; notes it in the audit log under `actor`.
Erasure erase(const Content& content, db::Database& db, int64_t pid, const std::string& outbox_dir,
              const std::string& report_dir, const std::string& actor, int64_t now);

// A line in the audit log.
void audit(db::Database& db, int64_t now, const std::string& actor, const std::string& action,
           const std::string& subject);

// `course-server participant export|erase EMAIL ...`: argv[0] is "participant".
int run(int argc, char** argv, const std::map<std::string, std::string>& env);

}  // namespace solvane::records
