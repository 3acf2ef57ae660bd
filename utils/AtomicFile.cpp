/*
 * Replaces a file through a uniquely named temporary file beside it. write() creates the
 * temporary, gives it the target's permissions, writes it and flushes it to the medium. commit()
 * then renames it over the target and flushes the directory. temporaryPath_ is set as soon as a
 * temporary exists and is cleared once it is renamed or removed, so the destructor deletes only a
 * temporary that was never committed. keepAside() and removeLeftovers() are static helpers for an
 * unusable file and for temporaries left by an interrupted save. Each failure comes back as text
 * built by failure(), and "" means success.
 */
#include "utils/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <utility>

#include "utils/Time.h"

namespace {

std::string failure(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

// Splits at the last slash: "a/b" gives "a", "/b" gives "/" rather than the empty substr, and a
// bare "b" gives ".", so commit() always has a directory name to open.
std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The local time as "YYYYMMDD-HHMMSS".
std::string stampOf(const Time& time) {
  // getMonth() counts from 0, hence the +1. snprintf truncates instead of overflowing should a
  // field be wider than expected.
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", time.getYear(), time.getMonth() + 1,
                time.getDayOfMonth(), time.getHour(), time.getMinute(), time.getSecond());
  return stamp;
}

}  // namespace

AtomicFile::AtomicFile(std::string targetPath, mode_t newFileMode)
    : targetPath_(std::move(targetPath)), newFileMode_(newFileMode) {}

AtomicFile::~AtomicFile() { removeTemporary(); }

void AtomicFile::removeTemporary() {
  if (!temporaryPath_.empty()) {
    ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
}

std::string AtomicFile::write(const std::string& content) {
  // A repeated write() first discards the uncommitted temporary of the previous one, so each
  // object holds at most one temporary.
  removeTemporary();
  // A unique name: two writers of one file never share a temporary, and one
  // left behind by a power cut is never mistaken for ours.
  std::string pattern = targetPath_ + ".tmp-XXXXXX";
  // mkostemp rewrites the XXXXXX of pattern in place, so pattern becomes the real name; O_CLOEXEC
  // keeps the descriptor out of programs this process starts.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    return failure("cannot create a temporary file for", targetPath_, errno);
  }
  // Recorded before any later step can fail, so the error path below and the destructor can unlink
  // it.
  temporaryPath_ = pattern;
  // Keep the permissions of the file we replace (mkostemp gives 0600).
  struct stat old {};
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits; when stat fails, as for a target that does not exist yet, newFileMode_
  // applies.
  mode_t mode = ::stat(targetPath_.c_str(), &old) == 0 ? (old.st_mode & 07777) : newFileMode_;
  std::string error;
  // A failure here sets error, which skips the writes and the flush, but the descriptor is still
  // closed below.
  if (::fchmod(fd, mode) != 0) {
    error = failure("cannot set the permissions of", temporaryPath_, errno);
  }
  const char* data = content.data();
  std::size_t left = content.size();
  // write() may take fewer bytes than offered, so data and left advance by what it took until
  // nothing is left; an EINTR interruption simply retries.
  while (error.empty() && left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A zero return makes no progress and is reported as ENOSPC instead of looping forever.
      error = failure("cannot write", temporaryPath_, written < 0 ? errno : ENOSPC);
      break;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // The data must reach the medium before the rename does, or a power cut after the rename could
  // leave the target empty or torn.
  if (error.empty() && ::fsync(fd) != 0) {
    error = failure("cannot flush", temporaryPath_, errno);
  }
  // close runs on every path so the descriptor never leaks; its error is reported only when
  // nothing failed earlier.
  if (::close(fd) != 0 && error.empty()) {
    error = failure("cannot close", temporaryPath_, errno);
  }
  if (!error.empty()) {
    removeTemporary();
  }
  return error;
}

std::string AtomicFile::commit() {
  if (temporaryPath_.empty()) {
    return "nothing written for " + targetPath_;
  }
  // The temporary sits in the target's directory and so on the same file system, which lets rename
  // replace the target in one step.
  if (::rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0) {
    std::string error = failure("cannot rename " + temporaryPath_ + " to", targetPath_, errno);
    removeTemporary();
    return error;
  }
  // Clearing here makes a second commit() report "nothing written". A failure below leaves the new
  // content in place; only its durability is in doubt.
  temporaryPath_.clear();
  // The rename is only durable once the directory is on the medium.
  std::string directory = directoryOf(targetPath_);
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return failure("cannot open the directory", directory, errno);
  }
  std::string error;
  if (::fsync(fd) != 0) {
    error = failure("cannot flush the directory", directory, errno);
  }
  ::close(fd);
  return error;
}

// Each failure path removes the temporary, through write(), commit() or the destructor of file, so
// the target keeps its old content.
std::string AtomicFile::replace(const std::string& targetPath, const std::string& content, mode_t newFileMode) {
  AtomicFile file(targetPath, newFileMode);
  std::string error = file.write(content);
  return error.empty() ? file.commit() : error;
}

// The stamp is taken once, so retries differ only by the suffix: path.bad-STAMP, then
// path.bad-STAMP-1, path.bad-STAMP-2 and so on up to -999.
std::string AtomicFile::keepAside(const std::string& path, std::string* error) {
  const std::string base = path + ".bad-" + stampOf(Time());
  const int MAXIMUM_TRIES = 1000;
  for (int attempt = 0; attempt < MAXIMUM_TRIES; ++attempt) {
    std::string candidate = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    // link() fails when the name exists, so nothing is ever overwritten, even
    // by a file that appears between two tries.
    if (::link(path.c_str(), candidate.c_str()) == 0) {
      // link followed by unlink acts as a rename that cannot replace an existing name. If the old
      // name cannot be removed, the new link is dropped again so the file keeps a single name.
      if (::unlink(path.c_str()) != 0) {
        int unlinkError = errno;
        ::unlink(candidate.c_str());
        if (error != nullptr) *error = failure("cannot remove", path, unlinkError);
        return "";
      }
      return candidate;
    }
    // Any error other than a taken name, such as a permission error, stops the search at once.
    if (errno != EEXIST) {
      if (error != nullptr) *error = failure("cannot keep aside", path, errno);
      return "";
    }
  }
  if (error != nullptr) *error = "no free name to keep " + path + " aside";
  return "";
}

// Only the target's own directory is scanned. An unreadable directory counts as zero removed, and
// a file that cannot be removed is skipped without being counted.
int AtomicFile::removeLeftovers(const std::string& targetPath) {
  std::filesystem::path target(targetPath);
  std::string prefix = target.filename().string() + ".tmp-";
  std::error_code failure;
  std::filesystem::directory_iterator entries(target.parent_path(), failure);
  if (failure) {
    return 0;
  }
  int removed = 0;
  for (const std::filesystem::directory_entry& entry : entries) {
    std::string name = entry.path().filename().string();
    // The length test keeps a file named exactly the prefix. This pattern also matches the ".tmp-"
    // plus process id links that Time::setTimeZone creates.
    if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size() &&
        std::filesystem::remove(entry.path(), failure)) {
      std::cerr << "Removed " << entry.path().string() << ", left by an interrupted save" << std::endl;
      ++removed;
    }
  }
  return removed;
}
