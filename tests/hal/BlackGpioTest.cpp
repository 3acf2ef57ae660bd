#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "hal/BlackGPIO.h"
#include "platform/SystemRoot.h"
#include "support/BoardSandbox.h"

using namespace BlackLib;

namespace {

class BlackGpioTest : public ::testing::Test {
 protected:
  std::string valueFile(int gpio) const {
    return sandbox_.file("/sys/class/gpio/gpio" + std::to_string(gpio) + "/value");
  }
  std::string directionFile(int gpio) const {
    return sandbox_.file("/sys/class/gpio/gpio" + std::to_string(gpio) + "/direction");
  }

  BoardSandbox sandbox_;
};

TEST_F(BlackGpioTest, ClaimsThePinWhenBuiltAndReleasesItWhenDestroyed) {
  {
    BlackGPIO relay(GPIO_66, output, SecureMode);
    EXPECT_EQ("66", readWholeFile(sandbox_.file("/sys/class/gpio/export")));
    EXPECT_EQ("out", readWholeFile(directionFile(66)));
    EXPECT_FALSE(relay.getGpioCoreErrors().exportFileError);
    EXPECT_FALSE(relay.getGpioCoreErrors().directionFileError);
    EXPECT_TRUE(relay.isReady());
  }
  EXPECT_EQ("66", readWholeFile(sandbox_.file("/sys/class/gpio/unexport")));
}

TEST_F(BlackGpioTest, AnOutputCanStartHighWithoutALowGlitch) {
  // The direction takes the level ("high"), so the pin is never driven low
  // on its way to being an output.
  for (digitalValue level : {high, low}) {
    BlackGPIO enable(GPIO_65, level, SecureMode);
    EXPECT_EQ(level == high ? "high" : "low", readWholeFile(directionFile(65)));
    EXPECT_FALSE(enable.getGpioCoreErrors().directionFileError);
    EXPECT_EQ(output, enable.getDirection());
    EXPECT_TRUE(enable.isReady());
    EXPECT_EQ(level == high ? 1 : 0, enable.getNumericValue());
    EXPECT_TRUE(enable.setValue(level == high ? low : high));
  }
}

TEST_F(BlackGpioTest, ReadsTheValueFileEachTime) {
  BlackGPIO thermostat(GPIO_45, input, SecureMode);
  for (int level : {1, 0, 1}) {
    sandbox_.board().setGpioValue(45, level);
    EXPECT_EQ(level, thermostat.getNumericValue());
    EXPECT_EQ(std::to_string(level), thermostat.getValue());
    EXPECT_EQ(level == 1, thermostat.isHigh());
  }
}

// Counts the opens and the reads that return data on the files of one
// directory, as the kernel reports them.
class FileAccessCounter {
 public:
  explicit FileAccessCounter(const std::string& directory)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        watch_(inotify_add_watch(fd_, directory.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE)) {}
  ~FileAccessCounter() { ::close(fd_); }
  bool isWatching() const { return fd_ >= 0 && watch_ >= 0; }

  // "open value", "read direction", "close value", ... by count, since the
  // last call.
  std::map<std::string, int> take() {
    std::map<std::string, int> counts;
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        std::string name = event->len > 0 ? event->name : "";
        // The new copy that replaces a plain file, whatever its random tail.
        std::size_t copy = name.find(".tmp-");
        if (copy != std::string::npos) name.resize(copy + 4);
        if (event->mask & IN_OPEN) ++counts["open " + name];
        if (event->mask & IN_ACCESS) ++counts["read " + name];
        if (event->mask & IN_CLOSE) ++counts["close " + name];
        at += sizeof(inotify_event) + event->len;
      }
    }
    return counts;
  }

 private:
  int fd_;
  int watch_;
};

TEST_F(BlackGpioTest, APinReadOpensItsValueFileOnceAndReadsEachAttributeOnce) {
  // The readiness check is made on every read (nothing is cached), but the
  // open of the value file is also what tells that the pin is exported.
  BlackGPIO thermostat(GPIO_45, input, SecureMode);
  sandbox_.board().setGpioValue(45, 1);
  FileAccessCounter counter(sandbox_.file("/sys/class/gpio/gpio45"));
  ASSERT_TRUE(counter.isWatching());
  const std::map<std::string, int> onePinRead = {{"open value", 1},     {"read value", 1},
                                                 {"close value", 1},    {"open direction", 1},
                                                 {"read direction", 1}, {"close direction", 1}};
  EXPECT_EQ(1, thermostat.getNumericValue());
  EXPECT_EQ(onePinRead, counter.take());
  EXPECT_EQ("1", thermostat.getValue());
  EXPECT_EQ(onePinRead, counter.take());

  // In FastMode only the value file is touched.
  BlackGPIO option(GPIO_45, input, FastMode);
  counter.take();
  EXPECT_EQ(1, option.getNumericValue());
  EXPECT_EQ((std::map<std::string, int>{{"open value", 1}, {"read value", 1}, {"close value", 1}}), counter.take());
}

TEST_F(BlackGpioTest, APinWriteOpensItsValueFileOnce) {
  // As for a read, the one open for the write is what tells that the pin
  // is exported: two opens per write, not three. On sysfs that is the open
  // of the value file; the sandbox's plain file is checked for access and
  // replaced by a new copy, which is the one open.
  BlackGPIO relay(GPIO_69, output, SecureMode);
  writeWholeFile(valueFile(69), "0\n");
  FileAccessCounter counter(sandbox_.file("/sys/class/gpio/gpio69"));
  ASSERT_TRUE(counter.isWatching());
  EXPECT_TRUE(relay.setValue(high));
  EXPECT_EQ((std::map<std::string, int>{{"open value.tmp", 1},
                                        {"close value.tmp", 1},
                                        {"open direction", 1},
                                        {"read direction", 1},
                                        {"close direction", 1}}),
            counter.take());
  // The earlier, longer content leaves no tail behind.
  EXPECT_EQ("1", readWholeFile(valueFile(69)));
  EXPECT_FALSE(relay.getGpioErrors().writeError);

  // The value file gone: not exported, nothing written, nothing created.
  std::remove(valueFile(69).c_str());
  EXPECT_FALSE(relay.setValue(low));
  EXPECT_TRUE(relay.getGpioErrors().exportError);
  EXPECT_TRUE(relay.getGpioErrors().writeError);
  EXPECT_FALSE(relay.isExported());
}

TEST_F(BlackGpioTest, VanishedValueFileReadsAsNotReadyOrUnreadableByMode) {
  struct Case {
    workingMode mode;
    int numeric;
    const char* text;
  };
  for (const Case& c :
       {Case{SecureMode, -2, GPIO_PIN_NOT_READY_STRING}, Case{FastMode, -1, FILE_COULD_NOT_OPEN_STRING}}) {
    BlackGPIO button(GPIO_47, input, c.mode);
    writeWholeFile(valueFile(47), "1\n");
    ASSERT_EQ(1, button.getNumericValue());
    std::remove(valueFile(47).c_str());

    EXPECT_EQ(c.numeric, button.getNumericValue()) << c.mode;
    EXPECT_EQ(c.text, button.getValue()) << c.mode;
    EXPECT_FALSE(button.isHigh()) << c.mode;
    EXPECT_EQ(c.mode == FastMode, button.getGpioErrors().readError.load()) << c.mode;
    EXPECT_EQ(c.mode == SecureMode, button.getGpioErrors().exportError.load()) << c.mode;
    writeWholeFile(valueFile(47), "0\n");
  }
}

TEST_F(BlackGpioTest, DirectionMismatchMakesThePinNotReady) {
  BlackGPIO thermostat(GPIO_68, input, SecureMode);
  BlackGPIO relay(GPIO_67, output, SecureMode);
  writeWholeFile(directionFile(68), "out\n");
  writeWholeFile(directionFile(67), "in\n");
  writeWholeFile(valueFile(67), "0\n");

  EXPECT_FALSE(thermostat.isReady());
  EXPECT_TRUE(thermostat.getGpioErrors().directionError);
  EXPECT_EQ(-2, thermostat.getNumericValue());

  EXPECT_FALSE(relay.setValue(high));
  EXPECT_TRUE(relay.getGpioErrors().writeError);
  EXPECT_FALSE(relay.getGpioErrors().forcingError);
  EXPECT_EQ("0\n", readWholeFile(valueFile(67)));
}

TEST_F(BlackGpioTest, OnlyAnOutputPinIsWritten) {
  BlackGPIO option(GPIO_46, input, FastMode);
  writeWholeFile(valueFile(46), "0\n");
  EXPECT_FALSE(option.setValue(high));
  EXPECT_TRUE(option.getGpioErrors().forcingError);
  EXPECT_TRUE(option.getGpioErrors().writeError);
  EXPECT_EQ("0\n", readWholeFile(valueFile(46)));

  BlackGPIO relay(GPIO_69, output, SecureMode);
  EXPECT_TRUE(relay.setValue(high));
  EXPECT_EQ(1, sandbox_.board().getGpioValue(69));
  EXPECT_TRUE(relay.setValue(low));
  EXPECT_EQ(0, sandbox_.board().getGpioValue(69));
  EXPECT_FALSE(relay.getGpioErrors().writeError);
}

TEST_F(BlackGpioTest, AWriteNeverCreatesAMissingValueFile) {
  BlackGPIO relay(GPIO_66, output, FastMode);
  std::remove(valueFile(66).c_str());
  EXPECT_FALSE(relay.setValue(high));
  EXPECT_TRUE(relay.getGpioErrors().writeError);
  EXPECT_FALSE(relay.isExported());
}

TEST_F(BlackGpioTest, PathsAreResolvedUnderTheRootOfTheMomentOfUse) {
  BlackGPIO relay(GPIO_66, output, FastMode);
  TempDirectory otherRoot;
  SimBoard otherBoard(otherRoot.path());
  BlackLib::setSystemRoot(otherRoot.path());
  EXPECT_TRUE(relay.setValue(high));
  EXPECT_EQ(1, otherBoard.getGpioValue(66));
  EXPECT_EQ(0, sandbox_.board().getGpioValue(66));
}

}  // namespace
