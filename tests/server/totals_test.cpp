// The running totals behind the summary's peers' score and the post-assessment's option shares:
// after every change they equal what a scan of the stored answers gives, on the engine the
// server uses, also for a database made before the totals existed.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "crypto.h"
#include "harness.h"
#include "store.h"

using namespace testing_server;
using solvane::PostAnswer;
using solvane::ProfileData;
using solvane::Store;
namespace db = solvane::db;

namespace {

constexpr int64_t kTotal = 950;  // the course's activity length in the store calls below

// The figures as the answers themselves give them (the scans the totals replace).
std::pair<int64_t, int64_t> scanned_cohort(db::Database& d) {
  std::pair<int64_t, int64_t> out;
  d.read([&](db::Conn& c) {
    auto r = c.q(
        "SELECT COUNT(*), COALESCE(SUM(x.c), 0) FROM enrolment e LEFT JOIN "
        "(SELECT participant_id, SUM(correct) AS c FROM activity_answer WHERE scored = 1 GROUP BY participant_id) x "
        "ON x.participant_id = e.participant_id WHERE e.activity_finished_at IS NOT NULL");
    out = {r.one().i64(0), r.one().i64(1)};
  });
  return out;
}

std::map<int64_t, int64_t> scanned_options(db::Database& d) {
  std::map<int64_t, int64_t> out;
  d.read([&](db::Conn& c) {
    auto r = c.q(
        "SELECT a.option_id, COUNT(*) FROM enrolment e JOIN post_answer a ON a.attempt_id = e.last_post_attempt_id "
        "WHERE a.option_id IS NOT NULL GROUP BY a.option_id");
    for (const auto& row : r.rows) out[row.i64(0)] = row.i64(1);
  });
  return out;
}

class TotalsTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestDb tdb = TestDb::make(dir.path());
  std::unique_ptr<db::Database> d;
  std::unique_ptr<Store> store;

  void open() {
    store.reset();
    d = db::open_database(tdb.db_arg, db::OpenOptions{dir.path().string(), 8});
    store = std::make_unique<Store>(*d);
  }
  int64_t participant(const std::string& email) {
    ProfileData p;
    p.email = email;
    p.first_name = "T";
    p.last_name = "P";
    auto id = store->create_participant(email, "hash", p, 1);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }
  void session(const std::string& token_hash, int64_t pid, int64_t expires) {
    store->create_session(token_hash, pid, 1, expires);
  }
};

TEST_F(TotalsTest, CohortTotalsFollowEveryAnswerAndFinish) {
  open();
  int64_t pids[3] = {participant("a@example.com"), participant("b@example.com"), participant("c@example.com")};
  session("live-c", pids[2], 1000000);
  session("ended-b", pids[1], 5);
  session("live-b", pids[1], 1000000);

  enum Op { Answer, Raise, RaiseAs, Finish };
  struct Step {
    const char* what;
    Op op;
    int who;
    int64_t value;  // question, position or minimum position
    bool scored, correct;
    std::string token;  // RaiseAs
    bool accepted;      // the call's own answer: saved, finished, raised
    int64_t finished, correct_sum;
  };
  const Step steps[] = {
      {"a: right answer before finishing", Answer, 0, 111, true, true, "", true, 0, 0},
      {"a: wrong answer", Answer, 0, 121, true, false, "", true, 0, 0},
      {"a: unscored answer", Answer, 0, 101, false, false, "", true, 0, 0},
      {"a: short of the end", Raise, 0, 900, false, false, "", true, 0, 0},
      {"a: reaches the end", Raise, 0, kTotal, false, false, "", true, 1, 1},
      {"a: right answer after finishing", Answer, 0, 131, true, true, "", true, 1, 2},
      {"a: repeat of a right answer", Answer, 0, 111, true, true, "", false, 1, 2},
      {"a: repeat of a wrong answer, now right", Answer, 0, 121, true, true, "", false, 1, 2},
      {"a: the end again", Raise, 0, kTotal, false, false, "", true, 1, 2},
      {"b: right answer", Answer, 1, 111, true, true, "", true, 1, 2},
      {"b: finish refused far from the end", Finish, 1, 940, false, false, "", false, 1, 2},
      {"b: near the end", Raise, 1, 945, false, false, "", true, 1, 2},
      {"b: finish near the end", Finish, 1, 940, false, false, "", true, 2, 3},
      {"b: finish again", Finish, 1, 940, false, false, "", true, 2, 3},
      {"b: ended session cannot finish", RaiseAs, 1, kTotal, false, false, "ended-b", false, 2, 3},
      {"c: right answers", Answer, 2, 111, true, true, "", true, 2, 3},
      {"c: another", Answer, 2, 211, true, true, "", true, 2, 3},
      {"c: someone else's session", RaiseAs, 2, kTotal, false, false, "live-b", false, 2, 3},
      {"c: own session, to the end", RaiseAs, 2, kTotal, false, false, "live-c", true, 3, 5},
      {"c: repeat after finishing", Answer, 2, 211, true, false, "", false, 3, 5},
  };
  int64_t now = 10;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    int64_t pid = pids[s.who];
    bool accepted = false;
    switch (s.op) {
      case Answer:
        accepted = store->save_activity_answer(pid, s.value, s.scored ? 1 : 0, s.scored, s.correct, {s.value * 10 + 1},
                                               now);
        break;
      case Raise: accepted = store->raise_progress(pid, s.value, kTotal, now) == s.value; break;
      case RaiseAs: accepted = store->raise_progress_as(s.token, now, pid, s.value, kTotal).has_value(); break;
      case Finish: accepted = store->finish_activity(pid, s.value, kTotal, now); break;
    }
    ++now;
    EXPECT_EQ(accepted, s.accepted);
    auto totals = store->finished_cohort_correct();
    EXPECT_EQ(totals, std::make_pair(s.finished, s.correct_sum));
    EXPECT_EQ(totals, scanned_cohort(*d));
  }
}

TEST_F(TotalsTest, ConcurrentAnswersAndFinishesAreEachCountedOnce) {
  // Each participant answers from one thread while another finishes the activity: every right
  // answer counts once, whether it lands before or after the finish.
  open();
  const int kParticipants = 6, kAnswers = 12;
  std::vector<int64_t> pids;
  for (int i = 0; i < kParticipants; ++i) pids.push_back(participant("p" + std::to_string(i) + "@example.com"));
  std::vector<std::thread> threads;
  for (int i = 0; i < kParticipants; ++i) {
    threads.emplace_back([&, i] {
      for (int q = 0; q < kAnswers; ++q) store->save_activity_answer(pids[i], 500 + q, 1, true, q % 3 != 0, {1}, 20);
    });
    threads.emplace_back([&, i] {
      for (int k = 0; k < 3; ++k) store->raise_progress(pids[i], kTotal - 2 + k, kTotal, 21);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(store->finished_cohort_correct(), std::make_pair(int64_t(kParticipants), int64_t(kParticipants * 8)));
  EXPECT_EQ(store->finished_cohort_correct(), scanned_cohort(*d));
}

TEST_F(TotalsTest, OptionCountsFollowEachParticipantsLatestAttempt) {
  open();
  int64_t pids[2] = {participant("a@example.com"), participant("b@example.com")};
  using Pick = std::vector<std::optional<int64_t>>;  // the option chosen for questions 1, 2, 3
  struct Step {
    const char* what;
    int who;
    Pick pick;
    std::map<int64_t, int64_t> counts;
  };
  const Step steps[] = {
      {"a's first attempt, one left open", 0, {11, 21, std::nullopt}, {{11, 1}, {21, 1}}},
      {"b's first attempt", 1, {12, 21, 31}, {{11, 1}, {12, 1}, {21, 2}, {31, 1}}},
      {"a's second attempt replaces the first", 0, {12, 22, 31}, {{12, 2}, {21, 1}, {22, 1}, {31, 2}}},
      {"a repeats it", 0, {12, 22, 31}, {{12, 2}, {21, 1}, {22, 1}, {31, 2}}},
      {"b leaves everything open", 1, {std::nullopt, std::nullopt, std::nullopt}, {{12, 1}, {22, 1}, {31, 1}}},
      {"b answers again", 1, {11, 22, 31}, {{11, 1}, {12, 1}, {22, 2}, {31, 2}}},
  };
  int64_t now = 100;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    std::vector<PostAnswer> answers;
    for (int q = 0; q < 3; ++q) answers.push_back(PostAnswer{q + 1, s.pick[q], false});
    store->record_post_attempt(pids[s.who], answers, 0, 3, 0.0, false, now++);
    EXPECT_EQ(store->post_option_counts(), s.counts);
    EXPECT_EQ(store->post_option_counts(), scanned_options(*d));
  }
}

TEST_F(TotalsTest, ConcurrentAttemptsLeaveTheLatestOfEachParticipant) {
  open();
  std::vector<int64_t> pids;
  for (int i = 0; i < 4; ++i) pids.push_back(participant("p" + std::to_string(i) + "@example.com"));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, i, t] {
        for (int k = 0; k < 8; ++k) {
          std::vector<PostAnswer> answers;
          for (int q = 0; q < 4; ++q) answers.push_back(PostAnswer{q + 1, int64_t(10 * (q + 1) + (k + t + i) % 3), false});
          store->record_post_attempt(pids[i], answers, 0, 4, 0.0, false, 200 + k);
        }
      });
  for (auto& t : threads) t.join();
  auto counts = store->post_option_counts();
  EXPECT_EQ(counts, scanned_options(*d));
  int64_t sum = 0;
  for (const auto& [o, n] : counts) sum += n;
  EXPECT_EQ(sum, 4 * 4);  // one latest attempt of four answers per participant
}

// SQL run on a database the server has not opened yet, through the engine's own client.
void run_raw(const TestDb& tdb, const fs::path& dir, const std::vector<std::string>& statements) {
  if (tdb.postgres) {
    PGconn* c = PQconnectdb(tdb.db_arg.c_str());
    ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    for (const auto& s : statements) {
      PGresult* r = PQexec(c, s.c_str());
      EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
          << PQerrorMessage(c) << " in " << s;
      PQclear(r);
    }
    PQfinish(c);
    return;
  }
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "course.db").c_str(), &c), SQLITE_OK);
  for (const auto& s : statements) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(c, s.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << " in " << s;
    sqlite3_free(err);
  }
  sqlite3_close(c);
}

TEST_F(TotalsTest, AnExistingDatabaseGetsItsTotalsWhenItIsOpened) {
  // A database of the first schema, with answers, finishes and attempts already in it.
  std::string id = tdb.postgres ? "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY" : "INTEGER PRIMARY KEY";
  std::string first = db::migrations().at(0).sql;
  for (size_t p; (p = first.find("{id}")) != std::string::npos;) first.replace(p, 4, id);
  std::vector<std::string> sql = db::split_statements(first);
  sql.push_back("CREATE TABLE schema_version (version BIGINT PRIMARY KEY, applied_at BIGINT NOT NULL)");
  sql.push_back("INSERT INTO schema_version (version, applied_at) VALUES (1, 0)");
  for (const char* who : {"a", "b", "c"}) {
    sql.push_back(std::string("INSERT INTO participant (email, email_norm, password_hash, first_name, last_name, "
                              "created_at, updated_at) VALUES ('") +
                  who + "@example.com', '" + who + "@example.com', 'h', 'T', 'P', 1, 1)");
    sql.push_back(std::string("INSERT INTO enrolment (participant_id, module_id, enrolled_at) SELECT id, 1, 1 FROM "
                              "participant WHERE email_norm = '") +
                  who + "@example.com'");
  }
  // a (1) and b (2) finished; c (3) did not. Right scored answers: a 2, b 1, c 2.
  sql.push_back("UPDATE enrolment SET activity_finished_at = 5 WHERE participant_id IN (1, 2)");
  sql.push_back(
      "INSERT INTO activity_answer (participant_id, question_id, topic_id, scored, correct, answered_at) VALUES "
      "(1, 111, 1, 1, 1, 2), (1, 121, 1, 1, 1, 2), (1, 131, 1, 1, 0, 2), (1, 101, NULL, 0, 0, 2), "
      "(2, 111, 1, 1, 1, 2), (2, 121, 1, 1, 0, 2), (3, 111, 1, 1, 1, 2), (3, 211, 2, 1, 1, 2)");
  // a: two attempts (the second counts); b: one; c: none.
  sql.push_back(
      "INSERT INTO post_attempt (participant_id, created_at, correct, total, score, passed) VALUES "
      "(1, 6, 0, 2, 0, 0), (1, 7, 0, 2, 0, 0), (2, 8, 0, 2, 0, 0)");
  sql.push_back(
      "INSERT INTO post_answer (attempt_id, question_id, option_id, correct) VALUES "
      "(1, 1, 11, 0), (1, 2, 21, 0), (2, 1, 12, 0), (2, 2, NULL, 0), (3, 1, 12, 0), (3, 2, 22, 0)");
  sql.push_back(
      "UPDATE enrolment SET last_post_attempt_id = (SELECT MAX(id) FROM post_attempt t WHERE t.participant_id = "
      "enrolment.participant_id)");
  run_raw(tdb, dir.path(), sql);
  if (HasFailure()) return;

  open();
  EXPECT_EQ(store->finished_cohort_correct(), std::make_pair(int64_t(2), int64_t(3)));
  EXPECT_EQ(store->post_option_counts(), (std::map<int64_t, int64_t>{{12, 2}, {22, 1}}));
  // And they go on from there.
  EXPECT_TRUE(store->save_activity_answer(2, 211, 2, true, true, {2111}, 9));
  EXPECT_TRUE(store->finish_activity(3, 0, kTotal, 10));
  EXPECT_EQ(store->finished_cohort_correct(), std::make_pair(int64_t(3), int64_t(6)));
  EXPECT_EQ(store->finished_cohort_correct(), scanned_cohort(*d));
  store->record_post_attempt(3, {PostAnswer{1, 11, false}, PostAnswer{2, 22, false}}, 0, 2, 0.0, false, 11);
  EXPECT_EQ(store->post_option_counts(), (std::map<int64_t, int64_t>{{11, 1}, {12, 2}, {22, 2}}));
  EXPECT_EQ(store->post_option_counts(), scanned_options(*d));
}

// Migration 3 on a database that holds sessions: each session's last use starts at its
// creation, so a recent one carries on and one idle longer than the limit has ended; the mail
// quota row is there for the first certificate e-mail.
TEST_F(TotalsTest, MigrationThreeGivesTheSessionsAlreadyThereTheirCreationAsLastUse) {
  std::string id = tdb.postgres ? "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY" : "INTEGER PRIMARY KEY";
  std::vector<std::string> sql;
  for (size_t v = 0; v < 2; ++v) {
    std::string m = db::migrations().at(v).sql;
    for (size_t p; (p = m.find("{id}")) != std::string::npos;) m.replace(p, 4, id);
    for (auto& st : db::split_statements(m)) sql.push_back(st);
  }
  sql.push_back("CREATE TABLE schema_version (version BIGINT PRIMARY KEY, applied_at BIGINT NOT NULL)");
  sql.push_back("INSERT INTO schema_version (version, applied_at) VALUES (1, 0), (2, 0)");
  sql.push_back(
      "INSERT INTO participant (email, email_norm, password_hash, first_name, last_name, created_at, updated_at) "
      "VALUES ('s@example.com', 's@example.com', 'h', 'T', 'P', 1, 1)");
  constexpr int64_t kNow = 10'000'000'000, kHour = 3'600'000, kFar = kNow + 1000 * kHour;
  const std::string recent = solvane::crypto::sha256_hex("recent"), old = solvane::crypto::sha256_hex("old"),
                    gone = solvane::crypto::sha256_hex("gone");
  sql.push_back("INSERT INTO session (token_hash, participant_id, created_at, expires_at) VALUES ('" + recent +
                "', 1, " + std::to_string(kNow - kHour) + ", " + std::to_string(kFar) + "), ('" + old + "', 1, " +
                std::to_string(kNow - 30 * kHour) + ", " + std::to_string(kFar) + "), ('" + gone + "', 1, " +
                std::to_string(kNow - 2 * kHour) + ", " + std::to_string(kNow - kHour) + ")");
  run_raw(tdb, dir.path(), sql);
  if (HasFailure()) return;

  open();
  auto seen = d->query("SELECT token_hash, created_at, last_seen_at FROM session ORDER BY created_at", {});
  ASSERT_EQ(seen.rows.size(), 3u);
  for (const auto& r : seen.rows) EXPECT_EQ(r.i64(2), r.i64(1)) << r.str(0);
  EXPECT_EQ(d->query("SELECT hold FROM mail_quota WHERE id = 1", {}).one().i64(0), 0);
  EXPECT_EQ(d->query("SELECT MAX(version) FROM schema_version", {}).one().i64(0),
            int64_t(db::migrations().back().version));
  solvane::SessionRules rules;
  rules.idle_ms = 24 * kHour;
  store->set_session_rules(rules);
  struct Case {
    const std::string& token;
    bool live;
  };
  for (const Case& c : {Case{recent, true}, Case{old, false}, Case{gone, false}}) {
    auto who = store->session(c.token, kNow);
    EXPECT_EQ(who.has_value(), c.live) << c.token;
    if (who) EXPECT_EQ(who->participant_id, 1);
  }
}

// ---- through the API ----------------------------------------------------------------------

class TotalsApiTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestDb tdb = TestDb::make(dir.path() / "data");
  std::unique_ptr<Server> s = std::make_unique<Server>(dir.path(), tdb);

  json ok(const Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    return r.j;
  }
  bool answer(const Participant& p, int64_t qid, int64_t option) {
    return ok(s->post("activities/SubmitAnswer",
                      {{"UserId", p.id}, {"QuestionId", qid}, {"ObjAnswers", json::array({{{"id", option}}})}},
                      p.token))
        .value("Saved", false);
  }
  json summary(const Participant& p) {
    return ok(s->post("Activities/SubModuleLevelSummary?UserId=" + std::to_string(p.id), {{"UserId", p.id}},
                      p.token))["Summary"];
  }
};

// The scored decision questions, each with a right and (where there is one) a wrong option.
struct Scored {
  int64_t id, right, wrong;
  bool multiple;
};
std::vector<Scored> scored_questions() {
  std::vector<Scored> out;
  for (const auto& set : content_file("decision-points.json")) {
    if (set["topic"] == "Confidence") continue;
    for (const auto& q : set["questions"]) {
      Scored s{q["id"].get<int64_t>(), 0, 0, q["answerType"] == "Multiple Choice"};
      for (const auto& o : q["options"]) {
        if (o.value("correct", false) && !s.right) s.right = o["id"].get<int64_t>();
        if (!o.value("correct", false) && !s.wrong) s.wrong = o["id"].get<int64_t>();
      }
      out.push_back(s);
    }
  }
  return out;
}

TEST_F(TotalsApiTest, PeersScoreCountsFinishedParticipantsOnceEach) {
  auto qs = scored_questions();
  ASSERT_EQ(qs.size(), 11u);
  Participant a = sign_up(*s, "a@example.com"), b = sign_up(*s, "b@example.com"), c = sign_up(*s, "c@example.com");
  // a: all right (the multiple-choice question wrong, as one right option alone is not its
  // answer); b: the first five right, the rest wrong, each repeated the other way round;
  // c: all right but does not finish.
  int a_right = 0, b_right = 0;
  for (size_t i = 0; i < qs.size(); ++i) {
    a_right += !qs[i].multiple;
    EXPECT_TRUE(answer(a, qs[i].id, qs[i].right));
    bool right = i < 5 && !qs[i].multiple;
    b_right += right;
    EXPECT_TRUE(answer(b, qs[i].id, i < 5 ? qs[i].right : qs[i].wrong));
    EXPECT_FALSE(answer(b, qs[i].id, i < 5 ? qs[i].wrong : qs[i].right));
    EXPECT_TRUE(answer(c, qs[i].id, qs[i].right));
  }
  finish_activity(*s, a);
  finish_activity(*s, b);
  finish_activity(*s, b);  // finishing twice counts once
  auto pct = [](double v) { return std::round(v * 10) / 10; };
  struct Case {
    const Participant* who;
    double own, peers;
  };
  const Case cases[] = {
      {&a, pct(100.0 * a_right / 11), pct(100.0 * (a_right + b_right) / 2 / 11)},
      {&b, pct(100.0 * b_right / 11), pct(100.0 * (a_right + b_right) / 2 / 11)},
      {&c, pct(100.0 * a_right / 11), pct(100.0 * (a_right + b_right) / 2 / 11)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.who->email);
    json sum = summary(*k.who);
    EXPECT_DOUBLE_EQ(sum["ParticipantPreScore"].get<double>(), k.own);
    EXPECT_DOUBLE_EQ(sum["PeersScore"].get<double>(), k.peers);
  }
  // c finishes: now three in the cohort.
  finish_activity(*s, c);
  EXPECT_DOUBLE_EQ(summary(a)["PeersScore"].get<double>(), pct(100.0 * (2 * a_right + b_right) / 3 / 11));
}

TEST_F(TotalsApiTest, OptionSharesCountEachParticipantsLatestAttempt) {
  Participant a = sign_up(*s, "a@example.com"), b = sign_up(*s, "b@example.com");
  for (const Participant* p : {&a, &b}) {
    finish_activity(*s, *p);
    skip_all_plans(*s, *p);
  }
  json post = content_file("post-assessment.json");
  // The share string of the last question, whose first option is its right one or not.
  auto last_shares = [&](const json& passed) { return passed["Status"][9]["OptionPercentage"].get<std::string>(); };
  auto shares = [&](std::map<size_t, int> chosen) {  // option index → participants
    int sum = 0;
    for (auto& [k, n] : chosen) sum += n;
    std::string out;
    for (size_t k = 0; k < post[9]["options"].size(); ++k) {
      if (k) out += ",";
      out += std::to_string(chosen.count(k) ? int(std::llround(100.0 * chosen[k] / sum)) : 0);
    }
    return out;
  };
  size_t right = 0, wrong = 0;
  for (size_t k = 0; k < post[9]["options"].size(); ++k) {
    if (post[9]["options"][k].value("correct", false)) right = k;
  }
  for (size_t k = 0; k < post[9]["options"].size(); ++k)
    if (!post[9]["options"][k].value("correct", false)) {
      wrong = k;
      break;
    }
  // post_attempt answers the first `right` questions right, the others with the first wrong option.
  json first = ok(post_attempt(*s, a, 10));
  EXPECT_EQ(last_shares(first), shares({{right, 1}}));
  json second = ok(post_attempt(*s, b, 9));
  EXPECT_EQ(last_shares(second), shares({{right, 1}, {wrong, 1}}));
  // b's failing attempt is now b's latest: the last question left open counts for nobody.
  EXPECT_TRUE(ok(post_attempt(*s, b, 2, 1))["IsError"].get<bool>());
  json again = ok(post_attempt(*s, a, 10));
  EXPECT_EQ(last_shares(again), shares({{right, 1}}));
  json third = ok(post_attempt(*s, b, 10));
  EXPECT_EQ(last_shares(third), shares({{right, 2}}));
}

}  // namespace
