// Storage behind one interface: SQLite (default) or PostgreSQL, same schema, same SQL.
// SQL is written once with '?' placeholders; every value is bound, never spliced in.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace solvane::db {

using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

struct Row {
  std::vector<Value> cols;

  bool null(size_t i) const { return std::holds_alternative<std::nullptr_t>(cols.at(i)); }
  int64_t i64(size_t i) const;
  double f64(size_t i) const;
  std::string str(size_t i) const;
  std::optional<int64_t> opt_i64(size_t i) const {
    if (null(i)) return std::nullopt;
    return i64(i);
  }
  std::optional<std::string> opt_str(size_t i) const {
    if (null(i)) return std::nullopt;
    return str(i);
  }
};

struct Result {
  std::vector<Row> rows;
  int64_t changes = 0;  // rows inserted, updated or deleted
  bool empty() const { return rows.empty(); }
  const Row& one() const { return rows.at(0); }
};

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value that failed a uniqueness constraint (after a race the SQL did not absorb).
class UniqueViolation : public Error {
 public:
  using Error::Error;
};

class Conn {
 public:
  virtual ~Conn() = default;
  virtual Result run(std::string_view sql, const std::vector<Value>& params) = 0;
  // Whether each statement is a round trip to a database server: there one statement with
  // RETURNING beats two, where in-process SQLite builds a temporary table for RETURNING.
  virtual bool remote() const { return false; }

  template <class... A>
  Result q(std::string_view sql, A&&... args) {
    return run(sql, std::vector<Value>{to_value(std::forward<A>(args))...});
  }

 private:
  static Value to_value(std::nullptr_t) { return nullptr; }
  static Value to_value(bool b) { return int64_t(b ? 1 : 0); }
  static Value to_value(int v) { return int64_t(v); }
  static Value to_value(long v) { return int64_t(v); }
  static Value to_value(long long v) { return int64_t(v); }
  static Value to_value(double v) { return v; }
  static Value to_value(const char* s) { return std::string(s); }
  static Value to_value(std::string s) { return s; }
  static Value to_value(std::string_view s) { return std::string(s); }
  static Value to_value(const std::optional<std::string>& s) {
    if (!s) return nullptr;
    return *s;
  }
  static Value to_value(const std::optional<int64_t>& v) {
    if (!v) return nullptr;
    return *v;
  }
  static Value to_value(Value v) { return v; }
};

// A write that a backend may run together with others of its kind: on PostgreSQL a writer
// lane runs the progress saves of one batch, from many participants, as one statement.
class Combinable {
 public:
  struct Combiner {
    virtual ~Combiner() = default;
    // Runs every item on c, each keeping its own outcome (a refused one refused alone).
    // Throws when the lot could not run: each item then runs alone.
    virtual void run(Conn& c, const std::vector<Combinable*>& items) const = 0;
  };
  virtual ~Combinable() = default;
  // Items with the same combiner are combined by it.
  virtual const Combiner& combiner() const = 0;
  // The write on its own, as write_async would run it.
  virtual void run_alone(Conn& c) = 0;
};

class Database {
 public:
  virtual ~Database() = default;
  // Runs fn against a consistent snapshot.
  virtual void read(const std::function<void(Conn&)>& fn) = 0;
  // Runs fn in a transaction; returns once it is committed durably, rethrows fn's exception
  // (after rolling fn's changes back) otherwise.
  virtual void write(const std::function<void(Conn&)>& fn) = 0;
  // Whether write_async returns before the commit. Where it does not, a caller that must not
  // block (an event loop) uses write() from a thread of its own instead.
  virtual bool asynchronous() const { return false; }
  // Whether each statement is a round trip to a database server: there a read waits on the
  // network and for a pooled connection, so an event loop never runs one itself.
  virtual bool remote() const { return false; }
  // As write(), but done is called instead of returning: with nullptr once fn is committed
  // durably, or with fn's (or the commit's) exception after fn's changes are rolled back.
  // done runs on the database's own thread, so it only hands the outcome on.
  virtual void write_async(std::function<void(Conn&)> fn, std::function<void(std::exception_ptr)> done);
  // As write_async; where the backend can, item runs in one statement with others of its kind.
  virtual void write_async(std::shared_ptr<Combinable> item, std::function<void(std::exception_ptr)> done) {
    write_async([item](Conn& c) { item->run_alone(c); }, std::move(done));
  }
  // One statement on its own snapshot, without a transaction around it: on SQLite two
  // statements fewer than read(), on PostgreSQL one round trip instead of three.
  virtual Result query(std::string_view sql, const std::vector<Value>& params);
  virtual std::string name() const = 0;
};

struct OpenOptions {
  std::string data_dir;
  int pool_size = 16;  // PostgreSQL connections, SQLite read connections
};

// where: empty, "sqlite:PATH" or a file path: SQLite; "postgresql://..." or
// "postgres://...": PostgreSQL. Applies migrations before returning.
std::unique_ptr<Database> open_database(const std::string& where, const OpenOptions& opts);

// Internal: each backend.
std::unique_ptr<Database> open_sqlite(const std::string& path, const OpenOptions& opts);
std::unique_ptr<Database> open_postgres(const std::string& conninfo, const OpenOptions& opts);

// SQLite maintenance. A copy of the database at from, made with SQLite's online backup API in
// one snapshot while a server may go on writing; written beside `to` and renamed into place.
void sqlite_copy(const std::string& from, const std::string& to);
// Checks a database file without changing it: integrity, and a schema this program knows.
// Returns its schema version; throws Error otherwise.
int sqlite_verify(const std::string& path);
// The lock beside a SQLite database (PATH.lock): shared by the servers using it, exclusive for
// a restore. Throws Error when the other kind is held.
class DataLock {
 public:
  DataLock(const std::string& db_path, bool exclusive);
  ~DataLock();
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;

 private:
  int fd_ = -1;
};

// Schema, shared by both backends. Placeholders {id} and {blob} are filled per dialect.
struct Migration {
  int version;
  const char* sql;  // statements separated by ';' at line ends
};
const std::vector<Migration>& migrations();
std::vector<std::string> split_statements(std::string_view sql);

}  // namespace solvane::db
