#ifndef ZEPHYRIX_MONITORBACKLOG_H
#define ZEPHYRIX_MONITORBACKLOG_H

#include <cstddef>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

// The monitoring uploads that could not be sent, oldest first, kept in a
// small file beside the energy file so that a restart does not lose them.
// Only the monitor thread uses it.
class MonitorBacklog {
 public:
  // One upload as it was built at its slot: the records, each sent as one
  // piece.
  struct Upload {
    time_t slot = 0;
    std::vector<std::string> records;
  };

  static const char* const FILE_NAME;
  // An upload older than this is dropped (with a line saying so).
  static constexpr time_t MAX_AGE_SECONDS = 24 * 60 * 60;
  // A day of ten-minute slots and some room for a clock set back.
  static constexpr std::size_t MAX_UPLOADS = 160;
  // Bounds on what the file may hold; anything larger is not ours.
  static constexpr std::size_t MAX_RECORDS = 8;
  static constexpr std::size_t MAX_RECORD_BYTES = 4096;
  static constexpr std::size_t MAX_FILE_BYTES = 2 * 1024 * 1024;

  // Reads the file once (later calls do nothing). A file that does not
  // parse is kept aside; entries that are not uploads are skipped.
  void load();
  // Adds an upload at the end, drops the oldest beyond the bounds and saves.
  void add(Upload upload, time_t now);
  // Drops uploads older than the bound at now; saves when one went.
  void dropExpired(time_t now);
  bool empty() const { return uploads_.empty(); }
  std::size_t size() const { return uploads_.size(); }
  const Upload& oldest() const { return uploads_.front(); }
  // The oldest went through: it is removed and the file saved.
  void removeOldest();

 private:
  // Removes what is older than the bound or beyond the count; true when
  // something went.
  bool trim(time_t now);
  void save();

  bool loaded_ = false;
  std::deque<Upload> uploads_;
};

#endif
