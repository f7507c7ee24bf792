#include "log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <random>

namespace solvane::log {

namespace {

const char* level_name(Level l) {
  switch (l) {
    case Level::error: return "error";
    case Level::warning: return "warning";
    case Level::notice: return "notice";
    case Level::info: return "info";
    case Level::debug: return "debug";
  }
  return "info";
}

void quote(std::string& o, std::string_view s) {
  o += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          o += buf;
        } else {
          o += char(c);
        }
    }
  }
  o += '"';
}

// Standard error is the journal's stream when JOURNAL_STREAM names its device and inode.
bool stderr_is_journal() {
  const char* js = std::getenv("JOURNAL_STREAM");
  if (!js) return false;
  struct stat st{};
  if (fstat(STDERR_FILENO, &st) != 0) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(js, "%llu:%llu", &dev, &ino) != 2) return false;
  return dev == (unsigned long long)st.st_dev && ino == (unsigned long long)st.st_ino;
}

std::atomic<int> g_journal{-1};  // -1: not looked at yet
std::mutex g_mu;

}  // namespace

Field::Field(std::string_view k, double v) : key(k), number(true) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", std::isfinite(v) ? v : 0.0);
  text = buf;
}

std::string format(Level level, std::string_view event, std::string_view msg, std::initializer_list<Field> fields,
                   int64_t unix_ms) {
  std::time_t t = std::time_t(unix_ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char when[40];
  size_t n = std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(when + n, sizeof when - n, ".%03dZ", int(unix_ms % 1000));
  std::string o;
  o.reserve(160 + msg.size());
  o += "{\"time\":\"";
  o += when;
  o += "\",\"level\":\"";
  o += level_name(level);
  o += "\",\"event\":";
  quote(o, event);
  o += ",\"msg\":";
  quote(o, msg);
  for (const Field& f : fields) {
    o += ',';
    quote(o, f.key);
    o += ':';
    if (f.number) o += f.text;
    else quote(o, f.text);
  }
  o += '}';
  return o;
}

void output_changed() { g_journal.store(stderr_is_journal() ? 1 : 0); }

void write(Level level, std::string_view event, std::string_view msg, std::initializer_list<Field> fields) {
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::string line;
  if (g_journal.load(std::memory_order_relaxed) < 0) output_changed();
  if (g_journal.load(std::memory_order_relaxed) == 1) line = "<" + std::to_string(int(level)) + ">";
  line += format(level, event, msg, fields, now);
  line += '\n';
  // Standard error is unbuffered: the line leaves in one write.
  std::lock_guard lk(g_mu);
  std::cerr << line << std::flush;
}

std::string new_request_id() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", (unsigned long long)rng());
  return buf;
}

bool usable_request_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

}  // namespace solvane::log
