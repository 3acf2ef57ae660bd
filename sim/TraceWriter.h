#ifndef ZEPHYRIX_SIM_TRACEWRITER_H
#define ZEPHYRIX_SIM_TRACEWRITER_H

#include <json/json.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "sim/PassRecord.h"

// The trace file of a simulated run: one JSON object per line, one line per
// operation pass. Each line is complete on disk before write() returns, so a
// reader following the file never sees half a record. Safe to use from any
// thread.
class TraceWriter {
 public:
  TraceWriter();
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // Creates (or empties) the file. 0, or -1 with errno set.
  int open(const std::string& path);
  // Appends the record; nothing when the file is not open. -1 when the line
  // could not be written (the first failure is reported on standard error).
  int write(const PassRecord& record);
  // Further writes do nothing.
  void close();

 private:
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<Json::StreamWriter> writer_;
  bool failed_ = false;
};

#endif
