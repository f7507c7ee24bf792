// The limits on requests without a login and on the post-assessment, on the API's own clock:
// password resets and sign-ups per address, the server's hourly e-mail cap, the greeting's
// name, post-assessment attempts, refusals on the log, and the work a wrong login costs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "api.h"
#include "content.h"
#include "crypto.h"
#include "hash_lane.h"
#include "harness.h"
#include "metrics.h"
#include "store.h"

using namespace testing_server;

namespace {

class LimitsTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestDb tdb = TestDb::make(dir.path());
  std::unique_ptr<solvane::db::Database> database = solvane::db::open_database(tdb.db_arg, {dir.path().string(), 2});
  solvane::Store store{*database};
  const fs::path content_dir = SOLVANE_CONTENT_DIR;
  solvane::Content content = solvane::load_content(content_dir, content_dir / "plans");
  fs::path outbox = dir.path() / "outbox";
  std::unique_ptr<solvane::mail::Mailer> mailer = solvane::mail::make_mailer(outbox.string(), "");
  int64_t now = 1'800'000'000'000;  // the API's clock, moved by the tests
  std::unique_ptr<solvane::Api> api;

  void start(solvane::ApiOptions o = options()) {
    o.clock = [this] { return now; };
    api = std::make_unique<solvane::Api>(content, store, *mailer, o);
  }
  static solvane::ApiOptions options() {
    solvane::ApiOptions o{"https://localhost/"};
    o.mail_from = "course@example.com";
    return o;
  }
  json call(const std::string& path, const json& body, const std::string& client = std::string("\x0a\0\0\x01", 4),
            const std::string& token = "") {
    solvane::ApiRequest r{path, {}, token.empty() ? "" : "Bearer " + token, body.dump(), client};
    auto resp = api->handle(r);
    json j = json::parse(resp.body, nullptr, false);
    if (j.is_discarded()) j = nullptr;
    j["_status"] = resp.status;
    return j;
  }
  static std::string message(const json& j) { return j.value("ErrorMessage", ""); }
  json sign_up(const std::string& email, const std::string& client = std::string("\x0a\0\0\x01", 4),
               const std::string& first = "Ann") {
    return call("Profile/CreateUser", {{"FirstName", first},
                                       {"LastName", "Lee"},
                                       {"Email", email},
                                       {"Password", "secret12"},
                                       {"ConfirmPassword", "secret12"},
                                       {"PracticingTypeId", 501},
                                       {"OtherPracticingType", ""},
                                       {"DegreeId", 101},
                                       {"OtherDegree", ""},
                                       {"ActivityId", "1"}},
                client);
  }
  json forgot(const std::string& email, const std::string& client = std::string("\x0a\0\0\x01", 4)) {
    return call("Login/ForgotPassword", {{"Email", email}}, client);
  }
  int64_t participant(const std::string& email, const std::string& first = "Ann") {
    solvane::ProfileData p;
    p.email = email;
    p.first_name = first;
    p.last_name = "Lee";
    return *store.create_participant(email, solvane::crypto::hash_password("secret12"), p, now);
  }
  // The e-mails in the outbox once it holds n (they go out after the answer).
  std::vector<std::string> mails(size_t n) {
    std::vector<std::string> out;
    for (int i = 0; i < 6000; ++i) {
      out.clear();
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(outbox, ec))
        if (e.path().extension() == ".eml") out.push_back(decode_qp(read_file(e.path())));
      if (out.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }
};

const std::string kOther = std::string("\x0a\0\0\x02", 4), kThird = std::string("\x0a\0\0\x03", 4);

}  // namespace

TEST_F(LimitsTest, PasswordResetsAreLimitedPerAddressAndPerEmail) {
  solvane::ApiOptions o = options();
  o.reset_address = {4, 60'000, 3'600'000, 24 * 3'600'000LL};
  o.reset_email = {2, 60'000, 3'600'000, 24 * 3'600'000LL};
  start(o);
  const std::string held = "Too many requests for a new password.";
  struct Case {
    const char* what;
    std::string email, client;
    int64_t advance_ms;
    bool refused;
  };
  const Case cases[] = {
      {"a first request", "a@example.com", "", 0, false},
      {"a second for the same address", "a@example.com", "", 0, false},
      {"a third for it: past its free tries", "a@example.com", "", 0, true},
      {"the same from another client address", "a@example.com", kOther, 0, true},
      {"another e-mail address", "b@example.com", "", 0, false},
      {"a fourth from the address", "c@example.com", "", 0, false},
      {"a fifth from it: past the address's tries", "d@example.com", "", 0, true},
      {"that one from another client address", "d@example.com", kOther, 0, false},
      {"a minute later, the first e-mail address again", "a@example.com", kThird, 60'000, false},
      {"and once more: the wait doubled", "a@example.com", kThird, 60'000, true},
  };
  for (const Case& c : cases) {
    now += c.advance_ms;
    json r = forgot(c.email, c.client.empty() ? std::string("\x0a\0\0\x01", 4) : c.client);
    EXPECT_EQ(r["_status"], 200) << c.what;
    EXPECT_EQ(message(r).find(held) == 0, c.refused) << c.what << ": " << r.dump();
    if (c.refused) EXPECT_NE(message(r).find("Please wait"), std::string::npos) << r.dump();
  }
}

TEST_F(LimitsTest, SignUpsAreLimitedBeforeAnyHashAndAlreadyExistsIsToo) {
  solvane::ApiOptions o = options();
  o.signup_address = {3, 60'000, 3'600'000, 24 * 3'600'000LL};
  o.signup_email = {2, 60'000, 3'600'000, 24 * 3'600'000LL};
  start(o);
  const std::string exists = "An account with this e-mail address already exists.", held = "Too many sign-ups";
  struct Case {
    const char* what;
    std::string email, client;
    std::string answer;  // "": made
    bool hashed;
  };
  const Case cases[] = {
      {"a sign-up", "one@example.com", "", "", true},
      {"the same address again", "one@example.com", kOther, exists, true},
      {"and once more: past the e-mail's tries", "one@example.com", kThird, held, false},
      {"another from the first client address", "two@example.com", "", "", true},
      {"a third from it", "three@example.com", "", "", true},
      {"a fourth: past the address's tries", "four@example.com", "", held, false},
  };
  for (const Case& c : cases) {
    uint64_t hashes = solvane::crypto::password_hashes();
    json r = sign_up(c.email, c.client.empty() ? std::string("\x0a\0\0\x01", 4) : c.client);
    if (c.answer.empty()) EXPECT_FALSE(r.value("IsError", true)) << c.what << ": " << r.dump();
    else EXPECT_EQ(message(r).find(c.answer), 0u) << c.what << ": " << r.dump();
    EXPECT_EQ(solvane::crypto::password_hashes() > hashes, c.hashed) << c.what;
  }
}

TEST_F(LimitsTest, EveryEmailCountsAgainstTheServersHourlyCap) {
  solvane::ApiOptions o = options();
  o.mail_hourly = 3;
  start(o);
  for (int i = 0; i < 4; ++i) participant("m" + std::to_string(i) + "@example.com");
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(forgot("m" + std::to_string(i) + "@example.com").value("IsError", true)) << i;
  json r = forgot("m3@example.com");
  EXPECT_NE(message(r).find("too many e-mails"), std::string::npos) << r.dump();
  EXPECT_EQ(mails(3).size(), 3u);
  // A certificate e-mail is under the same cap.
  int64_t pid = participant("cert@example.com");
  EXPECT_EQ(store.grant_certificate_mail(pid, now, 0, 5, 200).verdict, solvane::MailGrant::hourly_cap);
  // An hour later there is room again.
  now += 3600 * 1000 + 1;
  EXPECT_FALSE(forgot("m3@example.com").value("IsError", true));
  EXPECT_EQ(store.grant_certificate_mail(pid, now, 0, 5, 200).verdict, solvane::MailGrant::granted);
}

TEST_F(LimitsTest, TheGreetingUsesANameOnlyWhenItIsMadeOfANamesCharacters) {
  start();
  struct Case {
    const char* first;
    const char* greeting;
  };
  const Case cases[] = {
      {"Zoë O’Brien-Smith", "Dear Zoë O’Brien-Smith Lee,"},
      {"Jean-Luc St.", "Dear Jean-Luc St. Lee,"},
      {"Click https://evil.example now", "Dear participant,"},
      {"Call 555 0100", "Dear participant,"},
      {"Ｗｉｎ！", "Dear participant,"},  // full-width letters and punctuation
      {"Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "Dear participant,"},  // too long for a name
  };
  size_t n = 0;
  for (const Case& c : cases) {
    std::string email = "g" + std::to_string(n) + "@example.com";
    participant(email, c.first);
    ASSERT_FALSE(forgot(email, std::string("\x0a\0\1", 3) + char(n)).value("IsError", true)) << c.first;
    auto all = mails(++n);
    ASSERT_EQ(all.size(), n);
    bool found = false;
    for (const auto& m : all)
      if (m.find("To: " + email) != std::string::npos || m.find("<" + email + ">") != std::string::npos)
        found = m.find(std::string("\n") + c.greeting) != std::string::npos;
    EXPECT_TRUE(found) << c.first;
  }
}

TEST_F(LimitsTest, PostAssessmentAttemptsWaitLongerAfterTheThirdFailureAndHaveADailyCap) {
  solvane::ApiOptions o = options();
  o.post_attempts = {3, 60'000, 3'600'000, 24 * 3'600'000LL};
  o.post_daily = 6;
  start(o);
  int64_t pid = participant("post@example.com");
  std::string token = solvane::crypto::new_token();
  store.create_session(solvane::crypto::sha256_hex(token), pid, now, now + (int64_t(1) << 40));
  store.mark_started(pid, now);
  ASSERT_TRUE(store.finish_activity(pid, 0, 950, now));
  auto list = content.plan_ids();
  std::set<int64_t> ids(list.begin(), list.end());
  for (int64_t plan : ids) store.decide_plan(pid, plan, "Skip", ids, now);
  auto attempt = [&](bool pass) {
    json answers = json::array();
    for (const auto& q : content.post) {
      int64_t pick = 0;
      for (const auto& opt : q.options)
        if (opt.correct == pass && pick == 0) pick = opt.id;
      answers.push_back({{"QuestionId", q.id}, {"Answers", json::array({{{"answerId", pick}}})}});
    }
    return call("ParticipantQuestion/SaveQuestions", {{"Email", "post@example.com"}, {"Questions", answers}, {"ModuleId", "1"}},
                std::string("\x0a\0\0\x01", 4), token);
  };
  const std::string failed = "Your Post-Assessment score is <", waits = "each further attempt waits longer",
                    daily = "the most a day allows";
  struct Case {
    int64_t advance_ms;
    bool pass;
    std::string starts;  // of the answer's message; "" for a pass
    std::string says;    // also in the message
  };
  const Case cases[] = {
      {0, false, failed, ""},
      {0, false, failed, ""},
      {0, false, failed, "Your next attempt can be made in 1 minute."},
      {0, true, "After three", waits},  // even the right answers wait
      {59'999, false, "After three", "1 second"},
      {1, false, failed, "in 2 minutes."},
      {119'999, false, "After three", waits},
      {1, false, failed, "in 4 minutes."},
      {240'000, false, failed, "in 8 minutes."},
      {480'000, false, "You have made 6", daily},  // the sixth of the day was the one before
      {24 * 3'600'000LL, true, "", ""},
  };
  int graded = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    now += c.advance_ms;
    json r = attempt(c.pass);
    if (c.starts.empty()) {
      EXPECT_EQ(r.value("Passed", false), true) << i << ": " << r.dump();
    } else {
      EXPECT_EQ(message(r).find(c.starts), 0u) << i << ": " << r.dump();
      EXPECT_NE(message(r).find(c.says), std::string::npos) << i << ": " << r.dump();
    }
    if (c.starts.empty() || c.starts == failed) ++graded;
  }
  // Every marked attempt is kept for the provider.
  int64_t kept = 0;
  database->read([&](solvane::db::Conn& cn) {
    kept = cn.q("SELECT COUNT(*) FROM post_attempt WHERE participant_id = ?", pid).one().i64(0);
  });
  EXPECT_EQ(kept, graded);
}

TEST_F(LimitsTest, RefusedLoginsAreLoggedOnceASecondPerAddressWithACount) {
  solvane::ApiOptions o = options();
  o.login.account_free = 1;
  o.login.first_delay_ms = 3'600'000;
  o.login.max_delay_ms = 3'600'000;
  start(o);
  participant("held@example.com");
  call("Login/LogOn", {{"Email", "held@example.com"}, {"Password", "wrong-one"}});
  std::ostringstream captured;
  auto* old = std::cerr.rdbuf(captured.rdbuf());
  std::string before = solvane::metrics::render();
  auto refuse = [&](const std::string& client) {
    return message(call("Login/LogOn", {{"Email", "held@example.com"}, {"Password", "wrong-two"}}, client));
  };
  for (int i = 0; i < 50; ++i) refuse(kOther);
  now += 999;
  refuse(kOther);
  refuse(kThird);  // another address has its own line
  now += 1;
  refuse(kOther);
  std::cerr.rdbuf(old);
  std::string log = captured.str();
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("login refused"), 3u) << log;
  EXPECT_EQ(count("from 10.0.0.2"), 2u) << log;
  EXPECT_EQ(count("(and 50 more from this address since the last line)"), 1u) << log;
  // The metrics count every one.
  auto refused = [](const std::string& m) {
    auto at = m.find("limit=\"login\"}");
    return at == std::string::npos ? 0.0 : std::stod(m.substr(m.find(' ', at) + 1));
  };
  EXPECT_EQ(refused(solvane::metrics::render()) - refused(before), 53.0);
}

TEST_F(LimitsTest, AWrongLoginDoesTheSameHashingWorkWhateverTheAccount) {
  solvane::ApiOptions o = options();
  o.login.account_free = 100;
  start(o);
  participant("plain@example.com");
  participant("reset@example.com");
  ASSERT_FALSE(forgot("reset@example.com").value("IsError", true));
  struct Case {
    const char* what;
    const char* email;
  };
  for (const Case& c : {Case{"an unknown address", "nobody@example.com"}, Case{"an account", "plain@example.com"},
                        Case{"an account with a temporary password", "reset@example.com"}}) {
    uint64_t before = solvane::crypto::password_hashes();
    json r = call("Login/LogOn", {{"Email", c.email}, {"Password", "wrong-pw"}});
    EXPECT_EQ(message(r), "The e-mail address or password is incorrect.") << c.what;
    EXPECT_EQ(solvane::crypto::password_hashes() - before, 1u) << c.what;
  }
}

// ---- password checks of logged-in participants ---------------------------------------------

TEST(HashLaneTest, OnePerParticipantAndABoundedQueue) {
  // One thread, one waiting: the first job holds the thread until the test lets it go.
  solvane::HashLane lane(1, 1);
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  int done = 0;
  auto held = [&] {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return go; });
    ++done;
    cv.notify_all();
  };
  struct Case {
    const char* what;
    int64_t participant;
    bool taken;
  };
  const Case cases[] = {
      {"a first participant: runs", 1, true},
      {"the same participant again while it runs", 1, false},
      {"another participant: waits", 2, true},
      {"a third: the queue is full", 3, false},
  };
  for (const Case& c : cases) EXPECT_EQ(lane.submit(c.participant, held), c.taken) << c.what;
  {
    std::lock_guard lk(mu);
    go = true;
  }
  cv.notify_all();
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return done == 2; });
  lk.unlock();
  // Once its job has run, the first participant may send another (the lane frees the name
  // right after the job; the test waits for it by submitting until it is taken).
  bool again = false;
  while (!again) again = lane.submit(1, held);
  lk.lock();
  cv.wait(lk, [&] { return done == 3; });
}

TEST(HashLaneServerTest, ProfileSavesWaitForTheHashWithoutHoldingAWorker) {
  TempDir d;
  TestDb tdb = TestDb::make(d.path() / "data");
  // One worker: a save that held it while waiting for its hash would leave every other request
  // waiting behind the whole flood of saves.
  Server s(d.path(), tdb, ServerOptions{{"--workers", "1", "--session-hash-queue", "64"}});
  Participant quiet = sign_up(s, "quiet@example.com");
  std::vector<Participant> savers;
  for (int i = 0; i < 24; ++i) savers.push_back(sign_up(s, "saver" + std::to_string(i) + "@example.com"));
  std::atomic<int> finished{0}, other{0};
  std::vector<std::thread> flood;
  for (const auto& p : savers)
    flood.emplace_back([&, p] {
      Reply r = s.post("Profile/UpdateUser", full_profile(p), p.token);
      if (r.status != 200 && r.status != 503) ++other;
      ++finished;
    });
  // Once the first save is answered the others are in the server; another participant's request
  // is then answered while most of them still wait for their hashes.
  while (finished == 0) std::this_thread::yield();
  Reply r = s.post("Activities/GetActivityDetails?UserId=" + std::to_string(quiet.id), {{"UserId", quiet.id}},
                   quiet.token);
  int finished_then = finished;
  for (auto& t : flood) t.join();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(other.load(), 0);
  EXPECT_LT(finished_then, int(savers.size()));
}
