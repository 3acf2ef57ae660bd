/*
 * Writes each pass record as one compact JSON line, formatting and flushing it under the mutex
 * that open() and close() also take; before open() or after close(), write() does nothing and
 * returns 0.
 */
#include "sim/TraceWriter.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>

#include "sim/SimConsole.h"

TraceWriter::TraceWriter() {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // Three decimals and no indentation keep each record on one line.
  builder["precision"] = 3;
  builder["precisionType"] = "decimal";
  writer_.reset(builder.newStreamWriter());
}

TraceWriter::~TraceWriter() { close(); }

int TraceWriter::open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "w");
  failed_ = false;
  return file_ != nullptr ? 0 : -1;
}

int TraceWriter::write(const PassRecord& record) {
  Json::Value json = record.toJson();
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) return 0;
  // The writer keeps state between calls: one record at a time.
  std::ostringstream text;
  writer_->write(json, &text);
  text << '\n';
  std::string line = text.str();
  // A short write or a failed flush counts as failure; only the first one is reported until the
  // next open().
  bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fflush(file_) == 0;
  if (!written) {
    if (!failed_) SimConsole::warning(std::string("zephyrix-sim: cannot write the trace: ") + std::strerror(errno));
    failed_ = true;
    return -1;
  }
  return 0;
}

void TraceWriter::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}
