/*
 * Reads and writes single sysfs values through short-lived descriptors that the SysfsReader and
 * SysfsWriter constructors open and their destructors close, while the free functions wrap one of
 * them around a single call. A read takes whatever one read() returns; a write goes to the open
 * descriptor or, for a writable plain file, through a temporary file renamed over it.
 */
#include "hal/SysfsFile.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/SystemRoot.h"

namespace BlackLib {

namespace {

// Sysfs attributes are a line of text; a page is the most the kernel hands out.
constexpr std::size_t MAX_ATTRIBUTE_SIZE = 4096;

// One read: the kernel hands out a sysfs attribute whole in the first read,
// and a one-line plain file (the simulated board) comes whole as well.
bool readContent(int fd, std::string& content) {
  char buffer[MAX_ATTRIBUTE_SIZE];
  ssize_t got;
  do {
    // Retried after a signal; a return of 0 leaves content empty and still counts as a successful
    // read.
    got = ::read(fd, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return false;
  }
  content.assign(buffer, static_cast<std::size_t>(got));
  return true;
}

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }


}  // namespace

bool writeAll(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    // A zero-byte write would otherwise loop forever, so it fails like an error; after a short
    // write the loop goes on with the bytes left.
    if (written <= 0) return false;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

SysfsReader::SysfsReader(const std::string& absolutePath)
    : fd_(::open(systemPath(absolutePath).c_str(), O_RDONLY | O_CLOEXEC)) {}

SysfsReader::~SysfsReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool SysfsReader::readToken(std::string& token) {
  std::string content;
  if (fd_ < 0 || !readContent(fd_, content)) {
    return false;
  }
  // Skips leading whitespace and stops at the next, so "  42\n" gives "42" and an empty or
  // all-blank file gives an empty token.
  std::size_t begin = 0;
  while (begin < content.size() && isSpace(content[begin])) ++begin;
  std::size_t end = begin;
  while (end < content.size() && !isSpace(content[end])) ++end;
  token = content.substr(begin, end - begin);
  return true;
}

bool SysfsReader::readInteger(int64_t& value) {
  std::string token;
  return readToken(token) && parseSysfsInteger(token, value);
}

bool readSysfsToken(const std::string& absolutePath, std::string& token) {
  return SysfsReader(absolutePath).readToken(token);
}

bool parseSysfsInteger(const std::string& token, int64_t& value) {
  if (token.empty()) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  // Base 10 with strtoll: a leading sign is taken, so "-3" gives -3, while no digits or a value
  // beyond long long fails.
  long long parsed = std::strtoll(token.c_str(), &end, 10);
  if (end == token.c_str() || errno == ERANGE) {
    return false;
  }
  value = parsed;
  return true;
}

bool readSysfsInteger(const std::string& absolutePath, int64_t& value) {
  return SysfsReader(absolutePath).readInteger(value);
}

bool canOpenSysfsFile(const std::string& absolutePath) { return SysfsReader(absolutePath).isOpen(); }

SysfsWriter::SysfsWriter(const std::string& absolutePath) : path_(systemPath(absolutePath)) {
  struct statfs fileSystem {};
  struct stat status {};
  // When either call fails the writer is left neither open nor replaceable, so writeSysfs reports
  // OpenFailed and no file is created.
  if (::statfs(path_.c_str(), &fileSystem) != 0 || ::stat(path_.c_str(), &status) != 0) {
    return;
  }
  if (fileSystem.f_type == SYSFS_MAGIC || !S_ISREG(status.st_mode)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    return;
  }
  replaceWhole_ = ::access(path_.c_str(), W_OK) == 0;
  // The permission bits are kept so that the replacement file gets them back through fchmod.
  mode_ = status.st_mode & 07777;
}

SysfsWriter::~SysfsWriter() {
  if (fd_ >= 0) ::close(fd_);
}

bool SysfsWriter::write(const std::string& text) {
  if (replaceWhole_) {
    // Cleared first, so a second write finds fd_ at -1 and returns false.
    replaceWhole_ = false;
    return replace(text);
  }
  if (fd_ < 0) {
    return false;
  }
  bool ok = writeAll(fd_, text);
  // A failure reported at close counts as a failed write.
  if (::close(fd_) != 0) ok = false;
  fd_ = -1;
  return ok;
}

bool SysfsWriter::replace(const std::string& text) {
  // As the kernel hands over an attribute: a new file beside it takes its
  // place, so that no reader ever catches it empty or half written.
  std::string temporary = path_ + ".tmp-XXXXXX";
  // The temporary is created beside the target, so the rename stays within one file system.
  int out = ::mkstemp(temporary.data());
  if (out < 0) {
    return false;
  }
  bool ok = writeAll(out, text) && ::fchmod(out, mode_) == 0;
  // Closed whatever happened before, and the earlier result is kept.
  ok = ::close(out) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), path_.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
  }
  return ok;
}

SysfsWriteResult writeSysfs(const std::string& absolutePath, const std::string& text) {
  SysfsWriter file(absolutePath);
  if (!file.isOpen()) {
    return SysfsWriteResult::OpenFailed;
  }
  return file.write(text) ? SysfsWriteResult::Written : SysfsWriteResult::WriteFailed;
}

}  // namespace BlackLib
