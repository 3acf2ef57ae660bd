#ifndef ZEPHYRIX_DISPLAYTHREAD_H
#define ZEPHYRIX_DISPLAYTHREAD_H

#include <array>
#include <chrono>
#include <vector>
#include <string>

#include "hal/BlackThread.h"
#include "src/links/DisplayFrameReader.h"

namespace BlackLib {
class BlackUART;
}

// Serves the front-panel display on its serial port (19200 8N1, raw): the
// panel polls with "@" + body + "!" frames and gets the status, settings,
// network and energy forms, the display time, or the outcome of a solar
// settings or override update. One command at a time.
//
// The thread waits for bytes through the clock, so a simulated run counts it
// among the workers that pace virtual time while it waits. A port
// that cannot be opened, reports an error or hangs up is reported once and
// opened again every second.
class DisplayThread : public BlackLib::BlackThread {
 public:
  // The display time counts from 1980-01-01 00:00:00 UTC.
  static const long DISPLAY_EPOCH_OFFSET = 315532800;
  // The longest wait for input before the thread looks at the port again.
  static constexpr std::chrono::seconds INPUT_WAIT{1};
  static constexpr std::chrono::seconds REOPEN_DELAY{1};
  // How long a reply may wait for room in the port's output buffer.
  static constexpr std::chrono::seconds WRITE_TIMEOUT{1};

  explicit DisplayThread(BlackLib::BlackUART* uart);
  ~DisplayThread() override;
  DisplayThread(const DisplayThread&) = delete;
  DisplayThread& operator=(const DisplayThread&) = delete;

  // Opens and configures the port; 0, or -1 ("UART: Failed to open the
  // file."), after which the thread keeps trying.
  int init();

  // The reply to one frame body ("" for none).
  std::string buildReply(const std::string& body);
  // Builds the reply and writes it to the port.
  void handleCommand(const std::string& body);

  int updateSettings(const std::string& payload) const;
  int updateTime(const std::string& payload);
  int updateNetwork(const std::string& payload);

  static std::string getEnergyCsv();
  static long getDisplayTime();

 protected:
  void onStartHandler() override;
  void onStopHandler() override;

 private:
  // The next frame body; false when the port was lost meanwhile.
  bool readCommand(std::string* body);
  int openPort();
  void closePort();
  // Reports the loss (once until the port works again) and closes the port.
  void losePort(const std::string& reason);
  bool writeAll(const std::string& reply);
  static std::array<int, 4> wirelessIpAddress();

  std::string portPath_;
  int fd_ = -1;
  DisplayFrameReader frames_;
  std::vector<std::string> pending_;
  bool portTrouble_ = false;
};

#endif
