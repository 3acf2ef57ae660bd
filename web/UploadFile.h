#ifndef MONGOOSE_UPLOADFILE_H
#define MONGOOSE_UPLOADFILE_H

#include <memory>
#include <string>

namespace Mongoose {

// One file of a multipart upload. Its bytes were streamed to a temporary file
// in the upload directory while the request came in; saveTo() renames that
// file into place, so a broken upload never leaves a half file under the
// name. A temporary file that is never saved is removed with the last copy.
class UploadFile {
 public:
  UploadFile(const std::string& filename, const std::string& temporaryPath);

  std::string getName() const { return filename; }
  // The bytes, read back from the file.
  std::string getData() const;
  // Moves the file to directory + "/" + name, replacing any file of that
  // name, and flushes it to the medium. Throws HttpError 500 on failure.
  void saveTo(const std::string& directory);

 private:
  // Removes the temporary file unless it was moved into place.
  struct TemporaryFile {
    explicit TemporaryFile(const std::string& path) : path(path) {}
    ~TemporaryFile();
    std::string path;
    bool saved = false;
  };

  std::string filename;
  std::shared_ptr<TemporaryFile> file_;
};

}  // namespace Mongoose

#endif
