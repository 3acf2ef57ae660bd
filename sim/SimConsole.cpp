/*
 * Moves the process's standard output and error to an appended log file while keeping duplicates
 * of the terminal's descriptors in outFd_ and errFd_ for the simulator's own lines. Until a move
 * succeeds, those fields hold the standard descriptors, so line() and warning() reach the terminal
 * either way. writeLine sends each line as one string and loops over partial writes.
 */
#include "sim/SimConsole.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

int SimConsole::outFd_ = STDOUT_FILENO;
int SimConsole::errFd_ = STDERR_FILENO;

std::string SimConsole::moveControllerConsoleTo(const std::string& path) {
  int log = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) {
    return path + ": " + std::strerror(errno);
  }
  // Flushed before dup2 so that text still buffered for the terminal is not written into the log
  // afterwards.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Copies are placed at descriptor 3 or above, so they never land on 0, 1 or 2, and are closed on
  // exec.
  int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  int err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (out < 0 || err < 0 || ::dup2(log, STDOUT_FILENO) < 0 || ::dup2(log, STDERR_FILENO) < 0) {
    std::string reason = std::strerror(errno);
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    ::close(log);
    return "cannot move the console: " + reason;
  }
  ::close(log);
  outFd_ = out;
  errFd_ = err;
  return "";
}

void SimConsole::line(const std::string& text) { writeLine(outFd_, text); }

void SimConsole::warning(const std::string& text) { writeLine(errFd_, text); }

void SimConsole::writeLine(int fd, const std::string& text) {
  if (fd == STDOUT_FILENO) {
    // Still the console itself: keep the order with what it buffered.
    std::cout.flush();
  }
  std::string whole = text + "\n";
  for (size_t written = 0; written < whole.size();) {
    ssize_t count = ::write(fd, whole.data() + written, whole.size() - written);
    if (count < 0 && errno == EINTR) continue;
    // A zero-length write, or any error other than EINTR, drops the rest of the line silently.
    if (count <= 0) return;
    written += static_cast<size_t>(count);
  }
}
