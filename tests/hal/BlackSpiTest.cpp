/*
 * Tests BlackSPI against a recording backend registered for /dev/spidev1.0 under the root
 * /sandbox. The backend logs every ioctl request and answers the read requests with fixed device
 * defaults: 8 bits, mode 0, 500000 Hz. It keeps the values written and fills a transfer's receive
 * buffer with 0xA0 upward, and refusedRequest makes one chosen request fail. The tests cover the
 * node name, the order of requests on open, a refused property, a full-duplex transfer, a failed
 * open and the close on destruction.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/spi/spidev.h>

#include <cstring>
#include <vector>

#include "hal/BlackSPI.h"
#include "platform/SpiBackend.h"
#include "platform/SystemRoot.h"

using namespace BlackLib;

namespace {

// A spidev device that records what is asked of it.
class RecordingSpiBackend : public SpiBackend {
 public:
  int open(const std::string& devicePath, int flags) override {
    openedPath = devicePath;
    openedFlags = flags;
    // Any non-negative descriptor stands for success; -1 imitates a failed open.
    return openFails ? -1 : 7;
  }
  int ioctl(int, unsigned long request, void* argument) override {
    requests.push_back(request);
    // The refusal comes before any argument is read or written, so a refused transfer leaves the
    // receive buffer as it was.
    if (request == refusedRequest) return -1;
    if (request == SPI_IOC_RD_BITS_PER_WORD) *static_cast<uint8_t*>(argument) = 8;
    if (request == SPI_IOC_RD_MODE) *static_cast<uint8_t*>(argument) = 0;
    if (request == SPI_IOC_RD_MAX_SPEED_HZ) *static_cast<uint32_t*>(argument) = 500000;
    if (request == SPI_IOC_WR_BITS_PER_WORD) writtenBits = *static_cast<uint8_t*>(argument);
    if (request == SPI_IOC_WR_MODE) writtenMode = *static_cast<uint8_t*>(argument);
    if (request == SPI_IOC_WR_MAX_SPEED_HZ) writtenSpeed = *static_cast<uint32_t*>(argument);
    if (request == SPI_IOC_MESSAGE(1)) {
      lastMessage = *static_cast<spi_ioc_transfer*>(argument);
      // rx_buf holds the buffer address as an integer. Byte i gets 0xA0 + i, so two bytes read
      // back as 0xA0 and 0xA1.
      auto* received = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(lastMessage.rx_buf));
      for (uint32_t i = 0; i < lastMessage.len; ++i) received[i] = static_cast<uint8_t>(0xA0 + i);
      // A successful message returns its length in bytes.
      return static_cast<int>(lastMessage.len);
    }
    return 0;
  }
  int close(int) override {
    ++closes;
    return 0;
  }

  std::string openedPath;
  int openedFlags = -1;
  bool openFails = false;
  unsigned long refusedRequest = 0;
  std::vector<unsigned long> requests;
  uint8_t writtenBits = 0;
  uint8_t writtenMode = 0;
  uint32_t writtenSpeed = 0;
  spi_ioc_transfer lastMessage{};
  int closes = 0;
};

class BlackSpiTest : public ::testing::Test {
 protected:
  BlackSpiTest() {
    // The opened path is the root plus the node name. The destructor undoes both settings so that
    // other tests see the defaults.
    setSystemRoot("/sandbox");
    registerSpiBackend("/dev/spidev1.0", &backend_);
  }
  ~BlackSpiTest() override {
    registerSpiBackend("/dev/spidev1.0", nullptr);
    setSystemRoot("");
  }

  RecordingSpiBackend backend_;
};

TEST_F(BlackSpiTest, NodeNameFollowsBusAndChip) {
  // Each BlackSPI prints its port path once when built; the capture checks that output line by
  // line.
  testing::internal::CaptureStdout();
  const std::pair<spiName, const char*> cases[] = {
      {SPI0_0, "/dev/spidev0.0"}, {SPI0_1, "/dev/spidev0.1"}, {SPI1_0, "/dev/spidev1.0"}, {SPI1_1, "/dev/spidev1.1"}};
  std::string expectedOutput;
  for (const auto& c : cases) {
    // The node follows bus and chip select; getPortName does not include the root.
    EXPECT_EQ(c.second, BlackSPI(c.first, 8, 0, 1000).getPortName());
    expectedOutput += std::string("spiPortPath =") + c.second + "\n";
  }
  EXPECT_EQ(expectedOutput, testing::internal::GetCapturedStdout());
}

TEST_F(BlackSpiTest, OpenReadsTheDeviceThenAppliesBitsSpeedAndMode) {
  BlackSPI spi(SPI1_0, 16, 3, 10000);
  ASSERT_TRUE(spi.open(ReadWrite));
  EXPECT_EQ("/sandbox/dev/spidev1.0", backend_.openedPath);
  EXPECT_EQ(O_RDWR, backend_.openedFlags & O_ACCMODE);
  // The device defaults are read first: bits, mode, speed. Then bits, speed and mode are written,
  // with mode last.
  const std::vector<unsigned long> order{SPI_IOC_RD_BITS_PER_WORD, SPI_IOC_RD_MODE,         SPI_IOC_RD_MAX_SPEED_HZ,
                                         SPI_IOC_WR_BITS_PER_WORD, SPI_IOC_WR_MAX_SPEED_HZ, SPI_IOC_WR_MODE};
  EXPECT_EQ(order, backend_.requests);
  EXPECT_EQ(16, backend_.writtenBits);
  EXPECT_EQ(3, backend_.writtenMode);
  EXPECT_EQ(10000u, backend_.writtenSpeed);
  // Default properties keep what the device reported, while current properties hold what was
  // applied.
  EXPECT_EQ(8, spi.getDefaultProperties().spiBitsPerWord);
  EXPECT_EQ(500000u, spi.getDefaultProperties().spiSpeed);
  EXPECT_EQ(16, spi.getCurrentProperties().spiBitsPerWord);
  EXPECT_EQ(3, spi.getCurrentProperties().spiMode);
  EXPECT_EQ(10000u, spi.getCurrentProperties().spiSpeed);
}

TEST_F(BlackSpiTest, ARefusedPropertyStopsTheSequenceAndKeepsTheDeviceDefaults) {
  // With the speed write refused, the sequence stops before mode and open still returns true. The
  // current properties report the device defaults, even the bits that were already written.
  backend_.refusedRequest = SPI_IOC_WR_MAX_SPEED_HZ;
  BlackSPI spi(SPI1_0, 16, 3, 10000);
  EXPECT_TRUE(spi.open(ReadWrite));
  EXPECT_EQ(SPI_IOC_WR_MAX_SPEED_HZ, backend_.requests.back());
  EXPECT_TRUE(spi.getSpiErrors().speedError);
  EXPECT_FALSE(spi.getSpiErrors().modeError);
  EXPECT_EQ(8, spi.getCurrentProperties().spiBitsPerWord);
  EXPECT_EQ(500000u, spi.getCurrentProperties().spiSpeed);
}

TEST_F(BlackSpiTest, TransferIsOneFullDuplexMessageWithTheCurrentProperties) {
  BlackSPI spi(SPI1_0, 16, 3, 10000);
  ASSERT_TRUE(spi.open(ReadWrite));
  uint8_t sent[2] = {0xFF, 0xFF};
  uint8_t received[2] = {0, 0};
  // The arguments are the send buffer, receive buffer, length and a delay in microseconds, all
  // carried in one message.
  ASSERT_TRUE(spi.transfer(sent, received, 2, 5));
  EXPECT_EQ(0xA0, received[0]);
  EXPECT_EQ(0xA1, received[1]);
  // The message points at the caller's own send buffer and uses the current speed and bits rather
  // than the device defaults.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(sent), backend_.lastMessage.tx_buf);
  EXPECT_EQ(2u, backend_.lastMessage.len);
  EXPECT_EQ(5, backend_.lastMessage.delay_usecs);
  EXPECT_EQ(10000u, backend_.lastMessage.speed_hz);
  EXPECT_EQ(16, backend_.lastMessage.bits_per_word);

  backend_.refusedRequest = SPI_IOC_MESSAGE(1);
  uint8_t untouched[2] = {0x11, 0x22};
  EXPECT_FALSE(spi.transfer(sent, untouched, 2, 0));
  EXPECT_TRUE(spi.getSpiErrors().transferError);
  EXPECT_EQ(0x11, untouched[0]);
  EXPECT_EQ(0x22, untouched[1]);
}

TEST_F(BlackSpiTest, NothingTransfersWithoutAnOpenDevice) {
  // A failed open sets openError, and any later transfer is refused without touching the buffer.
  backend_.openFails = true;
  BlackSPI spi(SPI1_0, 16, 3, 10000);
  EXPECT_FALSE(spi.open(ReadWrite));
  EXPECT_TRUE(spi.getSpiErrors().openError);
  uint8_t buffer[2] = {0x11, 0x22};
  EXPECT_FALSE(spi.transfer(buffer, buffer, 2, 0));
  EXPECT_TRUE(spi.getSpiErrors().transferError);
  EXPECT_EQ(0x11, buffer[0]);
}

TEST_F(BlackSpiTest, TheDeviceIsClosedOnceWhenTheObjectGoes) {
  {
    BlackSPI spi(SPI1_0, 16, 3, 10000);
    ASSERT_TRUE(spi.open(ReadWrite));
    EXPECT_TRUE(spi.isOpen());
  }
  // The descriptor is closed by the destructor, exactly once.
  EXPECT_EQ(1, backend_.closes);
}

}  // namespace
