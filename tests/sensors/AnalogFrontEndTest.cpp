/*
 * Tests the sixteen-channel analog input against a simulated board. Each channel must read back
 * the voltage put on it, and choosing a channel must write the select lines in a fixed order. Two
 * threads reading different channels must not get each other's value, and an ADC whose SPI device
 * cannot open must end the process. SelectLineWrites watches the sandbox's gpio directories with
 * inotify and reports, in order, which select line's value file was written. It sees only writes
 * made after it is constructed, and each take() returns the events queued since the last one.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hal/BlackSPI.h"
#include "platform/SystemRoot.h"
#include "src/sensors/Ads1286.h"
#include "src/sensors/Ads1286Format.h"
#include "support/Sandbox.h"
#include "support/SimAnalogFrontEnd.h"

namespace {
// GPIO numbers of the three address lines and the two multiplexer enables, as the tests expect
// them to be written in the sandbox.
constexpr int ADDRESS0 = 30, ADDRESS1 = 60, ADDRESS2 = 31, MUX1_ENABLE = 65, MUX2_ENABLE = 22;

std::string valueFile(const SimBoard& board, int gpio) {
  return board.sandboxPath("/sys/class/gpio/gpio" + std::to_string(gpio) + "/value");
}

// Which of the select lines' value files were written, in order: a value
// file closed after writing, or a new one renamed into its place.
class SelectLineWrites {
 public:
  explicit SelectLineWrites(const SimBoard& board) : fd_(inotify_init1(IN_NONBLOCK)) {
    for (int gpio : {ADDRESS0, ADDRESS1, ADDRESS2, MUX1_ENABLE, MUX2_ENABLE}) {
      std::string directory = std::filesystem::path(valueFile(board, gpio)).parent_path().string();
      // Each directory is watched, not the value file itself, because a file renamed into place is
      // a new file; IN_MOVED_TO on the directory still reports it. The map turns the watch
      // descriptor of an event back into its GPIO number.
      gpioByWatch_[inotify_add_watch(fd_, directory.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO)] = gpio;
    }
  }
  ~SelectLineWrites() { ::close(fd_); }

  std::vector<int> take() {
    std::vector<int> written;
    alignas(inotify_event) char buffer[4096];
    ssize_t length;
    // The descriptor is non-blocking, so read fails once the queue is empty and the loop ends;
    // take() never waits for writes still to come.
    while ((length = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + length;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        // Events for other files in a gpio directory are skipped, as are events with no name,
        // which concern the directory itself.
        if (event->len > 0 && std::string(event->name) == "value") {
          written.push_back(gpioByWatch_.at(event->wd));
        }
        // Each record is the fixed header followed by len bytes of name, so this steps to the next
        // record.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return written;
  }

 private:
  int fd_;
  std::map<int, int> gpioByWatch_;
};
}  // namespace

TEST(AnalogInput, EachOfTheSixteenChannelsReadsItsOwnInput) {
  SimAnalogFrontEnd frontEnd;
  // A distinct code per channel; the ends of the converter's range included.
  auto codeOf = [](int channel) { return static_cast<uint16_t>(channel == 15 ? 4095 : channel * 271); };
  for (int channel = 0; channel < 16; ++channel) {
    frontEnd.board.setChannelVoltage(channel, Ads1286Format::voltsFromCode(codeOf(channel)));
  }
  // Reading in reverse order means every readVolts has to change the selection left by the loop
  // that set the voltages.
  for (int channel = 15; channel >= 0; --channel) {
    auto analogChannel = static_cast<AnalogInput::Channel>(channel);
    EXPECT_FLOAT_EQ(static_cast<float>(Ads1286Format::voltsFromCode(codeOf(channel))),
                    frontEnd.analogInput.readVolts(analogChannel))
        << channel;
    // The selection stays until the next one: readBits converts it again.
    EXPECT_EQ(codeOf(channel), frontEnd.analogInput.readBits()) << channel;
  }
  // A literal value pins the scale of the conversion, where the loop only compares voltsFromCode
  // with itself.
  EXPECT_FLOAT_EQ(2.49939f, frontEnd.analogInput.readVolts(AnalogInput::CHANNEL1_7));
}

TEST(AnalogInput, TheOtherMultiplexerIsDisabledBeforeTheAddressLinesChange) {
  SimAnalogFrontEnd frontEnd;
  SelectLineWrites writes(frontEnd.board);
  frontEnd.analogInput.selectChannel(AnalogInput::CHANNEL0_7);
  // On the first selection the second multiplexer is disabled first, then the three address lines
  // are written, and the chosen multiplexer's enable comes last.
  EXPECT_EQ((std::vector<int>{MUX2_ENABLE, ADDRESS0, ADDRESS1, ADDRESS2, MUX1_ENABLE}), writes.take());

  frontEnd.analogInput.selectChannel(AnalogInput::CHANNEL1_0);
  EXPECT_EQ((std::vector<int>{MUX1_ENABLE, ADDRESS0, ADDRESS1, ADDRESS2, MUX2_ENABLE}), writes.take());
  // Each line was written once: the files show what each write put there.
  std::map<int, int> expected{{MUX1_ENABLE, 1}, {ADDRESS0, 0}, {ADDRESS1, 0}, {ADDRESS2, 0}, {MUX2_ENABLE, 0}};
  // After choosing a CHANNEL1_ input, the first multiplexer's enable holds 1 and the second's
  // holds 0, so the chosen multiplexer's enable is the one driven to 0.
  for (const auto& [gpio, value] : expected) {
    EXPECT_EQ(value, frontEnd.board.getGpioValue(gpio)) << "GPIO " << gpio;
  }

  frontEnd.analogInput.selectChannel(AnalogInput::CHANNEL1_5);  // input 5 = 101
  EXPECT_EQ(1, frontEnd.board.getGpioValue(ADDRESS0));
  EXPECT_EQ(0, frontEnd.board.getGpioValue(ADDRESS1));
  EXPECT_EQ(1, frontEnd.board.getGpioValue(ADDRESS2));
}

// readVolts selects and then converts, so unless the two steps stay together, one thread's
// selection could land between the other's selection and its conversion.
TEST(AnalogInput, ConcurrentReadersEachGetTheirOwnChannel) {
  SimAnalogFrontEnd frontEnd;
  frontEnd.board.setChannelVoltage(AnalogInput::CHANNEL0_4, 0.5);
  frontEnd.board.setChannelVoltage(AnalogInput::CHANNEL1_6, 2.0);
  std::atomic<int> wrongReadings{0};
  auto reader = [&](AnalogInput::Channel channel, double volts) {
    for (int i = 0; i < 60; ++i) {
      // A tolerance of 1 mV allows for the converter's step but not for the other channel's value,
      // which differs by 1.5 V.
      if (std::abs(frontEnd.analogInput.readVolts(channel) - volts) > 0.001) ++wrongReadings;
    }
  };
  std::thread first(reader, AnalogInput::CHANNEL0_4, 0.5);
  std::thread second(reader, AnalogInput::CHANNEL1_6, 2.0);
  first.join();
  second.join();
  EXPECT_EQ(0, wrongReadings.load());
}

TEST(Ads1286DeathTest, EndsTheProcessWhenTheSpiDeviceCannotOpen) {
  TempDirectory emptyRoot;  // no device node, no backend
  // The empty directory becomes the hardware root, so the SPI device node cannot be found.
  BlackLib::setSystemRoot(emptyRoot.path());
  BlackLib::BlackSPI spi(BlackLib::SPI1_0, 16, 3, 10000);
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);  // the message goes to standard output
        Ads1286 adc(&spi);
      },
      ::testing::ExitedWithCode(1), "SPI DEVICE CAN'T OPEN\\.;");
  // The root is shared state of BlackLib, so it is set again here, before emptyRoot's directory
  // goes away at the end of the test.
  BlackLib::setSystemRoot("");
}
