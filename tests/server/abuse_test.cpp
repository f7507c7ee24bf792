// The server against abuse: password guessing, floods of hashing, a stolen session after a
// reset, e-mail as a weapon, the post-assessment as an oracle, a course finished by a script,
// account enumeration by timing, and what it leaves on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "api.h"
#include "content.h"
#include "harness.h"
#include "login_guard.h"
#include "report.h"
#include "store.h"
#include "crypto.h"

using namespace testing_server;

namespace {

using Clock = std::chrono::steady_clock;

json ok(const Reply& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(r.j.value("IsError", true)) << r.body;
  return r.j;
}

Reply log_on(const Server& s, const std::string& email, const std::string& password) {
  return s.post("Login/LogOn", {{"Email", email}, {"Password", password}});
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double seconds_of(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

Reply profile(const Server& s, const Participant& p, const std::string& token) {
  return s.post("Profile/GetUserById/" + std::to_string(p.id), nullptr, token);
}

std::string temporary_password(const fs::path& mail) {
  std::string text = decode_qp(read_file(mail));
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("\r?\n    ([A-Za-z0-9]{12})\r?\n"))) return {};
  return m[1];
}

}  // namespace

// ---- through the server ---------------------------------------------------------------------

class AbuseTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestDb db = TestDb::make(dir.path() / "data");
  std::unique_ptr<Server> s;
  void start(std::vector<std::string> args = {}) { s = std::make_unique<Server>(dir.path(), db, ServerOptions{args}); }
};

TEST_F(AbuseTest, GuessesStopBeingCheckedAfterTheFreeTries) {
  // A first wait no slow machine outlives between the last failure and the next try.
  start({"--login-tries", "3", "--login-delay-seconds", "600"});
  Participant p = sign_up(*s, "guess@example.com", "right-one1");
  for (int i = 0; i < 3; ++i) {
    Reply r = log_on(*s, p.email, "wrong-guess" + std::to_string(i));
    EXPECT_EQ(r.j["ErrorMessage"], "The e-mail address or password is incorrect.") << r.body;
  }
  // Now even the right password is turned away, in the shape the login screen shows.
  Reply held = log_on(*s, p.email, "right-one1");
  EXPECT_EQ(held.status, 200);
  EXPECT_TRUE(held.j.value("IsError", false)) << held.body;
  EXPECT_NE(held.j["ErrorMessage"].get<std::string>().find("Too many failed logins"), std::string::npos) << held.body;
  EXPECT_FALSE(held.j.contains("Token"));
  // Another account from the same address is not held up.
  Participant q = sign_up(*s, "other@example.com", "right-two2");
  EXPECT_FALSE(q.token.empty());

  // One line for each failure and refusal: the time, the address, the participant; never the
  // password or the e-mail address.
  std::string log = s->log();
  std::regex line("login failed at \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ from 127\\.0\\.0\\.1 for participant " +
                  std::to_string(p.id));
  EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()), 3) << log;
  EXPECT_NE(log.find("login refused at "), std::string::npos) << log;
  EXPECT_EQ(log.find("wrong-guess"), std::string::npos);
  EXPECT_EQ(log.find("right-one1"), std::string::npos);
  EXPECT_EQ(log.find("guess@example.com"), std::string::npos);
}

// A password that was checked: accepted, or refused as wrong (not held back by a wait).
bool checked(const Reply& r) {
  if (r.status != 200) return false;
  return !r.j.value("IsError", true) || r.j.value("ErrorMessage", "") == "The e-mail address or password is incorrect.";
}

TEST_F(AbuseTest, ConcurrentGuessesGetNoMoreChecksThanTheFreeTries) {
  struct Case {
    const char* what;
    int n;
    bool right_one_too;   // the last try has the right password
    bool many_accounts;   // each try names another unknown account (the address's limit)
    int most_checks;
  };
  const Case cases[] = {
      {"24 wrong to one account", 24, false, false, 5},
      {"24 wrong and the right one to one account", 24, true, false, 5},
      {"24 wrong to as many unknown accounts", 24, false, true, 8},
  };
  for (const Case& c : cases) {
    // Each case on a fresh server and database. Waits no slow machine outlives: no try is let
    // through by a wait running out.
    TempDir d;
    TestDb tdb = TestDb::make(d.path() / "data");
    Server srv(d.path(), tdb, ServerOptions{{"--login-tries", "5", "--login-address-tries", "8", "--login-delay-seconds", "600"}});
    const Server* sp = &srv;
    Participant q = sign_up(srv, "burst@example.com", "right-pw1");
    std::atomic<int> checks{0}, held{0}, accepted{0};
    std::vector<std::thread> burst;
    for (int i = 0; i < c.n; ++i)
      burst.emplace_back([&, i] {
        bool right = c.right_one_too && i == c.n - 1;
        std::string account = c.many_accounts ? "nobody" + std::to_string(i) + "@example.com" : q.email;
        Reply r = log_on(*sp, account, right ? q.password : "wrong-pw" + std::to_string(i));
        if (checked(r)) ++(right ? accepted : checks);
        else if (r.j.value("ErrorMessage", "").find("Too many failed logins") != std::string::npos) ++held;
      });
    for (auto& t : burst) t.join();
    // The wrong ones checked: at most the free tries; where the right one got in among them, it
    // ended the count of the tries before it, and the rest of the burst had the free tries again.
    EXPECT_LE(checks.load(), accepted ? 2 * c.most_checks - 1 : c.most_checks) << c.what;
    EXPECT_GT(checks.load(), 0) << c.what;
    EXPECT_EQ(checks + held + accepted, c.n) << c.what;
  }
}

TEST_F(AbuseTest, OneAddressGuessingAcrossAccountsIsHeldUp) {
  start({"--login-address-tries", "4", "--login-delay-seconds", "600"});
  for (int i = 0; i < 4; ++i) log_on(*s, "nobody" + std::to_string(i) + "@example.com", "whatever1");
  Reply r = log_on(*s, "nobody-else@example.com", "whatever1");
  EXPECT_NE(r.j["ErrorMessage"].get<std::string>().find("Too many failed logins"), std::string::npos) << r.body;
  EXPECT_NE(s->log().find("for no participant"), std::string::npos);
}

TEST_F(AbuseTest, ALoginFloodDoesNotHoldUpParticipantsWhoAreLoggedIn) {
  // Few workers, so that a flood on today's code would take them all.
  start({"--workers", "8", "--hash-queue", "2", "--login-address-tries", "1000000000"});
  Participant p = sign_up(*s, "busy@example.com");
  const std::string dash = "dashboard/getdashboarddata?email=" + url_encode(p.email) + "&ModuleId=1";

  std::atomic<bool> stop{false};
  std::atomic<int> busy{0}, answered{0}, other{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 24; ++t)
    flood.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        Reply r = log_on(*s, "f" + std::to_string(t) + "-" + std::to_string(i) + "@example.com", "nope-nope");
        if (r.status == 503) {
          ++busy;
          EXPECT_EQ(r.j.value("Message", ""), "The server is busy.") << r.body;
          EXPECT_TRUE(r.j.contains("ExceptionMessage")) << r.body;
        } else if (r.status == 200) {
          ++answered;
        } else {
          ++other;
        }
      }
    });
  // Wait for the flood itself (the queue full), not for a time.
  while (busy == 0 && answered < 48) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Every worker is taken by a login waiting for its hash (the queue is full), so a read that
  // needed a worker would get one only when a login's hash is done: a login would be answered
  // during each such read. The dashboard waits for no worker and no hash: some of its reads are
  // answered while no login is (logins refused at once do not count: they free nothing).
  int reads_between_logins = 0;
  for (int i = 0; i < 100; ++i) {
    const int before = answered;
    EXPECT_EQ(s->post(dash, nullptr, p.token).status, 200);
    if (answered == before) ++reads_between_logins;
  }
  stop = true;
  for (auto& t : flood) t.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_GT(answered.load(), 0);
  EXPECT_GT(reads_between_logins, 0) << "every dashboard read outlasted a login of the flood";
}

TEST_F(AbuseTest, ATemporaryPasswordEndsTheSessionsOfWhoeverHeldTheAccount) {
  start();
  Participant p = sign_up(*s, "stolen@example.com", "leaked-pw1");
  std::string attacker = log_on(*s, p.email, "leaked-pw1").j["Token"];
  ASSERT_EQ(profile(*s, p, attacker).status, 200);

  ok(s->post("Login/ForgotPassword?Email=" + url_encode(p.email), {{"Email", p.email}}));
  auto mails = wait_for_outbox(*s, 1);
  ASSERT_EQ(mails.size(), 1u);
  std::string temp = temporary_password(mails[0]);
  ASSERT_FALSE(temp.empty());
  std::string owner = ok(log_on(*s, p.email, temp))["Token"];
  EXPECT_EQ(profile(*s, p, owner).status, 200);
  // The attacker is out, and cannot set a password of its own with the old token.
  EXPECT_EQ(profile(*s, p, attacker).status, 401);
  EXPECT_EQ(profile(*s, p, p.token).status, 401);
  json change = full_profile(p);
  change["Password"] = change["ConfirmPassword"] = "attacker-9";
  EXPECT_EQ(s->post("Profile/UpdateUser", change, attacker).status, 401);
  EXPECT_TRUE(log_on(*s, p.email, "attacker-9").j.value("IsError", false));
  // The old password has become the temporary one.
  EXPECT_TRUE(log_on(*s, p.email, "leaked-pw1").j.value("IsError", false));
}

TEST_F(AbuseTest, ATemporaryPasswordStopsWorkingOnceANewPasswordIsSet) {
  start();
  Participant p = sign_up(*s, "reset@example.com", "first-pw1");
  ok(s->post("Login/ForgotPassword?Email=" + url_encode(p.email), {{"Email", p.email}}));
  auto mails = wait_for_outbox(*s, 1);
  ASSERT_EQ(mails.size(), 1u);
  std::string temp = temporary_password(mails[0]);
  // The participant remembers the old one after all, and chooses a new one.
  json change = full_profile(p);
  change["Password"] = change["ConfirmPassword"] = "second-pw2";
  ok(s->post("Profile/UpdateUser", change, p.token));
  EXPECT_TRUE(log_on(*s, p.email, temp).j.value("IsError", false));
  ok(log_on(*s, p.email, "second-pw2"));
}

TEST_F(AbuseTest, LogOutEndsTheSessionAndOldLoginsGiveWayToNewOnes) {
  start({"--sessions-per-participant", "2"});
  Participant p = sign_up(*s, "out@example.com", "pw-out-12");
  ok(s->post("Login/LogOut", nullptr, p.token));
  EXPECT_EQ(profile(*s, p, p.token).status, 401);
  // Ending it again is no error: the app does not wait to hear.
  ok(s->post("Login/LogOut", nullptr, p.token));
  EXPECT_EQ(s->post("Login/LogOut").status, 401);

  std::string a = log_on(*s, p.email, "pw-out-12").j["Token"], b = log_on(*s, p.email, "pw-out-12").j["Token"],
              c = log_on(*s, p.email, "pw-out-12").j["Token"];
  EXPECT_EQ(profile(*s, p, a).status, 401);  // the oldest of three
  EXPECT_EQ(profile(*s, p, b).status, 200);
  EXPECT_EQ(profile(*s, p, c).status, 200);
}

TEST_F(AbuseTest, CertificateEmailsHaveAGapADailyCapAndAnHourlyCap) {
  start({"--certificate-mail-gap-minutes", "0", "--certificate-mail-daily", "3", "--certificate-mail-hourly", "4"});
  Participant p = sign_up(*s, "cert@example.com"), q = sign_up(*s, "cert2@example.com");
  complete_course(*s, p);
  complete_course(*s, q);
  auto send = [&](const Participant& who) {
    return s->post("certificate/SendCertificate?email=" + url_encode(who.email), nullptr, who.token);
  };
  // Many at once: the caps hold however the requests overlap.
  std::vector<std::thread> burst;
  std::atomic<int> sent{0}, capped{0};
  for (int i = 0; i < 10; ++i)
    burst.emplace_back([&] {
      Reply r = send(p);
      if (r.status == 200) ++sent;
      else if (r.status == 429) ++capped;
    });
  for (auto& t : burst) t.join();
  EXPECT_EQ(sent.load(), 3);
  EXPECT_EQ(capped.load(), 7);
  EXPECT_EQ(outbox_files(*s).size(), 3u);
  Reply r = send(p);
  EXPECT_EQ(r.status, 429);
  EXPECT_TRUE(r.j.contains("Message") && r.j.contains("ExceptionMessage")) << r.body;
  // The server's own cap: one more in the hour, then none for anyone.
  EXPECT_EQ(send(q).status, 200);
  EXPECT_EQ(send(q).status, 503);
  EXPECT_EQ(outbox_files(*s).size(), 4u);
}

TEST_F(AbuseTest, ASecondCertificateEmailWaitsForTheGap) {
  start();
  Participant p = sign_up(*s, "gap@example.com");
  complete_course(*s, p);
  const std::string path = "certificate/SendCertificate?email=" + url_encode(p.email);
  ok(s->post(path, nullptr, p.token));
  EXPECT_EQ(s->post(path, nullptr, p.token).status, 429);
  EXPECT_EQ(outbox_files(*s).size(), 1u);
}

TEST_F(AbuseTest, ThePositionCannotRunAheadOfTheClock) {
  start({"--progress-pace", "on", "--progress-margin-seconds", "30"});
  Participant p = sign_up(*s, "pace@example.com");
  ok(s->post("Activities/GetActivities?ModuleId=1&Email=" + url_encode(p.email), {{"Email", p.email}, {"ModuleId", 1}},
             p.token));
  json r = ok(s->post("activities/SetUserProgress", {{"UserId", p.id}, {"Progress", 950}}, p.token));
  int64_t stored = r["Progress"];
  EXPECT_GE(stored, 30);
  EXPECT_LT(stored, 950);
  EXPECT_EQ(s->post("activities/GetURL", {{"UserId", p.id}}, p.token).status, 409);
}

TEST_F(AbuseTest, ForgotPasswordTakesAsLongForAnUnknownAddress) {
  // Limits that these few requests stay within.
  start({"--reset-email-tries", "100", "--reset-address-tries", "1000"});
  Participant p = sign_up(*s, "known@example.com");
  std::vector<double> known, unknown, plain, hashing;
  // Interleaved, so that a machine getting busier slows all alike. Each known request after
  // the first falls within the minute's gap, as the unknown ones send no e-mail either. What a
  // password hash costs here is measured alongside: a failed login (one hash) against a
  // request without any.
  for (int i = 0; i < 11; ++i) {
    known.push_back(seconds_of([&] {
      ok(s->post("Login/ForgotPassword?Email=" + url_encode(p.email), {{"Email", p.email}}));
    }));
    std::string other = "unknown" + std::to_string(i) + "@example.com";
    unknown.push_back(seconds_of([&] { ok(s->post("Login/ForgotPassword?Email=" + url_encode(other), {{"Email", other}})); }));
    plain.push_back(seconds_of([&] { s->post("Profile/GetOptions"); }));
    hashing.push_back(seconds_of([&] { log_on(*s, other, "no-such-pw"); }));
  }
  double k = median(known), u = median(unknown), h = median(hashing) - median(plain);
  // The two paths differ by much less than the hash that an unknown address used to skip.
  EXPECT_LT(std::abs(k - u), h / 2) << "known " << k << " s, unknown " << u << " s, a hash " << h << " s";
}

TEST_F(AbuseTest, TemplateKeysTypedIntoANameStayAsTyped) {
  start();
  Participant p = sign_up(*s, "braces@example.com");
  complete_course(*s, p);
  json named = full_profile(p);
  named["FirstName"] = "{{CertificateNumber}}";
  named["LastName"] = "{{Password}}";
  ok(s->post("Profile/UpdateUser", named, p.token));
  json cert = ok(s->post("certificate/GetCertificate?email=" + url_encode(p.email) + "&ModuleId=1",
                         {{"email", p.email}, {"ModuleId", 1}}, p.token));
  std::string html = cert["objValue"]["Content"], number = cert["objValue"]["CertificateNumber"];
  EXPECT_NE(html.find("{{CertificateNumber}} {{Password}}"), std::string::npos) << html;
  ok(s->post("Login/ForgotPassword?Email=" + url_encode(p.email), {{"Email", p.email}}));
  auto mails = wait_for_outbox(*s, 1);
  ASSERT_EQ(mails.size(), 1u);
  std::string mail = decode_qp(read_file(mails[0]));
  std::string temp = temporary_password(mails[0]);
  ASSERT_FALSE(temp.empty());
  // Braces are no name's characters: the greeting leaves the name out.
  EXPECT_EQ(mail.find("{{CertificateNumber}}"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Dear participant,"), std::string::npos) << mail;
  // The temporary password is in the mail once, where the template puts it.
  EXPECT_EQ(mail.find(temp), mail.rfind(temp));
}

TEST_F(AbuseTest, TheDatabaseIsOwnerOnlyWhateverTheUmask) {
  mode_t old = ::umask(0);
  start();
  ::umask(old);
  sign_up(*s, "mode@example.com");
  if (db.postgres) return;
  for (const char* name : {"course.db", "course.db-wal", "course.db-shm"}) {
    struct stat st{};
    ASSERT_EQ(::stat((s->data() / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(AbuseTest, TheReportNeverWritesThroughAPlantedLink) {
  start();
  sign_up(*s, "linked@example.com");
  s->stop();
  fs::path out = dir.path() / "out", victim = dir.path() / "victim.txt";
  fs::create_directories(out);
  { std::ofstream(victim) << "keep me"; }
  // Links under the names the report writes, beside them and in place.
  fs::create_symlink(victim, out / ".completion.csv.tmp");
  fs::create_symlink(victim, out / "scores.csv");
  std::vector<std::string> args = {"report", "--out", out.string(), "--data", s->data().string()};
  if (db.postgres) args.insert(args.end(), {"--db", db.db_arg});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  EXPECT_EQ(solvane::report::run(int(argv.size()), argv.data(), {}), 0);
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(out / "scores.csv"));
  EXPECT_NE(read_file(out / "completion.csv").find("linked@example.com"), std::string::npos);
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".tmp") EXPECT_TRUE(fs::is_symlink(e.path())) << e.path();  // only the planted one
}

TEST(CsvQuotingTest, EverySeparatorAQuoteOrALineBreakIsQuoted) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"plain", "plain"}, Case{"a;b", "\"a;b\""}, Case{"a,b", "\"a,b\""},
                        Case{"say \"hi\"", "\"say \"\"hi\"\"\""}, Case{"two\nlines", "\"two\nlines\""},
                        Case{"=1;2", "\"'=1;2\""}})
    EXPECT_EQ(solvane::report::csv_cell(c.in), c.out) << c.in;
}

// ---- the store, on its own clock --------------------------------------------------------------

class SessionRulesTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestDb tdb = TestDb::make(dir.path());
  std::unique_ptr<solvane::db::Database> database = solvane::db::open_database(tdb.db_arg, {dir.path().string(), 2});
  solvane::Store store{*database};
  int64_t participant(const std::string& email) {
    solvane::ProfileData p;
    p.email = email;
    p.first_name = "A";
    p.last_name = "B";
    return *store.create_participant(email, "x", p, 1);
  }
};

TEST_F(SessionRulesTest, AnIdleSessionEndsAndAUseKeepsItAlive) {
  store.set_session_rules({1000, 10});
  int64_t a = participant("idle@example.com");
  const std::string t = solvane::crypto::sha256_hex("idle");
  store.create_session(t, a, 10'000, 1'000'000);
  EXPECT_TRUE(store.session(t, 10'900));   // used: idle again from here
  EXPECT_TRUE(store.session(t, 11'800));
  EXPECT_TRUE(store.raise_progress_as(t, 12'700, a, 5, 950));  // a progress save counts as a use:
  EXPECT_TRUE(store.session(t, 13'600));   // 1.8 s after the last other request
  EXPECT_FALSE(store.session(t, 14'700));  // 1.1 s without a request
  EXPECT_FALSE(store.raise_progress_as(t, 14'701, a, 6, 950));
}

TEST_F(SessionRulesTest, AnswersAreSavedOnlyForTheSessionsOwnParticipant) {
  int64_t a = participant("own@example.com"), b = participant("other@example.com");
  const std::string ta = solvane::crypto::sha256_hex("a");
  store.create_session(ta, a, 1000, 1'000'000);
  EXPECT_EQ(store.save_activity_answer_as(ta, 2000, b, 111, 1, true, true, {1111}), std::nullopt);
  EXPECT_EQ(store.save_activity_answer_as(ta, 2'000'000, a, 111, 1, true, true, {1111}), std::nullopt);  // expired
  EXPECT_TRUE(store.activity_answers(b).empty());
  EXPECT_EQ(store.save_activity_answer_as(ta, 2000, a, 111, 1, true, true, {1111}), std::optional<bool>(true));
  EXPECT_EQ(store.save_activity_answer_as(ta, 2001, a, 111, 1, true, false, {1112}), std::optional<bool>(false));
}

TEST_F(SessionRulesTest, TheSavedPositionKeepsPaceWithTheClock) {
  store.set_progress_pace({true, 30});
  int64_t a = participant("pace@example.com");
  const std::string t = solvane::crypto::sha256_hex("pace");
  store.create_session(t, a, 1000, int64_t(1) << 50);
  store.mark_started(a, 100'000);
  struct Case {
    int64_t now, position, stored;
  };
  for (const Case& c : {Case{100'000, 500, 30}, Case{160'000, 500, 90}, Case{160'000, 50, 90}, Case{700'000, 500, 500}})
    EXPECT_EQ(store.raise_progress_as(t, c.now, a, c.position, 950), c.stored) << c.now << " " << c.position;
}

// The per-address count, with the addresses the front hands over: IPv4 by address, IPv6 by /64.
TEST_F(SessionRulesTest, FailedLoginsCountPerAddressAndPerIpv6Prefix) {
  const fs::path content_dir = SOLVANE_CONTENT_DIR;
  solvane::Content content = solvane::load_content(content_dir, content_dir / "plans");
  auto mailer = solvane::mail::make_mailer((dir.path() / "outbox").string(), "");
  solvane::ApiOptions o{"https://localhost/"};
  o.login.address_free = 2;
  // The guard runs on the real clock here, and each failure hashes a password: a delay no
  // slow machine outlives between the failures and the checks.
  o.login.first_delay_ms = 3600 * 1000;
  o.login.max_delay_ms = 3600 * 1000;
  solvane::Api api(content, store, *mailer, o);
  auto v6 = [](unsigned char last, unsigned char prefix_byte) {
    std::string a(16, '\0');
    a[0] = char(0x20), a[1] = char(0x01), a[7] = char(prefix_byte), a[15] = char(last);
    return a;
  };
  auto attempt = [&](const std::string& client, int i) {
    solvane::ApiRequest r{"Login/LogOn", {}, "",
                          "{\"Email\":\"nobody" + std::to_string(i) + "@example.com\",\"Password\":\"guess-123\"}", client};
    return json::parse(api.handle(r).body)["ErrorMessage"].get<std::string>();
  };
  const std::string held = "Too many failed logins";
  struct Case {
    const char* what;
    std::string client;
    bool refused;
  };
  const std::string v4 = std::string("\x0a\x00\x00\x01", 4), other_v4 = std::string("\x0a\x00\x00\x02", 4);
  attempt(v4, 0);
  attempt(v4, 1);
  attempt(v6(1, 0), 2);
  attempt(v6(2, 0), 3);  // another host of the same /64
  const Case cases[] = {
      {"the IPv4 address that failed twice", v4, true},
      {"another IPv4 address", other_v4, false},
      {"a third host of the same /64", v6(3, 0), true},
      {"a host of another /64", v6(1, 1), false},
  };
  int i = 10;
  for (const Case& c : cases)
    EXPECT_EQ(attempt(c.client, i++).find(held) != std::string::npos, c.refused) << c.what;
}

// ---- the growing delay, on the store's clock --------------------------------------------------

TEST_F(SessionRulesTest, LoginDelaysDoubleAfterTheFreeTriesUpToTheLongest) {
  solvane::LoginLimits lim;
  lim.account_free = 3;
  lim.first_delay_ms = 1000;
  lim.max_delay_ms = 10000;
  solvane::LoginGuard g(store, lim);
  // Each try is counted when it is made: tries as soon as each may be made, and the wait that
  // the one after the n-th is told.
  struct Case {
    int tries;
    int64_t wait;
  };
  int64_t now = 1'000'000;
  int tries = 0;
  for (const Case& c : {Case{3, 1000}, Case{4, 2000}, Case{5, 4000}, Case{6, 8000}, Case{7, 10000}, Case{8, 10000}}) {
    while (tries < c.tries) {
      ASSERT_EQ(g.try_login("d", "", now), 0) << "try " << tries + 1;
      ++tries;
    }
    EXPECT_EQ(g.try_login("d", "", now), c.wait) << "after " << tries << " tries";
    EXPECT_EQ(g.try_login("d", "", now + c.wait - 1), 1) << "after " << tries << " tries";
    now += c.wait;
  }

  now = 2'000'000;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g.try_login("a", "10.0.0.1", now), 0) << i;
  EXPECT_EQ(g.try_login("a", "10.0.0.1", now), 1000);
  EXPECT_EQ(g.try_login("a", "10.0.0.2", now + 400), 600);  // the account waits from any address
  EXPECT_EQ(g.try_login("b", "10.0.0.1", now), 0);           // another account is not held up
  solvane::LoginGuard::Ticket good;
  EXPECT_EQ(g.try_login("a", "10.0.0.1", now + 1000, &good), 0);
  solvane::LoginGuard::Ticket later;
  EXPECT_EQ(g.try_login("a", "", now + 1000, &later), 2000);
  // A good password ends the account's delays: its try and those before it no longer count.
  g.succeeded("a", "10.0.0.1", good);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g.try_login("a", "", now + 1000, &later), 0) << i;
  EXPECT_EQ(g.try_login("a", "", now + 1000), 1000);
  // Tries counted after the good one, a burst alongside it, still count.
  g.succeeded("a", "", good);  // a second success with the ticket of the fourth try: 3 - 4 → 0
  EXPECT_EQ(g.try_login("a", "", now + 1000, &good), 0);
  EXPECT_EQ(g.try_login("a", "", now + 1000), 0);
  EXPECT_EQ(g.try_login("a", "", now + 1000, &later), 0);
  g.succeeded("a", "", good);  // the first of three: the two after it stay
  EXPECT_EQ(g.try_login("a", "", now + 1000), 0);
  EXPECT_EQ(g.try_login("a", "", now + 1000), 1000);
}

TEST_F(SessionRulesTest, OneAddressTryingManyAccountsIsHeldUp) {
  solvane::LoginLimits lim;
  lim.address_free = 4;
  solvane::LoginGuard g(store, lim);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(g.try_login("user" + std::to_string(i), "10.0.0.9", 5000), 0);
  // Logging in to an account of one's own gives that try back, not the failed ones.
  solvane::LoginGuard::Ticket own;
  EXPECT_EQ(g.try_login("user0", "10.0.0.9", 5000, &own), 0);
  g.succeeded("user0", "10.0.0.9", own);
  EXPECT_EQ(g.try_login("user4", "10.0.0.9", 5000), 0);
  EXPECT_GT(g.try_login("fresh", "10.0.0.9", 5000), 0);
  EXPECT_EQ(g.try_login("fresh", "10.0.0.8", 5000), 0);
  // A day without tries forgets it.
  EXPECT_EQ(g.try_login("fresh", "10.0.0.9", 5000 + 25 * 3600 * 1000LL), 0);
}
