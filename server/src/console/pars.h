// Board reporting: the learners who asked for their completion to be reported to their board
// for maintenance of certification, checked, as the batch of learner completions to upload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "content.h"
#include "db/database.h"

namespace solvane::pars {

// The boards a learner may choose: abbreviation, name.
const std::vector<std::pair<std::string, std::string>>& boards();

struct Row {
  int64_t participant_id = 0;
  std::string board, board_id, first_name, last_name;
  std::optional<int64_t> birth_month, birth_day;
  std::optional<int64_t> completed_at;
  std::string credit_type, credits;
  int64_t consented_at = 0;
  std::optional<int64_t> reported_at;
  std::vector<std::string> problems;  // empty: ready to report
  // Completed but not reported: days since completion; the deadline is 30.
  std::optional<int64_t> days_unreported;
};

std::vector<Row> rows(const Content& content, db::Database& db, int64_t now);
// Due soon (from this many days) or late.
constexpr int64_t kWarnDays = 21;
constexpr int64_t kDeadlineDays = 30;

// The CSV of the rows without problems; they are marked reported at now.
std::string export_csv(const Content& content, db::Database& db, int64_t now, size_t& exported, size_t& left_out);

// Checks a learner's form; empty when it can be stored.
std::string check(const std::string& board, const std::string& board_id, int64_t month, int64_t day);

}  // namespace solvane::pars
