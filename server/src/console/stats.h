// The console's numbers, read from the database: totals only, never who.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content.h"
#include "db/database.h"

namespace solvane::stats {

using Counts = std::vector<std::pair<std::string, int64_t>>;

struct Overview {
  Counts funnel;       // signed up, started, ... certificate issued
  Counts weeks;        // completions per week (Monday, UTC), the last 12 weeks to now
  Counts professions;  // certificates by degree
  Counts credits;      // certificates by the credit claimed
  double credits_total = 0;
};
Overview overview(const Content& content, db::Database& db, int64_t now);

struct TopicOutcome {
  std::string topic;
  int64_t before_answers = 0, before_right = 0;  // the case decision points
  int64_t after_answers = 0, after_right = 0;    // the post-assessment (each learner's latest attempt)
};
struct ItemStat {
  int64_t id = 0;
  std::string text;
  int topic = 0;
  int64_t n = 0;
  double difficulty = 0;              // share right
  std::optional<double> discrimination;  // point-biserial against the rest of the test
};
struct FollowUpTally {
  std::string intent;
  int weeks = 0;
  int64_t made = 0, partly = 0, not_yet = 0;
};
struct Outcomes {
  std::vector<TopicOutcome> topics;
  std::vector<ItemStat> items;
  Counts intents;
  std::vector<std::string> intent_texts;  // "Other change" texts
  std::vector<FollowUpTally> followups;
  std::vector<std::pair<int, std::pair<int64_t, int64_t>>> followup_waves;  // weeks → sent, answered
  std::vector<std::string> barriers;
};
Outcomes outcomes(const Content& content, db::Database& db);

struct EvalRow {
  std::string label;  // empty for a choice question
  Counts counts;
};
struct EvalResult {
  int64_t id = 0;
  std::string question, type;
  int64_t respondents = 0;
  std::vector<EvalRow> rows;
  std::vector<std::string> other_texts;
};
std::vector<EvalResult> evaluation(const Content& content, db::Database& db);

// Point-biserial correlation of a 0/1 item with a score; nothing when either does not vary.
std::optional<double> point_biserial(const std::vector<int>& item, const std::vector<double>& score);

}  // namespace solvane::stats
