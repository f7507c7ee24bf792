// Records sent with an Idempotency-Key are applied once: a repeat gets the first answer, the
// same key with another record is refused, and the key is claimed in the record's own write.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "harness.h"
#include "store.h"

using namespace testing_server;

namespace {

int64_t count(solvane::db::Database& d, const std::string& sql, int64_t pid) {
  return d.query(sql, {pid}).one().i64(0);
}

class IdempotencyTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestDb tdb = TestDb::make(dir.path());
  std::unique_ptr<Server> s = std::make_unique<Server>(dir.path(), tdb);
};

const char* kPost = "ParticipantQuestion/SaveQuestions?AssessmentType=Post";

// Each record, sent twice with one key: the second answer is the first's, and the record's
// effect is there once. `apply` sends the record, `effect` reads what it left.
TEST_F(IdempotencyTest, ARepeatedRecordIsAnsweredNotApplied) {
  struct Case {
    const char* name;
    std::function<void(const Participant&)> before;  // brings the participant to the record
    std::function<Reply(const Participant&, const std::string& key)> apply;
    std::function<int64_t(solvane::db::Database&, const Participant&)> effect;
    int64_t once;
  };
  const std::vector<Case> cases = {
      {"post-assessment attempt",
       [&](const Participant& p) {
         finish_activity(*s, p);
         skip_all_plans(*s, p);
       },
       [&](const Participant& p, const std::string& k) { return s->post_keyed(kPost, post_attempt_body(p, 2), p.token, k); },
       [](solvane::db::Database& d, const Participant& p) {
         return count(d, "SELECT COUNT(*) FROM post_attempt WHERE participant_id = ?", p.id);
       },
       1},
      {"certificate e-mail", [&](const Participant& p) { complete_course(*s, p); },
       [&](const Participant& p, const std::string& k) {
         return s->post_keyed("certificate/SendCertificate?email=" + url_encode(p.email), nullptr, p.token, k);
       },
       [](solvane::db::Database& d, const Participant& p) {
         return count(d, "SELECT COUNT(*) FROM mail_sent WHERE participant_id = ?", p.id);
       },
       1},
      {"activity start", [](const Participant&) {},
       [&](const Participant& p, const std::string& k) {
         return s->post_keyed("activities/GetActivities?ModuleId=1&Email=" + url_encode(p.email),
                              {{"ModuleId", 1}, {"Email", p.email}}, p.token, k);
       },
       [](solvane::db::Database& d, const Participant& p) {
         return count(d, "SELECT COUNT(*) FROM enrolment WHERE participant_id = ? AND started_at IS NOT NULL", p.id);
       },
       1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Participant p = sign_up(*s, "p" + std::to_string(++n) + "@example.com");
    c.before(p);
    std::string key = "key-" + std::to_string(n);
    Reply first = c.apply(p, key);
    ASSERT_EQ(first.status, 200) << first.body;
    Reply again = c.apply(p, key);
    EXPECT_EQ(again.status, first.status);
    EXPECT_EQ(again.body, first.body);
    auto db = open_db(*s, tdb);
    EXPECT_EQ(c.effect(*db, p), c.once);
  }
}

// A late copy of an older plan decision cannot overwrite the newer one.
TEST_F(IdempotencyTest, ALateCopyOfAnOlderDecisionChangesNothing) {
  Participant p = sign_up(*s, "late@example.com");
  finish_activity(*s, p);
  int64_t plan = content_file("topics.json")[0]["plans"][0]["id"];
  auto decide = [&](const char* status, const std::string& key) {
    return s->post_keyed("ParticipantActivities/ConfirmInterventionPlan",
                         {{"interventionPlanId", plan}, {"participantSubactivityId", p.activity_id}, {"status", status},
                          {"UserId", p.id}},
                         p.token, key);
  };
  Reply confirmed = decide("Confirmed", "older");
  ASSERT_EQ(confirmed.status, 200) << confirmed.body;
  ASSERT_EQ(decide("Skip", "newer").status, 200);
  Reply late = decide("Confirmed", "older");
  EXPECT_EQ(late.body, confirmed.body);
  auto db = open_db(*s, tdb);
  EXPECT_EQ(db->query("SELECT status FROM plan_decision WHERE participant_id = ? AND plan_id = ?", {p.id, plan})
                .one()
                .str(0),
            "Skip");
}

TEST_F(IdempotencyTest, TheSameKeyWithAnotherRecordIsRefused) {
  Participant p = sign_up(*s, "reuse@example.com");
  finish_activity(*s, p);
  skip_all_plans(*s, p);
  ASSERT_EQ(s->post_keyed(kPost, post_attempt_body(p, 2), p.token, "k").status, 200);
  Reply other = s->post_keyed(kPost, post_attempt_body(p, 9), p.token, "k");
  EXPECT_EQ(other.status, 422) << other.body;
  EXPECT_EQ(other.header("Content-Type"), "application/problem+json");
  EXPECT_EQ(other.j.value("title", ""), "Idempotency-Key is already used");
  EXPECT_TRUE(other.j.contains("type") && other.j.contains("detail"));
  auto db = open_db(*s, tdb);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM post_attempt WHERE participant_id = ?", p.id), 1);
  // Another participant's records never meet this participant's keys.
  Participant q = sign_up(*s, "other@example.com");
  finish_activity(*s, q);
  skip_all_plans(*s, q);
  EXPECT_EQ(s->post_keyed(kPost, post_attempt_body(q, 9), q.token, "k").status, 200);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM post_attempt WHERE participant_id = ?", q.id), 1);
}

// Copies of one record arriving together (a client that gave up on the first too early):
// one is applied; each of the others gets its answer or is told to ask again.
TEST_F(IdempotencyTest, CopiesSentTogetherApplyOnce) {
  Participant p = sign_up(*s, "burst@example.com");
  finish_activity(*s, p);
  skip_all_plans(*s, p);
  json body = post_attempt_body(p, 8);
  std::vector<Reply> replies(8);
  std::vector<std::thread> threads;
  for (auto& r : replies) threads.emplace_back([&] { r = s->post_keyed(kPost, body, p.token, "burst"); });
  for (auto& t : threads) t.join();
  std::string answer;
  for (const auto& r : replies) {
    ASSERT_TRUE(r.status == 200 || r.status == 409) << r.status << " " << r.body;
    if (r.status == 200) {
      if (answer.empty()) answer = r.body;
      EXPECT_EQ(r.body, answer);
    }
  }
  EXPECT_FALSE(answer.empty());
  auto db = open_db(*s, tdb);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM post_attempt WHERE participant_id = ?", p.id), 1);
  EXPECT_EQ(s->post_keyed(kPost, body, p.token, "burst").body, answer);
}

// The claim on the database, with the clock in the test's hands.
class IdempotencyStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestDb tdb = TestDb::make(dir.path());
  std::unique_ptr<solvane::db::Database> db =
      solvane::db::open_database(tdb.db_arg, solvane::db::OpenOptions{dir.path().string(), 8});
  solvane::Store store{*db};
  int64_t pid = [this] {
    solvane::ProfileData p;
    p.email = "k@example.com";
    p.first_name = "K";
    p.last_name = "P";
    return store.create_participant("k@example.com", "hash", p, 1).value();
  }();

  solvane::KeyClaim claim(const std::string& key, int64_t now, int64_t keep_ms = 1000) {
    solvane::KeyClaim k;
    k.participant_id = pid;
    k.key = key;
    k.fingerprint = "f-" + key;
    k.now = now;
    k.keep_ms = keep_ms;
    return k;
  }
  // One record under the claim: raises the stored position to `position`.
  bool record(solvane::KeyClaim& k, int64_t position) {
    solvane::Store::ClaimScope scope(&k);
    try {
      store.raise_progress(pid, position, 1000, k.now);
      return true;
    } catch (const solvane::KeyTaken&) {
      return false;
    }
  }
};

TEST_F(IdempotencyStoreTest, AKeyIsForgottenAfterItsTime) {
  auto k = claim("old", 10'000);
  ASSERT_TRUE(record(k, 5));
  store.keep_answer(k, 200, "{\"a\":1}");
  ASSERT_TRUE(store.stored_answer(pid, "old", 10'999, 1000).has_value());
  EXPECT_EQ(store.stored_answer(pid, "old", 10'999, 1000)->answer, "{\"a\":1}");
  EXPECT_FALSE(store.stored_answer(pid, "old", 11'001, 1000).has_value());
  // Once forgotten, the key can be claimed again (the old row is pruned in the claim).
  auto again = claim("old", 11'001);
  EXPECT_TRUE(record(again, 6));
}

// A claim that finds its key taken fails its own write alone: the writer's other writes of the
// same moment commit, and the taken record's change is rolled back with it.
TEST_F(IdempotencyStoreTest, ATakenKeyFailsOnlyItsOwnWrite) {
  auto first = claim("taken", 100);
  ASSERT_TRUE(record(first, 10));
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      if (t == 0) {
        auto copy = claim("taken", 100);
        if (!record(copy, 900)) ++refused;
      } else {
        auto own = claim("own-" + std::to_string(t), 100);
        EXPECT_TRUE(record(own, 10 + t));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 1);
  EXPECT_EQ(store.status(pid).progress, 15);  // 900 never landed
  for (int t = 1; t < 6; ++t) EXPECT_TRUE(store.stored_answer(pid, "own-" + std::to_string(t), 100, 1000).has_value());
}

TEST_F(IdempotencyStoreTest, AReleasedKeyCanBeClaimedAgain) {
  auto k = claim("busy", 100);
  ASSERT_TRUE(record(k, 3));
  store.release_key(k);
  EXPECT_FALSE(store.stored_answer(pid, "busy", 100, 1000).has_value());
  auto again = claim("busy", 100);
  EXPECT_TRUE(record(again, 4));
}

}  // namespace

namespace {

// A record kept on a tablet may reach a server whose content changed meanwhile: every answer
// names the content's version, and a record about a question the content no longer holds is
// refused with a message that says so.
TEST_F(IdempotencyTest, AnswersNameTheContentVersionAndAGoneQuestionIsExplained) {
  Participant p = sign_up(*s, "version@example.com");
  Reply before = s->post("Module/GetFullModuleDetails", {{"ModuleId", 1}});
  const std::string version = before.header("X-Content-Version");
  EXPECT_EQ(version.size(), 16u);
  EXPECT_EQ(s->post("activities/GetActivityDetails?UserId=" + std::to_string(p.id), nullptr, p.token)
                .header("X-Content-Version"),
            version);

  // The same course, its content changed by a byte.
  fs::path changed = dir.path() / "content";
  fs::copy(SOLVANE_CONTENT_DIR, changed, fs::copy_options::recursive);
  json sets = content_file("decision-points.json");
  std::ofstream(changed / "decision-points.json") << sets.dump(2) << "\n ";
  s.reset();
  s = std::make_unique<Server>(dir.path(), tdb, ServerOptions{{"--content", changed.string()}});
  EXPECT_NE(s->post("Module/GetFullModuleDetails", {{"ModuleId", 1}}).header("X-Content-Version"), version);
  Reply gone = s->post_keyed("activities/SubmitAnswer",
                             {{"UserId", p.id}, {"QuestionId", 999}, {"ObjAnswers", json::array({{{"id", "9991"}}})}},
                             p.token, "offline-1");
  EXPECT_EQ(gone.status, 400);
  EXPECT_NE(gone.body.find("Question 999 is not part of the course (the course may have been updated"),
            std::string::npos)
      << gone.body;
}

}  // namespace
