// The database's writers, through the real database: several requests committed together, each
// answered only with the outcome of the commit that covers it.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "crypto.h"
#include "db/database.h"
#include "harness.h"
#include "metrics.h"
#include "store.h"

using namespace testing_server;
using solvane::db::Conn;
using solvane::db::Database;

namespace {

using Done = std::shared_ptr<std::promise<std::exception_ptr>>;

std::string what(const std::exception_ptr& e) {
  if (!e) return "success";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}

class WriterTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestDb tdb = TestDb::make(dir.path());

  // pool 4: one writer lane on PostgreSQL (SQLite has one writer anyway); 8: two lanes.
  std::unique_ptr<Database> open(int pool, const std::string& conn_options = "") {
    std::string where = tdb.db_arg;
    if (tdb.postgres && !conn_options.empty()) where += "?options=" + conn_options;
    auto d = solvane::db::open_database(where, solvane::db::OpenOptions{dir.path().string(), pool});
    d->write([](Conn& c) { c.q("CREATE TABLE IF NOT EXISTS w_test (k BIGINT PRIMARY KEY, v BIGINT NOT NULL)"); });
    return d;
  }

  static std::future<std::exception_ptr> write(Database& db, std::function<void(Conn&)> fn) {
    auto p = std::make_shared<std::promise<std::exception_ptr>>();
    auto f = p->get_future();
    db.write_async(std::move(fn), [p](std::exception_ptr e) { p->set_value(e); });
    return f;
  }

  // Holds the (only) writer in a write of its own until the returned promise is set, so that
  // everything queued meanwhile goes into the batches after it.
  static std::pair<std::shared_ptr<std::promise<void>>, std::future<std::exception_ptr>> hold(Database& db) {
    auto release = std::make_shared<std::promise<void>>();
    auto started = std::make_shared<std::promise<void>>();
    auto running = started->get_future();
    auto done = write(db, [release, started, gate = release->get_future().share()](Conn& c) {
      c.q("INSERT INTO w_test (k, v) VALUES (0, 0)");
      started->set_value();
      gate.wait();
    });
    running.wait();
    return {release, std::move(done)};
  }

  static std::map<int64_t, int64_t> rows(Database& db) {
    std::map<int64_t, int64_t> out;
    for (const auto& r : db.query("SELECT k, v FROM w_test ORDER BY k", {}).rows) out[r.i64(0)] = r.i64(1);
    return out;
  }
};

TEST_F(WriterTest, AFailedWriteInABatchIsRolledBackAloneAndTheOthersAreCommitted) {
  auto db = open(4);
  auto [release, gate] = hold(*db);
  struct Case {
    const char* what;
    int64_t k;
    std::function<void(Conn&, int64_t)> fn;
    bool ok_sqlite, ok_pg;  // answered with success
    bool writes;            // its row is there after a success
  };
  auto insert = [](Conn& c, int64_t k) { c.q("INSERT INTO w_test (k, v) VALUES (?, ?)", k, k); };
  const Case cases[] = {
      {"a write", 1, insert, true, true, true},
      {"fails after its insert", 2,
       [&](Conn& c, int64_t k) {
         insert(c, k);
         throw std::runtime_error("refused");
       },
       false, false, true},
      {"a write after the failed one", 3, insert, true, true, true},
      {"a key taken earlier in the batch", 1, insert, false, false, true},
      {"fails before any statement", 5, [](Conn&, int64_t) { throw std::runtime_error("refused"); }, false, false,
       false},
      {"runs no statement", 6, [](Conn&, int64_t) {}, true, true, false},
      // PostgreSQL aborts the transaction at a failed statement, even where the write goes on:
      // never reported as committed there.
      {"swallows the failure of its second insert", 7,
       [&](Conn& c, int64_t k) {
         insert(c, k);
         try {
           insert(c, 1);
         } catch (const solvane::db::UniqueViolation&) {
         }
       },
       true, false, true},
      {"the last write", 8, insert, true, true, true},
  };
  std::vector<std::future<std::exception_ptr>> heard;
  for (const Case& w : cases) heard.push_back(write(*db, [fn = w.fn, k = w.k](Conn& c) { fn(c, k); }));
  release->set_value();
  EXPECT_EQ(what(gate.get()), "success");
  std::vector<bool> ok;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& w = cases[i];
    SCOPED_TRACE(w.what);
    ok.push_back(heard[i].get() == nullptr);
    EXPECT_EQ(ok.back(), tdb.postgres ? w.ok_pg : w.ok_sqlite);
  }
  auto have = rows(*db);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& w = cases[i];
    SCOPED_TRACE(w.what);
    if (w.k == 1) continue;  // the first case's row
    EXPECT_EQ(have.count(w.k) == 1, ok[i] && w.writes);
  }
  EXPECT_EQ(have.at(1), 1);
  EXPECT_EQ(have.count(0), 1u);
}

// A batch that cannot commit: every write of it hears the failure, those whose own work went
// through included, none of them is kept, and the writer goes on with the next batch. On
// SQLite a full disk (PRAGMA max_page_count) rolls the whole transaction back at the statement
// that needs a page, so the batch never reaches its COMMIT; a COMMIT itself fails on a
// deferred foreign key still unmet when it runs, on either engine.
TEST_F(WriterTest, ACommitThatFailsFailsEveryWriteOfItsBatchAndTheWriterGoesOn) {
  auto db = open(4);
  db->write([](Conn& c) {
    c.q("CREATE TABLE IF NOT EXISTS w_parent (k BIGINT PRIMARY KEY)");
    c.q("CREATE TABLE IF NOT EXISTS w_child (k BIGINT PRIMARY KEY, parent BIGINT NOT NULL REFERENCES w_parent(k) "
        "DEFERRABLE INITIALLY DEFERRED)");
  });
  auto insert = [](int64_t k) {
    return [k](Conn& c) { c.q("INSERT INTO w_test (k, v) VALUES (?, ?)", k, k); };
  };
  // Fills the disk: no page may be added; the limit is put back before the write fails.
  auto disk_full = [](int64_t k) {
    return [k](Conn& c) {
      const int64_t pages = c.q("PRAGMA page_count").one().i64(0);
      c.q("PRAGMA max_page_count = " + std::to_string(pages));
      try {
        c.q("INSERT INTO w_test (k, v) VALUES (?, 0)", k);
        c.q("UPDATE w_test SET v = ? WHERE k = ?", std::string(64 * 1024, 'x'), k);
      } catch (...) {
        c.q("PRAGMA max_page_count = 1073741823");
        throw;
      }
      c.q("PRAGMA max_page_count = 1073741823");
    };
  };
  struct Row {
    const char* what;
    bool sqlite_only;
    std::vector<std::function<void(Conn&)>> batch;
    std::vector<bool> ok;  // each write's outcome, and whether its row is kept
  };
  const Row rows_[] = {
      {"an unmet deferred key fails the COMMIT", false,
       {insert(1), [](Conn& c) { c.q("INSERT INTO w_child (k, parent) VALUES (1, 404)"); }, insert(2)},
       {false, false, false}},
      {"a full disk", true, {insert(3), disk_full(4), insert(5)}, {false, false, false}},
  };
  int64_t next = 100;
  for (const Row& row : rows_) {
    SCOPED_TRACE(row.what);
    if (row.sqlite_only && tdb.postgres) continue;
    auto [release, gate] = hold(*db);
    std::vector<std::future<std::exception_ptr>> heard;
    for (const auto& fn : row.batch) heard.push_back(write(*db, fn));
    release->set_value();
    EXPECT_EQ(what(gate.get()), "success");
    for (size_t i = 0; i < heard.size(); ++i) EXPECT_EQ(heard[i].get() == nullptr, row.ok[i]) << "write " << i;
    // The writer goes on: the next write is committed.
    EXPECT_EQ(what(write(*db, insert(next)).get()), "success");
    auto have = rows(*db);
    EXPECT_EQ(have.count(next), 1u);
    ++next;
    db->write([](Conn& c) { c.q("DELETE FROM w_test WHERE k = 0"); });
  }
  auto have = rows(*db);
  EXPECT_EQ(have.count(1) + have.count(2), 0u);
  EXPECT_EQ(have.count(3) + have.count(4) + have.count(5), 0u);
  EXPECT_TRUE(db->query("SELECT k FROM w_child", {}).empty());
}

// How many writes one transaction takes: at most 1,024 on SQLite, 32 on a PostgreSQL lane
// (under the 64 subtransactions a backend caches). A write sees the rows of earlier batches
// from another connection and not those of its own, uncommitted batch.
TEST_F(WriterTest, ABatchTakesAtMostItsCapOfWrites) {
  auto db = open(4);  // one PostgreSQL lane
  const size_t cap = tdb.postgres ? 32 : 1024;
  auto [release, gate] = hold(*db);
  std::vector<std::future<std::exception_ptr>> heard;
  std::vector<int64_t> seen(cap + 5, -1);
  for (size_t i = 0; i < seen.size(); ++i)
    heard.push_back(write(*db, [&db, &seen, i](Conn& c) {
      seen[i] = db->query("SELECT COUNT(*) FROM w_test", {}).one().i64(0);
      c.q("INSERT INTO w_test (k, v) VALUES (?, ?)", int64_t(i + 1), int64_t(i + 1));
    }));
  release->set_value();
  EXPECT_EQ(what(gate.get()), "success");
  for (auto& h : heard) EXPECT_EQ(what(h.get()), "success");
  // The first cap writes share one batch after the held one; the next batch begins with write cap.
  for (size_t i = 0; i < cap; ++i) ASSERT_EQ(seen[i], 1) << "write " << i;
  EXPECT_EQ(seen[cap], int64_t(cap + 1));
  EXPECT_EQ(rows(*db).size(), cap + 5 + 1);
}

// A write that keeps losing to serialization failures (or deadlocks) is run again, five times in
// all, then failed with that error; the others of its batches are committed.
TEST_F(WriterTest, AWriteThatAlwaysLosesIsRunFiveTimesThenFailed) {
  if (!tdb.postgres) GTEST_SKIP() << "SQLite's one writer never loses to another";
  auto db = open(4);
  std::atomic<int> runs{0};
  auto loser = write(*db, [&runs](Conn& c) {
    ++runs;
    c.q("INSERT INTO w_test (k, v) VALUES (1, 1)");
    c.q("DO $$ BEGIN RAISE EXCEPTION 'lost again' USING ERRCODE = '40001'; END $$");
  });
  auto other = write(*db, [](Conn& c) { c.q("INSERT INTO w_test (k, v) VALUES (2, 2)"); });
  const std::string err = what(loser.get());
  EXPECT_NE(err.find("lost again"), std::string::npos) << err;
  EXPECT_EQ(runs.load(), 5);
  EXPECT_EQ(what(other.get()), "success");
  auto have = rows(*db);
  EXPECT_EQ(have.count(1), 0u);
  EXPECT_EQ(have.count(2), 1u);
}

// A write is answered once its commit has returned: by then any other connection sees it. More
// writes than a batch takes are queued at once.
TEST_F(WriterTest, AnAsynchronousWriteIsAnsweredOnlyOnceAnotherConnectionSeesIt) {
  auto db = open(4);
  auto [release, gate] = hold(*db);
  constexpr int kWrites = 100;
  std::atomic<int> answered{0}, unseen{0}, failed{0};
  std::vector<std::shared_ptr<std::promise<void>>> done;
  std::vector<std::future<void>> all;
  for (int k = 1; k <= kWrites; ++k) {
    auto p = std::make_shared<std::promise<void>>();
    all.push_back(p->get_future());
    db->write_async([k](Conn& c) { c.q("INSERT INTO w_test (k, v) VALUES (?, ?)", int64_t(k), int64_t(k)); },
                    [&, k, p](std::exception_ptr e) {
                      if (e) ++failed;
                      // Another connection: the read pool's.
                      else if (db->query("SELECT v FROM w_test WHERE k = ?", {int64_t(k)}).empty()) ++unseen;
                      ++answered;
                      p->set_value();
                    });
  }
  release->set_value();
  EXPECT_EQ(what(gate.get()), "success");
  for (auto& f : all) f.get();
  EXPECT_EQ(answered.load(), kWrites);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(unseen.load(), 0);
  EXPECT_EQ(rows(*db).size(), size_t(kWrites + 1));
}

// Closing the database with writes still queued: each is committed and answered before the
// writers end, and is there when the database is opened again.
TEST_F(WriterTest, ClosingTheDatabaseCommitsAndAnswersTheQueuedWrites) {
  auto db = open(8);
  auto [release, gate] = hold(*db);
  constexpr int kWrites = 50;
  std::vector<std::future<std::exception_ptr>> heard;
  for (int k = 1; k <= kWrites; ++k)
    heard.push_back(write(*db, [k](Conn& c) { c.q("INSERT INTO w_test (k, v) VALUES (?, ?)", int64_t(k), int64_t(k)); }));
  std::thread closing([&] { db.reset(); });
  release->set_value();
  closing.join();
  EXPECT_EQ(what(gate.get()), "success");
  for (auto& h : heard) {
    ASSERT_EQ(h.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(what(h.get()), "success");
  }
  db = open(4);
  EXPECT_EQ(rows(*db).size(), size_t(kWrites + 1));
}

// The connection of a writer lane is lost in the middle of a batch: every write of the batch
// hears of a failure, even those whose work had gone through, and none of them is kept; the
// lane connects again for the next one.
TEST_F(WriterTest, ALostConnectionFailsEveryWriteOfItsBatch) {
  if (!tdb.postgres) GTEST_SKIP() << "a writer lane's connection is PostgreSQL's";
  auto db = open(4);
  auto [release, gate] = hold(*db);
  std::promise<int64_t> backend;
  std::promise<void> b_ran, b_release;
  auto b_go = b_release.get_future().share();
  std::vector<std::future<std::exception_ptr>> heard;
  heard.push_back(write(*db, [&](Conn& c) {
    backend.set_value(c.q("SELECT pg_backend_pid()").one().i64(0));
    c.q("INSERT INTO w_test (k, v) VALUES (10, 10)");
  }));
  heard.push_back(write(*db, [&, b_go](Conn& c) {
    c.q("INSERT INTO w_test (k, v) VALUES (11, 11)");
    b_ran.set_value();
    b_go.wait();
  }));
  heard.push_back(write(*db, [](Conn& c) { c.q("INSERT INTO w_test (k, v) VALUES (12, 12)"); }));
  release->set_value();
  EXPECT_EQ(what(gate.get()), "success");
  b_ran.get_future().wait();
  int64_t pid = backend.get_future().get();
  {
    PGconn* admin = PQconnectdb(tdb.db_arg.c_str());
    ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
    // With a timeout it returns once the backend has gone.
    std::string sql = "SELECT pg_terminate_backend(" + std::to_string(pid) + ", 30000)";
    PGresult* r = PQexec(admin, sql.c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(admin);
    if (PQresultStatus(r) == PGRES_TUPLES_OK) EXPECT_STREQ(PQgetvalue(r, 0, 0), "t");
    PQclear(r);
    PQfinish(admin);
  }
  b_release.set_value();
  for (size_t i = 0; i < heard.size(); ++i) EXPECT_NE(heard[i].get(), nullptr) << "write " << i;
  // The lane goes on with a new connection.
  EXPECT_EQ(what(write(*db, [](Conn& c) { c.q("INSERT INTO w_test (k, v) VALUES (13, 13)"); }).get()), "success");
  auto have = rows(*db);
  for (int64_t k : {10, 11, 12}) EXPECT_EQ(have.count(k), 0u) << k;
  EXPECT_EQ(have.count(13), 1u);
}

// Two lanes' batches lock two rows in opposite orders: PostgreSQL breaks the deadlock by failing
// one statement; that write is rolled back to its savepoint and run again in a later batch,
// and both are answered with success once committed, each applied once.
TEST_F(WriterTest, AWriteThatLosesADeadlockBetweenLanesIsRunAgain) {
  if (!tdb.postgres) GTEST_SKIP() << "one SQLite writer cannot deadlock with itself";
  auto db = open(8, "-c%20deadlock_timeout%3D50");
  db->write([](Conn& c) { c.q("INSERT INTO w_test (k, v) VALUES (1, 0), (2, 0)"); });
  std::atomic<int> runs_x{0}, runs_y{0};
  std::promise<void> x_locked, y_locked;
  auto x_has = x_locked.get_future().share(), y_has = y_locked.get_future().share();
  auto x = write(*db, [&, y_has](Conn& c) {
    c.q("UPDATE w_test SET v = v + 1 WHERE k = 1");
    if (runs_x++ == 0) {
      x_locked.set_value();
      y_has.wait();
    }
    c.q("UPDATE w_test SET v = v + 1 WHERE k = 2");
  });
  x_has.wait();  // the first lane is busy: the other one takes the next write
  auto y = write(*db, [&, x_has](Conn& c) {
    c.q("UPDATE w_test SET v = v + 1 WHERE k = 2");
    if (runs_y++ == 0) y_locked.set_value();
    c.q("UPDATE w_test SET v = v + 1 WHERE k = 1");
  });
  EXPECT_EQ(what(x.get()), "success");
  EXPECT_EQ(what(y.get()), "success");
  // The victim ran again. Its second run can take its first row back before the winner,
  // woken by the rollback, gets there, and deadlock once more: at least three runs.
  EXPECT_GE(runs_x + runs_y, 3);
  auto have = rows(*db);
  EXPECT_EQ(have.at(1), 2);
  EXPECT_EQ(have.at(2), 2);
}

// Progress saves queued together: on PostgreSQL a lane runs those of one batch as one statement.
// Each keeps its own outcome: a save whose session is another participant's is refused alone,
// two saves of one participant leave the higher, the pace rule holds row by row, and a save
// that reaches the end finishes the activity.
class CombinedSaveTest : public WriterTest {
 protected:
  std::unique_ptr<Database> db = open(4);
  solvane::Store store{*db};

  struct Who {
    int64_t pid;
    std::string token;
  };
  Who participant(const std::string& email, int64_t started_at = 1) {
    solvane::ProfileData p;
    p.email = email;
    p.first_name = "C";
    p.last_name = "S";
    int64_t pid = store.create_participant(email, "hash", p, 1).value();
    std::string token = solvane::crypto::sha256_hex(email);
    store.create_session(token, pid, 1, int64_t(1) << 50);
    if (started_at >= 0) store.mark_started(pid, started_at);
    return {pid, token};
  }
  std::future<std::pair<std::optional<int64_t>, std::exception_ptr>> save(const Who& w, int64_t pid, int64_t position,
                                                                         int64_t now = 5'000'000) {
    auto p = std::make_shared<std::promise<std::pair<std::optional<int64_t>, std::exception_ptr>>>();
    auto f = p->get_future();
    EXPECT_TRUE(store.raise_progress_as_async(w.token, now, pid, position, 950,
                                              [p](std::optional<int64_t> v, std::exception_ptr e) { p->set_value({v, e}); }));
    return f;
  }
  static uint64_t combined() {
    const std::string m = solvane::metrics::render();
    const std::string name = "\ncourse_server_writer_combined_total ";
    auto at = m.find(name);
    return at == std::string::npos ? 0 : std::stoull(m.substr(at + name.size()));
  }
};

TEST_F(CombinedSaveTest, EachSaveOfABatchKeepsItsOwnOutcome) {
  Who a = participant("a@example.com"), b = participant("b@example.com"), c = participant("c@example.com"),
      paced = participant("paced@example.com", 4'990'000), fresh = participant("fresh@example.com", -1);
  store.set_progress_pace({true, 120});  // paced started 10 s ago: at most 130 s
  auto before = combined();
  auto [release, gate] = hold(*db);
  auto a1 = save(a, a.pid, 300), a2 = save(a, a.pid, 200);  // one participant twice: the higher stays
  auto wrong = save(b, c.pid, 400);                           // b's token naming c: refused
  auto b1 = save(b, b.pid, 500);
  auto p1 = save(paced, paced.pid, 900);
  auto end = save(c, c.pid, 950);
  auto f1 = save(fresh, fresh.pid, 100);
  release->set_value();
  EXPECT_EQ(what(gate.get()), "success");
  auto heard = [](auto& f) {
    auto [v, e] = f.get();
    EXPECT_EQ(what(e), "success");
    return v;
  };
  EXPECT_EQ(heard(a1), 300);
  EXPECT_EQ(heard(a2), 300);
  EXPECT_EQ(heard(wrong), std::nullopt);
  EXPECT_EQ(heard(b1), 500);
  EXPECT_EQ(heard(p1), 130);
  EXPECT_EQ(heard(end), 950);
  EXPECT_EQ(heard(f1), 100);
  EXPECT_EQ(store.status(a.pid).progress, 300);
  EXPECT_EQ(store.status(b.pid).progress, 500);
  EXPECT_EQ(store.status(c.pid).progress, 950);
  EXPECT_TRUE(store.status(c.pid).activity_finished_at.has_value());
  EXPECT_EQ(store.status(fresh.pid).started_at, 5'000'000);  // the first save starts the activity
  EXPECT_EQ(store.status(paced.pid).started_at, 4'990'000);
  // Seven saves in one batch: on PostgreSQL one statement for all of them.
  EXPECT_EQ(combined() - before, tdb.postgres ? 7u : 0u);
}

TEST_F(CombinedSaveTest, ALostConnectionFailsEveryCombinedSave) {
  if (!tdb.postgres) GTEST_SKIP() << "a writer lane's connection is PostgreSQL's";
  Who a = participant("a@example.com"), b = participant("b@example.com");
  auto [release, gate] = hold(*db);
  auto s1 = save(a, a.pid, 300), s2 = save(b, b.pid, 400);
  // A write of the same batch, after the combined saves, that holds the lane until its
  // connection is gone.
  std::promise<int64_t> backend;
  std::promise<void> ran, go;
  auto go_f = go.get_future().share();
  auto holder = write(*db, [&, go_f](Conn& c) {
    backend.set_value(c.q("SELECT pg_backend_pid()").one().i64(0));
    ran.set_value();
    go_f.wait();
  });
  release->set_value();
  EXPECT_EQ(what(gate.get()), "success");
  ran.get_future().wait();
  {
    PGconn* admin = PQconnectdb(tdb.db_arg.c_str());
    ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
    std::string sql = "SELECT pg_terminate_backend(" + std::to_string(backend.get_future().get()) + ", 30000)";
    PQclear(PQexec(admin, sql.c_str()));
    PQfinish(admin);
  }
  go.set_value();
  EXPECT_NE(s1.get().second, nullptr);
  EXPECT_NE(s2.get().second, nullptr);
  EXPECT_NE(holder.get(), nullptr);
  EXPECT_EQ(store.status(a.pid).progress, 0);
  EXPECT_EQ(store.status(b.pid).progress, 0);
}

}  // namespace
