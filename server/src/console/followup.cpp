#include "console/followup.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "console/records.h"
#include "console/tokens.h"
#include "log.h"
#include "text.h"

namespace solvane {
namespace fs = std::filesystem;
using db::Conn;
using db::Row;

namespace {
constexpr int64_t kDay = 24 * 3600 * 1000LL;
constexpr int64_t kWeek = 7 * kDay;

std::string day_text(int64_t ms) { return text::format_utc(ms, "%B %d, %Y"); }
}  // namespace

FollowUps::FollowUps(const Content& content, db::Database& db, mail::Mailer& mailer, const Clock& clock,
                     FollowUpOptions o)
    : content_(content), db_(db), mailer_(mailer), clock_(clock), opt_(std::move(o)), key_(tokens::site_key(db)) {
  if (!opt_.public_url.empty() && opt_.public_url.back() != '/') opt_.public_url += '/';
}

FollowUps::~FollowUps() { stop(); }

std::string FollowUps::followup_link(int64_t id) const {
  return opt_.public_url + "learner/followup?t=" + tokens::sign(key_, "f" + std::to_string(id));
}

std::string FollowUps::board_link(int64_t pid) const {
  return opt_.public_url + "learner/board?t=" + tokens::sign(key_, "b" + std::to_string(pid));
}

RoundResult FollowUps::run_round() {
  RoundResult res;
  int64_t now = clock_.now_ms();
  const EvalQuestion* q = content_.intent_question();
  if (q && !opt_.weeks.empty()) {
    std::vector<db::Value> params;
    params.emplace_back(std::in_place_type<int64_t>, q->id);
    std::string in;
    for (const EvalItem& a : q->answers)
      if (!a.no_change) {
        in += in.empty() ? "?" : ", ?";
        params.emplace_back(std::in_place_type<int64_t>, a.id);
      }
    struct Learner {
      int64_t pid, completed;
      std::string email, name;
      std::vector<std::string> intents;
    };
    std::map<int64_t, Learner> due;
    std::set<std::pair<int64_t, int64_t>> had;
    db_.read([&](Conn& c) {
      auto rows = c.run(
          "SELECT e.participant_id, e.evaluation_at, p.email, p.first_name, p.last_name, a.answer_id, a.other_text "
          "FROM enrolment e JOIN participant p ON p.id = e.participant_id "
          "JOIN evaluation_answer a ON a.participant_id = e.participant_id AND a.question_id = ? "
          "WHERE a.answer_id IN (" + in + ") AND e.post_passed_at IS NOT NULL AND e.evaluation_at IS NOT NULL "
          "AND p.erased_at IS NULL AND NOT EXISTS (SELECT 1 FROM followup_optout o WHERE o.participant_id = "
          "e.participant_id) ORDER BY e.participant_id, a.answer_id",
          params);
      for (const Row& r : rows.rows) {
        if (r.i64(1) + int64_t(opt_.weeks.front()) * kWeek > now) continue;
        Learner& l = due[r.i64(0)];
        l.pid = r.i64(0);
        l.completed = r.i64(1);
        l.email = r.str(2);
        l.name = text::trim(r.str(3) + " " + r.str(4));
        const EvalItem* it = q->answer(r.i64(5));
        std::string intent = it ? it->text : "";
        if (it && it->other && !r.null(6)) intent = r.str(6);
        l.intents.push_back(intent);
      }
      for (const Row& r : c.q("SELECT participant_id, weeks FROM followup").rows) had.insert({r.i64(0), r.i64(1)});
    });
    for (auto& entry : due) {
      // Named, not bound: the write below captures them.
      const int64_t pid = entry.first;
      Learner& l = entry.second;
      // The latest wave that is due; the earlier ones the server missed (it was down, or the
      // setting changed) are recorded as skipped rather than sent late, one after the other.
      int wave = 0;
      for (int w : opt_.weeks)
        if (l.completed + int64_t(w) * kWeek <= now) wave = w;
      if (had.count({pid, wave})) continue;
      int64_t id = 0;
      db_.write([&](Conn& c) {
        for (int w : opt_.weeks) {
          if (w >= wave || had.count({pid, w})) continue;
          auto s = c.q("INSERT INTO followup (participant_id, weeks, due_at, skipped) VALUES (?, ?, ?, 1) "
                       "ON CONFLICT (participant_id, weeks) DO NOTHING RETURNING id",
                       pid, w, l.completed + int64_t(w) * kWeek);
          res.skipped += int(!s.empty());
        }
        auto r = c.q("INSERT INTO followup (participant_id, weeks, due_at) VALUES (?, ?, ?) "
                     "ON CONFLICT (participant_id, weeks) DO NOTHING RETURNING id",
                     pid, wave, l.completed + int64_t(wave) * kWeek);
        if (!r.empty()) id = r.one().i64(0);
      });
      if (!id) continue;  // another server took it
      mail::Message m;
      m.from_name = content_.mail.from_name;
      m.from_address = opt_.mail_from;
      m.to = l.email;
      m.subject = "Have you made the change you intended? " + content_.certificate.course_title;
      std::string list;
      for (const auto& i : l.intents) list += "  - " + i + "\n";
      m.text = "Dear " + l.name + ",\n\nWhen you completed \"" + content_.certificate.course_title + "\" on " +
               day_text(l.completed) + ", you said you would change your practice:\n\n" + list +
               "\nHave you made the change you intended? Two minutes, no login needed:\n\n" + followup_link(id) +
               "\n\nIf you would rather not have these e-mails, open the link and choose \"No more e-mails\".\n";
      try {
        mailer_.send(m);
        db_.write([&](Conn& c) { c.q("UPDATE followup SET sent_at = ? WHERE id = ?", now, id); });
        ++res.sent;
      } catch (const std::exception& e) {
        // Given back, so that the next round tries again.
        log::error("mail-failed", std::string("a follow-up e-mail could not be sent: ") + e.what());
        db_.write([&](Conn& c) { c.q("DELETE FROM followup WHERE id = ? AND sent_at IS NULL", id); });
      }
    }
  }

  // Temporary passwords in the outbox: gone once their day is over.
  std::error_code ec;
  if (!opt_.outbox_dir.empty() && fs::is_directory(opt_.outbox_dir, ec)) {
    mail::Message probe;
    probe.to = "x@y";
    probe.subject = content_.mail.password_subject;
    std::string rendered = mail::render(probe);
    size_t s = rendered.find("\r\nSubject: ");
    std::string subject_line = s == std::string::npos ? "" : rendered.substr(s + 2, rendered.find("\r\n", s + 2) - s - 2);
    for (const auto& f : fs::directory_iterator(opt_.outbox_dir, ec)) {
      if (f.path().extension() != ".eml" || !f.is_regular_file(ec)) continue;
      struct stat st{};
      if (::stat(f.path().c_str(), &st) != 0) continue;
      int64_t written = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
      if (now - written < kDay) continue;
      std::ifstream in(f.path(), std::ios::binary);
      std::string line;
      bool password = false;
      while (std::getline(in, line) && line != "\r" && !line.empty()) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == subject_line) password = true;
      }
      if (password && fs::remove(f.path(), ec)) ++res.passwords_removed;
    }
  }

  // Participants past the retention time (from their last step in the course).
  int64_t cutoff = now - int64_t(opt_.retention_years) * 36525 * kDay / 100;
  std::vector<int64_t> old;
  db_.read([&](Conn& c) {
    for (const Row& r : c.q("SELECT p.id, p.created_at, p.updated_at, e.started_at, e.evaluation_at, "
                            "e.evaluation_updated_at, c.completed_at, c.sent_at FROM participant p "
                            "LEFT JOIN enrolment e ON e.participant_id = p.id LEFT JOIN certificate c ON "
                            "c.participant_id = p.id WHERE p.erased_at IS NULL AND p.created_at < ?",
                            cutoff)
                            .rows) {
      int64_t last = 0;
      for (size_t i = 1; i < 8; ++i)
        if (!r.null(i)) last = std::max(last, r.i64(i));
      if (last < cutoff) old.push_back(r.i64(0));
    }
  });
  for (int64_t pid : old) {
    records::erase(content_, db_, pid, opt_.outbox_dir, opt_.report_dir, "retention", now);
    ++res.erased;
  }
  return res;
}

void FollowUps::start(int64_t interval_ms) {
  thread_ = std::thread([this, interval_ms] {
    std::unique_lock lk(mu_);
    while (!stopping_) {
      lk.unlock();
      try {
        RoundResult r = run_round();
        if (r.sent || r.erased)
          log::notice("followup-round", std::to_string(r.sent) + " follow-up e-mails sent, " + std::to_string(r.erased) +
                                            " participants past the retention time erased",
                      {{"sent", int64_t(r.sent)}, {"erased", int64_t(r.erased)}});
      } catch (const std::exception& e) {
        log::error("followup-round-failed", std::string("the scheduled round failed: ") + e.what());
      }
      lk.lock();
      cv_.wait_for(lk, std::chrono::milliseconds(interval_ms), [this] { return stopping_; });
    }
  });
}

void FollowUps::stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace solvane
