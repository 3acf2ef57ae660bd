/*
 * Checks the service notifier against a fake service manager. The fake binds a Unix datagram
 * socket and points NOTIFY_SOCKET at it, and each call is expected to return 1 and arrive as one
 * datagram. With the variable unset the call returns 0, and a path that nobody has bound returns
 * -1.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ServiceNotifier.h"
#include "support/Sandbox.h"

namespace {

// A service manager's end of the notify protocol: a datagram socket bound to
// a file, or to an abstract name when it begins with "@".
class FakeServiceManager {
 public:
  explicit FakeServiceManager(const std::string& name) : descriptor_(::socket(AF_UNIX, SOCK_DGRAM, 0)) {
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.c_str(), name.size());
    // For an abstract name the leading "@" becomes a NUL byte. The length below counts the name's
    // bytes with no trailing NUL, so the bound name is exactly that NUL followed by the rest.
    if (name[0] == '@') address.sun_path[0] = '\0';
    socklen_t length = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + name.size());
    bound_ = ::bind(descriptor_, reinterpret_cast<struct sockaddr*>(&address), length) == 0;
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
  }
  ~FakeServiceManager() {
    ::unsetenv("NOTIFY_SOCKET");
    ::close(descriptor_);
  }
  bool isBound() const { return bound_; }
  // The next message, without waiting ("" when none came).
  std::string receive() {
    char buffer[256];
    // MSG_DONTWAIT returns at once; an empty queue yields -1, which maps to "".
    ssize_t got = ::recv(descriptor_, buffer, sizeof buffer, MSG_DONTWAIT);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
  }

 private:
  int descriptor_;
  bool bound_ = false;
};

TEST(ServiceNotifier, SendsToTheSocketNamedByTheServiceManagerFileOrAbstract) {
  TempDirectory directory;
  // Both socket forms are tried in turn, and the process id keeps the abstract name apart from
  // other runs.
  for (const std::string& name : {directory.file("notify"), "@zephyrix-test-" + std::to_string(::getpid())}) {
    FakeServiceManager manager(name);
    ASSERT_TRUE(manager.isBound()) << name;
    EXPECT_EQ(1, BlackLib::notifyServiceManager("READY=1")) << name;
    EXPECT_EQ(1, BlackLib::notifyServiceManager("WATCHDOG=1")) << name;
    EXPECT_EQ("READY=1", manager.receive());
    EXPECT_EQ("WATCHDOG=1", manager.receive());
  }
}

TEST(ServiceNotifier, WithoutAServiceManagerNothingIsSentAndAGoneOneIsAFailure) {
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(0, BlackLib::notifyServiceManager("WATCHDOG=1"));
  TempDirectory directory;
  ::setenv("NOTIFY_SOCKET", directory.file("nobody-listens").c_str(), 1);
  EXPECT_EQ(-1, BlackLib::notifyServiceManager("WATCHDOG=1"));
  ::unsetenv("NOTIFY_SOCKET");
}

}  // namespace
