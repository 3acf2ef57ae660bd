/*
 * Makes a uniquely named directory under the system temp path and removes the whole tree on
 * destruction, ignoring errors. It also offers whole-file read and write helpers that the tests
 * use on sandbox paths.
 */
#include "support/Sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDirectory::TempDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zephyrix-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory's path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory");
  }
  path_ = pattern;
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDirectory::file(const std::string& relative) const {
  // Adds a slash only when relative does not start with one, so "a/b" and "/a/b" both give path_ +
  // "/a/b", and an empty relative gives path_ + "/".
  return path_ + (relative.empty() || relative.front() != '/' ? "/" : "") + relative;
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // A file that cannot be opened reads as an empty string.
  content << in.rdbuf();
  return content.str();
}

void writeWholeFile(const std::string& path, const std::string& content) {
  // Missing parent directories are created first, so a deep sandbox path can be written directly.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}
