// The course holds to what a provider may certify: the post-assessment keeps its answers until
// it is marked, a pass is final, and no certificate comes before every stage is done.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "harness.h"

using namespace testing_server;

namespace {

class IntegrityTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestDb db = TestDb::make(dir.path() / "data");
  std::unique_ptr<Server> s = std::make_unique<Server>(dir.path(), db);

  static json ok(const Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(r.j.value("IsError", true)) << r.body;
    return r.j;
  }
  static Reply questions(const Server& srv, const Participant& p) {
    return srv.post("activities/GetQuestions?AssessmentType=Post&Email=" + url_encode(p.email),
                    {{"AssessmentType", "Post"}, {"Email", p.email}}, p.token);
  }
  Reply certificate(const Participant& p) const {
    return s->post("certificate/GetCertificate?email=" + url_encode(p.email) + "&ModuleId=1",
                   {{"email", p.email}, {"ModuleId", 1}}, p.token);
  }
  json dashboard(const Participant& p) const {
    return s->post("dashboard/getdashboarddata?email=" + url_encode(p.email) + "&ModuleId=1", nullptr, p.token)
        .j["objValue"];
  }
  int64_t count(const std::string& sql, int64_t pid) const {
    auto d = open_db(*s, db);
    int64_t n = 0;
    d->read([&](solvane::db::Conn& c) { n = c.run(sql, {pid}).one().i64(0); });
    return n;
  }
};

std::set<std::string> keys(const json& o) {
  std::set<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.insert(it.key());
  return out;
}

TEST_F(IntegrityTest, TheQuestionSetIsTheSameWhicheverOptionsAreRight) {
  // A second server whose answer key differs in every question: each right answer moves to
  // the next option. A response that depended on the key in any way would differ.
  TempDir other_dir;
  fs::path content = other_dir.path() / "content";
  fs::copy(SOLVANE_CONTENT_DIR, content, fs::copy_options::recursive);
  json post = content_file("post-assessment.json");
  std::set<std::pair<int64_t, int64_t>> right, all;
  for (auto& q : post) {
    auto& opts = q["options"];
    size_t at = 0;
    for (size_t i = 0; i < opts.size(); ++i)
      if (opts[i].value("correct", false)) at = i;
    right.insert({q["id"].get<int64_t>(), opts[at]["id"].get<int64_t>()});
    opts[at].erase("correct");
    opts[(at + 1) % opts.size()]["correct"] = true;
    for (const auto& o : opts) all.insert({q["id"].get<int64_t>(), o["id"].get<int64_t>()});
  }
  std::ofstream(content / "post-assessment.json") << post.dump(2);
  TestDb other_db = TestDb::make(other_dir.path() / "data");
  Server other(other_dir.path(), other_db, ServerOptions{{"--content", content.string()}});

  Participant p = sign_up(*s, "ed@example.com"), q = sign_up(other, "ed@example.com");
  Reply mine = questions(*s, p), theirs = questions(other, q);
  ASSERT_EQ(mine.status, 200) << mine.body;
  EXPECT_EQ(mine.body, theirs.body);

  // Nothing in it points at an option: no flag is set, and nothing but these fields is sent.
  std::set<std::pair<int64_t, int64_t>> flagged, sent;
  ASSERT_EQ(mine.j["QueList"].size(), post.size());
  for (const auto& item : mine.j["QueList"]) {
    EXPECT_EQ(keys(item), (std::set<std::string>{"Id", "QuestionText", "QuestionHint", "QueOptions"}));
    for (const auto& o : item["QueOptions"]) {
      EXPECT_EQ(keys(o), (std::set<std::string>{"Id", "Option", "Answer"}));
      sent.insert({item["Id"].get<int64_t>(), o["Id"].get<int64_t>()});
      if (o["Answer"] != false) flagged.insert({item["Id"].get<int64_t>(), o["Id"].get<int64_t>()});
    }
  }
  EXPECT_TRUE(flagged.empty());
  // Every option is sent, the right ones among them, so none stands out by being left out.
  EXPECT_EQ(sent, all);
  for (const auto& r : right) EXPECT_TRUE(sent.count(r));
  EXPECT_EQ(keys(mine.j), (std::set<std::string>{"AssessmentType", "QueList", "IsError", "ErrorMessage"}));

  // Below the mark, the verdict tells only that the attempt failed: two attempts with seven
  // right answers, but not the same seven, get the same answer.
  finish_activity(*s, p);
  skip_all_plans(*s, p);
  Reply first = post_attempt(*s, p, 7);
  json reversed = json::array();  // the first three wrong, the other seven right
  for (const auto& qq : content_file("post-assessment.json")) {
    json pick;
    for (const auto& o : qq["options"])
      if (o.value("correct", false) == (reversed.size() >= 3) && pick.is_null()) pick = o["id"];
    reversed.push_back({{"QuestionId", qq["id"]}, {"Answers", json::array({{{"answerId", pick}}})}});
  }
  Reply second = s->post("ParticipantQuestion/SaveQuestions?AssessmentType=Post",
                         {{"Email", p.email}, {"Questions", reversed}, {"ModuleId", "1"}}, p.token);
  EXPECT_TRUE(first.j.value("IsError", false)) << first.body;
  EXPECT_EQ(first.body, second.body);
  // Not even the score: it would tell, attempt by attempt, which changed answers were right.
  EXPECT_EQ(keys(first.j), (std::set<std::string>{"IsError", "ErrorMessage"}));
}

TEST_F(IntegrityTest, ACertificateAskedForTooEarlyIsNotThere) {
  // Each participant has a complete profile and stops short of one stage.
  struct Case {
    const char* stopped;
    int steps;  // 0 nothing, 1 activity, 2 plans, 3 a failed post-assessment, 4 a passed one
  };
  const Case cases[] = {{"before the activity", 0},
                        {"after the activity", 1},
                        {"after the plans", 2},
                        {"after a failed post-assessment", 3},
                        {"before the evaluation", 4}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stopped);
    Participant p = sign_up(*s, "early" + std::to_string(n++) + "@example.com");
    ok(s->post("Profile/UpdateUser", full_profile(p), p.token));
    if (c.steps >= 1) finish_activity(*s, p);
    if (c.steps >= 2) skip_all_plans(*s, p);
    if (c.steps >= 3) EXPECT_TRUE(post_attempt(*s, p, 5).j["IsError"].get<bool>());
    if (c.steps >= 4) ok(post_attempt(*s, p, 8));
    json cert = ok(certificate(p));
    EXPECT_EQ(cert["IsProfileCompleted"], true);
    EXPECT_TRUE(cert.contains("objValue") && cert["objValue"].is_null()) << cert;
    EXPECT_EQ(s->post("certificate/SendCertificate?email=" + url_encode(p.email), nullptr, p.token).status, 409);
    EXPECT_EQ(dashboard(p)["CertificateStatus"], false);
    EXPECT_EQ(count("SELECT COUNT(*) FROM certificate WHERE participant_id = ?", p.id), 0);
  }
  EXPECT_TRUE(outbox_files(*s).empty());

  // Once the evaluation is in, the same request brings the certificate.
  Participant done = sign_up(*s, "done@example.com");
  complete_course(*s, done);
  EXPECT_TRUE(ok(certificate(done))["objValue"].is_object());
}

TEST_F(IntegrityTest, TheServerChecksEveryStageOnItsOwn) {
  // Whatever the app or the database claims about the later stages, each missing milestone
  // alone withholds the certificate.
  const char* missing[] = {"activity_finished_at", "intervention_finished_at", "post_passed_at", "evaluation_at"};
  int n = 0;
  for (const char* column : missing) {
    SCOPED_TRACE(column);
    Participant p = sign_up(*s, "gap" + std::to_string(n++) + "@example.com");
    complete_course(*s, p);
    {
      auto d = open_db(*s, db);
      d->write([&](solvane::db::Conn& c) {
        c.run(std::string("UPDATE enrolment SET ") + column + " = NULL WHERE participant_id = ?", {p.id});
      });
    }
    json cert = ok(certificate(p));
    EXPECT_EQ(cert["IsProfileCompleted"], true);
    EXPECT_TRUE(cert["objValue"].is_null()) << cert;
    EXPECT_EQ(s->post("certificate/SendCertificate?email=" + url_encode(p.email), nullptr, p.token).status, 409);
    EXPECT_EQ(count("SELECT COUNT(*) FROM certificate WHERE participant_id = ?", p.id), 0);
  }
}

TEST_F(IntegrityTest, APassedAttemptStaysPassedAfterAFailingOne) {
  Participant p = sign_up(*s, "fay@example.com");
  finish_activity(*s, p);
  skip_all_plans(*s, p);
  EXPECT_EQ(ok(post_attempt(*s, p, 9))["Passed"], true);
  Reply failed = post_attempt(*s, p, 2, 1);
  EXPECT_TRUE(failed.j["IsError"].get<bool>()) << failed.body;
  EXPECT_FALSE(failed.j.contains("Score")) << failed.body;
  EXPECT_EQ(dashboard(p)["PostAssessmentStatus"], true);

  // Both attempts are kept, each with its answers, score, verdict and time; the pass time is
  // that of the first pass.
  auto d = open_db(*s, db);
  solvane::db::Result attempts, answers, passed_at;
  d->read([&](solvane::db::Conn& c) {
    attempts = c.run("SELECT id, created_at, correct, total, score, passed FROM post_attempt WHERE participant_id = ? "
                     "ORDER BY id",
                     {p.id});
    answers = c.run("SELECT a.attempt_id, COUNT(*), COUNT(a.option_id), SUM(a.correct) FROM post_answer a "
                    "JOIN post_attempt t ON t.id = a.attempt_id WHERE t.participant_id = ? GROUP BY a.attempt_id "
                    "ORDER BY a.attempt_id",
                    {p.id});
    passed_at = c.run("SELECT post_passed_at FROM enrolment WHERE participant_id = ?", {p.id});
  });
  ASSERT_EQ(attempts.rows.size(), 2u);
  EXPECT_EQ(attempts.rows[0].i64(2), 9);
  EXPECT_EQ(attempts.rows[0].i64(3), 10);
  EXPECT_DOUBLE_EQ(attempts.rows[0].f64(4), 90.0);
  EXPECT_EQ(attempts.rows[0].i64(5), 1);
  EXPECT_EQ(attempts.rows[1].i64(2), 2);
  EXPECT_DOUBLE_EQ(attempts.rows[1].f64(4), 20.0);
  EXPECT_EQ(attempts.rows[1].i64(5), 0);
  EXPECT_LE(attempts.rows[0].i64(1), attempts.rows[1].i64(1));
  EXPECT_EQ(passed_at.one().i64(0), attempts.rows[0].i64(1));
  ASSERT_EQ(answers.rows.size(), 2u);
  EXPECT_EQ(answers.rows[0].i64(1), 10);  // every question, answered or not
  EXPECT_EQ(answers.rows[0].i64(2), 10);
  EXPECT_EQ(answers.rows[0].i64(3), 9);
  EXPECT_EQ(answers.rows[1].i64(2), 9);  // one left open
  EXPECT_EQ(answers.rows[1].i64(3), 2);

  // The later steps stay open: the evaluation and then the certificate.
  submit_evaluation(*s, p, json::array({{{"QuestionId", "607"}, {"Answers", {{{"AnswerId", "6072"}}}}}}));
  ok(s->post("Profile/UpdateUser", full_profile(p), p.token));
  EXPECT_TRUE(ok(certificate(p))["objValue"].is_object());
}

}  // namespace
