/*
 * Keeps a map from each path to the reason its last write failed, guarded by one mutex. record()
 * logs only when a path enters or leaves the map.
 */
#include "utils/StorageFaults.h"

#include <iostream>

std::mutex StorageFaults::mutex_;
std::map<std::string, std::string> StorageFaults::failing_;

void StorageFaults::record(const std::string& path, const std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = failing_.find(path);
  // A different error for a path that is already failing keeps the first reason and logs nothing.
  if (!error.empty() && found == failing_.end()) {
    std::cerr << "storage fault: cannot write " << path << ": " << error << std::endl;
    failing_.emplace(path, error);
  } else if (error.empty() && found != failing_.end()) {
    std::cerr << "storage fault over: " << path << " is written again" << std::endl;
    failing_.erase(found);
  }
}

bool StorageFaults::any() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !failing_.empty();
}

std::string StorageFaults::describe() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failing_.empty()) {
    return "";
  }
  // The map is ordered by path, so the first entry is the lexicographically smallest failing path.
  return failing_.begin()->first + ": " + failing_.begin()->second;
}
