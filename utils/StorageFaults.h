#ifndef ZEPHYRIX_STORAGEFAULTS_H
#define ZEPHYRIX_STORAGEFAULTS_H

#include <map>
#include <mutex>
#include <string>

// The files the controller keeps (settings, energy, data log) that the last
// write could not put on the medium. A fault is reported on standard error
// once when it starts and once when it ends, never once per attempt, and
// the status document carries it while it lasts. Safe from every thread.
class StorageFaults {
 public:
  // The outcome of a write of path: "" when it reached the medium, else the
  // reason.
  static void record(const std::string& path, const std::string& error);
  // Whether a write of some file is failing now.
  static bool any();
  // The first failing file and its reason, "" when none.
  static std::string describe();

 private:
  static std::mutex mutex_;
  static std::map<std::string, std::string> failing_;
};

#endif
