// The console in a real browser (tests/console/browser_walk.py drives Debian's chromium): a
// reviewer and an admin read the seeded course, a learner gives board-reporting permission,
// the admin exports it and erases a learner; then the erased learner is looked for everywhere.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <regex>

#include "console/tokens.h"
#include "console_seed.h"
#include "text.h"

namespace testing_server {
namespace {

std::string board_link_of(const Server& s, const std::string& email) {
  for (const auto& f : outbox_files(s)) {
    std::string text = decode_qp(read_file(f));
    if (text.find("<" + email + ">") == std::string::npos) continue;
    std::smatch m;
    if (std::regex_search(text, m, std::regex("https://[^\\s]+/learner/board\\?t=[A-Za-z0-9._-]+"))) return m[0];
  }
  return {};
}

// The learner's board-reporting form, sent as the page sends it.
int give_consent(const Server& s, const std::string& link, const std::string& board, const std::string& id, int month,
                 int day) {
  httplib::SSLClient c("localhost", s.port());
  c.set_ca_cert_path((s.data() / "ca.pem").c_str());
  c.enable_server_certificate_verification(true);
  c.set_read_timeout(30);
  std::string token = link.substr(link.find("t=") + 2);
  auto r = c.Post("/learner/board",
                  "t=" + url_encode(token) + "&board=" + board + "&board_id=" + id + "&birth_month=" +
                      std::to_string(month) + "&birth_day=" + std::to_string(day) + "&consent=yes",
                  "application/x-www-form-urlencoded");
  return r ? r->status : 0;
}

TEST(ConsoleBrowserTest, StaffAndALearnerWalkThePages) {
  TempDir dir;
  TestDb db = TestDb::make(dir.path());
  fs::path reports = dir.path() / "reports";
  Server s(dir.path(), db,
           ServerOptions{{"--console-listen", "127.0.0.1:0", "--report-dir", reports.string()}});
  Seed seed = seed_course(s);
  StaffLogin admin = add_staff(s, db, "admin@example.org", "admin");
  StaffLogin reviewer = add_staff(s, db, "reviewer@example.org", "reviewer");
  const SeedLearner &maria = seed.by_last("Gomez"), &omar = seed.by_last("Haddad"), &tom = seed.by_last("Reed");

  // Omar gave his permission 25 days after completing; Tom before completing.
  std::string omar_link = board_link_of(s, omar.email), maria_link = board_link_of(s, maria.email);
  ASSERT_FALSE(omar_link.empty());
  ASSERT_FALSE(maria_link.empty());
  ASSERT_EQ(give_consent(s, omar_link, "ABFM", "AB99887", 11, 2), 200);
  auto d = open_db(s, db);
  std::string key = solvane::tokens::site_key(*d);
  ASSERT_EQ(give_consent(s, "t=" + solvane::tokens::sign(key, "b" + std::to_string(tom.p.id)), "ABIM", "555", 1, 9),
            200);
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  d->write([&](solvane::db::Conn& c) {
    c.q("UPDATE certificate SET completed_at = ? WHERE participant_id = ?", now - 25 * 24 * 3600 * 1000LL, omar.p.id);
  });
  // Maria's 4-week follow-up, as the scheduler records one it has e-mailed (its own timing is
  // tested on a virtual clock): the browser answers it from the link.
  int64_t followup = 0;
  d->write([&](solvane::db::Conn& c) {
    followup = c.q("INSERT INTO followup (participant_id, weeks, due_at, sent_at) VALUES (?, 4, ?, ?) RETURNING id",
                   maria.p.id, now, now)
                   .one()
                   .i64(0);
  });
  std::string followup_link = "https://127.0.0.1:" + std::to_string(s.port()) + "/learner/followup?t=" +
                              solvane::tokens::sign(key, "f" + std::to_string(followup));
  auto completed = [&](const SeedLearner& l) {
    return solvane::text::format_utc(
        d->query("SELECT completed_at FROM certificate WHERE participant_id = ?", {l.p.id}).one().i64(0), "%m/%d/%Y");
  };
  std::string out;
  ASSERT_EQ(run_tool(s, db, {"report", "--out", reports.string()}, out), 0) << out;
  ASSERT_NE(read_file(reports / "completion.csv").find(omar.email), std::string::npos);

  const char* shots_env = std::getenv("SOLVANE_CONSOLE_SHOTS");
  fs::path shots = shots_env ? fs::path(shots_env) : dir.path() / "shots";
  shots /= db.postgres ? "postgresql" : "sqlite";
  fs::remove_all(shots);
  json args = {
      {"console", "https://127.0.0.1:" + std::to_string(s.console_port())},
      {"cert", (s.data() / "server.pem").string()},
      {"shots", shots.string()},
      {"downloads", (dir.path() / "downloads").string()},
      {"reviewer", {{"email", reviewer.email}, {"password", reviewer.password}}},
      {"admin", {{"email", admin.email}, {"password", admin.password}, {"totp_secret", admin.totp_secret}}},
      {"funnel", seed.funnel},
      {"professions", {{"MD", "1"}, {"DO", "1"}, {"NP", "1"}}},
      {"other_intent", maria.other_intent},
      {"board_link", maria_link},
      {"followup_link", followup_link},
      {"record", {{"id", maria.p.id}, {"name", "Maria Gomez"}, {"email", maria.email},
                  {"decision_points", d->query("SELECT COUNT(*) FROM activity_answer WHERE participant_id = ?",
                                               {maria.p.id}).one().i64(0)}}},
      {"erase", {{"id", omar.p.id}, {"email", omar.email}, {"last", "haddad"}}},
      {"pars", {{"ABIM", "12345678", "Maria", "Gomez", "3", "14", completed(maria), "AMA PRA Category 1 Credits™",
                 "0.75"},
                {"ABFM", "AB99887", "Omar", "Haddad", "11", "2", completed(omar), "AMA PRA Category 1 Credits™",
                 "0.50"}}},
  };
  fs::path args_file = dir.path() / "walk.json";
  std::ofstream(args_file) << args.dump(2);
  // Debian's python3, which python3-selenium is installed for.
  std::string cmd = std::string("/usr/bin/python3 ") + CONSOLE_WALK_SCRIPT + " " + args_file.string() + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string walk;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) walk.append(buf, n);
  int rc = pclose(p);
  EXPECT_EQ(rc, 0) << walk << "\nserver log:\n" << s.log();

  // No trace of the erased learner: the database, the outbox, the report written before.
  std::string all = dump_tables(*d);
  for (const std::string& trace : {omar.email, std::string("Haddad"), std::string("AB99887")})
    EXPECT_EQ(all.find(trace), std::string::npos) << trace;
  for (const auto& f : outbox_files(s)) EXPECT_EQ(read_file(f).find(omar.email), std::string::npos) << f;
  for (const char* f : {"completion.csv", "certificates.csv", "scores.csv", "evaluation.csv"}) {
    EXPECT_EQ(read_file(reports / f).find(omar.email), std::string::npos) << f;
    EXPECT_EQ(read_file(reports / f).find("Haddad"), std::string::npos) << f;
  }
  fs::path fresh = dir.path() / "fresh-report";
  ASSERT_EQ(run_tool(s, db, {"report", "--out", fresh.string()}, out), 0) << out;
  for (const auto& f : fs::directory_iterator(fresh)) EXPECT_EQ(read_file(f.path()).find("Haddad"), std::string::npos);
  EXPECT_NE(read_file(fresh / "completion.csv").find(maria.email), std::string::npos);
}

}  // namespace
}  // namespace testing_server
