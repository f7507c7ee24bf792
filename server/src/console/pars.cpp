#include "console/pars.h"

#include <cstring>
#include <map>

#include "report.h"
#include "text.h"

namespace solvane::pars {
using db::Conn;

namespace {
constexpr int64_t kDay = 24 * 3600 * 1000LL;
int days_in(int64_t month) {
  static const int d[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month >= 1 && month <= 12 ? d[month - 1] : 0;
}
}  // namespace

const std::vector<std::pair<std::string, std::string>>& boards() {
  static const std::vector<std::pair<std::string, std::string>> list = {
      {"ABIM", "American Board of Internal Medicine"},
      {"ABFM", "American Board of Family Medicine"},
      {"ABP", "American Board of Pediatrics"},
      {"ABA", "American Board of Anesthesiology"},
      {"ABPath", "American Board of Pathology"},
      {"ABS", "American Board of Surgery"},
      {"ABO", "American Board of Ophthalmology"},
      {"ABOto", "American Board of Otolaryngology – Head and Neck Surgery"},
  };
  return list;
}

std::string check(const std::string& board, const std::string& board_id, int64_t month, int64_t day) {
  bool known = false;
  for (const auto& [abbr, name] : boards()) known = known || abbr == board;
  if (!known) return "Please choose your board.";
  if (board_id.empty() || board_id.size() > 20) return "Please enter your board ID (up to 20 letters and digits).";
  for (char c : board_id)
    if (!std::isalnum(static_cast<unsigned char>(c))) return "The board ID has letters and digits only.";
  if (month < 1 || month > 12) return "Please choose the month of your birth.";
  if (day < 1 || day > days_in(month)) return "Please choose a day of that month.";
  return {};
}

std::vector<Row> rows(const Content& content, db::Database& db, int64_t now) {
  std::vector<Row> out;
  const EvalQuestion* claim = content.credit_claim_question();
  db.read([&](Conn& c) {
    std::map<int64_t, int64_t> claims;
    if (claim)
      for (const auto& r : c.q("SELECT participant_id, answer_id FROM evaluation_answer WHERE question_id = ? AND "
                               "answer_id IS NOT NULL",
                               claim->id)
                               .rows)
        claims[r.i64(0)] = r.i64(1);
    for (const auto& r : c.q("SELECT b.participant_id, b.board, b.board_id, p.first_name, p.last_name, b.birth_month, "
                             "b.birth_day, c.completed_at, b.consented_at, b.reported_at FROM pars_consent b "
                             "JOIN participant p ON p.id = b.participant_id LEFT JOIN certificate c ON "
                             "c.participant_id = b.participant_id WHERE p.erased_at IS NULL ORDER BY b.participant_id")
                             .rows) {
      Row row;
      row.participant_id = r.i64(0);
      row.board = r.str(1);
      row.board_id = r.str(2);
      row.first_name = text::trim(r.str(3));
      row.last_name = text::trim(r.str(4));
      row.birth_month = r.opt_i64(5);
      row.birth_day = r.opt_i64(6);
      row.completed_at = r.opt_i64(7);
      row.consented_at = r.i64(8);
      row.reported_at = r.opt_i64(9);
      row.credit_type = content.certificate.credit_name;  // without the italics' markup
      for (const char* tag : {"<i>", "</i>"})
        for (size_t at; (at = row.credit_type.find(tag)) != std::string::npos;) row.credit_type.erase(at, std::strlen(tag));
      auto cl = claims.find(row.participant_id);
      // Only a claim the physician made is reported, never one assumed.
      row.credits = content.claimed_credit(cl == claims.end() ? std::nullopt : std::optional(cl->second)).value_or("");
      if (row.credits.empty()) row.problems.push_back("no credit claimed");
      if (row.first_name.empty()) row.problems.push_back("first name missing");
      if (row.last_name.empty()) row.problems.push_back("last name missing");
      std::string why = check(row.board, row.board_id, row.birth_month.value_or(0), row.birth_day.value_or(0));
      if (!why.empty()) row.problems.push_back("board details: " + why);
      if (!row.completed_at) row.problems.push_back("no completion (certificate) yet");
      if (row.completed_at && !row.reported_at) row.days_unreported = (now - *row.completed_at) / kDay;
      out.push_back(row);
    }
  });
  return out;
}

std::string export_csv(const Content& content, db::Database& db, int64_t now, size_t& exported, size_t& left_out) {
  exported = left_out = 0;
  std::string csv = report::csv_record({"board", "board_id", "first_name", "last_name", "birth_month", "birth_day",
                                        "completion_date", "credit_type", "credits_claimed"});
  std::vector<int64_t> done;
  for (const Row& r : rows(content, db, now)) {
    if (!r.problems.empty()) {
      ++left_out;
      continue;
    }
    csv += report::csv_record({r.board, r.board_id, r.first_name, r.last_name, std::to_string(*r.birth_month),
                               std::to_string(*r.birth_day), text::format_utc(*r.completed_at, "%m/%d/%Y"),
                               r.credit_type, r.credits});
    done.push_back(r.participant_id);
    ++exported;
  }
  if (!done.empty())
    db.write([&](Conn& c) {
      for (int64_t pid : done)
        c.q("UPDATE pars_consent SET reported_at = ? WHERE participant_id = ? AND reported_at IS NULL", now, pid);
    });
  return csv;
}

}  // namespace solvane::pars
