// SQLite backend. WAL with synchronous=FULL: a commit is on disk before it returns.
// All writes go through one writer thread that commits whatever has queued up meanwhile
// in one transaction (group commit): one fsync covers many requests, and each request is
// answered only after the fsync that covers it. Each request runs in its own savepoint, so
// one that fails is rolled back alone.
#include <sqlite3.h>

#include <pthread.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "db/database.h"
#include "db/pool.h"
#include "db/write_queue.h"
#include "metrics.h"

namespace solvane::db {
namespace {

std::string fill_dialect(std::string sql) {
  const std::string key = "{id}";
  for (size_t p; (p = sql.find(key)) != std::string::npos;) sql.replace(p, key.size(), "INTEGER PRIMARY KEY");
  return sql;
}

class SqliteConn final : public Conn {
 public:
  SqliteConn(const std::string& path, bool read_only) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw Error("cannot open SQLite database " + path + ": " + msg);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 10000);
    exec_plain("PRAGMA foreign_keys=ON");
    // Statements never need temporary tables on disk.
    exec_plain("PRAGMA temp_store=MEMORY");
    if (!read_only) {
      exec_plain("PRAGMA journal_mode=WAL");
      // Deleted and overwritten rows are zeroed, so that an erased participant's data does not
      // stay in free pages of the file.
      exec_plain("PRAGMA secure_delete=ON");
      exec_plain("PRAGMA synchronous=FULL");
      // The writer's cache stays valid across its own commits: room for the whole working set
      // of a large course (the default 2 MB is ~5,000 participants' sessions and progress).
      exec_plain("PRAGMA cache_size=-65536");
    } else {
      exec_plain("PRAGMA query_only=1");
      // No mmap: a read transaction that sees a new commit unmaps the whole file, and with
      // writes in every batch that meant an munmap, an mmap and page faults per read.
      exec_plain("PRAGMA mmap_size=0");
      // While nothing is written (dashboards polled between saves) a reader keeps its cache;
      // the default 2 MB held too little of a course with thousands of participants.
      exec_plain("PRAGMA cache_size=-8192");
    }
  }
  ~SqliteConn() override {
    for (auto& [k, s] : cache_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  void exec_plain(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "unknown error";
      sqlite3_free(err);
      throw Error(std::string("SQLite: ") + msg);
    }
  }

  Result run(std::string_view sql, const std::vector<Value>& params) override {
    sqlite3_stmt* st = prepare(sql);
    struct Reset {
      sqlite3_stmt* s;
      ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } reset{st};
    if (int(params.size()) != sqlite3_bind_parameter_count(st))
      throw Error("SQLite: wrong number of parameters for: " + std::string(sql));
    for (size_t i = 0; i < params.size(); ++i) {
      int idx = int(i) + 1;
      int rc = std::visit(
          [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) return sqlite3_bind_null(st, idx);
            else if constexpr (std::is_same_v<T, int64_t>) return sqlite3_bind_int64(st, idx, v);
            else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(st, idx, v);
            else return sqlite3_bind_text(st, idx, v.data(), int(v.size()), SQLITE_TRANSIENT);
          },
          params[i]);
      if (rc != SQLITE_OK) fail(rc);
    }
    Result res;
    int ncol = sqlite3_column_count(st);
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) {
        Row row;
        row.cols.reserve(ncol);
        for (int c = 0; c < ncol; ++c) {
          switch (sqlite3_column_type(st, c)) {
            case SQLITE_NULL: row.cols.emplace_back(nullptr); break;
            case SQLITE_INTEGER: row.cols.emplace_back(int64_t(sqlite3_column_int64(st, c))); break;
            case SQLITE_FLOAT: row.cols.emplace_back(sqlite3_column_double(st, c)); break;
            default: {
              auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
              row.cols.emplace_back(std::string(p ? p : "", size_t(sqlite3_column_bytes(st, c))));
            }
          }
        }
        res.rows.push_back(std::move(row));
      } else if (rc == SQLITE_DONE) {
        break;
      } else {
        fail(rc);
      }
    }
    if (!sqlite3_stmt_readonly(st)) res.changes = sqlite3_changes64(db_);
    return res;
  }

 private:
  sqlite3_stmt* prepare(std::string_view sql) {
    // Most SQL is a literal, so its address finds it without hashing or copying the text;
    // the text is still compared, as a built string may reuse an address.
    if (auto p = by_address_.find(sql.data()); p != by_address_.end() && p->second.first == sql)
      return p->second.second;
    std::string key(sql);
    auto it = cache_.find(key);
    if (it == cache_.end()) {
      sqlite3_stmt* st = nullptr;
      int rc = sqlite3_prepare_v3(db_, key.c_str(), int(key.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
      if (rc != SQLITE_OK) throw Error(std::string("SQLite prepare: ") + sqlite3_errmsg(db_) + " in: " + key);
      it = cache_.emplace(std::move(key), st).first;
    }
    if (by_address_.size() > 4096) by_address_.clear();
    by_address_[sql.data()] = {std::string_view(it->first), it->second};
    return it->second;
  }

  [[noreturn]] void fail(int rc) {
    std::string msg = sqlite3_errmsg(db_);
    if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) throw UniqueViolation(msg);
    throw Error("SQLite: " + msg);
  }

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;  // nodes: the keys never move
  std::unordered_map<const char*, std::pair<std::string_view, sqlite3_stmt*>> by_address_;
};

// A new database file is made owner-only before SQLite opens it, whatever the folder's mode
// and the umask: SQLite would make it 0644, and its -wal and -shm files take the mode of the
// database file.
void create_private(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  } else if (errno != EEXIST) {
    throw Error("cannot create SQLite database " + path + ": " + std::strerror(errno));
  }
}

class SqliteDatabase final : public Database {
 public:
  SqliteDatabase(const std::string& path, const OpenOptions& opts) : path_(path) {
    create_private(path);
    writer_conn_ = std::make_unique<SqliteConn>(path, false);
    migrate();
    for (int i = 0; i < std::max(2, opts.pool_size); ++i) readers_.add(std::make_unique<SqliteConn>(path, true));
    writer_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "db-writer");
      writer_loop();
    });
  }

  ~SqliteDatabase() override {
    queue_.stop();  // the writer drains the queue first
    writer_.join();
  }

  std::string name() const override { return "sqlite:" + path_; }
  void hold(std::shared_ptr<void> lock) { lock_ = std::move(lock); }

  void read(const std::function<void(Conn&)>& fn) override {
    Lease<SqliteConn> c(readers_);
    c->q("BEGIN");
    try {
      fn(*c);
    } catch (...) {
      try {
        c->q("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
    c->q("COMMIT");
  }

  Result query(std::string_view sql, const std::vector<Value>& params) override {
    Lease<SqliteConn> c(readers_);
    return c->run(sql, params);  // autocommit: the statement is its own read transaction
  }

  void write(const std::function<void(Conn&)>& fn) override { queue_.write(fn); }

  bool asynchronous() const override { return true; }

  void write_async(std::function<void(Conn&)> fn, std::function<void(std::exception_ptr)> done) override {
    queue_.write_async(std::move(fn), std::move(done));
  }

 private:
  void migrate() {
    SqliteConn& c = *writer_conn_;
    c.q("BEGIN IMMEDIATE");
    try {
      c.q("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT PRIMARY KEY, applied_at BIGINT NOT NULL)");
      auto r = c.q("SELECT COALESCE(MAX(version), 0) FROM schema_version");
      int64_t have = r.one().i64(0);
      for (const auto& m : migrations()) {
        if (m.version <= have) continue;
        for (const auto& stmt : split_statements(fill_dialect(m.sql))) c.exec_plain(stmt.c_str());
        c.q("INSERT INTO schema_version (version, applied_at) VALUES (?, strftime('%s','now') * 1000)",
            int64_t(m.version));
      }
      c.q("COMMIT");
    } catch (...) {
      try {
        c.q("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
  }

  void writer_loop() {
    SqliteConn& c = *writer_conn_;
    std::vector<WriteTask*> batch;
    while (queue_.take(batch, 1024)) {
      auto began = std::chrono::steady_clock::now();
      std::exception_ptr batch_err;
      try {
        c.q("BEGIN IMMEDIATE");
        for (WriteTask* t : batch) {
          c.q("SAVEPOINT req");
          try {
            (*t->fn)(c);
            c.q("RELEASE req");
          } catch (...) {
            t->err = std::current_exception();
            c.q("ROLLBACK TO req");
            c.q("RELEASE req");
          }
        }
        c.q("COMMIT");
      } catch (...) {
        batch_err = std::current_exception();
        try {
          c.q("ROLLBACK");
        } catch (...) {
        }
      }
      metrics::writer_batch(batch.size(), std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
      for (WriteTask* t : batch) {
        if (batch_err && !t->err) t->err = batch_err;
        WriteQueue::answer(t);
      }
      batch.clear();
    }
  }

  std::shared_ptr<void> lock_;  // released last, after every connection is closed
  std::string path_;
  std::unique_ptr<SqliteConn> writer_conn_;
  std::thread writer_;
  WriteQueue queue_;

  FairPool<SqliteConn> readers_;
};

}  // namespace

std::unique_ptr<Database> open_sqlite(const std::string& path, const OpenOptions& opts) {
  if (sqlite3_threadsafe() == 0) throw Error("SQLite was built without thread support");
  // Shared by every server on the file; a restore takes it exclusively.
  auto lock = std::make_shared<DataLock>(path, false);
  auto d = std::make_unique<SqliteDatabase>(path, opts);
  d->hold(std::move(lock));
  return d;
}

DataLock::DataLock(const std::string& db_path, bool exclusive) {
  if (db_path.empty() || db_path == ":memory:" || db_path.rfind("file:", 0) == 0) return;
  std::string name = db_path + ".lock";
  fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) throw Error("cannot open the lock file " + name + ": " + std::strerror(errno));
  if (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
    throw Error(exclusive ? "a server is running on " + db_path + ": stop it first"
                          : "a restore is running on " + db_path);
  }
}

DataLock::~DataLock() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

struct Handle {
  sqlite3* db = nullptr;
  Handle(const std::string& path, int flags) {
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
      sqlite3_close(db);
      db = nullptr;
      throw Error("cannot open SQLite database " + path + ": " + msg);
    }
    sqlite3_busy_timeout(db, 10000);
  }
  ~Handle() { sqlite3_close(db); }
  std::string text(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
      throw Error(std::string("SQLite: ") + sqlite3_errmsg(db));
    std::string out;
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW && sqlite3_column_text(st, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      std::string msg = sqlite3_errmsg(db);
      sqlite3_finalize(st);
      throw Error("SQLite: " + msg);
    }
    sqlite3_finalize(st);
    return out;
  }
};

void sync_path(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("cannot open " + path + ": " + std::strerror(errno));
  int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) throw Error("cannot sync " + path + ": " + std::strerror(errno));
}

std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void sqlite_copy(const std::string& from, const std::string& to) {
  struct stat st{};
  if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw Error("no database at " + from);
  std::string part = to + ".part";
  ::unlink(part.c_str());
  // Owner-only before SQLite opens it: the copy holds everything the database does.
  int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw Error("cannot create " + part + ": " + std::strerror(errno));
  ::fchmod(fd, 0600);
  ::close(fd);
  try {
    {
      // Read-write without create: a reader of a WAL database may have to recover its index.
      Handle src(from, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
      Handle dst(part, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
      sqlite3_backup* b = sqlite3_backup_init(dst.db, "main", src.db, "main");
      if (!b) throw Error(std::string("SQLite backup: ") + sqlite3_errmsg(dst.db));
      // All pages in one step: one read transaction, so one snapshot, while the writer goes on.
      int rc;
      while ((rc = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(20);
      sqlite3_backup_finish(b);
      if (rc != SQLITE_DONE) throw Error(std::string("SQLite backup: ") + sqlite3_errstr(rc));
      // The copy is one self-contained file.
      dst.text("PRAGMA journal_mode=DELETE");
    }
    sync_path(part);
    if (::rename(part.c_str(), to.c_str()) != 0) throw Error("cannot rename " + part + ": " + std::strerror(errno));
    sync_path(parent_of(to));
  } catch (...) {
    ::unlink(part.c_str());
    throw;
  }
}

int sqlite_verify(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw Error("no database at " + path);
  Handle h(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  std::string check;
  try {
    check = h.text("PRAGMA integrity_check");
  } catch (const Error& e) {
    throw Error(path + " is not a sound SQLite database: " + e.what());
  }
  if (check != "ok") throw Error(path + " failed the integrity check: " + check);
  if (h.text("SELECT name FROM sqlite_master WHERE type='table' AND name='schema_version'").empty())
    throw Error(path + " is not a course database (no schema_version table)");
  int version = std::stoi(h.text("SELECT COALESCE(MAX(version), 0) FROM schema_version"));
  int known = 0;
  for (const auto& m : migrations()) known = std::max(known, m.version);
  if (version > known)
    throw Error(path + " has schema version " + std::to_string(version) + ", newer than this server's " +
                std::to_string(known) + ": restore it with the server version that made it");
  return version;
}

}  // namespace solvane::db
