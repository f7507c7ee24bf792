// The provider's report: CSV files of what the participants did, read from the database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "content.h"
#include "db/database.h"

namespace solvane::report {

// One CSV cell as RFC 4180 wants it (quoted when it holds a comma, a quote or a line break),
// with a leading =, +, -, @, tab or carriage return neutralised by a ' so that a spreadsheet
// shows the text instead of running it as a formula.
std::string csv_cell(std::string_view value);
// A whole record, cells joined by commas, ended by CRLF.
std::string csv_record(const std::vector<std::string>& cells);

struct FileSummary {
  std::string name;
  size_t rows = 0;  // without the header
};

// Writes completion.csv, scores.csv, evaluation.csv and certificates.csv into out_dir (made
// if missing, owner-only), each replaced whole, from one consistent snapshot of the database.
std::vector<FileSummary> write_report(const Content& content, db::Database& db, const std::filesystem::path& out_dir);

// `course-server report ...`: argv[0] is "report". Returns the exit code.
int run(int argc, char** argv, const std::map<std::string, std::string>& env);
std::string help_text();

}  // namespace solvane::report
