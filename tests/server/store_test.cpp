// The storage under concurrent use, on the same engine the server uses.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "harness.h"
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

}  // namespace
