// The server's log: one JSON object a line on standard error, for machines to read.
//   {"time":"2027-01-05T05:12:00.123Z","level":"info","event":"request","msg":"...", ...}
// time is RFC 3339 in UTC; level is error, warning, notice, info or debug; event names what
// happened from a fixed set (see docs/operations.md); msg is the same for people. Under systemd
// (standard error is the journal's stream) each line starts with the syslog priority, "<6>",
// which the journal takes as the entry's level and strips. Nothing personal goes in: never
// passwords, tokens, bodies, queries or e-mail addresses.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace solvane::log {

enum class Level { error = 3, warning = 4, notice = 5, info = 6, debug = 7 };

// A field besides time, level, event and msg. A number is written as a JSON number.
struct Field {
  Field(std::string_view k, std::string_view v) : key(k), text(v) {}
  Field(std::string_view k, const std::string& v) : key(k), text(v) {}
  Field(std::string_view k, const char* v) : key(k), text(v) {}
  Field(std::string_view k, int64_t v) : key(k), number(true), text(std::to_string(v)) {}
  Field(std::string_view k, int v) : key(k), number(true), text(std::to_string(v)) {}
  Field(std::string_view k, double v);
  std::string_view key;
  bool number = false;
  std::string text;
};

// One line, written whole under a lock so that lines from threads never interleave.
void write(Level level, std::string_view event, std::string_view msg, std::initializer_list<Field> fields = {});
inline void error(std::string_view event, std::string_view msg, std::initializer_list<Field> f = {}) {
  write(Level::error, event, msg, f);
}
inline void warning(std::string_view event, std::string_view msg, std::initializer_list<Field> f = {}) {
  write(Level::warning, event, msg, f);
}
inline void notice(std::string_view event, std::string_view msg, std::initializer_list<Field> f = {}) {
  write(Level::notice, event, msg, f);
}
inline void info(std::string_view event, std::string_view msg, std::initializer_list<Field> f = {}) {
  write(Level::info, event, msg, f);
}

// The line write() makes, without the journal's prefix; for tests.
std::string format(Level level, std::string_view event, std::string_view msg, std::initializer_list<Field> fields,
                   int64_t unix_ms);
// Looks again at whether standard error is the journal (after it was pointed at a log file).
void output_changed();

// A new request id: 16 hex digits.
std::string new_request_id();
// Whether an id a trusted proxy sent may be used as it is: 1 to 64 of [A-Za-z0-9._-].
bool usable_request_id(std::string_view id);

}  // namespace solvane::log
