#ifndef ZEPHYRIX_ATOMICFILE_H
#define ZEPHYRIX_ATOMICFILE_H

#include <sys/types.h>

#include <string>

// Replaces a file so that a power cut leaves either the old or the new
// content, never a torn file: the content goes to a temporary file beside the
// target, is flushed to the medium and only then renamed over the target.
//
//   AtomicFile file(path);
//   std::string error = file.write(content);
//   if (error.empty()) error = file.commit();
//
// or AtomicFile::replace(path, content). Errors come back as text, "" meaning
// success; on any failure the old file is left as it was.
class AtomicFile {
 public:
  // A new file gets newFileMode; a replaced one keeps its permissions.
  explicit AtomicFile(std::string targetPath, mode_t newFileMode = 0644);
  // An uncommitted temporary file is removed.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Writes the whole content to a new temporary file beside the target and
  // flushes it. The target is not touched yet.
  std::string write(const std::string& content);
  // Renames the written temporary over the target and flushes the directory.
  std::string commit();

  const std::string& getTargetPath() const { return targetPath_; }
  // The temporary file of the last write ("" when there is none).
  const std::string& getTemporaryPath() const { return temporaryPath_; }

  static std::string replace(const std::string& targetPath, const std::string& content, mode_t newFileMode = 0644);

  // Renames a file that cannot be used (e.g. one that does not parse) to
  // path + ".bad-YYYYMMDD-HHMMSS" of the local time, adding "-1", "-2", ...
  // when that name is taken; an existing file is never overwritten. Returns
  // the new name, or "" with the reason in *error.
  static std::string keepAside(const std::string& path, std::string* error = nullptr);
  // Removes the temporary files (targetPath + ".tmp-*") that a write cut
  // short by a power loss left beside the target; for start-up, before any
  // write of the target. Returns how many were removed.
  static int removeLeftovers(const std::string& targetPath);

 private:
  void removeTemporary();

  std::string targetPath_;
  mode_t newFileMode_;
  std::string temporaryPath_;
};

#endif
