#ifndef BLACKLIB_SYSFSFILE_H
#define BLACKLIB_SYSFSFILE_H

#include <cstdint>
#include <sys/types.h>

#include <string>

namespace BlackLib {

// One-value file access for sysfs attributes. Every call opens the file under
// the system root, reads or writes one value and closes it again; nothing is
// cached. A write never creates a file: an attribute the kernel does not offer
// cannot be made up by writing to it.

enum class SysfsWriteResult { Written, OpenFailed, WriteFailed };

// An attribute file opened for reading until the reader goes out of scope,
// so that the open itself can answer whether the attribute is there.
class SysfsReader {
 public:
  explicit SysfsReader(const std::string& absolutePath);
  ~SysfsReader();
  SysfsReader(const SysfsReader&) = delete;
  SysfsReader& operator=(const SysfsReader&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // As readSysfsToken and readSysfsInteger, on the open file; once each.
  bool readToken(std::string& token);
  bool readInteger(int64_t& value);

 private:
  int fd_;
};

// An attribute file about to be written. On sysfs (or any file that is not
// a plain one) it is opened for writing at once, so that the open itself
// answers whether the attribute is there before anything is written. A plain
// file standing in for an attribute (the simulated board) is checked for
// write access instead and replaced whole at the write, never rewritten in
// place, so its readers see the old value or the new one.
class SysfsWriter {
 public:
  explicit SysfsWriter(const std::string& absolutePath);
  ~SysfsWriter();
  SysfsWriter(const SysfsWriter&) = delete;
  SysfsWriter& operator=(const SysfsWriter&) = delete;

  bool isOpen() const { return fd_ >= 0 || replaceWhole_; }
  // As writeSysfs on this file: once only.
  bool write(const std::string& text);

 private:
  bool replace(const std::string& text);

  std::string path_;
  int fd_ = -1;
  bool replaceWhole_ = false;
  mode_t mode_ = 0;
};

// Reads the first whitespace-delimited token (empty for an empty file).
// False when the file cannot be opened or read.
bool readSysfsToken(const std::string& absolutePath, std::string& token);

// Reads a decimal integer. False when the file cannot be opened or does not
// start with a number.
bool readSysfsInteger(const std::string& absolutePath, int64_t& value);

// Parses a whole token as a decimal integer; false for anything else.
bool parseSysfsInteger(const std::string& token, int64_t& value);

// Writes the whole text to an open descriptor, going on after a signal.
bool writeAll(int fd, const std::string& text);

// True when the file can be opened for reading.
bool canOpenSysfsFile(const std::string& absolutePath);

// Replaces the file's content with text. The kernel rejects an unacceptable
// value at the write, which is then reported as WriteFailed. A plain file in
// place of an attribute (the simulated board) is replaced whole, never
// rewritten in place, so its readers see the old value or the new one.
SysfsWriteResult writeSysfs(const std::string& absolutePath, const std::string& text);

}  // namespace BlackLib

#endif
