#include "db/database.h"

#include <charconv>
#include <filesystem>

namespace solvane::db {

int64_t Row::i64(size_t i) const {
  const Value& v = cols.at(i);
  if (auto p = std::get_if<int64_t>(&v)) return *p;
  if (auto p = std::get_if<double>(&v)) return int64_t(*p);
  if (auto p = std::get_if<std::string>(&v)) {
    int64_t out = 0;
    auto r = std::from_chars(p->data(), p->data() + p->size(), out);
    if (r.ec == std::errc()) return out;
    if (*p == "t") return 1;
    if (*p == "f") return 0;
    throw Error("column " + std::to_string(i) + " is not an integer");
  }
  throw Error("column " + std::to_string(i) + " is null");
}

double Row::f64(size_t i) const {
  const Value& v = cols.at(i);
  if (auto p = std::get_if<double>(&v)) return *p;
  if (auto p = std::get_if<int64_t>(&v)) return double(*p);
  if (auto p = std::get_if<std::string>(&v)) return std::stod(*p);
  throw Error("column " + std::to_string(i) + " is null");
}

std::string Row::str(size_t i) const {
  const Value& v = cols.at(i);
  if (auto p = std::get_if<std::string>(&v)) return *p;
  if (auto p = std::get_if<int64_t>(&v)) return std::to_string(*p);
  if (auto p = std::get_if<double>(&v)) return std::to_string(*p);
  return {};
}

Result Database::query(std::string_view sql, const std::vector<Value>& params) {
  Result out;
  read([&](Conn& c) { out = c.run(sql, params); });
  return out;
}

void Database::write_async(std::function<void(Conn&)> fn, std::function<void(std::exception_ptr)> done) {
  std::exception_ptr err;
  try {
    write(fn);
  } catch (...) {
    err = std::current_exception();
  }
  done(err);
}

std::vector<std::string> split_statements(std::string_view sql) {
  std::vector<std::string> out;
  std::string cur;
  size_t pos = 0;
  while (pos <= sql.size()) {
    size_t nl = sql.find('\n', pos);
    std::string_view line = sql.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    cur.append(line);
    cur.push_back('\n');
    std::string_view trimmed = line;
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\r')) trimmed.remove_suffix(1);
    if (!trimmed.empty() && trimmed.back() == ';') {
      out.push_back(cur);
      cur.clear();
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  bool blank = true;
  for (char c : cur)
    if (!isspace(static_cast<unsigned char>(c))) blank = false;
  if (!blank) out.push_back(cur);
  return out;
}

std::unique_ptr<Database> open_database(const std::string& where, const OpenOptions& opts) {
  if (where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0)
    return open_postgres(where, opts);
  std::string path = where;
  if (path.rfind("sqlite:", 0) == 0) path = path.substr(7);
  if (path.empty()) path = (std::filesystem::path(opts.data_dir) / "course.db").string();
  return open_sqlite(path, opts);
}

}  // namespace solvane::db
