/*
 * Checks the simulated board the controller's BlackLib I/O runs against. Ads1286Format's
 * conversions between codes, volts and SPI bytes must be exact inverses. A fixture selects one of
 * 16 analog channels through two active-low multiplexer enables and three shared address lines,
 * then reads the converter over SPI. Further tests cover the pins' starting state, GPIO, PWM and
 * counter reads through SimBoard and BlackLib, and removal of the SPI backend when a board is
 * destroyed. They also cover whole-value reads while both sides write, and clean-up of value
 * copies a killed run left.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <atomic>
#include <thread>

#include "hal/BlackEQEP.h"
#include "hal/BlackGPIO.h"
#include "hal/BlackPWM.h"
#include "hal/BlackSPI.h"
#include "platform/SpiBackend.h"
#include "src/sensors/Ads1286Format.h"
#include "support/BoardSandbox.h"

using namespace BlackLib;

namespace {

TEST(Ads1286Format, DecodingAndTheSimulatorsEncodingAreInverses) {
  // The converter's own examples anchor the decoding.
  EXPECT_EQ(4095, Ads1286Format::codeFromReceivedBytes(0xFF, 0xFF));
  EXPECT_EQ(0, Ads1286Format::codeFromReceivedBytes(0x00, 0x00));
  EXPECT_EQ(1, Ads1286Format::codeFromReceivedBytes(0x04, 0x00));
  // Every code survives the trip to a 16-bit word and back, and to volts and back.
  for (uint16_t code : {0, 1, 2, 5, 0x555, 0xAAA, 2048, 4094, 4095}) {
    uint16_t word = Ads1286Format::wordFromCode(code);
    // With 16-bit words the low byte of the word is received first.
    EXPECT_EQ(code, Ads1286Format::codeFromReceivedBytes(word & 0xFF, word >> 8)) << code;
    EXPECT_EQ(code, Ads1286Format::codeFromVolts(Ads1286Format::voltsFromCode(code))) << code;
  }
  // Half of one code step is the largest error rounding to the nearest code can leave.
  const double halfStep = Ads1286Format::REFERENCE_VOLTS / Ads1286Format::CODE_COUNT / 2;
  for (double volts : {0.0, 0.3, 1.0, 1.2345, 2.4993}) {
    EXPECT_NEAR(volts, Ads1286Format::voltsFromCode(Ads1286Format::codeFromVolts(volts)), halfStep) << volts;
  }
  // Volts under zero give code 0. 2.5 V or more gives the top code, 4095.
  EXPECT_EQ(0, Ads1286Format::codeFromVolts(-0.2));
  EXPECT_EQ(4095, Ads1286Format::codeFromVolts(2.5));
  EXPECT_EQ(4095, Ads1286Format::codeFromVolts(7.0));
}

// The analog front end wired as on the board, driven through the board I/O
// layer the way the controller selects a channel.
class SimAdcTest : public ::testing::Test {
 protected:
  SimAdcTest() { EXPECT_TRUE(spi_.open(ReadWrite)); }

  // Even channels are on multiplexer 1 and odd channels on multiplexer 2, input channel/2 on three
  // address bits. Channel 13 is multiplexer 2, input 6: address0 low, address1 and address2 high.
  // The other multiplexer is disabled before the address changes and the chosen one is enabled, so
  // both are never on at once.
  void select(int channel) {
    BlackGPIO& enable = channel % 2 == 0 ? mux1Enable_ : mux2Enable_;
    BlackGPIO& other = channel % 2 == 0 ? mux2Enable_ : mux1Enable_;
    int input = channel / 2;
    other.setValue(high);
    address0_.setValue(input & 1 ? high : low);
    address1_.setValue(input & 2 ? high : low);
    address2_.setValue(input & 4 ? high : low);
    enable.setValue(low);
  }

  uint16_t convert() {
    // Two 0xFF bytes are sent just to clock in the two-byte answer.
    uint8_t sent[2] = {0xFF, 0xFF};
    uint8_t received[2] = {0, 0};
    EXPECT_TRUE(spi_.transfer(sent, received, 2, 0));
    return Ads1286Format::codeFromReceivedBytes(received[0], received[1]);
  }

  // Members are built in declaration order, so the sandboxed board exists before the pins and SPI
  // below are opened.
  BoardSandbox sandbox_;
  BlackGPIO address0_{GPIO_30, output};
  BlackGPIO address1_{GPIO_60, output};
  BlackGPIO address2_{GPIO_31, output};
  BlackGPIO mux1Enable_{GPIO_65, output};
  BlackGPIO mux2Enable_{GPIO_22, output};
  BlackSPI spi_{SPI1_0, 16, 3, 10000};
};

TEST_F(SimAdcTest, ConvertsTheSelectedMultiplexerInput) {
  // Channel n gets 0.1 + 0.15 n volts, from 0.1 V to 2.35 V, so every channel differs.
  for (int channel = 0; channel < 16; ++channel) {
    sandbox_.board().setChannelVoltage(channel, 0.1 + channel * 0.15);
  }
  // The order is shuffled, so a selection left over from the previous channel would show.
  for (int channel : {8, 10, 2, 4, 6, 13, 11, 9, 15, 0, 1, 14, 3, 5, 7, 12}) {
    select(channel);
    EXPECT_EQ(Ads1286Format::codeFromVolts(0.1 + channel * 0.15), convert()) << "channel " << channel;
  }
}

TEST_F(SimAdcTest, InputWithNoneOrBothMultiplexersEnabled) {
  sandbox_.board().setChannelVoltage(6, 1.0);  // multiplexer 1, input 3
  sandbox_.board().setChannelVoltage(7, 2.0);  // multiplexer 2, input 3
  select(7);
  // With neither multiplexer enabled the converter sees nothing and reads 0.
  mux2Enable_.setValue(high);
  EXPECT_EQ(0, convert());
  mux1Enable_.setValue(low);
  mux2Enable_.setValue(low);
  // With both enabled the two inputs meet: 1.0 V and 2.0 V read as 1.5 V.
  EXPECT_EQ(Ads1286Format::codeFromVolts(1.5), convert());
}

TEST_F(SimAdcTest, ByteOrderFollowsTheWordSize) {
  sandbox_.board().setChannelVoltage(0, 2.0);
  select(0);
  uint16_t word = Ads1286Format::wordFromCode(Ads1286Format::codeFromVolts(2.0));
  // With 8-bit words the high byte comes first, the reverse of the 16-bit fixture.
  BlackSPI byteWise(SPI1_0, 8, 3, 10000);
  ASSERT_TRUE(byteWise.open(ReadWrite));
  uint8_t sent[2] = {0xFF, 0xFF};
  uint8_t received[2] = {0, 0};
  ASSERT_TRUE(byteWise.transfer(sent, received, 2, 0));
  EXPECT_EQ(word >> 8, received[0]);
  EXPECT_EQ(word & 0xFF, received[1]);
}

TEST(SimBoard, OffersThePinsPwmAndCounterOfTheBoard) {
  BoardSandbox sandbox;
  SimBoard& board = sandbox.board();
  const std::set<int> contactInputs{115, 45, 68, 23, 26, 47, 46, 27, 49, 48};
  // Every pin starts with direction "in", even the ones the controller will drive.
  for (int gpio : SimBoard::gpioNumbers()) {
    // Contact inputs idle high (open contact, released button); outputs low.
    EXPECT_EQ(contactInputs.count(gpio) ? 1 : 0, board.getGpioValue(gpio)) << gpio;
    EXPECT_EQ("in", board.getGpioDirection(gpio)) << gpio;
  }
  EXPECT_FALSE(board.setGpioValue(50, 1));

  // A value the board sets on an input pin is what BlackGPIO reads.
  BlackGPIO thermostat(GPIO_23, input);
  EXPECT_TRUE(thermostat.isHigh());
  EXPECT_TRUE(board.setGpioValue(23, 0));
  EXPECT_FALSE(thermostat.isHigh());

  // Opening a BlackGPIO as output turns the board's pin direction to "out".
  BlackGPIO relay(GPIO_67, output);
  EXPECT_EQ("out", board.getGpioDirection(67));
  relay.setValue(high);
  EXPECT_EQ(1, board.getGpioValue(67));

  BlackPWM pump(P9_16);
  // 400 µs is 400000 ns. At 75 % the board holds a duty of 100000 ns, a quarter of the period.
  pump.setPeriodTime(400, microsecond);
  pump.setDutyPercent(75.0f);
  EXPECT_EQ(400000, board.getPwmPeriodInNanoseconds(P9_16));
  EXPECT_EQ(100000, board.getPwmDutyInNanoseconds(P9_16));
  // A PWM output no one has opened reports −1.
  EXPECT_EQ(-1, board.getPwmDutyInNanoseconds(P8_13));

  BlackEQEP counter(EQEP2);
  board.setEqepPosition(200);
  int64_t position = 0;
  // getPosition returns false on a successful read. The board's 200 reads back as 100, half the
  // set position.
  EXPECT_FALSE(counter.getPosition(position));
  EXPECT_EQ(100, position);
}

TEST(SimBoard, UnregistersItsConverterWhenDestroyed) {
  TempDirectory root;
  SpiBackend* registered = nullptr;
  {
    SimBoard board(root.path());
    // While the board lives, its converter is the backend SPI finds for that device path.
    registered = &spiBackendFor(SimBoard::SPI_DEVICE_PATH);
    EXPECT_EQ(&board.getAdc(), registered);
  }
  // After the board is gone, the path no longer resolves to that converter.
  EXPECT_NE(registered, &spiBackendFor(SimBoard::SPI_DEVICE_PATH));
}

// Each side rewrites values of unequal length while the other reads them
// back: a reader must see one whole value or the other, never an empty file or
// the front of a longer value (on the board the kernel hands values over
// whole). The readers do not retry.
TEST(SimBoard, ConcurrentReadersOnlySeeWholeValues) {
  BoardSandbox sandbox;
  SimBoard& board = sandbox.board();
  BlackGPIO relay(GPIO_66, output);
  BlackGPIO thermostat(GPIO_45, input);
  BlackPWM pump(P9_16);
  BlackEQEP counter(EQEP2);
  // Starting values match one of the two written in the rounds, so a whole value is always one of
  // two known ones.
  ASSERT_TRUE(pump.setOnTime(7));
  ASSERT_TRUE(board.setEqepPosition(10));
  const int rounds = 2000;
  std::atomic<int> badReads{0};
  std::thread controller([&] {
    for (int i = 0; i < rounds; ++i) {
      relay.setValue(i % 2 ? high : low);
      // 7 and 123456 differ in length, so a torn read of the longer one cannot look like the
      // shorter.
      pump.setOnTime(i % 2 ? 7 : 123456);
      int value = thermostat.getNumericValue();
      if (value != 0 && value != 1) ++badReads;
      int64_t pulses = -1;
      // A failed read counts as bad. The counter reads half the board's position: 10 gives 5 and
      // 1234567890 gives 617283945.
      if (counter.getPosition(pulses) || (pulses != 5 && pulses != 617283945)) ++badReads;
    }
  });
  for (int i = 0; i < rounds; ++i) {
    board.setGpioValue(45, i % 2);
    board.setEqepPosition(i % 2 ? 10 : 1234567890);
    int value = board.getGpioValue(66);
    if (value != 0 && value != 1) ++badReads;
    long long duty = board.getPwmDutyInNanoseconds(P9_16);
    // The duty the board reports is exactly the on time BlackPWM wrote.
    if (duty != 7 && duty != 123456) ++badReads;
  }
  controller.join();
  EXPECT_EQ(0, badReads.load());
}

// A run killed while a value file was being replaced leaves the new copy
// beside it; the next board laid out on that root starts without it, and a
// value written then replaces the file without leaving one.
TEST(SimBoard, StartsWithoutCopiesALaterKilledRunLeft) {
  BoardSandbox sandbox;
  const std::string value = sandbox.file("/sys/class/gpio/gpio66/value");
  // The kind of copy a write leaves beside the value file while replacing it.
  const std::string leftover = value + ".tmp-Ab12Cd";
  std::ofstream(leftover) << "1";
  ASSERT_TRUE(std::filesystem::exists(leftover));
  // A board laid out on the same root removes the leftover copy.
  SimBoard again(sandbox.board().getRootDirectory());
  EXPECT_FALSE(std::filesystem::exists(leftover));
  BlackGPIO relay(GPIO_66, output);
  relay.setValue(high);
  EXPECT_EQ(1, again.getGpioValue(66));
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(value).parent_path())) {
    // Counts files named value or value-something. Exactly one means the write left no copy
    // behind.
    files += entry.path().filename().string().rfind("value", 0) == 0;
  }
  EXPECT_EQ(1, files);
}

}  // namespace
