// The server's output (stdout and stderr) sent to a file, reopened on request so that a log
// rotation that moved the file away needs no restart.
#pragma once

#include <string>

namespace solvane {

// Opens path for appending (0640) and puts it under stdout and stderr. False, with the reason in
// error, when it cannot be opened; the output then stays where it was.
bool redirect_output(const std::string& path, std::string& error);

}  // namespace solvane
