// Two course-server processes on one PostgreSQL database, one participant walking across both:
// whatever one server stores or revokes, the other acts on at once, as nothing that decides a
// request lives in a process's memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "harness.h"

using namespace testing_server;

namespace {

class TwoServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tdb.postgres) GTEST_SKIP() << "two servers share a database on PostgreSQL only";
    a = std::make_unique<Server>(dir_a.path(), tdb);
    b = std::make_unique<Server>(dir_b.path(), tdb);
  }

  TempDir dir_a, dir_b;
  TestDb tdb = TestDb::make(dir_a.path() / "data");
  std::unique_ptr<Server> a, b;

  static Reply progress(const Server& s, const Participant& p, const std::string& token, int64_t at) {
    return s.post("activities/SetUserProgress", {{"UserId", p.id}, {"Progress", at}}, token);
  }
  static Reply dashboard(const Server& s, const Participant& p, const std::string& token) {
    return s.post("dashboard/getdashboarddata?email=" + url_encode(p.email) + "&ModuleId=1", nullptr, token);
  }
  static Reply answer(const Server& s, const Participant& p, const std::string& token, int64_t q, int64_t option) {
    return s.post("activities/SubmitAnswer",
                  {{"UserId", p.id}, {"QuestionId", q}, {"ObjAnswers", json::array({{{"id", option}}})}}, token);
  }
  static json users_answer(const Server& s, const Participant& p, const std::string& token) {
    Reply r = s.post("activities/GetQuestionsByTopic", {{"UserId", p.id}, {"TopicName", "V1_C1"}}, token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.j["QueList"][0]["UsersAnswer"];
  }
  int64_t stored_progress(const Participant& p) {
    Reply r = dashboard(*a, p, p.token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.j["objValue"]["PreAssessmentProgress"].get<int64_t>();
  }
};

TEST_F(TwoServersTest, OneParticipantAcrossTwoServers) {
  // Logged in on A; the same token works on B.
  Participant p = sign_up(*a, "walk@example.com", "first-pw1");
  Reply r = progress(*b, p, p.token, 300);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.j["Progress"], 300);
  r = answer(*b, p, p.token, 111, 1112);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.j["Saved"], true);

  // A sees what B stored.
  r = dashboard(*a, p, p.token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.j["objValue"]["PreAssessmentProgress"], 300);
  EXPECT_EQ(users_answer(*a, p, p.token), json::array({1112}));

  // A repeat on A after B changes nothing, on either.
  r = answer(*a, p, p.token, 111, 1111);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.j["Saved"], false);
  EXPECT_EQ(users_answer(*b, p, p.token), json::array({1112}));
  EXPECT_EQ(users_answer(*a, p, p.token), json::array({1112}));

  // Saves from both at once never lower the position, and the highest one stays.
  std::atomic<bool> lowered{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const Server& s = t % 2 ? *b : *a;
      int64_t seen = 0;
      for (int k = 0; k < 25; ++k) {
        int64_t at = 300 + (k * 37 + t * 101) % 600;
        Reply x = progress(s, p, p.token, at);
        if (x.status != 200) {
          ++failed;
          continue;
        }
        int64_t stored = x.j["Progress"].get<int64_t>();
        if (stored < at || stored < seen) lowered = true;
        seen = stored;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_FALSE(lowered.load());
  int64_t highest = 0;
  for (int t = 0; t < 4; ++t)
    for (int k = 0; k < 25; ++k) highest = std::max<int64_t>(highest, 300 + (k * 37 + t * 101) % 600);
  EXPECT_EQ(stored_progress(p), highest);
  r = dashboard(*b, p, p.token);
  EXPECT_EQ(r.j["objValue"]["PreAssessmentProgress"], highest);

  // A second login on B changes the password there: the first session ends on A too.
  Reply login = b->post("Login/LogOn", {{"Email", p.email}, {"Password", p.password}});
  ASSERT_EQ(login.status, 200) << login.body;
  std::string second = login.j["Token"].get<std::string>();
  json profile = full_profile(p);
  profile["Password"] = profile["ConfirmPassword"] = "second-pw2";
  r = b->post("Profile/UpdateUser", profile, second);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.j["IsError"], false) << r.body;

  struct Call {
    const char* what;
    std::function<Reply()> send;
  };
  const Call revoked[] = {
      {"progress on A", [&] { return progress(*a, p, p.token, 940); }},
      {"progress on B", [&] { return progress(*b, p, p.token, 940); }},
      {"dashboard on A", [&] { return dashboard(*a, p, p.token); }},
      {"answer on A", [&] { return answer(*a, p, p.token, 121, 1212); }},
  };
  for (const Call& c : revoked) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.send().status, 401);
  }
  // Nothing of those was stored; the session that made the change still works on A.
  p.token = second;
  EXPECT_EQ(stored_progress(p), highest);
  EXPECT_TRUE(users_answer(*a, p, second).is_array());
  EXPECT_EQ(progress(*a, p, second, highest + 1).j["Progress"], highest + 1);

  // A session that has expired acts on neither server.
  {
    auto d = open_db(*a, tdb);
    d->write([&](solvane::db::Conn& c) { c.q("UPDATE session SET expires_at = 1 WHERE participant_id = ?", p.id); });
  }
  const Call expired[] = {
      {"progress on A", [&] { return progress(*a, p, second, 949); }},
      {"progress on B", [&] { return progress(*b, p, second, 949); }},
      {"dashboard on B", [&] { return dashboard(*b, p, second); }},
  };
  for (const Call& c : expired) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.send().status, 401);
  }
  auto d = open_db(*b, tdb);
  solvane::db::Result stored, answered;
  d->read([&](solvane::db::Conn& c) {
    stored = c.q("SELECT furthest FROM progress WHERE participant_id = ?", p.id);
    answered = c.q("SELECT question_id FROM activity_answer WHERE participant_id = ? ORDER BY question_id", p.id);
  });
  EXPECT_EQ(stored.one().i64(0), highest + 1);
  ASSERT_EQ(answered.rows.size(), 1u);  // the revoked session's answer is not among them
  EXPECT_EQ(answered.one().i64(0), 111);
}

}  // namespace

// Guesses at one account split over both servers: the count lives in the database, so the two
// together get no more checks than the free tries.
TEST_F(TwoServersTest, ConcurrentGuessesOverBothServersGetOnlyTheFreeTries) {
  // Fresh servers with the limits under test; waits that no slow machine outlives.
  const std::vector<std::string> args = {"--login-tries", "5", "--login-delay-seconds", "600"};
  a = std::make_unique<Server>(dir_a.path(), tdb, ServerOptions{args});
  b = std::make_unique<Server>(dir_b.path(), tdb, ServerOptions{args});
  Participant p = sign_up(*a, "guessed@example.com", "right-pw1");
  struct Case {
    const char* what;
    int n;
    bool right_one_too;
  };
  const Case cases[] = {{"24 wrong", 24, false}, {"24 wrong and the right one", 24, true}};
  int round = 0;
  for (const Case& c : cases) {
    Participant q = round++ == 0 ? p : sign_up(*b, "guessed2@example.com", "right-pw2");
    std::atomic<int> checks{0}, accepted{0};
    std::vector<std::thread> burst;
    for (int i = 0; i < c.n; ++i)
      burst.emplace_back([&, i] {
        bool right = c.right_one_too && i == c.n - 1;
        Reply r = (i % 2 ? *b : *a).post("Login/LogOn", {{"Email", q.email}, {"Password", right ? q.password : "wrong-pw"}});
        std::string m = r.j.is_object() ? r.j.value("ErrorMessage", "") : "";
        if (r.status == 200 && !r.j.value("IsError", true)) ++accepted;
        else if (r.status == 200 && m == "The e-mail address or password is incorrect.") ++checks;
      });
    for (auto& t : burst) t.join();
    // Where the right one got in among the free tries, the rest had them again (see AbuseTest).
    EXPECT_LE(checks.load(), accepted ? 9 : 5) << c.what;
    EXPECT_GT(checks.load(), 0) << c.what;
  }
}
