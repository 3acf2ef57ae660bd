#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "platform/Clock.h"
#include "platform/VirtualClock.h"
#include "support/HttpExchange.h"
#include "support/Sandbox.h"
#include "support/ThreadGate.h"
#include "web/HttpError.h"
#include "web/Request.h"
#include "web/Server.h"
#include "web/Sessions.h"
#include "web/StreamResponse.h"
#include "web/WebController.h"

using namespace Mongoose;

namespace {

// A controller with one route per behaviour under test.
class TestController : public WebController {
 public:
  void setup() override {
    using Handler = RequestHandler<TestController, StreamResponse>;
    registerRoute("GET", "/hello/", new Handler(this, &TestController::hello));
    registerRoute("GET", "/throw-string/", new Handler(this, &TestController::throwString));
    registerRoute("GET", "/throw-int/", new Handler(this, &TestController::throwInt));
    registerRoute("POST", "/too-large/", new Handler(this, &TestController::readBody));
    registerRoute("GET", "/slow/", new Handler(this, &TestController::slow));
  }
  void hello(Request&, StreamResponse& response) { response << "hello\n"; }
  void throwString(Request&, StreamResponse& response) {
    response << "partly written";
    throw std::string("the tank is empty");
  }
  void throwInt(Request&, StreamResponse&) { throw 42; }
  void readBody(Request& request, StreamResponse& response) { response << request.getData().size(); }
  // Holds its worker until released.
  void slow(Request&, StreamResponse& response) {
    slowRoute.arriveAndWait();
    response << "slow\n";
  }
  ThreadGate slowRoute;
};

class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.file("www"));
    writeWholeFile(root_.file("www/page.txt"), "static\n");
    server_ = std::make_unique<Server>(0, root_.file("www").c_str());
    server_->registerController(&controller_);
    server_->setOption("listening_port", "127.0.0.1:0");
    server_->start();
    port_ = server_->getListeningPort();
    ASSERT_GT(port_, 0);
  }
  void TearDown() override { server_->stop(); }
  std::string get(const std::string& url, const std::string& extraHeaders = "") {
    return httpExchange(port_, "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n");
  }

  TempDirectory root_;
  TestController controller_;
  std::unique_ptr<Server> server_;
  int port_ = 0;
};

// The session id in a "Set-cookie" line of the exact form the server writes:
// 30 characters of the session alphabet, then the cookie's attributes. Empty
// when the response has no such line.
std::string sessionIdOfCookieLine(const std::string& wire) {
  const std::string prefix = "Set-cookie: sessid=";
  const std::string suffix = "; path=/; HttpOnly; SameSite=Strict\r\n";
  const std::string alphabet = "abcdeghijklmnpqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::size_t start = wire.find(prefix);
  if (start == std::string::npos) return "";
  std::string id = wire.substr(start + prefix.size(), 30);
  if (id.size() != 30 || id.find_first_not_of(alphabet) != std::string::npos) return "";
  if (wire.compare(start + prefix.size() + 30, suffix.size(), suffix) != 0) return "";
  return id;
}

TEST_F(ServerTest, ResponseBytesHeaderOrderAndSessionCookie) {
  std::string wire = get("/hello/");
  std::string sessionId = sessionIdOfCookieLine(wire);
  ASSERT_FALSE(sessionId.empty()) << wire;
  EXPECT_EQ("HTTP/1.0 200\r\nContent-Length: 6\r\nContent-Type: text/html\r\nSet-cookie: sessid=" + sessionId +
                "; path=/; HttpOnly; SameSite=Strict\r\n\r\nhello\n",
            wire);

  std::string again = get("/hello/", "Cookie: theme=dark; sessid=" + sessionId + "\r\n");
  EXPECT_EQ("HTTP/1.0 200\r\nContent-Length: 6\r\nContent-Type: text/html\r\n\r\nhello\n", again);
  EXPECT_EQ(1u, server_->getSessions().size());
}

TEST_F(ServerTest, OnlyExactRoutesAreClaimed) {
  EXPECT_EQ("HTTP/1.0 200", get("/hello/").substr(0, 12));
  EXPECT_EQ("static\n", httpBody(get("/page.txt")));
  for (const char* request : {"GET /hello HTTP/1.1\r\n\r\n", "GET /HELLO/ HTTP/1.1\r\n\r\n",
                              "POST /hello/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "GET /hello/x HTTP/1.1\r\n\r\n"}) {
    EXPECT_EQ("HTTP/1.1 404", httpExchange(port_, request).substr(0, 12)) << request;
  }
  // Percent-encoding and dot segments are resolved before the match.
  EXPECT_EQ("HTTP/1.0 200", get("/x/../%68ello/").substr(0, 12));
  // A plain request for the WebSocket URL is claimed and gets no answer.
  EXPECT_EQ("", get("/websocket"));
}

TEST_F(ServerTest, WebSocketUpgradesAreAcceptedAndTracked) {
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address));
  std::string handshake =
      "GET /websocket HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  ASSERT_EQ(static_cast<ssize_t>(handshake.size()), ::send(client, handshake.data(), handshake.size(), MSG_NOSIGNAL));
  std::string reply;
  char buffer[1024];
  ssize_t count;
  while (reply.find("\r\n\r\n") == std::string::npos && (count = ::recv(client, buffer, sizeof buffer, 0)) > 0) {
    reply.append(buffer, static_cast<std::size_t>(count));
  }
  EXPECT_EQ("HTTP/1.1 101", reply.substr(0, 12)) << reply;
  EXPECT_NE(std::string::npos, reply.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=")) << reply;
  auto waitForSockets = [this](std::size_t count) {
    for (int wait = 0; wait < 300 && server_->getWebSockets().size() != count; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return server_->getWebSockets().size();
  };
  EXPECT_EQ(1u, waitForSockets(1));
  ::close(client);
  EXPECT_EQ(0u, waitForSockets(0));
}

TEST_F(ServerTest, ThrownStringsAndOtherExceptionsBecome500) {
  EXPECT_EQ("HTTP/1.0 500\r\nContent-Length: 46\r\n\r\n[500] Server internal error: the tank is empty",
            get("/throw-string/"));
  EXPECT_EQ("HTTP/1.0 500\r\nContent-Length: 42\r\n\r\n[500] Server internal error: Unknown error", get("/throw-int/"));
}

TEST_F(ServerTest, BodiesOverTheCapAreRefusedWith413) {
  std::string large(Request::MAX_BODY_SIZE + 1, 'x');
  std::string declared = httpExchange(
      port_, "POST /too-large/ HTTP/1.1\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n" + large);
  EXPECT_EQ("HTTP/1.0 413", declared.substr(0, 12));
  std::string chunked = "POST /too-large/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 17; ++i) chunked += "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ("HTTP/1.0 413", httpExchange(port_, chunked).substr(0, 12));
  EXPECT_EQ("3", httpBody(httpExchange(port_, "POST /too-large/ HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc")));
}

TEST_F(ServerTest, ASlowHandlerHoldsUpNoOtherRequest) {
  auto slow = std::async(std::launch::async, [this] { return get("/slow/"); });
  ASSERT_TRUE(controller_.slowRoute.waitForArrival());
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ("hello\n", httpBody(get("/hello/")));
  }
  controller_.slowRoute.release();
  EXPECT_EQ("slow\n", httpBody(slow.get()));
}

TEST(Cookies, FoundByWholeNameInTheLastCookieHeader) {
  struct Case {
    Request::Headers headers;
    std::string expected;
  } cases[] = {
      {{{"Cookie", "sessid=abc"}}, "abc"},
      {{{"Cookie", "theme=dark; SESSID=\"abc\"; lang=en"}}, "abc"},
      {{{"Cookie", "sessid=abc;"}}, "abc"},
      {{{"Cookie", "xsessid=abc"}}, "none"},
      {{{"Cookie", "sessid=first"}, {"Cookie", "sessid=second"}}, "second"},
      {{{"cookie", "sessid=abc"}}, "none"},  // the header name is matched exactly
      {{}, "none"},
  };
  for (const Case& c : cases) {
    Request request("GET", "/", c.headers, "");
    EXPECT_EQ(c.expected, request.getCookie("sessid", "none"));
    EXPECT_EQ(c.expected != "none", request.hasCookie("sessid"));
  }
}

TEST(Sessions, IdsAreRandomAndOfTheAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = Sessions::newId();
    ASSERT_EQ(30u, id.size());
    EXPECT_EQ(std::string::npos, id.find_first_not_of(Sessions::ID_ALPHABET)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(200u, seen.size());
}

TEST(Sessions, LeastRecentlyUsedGoesFirstBeyondTheCap) {
  Sessions sessions;
  auto newClient = [&sessions]() {
    Request request("GET", "/", {}, "");
    StreamResponse response;
    sessions.get(request, response);
    std::string cookie = response.getHeader("Set-cookie");
    return cookie.substr(7, 30);
  };
  auto returning = [&sessions](const std::string& id) {
    Request request("GET", "/", {{"Cookie", "sessid=" + id}}, "");
    StreamResponse response;
    sessions.get(request, response);
    return !response.hasHeader("Set-cookie");  // still known
  };
  std::string first = newClient();
  std::string second = newClient();
  for (std::size_t i = 2; i < Sessions::MAX_SESSIONS; ++i) newClient();
  EXPECT_TRUE(returning(first));  // now the most recently used
  newClient();                    // one too many: the least recently used goes
  EXPECT_EQ(Sessions::MAX_SESSIONS, sessions.size());
  EXPECT_TRUE(returning(first));
  EXPECT_FALSE(returning(second));
}

TEST(Sessions, CollectedOnThe101stRequestWhenIdleOverAnHour) {
  VirtualClock clock(1700000000, VirtualClock::Mode::MANUAL);
  setCurrentClock(&clock);
  Sessions sessions;
  TestController controller;
  controller.setSessions(&sessions);
  controller.setup();
  auto hello = [&controller](const std::string& cookie) {
    Request request("GET", "/hello/", {{"Cookie", "sessid=" + cookie}}, "");
    std::unique_ptr<Response> response(controller.process(request));
    std::string header = response->getHeader("Set-cookie");
    return header.empty() ? cookie : header.substr(7, 30);
  };
  std::string idle = hello("");
  clock.setTime(1700000000 + 3000);
  std::string recent = hello("");
  clock.setTime(1700000000 + 3601);
  for (int request = 3; request <= 100; ++request) hello(recent);
  EXPECT_EQ(2u, sessions.size());
  hello(recent);  // the 101st
  EXPECT_EQ(1u, sessions.size());
  EXPECT_EQ(recent, hello(recent));
  EXPECT_NE(idle, hello(idle));
  setCurrentClock(nullptr);
}

// A multipart body as a browser sends it.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string body;
  for (const auto& file : files) {
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file.first +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + file.second + "\r\n";
  }
  return body + "--XyZ--\r\n";
}

Request uploadRequest(const std::string& body) {
  return Request("POST", "/upload/", {{"Content-Type", "multipart/form-data; boundary=XyZ"}}, body);
}

int failureCode(Request& request, const std::string& directory) {
  try {
    request.handleUploads(directory);
  } catch (const HttpError& error) {
    return error.getCode();
  }
  return 0;
}

TEST(Uploads, FirstPartIsStreamedToATemporaryFileAndSavedByRename) {
  TempDirectory directory;
  // Bytes of every value, and lines that look like a boundary but are not.
  std::string package = std::string(100000, '\0') + "\r\n--XyY\r\n--Xy" + std::string(5, '\xff');
  Request request = uploadRequest(multipart({{"firmware.deb", package}, {"second.deb", "two"}}));
  request.handleUploads(directory.path());
  ASSERT_EQ(1u, request.uploadFiles.size());
  EXPECT_EQ("firmware.deb", request.uploadFiles[0].getName());
  EXPECT_FALSE(std::filesystem::exists(directory.file("firmware.deb")));
  request.uploadFiles[0].saveTo(directory.path());
  EXPECT_TRUE(package == readWholeFile(directory.file("firmware.deb")));  // binary: no dump on failure
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(directory.path()), {}));
}

TEST(Uploads, BrokenBodiesAndBadNamesLeaveNothing) {
  TempDirectory directory;
  std::string whole = multipart({{"firmware.deb", std::string(50000, 'p')}});
  Request broken = uploadRequest(whole.substr(0, 30000));
  EXPECT_EQ(400, failureCode(broken, directory.path()));
  for (const char* name : {"", ".", "..", "dir/", "a\\b", "bell\x07", "tab\tname"}) {
    Request request = uploadRequest(multipart({{name, "x"}}));
    EXPECT_EQ(400, failureCode(request, directory.path())) << name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(directory.path()));

  Request notMultipart("POST", "/upload/", {{"Content-Type", "application/json"}}, "{}");
  EXPECT_EQ(0, failureCode(notMultipart, directory.path()));
  EXPECT_TRUE(notMultipart.uploadFiles.empty());

  writeWholeFile(directory.file("a-file"), "");
  Request unwritable = uploadRequest(whole);
  EXPECT_EQ(500, failureCode(unwritable, directory.file("a-file/below")));
}

TEST(Uploads, NamesAreReducedToTheirLastComponent) {
  EXPECT_EQ("firmware.deb", Request::safeFileName("firmware.deb"));
  EXPECT_EQ("passwd", Request::safeFileName("../../etc/passwd"));
  EXPECT_EQ("x.deb", Request::safeFileName("/var/www/data/x.deb"));
  EXPECT_EQ("", Request::safeFileName("C:\\fw.deb"));
}

}  // namespace
