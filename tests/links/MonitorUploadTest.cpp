/*
 * Tests MonitorThread's network side against real loopback TCP servers that run on background
 * threads. The tests cover sending a very large record in full, bounding and logging the server's
 * answer, timing out on a silent server, and keeping failed uploads in an on-disk backlog that is
 * sent in slot order once the server answers. LocalServer hands exactly one accepted connection to
 * a callback. UploadServer accepts any number of connections and records each upload so stamps()
 * can report their order. Standard output is captured because MonitorThread logs there, and
 * several checks read that log.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/links/MonitorThread.h"
#include "src/records/Energy.h"
#include "tests/records/RecordsFixture.h"

namespace {

// One connection accepted on 127.0.0.1 and handed to `serve`.
class LocalServer {
 public:
  // Binding with a zeroed port lets the kernel pick a free one, and getsockname reads it back. A
  // failure is only recorded, and construction goes on.
  explicit LocalServer(std::function<void(int)> serve) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no local server";
    }
    port_ = ntohs(address.sin_port);
    // accept blocks until a client connects or the destructor's shutdown makes it fail; in that
    // case serve never runs.
    thread_ = std::thread([this, serve] {
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection >= 0) {
        serve(connection);
        ::close(connection);
      }
    });
  }
  // shutdown comes before join so a thread still blocked in accept can return, and join comes
  // before close so the descriptor is not closed under the thread.
  ~LocalServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Takes uploads on 127.0.0.1 until destroyed, one per connection: reads up
// to the end of the sensor row, answers "OK" and closes.
class UploadServer {
 public:
  // Same setup as LocalServer, but with a listen backlog of 8 because the replay tests open one
  // connection per upload.
  UploadServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no local server";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      // Loops until accept fails after the destructor's shutdown. The for-increment closes each
      // connection only after its upload is stored and answered.
      for (int connection; (connection = ::accept(listener_, nullptr, nullptr)) >= 0; ::close(connection)) {
        std::string received;
        char buffer[4096];
        const std::string units = "Energy-based-on-30-second-intervals\r\n";
        // The server stops reading once the units line and the row after it, the sensor row, have
        // fully arrived, instead of waiting for end of file. The client reads the answer before it
        // closes, so waiting for end of file would stall each upload until the client's read
        // timeout.
        for (ssize_t count; (count = ::read(connection, buffer, sizeof buffer)) > 0;) {
          received.append(buffer, static_cast<size_t>(count));
          size_t row = received.find(units);
          if (row != std::string::npos && received.find("\r\n", row + units.size()) != std::string::npos) break;
        }
        // sizeof minus 1 leaves out the terminating NUL.
        static const char answer[] = "OK\r\n";
        if (::write(connection, answer, sizeof answer - 1) < 0) ADD_FAILURE() << "no answer";
        // The lock is needed because stamps() reads uploads_ from the test thread while this
        // thread appends.
        std::lock_guard<std::mutex> lock(mutex_);
        uploads_.push_back(received);
      }
    });
  }
  ~UploadServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  // The sensor-row stamp of each upload, in the order they came.
  std::vector<std::string> stamps() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& upload : uploads_) {
      // Searching back from three bytes before the end skips the sensor row's own trailing CRLF,
      // so the next 15 characters are that row's stamp; "?" means no earlier line break was found.
      size_t row = upload.rfind("\r\n", upload.size() - 3);
      found.push_back(row == std::string::npos ? "?" : upload.substr(row + 2, 15));
    }
    return found;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> uploads_;
};

// Reads until the peer closes or a read fails, so callers must close the client side for this to
// return.
std::string readAll(int connection) {
  std::string received;
  char buffer[65536];
  for (ssize_t count; (count = ::read(connection, buffer, sizeof buffer)) > 0;) received.append(buffer, count);
  return received;
}

class MonitorUploadTest : public RecordsFixture {
 protected:
  void connectTo(const LocalServer& server) {
    app_->setMonitoringServer("127.0.0.1", server.port());
    monitor_.openMonitoringConnection();
    ASSERT_TRUE(monitor_.isConnected());
  }
  MonitorThread monitor_;
};

// The server sleeps 200 ms before reading, so sendMonitoringData has to keep sending the remainder
// after partial writes. The inner block closes the client and then destroys the server, which
// joins its thread, before received is read.
TEST_F(MonitorUploadTest, ARecordTheSocketTakesInPartsIsSentWhole) {
  // Far more than the socket buffers hold while the server is not reading:
  // the first send takes only part of it.
  const std::string record(8 * 1024 * 1024, 'r');
  std::string received;
  {
    LocalServer server([&received](int connection) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      received = readAll(connection);
    });
    connectTo(server);
    testing::internal::CaptureStdout();
    monitor_.sendMonitoringData(record.c_str());
    testing::internal::GetCapturedStdout();
    monitor_.closeMonitoringConnection();
  }
  EXPECT_EQ(record.size(), received.size());
  // EXPECT_TRUE keeps a failure from printing two 8 MiB strings.
  EXPECT_TRUE(received == record);
}

// The server writes 204800 bytes and closes. The kept response is cut to MAX_RESPONSE_BYTES, while
// the log still reports all 204800 bytes read.
TEST_F(MonitorUploadTest, ResponseIsKeptUpToItsBoundAndReadToTheEnd) {
  const std::string answer(200 * 1024, 'a');
  LocalServer server([&answer](int connection) {
    for (size_t sent = 0; sent < answer.size();) {
      ssize_t count = ::write(connection, answer.data() + sent, answer.size() - sent);
      // The write stops early if the client has already closed.
      if (count <= 0) return;
      sent += static_cast<size_t>(count);
    }
  });
  connectTo(server);
  testing::internal::CaptureStdout();
  std::string response = monitor_.readMonitoringResponse();
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(MonitorThread::MAX_RESPONSE_BYTES, response.size());
  // Logged as one short line, however much came.
  EXPECT_EQ("Monitoring response: 204800 bytes: " + std::string(MonitorThread::MAX_LOGGED_RESPONSE_CHARACTERS, 'a') +
                "...\n",
            log);
  monitor_.closeMonitoringConnection();
}

// describeResponse keeps the first non-blank line, turns each non-printable byte, including ESC,
// BEL, 0xff, 0xfe and NUL, into '?', and cuts long text to MAX_LOGGED_RESPONSE_CHARACTERS plus
// "...".
TEST(MonitorResponseLine, TheServersAnswerIsLoggedAsOnePrintableLine) {
  struct Case {
    std::string answer;
    std::string logged;
  };
  // The ESC case is split into two literals because a hex escape would otherwise swallow the hex
  // letters "be" that follow it; the NUL case gives an explicit length so the byte after nul is
  // kept.
  for (const Case& row : std::vector<Case>{
           {"OK\r\n", "OK"},
           {"\r\n\r\nOK after blank lines\r\nsecond line", "OK after blank lines"},
           {"\x1b[2J\x07" "bell\xff\xfe", "?[2J?bell??"},
           {std::string("nul\0inside", 10), "nul?inside"},
           {std::string(500, 'x'), std::string(MonitorThread::MAX_LOGGED_RESPONSE_CHARACTERS, 'x') + "..."},
           {"", ""},
       }) {
    EXPECT_EQ(row.logged, MonitorThread::describeResponse(row.answer));
  }
}

// The server sends nothing and waits for end of file, so the read must give up by itself, after
// about a second, between 950 ms and 3 s. The client is closed before the server is destroyed so
// readAll can return.
TEST_F(MonitorUploadTest, ASilentServerEndsTheReadAfterOneSecond) {
  std::string received;
  LocalServer server([&received](int connection) { received = readAll(connection); });
  connectTo(server);
  testing::internal::CaptureStdout();
  monitor_.sendMonitoringData("Type: energy5\r\n");
  auto start = std::chrono::steady_clock::now();
  std::string response = monitor_.readMonitoringResponse();
  auto waited = std::chrono::steady_clock::now() - start;
  std::string log = testing::internal::GetCapturedStdout();
  monitor_.closeMonitoringConnection();
  EXPECT_EQ("", response);
  EXPECT_NE(std::string::npos, log.find("Timeout: Nothing to read on socket"));
  EXPECT_GE(waited, std::chrono::milliseconds(950));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
}

TEST_F(MonitorUploadTest, AnUnreachableServerSendsNothingAndStillClosesTheInterval) {
  // A port just freed: nothing listens there.
  int port;
  {
    // The server is destroyed at the end of the block, so its port is closed by the time upload
    // runs.
    LocalServer server([](int) {});
    port = server.port();
    app_->setMonitoringServer("127.0.0.1", port);
    monitor_.openMonitoringConnection();
    monitor_.closeMonitoringConnection();
  }
  Energy* energy = app_->getEnergy();
  const Energy::Reading loop = steadyLoop(140, 100, 2);
  energy->accumulateEnergy(loop);
  // START plus eight minutes is the 14:50 slot.
  clock_.setTime(START + 8 * 60);  // 14:50, the slot
  energy->accumulateEnergy(loop);
  testing::internal::CaptureStdout();
  // Even though the connection fails, the sensor record is built and stamped for the slot, the
  // send time moves on to minute 0, and the energy interval is closed, so today's energy becomes
  // positive.
  monitor_.upload();
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, log.find("Curl connection failed: CURLE_COULDNT_CONNECT")) << log;
  EXPECT_NE(std::string::npos, log.find("Build monitoring Sensor Info"));
  EXPECT_NE(std::string::npos, log.find("20261205_145000,"));
  EXPECT_EQ(0, monitor_.getSendTime());
  EXPECT_FALSE(monitor_.isConnected());
  EXPECT_GT(energy->getTodayEnergy(), 0.0f);
}

// A port just freed: nothing listens there.
int closedPort() {
  LocalServer server([](int) {});
  return server.port();
}

TEST_F(MonitorUploadTest, UploadsMissedInAnOutageFollowOldestFirstEvenAfterARestart) {
  app_->setMonitoringServer("127.0.0.1", closedPort());
  testing::internal::CaptureStdout();
  // START is 14:42, so minute minus 42 gives the offset; all three uploads fail and are kept both
  // in memory and in the backlog file.
  for (int minute : {50, 60, 70}) {  // 14:50, 15:00, 15:10
    clock_.setTime(START + (minute - 42) * 60);
    monitor_.upload();
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(3u, monitor_.getBacklog().size());
  EXPECT_TRUE(std::filesystem::exists(file(MonitorBacklog::FILE_NAME)));

  // The server is back and the controller has restarted in between.
  UploadServer server;
  app_->setMonitoringServer("127.0.0.1", server.port());
  clock_.setTime(START + 38 * 60);  // 15:20
  // A new MonitorThread has only the backlog file to learn about the three failed uploads.
  MonitorThread restarted;
  testing::internal::CaptureStdout();
  restarted.upload();
  std::string log = testing::internal::GetCapturedStdout();
  // The current slot first, then the kept ones, each on its own connection.
  EXPECT_EQ((std::vector<std::string>{"20261205_152000", "20261205_145000", "20261205_150000", "20261205_151000"}),
            server.stamps())
      << log;
  EXPECT_TRUE(restarted.getBacklog().empty());
  EXPECT_EQ(4u, restarted.getUploadsSent());

  // Nothing is sent twice after a further restart.
  clock_.setTime(START + 48 * 60);
  MonitorThread again;
  testing::internal::CaptureStdout();
  again.upload();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(5u, server.stamps().size());
}

TEST_F(MonitorUploadTest, KeptUploadsOlderThanADayAreDroppedWithALine) {
  app_->setMonitoringServer("127.0.0.1", closedPort());
  testing::internal::CaptureStdout();
  clock_.setTime(START + 8 * 60);  // 14:50
  monitor_.upload();
  // START minus two minutes plus a day is 14:40 the next day; both failed uploads are kept.
  clock_.setTime(START - 2 * 60 + 24 * 3600);  // 14:40 the next day
  monitor_.upload();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(2u, monitor_.getBacklog().size());

  UploadServer server;
  app_->setMonitoringServer("127.0.0.1", server.port());
  // At 15:00 the next day, the 14:50 upload is 24 h 10 min old and is dropped with a log line. The
  // 14:40 one is 20 minutes old and is sent after the current slot.
  clock_.setTime(START + 18 * 60 + 24 * 3600);  // 15:00 the next day
  testing::internal::CaptureStdout();
  monitor_.upload();
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, log.find("monitoring upload of 2026-12-05 14:50 dropped unsent")) << log;
  EXPECT_EQ((std::vector<std::string>{"20261206_150000", "20261206_144000"}), server.stamps());
}

// For each file content, kept is how many uploads load() accepts, and keptAside means the file is
// no longer at its path afterwards. Empty, non-JSON, deeply nested, oversized or non-array content
// leaves nothing loaded and moves the file away. The mixed case drops a bare number, a non-numeric
// slot, empty records, a non-string record and a 5000-character record, keeps both good entries,
// and leaves the file in place.
TEST_F(MonitorUploadTest, AKeptUploadsFileIsReadWithSuspicion) {
  const std::string path = file(MonitorBacklog::FILE_NAME);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string good = R"({"slot": 1796481000, "records": ["Type: energy5\r\n"]})";
  struct Case {
    std::string content;
    size_t kept;
    bool keptAside;
  };
  for (const Case& row : std::vector<Case>{
           {"", 0, true},
           {"not json at all", 0, true},
           {std::string(5000, '['), 0, true},
           {"{\"uploads\": " + std::string(MonitorBacklog::MAX_FILE_BYTES, ' ') + "[]}", 0, true},
           {R"({"uploads": 7})", 0, true},
           // Entries that are not uploads are skipped, the rest kept.
           {R"({"uploads": [)" + good + R"(, 5, {"slot": "x", "records": ["a"]}, {"slot": 1, "records": []},
               {"slot": 1, "records": [7]}, {"slot": 1, "records": [")" + std::string(5000, 'r') + R"("]}, )" + good +
                "]}",
            2, false},
       }) {
    // Each case starts from a fresh directory so a file left by the previous case cannot affect
    // the result.
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << row.content;
    MonitorBacklog backlog;
    // Both streams are captured because load may log on either.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    backlog.load();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(row.kept, backlog.size()) << row.content.substr(0, 80);
    EXPECT_EQ(row.keptAside, !std::filesystem::exists(path)) << row.content.substr(0, 80);
  }
}

}  // namespace
