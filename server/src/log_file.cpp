#include "log_file.h"

#include "log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace solvane {

bool redirect_output(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) {
    error = "cannot open the log file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // dup2 swaps each descriptor in one step: no line is written to a closed one.
  bool ok = ::dup2(fd, STDOUT_FILENO) >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
  if (!ok) error = "cannot write to the log file " + path + ": " + std::strerror(errno);
  ::close(fd);
  log::output_changed();
  return ok;
}

}  // namespace solvane
