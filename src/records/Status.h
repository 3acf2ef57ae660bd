#ifndef ZEPHYRIX_STATUS_H
#define ZEPHYRIX_STATUS_H

#include <json/json.h>

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>

// The live state of the controller in its outward forms: the JSON snapshot
// of every input and output (REST API) and the rows of the CSV data log
// (log thread). Everything is read through the application object at the
// moment it is asked; nothing is kept but the last snapshot and header.
class Status {
 public:
  // The CSV data log beside the web content and on the removable card, the
  // base name of the copy a press of S1 makes, and the JSON log.
  static const char* const fileNameCsv_;
  static const char* const fileNameBaseUsb_;
  static const char* const fileNameSdCard_;
  static const char* const fileNameJson_;

  Status() = default;
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  // Rebuilt from empty on every call, so a key of an earlier configuration
  // never lingers.
  Json::Value getJsonObject();
  // The last snapshot built, four significant digits.
  std::string getAsJsonString();

  // The display's status form, 14 fields: T1..T7, VFS flow, pressure, pulse
  // flow, collector and storage pump speed ("%f"), override on (1 or 0) and
  // the operation status number. The same 14 whatever is fitted.
  std::string getAsDisplayCsv();

  // The header line with the current names (no line end).
  std::string createCsvHeader();
  std::string getCsvHeader();
  // One row for this moment (no line end): 39 fields whatever is fitted.
  std::string getCsvDataRow();
  // Starts the file with the header line; 0, or -1 when it cannot be written.
  int writeCsvHeader(std::string fileName);
  // Appends one row, starting the file with a header when it does not exist.
  // 0, or -1 when the row could not be written, and then the file is cut
  // back to its size before the append: the first failure of a file and its
  // later recovery are reported on standard error (the log beside the web
  // content as a storage fault).
  int appendToCsvFile(std::string fileName);
  // At start-up: a last line without its end (a power cut during an
  // append) is cut from each CSV log; the number of files cut.
  int repairCsvFiles();
  // Appends the last snapshot built to the JSON log; 0, or -1 on failure.
  int appendToJsonFile();

  // Held while a CSV log file is appended to, and by anyone who copies one,
  // so that a copy never catches half a row.
  std::mutex& getCsvFileMutex() { return csvFileMutex_; }

  // A name as it may stand in a CSV field: "," would shift every later
  // column, so it becomes ";", and a line break a blank.
  static std::string toCsvName(const std::string& name);

 private:
  // Under csvFileMutex_; "" or the reason for the failure.
  std::string writeCsvHeaderLocked(const std::string& path);
  std::string appendRowLocked(const std::string& path, const std::string& row);
  void reportCardOutcomeLocked(const std::string& path, const std::string& error);
  // Cuts a last line without its end back to the end of the line before it
  // (to nothing when there is none); "" or the reason. The sizes before and
  // after.
  static std::string cutTornLastLine(int descriptor, off_t* sizeBefore, off_t* sizeAfter);

  std::mutex mutex_;  // guards csvHeader_ and jsonObject_
  std::string csvHeader_;
  Json::Value jsonObject_;
  std::string displayCsv_;

  std::mutex csvFileMutex_;  // guards the CSV files and failingCards_
  // The removable card's files whose last append failed.
  std::map<std::string, bool> failingCards_;
};

#endif
