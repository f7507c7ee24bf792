// The storage under concurrent use, on the same engine the server uses.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "api.h"
#include "content.h"
#include "crypto.h"
#include "harness.h"
#include "mail.h"
#include "store.h"

using namespace testing_server;
using solvane::ProfileData;
using solvane::Store;

namespace {

class StoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestDb tdb = TestDb::make(dir.path());
  std::unique_ptr<solvane::db::Database> db =
      solvane::db::open_database(tdb.db_arg, solvane::db::OpenOptions{dir.path().string(), 8});
  Store store{*db};

  int64_t participant(const std::string& email) {
    ProfileData p;
    p.email = email;
    p.first_name = "T";
    p.last_name = "P";
    auto id = store.create_participant(email, "hash", p, 1);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }
};

TEST_F(StoreTest, ConcurrentProgressNeverLowersTheFurthestPosition) {
  int64_t pid = participant("p@example.com");
  std::atomic<int64_t> highest{0};
  std::atomic<bool> lowered{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      int64_t seen = 0;
      for (int i = 0; i < 60; ++i) {
        int64_t v = rng() % 900;
        int64_t prev = highest.load();
        while (v > prev && !highest.compare_exchange_weak(prev, v)) {
        }
        int64_t stored = store.raise_progress(pid, v, 950, 2);
        if (stored < v || stored < seen) lowered = true;
        seen = stored;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(lowered.load());
  EXPECT_EQ(store.status(pid).progress, highest.load());
  EXPECT_FALSE(store.status(pid).activity_finished_at.has_value());
  store.raise_progress(pid, 950, 950, 3);
  EXPECT_TRUE(store.status(pid).activity_finished_at.has_value());
}

TEST_F(StoreTest, OnlyTheFirstAnswerToAQuestionIsKept) {
  int64_t pid = participant("a@example.com");
  std::atomic<int> won{0};
  std::atomic<int64_t> winner{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      if (store.save_activity_answer(pid, 111, 1, true, t == 1, {1111 + t % 4}, 5)) {
        ++won;
        winner = 1111 + t % 4;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  auto answers = store.activity_answers(pid);
  ASSERT_EQ(answers[111].size(), 1u);
  EXPECT_EQ(answers[111][0], winner.load());
}

TEST_F(StoreTest, OneAccountPerAddressEvenWhenSignUpsRace) {
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      ProfileData p;
      p.email = "same@example.com";
      if (store.create_participant("same@example.com", "h", p, 1)) ++created;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1);
}

TEST_F(StoreTest, EveryAttemptIsKeptAndAPassStaysAPass) {
  int64_t pid = participant("t@example.com");
  store.record_post_attempt(pid, {{501, 5012, true}}, 9, 10, 90, true, 10);
  store.record_post_attempt(pid, {{501, 5011, false}}, 2, 10, 20, false, 20);
  EXPECT_EQ(store.status(pid).post_passed_at, 10);
  int64_t attempts = 0;
  db->read([&](solvane::db::Conn& c) {
    attempts = c.q("SELECT COUNT(*) FROM post_attempt WHERE participant_id = ?", pid).one().i64(0);
  });
  EXPECT_EQ(attempts, 2);
  // The option shares count each participant's latest attempt.
  auto counts = store.post_option_counts();
  EXPECT_EQ(counts[5011], 1);
  EXPECT_EQ(counts.count(5012), 0u);
}

TEST_F(StoreTest, AConstraintFailureDoesNotQuoteTheRowsValues) {
  // Database errors reach the log, which holds no personal data.
  participant("leak@example.com");
  try {
    db->write([&](solvane::db::Conn& c) {
      c.q("INSERT INTO participant (email, email_norm, password_hash, first_name, last_name, created_at, updated_at) "
          "VALUES (?, ?, 'h', 'Lena', 'Kowalski', 1, 1)",
          "leak@example.com", "leak@example.com");
    });
    FAIL() << "a second account with the same address";
  } catch (const solvane::db::UniqueViolation& e) {
    std::string msg = e.what();
    EXPECT_EQ(msg.find("leak@"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("Kowalski"), std::string::npos) << msg;
  }
}

TEST_F(StoreTest, AFailedWriteIsRolledBackAloneWhileOthersCommit) {
  int64_t pid = participant("w@example.com");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 40; ++t)
    threads.emplace_back([&, t] {
      try {
        db->write([&](solvane::db::Conn& c) {
          c.q("INSERT INTO plan_decision (participant_id, plan_id, status, decided_at) VALUES (?, ?, 'Skip', 1)", pid,
              int64_t(t));
          if (t % 2) throw std::runtime_error("refused");
        });
      } catch (const std::runtime_error&) {
        ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 20);
  auto decided = store.plan_decisions(pid);
  EXPECT_EQ(decided.size(), 20u);
  for (const auto& [plan, status] : decided) EXPECT_EQ(plan % 2, 0) << plan;
}

// Writes that do not wait (the event front's) and blocking ones share the commits. Each async
// write hears exactly once, after its commit: a reader then sees its row. One that fails is
// rolled back alone and hears its own exception. Where the database has no asynchronous path
// (PostgreSQL) write_async runs the write before it returns, with the same outcome.
TEST_F(StoreTest, WritesThatDoNotWaitHearOnceAfterTheirCommit) {
  int64_t pid = participant("async@example.com");
  auto decided = [&](int64_t plan) {
    return !db->query("SELECT 1 FROM plan_decision WHERE participant_id = ? AND plan_id = ?", {pid, plan}).empty();
  };
  std::vector<std::thread> threads;
  std::atomic<int> kept_though_failed{0}, missing_after_commit{0}, failures{0}, heard_twice{0};
  std::mutex heard_mutex;
  std::vector<std::shared_ptr<std::atomic<int>>> heard_counts;
  for (int t = 0; t < 48; ++t)
    threads.emplace_back([&, t] {
      bool fails = t % 3 == 1;
      auto fn = [&, t, fails](solvane::db::Conn& c) {
        c.q("INSERT INTO plan_decision (participant_id, plan_id, status, decided_at) VALUES (?, ?, 'Skip', 1)", pid,
            int64_t(t));
        if (fails) throw std::runtime_error("refused " + std::to_string(t));
      };
      if (t % 2 == 0) {
        try {
          db->write(fn);
        } catch (const std::runtime_error&) {
          ++failures;
        }
        return;
      }
      std::promise<std::exception_ptr> heard;
      auto outcome = heard.get_future();
      auto calls = std::make_shared<std::atomic<int>>(0);
      db->write_async(fn, [&heard, calls](std::exception_ptr err) {
        if (calls->fetch_add(1) == 0) heard.set_value(err);
      });
      std::exception_ptr err = outcome.get();
      if (decided(t) != !fails) ++(fails ? kept_though_failed : missing_after_commit);
      if (err) {
        try {
          std::rethrow_exception(err);
        } catch (const std::runtime_error& e) {
          if (std::string(e.what()) == "refused " + std::to_string(t)) ++failures;
        }
      }
      std::lock_guard<std::mutex> lock(heard_mutex);
      heard_counts.push_back(calls);
    });
  for (auto& t : threads) t.join();
  // A write after all of them has committed: every earlier batch has called its callbacks, so
  // one heard a second time would be by now.
  db->write([](solvane::db::Conn&) {});
  for (const auto& calls : heard_counts)
    if (calls->load() != 1) ++heard_twice;
  EXPECT_EQ(failures.load(), 16);
  EXPECT_EQ(missing_after_commit.load(), 0);
  EXPECT_EQ(kept_though_failed.load(), 0);
  EXPECT_EQ(heard_twice.load(), 0);
  auto plans = store.plan_decisions(pid);
  EXPECT_EQ(plans.size(), 32u);
  for (const auto& [plan, status] : plans) EXPECT_NE(plan % 3, 1) << plan;
}

// SetUserProgress without a waiting thread: the session is checked inside the write, the
// position is only raised, and the answer is the stored value.
TEST_F(StoreTest, ProgressWithoutWaitingChecksTheSessionInItsWrite) {
  int64_t a = participant("pa@example.com"), b = participant("pb@example.com");
  const std::string ta = solvane::crypto::sha256_hex("a"), tb = solvane::crypto::sha256_hex("b"),
                    old = solvane::crypto::sha256_hex("old");
  store.create_session(ta, a, 1000, 1'000'000);
  store.create_session(tb, b, 1000, 1'000'000);
  store.create_session(old, a, 1000, 5000);
  struct Row {
    const char* what;
    const std::string& token;
    int64_t now, pid, position;
    std::optional<int64_t> answer;
    int64_t stored;  // a's position afterwards
  };
  const Row rows[] = {
      {"own session", ta, 6000, a, 300, 300, 300},
      {"a lower position keeps the higher", ta, 6001, a, 120, 300, 300},
      {"another participant's session", tb, 6002, a, 500, std::nullopt, 300},
      {"an expired session", old, 6003, a, 600, std::nullopt, 300},
      {"past the end is the end", ta, 6004, a, 950, 950, 950},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::promise<std::pair<std::optional<int64_t>, std::exception_ptr>> heard;
    auto outcome = heard.get_future();
    bool taken = store.raise_progress_as_async(r.token, r.now, r.pid, r.position, 950,
                                               [&](std::optional<int64_t> v, std::exception_ptr e) {
                                                 heard.set_value({v, e});
                                               });
    ASSERT_TRUE(taken);
    auto [value, err] = outcome.get();
    EXPECT_FALSE(err);
    EXPECT_EQ(value, r.answer);
    EXPECT_EQ(store.status(a).progress, r.stored);
  }
  EXPECT_TRUE(store.status(a).activity_finished_at.has_value());
  EXPECT_EQ(store.status(b).progress, 0);
}

// The API's side of it: which requests it takes, and the answers it gives from the database's
// thread, including a database that fails.
class FailingDatabase final : public solvane::db::Database {
 public:
  void read(const std::function<void(solvane::db::Conn&)>&) override { throw solvane::db::Error("disk I/O error"); }
  void write(const std::function<void(solvane::db::Conn&)>&) override { throw solvane::db::Error("disk I/O error"); }
  bool asynchronous() const override { return true; }
  void write_async(std::function<void(solvane::db::Conn&)>, std::function<void(std::exception_ptr)> done) override {
    std::thread([done] { done(std::make_exception_ptr(solvane::db::Error("disk I/O error at /srv/data"))); }).join();
  }
  std::string name() const override { return "failing"; }
};

TEST_F(StoreTest, TheApiAnswersProgressFromTheDatabasesThread) {
  const fs::path content_dir = SOLVANE_CONTENT_DIR;
  solvane::Content content = solvane::load_content(content_dir, content_dir / "plans");
  auto mailer = solvane::mail::make_mailer((dir.path() / "outbox").string(), "");
  solvane::Api api(content, store, *mailer, solvane::ApiOptions{"https://localhost/"});
  int64_t a = participant("api@example.com"), b = participant("api-b@example.com");
  const std::string token = solvane::crypto::new_token();
  store.create_session(solvane::crypto::sha256_hex(token), a, 1000, int64_t(1) << 50);
  const std::string bearer = "Bearer " + token;
  auto body = [](int64_t uid, const std::string& progress) {
    return "{\"UserId\":" + std::to_string(uid) + ",\"Progress\":" + progress + "}";
  };
  struct Row {
    const char* what;
    solvane::ApiRequest req;
    bool taken;  // else handle() answers it
    int status;
    std::string answer;  // a part of the body
  };
  const Row rows[] = {
      {"own progress", {"Activities/SetUserProgress", {}, bearer, body(a, "120.4")}, true, 200, "\"Progress\":120"},
      {"letter case and a trailing slash", {"activities/setuserprogress/", {}, bearer, body(a, "130")}, true, 200,
       "\"Progress\":130"},
      {"another participant", {"Activities/SetUserProgress", {}, bearer, body(b, "10")}, true, 401, "Authorization"},
      {"no token", {"Activities/SetUserProgress", {}, "", body(a, "10")}, false, 401, ""},
      {"a string position", {"Activities/SetUserProgress", {}, bearer, body(a, "\"10\"")}, false, 400, ""},
      {"not JSON", {"Activities/SetUserProgress", {}, bearer, "{\"UserId\":"}, false, 400, ""},
      {"another endpoint", {"Activities/GetActivityDetails", {}, bearer, body(a, "10")}, false, 200, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::promise<solvane::ApiResponse> heard;
    auto outcome = heard.get_future();
    bool taken = api.handle_async(r.req, [&](solvane::ApiResponse resp) { heard.set_value(std::move(resp)); });
    EXPECT_EQ(taken, r.taken);
    solvane::ApiResponse resp = taken ? outcome.get() : api.handle(r.req);
    EXPECT_EQ(resp.status, r.status) << resp.body;
    EXPECT_NE(resp.body.find(r.answer), std::string::npos) << resp.body;
  }
  EXPECT_EQ(store.status(a).progress, 130);
  EXPECT_EQ(store.status(b).progress, 0);

  // A failed write: the error shape, nothing of the database's own message.
  FailingDatabase failing;
  solvane::Store failing_store(failing);
  solvane::Api failing_api(content, failing_store, *mailer, solvane::ApiOptions{"https://localhost/"});
  std::promise<solvane::ApiResponse> heard;
  auto outcome = heard.get_future();
  ASSERT_TRUE(failing_api.handle_async({"Activities/SetUserProgress", {}, bearer, body(a, "10")},
                                       [&](solvane::ApiResponse resp) { heard.set_value(std::move(resp)); }));
  solvane::ApiResponse resp = outcome.get();
  EXPECT_EQ(resp.status, 500);
  json j = json::parse(resp.body);
  EXPECT_EQ(j["Message"], "An error has occurred.");
  EXPECT_EQ(resp.body.find("/srv/data"), std::string::npos) << resp.body;
}

// A re-opened evaluation form restores only its choices: a second submission replaces the
// answers of the questions it answers and keeps those it does not carry.
TEST_F(StoreTest, AReSubmittedEvaluationKeepsTheQuestionsItDoesNotAnswer) {
  int64_t pid = participant("eval@example.com");
  using solvane::EvalAnswer;
  const std::vector<EvalAnswer> first = {
      {601, 0, 6011, {}, {}, {}, {}},
      {602, 0, 6022, {}, {}, {}, std::string("first free text")},
      {604, 0, {}, 1, 2, 7, {}},
      {604, 1, {}, 1, 3, 8, {}},
      {605, 0, {}, 2, 4, {}, {}},
  };
  store.save_evaluation(pid, first, 10);
  // The second form: the single choice changed, the multiple choice answered again without
  // its text, the two grids left as the restored form shows them (empty).
  store.save_evaluation(pid, {{601, 0, 6012, {}, {}, {}, {}}, {602, 0, 6021, {}, {}, {}, {}}}, 20);
  std::map<int64_t, std::vector<EvalAnswer>> by_question;
  for (const auto& a : store.evaluation_answers(pid)) by_question[a.question].push_back(a);
  ASSERT_EQ(by_question[601].size(), 1u);
  EXPECT_EQ(by_question[601][0].answer, 6012);
  ASSERT_EQ(by_question[602].size(), 1u);
  EXPECT_EQ(by_question[602][0].answer, 6021);
  EXPECT_FALSE(by_question[602][0].other.has_value());
  ASSERT_EQ(by_question[604].size(), 2u);
  EXPECT_EQ(by_question[604][1].content, 8);
  ASSERT_EQ(by_question[605].size(), 1u);
  EXPECT_EQ(by_question[605][0].column, 4);
  EXPECT_EQ(store.status(pid).evaluation_at, 10);
}

// A grid answered again in part keeps the rows (and, with a step per cell, the cells) the new
// submission does not carry.
TEST_F(StoreTest, AReSubmittedGridKeepsTheRowsItDoesNotCarry) {
  int64_t pid = participant("grid@example.com");
  using solvane::EvalAnswer;
  store.save_evaluation(pid,
                        {{604, 0, {}, 1, 2, 7, {}},
                         {604, 1, {}, 1, 3, 8, {}},
                         {604, 2, {}, 2, 2, 9, {}},
                         {605, 0, {}, 1, 4, {}, {}},
                         {605, 1, {}, 2, 5, {}, {}},
                         {605, 2, {}, 3, 4, {}, {}}},
                        10);
  store.save_evaluation(pid, {{604, 0, {}, 1, 3, 6, {}}, {605, 0, {}, 2, 4, {}, {}}}, 20);
  std::map<int64_t, std::map<std::pair<int64_t, int64_t>, int64_t>> grid;  // question → (row, column) → value
  for (const auto& a : store.evaluation_answers(pid))
    grid[a.question][{*a.row, a.content ? *a.column : 0}] = a.content ? *a.content : *a.column;
  using G = std::map<std::pair<int64_t, int64_t>, int64_t>;
  EXPECT_EQ(grid[604], (G{{{1, 2}, 7}, {{1, 3}, 6}, {{2, 2}, 9}}));  // cell (1,3) replaced, the rest kept
  EXPECT_EQ(grid[605], (G{{{1, 0}, 4}, {{2, 0}, 4}, {{3, 0}, 4}}));  // row 2 replaced, rows 1 and 3 kept
}

// The start of the activity is recorded by whichever of the activity's requests reaches the
// server first, so a client whose start request was lost is still counted; later ones keep
// the first time.
TEST_F(StoreTest, TheActivityStartsWithItsFirstRequest) {
  const fs::path content_dir = SOLVANE_CONTENT_DIR;
  solvane::Content content = solvane::load_content(content_dir, content_dir / "plans");
  auto mailer = solvane::mail::make_mailer((dir.path() / "outbox").string(), "");
  solvane::Api api(content, store, *mailer, solvane::ApiOptions{"https://localhost/"});
  auto request = [](const std::string& path, int64_t uid, const std::string& bearer) {
    std::string body = "{\"UserId\":" + std::to_string(uid);
    if (path == "activities/SetUserProgress") body += ",\"Progress\":12";
    return solvane::ApiRequest{path, {{"UserId", std::to_string(uid)}}, bearer, body + "}"};
  };
  struct Row {
    const char* what;
    std::string path;
    bool async;  // through the writer's own thread where the database has one
  };
  const Row rows[] = {
      {"the case menu's details", "Activities/GetActivityDetails", false},
      {"a progress save", "activities/SetUserProgress", false},
      {"a progress save answered by the writer", "activities/SetUserProgress", true},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    int64_t pid = participant("start" + std::to_string(++n) + "@example.com");
    const std::string token = solvane::crypto::new_token();
    store.create_session(solvane::crypto::sha256_hex(token), pid, 1000, int64_t(1) << 50);
    ASSERT_FALSE(store.status(pid).started_at.has_value());
    std::optional<int64_t> first;
    for (int round = 0; round < 2; ++round) {
      solvane::ApiRequest req = request(r.path, pid, "Bearer " + token);
      std::promise<solvane::ApiResponse> heard;
      auto outcome = heard.get_future();
      bool taken = r.async && api.handle_async(req, [&](solvane::ApiResponse resp) { heard.set_value(std::move(resp)); });
      solvane::ApiResponse resp = taken ? outcome.get() : api.handle(req);
      ASSERT_EQ(resp.status, 200) << resp.body;
      ASSERT_TRUE(store.status(pid).started_at.has_value());
      if (round == 0) first = store.status(pid).started_at;
      else EXPECT_EQ(store.status(pid).started_at, first);
    }
  }
}

}  // namespace
