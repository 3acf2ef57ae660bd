/*
 * Holds an uploaded file's name and its temporary file, shared by copies, and moves that file into
 * a directory on save.
 */
#include "web/UploadFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "web/HttpError.h"

namespace Mongoose {

namespace {

// The rename is durable only once the directory entry is on the medium too.
void syncDirectory(const std::string& directory) {
  int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that cannot be opened is left unsynced, without error.
  if (descriptor >= 0) {
    ::fsync(descriptor);
    ::close(descriptor);
  }
}

}  // namespace

UploadFile::TemporaryFile::~TemporaryFile() {
  if (!saved) {
    ::unlink(path.c_str());
  }
}

UploadFile::UploadFile(const std::string& filename, const std::string& temporaryPath)
    : filename(filename), file_(std::make_shared<TemporaryFile>(temporaryPath)) {}

std::string UploadFile::getData() const {
  std::ifstream in(file_->path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void UploadFile::saveTo(const std::string& directory) {
  std::string target = directory;
  // Adds a slash only when it is missing: "up" and "up/" both give "up/name".
  if (target.empty() || target.back() != '/') {
    target += '/';
  }
  target += filename;
  if (::rename(file_->path.c_str(), target.c_str()) != 0) {
    throw HttpError(500, "Cannot store " + filename + ": " + std::strerror(errno));
  }
  // Marked saved so the destructor no longer unlinks it, and getData then reads the stored file.
  file_->path = target;
  file_->saved = true;
  syncDirectory(directory);
}

}  // namespace Mongoose
