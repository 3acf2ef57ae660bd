/*
 * Reads and replaces the sandbox's value files with plain POSIX calls. A reader opens the file,
 * reads once, closes it and keeps the first whitespace-delimited token. A writer fills a uniquely
 * named sibling file and renames it over the target, so the two sides never share a descriptor or
 * see a partial value.
 */
#include "sim/SandboxFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "hal/SysfsFile.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The file's first token; false when it cannot be opened.
bool readTokenOnce(const std::string& path, std::string& token) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char buffer[64];
  ssize_t got;
  // Only this one read of at most 64 bytes is examined; a read interrupted by a signal is retried.
  do {
    got = ::read(fd, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got < 0) {
    return false;
  }
  // Skips leading whitespace, then takes characters up to the next whitespace. An empty or
  // all-whitespace file yields an empty token and still returns true here; readSandboxToken turns
  // that into false.
  ssize_t begin = 0;
  while (begin < got && isSpace(buffer[begin])) ++begin;
  ssize_t end = begin;
  while (end < got && !isSpace(buffer[end])) ++end;
  token.assign(buffer + begin, static_cast<std::size_t>(end - begin));
  return true;
}

}  // namespace

bool readSandboxToken(const std::string& path, std::string& token) {
  return readTokenOnce(path, token) && !token.empty();
}

bool readSandboxInteger(const std::string& path, long long& value) {
  std::string token;
  int64_t parsed = 0;
  if (!readSandboxToken(path, token) || !BlackLib::parseSysfsInteger(token, parsed)) {
    return false;
  }
  value = parsed;
  return true;
}

bool replaceSandboxFile(const std::string& path, const std::string& content) {
  std::string temporary = path + ".tmp-XXXXXX";
  // mkstemp replaces the six X's in place with a unique suffix and creates the file, so concurrent
  // writers never share a temporary.
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    return false;
  }
  bool ok = BlackLib::writeAll(fd, content);
  ok = ::close(fd) == 0 && ok;
  // The rename happens only after a full write and a successful close. On any failure the
  // temporary is removed and the target keeps its old content.
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
  }
  return ok;
}
