#include "console/records.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "api.h"
#include "config.h"
#include "crypto.h"
#include "log.h"
#include "report.h"
#include "text.h"

namespace solvane::records {
namespace fs = std::filesystem;
using db::Conn;
using db::Row;

namespace {

json time_or_null(const std::optional<int64_t>& ms) {
  if (!ms) return nullptr;
  return text::format_utc(*ms, "%Y-%m-%dT%H:%M:%SZ");
}

json opt(const std::optional<int64_t>& v) { return v ? json(*v) : json(nullptr); }
json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

std::string option_text(const Content& c, int type, const std::optional<int64_t>& id, const std::string& other) {
  if (!id) return {};
  const ProfileOption* o = c.profile_option(type, *id);
  if (!o) return {};
  return o->text == "Other" && !other.empty() ? other : o->text;
}

}  // namespace

std::optional<int64_t> find(db::Database& db, const std::string& email_norm) {
  auto r = db.query("SELECT id FROM participant WHERE email_norm = ? AND erased_at IS NULL", {email_norm});
  if (r.empty()) return std::nullopt;
  return r.one().i64(0);
}

std::optional<json> participant(const Content& content, db::Database& db, int64_t pid) {
  std::optional<json> out;
  db.read([&](Conn& c) {
    auto p = c.q(
        "SELECT email, first_name, middle_initial, last_name, office_phone, address1, address2, city, zip_code, "
        "country_id, state_id, other_state, degree_id, other_degree, specialty_id, other_specialty, "
        "practicing_type_id, other_practicing_type, affiliation_id, other_affiliation, is_confirmed, created_at, "
        "updated_at FROM participant WHERE id = ? AND erased_at IS NULL",
        pid);
    if (p.empty()) return;
    const Row& r = p.one();
    json j;
    j["participant_id"] = pid;
    j["profile"] = {{"email", r.str(0)},
                    {"first_name", r.str(1)},
                    {"middle_initial", opt(r.opt_str(2))},
                    {"last_name", r.str(3)},
                    {"office_phone", r.str(4)},
                    {"address1", r.str(5)},
                    {"address2", r.str(6)},
                    {"city", r.str(7)},
                    {"zip_code", r.str(8)},
                    {"country", option_text(content, 4, r.opt_i64(9), "")},
                    {"state", option_text(content, 3, r.opt_i64(10), r.str(11))},
                    {"degree", option_text(content, 1, r.opt_i64(12), r.str(13))},
                    {"specialty", option_text(content, 2, r.opt_i64(14), r.str(15))},
                    {"practicing_type", option_text(content, 5, r.opt_i64(16), r.str(17))},
                    {"affiliation", option_text(content, 6, r.opt_i64(18), r.str(19))},
                    {"confirmed", r.i64(20) != 0},
                    {"signed_up", time_or_null(r.i64(21))},
                    {"updated", time_or_null(r.i64(22))}};
    auto e = c.q(
        "SELECT enrolled_at, started_at, activity_finished_at, intervention_finished_at, post_passed_at, "
        "evaluation_at, evaluation_updated_at FROM enrolment WHERE participant_id = ?",
        pid);
    json stages = json::object();
    if (!e.empty()) {
      const Row& s = e.one();
      const char* names[] = {"enrolled", "activity_started", "activity_finished", "intervention_plans_done",
                             "post_assessment_passed", "evaluation_submitted", "evaluation_updated"};
      for (size_t i = 0; i < 7; ++i) stages[names[i]] = time_or_null(s.opt_i64(i));
    }
    auto prog = c.q("SELECT furthest, updated_at FROM progress WHERE participant_id = ?", pid);
    if (!prog.empty()) stages["video_position_seconds"] = prog.one().i64(0);
    j["stages"] = stages;

    json decisions = json::array();
    std::map<int64_t, std::vector<int64_t>> chosen;
    for (const Row& o : c.q("SELECT question_id, option_id FROM activity_answer_option WHERE participant_id = ? "
                            "ORDER BY question_id, option_id",
                            pid)
                            .rows)
      chosen[o.i64(0)].push_back(o.i64(1));
    for (const Row& a : c.q("SELECT question_id, topic_id, scored, correct, answered_at FROM activity_answer "
                            "WHERE participant_id = ? ORDER BY answered_at, question_id",
                            pid)
                            .rows) {
      const DecisionQuestion* q = content.decision_question(a.i64(0));
      json opts = json::array();
      for (int64_t id : chosen[a.i64(0)]) {
        const DecisionOption* o = q ? q->option(id) : nullptr;
        opts.push_back({{"id", id}, {"text", o ? o->text : ""}});
      }
      decisions.push_back({{"question_id", a.i64(0)},
                           {"question", q ? q->text : ""},
                           {"topic_id", opt(a.opt_i64(1))},
                           {"scored", a.i64(2) != 0},
                           {"correct", a.i64(3) != 0},
                           {"answered", time_or_null(a.i64(4))},
                           {"chosen", opts}});
    }
    j["decision_points"] = decisions;

    json attempts = json::array();
    for (const Row& t : c.q("SELECT id, created_at, correct, total, score, passed FROM post_attempt "
                            "WHERE participant_id = ? ORDER BY id",
                            pid)
                            .rows) {
      json answers = json::array();
      for (const Row& a : c.q("SELECT question_id, option_id, correct FROM post_answer WHERE attempt_id = ? "
                              "ORDER BY question_id",
                              t.i64(0))
                              .rows) {
        const PostQuestion* q = content.post_question(a.i64(0));
        const PostOption* o = q && !a.null(1) ? q->option(a.i64(1)) : nullptr;
        answers.push_back({{"question_id", a.i64(0)},
                           {"question", q ? q->text : ""},
                           {"answer", o ? json(o->text) : json(nullptr)},
                           {"correct", a.i64(2) != 0}});
      }
      attempts.push_back({{"attempt", attempts.size() + 1},
                          {"submitted", time_or_null(t.i64(1))},
                          {"correct", t.i64(2)},
                          {"out_of", t.i64(3)},
                          {"score_percent", t.f64(4)},
                          {"passed", t.i64(5) != 0},
                          {"answers", answers}});
    }
    j["post_assessment"] = attempts;

    json plans = json::array();
    for (const Row& d : c.q("SELECT plan_id, status, decided_at FROM plan_decision WHERE participant_id = ? "
                            "ORDER BY plan_id",
                            pid)
                            .rows) {
      const Plan* pl = content.plan(d.i64(0));
      plans.push_back({{"plan_id", d.i64(0)},
                       {"plan", pl ? pl->title : ""},
                       {"decision", d.str(1)},
                       {"decided", time_or_null(d.i64(2))}});
    }
    j["intervention_plans"] = plans;

    json eval = json::array();
    for (const Row& a : c.q("SELECT question_id, answer_id, row_id, column_id, content_id, other_text "
                            "FROM evaluation_answer WHERE participant_id = ? ORDER BY question_id, seq",
                            pid)
                            .rows) {
      const EvalQuestion* q = content.eval_question(a.i64(0));
      const EvalItem* ans = q && !a.null(1) ? q->answer(a.i64(1)) : nullptr;
      std::string row, col;
      if (q)
        for (const auto& it : q->rows)
          if (!a.null(2) && it.id == a.i64(2)) row = it.text;
      if (q)
        for (const auto& it : q->columns)
          if (!a.null(3) && it.id == a.i64(3)) col = it.text;
      json item = {{"question_id", a.i64(0)}, {"question", q ? q->text : ""}};
      if (ans) item["answer"] = ans->text;
      if (!row.empty()) item["row"] = row;
      if (!col.empty()) item["column"] = col;
      if (!a.null(4) && q) {
        for (size_t k = 0; k < q->contents.size(); ++k)
          if (q->contents[k] == a.i64(4)) item["step"] = k + 1;
      }
      if (!a.null(5)) item["other_text"] = a.str(5);
      eval.push_back(item);
    }
    j["evaluation"] = eval;

    auto cert = c.q("SELECT number, issued_at, completed_at, sent_at, send_count FROM certificate "
                    "WHERE participant_id = ?",
                    pid);
    j["certificates"] = json::array();
    if (!cert.empty()) {
      const Row& k = cert.one();
      j["certificates"].push_back({{"number", k.str(0)},
                                   {"issued", time_or_null(k.i64(1))},
                                   {"completed", time_or_null(k.i64(2))},
                                   {"last_emailed", time_or_null(k.opt_i64(3))},
                                   {"times_emailed", k.i64(4)}});
    }
    json mails = json::array();
    for (const Row& m : c.q("SELECT kind, sent_at FROM mail_sent WHERE participant_id = ? ORDER BY sent_at", pid).rows)
      mails.push_back({{"kind", m.str(0)}, {"sent", time_or_null(m.i64(1))}});
    auto temp = c.q("SELECT temp_password_sent_at FROM participant WHERE id = ?", pid);
    if (!temp.empty() && !temp.one().null(0))
      mails.push_back({{"kind", "temporary password (the latest)"}, {"sent", time_or_null(temp.one().i64(0))}});
    json followups = json::array();
    for (const Row& f : c.q("SELECT id, weeks, due_at, sent_at, skipped, answered_at FROM followup "
                            "WHERE participant_id = ? ORDER BY weeks",
                            pid)
                            .rows) {
      if (!f.null(3)) mails.push_back({{"kind", "follow-up at " + std::to_string(f.i64(1)) + " weeks"},
                                       {"sent", time_or_null(f.i64(3))}});
      json answers = json::array();
      for (const Row& a : c.q("SELECT answer_id, made, barrier FROM followup_answer WHERE followup_id = ? "
                              "ORDER BY answer_id",
                              f.i64(0))
                              .rows) {
        const EvalQuestion* q = content.intent_question();
        const EvalItem* it = q ? q->answer(a.i64(0)) : nullptr;
        answers.push_back({{"intent", it ? it->text : ""}, {"made", a.str(1)}, {"barrier", opt(a.opt_str(2))}});
      }
      followups.push_back({{"weeks", f.i64(1)},
                           {"due", time_or_null(f.i64(2))},
                           {"sent", time_or_null(f.opt_i64(3))},
                           {"skipped", f.i64(4) != 0},
                           {"answered", time_or_null(f.opt_i64(5))},
                           {"answers", answers}});
    }
    j["follow_ups"] = followups;
    j["follow_up_opt_out"] = nullptr;
    auto out_row = c.q("SELECT at FROM followup_optout WHERE participant_id = ?", pid);
    if (!out_row.empty()) j["follow_up_opt_out"] = time_or_null(out_row.one().i64(0));
    j["emails_sent"] = mails;
    auto pars = c.q("SELECT board, board_id, birth_month, birth_day, consented_at, reported_at FROM pars_consent "
                    "WHERE participant_id = ?",
                    pid);
    j["board_reporting"] = nullptr;
    if (!pars.empty()) {
      const Row& b = pars.one();
      j["board_reporting"] = {{"board", b.str(0)},
                              {"board_id", b.str(1)},
                              {"birth_month", opt(b.opt_i64(2))},
                              {"birth_day", opt(b.opt_i64(3))},
                              {"consented", time_or_null(b.i64(4))},
                              {"reported", time_or_null(b.opt_i64(5))}};
    }
    out = std::move(j);
  });
  return out;
}

void audit(db::Database& db, int64_t now, const std::string& actor, const std::string& action,
           const std::string& subject) {
  db.write([&](Conn& c) {
    c.q("INSERT INTO audit_log (at, staff, action, subject) VALUES (?, ?, ?, ?)", now, actor, action, subject);
  });
}

namespace {

// Old page images of the erased rows stay in SQLite's write-ahead log until a checkpoint.
void checkpoint(db::Database& db) {
  std::string name = db.name();
  if (name.rfind("sqlite:", 0) != 0) return;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(name.substr(7).c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 10000);
    sqlite3_exec(h, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }
  sqlite3_close(h);
}

bool mentions(const std::string& text, const std::string& email_lower) {
  return !email_lower.empty() && text::lower(text).find(email_lower) != std::string::npos;
}

}  // namespace

Erasure erase(const Content& content, db::Database& db, int64_t pid, const std::string& outbox_dir,
              const std::string& report_dir, const std::string& actor, int64_t now) {
  Erasure done;
  std::string email;
  db.write([&](Conn& c) {
    auto p = c.q("SELECT email, email_norm FROM participant WHERE id = ? AND erased_at IS NULL", pid);
    if (p.empty()) return;
    done.found = true;
    email = p.one().str(0);
    // The counts of login, sign-up and reset tries are kept under the address.
    c.q("DELETE FROM try_count WHERE name = ?", p.one().str(1));
    c.q("DELETE FROM session WHERE participant_id = ?", pid);
    // Kept answers of records sent with an Idempotency-Key may repeat the profile.
    c.q("DELETE FROM idempotency WHERE participant_id = ?", pid);
    c.q("DELETE FROM pars_consent WHERE participant_id = ?", pid);
    c.q("UPDATE followup_answer SET barrier = NULL WHERE followup_id IN "
        "(SELECT id FROM followup WHERE participant_id = ?)",
        pid);
    c.q("INSERT INTO followup_optout (participant_id, at) VALUES (?, ?) ON CONFLICT (participant_id) DO NOTHING", pid,
        now);
    c.q("UPDATE evaluation_answer SET other_text = NULL WHERE participant_id = ?", pid);
    c.q("UPDATE certificate SET number = ? WHERE participant_id = ?", "ERASED-" + std::to_string(pid), pid);
    std::string placeholder = "erased-" + std::to_string(pid) + "@invalid";
    c.q("UPDATE participant SET email = ?, email_norm = ?, password_hash = '!', temp_password_hash = NULL, "
        "temp_password_expires = NULL, temp_password_sent_at = NULL, first_name = '', middle_initial = NULL, "
        "last_name = '', office_phone = '', address1 = '', address2 = '', city = '', zip_code = '', "
        "country_id = NULL, state_id = NULL, other_state = '', other_degree = '', other_specialty = '', "
        "other_practicing_type = '', other_affiliation = '', erased_at = ?, updated_at = ? WHERE id = ?",
        placeholder, placeholder, now, now, pid);
    c.q("INSERT INTO audit_log (at, staff, action, subject) VALUES (?, ?, ?, ?)", now, actor, "erase",
        "participant " + std::to_string(pid));
  });
  if (!done.found) return done;
  checkpoint(db);
  std::string needle = text::lower(email);
  std::error_code ec;
  if (!outbox_dir.empty() && fs::is_directory(outbox_dir, ec)) {
    for (const auto& f : fs::directory_iterator(outbox_dir, ec)) {
      if (!f.is_regular_file(ec)) continue;
      std::ifstream in(f.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      if (mentions(ss.str(), needle) && fs::remove(f.path(), ec)) ++done.outbox_removed;
    }
  }
  if (!report_dir.empty() && fs::is_directory(report_dir, ec)) {
    report::write_report(content, db, report_dir);
    done.reports_rewritten = true;
  }
  log::notice("participant-erased",
              actor + " erased participant " + std::to_string(pid) + " (" + std::to_string(done.outbox_removed) +
                  " e-mails removed from the outbox" + (done.reports_rewritten ? ", the reports written again" : "") + ")",
              {{"participant", int64_t(pid)}, {"actor", actor}});
  return done;
}

namespace {
std::string help() {
  return "Usage: course-server participant export EMAIL [--out FILE] [server options]\n"
         "       course-server participant erase EMAIL --yes [server options]\n"
         "\n"
         "export  writes everything the server holds about the participant as JSON (to FILE, made\n"
         "        readable by its owner only, or to standard output)\n"
         "erase   removes the participant's personal data: the profile, sessions, free texts and\n"
         "        board-reporting details in the database (SQLite zeroes the freed space), their\n"
         "        e-mails in the outbox, and them from the report files in --report-dir (written\n"
         "        again). Anonymous answers stay in the totals. Noted in the audit log.\n"
         "\n"
         "Server options: --config FILE, --data DIR, --db URL, --content DIR, --outbox DIR,\n"
         "--report-dir DIR (as for the server).\n";
}
}  // namespace

int run(int argc, char** argv, const std::map<std::string, std::string>& env) {
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::cout << help();
    return argc < 2 ? 2 : 0;
  }
  std::string verb = argv[1];
  if (verb != "export" && verb != "erase") {
    std::cerr << "course-server participant: unknown command " << verb << " (see --help)\n";
    return 2;
  }
  std::string email, out;
  bool yes = false;
  std::vector<std::string> rest = {"course-server"};
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--yes") yes = true;
    else if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (i == 2 && a.rfind("--", 0) != 0) email = a;
    else rest.push_back(a);
  }
  if (email.empty()) {
    std::cerr << "course-server participant " << verb << ": EMAIL is required (see --help)\n";
    return 2;
  }
  if (verb == "erase" && !yes) {
    std::cerr << "course-server participant erase: this cannot be undone; add --yes to erase " << email << "\n";
    return 2;
  }
  int bad = 0;
  std::optional<Config> settings = subcommand_config(rest, env, bad);
  if (!settings) return bad;
  const Config& cfg = *settings;
  try {
    crypto::init();
    Content content = load_content(cfg.content_dir, cfg.plans_dir);
    auto database = db::open_database(cfg.db, db::OpenOptions{cfg.data_dir, 1});
    auto pid = find(*database, normalise_email(email));
    if (!pid) {
      std::cerr << "course-server participant " << verb << ": no participant " << email << "\n";
      return 1;
    }
    int64_t now = int64_t(std::time(nullptr)) * 1000;
    if (verb == "export") {
      auto j = participant(content, *database, *pid);
      audit(*database, now, "command line", "export", "participant " + std::to_string(*pid));
      std::string text = j->dump(2) + "\n";
      if (out.empty()) {
        std::cout << text;
      } else {
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);
        f << text;
        if (!f) throw std::runtime_error("cannot write " + out);
      }
      return 0;
    }
    std::string outbox = cfg.outbox_dir.empty() ? (fs::path(cfg.data_dir) / "outbox").string() : cfg.outbox_dir;
    Erasure e = erase(content, *database, *pid, outbox, cfg.report_dir, "command line", now);
    std::cout << "course-server participant erase: participant " << *pid << " erased; " << e.outbox_removed
              << " e-mails removed from " << outbox
              << (e.reports_rewritten ? "; the reports in " + cfg.report_dir + " written again" : "") << "\n";
    return 0;
  } catch (const ContentError& e) {
    std::cerr << "course-server participant: the course content is not valid: " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "course-server participant: " << e.what() << "\n";
  }
  return 1;
}

}  // namespace solvane::records
