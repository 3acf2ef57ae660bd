#ifndef ZEPHYRIX_TESTS_SANDBOX_H
#define ZEPHYRIX_TESTS_SANDBOX_H

#include <string>

// A fresh temporary directory, removed with everything in it when the object
// goes away.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  // path() + relative, with a slash between.
  std::string file(const std::string& relative) const;

 private:
  std::string path_;
};

std::string readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, const std::string& content);

#endif
