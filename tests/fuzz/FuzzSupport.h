#ifndef ZEPHYRIX_TESTS_FUZZSUPPORT_H
#define ZEPHYRIX_TESTS_FUZZSUPPORT_H

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

class Zephyrix;

// What every fuzz target shares: a simulated board in a temporary directory
// for the life of the process (a manual clock, recorded system actions,
// standard output silenced), the application built on it once, and the check
// that turns a broken invariant into a crash libFuzzer keeps.
namespace Fuzz {

// The board's sandbox, made on the first call; removed at exit.
const std::string& root();
// root() + an absolute path of the board.
std::string file(const std::string& absolutePath);
// The application on the sandbox board, built and restored on the first
// call; its workers never run.
Zephyrix* application();

std::string readFile(const std::string& path);  // "" when absent
void writeFile(const std::string& path, const std::string& content);
bool exists(const std::string& path);
// Removes every file of a directory of the sandbox.
void clearDirectory(const std::string& path);

// Any JSON text that parses (comments allowed), into *value.
bool parseJson(const std::string& text, Json::Value* value);
std::string compact(const Json::Value& value);
// The first member or entry where two documents differ, with both values;
// "" when they are the same document (the same text: a number read back
// from a file may come as unsigned where it was signed).
std::string difference(const Json::Value& left, const Json::Value& right, const std::string& path = "");

// The manual override and every output, as text: what a refused request
// must leave as it was.
std::string outputs(Zephyrix* app);

// Reports what broke, with the input, and aborts.
[[noreturn]] void fail(const char* file, int line, const std::string& what);

// Takes bytes off the front of the input, for targets that need several
// parts (a chosen path, a content type, a body).
class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  uint8_t byte();
  // Up to the next NUL byte (dropped), or the rest.
  std::string field();
  std::string rest();

 private:
  const uint8_t* data_;
  std::size_t size_;
};

}  // namespace Fuzz

#define FUZZ_CHECK(condition, what)                                               \
  do {                                                                            \
    if (!(condition)) ::Fuzz::fail(__FILE__, __LINE__, std::string(#condition) + ": " + (what)); \
  } while (0)

#endif
