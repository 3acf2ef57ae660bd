/*
 * Tests the web layer both over a real socket and through its classes directly. The ServerTest
 * fixture starts a Server on an OS-chosen loopback port, with a temporary www directory as
 * document root and TestController's routes registered. Each fixture test sends raw HTTP bytes
 * through httpExchange and compares the exact bytes that come back. The remaining tests call
 * Request, Sessions, Utils and Server's static host checks with no socket at all. The slow and
 * hold routes park server worker threads until the test releases them, so a test must release them
 * before the fixture's TearDown stops the server.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
#include "web/Utils.h"
#include "web/WebController.h"

using namespace Mongoose;

namespace {

// A controller with one route per behaviour under test.
class TestController : public WebController {
 public:
  // Every path ends in a slash, and OnlyExactRoutesAreClaimed relies on that: "/hello" without it
  // must fall through to a 404. Each handler binds a member function of this controller to one
  // method and one path.
  void setup() override {
    using Handler = RequestHandler<TestController, StreamResponse>;
    registerRoute("GET", "/hello/", new Handler(this, &TestController::hello));
    registerRoute("POST", "/login/", new Handler(this, &TestController::login));
    registerRoute("GET", "/throw-string/", new Handler(this, &TestController::throwString));
    registerRoute("GET", "/throw-int/", new Handler(this, &TestController::throwInt));
    registerRoute("POST", "/too-large/", new Handler(this, &TestController::readBody));
    registerRoute("GET", "/slow/", new Handler(this, &TestController::slow));
    registerRoute("GET", "/hold/", new Handler(this, &TestController::hold));
  }
  // The reply depends only on whether getSession finds a known session for the request's cookie,
  // which is how the login test shows that a cookie was accepted.
  void hello(Request& request, StreamResponse& response) {
    response << (request.getSession() != nullptr ? "hello again\n" : "hello\n");
  }
  // renew writes the Set-cookie header that sessionIdOfCookieLine and logIn parse the new id from.
  void login(Request& request, StreamResponse& response) { sessions->renew(request, response); }
  // Writes output before throwing, so the 500 test shows that the partial body is replaced rather
  // than sent along with the error.
  void throwString(Request&, StreamResponse& response) {
    response << "partly written";
    throw std::string("the tank is empty");
  }
  // An int is neither a string nor a std::exception, so it exercises the catch-all path that
  // answers "Unknown error".
  void throwInt(Request&, StreamResponse&) { throw 42; }
  // Replies with the body's byte count, so a body of "abc" comes back as "3".
  void readBody(Request& request, StreamResponse& response) { response << request.getData().size(); }
  // Holds its worker until released.
  void slow(Request&, StreamResponse& response) {
    // Blocks this worker on the gate until the test calls slowRoute.release(), after having seen
    // the arrival through waitForArrival.
    slowRoute.arriveAndWait();
    response << "slow\n";
  }
  // Holds any number of workers until released.
  void hold(Request&, StreamResponse& response) {
    // The count and the release flag share one mutex and one condition variable in both
    // directions, so notify_all is needed to wake both the waiting test and every parked worker.
    std::unique_lock<std::mutex> lock(holdMutex);
    ++held;
    holdChanged.notify_all();
    // The predicate form rechecks holdReleased after each wakeup, so a notification about a
    // changed count does not let the worker out early.
    holdChanged.wait(lock, [this] { return holdReleased; });
    response << "held\n";
  }
  bool waitForHeld(int count) {
    std::unique_lock<std::mutex> lock(holdMutex);
    // Returns false after 30 seconds. The check is for equality, so a count that has gone past the
    // target also gives false.
    return holdChanged.wait_for(lock, std::chrono::seconds(30), [&] { return held == count; });
  }
  void releaseHeld() {
    std::lock_guard<std::mutex> lock(holdMutex);
    // holdReleased is never reset, so any later request to /hold/ on this controller answers at
    // once.
    holdReleased = true;
    holdChanged.notify_all();
  }
  // The gate that /slow/ waits on, as used by ASlowHandlerHoldsUpNoOtherRequest.
  ThreadGate slowRoute;
  std::mutex holdMutex;
  std::condition_variable holdChanged;
  // The number of /hold/ requests parked so far. It is read and written only under holdMutex.
  int held = 0;
  bool holdReleased = false;
};

// Members are destroyed in reverse order of declaration, so server_ goes before controller_ and
// root_, which it still points at while it runs.
class ServerTest : public testing::Test {
 protected:
  // The www directory and page.txt must exist before the server is built, because the server is
  // given that directory as its document root.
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
  // Each extra header line must end in CRLF; the final CRLF appended here closes the request head.
  std::string get(const std::string& url, const std::string& extraHeaders = "") {
    return httpExchange(port_, "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n");
  }

  // The temporary root that holds the www directory served in every fixture test.
  TempDirectory root_;
  TestController controller_;
  std::unique_ptr<Server> server_;
  int port_ = 0;
};

// The session id in a "Set-cookie" line of the exact form the server writes:
// 30 characters of the session alphabet, then the cookie's attributes. Empty
// when the response has no such line.
std::string sessionIdOfCookieLine(const std::string& wire) {
  // Accepts only the exact form the server writes: the prefix, 30 characters of the alphabet, then
  // exactly this attribute suffix and the line end.
  const std::string prefix = "Set-cookie: sessid=";
  const std::string suffix = "; path=/; HttpOnly; SameSite=Strict\r\n";
  const std::string alphabet = "abcdeghijklmnpqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::size_t start = wire.find(prefix);
  if (start == std::string::npos) return "";
  // substr gives fewer than 30 characters when the response ends early, which the size check below
  // turns into an empty result.
  std::string id = wire.substr(start + prefix.size(), 30);
  if (id.size() != 30 || id.find_first_not_of(alphabet) != std::string::npos) return "";
  // The suffix must follow the id directly, so an id longer than 30 characters also fails here.
  if (wire.compare(start + prefix.size() + 30, suffix.size(), suffix) != 0) return "";
  return id;
}

// Route responses use HTTP/1.0 and an exact header set. "hello\n" is 6 bytes, which gives
// Content-Length: 6.
TEST_F(ServerTest, ResponseBytesAreJsonNeverSniffedOrKeptAndCarryNoSessionUntilALogin) {
  const std::string head =
      "HTTP/1.0 200\r\nCache-Control: no-store\r\nContent-Length: 6\r\n"
      "Content-Type: application/json; charset=utf-8\r\n";
  EXPECT_EQ(head + "X-Content-Type-Options: nosniff\r\n\r\nhello\n", get("/hello/"));
  // An anonymous request must not create a session.
  EXPECT_EQ(0u, server_->getSessions().size());

  // This request carries no Host header. An empty host counts as the machine's own, so it is
  // served.
  std::string login = httpExchange(port_, "POST /login/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  std::string sessionId = sessionIdOfCookieLine(login);
  ASSERT_FALSE(sessionId.empty()) << login;
  // The session cookie sits among other cookies, so the lookup is by cookie name and not by
  // position.
  std::string again = get("/hello/", "Cookie: theme=dark; sessid=" + sessionId + "\r\n");
  EXPECT_EQ("hello again\n", httpBody(again));
  // A known session is not renewed, so no new cookie is sent and the count stays at one.
  EXPECT_EQ(std::string::npos, again.find("Set-cookie")) << again;
  EXPECT_EQ(1u, server_->getSessions().size());
}

// Route answers begin "HTTP/1.0" while the static handler's 404 begins "HTTP/1.1", so the
// status-line prefixes differ on purpose.
TEST_F(ServerTest, OnlyExactRoutesAreClaimed) {
  EXPECT_EQ("HTTP/1.0 200", get("/hello/").substr(0, 12));
  EXPECT_EQ("static\n", httpBody(get("/page.txt")));
  // A missing trailing slash, a different case, an extra segment and a websocket path each miss
  // every route and fall through to static files, where nothing matches.
  for (const char* request : {"GET /hello HTTP/1.1\r\n\r\n", "GET /HELLO/ HTTP/1.1\r\n\r\n",
                              "GET /hello/x HTTP/1.1\r\n\r\n", "GET /websocket HTTP/1.1\r\n\r\n"}) {
    EXPECT_EQ("HTTP/1.1 404", httpExchange(port_, request).substr(0, 12)) << request;
  }
  // Another method than a route's is no static file to read either.
  EXPECT_EQ("HTTP/1.0 405", httpExchange(port_, "POST /hello/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n").substr(0, 12));
  // Percent-encoding and dot segments are resolved before the match.
  EXPECT_EQ("HTTP/1.0 200", get("/x/../%68ello/").substr(0, 12));
}

TEST_F(ServerTest, PagesAreNeitherSniffedNorFramed) {
  std::string wire = get("/page.txt");
  // Adding 2 to the position of the blank line keeps the CRLF of the last header, so searches for
  // "\r\nName: value\r\n" also match that last line. If no blank line is found, npos + 2 wraps
  // around to 1 and only the first byte is kept.
  std::string head = wire.substr(0, wire.find("\r\n\r\n") + 2);
  EXPECT_NE(std::string::npos, head.find("\r\nX-Content-Type-Options: nosniff\r\n")) << head;
  EXPECT_NE(std::string::npos, head.find("\r\nContent-Security-Policy: default-src 'none';")) << head;
  EXPECT_NE(std::string::npos, head.find("frame-ancestors 'none'\r\n")) << head;
}

// The header block of a response, each line ending in CRLF.
std::string headOf(const std::string& wire) { return wire.substr(0, wire.find("\r\n\r\n") + 2); }

// Names of the form stem, dash, eight capitals or digits, extension are treated as content-hashed.
// They get a one-year immutable cache and their .gz copy when the client accepts gzip.
TEST_F(ServerTest, HashedScriptsAreKeptLongAndSentCompressedWhereTakenEverythingElseIsRevalidated) {
  writeWholeFile(root_.file("www/app-ABCD2345.js"), "plain script\n");
  writeWholeFile(root_.file("www/app-ABCD2345.js.gz"), "gzip bytes");
  writeWholeFile(root_.file("www/chunk-QWER7890.css"), "plain style\n");
  writeWholeFile(root_.file("www/app-abcd2345.js"), "no hash\n");
  struct Case {
    const char* url;
    const char* acceptEncoding;  // "" for no header
    const char* body;
    const char* contentEncoding;  // "" for none
    const char* contentType;
  } cases[] = {
      {"/app-ABCD2345.js", "gzip, deflate, br", "gzip bytes", "gzip", "application/javascript"},
      {"/app-ABCD2345.js", "", "plain script\n", "", "application/javascript"},
      {"/app-ABCD2345.js", "deflate, gzip;q=0", "plain script\n", "", "application/javascript"},
      {"/app-ABCD2345.js", "GZIP;q=0.5", "gzip bytes", "gzip", "application/javascript"},
      // No compressed copy: the plain file.
      {"/chunk-QWER7890.css", "gzip", "plain style\n", "", "text/css"},
  };
  for (const Case& c : cases) {
    // An empty acceptEncoding sends no Accept-Encoding header at all, which differs from sending
    // an empty one.
    std::string accept = *c.acceptEncoding ? std::string("Accept-Encoding: ") + c.acceptEncoding + "\r\n" : "";
    std::string wire = get(c.url, accept);
    std::string head = headOf(wire);
    // Every EXPECT in this iteration reports the URL, the encoding and the response head when it
    // fails.
    SCOPED_TRACE(std::string(c.url) + " " + c.acceptEncoding + "\n" + head);
    EXPECT_EQ("HTTP/1.0 200", wire.substr(0, 12));
    EXPECT_EQ(c.body, httpBody(wire));
    EXPECT_NE(std::string::npos, head.find("\r\nCache-Control: public, max-age=31536000, immutable\r\n"));
    EXPECT_NE(std::string::npos, head.find("\r\nVary: Accept-Encoding\r\n"));
    EXPECT_NE(std::string::npos, head.find(std::string("\r\nContent-Type: ") + c.contentType + "\r\n"));
    // Content-Encoding must appear exactly when the case expects the gzip copy. For example,
    // "gzip;q=0" refuses it, while "GZIP;q=0.5" is accepted regardless of case.
    EXPECT_EQ(*c.contentEncoding != '\0', head.find("\r\nContent-Encoding: gzip\r\n") != std::string::npos);
  }
  // "gzip bytes" is 10 bytes, so Content-Length: 10 shows that HEAD chose the compressed copy
  // while sending no body.
  std::string head = httpExchange(port_, "HEAD /app-ABCD2345.js HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n");
  EXPECT_NE(std::string::npos, head.find("\r\nContent-Length: 10\r\n")) << head;
  EXPECT_EQ("", httpBody(head));

  // The page, files without a hash and a missing hashed name are CivetWeb's:
  // checked on every use (an unchanged file answers 304), or not found.
  for (const char* url : {"/page.txt", "/app-abcd2345.js"}) {
    std::string wire = get(url, "Accept-Encoding: gzip\r\n");
    EXPECT_NE(std::string::npos, headOf(wire).find("\r\nCache-Control: no-cache\r\n")) << wire;
    std::size_t tag = wire.find("Etag: ");
    ASSERT_NE(std::string::npos, tag) << wire;
    // Skips the 6 characters of "Etag: " and takes the rest of that line.
    std::string etag = wire.substr(tag + 6, wire.find("\r\n", tag) - tag - 6);
    EXPECT_EQ("HTTP/1.1 304", get(url, "If-None-Match: " + etag + "\r\n").substr(0, 12)) << url;
  }
  // A hashed name with no file behind it is a 404, even though gzip is accepted.
  EXPECT_EQ("HTTP/1.1 404", get("/app-ZZZZ9999.js", "Accept-Encoding: gzip\r\n").substr(0, 12));
  // Names near the pattern are no hashed names, whatever lies beside them.
  writeWholeFile(root_.file("www/-ABCD2345.js"), "no stem\n");
  writeWholeFile(root_.file("www/app.ABCD2345.js"), "dot\n");
  // These are a name with no stem, a dot in place of the dash, the .gz file asked for directly,
  // and a hash one character short. None of them may be marked immutable.
  for (const char* url : {"/-ABCD2345.js", "/app.ABCD2345.js", "/app-ABCD2345.js.gz", "/app-ABCD234.js"}) {
    EXPECT_EQ(std::string::npos, get(url).find("immutable")) << url;
  }
}

// Files an attacker would like the server to run or obey: none is.
TEST_F(ServerTest, IncludesScriptsPasswordFilesPutAndWebSocketsAreOff) {
  writeWholeFile(root_.file("www/secret.txt"), "loginPassword\n");
  writeWholeFile(root_.file("www/page.shtml"), "<!--#exec \"echo RAN\" --><!--#include virtual=\"secret.txt\" -->\n");
  writeWholeFile(root_.file("www/run.cgi"), "#!/bin/sh\necho 'Content-Type: text/plain'\necho\necho RAN\n");
  // Making the script executable means that a CGI handler would run it if one were on. The check
  // below expects the source to be returned instead.
  std::filesystem::permissions(root_.file("www/run.cgi"), std::filesystem::perms::owner_all);
  std::filesystem::create_directories(root_.file("www/locked"));
  // A password file in the directory does not put it behind authentication: the file next to it is
  // still served as "open".
  writeWholeFile(root_.file("www/locked/.htpasswd"), "admin:zephyrix:0123456789abcdef0123456789abcdef\n");
  writeWholeFile(root_.file("www/locked/file.txt"), "open\n");

  std::string include = get("/page.shtml");
  EXPECT_EQ(std::string::npos, include.find("RAN\n")) << include;
  EXPECT_EQ(std::string::npos, include.find("loginPassword")) << include;
  std::string cgi = httpBody(get("/run.cgi"));
  // rfind with position 0 returns 0 only when the body starts with the shebang line, that is, when
  // the script was sent unrun.
  EXPECT_EQ(0u, cgi.rfind("#!/bin/sh", 0)) << cgi;
  EXPECT_EQ("open\n", httpBody(get("/locked/file.txt")));

  std::string put = httpExchange(port_, "PUT /new.shtml HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\nhi");
  // "HTTP/1.x " is 9 characters, so index 9 is the first digit of the status code, and a PUT must
  // not get a 2xx. at() throws if the reply is shorter than that.
  EXPECT_NE('2', put.at(9)) << put;
  EXPECT_FALSE(std::filesystem::exists(root_.file("www/new.shtml")));
  std::string upgrade = get("/websocket",
                            "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n");
  // Any status other than 101 means the upgrade was not performed.
  EXPECT_EQ(std::string::npos, upgrade.find(" 101")) << upgrade;
}

// "[500] Server internal error: " is 29 bytes. Adding "the tank is empty" (17) gives 46, and
// adding "Unknown error" (13) gives 42.
TEST_F(ServerTest, ThrownStringsAndOtherExceptionsBecome500) {
  const std::string head = "HTTP/1.0 500\r\nCache-Control: no-store\r\nContent-Length: ";
  const std::string tail = "\r\nX-Content-Type-Options: nosniff\r\n\r\n[500] Server internal error: ";
  EXPECT_EQ(head + "46" + tail + "the tank is empty", get("/throw-string/"));
  EXPECT_EQ(head + "42" + tail + "Unknown error", get("/throw-int/"));
}

TEST_F(ServerTest, BodiesOverTheCapAreRefusedWith413) {
  // One byte over the cap, declared up front in Content-Length.
  std::string large(Request::MAX_BODY_SIZE + 1, 'x');
  std::string declared = httpExchange(
      port_, "POST /too-large/ HTTP/1.1\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n" + large);
  EXPECT_EQ("HTTP/1.0 413", declared.substr(0, 12));
  std::string chunked = "POST /too-large/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 17 chunks of 0x1000 bytes make 69632 bytes, sent without a declared length. The test expects
  // this total to exceed the cap as well.
  for (int i = 0; i < 17; ++i) chunked += "1000\r\n" + std::string(0x1000, 'x') + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ("HTTP/1.0 413", httpExchange(port_, chunked).substr(0, 12));
  // A small body still reaches the handler after the refusals above.
  EXPECT_EQ("3", httpBody(httpExchange(port_, "POST /too-large/ HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc")));
}

TEST_F(ServerTest, ASlowHandlerHoldsUpNoOtherRequest) {
  // Runs on its own thread, because the request blocks until the gate is released.
  auto slow = std::async(std::launch::async, [this] { return get("/slow/"); });
  // Waits until the slow handler is actually holding a worker, so the 20 requests below really run
  // alongside it.
  ASSERT_TRUE(controller_.slowRoute.waitForArrival());
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ("hello\n", httpBody(get("/hello/")));
  }
  controller_.slowRoute.release();
  EXPECT_EQ("slow\n", httpBody(slow.get()));
}

// One address holding its share of the workers is refused more, while
// another address is served.
TEST_F(ServerTest, RequestsAtATimeAreCappedPerAddress) {
  // Exactly the per-address limit of requests is parked in /hold/, all from 127.0.0.1.
  std::vector<std::future<std::string>> holders;
  for (int i = 0; i < Server::MAX_REQUESTS_PER_ADDRESS; ++i) {
    holders.push_back(std::async(std::launch::async, [this] { return get("/hold/"); }));
  }
  // Waits until every one of them holds a worker before it probes the limit.
  ASSERT_TRUE(controller_.waitForHeld(Server::MAX_REQUESTS_PER_ADDRESS));
  EXPECT_EQ("HTTP/1.0 503", get("/hello/").substr(0, 12));
  // The limit covers static files as well as routes.
  EXPECT_EQ("HTTP/1.0 503", get("/page.txt").substr(0, 12));
  // A request from another loopback address is counted separately and is served.
  EXPECT_EQ("hello\n", httpBody(httpExchangeFrom("127.0.0.2", port_, "GET /hello/ HTTP/1.1\r\n\r\n")));
  controller_.releaseHeld();
  // get() on each future waits until that held request has finished.
  for (auto& holder : holders) EXPECT_EQ("held\n", httpBody(holder.get()));
  // The count is given back as each request ends.
  EXPECT_EQ("hello\n", httpBody(get("/hello/")));
}

// Each case is tried against both a route and a static file, so both paths apply the same host and
// origin rules.
TEST_F(ServerTest, RequestsForAnotherHostOrFromAnotherOriginAreRefused) {
  struct Case {
    std::string headers;
    bool served;
  } cases[] = {
      {"", true},
      {"Host: 127.0.0.1:9090\r\n", true},
      {"Host: localhost\r\nOrigin: http://localhost:9090\r\n", true},
      {"Host: evil.example\r\n", false},
      {"Host: 127.0.0.1.evil.example\r\n", false},
      {"Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n", false},
      {"Host: 127.0.0.1\r\nOrigin: null\r\n", false},
  };
  for (const Case& c : cases) {
    for (const char* url : {"/hello/", "/page.txt"}) {
      std::string wire = httpExchange(port_, std::string("GET ") + url + " HTTP/1.1\r\n" + c.headers + "\r\n");
      // Characters 9 to 11 of the reply are its three-digit status code.
      EXPECT_EQ(c.served ? "200" : "403", wire.substr(9, 3)) << url << " " << c.headers;
    }
  }
}

// Checks host and origin strings without a server.
TEST(OwnHost, AddressesAndNamesOfThisMachineOnly) {
  char name[256] = "";
  // The buffer starts zeroed, and passing one byte less than its size keeps a terminating zero
  // even if the name is cut short.
  ASSERT_EQ(0, ::gethostname(name, sizeof name - 1));
  struct Case {
    std::string host;
    bool own;
  } hosts[] = {
      {"", true},           {"127.0.0.1", true},      {"127.0.0.1:9090", true},       {"LocalHost:80", true},
      {"[::1]:9090", true}, {name, true},             {std::string(name) + ".local", true},
      {"localhost.", true}, {"192.0.2.1", false},     {"evil.example", false},        {"[::1", false},
      {"127.0.0.1@evil", false}, {"localhost.evil.example", false},
  };
  // An empty host, a port suffix, mixed-case localhost, a trailing dot, bracketed IPv6 and this
  // machine's name (with ".local") count as own. A missing bracket, text after "@" and a foreign
  // suffix after localhost do not.
  for (const Case& c : hosts) EXPECT_EQ(c.own, Server::isOwnHost(c.host)) << c.host;
  struct Origin {
    std::string origin;
    bool own;
  } origins[] = {
      {"", true},
      {"http://127.0.0.1:9090", true},
      {"HTTPS://localhost", true},
      {"null", false},
      {"http://evil.example", false},
      {"ftp://127.0.0.1", false},
      {"http://127.0.0.1/path", false},
      {"http://", false},
  };
  // An absent origin passes. Otherwise only http or https (in any case) with an own host and no
  // path is accepted; "null" and an empty authority are refused.
  for (const Origin& c : origins) EXPECT_EQ(c.own, Server::isOwnOrigin(c.origin)) << c.origin;
}

// getCookie returns the fallback "none" when nothing matches, and hasCookie must agree with it in
// every case.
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
  // The cookie name matches regardless of case, quotes around the value are removed, and a
  // trailing semicolon is tolerated. A longer name such as "xsessid" does not match, and the last
  // Cookie header wins.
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
    // Each id is 30 characters of ID_ALPHABET. 200 draws with no repeat is the check on
    // randomness.
    ASSERT_EQ(30u, id.size());
    EXPECT_EQ(std::string::npos, id.find_first_not_of(Sessions::ID_ALPHABET)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(200u, seen.size());
}

// A login from the address: the new session's id.
std::string logIn(Sessions& sessions, const std::string& address) {
  // The fifth argument is the client address, which the per-address session cap is keyed on.
  Request request("POST", "/login/", {}, "", address);
  StreamResponse response;
  sessions.renew(request, response);
  // The header value starts with "sessid=", which is 7 characters, so the 30 characters after it
  // are the id.
  return response.getHeader("Set-cookie").substr(7, 30);
}

bool isKnown(Sessions& sessions, const std::string& id) {
  // A lookup through find also counts as a use, so calling isKnown changes which session is least
  // recently used.
  Request request("GET", "/", {{"Cookie", "sessid=" + id}}, "");
  return sessions.find(request) != nullptr;
}

TEST(Sessions, LeastRecentlyUsedGoesFirstBeyondTheCaps) {
  Sessions sessions;
  // Every address with its own few sessions up to the overall cap.
  auto address = [](std::size_t i) { return "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250); };
  std::string first = logIn(sessions, address(0));
  std::string second = logIn(sessions, address(1));
  for (std::size_t i = 2; i < Sessions::MAX_SESSIONS; ++i) logIn(sessions, address(i));
  // After touching the first session, the second becomes the least recently used.
  EXPECT_TRUE(isKnown(sessions, first));  // now the most recently used
  // Login number MAX_SESSIONS + 1 evicts exactly that second session, and the total stays at the
  // cap.
  logIn(sessions, address(Sessions::MAX_SESSIONS));  // one too many: the least recently used goes
  EXPECT_EQ(Sessions::MAX_SESSIONS, sessions.size());
  EXPECT_TRUE(isKnown(sessions, first));
  EXPECT_FALSE(isKnown(sessions, second));

  // One address cannot push out another's sessions: its own oldest go.
  std::vector<std::string> mine;
  // MAX_SESSIONS_PER_ADDRESS + 1 logins from one address evict that address's own oldest session
  // instead of anyone else's.
  for (std::size_t i = 0; i <= Sessions::MAX_SESSIONS_PER_ADDRESS; ++i) mine.push_back(logIn(sessions, "10.9.9.9"));
  EXPECT_FALSE(isKnown(sessions, mine.front()));
  for (std::size_t i = 1; i < mine.size(); ++i) EXPECT_TRUE(isKnown(sessions, mine[i])) << i;
  EXPECT_TRUE(isKnown(sessions, first));
}

// Drives requests through controller.process, which returns a Response the caller owns, hence the
// unique_ptr.
TEST(Sessions, AnonymousRequestsCreateNoneAndEvictNoLogin) {
  Sessions sessions;
  TestController controller;
  controller.setSessions(&sessions);
  controller.setup();
  std::string installer = logIn(sessions, "192.168.1.20");
  // MAX_SESSIONS + 1 anonymous requests would be enough to evict the login if each one created a
  // session.
  for (std::size_t i = 0; i <= Sessions::MAX_SESSIONS; ++i) {
    Request request("GET", "/hello/", {}, "", "192.168.1.66");
    std::unique_ptr<Response> response(controller.process(request));
    ASSERT_FALSE(response->hasHeader("Set-cookie"));
  }
  EXPECT_EQ(1u, sessions.size());
  EXPECT_TRUE(isKnown(sessions, installer));

  // A logout forgets the session and tells the browser to drop its cookie.
  Request logout("POST", "/logout/", {{"Cookie", "sessid=" + installer}}, "");
  StreamResponse response;
  // end forgets the session and sets a cookie that is empty with Max-Age=0, so the browser drops
  // its own copy.
  sessions.end(logout, response);
  EXPECT_FALSE(isKnown(sessions, installer));
  EXPECT_EQ("sessid=; path=/; Max-Age=0; HttpOnly; SameSite=Strict", response.getHeader("Set-cookie"));
}

// Uses a manual VirtualClock so that the times are exact, and removes it again at the end so other
// tests use the normal clock.
TEST(Sessions, CollectedOnThe101stRequestWhenIdleOverAnHour) {
  VirtualClock clock(1700000000, VirtualClock::Mode::MANUAL);
  setCurrentClock(&clock);
  Sessions sessions;
  TestController controller;
  controller.setSessions(&sessions);
  controller.setup();
  // The response is discarded at once; only the effect on the sessions matters here.
  auto hello = [&controller](const std::string& cookie) {
    Request request("GET", "/hello/", {{"Cookie", "sessid=" + cookie}}, "");
    std::unique_ptr<Response> response(controller.process(request));
  };
  std::string idle = logIn(sessions, "10.0.0.1");
  // At t0 + 3601, the session from t0 has been idle 3601 seconds, over the hour, while the one
  // from t0 + 3000 has been idle only 601.
  clock.setTime(1700000000 + 3000);
  std::string recent = logIn(sessions, "10.0.0.2");
  clock.setTime(1700000000 + 3601);
  // A hundred processed requests leave both sessions in place. The sweep is expected on the 101st
  // and not before it.
  for (int request = 1; request <= 100; ++request) hello(recent);
  EXPECT_EQ(2u, sessions.size());
  hello(recent);  // the 101st
  EXPECT_EQ(1u, sessions.size());
  EXPECT_TRUE(isKnown(sessions, recent));
  EXPECT_FALSE(isKnown(sessions, idle));
  setCurrentClock(nullptr);
}

// A multipart body as a browser sends it.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& files) {
  // Each file becomes one part named "file" with boundary XyZ. The closing "--XyZ--" line ends the
  // body.
  std::string body;
  for (const auto& file : files) {
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file.first +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + file.second + "\r\n";
  }
  return body + "--XyZ--\r\n";
}

Request uploadRequest(const std::string& body) {
  // The boundary in this header must match the one that multipart writes.
  return Request("POST", "/upload/", {{"Content-Type", "multipart/form-data; boundary=XyZ"}}, body);
}

// Returns 0 when no HttpError is thrown; exceptions of any other type propagate to the test.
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
  // After handleUploads the part exists only as a temporary file, and nothing appears under its
  // own name until saveTo is called.
  EXPECT_FALSE(std::filesystem::exists(directory.file("firmware.deb")));
  request.uploadFiles[0].saveTo(directory.path());
  // EXPECT_TRUE is used instead of EXPECT_EQ so that a failure does not print 100000 bytes.
  EXPECT_TRUE(package == readWholeFile(directory.file("firmware.deb")));  // binary: no dump on failure
  // Exactly one entry remains after saving, so the temporary file was renamed into place and not
  // left behind.
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(directory.path()), {}));
}

TEST(Uploads, BrokenBodiesAndBadNamesLeaveNothing) {
  TempDirectory directory;
  std::string whole = multipart({{"firmware.deb", std::string(50000, 'p')}});
  // Cutting the 50000-byte part at 30000 bytes loses the closing boundary, which gives a 400.
  Request broken = uploadRequest(whole.substr(0, 30000));
  EXPECT_EQ(400, failureCode(broken, directory.path()));
  // An empty name, dot names, a trailing slash, a backslash and control characters are each
  // refused with 400.
  for (const char* name : {"", ".", "..", "dir/", "a\\b", "bell\x07", "tab\tname"}) {
    Request request = uploadRequest(multipart({{name, "x"}}));
    EXPECT_EQ(400, failureCode(request, directory.path())) << name;
  }
  // None of the failed uploads may leave a file behind.
  EXPECT_TRUE(std::filesystem::is_empty(directory.path()));

  Request notMultipart("POST", "/upload/", {{"Content-Type", "application/json"}}, "{}");
  // A body that is not multipart is no error and yields no files.
  EXPECT_EQ(0, failureCode(notMultipart, directory.path()));
  EXPECT_TRUE(notMultipart.uploadFiles.empty());

  writeWholeFile(directory.file("a-file"), "");
  Request unwritable = uploadRequest(whole);
  // The target lies under a regular file, so it cannot be created, which gives a 500.
  EXPECT_EQ(500, failureCode(unwritable, directory.file("a-file/below")));
}

TEST(Uploads, OnlyTheSlotsNameAndSizeAreTaken) {
  TempDirectory directory;
  struct Case {
    std::string name;
    std::size_t size;
    int code;
  } cases[] = {
      {"firmware.deb", 1000, 0},
      {"page.shtml", 10, 400},
      {"firmware.deb.shtml", 10, 400},
      {"FIRMWARE.DEB", 10, 400},
      {"firmware.deb", 2000, 413},
  };
  for (const Case& c : cases) {
    Request request = uploadRequest(multipart({{c.name, std::string(c.size, 'p')}}));
    try {
      // Only a part named exactly "firmware.deb" and at most 1200 bytes is accepted. A different
      // name, including one that differs only in case, gives 400, and 2000 bytes gives 413.
      request.handleUploads(directory.path(), "firmware.deb", 1000 + 200);
      EXPECT_EQ(0, c.code) << c.name;
      ASSERT_EQ(1u, request.uploadFiles.size());
    } catch (const HttpError& error) {
      EXPECT_EQ(c.code, error.getCode()) << c.name << " " << c.size;
      EXPECT_TRUE(request.uploadFiles.empty());
    }
  }
  // Even the accepted upload, which is never saved, leaves nothing in the directory once its
  // request is gone.
  EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

TEST(Uploads, NamesAreReducedToTheirLastComponent) {
  // A name is cut to the part after its last '/'. A name with a backslash gives an empty result
  // instead of being split.
  EXPECT_EQ("firmware.deb", Request::safeFileName("firmware.deb"));
  EXPECT_EQ("passwd", Request::safeFileName("../../etc/passwd"));
  EXPECT_EQ("x.deb", Request::safeFileName("/var/www/data/x.deb"));
  EXPECT_EQ("", Request::safeFileName("C:\\fw.deb"));
}

// Checks that only well-formed UTF-8 is accepted: overlong forms, surrogates, code points past
// U+10FFFF, truncated sequences and bytes that never occur in UTF-8 are all rejected.
TEST(Utf8, WellFormedOnly) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII {\"a\": 1}", true},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\x9E", true},  // été € and a sun
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},                     // U+FFFF, U+10FFFF
      {"caf\xE9", false},                                           // Latin-1
      {"\x80", false},                                              // stray continuation
      {"\xC0\xAF", false},                                          // overlong "/"
      {"\xE0\x80\xAF", false},                                      // overlong, three bytes
      {"\xED\xA0\x80", false},                                      // a surrogate
      {"\xF4\x90\x80\x80", false},                                  // beyond U+10FFFF
      {"\xE2\x82", false},                                          // cut short
      {"\xFF", false},
  };
  // PrintToString shows the bytes escaped, since they may not print cleanly.
  for (const Case& c : cases) EXPECT_EQ(c.valid, Utils::isValidUtf8(c.text)) << testing::PrintToString(c.text);
}

// The depth is the highest count of open brackets and braces, ignoring those inside strings and
// taking escaped quotes and backslashes into account. "]]]]}}}[" giving 1 shows that unmatched
// closers do not push the count below zero, and 100000 unclosed braces must be counted without
// running out of stack.
TEST(JsonNesting, CountedOutsideStringsOnly) {
  struct Case {
    std::string text;
    int depth;
  } cases[] = {
      {"7", 0},
      {"{}", 1},
      {R"({"a": [1, {"b": [[]]}]})", 5},
      {R"({"a": "[[[[{{{{"})", 1},
      {R"({"a": "\"[[["})", 1},
      {R"({"a": "\\", "b": [[]]})", 3},
      {"]]]]}}}[", 1},
      {std::string(200, '[') + std::string(200, ']'), 200},
      {std::string(100000, '{'), 100000},
  };
  // Only the first 40 characters are printed on failure, because some inputs are 100000 characters
  // long.
  for (const Case& c : cases) EXPECT_EQ(c.depth, Utils::jsonNestingDepth(c.text)) << c.text.substr(0, 40);
}

}  // namespace
