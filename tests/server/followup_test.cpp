// The console's scheduled work and its deadlines on a virtual clock: the follow-up e-mails,
// the learners' follow-up page, the 30-day board-reporting flag, the console's idle sessions,
// the retention time and the outbox's temporary passwords. In process, on the real database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <regex>

#include "clock.h"
#include "console/console.h"
#include "console/followup.h"
#include "console/pars.h"
#include "console/records.h"
#include "console/staff.h"
#include "console/stats.h"
#include "console/tokens.h"
#include "console/totp.h"
#include "crypto.h"
#include "harness.h"
#include "mail.h"
#include "store.h"

namespace testing_server {
namespace {

using namespace solvane;
constexpr int64_t kDay = 24 * 3600 * 1000LL;
constexpr int64_t kWeek = 7 * kDay;

struct VirtualClock final : Clock {
  int64_t t = 0;
  int64_t now_ms() const override { return t; }
};

struct Course : ::testing::Test {
  TempDir dir;
  TestDb tdb = TestDb::make(dir.path());
  std::unique_ptr<db::Database> database;
  std::unique_ptr<Content> content;
  std::unique_ptr<Store> store;
  std::unique_ptr<mail::Mailer> mailer;
  VirtualClock clock;
  fs::path outbox;

  void SetUp() override {
    crypto::init();
    database = db::open_database(tdb.db_arg, db::OpenOptions{dir.path().string(), 2});
    content = std::make_unique<Content>(load_content(SOLVANE_CONTENT_DIR, fs::path(SOLVANE_CONTENT_DIR) / "plans"));
    store = std::make_unique<Store>(*database);
    outbox = dir.path() / "outbox";
    mailer = mail::make_mailer(outbox.string(), "");
    clock.t = int64_t(1800000000000);  // a fixed moment: nothing here reads the system's time
  }

  // A learner who passed and submitted the evaluation at `completed` with these intents.
  int64_t learner(const std::string& email, const std::vector<int64_t>& intents, int64_t completed) {
    ProfileData p;
    p.email = email;
    p.first_name = "First";
    p.last_name = email.substr(0, email.find('@'));
    int64_t pid = *store->create_participant(email, "!", p, completed - kDay);
    store->record_post_attempt(pid, {}, 10, 10, 100, true, completed);
    std::vector<EvalAnswer> answers;
    int64_t seq = 0;
    for (int64_t a : intents) answers.push_back({606, seq++, a, {}, {}, {}, {}});
    answers.push_back({607, 0, 6072, {}, {}, {}, {}});
    store->save_evaluation(pid, answers, completed);
    return pid;
  }

  // Follow-up e-mails in the outbox by recipient.
  std::map<std::string, int> mails() {
    std::map<std::string, int> n;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(outbox, ec)) {
      std::string text = read_file(f.path());
      if (text.find("Have you made the change") == std::string::npos) continue;
      std::smatch m;
      if (std::regex_search(text, m, std::regex("\r\nTo: <?([^\r>]+)"))) ++n[m[1]];
    }
    return n;
  }

  std::string link_in_mail_to(const std::string& email) {
    std::error_code ec;
    std::string found;
    for (const auto& f : fs::directory_iterator(outbox, ec)) {
      std::string text = decode_qp(read_file(f.path()));
      if (text.find("<" + email + ">") == std::string::npos) continue;
      std::smatch m;
      if (std::regex_search(text, m, std::regex("(learner/followup\\?t=[A-Za-z0-9._-]+)"))) found = m[1];
    }
    return found;
  }
};

using FollowUpTest = Course;

TEST_F(FollowUpTest, OnceEachToThoseWhoStatedAnIntentAndDidNotOptOut) {
  const int64_t t0 = clock.t;
  int64_t erased = 0;
  learner("early@example.org", {6061, 6065}, t0);
  learner("nothing@example.org", {6064}, t0);       // "nothing to change": no intent
  learner("silent@example.org", {}, t0);            // left the question open
  learner("quits@example.org", {6062}, t0);         // opts out after the first e-mail
  erased = learner("erased@example.org", {6063}, t0);
  learner("later@example.org", {6062}, t0 + 3 * kWeek);
  learner("late@example.org", {6063}, t0 - 9 * kWeek);  // past 12 weeks by the first round
  records::erase(*content, *database, erased, outbox.string(), "", "test", t0);
  FollowUps f(*content, *database, *mailer, clock, {{4, 12}, "https://course.example.org/", "course@example.org", 6,
                                                    "", ""});
  LearnerPages pages(*content, *database, clock, f.key());

  struct Step {
    int64_t at;
    std::map<std::string, int> total;  // follow-up e-mails each learner has had by then
  } steps[] = {
      {t0 + 4 * kWeek - 1, {{"late@example.org", 1}}},
      {t0 + 4 * kWeek, {{"late@example.org", 1}, {"early@example.org", 1}, {"quits@example.org", 1}}},
      {t0 + 4 * kWeek + kDay, {{"late@example.org", 1}, {"early@example.org", 1}, {"quits@example.org", 1}}},
      {t0 + 7 * kWeek,
       {{"late@example.org", 1}, {"early@example.org", 1}, {"quits@example.org", 1}, {"later@example.org", 1}}},
      {t0 + 12 * kWeek,
       {{"late@example.org", 1}, {"early@example.org", 2}, {"quits@example.org", 1}, {"later@example.org", 1}}},
      {t0 + 15 * kWeek,
       {{"late@example.org", 1}, {"early@example.org", 2}, {"quits@example.org", 1}, {"later@example.org", 2}}},
      {t0 + 60 * kWeek,
       {{"late@example.org", 1}, {"early@example.org", 2}, {"quits@example.org", 1}, {"later@example.org", 2}}},
  };
  for (const auto& s : steps) {
    clock.t = s.at;
    f.run_round();
    f.run_round();  // a second round at the same moment sends nothing more
    EXPECT_EQ(mails(), s.total) << "at t0 + " << (s.at - t0) / kDay << " days";
    if (s.at == t0 + 4 * kWeek) {
      std::string link = link_in_mail_to("quits@example.org");
      ASSERT_FALSE(link.empty());
      SiteResponse r = pages.handle({"POST", "/learner/followup", "", "", "application/x-www-form-urlencoded",
                                     "t=" + link.substr(link.find("t=") + 2) + "&action=optout", ""});
      EXPECT_EQ(r.status, 200);
      EXPECT_NE(r.body.find("no more follow-up e-mails"), std::string::npos);
    }
  }
  // The learner missed at 4 weeks was asked once, at 12; the 4-week one is recorded as skipped.
  EXPECT_EQ(database->query("SELECT COUNT(*) FROM followup WHERE skipped = 1", {}).one().i64(0), 1);
}

TEST_F(FollowUpTest, ThePageTakesOneAnswerAndOutcomesCountIt) {
  const int64_t t0 = clock.t;
  learner("early@example.org", {6061, 6062, 6064}, t0);
  FollowUps f(*content, *database, *mailer, clock, {{4}, "https://course.example.org/", "course@example.org", 6, "", ""});
  LearnerPages pages(*content, *database, clock, f.key());
  clock.t = t0 + 4 * kWeek;
  ASSERT_EQ(f.run_round().sent, 1);
  std::string link = link_in_mail_to("early@example.org");
  ASSERT_FALSE(link.empty());
  std::string t = link.substr(link.find("t=") + 2);
  auto form = [&](const std::string& body) {
    return pages.handle({"POST", "/learner/followup", "", "", "application/x-www-form-urlencoded", body, ""});
  };
  SiteResponse page = pages.handle({"GET", "/learner/followup", "t=" + t, "", "", "", ""});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("made_6061"), std::string::npos);
  EXPECT_NE(page.body.find("made_6062"), std::string::npos);
  EXPECT_EQ(page.body.find("made_6064"), std::string::npos) << "\"nothing to change\" is no intent";

  struct Case {
    const char* what;
    std::string token, body;
    int status;
  } cases[] = {
      {"a forged token", t.substr(0, t.size() - 2) + "xx", "", 404},
      {"another follow-up's number", "f999." + t.substr(t.find('.') + 1), "", 404},
      {"an answer missing", t, "&made_6061=made", 400},
      {"an answer not offered", t, "&made_6061=made&made_6062=maybe", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(form("t=" + c.token + c.body).status, c.status);
  }
  SiteResponse first = form("t=" + t + "&made_6061=made&made_6062=not_yet&barrier_6062=Formulary+limits");
  EXPECT_NE(first.body.find("your answers are in"), std::string::npos);
  SiteResponse again = form("t=" + t + "&made_6061=not_yet&made_6062=not_yet");
  EXPECT_NE(again.body.find("answers are in"), std::string::npos);  // and the tally below is the first answer
  stats::Outcomes o = stats::outcomes(*content, *database);
  ASSERT_EQ(o.followups.size(), 2u);
  for (const auto& tally : o.followups) {
    EXPECT_EQ(tally.weeks, 4);
    EXPECT_EQ(tally.made + tally.partly + tally.not_yet, 1);
  }
  EXPECT_EQ(o.followups[0].made, 1);
  EXPECT_EQ(o.followups[1].not_yet, 1);
  EXPECT_EQ(o.barriers, std::vector<std::string>{"Formulary limits"});
}

TEST_F(FollowUpTest, RetentionErasesOnlyWhatIsOlderThanTheSetting) {
  const int64_t t0 = clock.t, year = 36525 * kDay / 100;
  int64_t old = learner("old@example.org", {6061}, t0 - 6 * year - kDay);
  int64_t kept = learner("kept@example.org", {6061}, t0 - 6 * year + kDay);
  FollowUps f(*content, *database, *mailer, clock, {{4}, "https://x/", "x@example.org", 6, "", ""});
  // The follow-ups of the two are long past: only the latest is sent, to the one kept.
  RoundResult r = f.run_round();
  EXPECT_EQ(r.erased, 1);
  EXPECT_FALSE(records::participant(*content, *database, old));
  EXPECT_TRUE(records::participant(*content, *database, kept));
}

TEST_F(FollowUpTest, TemporaryPasswordsLeaveTheOutboxAfterADay) {
  clock.t = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  fs::create_directories(outbox);
  mail::Message m;
  m.from_address = "course@example.org";
  m.to = "a@example.org";
  m.subject = content->mail.password_subject;
  m.text = "Your temporary password: X";
  mail::Message other = m;
  other.subject = "Your certificate";
  auto write = [&](const std::string& name, const mail::Message& msg, int64_t age_ms) {
    fs::path p = outbox / name;
    std::ofstream(p, std::ios::binary) << mail::render(msg);
    utimbuf t{time_t((clock.t - age_ms) / 1000), time_t((clock.t - age_ms) / 1000)};
    utime(p.c_str(), &t);
    return p;
  };
  fs::path old_pw = write("old-password.eml", m, 25 * 3600 * 1000LL);
  fs::path new_pw = write("new-password.eml", m, 23 * 3600 * 1000LL);
  fs::path old_cert = write("old-certificate.eml", other, 30 * kDay);
  FollowUps f(*content, *database, *mailer, clock, {{4}, "https://x/", "x@example.org", 6, outbox.string(), ""});
  EXPECT_EQ(f.run_round().passwords_removed, 1);
  EXPECT_FALSE(fs::exists(old_pw));
  EXPECT_TRUE(fs::exists(new_pw));
  EXPECT_TRUE(fs::exists(old_cert));
}

using ConsoleClockTest = Course;

TEST_F(ConsoleClockTest, BoardReportingFlagsCompletionsNearingThirtyDays) {
  const int64_t t0 = clock.t;
  int64_t ready = learner("ready@example.org", {}, t0);
  int64_t missing = learner("missing@example.org", {}, t0);
  store->issue_certificate(ready, "SLV-A", t0, t0);
  store->issue_certificate(missing, "SLV-B", t0, t0);
  database->write([&](db::Conn& c) {
    c.q("INSERT INTO pars_consent (participant_id, board, board_id, birth_month, birth_day, consented_at) "
        "VALUES (?, 'ABIM', '123456', 3, 14, ?), (?, 'ABIM', '', 2, 30, ?)",
        ready, t0, missing, t0);
  });
  struct Case {
    int64_t days;
    bool warn, late;
  } cases[] = {{20, false, false}, {21, true, false}, {29, true, false}, {30, false, true}, {45, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    auto rows = pars::rows(*content, *database, t0 + c.days * kDay);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_TRUE(rows[0].days_unreported);
    int64_t d = *rows[0].days_unreported;
    EXPECT_EQ(d >= pars::kWarnDays && d < pars::kDeadlineDays, c.warn);
    EXPECT_EQ(d >= pars::kDeadlineDays, c.late);
    EXPECT_TRUE(rows[0].problems.empty());
    EXPECT_FALSE(rows[1].problems.empty()) << "no board ID, and February 30";
  }
  size_t exported = 0, left = 0;
  std::string csv = pars::export_csv(*content, *database, t0 + 22 * kDay, exported, left);
  EXPECT_EQ(exported, 1u);
  EXPECT_EQ(left, 1u);
  EXPECT_NE(csv.find("ABIM,123456,First,ready,3,14,"), std::string::npos) << csv;
  auto rows = pars::rows(*content, *database, t0 + 40 * kDay);
  EXPECT_FALSE(rows[0].days_unreported) << "reported: no flag";
  EXPECT_TRUE(rows[1].days_unreported);
}

TEST_F(ConsoleClockTest, SessionsEndAfterThirtyIdleMinutes) {
  fs::path pw = dir.path() / "pw";
  staff::add(*database, "reviewer@example.org", staff::Role::reviewer, crypto::hash_password("reviewer-password"),
             clock.t);
  Console console(*content, *database, nullptr, clock, ConsoleOptions{});
  auto cookie_of = [](const SiteResponse& r, const std::string& name) {
    std::smatch m;
    std::regex re("Set-Cookie: " + name + "=([^;]*);");
    return std::regex_search(r.headers, m, re) ? std::string(m[1]) : std::string();
  };
  SiteResponse form = console.handle({"GET", "/console/login", "", "", "", "", ""});
  std::string login_cookie = cookie_of(form, "__Host-console-login");
  ASSERT_FALSE(login_cookie.empty());
  SiteResponse in = console.handle({"POST", "/console/login", "", "__Host-console-login=" + login_cookie,
                                    "application/x-www-form-urlencoded",
                                    "csrf=" + login_cookie + "&email=reviewer%40example.org&password=reviewer-password",
                                    std::string("\x7f\0\0\1", 4)});
  ASSERT_EQ(in.status, 303);
  std::string session = "__Host-console=" + cookie_of(in, "__Host-console");
  auto overview = [&] { return console.handle({"GET", "/console/", "", session, "", "", ""}).status; };
  struct Step {
    int64_t after_ms;
    int status;
  } steps[] = {{29 * 60 * 1000, 200}, {29 * 60 * 1000, 200}, {30 * 60 * 1000 + 1, 303}, {1000, 303}};
  for (const auto& s : steps) {
    clock.t += s.after_ms;
    EXPECT_EQ(overview(), s.status) << "after " << s.after_ms << " ms";
  }
}

}  // namespace
}  // namespace testing_server

namespace testing_server {
namespace {

// RFC 6238's SHA-1 test vectors (the last six of their eight digits) and the window of one step.
TEST(TotpTest, CodesAreRfc6238s) {
  const std::string secret = "12345678901234567890";
  struct Case {
    int64_t unix_s;
    const char* code;
  } cases[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
               {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
  const std::string b32 = solvane::totp::base32_encode(secret);
  EXPECT_EQ(b32, "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
  EXPECT_EQ(solvane::totp::base32_decode(b32), secret);
  EXPECT_FALSE(solvane::totp::base32_decode("not base32!"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix_s);
    EXPECT_EQ(solvane::totp::code(secret, uint64_t(c.unix_s / 30)), c.code);
    EXPECT_EQ(solvane::totp::matching_step(b32, c.code, c.unix_s * 1000), uint64_t(c.unix_s / 30));
    // A step either side is taken; two steps away is not.
    EXPECT_TRUE(solvane::totp::matching_step(b32, c.code, (c.unix_s + 30) * 1000));
    EXPECT_FALSE(solvane::totp::matching_step(b32, c.code, (c.unix_s + 90) * 1000));
  }
  EXPECT_FALSE(solvane::totp::matching_step(b32, "28708", 59 * 1000));
}

}  // namespace
}  // namespace testing_server
