/*
 * Runs the display service loop. onStartHandler reopens a lost port after each REOPEN_DELAY.
 * readCommand fills pending_ from non-blocking reads through frames_ and hands out one body at a
 * time, and buildReply turns each body into a framed reply that writeAll pushes out within
 * WRITE_TIMEOUT. losePort and portTrouble_ are shared by all these steps, so a failing port is
 * reported once, closed, and picked up again by the loop.
 */
#include "src/links/DisplayThread.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>

#include "hal/BlackUART.h"
#include "platform/Clock.h"
#include "platform/SystemRoot.h"
#include "src/app/Zephyrix.h"
#include "src/control/OverrideController.h"
#include "src/network/Network.h"
#include "src/network/NetworkInterface.h"
#include "src/records/Energy.h"
#include "src/records/Status.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/Settings.h"
#include "src/settings/SolarRelaySettings.h"
#include "utils/CsvFields.h"

// Namespace-scope definitions of the constexpr static members, which C++ before 17 requires once
// they are odr-used.
constexpr std::chrono::seconds DisplayThread::INPUT_WAIT;
constexpr std::chrono::seconds DisplayThread::REOPEN_DELAY;
constexpr std::chrono::seconds DisplayThread::WRITE_TIMEOUT;

namespace {
const char* const UPDATED = "@Updated!";
const char* const FAILED = "@Failed!";
const unsigned ENERGY_MONTHS = 7;
const int TIME_FORM_FIELDS = 5;
constexpr std::chrono::milliseconds WRITE_RETRY_INTERVAL{10};
}  // namespace

DisplayThread::DisplayThread(BlackLib::BlackUART* uart) : portPath_(uart->getPortName()) {}

DisplayThread::~DisplayThread() { closePort(); }

int DisplayThread::init() {
  if (openPort() != 0) {
    std::cout << "UART: Failed to open the file." << std::endl;
    // With the flag set, the first successful reopen in onStartHandler logs that the port is open
    // again.
    portTrouble_ = true;
    return -1;
  }
  return 0;
}

int DisplayThread::openPort() {
  // Any earlier descriptor is closed first, so a reopen never leaves one open.
  closePort();
  // Non-blocking: the thread waits for bytes on the clock, and a panel that
  // stops reading never blocks a reply for good.
  int descriptor = ::open(BlackLib::systemPath(portPath_).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    return -1;
  }
  struct termios options {};
  if (::tcgetattr(descriptor, &options) == 0) {
    options.c_cflag = B19200 | CS8 | CLOCAL | CREAD;
    options.c_iflag = IGNPAR;
    options.c_lflag = ICANON;
    // Raw over those: no echo, no line editing, no translation, no parity,
    // 8N1; a read returns what has arrived.
    ::cfmakeraw(&options);
    ::cfsetispeed(&options, B19200);
    ::cfsetospeed(&options, B19200);
    // VMIN 1 with VTIME 0 lets a read return as soon as one byte is there; with O_NONBLOCK an
    // empty read still fails at once with EAGAIN.
    options.c_cc[VMIN] = 1;
    options.c_cc[VTIME] = 0;
    ::tcflush(descriptor, TCIFLUSH);
    ::tcsetattr(descriptor, TCSANOW, &options);
  }
  fd_ = descriptor;
  // A new port starts with no partial frame and no queued bodies, so bytes from before the loss
  // are never answered.
  frames_.reset();
  pending_.clear();
  return 0;
}

void DisplayThread::closePort() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void DisplayThread::losePort(const std::string& reason) {
  if (!portTrouble_) {
    std::cerr << "DisplayThread: display port " << portPath_ << " lost (" << reason
              << "); opening it again every second" << std::endl;
    portTrouble_ = true;
  }
  closePort();
}

void DisplayThread::onStartHandler() {
  std::cout << "DisplayThread started: " << std::endl;
  writeAll("starting display listening\r\n");
  for (;;) {
    if (fd_ < 0) {
      currentClock().sleepFor(REOPEN_DELAY);
      if (openPort() != 0) {
        losePort(std::strerror(errno));
        continue;
      }
      // A set flag means a loss was reported; clearing it here re-arms the one-time loss message.
      if (portTrouble_) {
        std::cerr << "DisplayThread: display port " << portPath_ << " open again" << std::endl;
        portTrouble_ = false;
      }
    }
    std::string body;
    // False means the port was lost while waiting; the loop goes round again to reopen it.
    if (!readCommand(&body)) {
      continue;
    }
    std::cout << "command = " << body << std::endl;
    handleCommand(body);
  }
}

void DisplayThread::onStopHandler() { std::cout << "DisplayThread stopped: " << std::endl; }

bool DisplayThread::readCommand(std::string* body) {
  char buffer[128];
  // Reads happen only while no complete body is queued, so the bodies from one read are handed out
  // one per call before the next read.
  while (pending_.empty()) {
    if (fd_ < 0) {
      return false;
    }
    ssize_t count = ::read(fd_, buffer, sizeof buffer);
    if (count > 0) {
      int dropped = frames_.feed(buffer, static_cast<size_t>(count), &pending_);
      if (dropped > 0) {
        std::cerr << "DisplayThread: dropped a frame longer than " << DisplayFrameReader::MAX_BODY_BYTES
                  << " bytes" << std::endl;
      }
    } else if (count == 0) {
      // A zero-byte read is taken as a hang-up.
      losePort("hung up");
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Waits up to INPUT_WAIT for bytes; a wait that returns normally or is interrupted just
      // leads to another read, and any other failure drops the port.
      if (currentClock().waitForInput(fd_, INPUT_WAIT) < 0 && errno != EINTR) {
        losePort(std::strerror(errno));
      }
    } else if (errno != EINTR) {
      losePort(std::strerror(errno));
    }
  }
  *body = pending_.front();
  // Bodies are answered in the order they arrived.
  pending_.erase(pending_.begin());
  return true;
}

bool DisplayThread::writeAll(const std::string& reply) {
  size_t written = 0;
  std::chrono::nanoseconds waited{0};
  // Ends when every byte is out or losePort has reset fd_.
  while (written < reply.size() && fd_ >= 0) {
    ssize_t count = ::write(fd_, reply.data() + written, reply.size() - written);
    if (count > 0) {
      written += static_cast<size_t>(count);
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Only the time slept on a full buffer counts: 100 retries of 10 ms reach the 1 s
      // WRITE_TIMEOUT.
      if (waited >= WRITE_TIMEOUT) {
        std::cerr << "DisplayThread: the display reads nothing; reply dropped" << std::endl;
        return false;
      }
      currentClock().sleepFor(WRITE_RETRY_INTERVAL);
      waited += WRITE_RETRY_INTERVAL;
    } else if (count < 0 && errno != EINTR) {
      losePort(std::strerror(errno));
    }
  }
  // False for a lost port that left part of the reply unsent.
  return written == reply.size();
}

void DisplayThread::handleCommand(const std::string& body) {
  std::string reply = buildReply(body);
  std::cout << "response = " << reply << std::endl;
  // The 'H' command yields an empty reply, so nothing is written for it.
  if (!reply.empty()) {
    writeAll(reply);
  }
}

std::string DisplayThread::buildReply(const std::string& body) {
  // An empty frame "@!" is answered with "@Failed!".
  if (body.empty()) {
    return FAILED;
  }
  char command = body[0];
  std::string payload = body.substr(1);
  switch (command) {
    case 'S':
    case 's':
      return "@S" + application->getStatus()->getAsDisplayCsv() + "!";
    case 'P':
    case 'p':
      return "@P" +
             application->getSettings()->getAsDisplayCsv(
                 wirelessIpAddress(), application->getOverrideController()->isEnabled(),
                 application->getOperationStatus()) +
             "!";
    case 'W':
    case 'w':
      return "@W" + application->getNetwork()->getAsDisplayCsv() + "!";
    case 'E':
    case 'e':
      return "@E" + getEnergyCsv() + "!";
    case 'T':
    case 't':
      return "@T" + std::to_string(getDisplayTime()) + "!";
    case 'H':
    case 'h':
      return "";
    // Only the uppercase letter is accepted for 'U' and 'V'; 'u' and 'v' fall to the default case
    // and fail.
    case 'U': {
      int result = -1;
      // The second byte selects the form and the rest is its text, as in "UO..."; a bare "U" gets
      // target '\0' and fails.
      std::string form = body.size() > 2 ? body.substr(2) : "";
      char target = body.size() > 1 ? body[1] : '\0';
      if (target == 'O') {
        result = updateSettings(form);
      } else if (target == 'T') {
        result = updateTime(form);
      } else if (target == 'N') {
        result = updateNetwork(form);
      }
      return result == 0 ? UPDATED : FAILED;
    }
    case 'V':
      // The override form is everything after the command letter.
      return application->getOverrideController()->loadFromDisplayCsv(payload) == 0 ? UPDATED : FAILED;
    default:
      return FAILED;
  }
}

int DisplayThread::updateSettings(const std::string& payload) const {
  Settings* settings = application->getSettings();
  // A snapshot of all settings from before the change, so that saveOrRestore can put them back; an
  // empty result from it counts as saved.
  Json::Value saved = settings->getJsonObject();
  if (settings->getOperationSettings()->getSolarRelaySettings()->loadFromDisplayCsv(payload) != 0) {
    return -1;
  }
  // "@Updated!" means the change survives a restart; one that does not is
  // undone.
  return settings->saveOrRestore(saved).empty() ? 0 : -1;
}

int DisplayThread::updateTime(const std::string& payload) {
  // The panel sends its own clock; the controller keeps its own time.
  CsvFields fields(payload);
  std::string ignored;
  // Reads at most TIME_FORM_FIELDS fields and discards them; the reply is "@Updated!" whatever the
  // form holds.
  for (int i = 0; i < TIME_FORM_FIELDS; ++i) {
    if (!fields.nextText(&ignored)) break;
  }
  return 0;
}

// Always fails, so "UN" is answered with "@Failed!".
int DisplayThread::updateNetwork(const std::string&) { return -1; }

std::string DisplayThread::getEnergyCsv() {
  std::vector<float> totals = application->getEnergy()->getMonthlyAndLifetimeEnergy(ENERGY_MONTHS);
  std::string form;
  for (size_t i = 0; i < totals.size(); ++i) {
    if (i > 0) form += ",";
    // Each total is truncated towards zero: 12.9 becomes 12 and -0.5 becomes 0.
    form += std::to_string(static_cast<long long>(std::trunc(totals[i])));
  }
  return form;
}

// Example: nowSeconds 315532860 gives 60, one minute past the display epoch.
long DisplayThread::getDisplayTime() { return static_cast<long>(currentClock().nowSeconds()) - DISPLAY_EPOCH_OFFSET; }

std::array<int, 4> DisplayThread::wirelessIpAddress() {
  NetworkInterface* wireless = application->getNetwork()->getWlanNetworkInterface();
  std::array<int, 4> octets{};
  for (int i = 0; i < 4; ++i) {
    octets[i] = wireless->getIpAddress(i);
  }
  return octets;
}
