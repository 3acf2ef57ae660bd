/*
 * Sets up shared support for fuzz targets: a process-wide sandbox and one Zephyrix application
 * built on top of it. The sandbox sends standard output to /dev/null and pins the time zone to
 * UTC. It also makes a temporary system root holding a simulated board, a manual virtual clock and
 * simulated system actions. application() calls root() first, so the sandbox exists before
 * Zephyrix is built. The file also provides file and JSON helpers, an invariant failure that
 * aborts, an Input cursor over the fuzzer's bytes, and a one-line snapshot of the outputs.
 */
#include "FuzzSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "platform/Clock.h"
#include "platform/SystemActions.h"
#include "platform/SystemRoot.h"
#include "platform/VirtualClock.h"
#include "sim/SimBoard.h"
#include "sim/SimSystemActions.h"
#include "src/app/Zephyrix.h"
#include "src/control/OverrideController.h"
#include "src/control/Relay.h"
#include "src/control/VariableSpeedPump.h"

namespace Fuzz {

namespace {

// 2026-12-05 14:42:00 UTC; the clock moves only when a target moves it.
const time_t START_TIME = 1796481720;

// Built once by instance(); it installs the system root, clock and system actions globally, so
// application code finds them when application() builds Zephyrix.
struct Sandbox {
  Sandbox() {
    // The product reports on standard output; a run makes millions of
    // reports nobody reads.
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      // Flushed before dup2 so text already buffered goes to the old output rather than into
      // /dev/null.
      std::fflush(stdout);
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    std::string pattern = (std::filesystem::temp_directory_path() / "zephyrix-fuzz-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern becomes the created directory's path.
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern;
    BlackLib::setSystemRoot(path);
    board = std::make_unique<SimBoard>(path);
    clock = std::make_unique<VirtualClock>(START_TIME, VirtualClock::Mode::MANUAL);
    actions = std::make_unique<SimSystemActions>(clock.get());
    setCurrentClock(clock.get());
    BlackLib::setSystemActions(actions.get());
    // Removes the sandbox at process exit; the error_code overload ignores failures instead of
    // throwing during shutdown.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(instance().path, ignored);
    });
  }
  static Sandbox& instance() {
    // Never destroyed: objects of the application keep pointers into it.
    static Sandbox* const sandbox = new Sandbox();
    return *sandbox;
  }

  std::string path;
  std::unique_ptr<SimBoard> board;
  std::unique_ptr<VirtualClock> clock;
  std::unique_ptr<SimSystemActions> actions;
};

}  // namespace

// The first call builds the sandbox.
const std::string& root() { return Sandbox::instance().path; }

std::string file(const std::string& absolutePath) { return root() + absolutePath; }

Zephyrix* application() {
  // Built once. The global ::application is set before restoreState, so code that reaches the
  // application through the global already finds it during the restore.
  static Zephyrix* const built = [] {
    root();
    ::application = new Zephyrix();
    ::application->restoreState();
    return ::application;
  }();
  return built;
}

// A missing file gives an empty string, since nothing is copied from a stream that failed to open.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Creates missing parent directories and truncates an existing file.
void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

void clearDirectory(const std::string& path) {
  std::error_code ignored;
  // For a missing directory the error_code form yields an empty range, so the loop does nothing.
  for (const auto& entry : std::filesystem::directory_iterator(path, ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

// Returns false on a syntax error, whether reported or thrown; value may be partly filled in
// either case.
bool parseJson(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), value, &errors);
  } catch (const Json::Exception&) {
    return false;
  }
}

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// Returns the first differing path as "path: left vs right", or an empty string when both
// serialize alike. Objects are searched over the union of their keys, with a missing key read as
// null. Arrays of equal length are compared index by index, and anything else is reported at the
// current path. For example, {"a":[1,2]} against {"a":[1,3]} gives "/a/1: 2 vs 3".
std::string difference(const Json::Value& left, const Json::Value& right, const std::string& path) {
  if (compact(left) == compact(right)) return "";
  if (left.isObject() && right.isObject()) {
    Json::Value::Members names = left.getMemberNames();
    for (const std::string& name : right.getMemberNames()) names.push_back(name);
    for (const std::string& name : names) {
      std::string found = difference(left.get(name, Json::Value()), right.get(name, Json::Value()), path + "/" + name);
      if (!found.empty()) return found;
    }
  }
  if (left.isArray() && right.isArray() && left.size() == right.size()) {
    for (Json::ArrayIndex i = 0; i < left.size(); ++i) {
      std::string found = difference(left[i], right[i], path + "/" + std::to_string(i));
      if (!found.empty()) return found;
    }
  }
  return (path.empty() ? "/" : path) + ": " + compact(left) + " vs " + compact(right);
}

// Aborts rather than returning, so the fuzzer records the input as a crash.
void fail(const char* file, int line, const std::string& what) {
  std::fprintf(stderr, "\nINVARIANT BROKEN at %s:%d\n%s\n", file, line, what.c_str());
  std::fflush(stderr);
  std::abort();
}

uint8_t Input::byte() {
  // Past the end it returns 0 without moving, so a target can read as many bytes as it likes.
  if (size_ == 0) return 0;
  --size_;
  return *data_++;
}

// Takes bytes up to the next zero byte and consumes that zero too; with no zero it takes the rest.
// For example, "ab\0c" yields "ab" and then "c".
std::string Input::field() {
  const void* end = std::memchr(data_, 0, size_);
  std::size_t length = end == nullptr ? size_ : static_cast<std::size_t>(static_cast<const uint8_t*>(end) - data_);
  std::string text(reinterpret_cast<const char*>(data_), length);
  std::size_t taken = end == nullptr ? length : length + 1;
  data_ += taken;
  size_ -= taken;
  return text;
}

std::string Input::rest() {
  std::string text(reinterpret_cast<const char*>(data_), size_);
  data_ += size_;
  size_ = 0;
  return text;
}

// Comma-separated: override enabled, override time, end time, each relay's closed flag, then the
// speeds of pumps 0 and 1. Comparing two such strings shows whether any output changed.
std::string outputs(Zephyrix* app) {
  OverrideController* override = app->getOverrideController();
  std::string state = std::to_string(override->isEnabled()) + "," + std::to_string(override->getOverrideTime()) +
                      "," + std::to_string(override->getOverrideEndTime());
  for (int i = 0; i < app->getNumberOfRelays(); ++i) state += "," + std::to_string(app->getRelay(i)->isClosed());
  for (int i = 0; i < 2; ++i) state += "," + std::to_string(app->getPump(i)->getPercentSpeed());
  return state;
}

}  // namespace Fuzz
