#include "hal/SysfsFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/SystemRoot.h"

namespace BlackLib {

namespace {

// Sysfs attributes are a line of text; a page is the most the kernel hands out.
constexpr std::size_t MAX_ATTRIBUTE_SIZE = 4096;

bool readContent(const std::string& absolutePath, std::string& content) {
  int fd = ::open(systemPath(absolutePath).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char buffer[256];
  content.clear();
  bool ok = true;
  while (content.size() < MAX_ATTRIBUTE_SIZE) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return ok;
}

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace

bool readSysfsToken(const std::string& absolutePath, std::string& token) {
  std::string content;
  if (!readContent(absolutePath, content)) {
    return false;
  }
  std::size_t begin = 0;
  while (begin < content.size() && isSpace(content[begin])) ++begin;
  std::size_t end = begin;
  while (end < content.size() && !isSpace(content[end])) ++end;
  token = content.substr(begin, end - begin);
  return true;
}

bool parseSysfsInteger(const std::string& token, int64_t& value) {
  if (token.empty()) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  long long parsed = std::strtoll(token.c_str(), &end, 10);
  if (end == token.c_str() || errno == ERANGE) {
    return false;
  }
  value = parsed;
  return true;
}

bool readSysfsInteger(const std::string& absolutePath, int64_t& value) {
  std::string token;
  return readSysfsToken(absolutePath, token) && parseSysfsInteger(token, value);
}

bool canOpenSysfsFile(const std::string& absolutePath) {
  int fd = ::open(systemPath(absolutePath).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  ::close(fd);
  return true;
}

SysfsWriteResult writeSysfs(const std::string& absolutePath, const std::string& text) {
  // O_TRUNC is ignored by sysfs, and keeps a plain file (the simulated board)
  // from holding the tail of a longer earlier value.
  int fd = ::open(systemPath(absolutePath).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    return SysfsWriteResult::OpenFailed;
  }
  bool ok = true;
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      ok = false;
      break;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::close(fd) != 0) ok = false;
  return ok ? SysfsWriteResult::Written : SysfsWriteResult::WriteFailed;
}

}  // namespace BlackLib
