/*
 * Keeps the monitoring uploads still to be sent, in the order they were added, in one JSON file
 * under the system root so that they outlast a restart. load() reads the file once and takes only
 * well-formed entries. add(), dropExpired() and removeOldest() change the list in memory and then
 * rewrite the whole file with an atomic replace. trim() drops uploads from the front while the
 * front one is too old or more than MAX_UPLOADS are waiting.
 */
#include "src/links/MonitorBacklog.h"

#include <json/json.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "platform/SystemRoot.h"
#include "utils/AtomicFile.h"
#include "utils/StorageFaults.h"
#include "utils/Time.h"

const char* const MonitorBacklog::FILE_NAME = "/var/lib/zephyrix/monitor-backlog.json";

namespace {
std::string slotText(time_t slot) {
  Time at(slot);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", at.getYear(), at.getMonth() + 1, at.getDayOfMonth(),
                at.getHour(), at.getMinute());
  return text;
}
}  // namespace

void MonitorBacklog::load() {
  // Loading runs only once: a second call would append the file's entries to the list already in
  // memory.
  if (loaded_) {
    return;
  }
  loaded_ = true;
  std::string path = BlackLib::systemPath(FILE_NAME);
  AtomicFile::removeLeftovers(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return;
  }
  // One byte more than the limit is read, so an overlong file shows up as gcount above
  // MAX_FILE_BYTES and is refused without being parsed.
  std::string content(MAX_FILE_BYTES + 1, '\0');
  in.read(&content[0], static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<std::size_t>(in.gcount()));
  in.close();
  Json::CharReaderBuilder builder;
  // Nesting deeper than 8 levels makes the reader throw, and the catch below counts that as a
  // failed load.
  builder["stackLimit"] = 8;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value document;
  std::string errors;
  bool parsed = false;
  if (content.size() <= MAX_FILE_BYTES) {
    try {
      parsed = reader->parse(content.data(), content.data() + content.size(), &document, &errors);
    } catch (const Json::Exception& tooDeep) {
      errors = tooDeep.what();
    }
  } else {
    errors = "longer than " + std::to_string(MAX_FILE_BYTES) + " bytes";
  }
  // A file that is not ours is moved aside rather than overwritten, so the next save() starts from
  // an empty list and the old content stays on disk.
  if (!parsed || !document.isObject() || !document["uploads"].isArray()) {
    std::string keepError;
    std::string keptAs = AtomicFile::keepAside(path, &keepError);
    std::cerr << "monitoring backlog " << path << " does not load (" << (errors.empty() ? "not ours" : errors)
              << "); " << (keptAs.empty() ? "could not keep it aside: " + keepError : "kept aside as " + keptAs)
              << std::endl;
    return;
  }
  int skipped = 0;
  for (const Json::Value& entry : document["uploads"]) {
    Upload upload;
    // An upload is taken whole or not at all: one empty, overlong or non-string record skips the
    // entire entry.
    bool usable = entry.isObject() && entry["slot"].isInt64() && entry["records"].isArray() &&
                  entry["records"].size() > 0 && entry["records"].size() <= MAX_RECORDS;
    if (usable) {
      upload.slot = static_cast<time_t>(entry["slot"].asInt64());
      for (const Json::Value& record : entry["records"]) {
        if (!record.isString() || record.asString().size() > MAX_RECORD_BYTES || record.asString().empty()) {
          usable = false;
          break;
        }
        upload.records.push_back(record.asString());
      }
    }
    // Entries beyond MAX_UPLOADS are counted as skipped, so the later ones in the file are lost.
    // Age is not checked here; the next trim() applies it.
    if (!usable || uploads_.size() >= MAX_UPLOADS) {
      ++skipped;
      continue;
    }
    uploads_.push_back(std::move(upload));
  }
  if (skipped > 0) {
    std::cerr << "monitoring backlog: " << skipped << " entries of " << path << " skipped" << std::endl;
  }
  if (!uploads_.empty()) {
    std::cout << "monitoring backlog: " << uploads_.size() << " uploads to send, the oldest of "
              << slotText(uploads_.front().slot) << std::endl;
  }
}

void MonitorBacklog::add(Upload upload, time_t now) {
  uploads_.push_back(std::move(upload));
  trim(now);
  save();
}

void MonitorBacklog::dropExpired(time_t now) {
  // The file is rewritten only when something was dropped.
  if (trim(now)) {
    save();
  }
}

void MonitorBacklog::removeOldest() {
  uploads_.pop_front();
  save();
}

bool MonitorBacklog::trim(time_t now) {
  bool dropped = false;
  // Only the front upload's slot is tested for age, so it is taken to be the oldest. For example,
  // with MAX_UPLOADS + 1 recent uploads waiting, exactly one is dropped.
  while (!uploads_.empty() && (now - uploads_.front().slot > MAX_AGE_SECONDS || uploads_.size() > MAX_UPLOADS)) {
    std::cout << "monitoring upload of " << slotText(uploads_.front().slot)
              << " dropped unsent: older than 24 h or beyond " << MAX_UPLOADS << " waiting" << std::endl;
    uploads_.pop_front();
    dropped = true;
  }
  return dropped;
}

void MonitorBacklog::save() {
  Json::Value document(Json::objectValue);
  Json::Value& list = document["uploads"] = Json::Value(Json::arrayValue);
  for (const Upload& upload : uploads_) {
    Json::Value entry(Json::objectValue);
    entry["slot"] = Json::Int64(upload.slot);
    Json::Value& records = entry["records"] = Json::Value(Json::arrayValue);
    for (const std::string& record : upload.records) {
      records.append(record);
    }
    list.append(entry);
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  std::string path = BlackLib::systemPath(FILE_NAME);
  std::error_code ignored;
  // A failure here is not reported itself; it shows up as the error of replace(), which
  // StorageFaults records.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::string error = AtomicFile::replace(path, Json::writeString(writer, document) + "\n");
  StorageFaults::record(path, error);
}
