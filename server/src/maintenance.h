// The operator's subcommands: backup, restore and check-config.
#pragma once

#include <map>
#include <string>

namespace solvane::maintenance {

// course-server backup --out FILE [settings]: a consistent copy of the SQLite database, made
// while the server runs.
int backup(int argc, char** argv, const std::map<std::string, std::string>& env);
// course-server restore --from FILE [settings]: checks the copy, migrates it and puts it in
// place of the database of a stopped server; the database it replaces is kept beside it.
int restore(int argc, char** argv, const std::map<std::string, std::string>& env);
// course-server check-config [settings]: the settings in force and where each came from; exits
// non-zero when one would make the server fail at start.
int check_config(int argc, char** argv, const std::map<std::string, std::string>& env);

// A database address with any password in it replaced by "***".
std::string hide_password(const std::string& db);

}  // namespace solvane::maintenance
