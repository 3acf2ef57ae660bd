/*
 * Tests the HTTP API and its helpers: the per-address login throttle, the JSON merge of partial
 * settings, network and time-zone validation, then a live server on a loopback socket over a
 * simulated board. The server fixture builds one application for the whole suite, and a fresh
 * controller and server for each test, with the installer password set again before each. Helpers
 * post and get raw HTTP and pull the session cookie and status code from the reply. They also
 * snapshot the settings without the clock section, so tests can show that refused requests change
 * nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "src/api/ApiController.h"
#include "src/api/LoginThrottle.h"
#include "src/app/Zephyrix.h"
#include "src/app/ZephyrixFacade.h"
#include "src/settings/NetworkSettings.h"
#include "src/settings/Settings.h"
#include "src/settings/SettingsJson.h"
#include "support/BoardSandbox.h"
#include "support/HttpExchange.h"
#include "web/Server.h"

namespace {

// Parses text with the reader's default settings and records a test failure, showing the text,
// when parsing fails; the test goes on with whatever value was read.
Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  return value;
}

// The throttle is driven with an explicit clock value, so lockout lengths can be checked to the
// second without waiting.
TEST(LoginThrottle, LockoutsGrowPerAddressUpToTheCapAndARightPasswordEndsThem) {
  LoginThrottle throttle;
  LoginThrottle::TimePoint now{};
  for (int wrong = 1; wrong <= 4; ++wrong) {
    throttle.recordWrong("10.0.0.2", now);
    EXPECT_EQ(0, throttle.lockoutSecondsLeft("10.0.0.2", now));
  }
  // Each lockout in a row twice the one before, up to 15 minutes.
  for (long long expected : {30, 60, 120, 240, 480, 900, 900}) {
    // The first round adds only the attempts that, with the four above, make MAX_WRONG_ATTEMPTS.
    // Each later round is a full new run after the previous lockout ran out, and the lockout
    // doubles from 30 to 480, then stays at 900 twice to show the cap.
    for (int wrong = 1; wrong <= LoginThrottle::MAX_WRONG_ATTEMPTS - (expected == 30 ? 4 : 0); ++wrong) {
      throttle.recordWrong("10.0.0.2", now);
    }
    EXPECT_EQ(expected, throttle.lockoutSecondsLeft("10.0.0.2", now));
    // With half a second left, one second is reported, so a part second still counts as a whole
    // one.
    EXPECT_EQ(1, throttle.lockoutSecondsLeft("10.0.0.2", now + std::chrono::seconds(expected) -
                                                             std::chrono::milliseconds(500)));
    // An address that has not failed is never locked out.
    EXPECT_EQ(0, throttle.lockoutSecondsLeft("10.0.0.3", now));
    // Moving the clock by exactly the lockout's length ends it, as the next check shows.
    now += std::chrono::seconds(expected);
    EXPECT_EQ(0, throttle.lockoutSecondsLeft("10.0.0.2", now));
  }

  // A right password starts the address afresh.
  throttle.recordRight("10.0.0.2");
  // After recordRight, a full run of wrong attempts gives the first 30-second lockout again rather
  // than the next doubling.
  for (int wrong = 1; wrong <= LoginThrottle::MAX_WRONG_ATTEMPTS; ++wrong) throttle.recordWrong("10.0.0.2", now);
  EXPECT_EQ(30, throttle.lockoutSecondsLeft("10.0.0.2", now));
  for (int wrong = 1; wrong <= 4; ++wrong) throttle.recordWrong("10.0.0.4", now);
  throttle.recordRight("10.0.0.4");
  throttle.recordWrong("10.0.0.4", now);
  EXPECT_EQ(0, throttle.lockoutSecondsLeft("10.0.0.4", now));
}

// Objects merge key by key at every depth, arrays and scalars in the overlay replace the base
// value whole, keys only in the overlay are added, and an empty overlay leaves the base unchanged.
TEST(SettingsMerge, ObjectsMemberByMemberOtherValuesReplaced) {
  struct Case {
    const char* base;
    const char* overlay;
    const char* merged;
  } cases[] = {
      {R"({"a": {"x": 1, "y": 2}, "b": 3})", R"({"a": {"y": 5}})", R"({"a": {"x": 1, "y": 5}, "b": 3})"},
      {R"({"a": {"x": [1, 2, 3]}})", R"({"a": {"x": [9]}})", R"({"a": {"x": [9]}})"},
      {R"({"a": {"x": 1}})", R"({"a": 7})", R"({"a": 7})"},
      {R"({"a": 1})", R"({"b": {"c": true}})", R"({"a": 1, "b": {"c": true}})"},
      {R"({"a": 1})", R"({})", R"({"a": 1})"},
  };
  for (const Case& c : cases) {
    // The overlay is printed on failure to tell the cases apart.
    EXPECT_EQ(parse(c.merged), SettingsJson::merge(parse(c.base), parse(c.overlay))) << c.overlay;
  }
}

// The first document sets every field validly. Each other one breaks a single field: an octet
// outside 0..255, a dotted string, three octets, a fraction, a number larger than a signed 64-bit
// integer holds, an SSID or passphrase with a quote or newline, a wrong type, an unknown type
// value, and a top-level array.
TEST(NetworkValidation, NamesTheFieldThatCannotBeApplied) {
  struct Case {
    const char* document;
    const char* field;  // "" when valid
  } cases[] = {
      {R"({"networkType": 1, "addressType": 1, "staticIpAddress": [10, 0, 0, 2], "subnetMask": [255, 0, 0, 0],
           "gatewayIpAddress": [10, 0, 0, 1], "wifiEncryptionType": 2, "wifiSsid": "home", "wifiPassphrase": "p w"})",
       ""},
      {R"({"staticIpAddress": [10, 0, 0, 256]})", "staticIpAddress"},
      {R"({"gatewayIpAddress": [10, 0, -1, 1]})", "gatewayIpAddress"},
      {R"({"subnetMask": "255.255.255.0"})", "subnetMask"},
      {R"({"staticIpAddress": [10, 0, 0]})", "staticIpAddress"},
      {R"({"staticIpAddress": [10, 0, 0, 1.5]})", "staticIpAddress"},
      {R"({"staticIpAddress": [14856906103865271179, 0, 0, 2]})", "staticIpAddress"},
      {R"({"wifiSsid": "a\"b"})", "wifiSsid"},
      {R"({"wifiPassphrase": "line\nnetwork={"})", "wifiPassphrase"},
      {R"({"wifiSsid": 5})", "wifiSsid"},
      {R"({"networkType": 3})", "networkType"},
      {R"({"addressType": "static"})", "addressType"},
      {R"([])", "object"},
  };
  for (const Case& c : cases) {
    std::string reason = NetworkSettings::validate(parse(c.document));
    // An empty field name marks the valid document, which must give an empty reason; otherwise the
    // reason only has to mention the field.
    if (*c.field == '\0') {
      EXPECT_EQ("", reason) << c.document;
    } else {
      EXPECT_NE(std::string::npos, reason.find(c.field)) << c.document << " -> " << reason;
    }
  }
}

// Accepted names are zone paths of one or more parts; refused ones include empty and unknown
// names, parent-directory steps, absolute paths, a trailing slash, a bare region and trailing
// whitespace.
TEST(DatetimeValidation, ZoneNamesMustNameAZoneFile) {
  for (const char* name : {"US/Pacific", "UTC", "America/Argentina/Buenos_Aires", "Etc/GMT+5"}) {
    EXPECT_TRUE(ApiController::isTimeZoneName(name)) << name;
  }
  for (const char* name : {"", "Mars/Olympus", "../../etc/passwd", "/usr/share/zoneinfo/UTC", "US/../UTC", "US/",
                           "America", "US/Pacific ", "US/Pacific\n"}) {
    EXPECT_FALSE(ApiController::isTimeZoneName(name)) << name;
  }
}

// The whole API on a real socket over a simulated board, hit from several
// clients at once (the ThreadSanitizer build checks the handlers' sharing).
class ApiServerTest : public testing::Test {
 protected:
  // Built once for the suite, so settings changed by one test stay for the next; each test
  // compares against a snapshot taken at its own start instead of against defaults.
  static void SetUpTestSuite() {
    sandbox_ = new BoardSandbox();
    application = new Zephyrix();
    application->restoreState();
  }
  void SetUp() override {
    // Set again before every test because FactoryPasswordServesOnlyToSetANewOne clears the stored
    // hash and changes the password.
    ASSERT_TRUE(application->getSettings()->getLoginSettings()->setPassword(INSTALLER_PASSWORD));
    controller_ = std::make_unique<ApiController>(application);
    server_ = std::make_unique<Mongoose::Server>(0, sandbox_->file("/var/www").c_str());
    server_->registerController(controller_.get());
    server_->setOption("listening_port", "127.0.0.1:0");
    server_->start();
    port_ = server_->getListeningPort();
  }
  // Only the server stops; the application keeps its state for the next test.
  void TearDown() override { server_->stop(); }

  // Sends a raw HTTP/1.1 POST with the session cookie, empty for none, and an exact
  // Content-Length, and returns the whole reply as read off the socket.
  std::string post(const std::string& url, const std::string& body, const std::string& cookie) {
    return httpExchange(port_, "POST " + url + " HTTP/1.1\r\nCookie: sessid=" + cookie +
                                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  static std::string cookieOf(const std::string& wire) {
    std::size_t at = wire.find("Set-cookie: sessid=");
    EXPECT_NE(std::string::npos, at) << wire;
    // The value starts 19 characters after the match, the length of the header name up to and
    // including "sessid=", and is taken as 30 characters, the session id length the first server
    // test checks.
    return at == std::string::npos ? "" : wire.substr(at + 19, 30);
  }
  std::string login(const std::string& password = INSTALLER_PASSWORD) {
    Json::Value body;
    body["password"] = password;
    return cookieOf(post("/api/login/", Json::writeString(Json::StreamWriterBuilder(), body), ""));
  }
  std::string get(const std::string& url, const std::string& cookie = "") {
    return httpExchange(port_, "GET " + url + " HTTP/1.1\r\nCookie: sessid=" + cookie + "\r\n\r\n");
  }
  // The reply starts with "HTTP/1.0 ", nine characters, so the next three are the status code.
  static std::string code(const std::string& wire) { return wire.substr(9, 3); }
  // The settings but the clock's fields, which change by themselves.
  static Json::Value settingsNow() {
    Json::Value settings = application->getSettings()->getJsonObject();
    settings.removeMember("datetimeSettings");
    return settings;
  }

  static constexpr const char* INSTALLER_PASSWORD = "installer's own";

  static BoardSandbox* sandbox_;  // kept: the application outlives the tests
  std::unique_ptr<ApiController> controller_;
  std::unique_ptr<Mongoose::Server> server_;
  int port_ = 0;
};

BoardSandbox* ApiServerTest::sandbox_ = nullptr;

// Five readers each make 15 GETs without a session, while two writers share one session for ten
// settings posts and ten override posts each. Any reply that is not a 200 with a JSON body counts
// as a failure.
TEST_F(ApiServerTest, ConcurrentReadersAndWritersAllGetWholeAnswers) {
  std::string cookie = login();
  ASSERT_EQ(30u, cookie.size());
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  const char* readers[] = {"/api/status/system/", "/api/settings/", "/api/chart/system/", "/api/chart/energy/",
                           "/api/status/network/"};
  for (const char* url : readers) {
    clients.emplace_back([this, url, &failures] {
      for (int i = 0; i < 15; ++i) {
        std::string wire = httpExchange(port_, std::string("GET ") + url + " HTTP/1.1\r\n\r\n");
        // Thirteen characters include the carriage return, so the status line must end right after
        // 200.
        if (wire.compare(0, 13, "HTTP/1.0 200\r") != 0 || parse(httpBody(wire)).isNull()) ++failures;
      }
    });
  }
  for (int writer = 0; writer < 2; ++writer) {
    clients.emplace_back([this, writer, &cookie, &failures] {
      for (int i = 0; i < 10; ++i) {
        // Writer 0 posts 100 to 109 and writer 1 posts 120 to 129, so whichever writer finishes
        // last leaves 109 or 129.
        int temperature = 100 + writer * 20 + i;
        std::string body = R"({"operationSettings": {"solarRelaySettings": {"usefulCollectorTemperature": )" +
                           std::to_string(temperature) + "}}}";
        // A settings post that is taken answers with the JSON null and a newline.
        if (httpBody(post("/api/settings/", body, cookie)) != "null\n") ++failures;
        // Odd rounds enable the override and even rounds disable it, always with relay 1 closed
        // and pumps at 40 and 0.
        std::string override = std::string(R"({"enable": )") + (i % 2 ? "true" : "false") +
                               R"(, "relays": [true, false, false], "pumps": [40, 0]})";
        if (post("/api/override/", override, cookie).compare(0, 13, "HTTP/1.0 200\r") != 0) ++failures;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(0, failures.load());
  int saved = application->getSettings()->getJsonObject()["operationSettings"]["solarRelaySettings"]
                  ["usefulCollectorTemperature"]
                      .asInt();
  // Any other value would mean a post was lost or applied out of order.
  EXPECT_TRUE(saved == 109 || saved == 129) << saved;
}

// Two browsers, each posting only the group it changed: neither save puts
// back a value of the other.
TEST_F(ApiServerTest, PartialDocumentsOfTwoSessionsChangeOnlyTheirOwnValues) {
  // Two logins with the same password must get different session cookies.
  std::string phone = login();
  std::string laptop = login();
  ASSERT_NE(phone, laptop);
  // Every other key must match this snapshot, so a post that put back or reset another group's
  // value would show up in the comparison below.
  Json::Value before = settingsNow();
  EXPECT_EQ("null\n", httpBody(post("/api/settings/",
                                    R"({"operationSettings": {"solarRelaySettings": {"onDifferentialTemperature": 17}}})",
                                    phone)));
  EXPECT_EQ("null\n", httpBody(post("/api/settings/",
                                    R"({"operationSettings": {"relayTwoSettings": {"onTemperature": 131}}})", laptop)));
  Json::Value expected = before;
  expected["operationSettings"]["solarRelaySettings"]["onDifferentialTemperature"] = 17;
  expected["operationSettings"]["relayTwoSettings"]["onTemperature"] = 131;
  EXPECT_EQ(expected, settingsNow());
  // The pages learn the login state from the session route.
  Json::Value session = parse(httpBody(get("/api/session/", laptop)));
  EXPECT_TRUE(session["loggedIn"].asBool());
  EXPECT_FALSE(parse(httpBody(get("/api/session/", "")))["loggedIn"].asBool());
}

// Empty, truncated, a top-level array, two documents in a row, and a duplicate key: each of the
// five routes must answer 400 and load nothing.
TEST_F(ApiServerTest, EmptyAndInvalidJsonAreRefusedBeforeAnythingIsLoaded) {
  std::string cookie = login();
  Json::Value before = settingsNow();
  for (const char* body : {"", "{\"operationSettings\": ", "[]", "{} {}", "{\"a\": 1, \"a\": 2}"}) {
    for (const char* url : {"/api/settings/", "/api/settings/system/", "/api/settings/network/", "/api/override/",
                            "/api/datetime/"}) {
      std::string wire = post(url, body, cookie);
      EXPECT_EQ("HTTP/1.0 400", wire.substr(0, 12)) << url << " " << body;
      std::string reason = httpBody(wire);
      // Exactly one newline means the reason is a single line.
      EXPECT_EQ(1, std::count(reason.begin(), reason.end(), '\n')) << wire;
    }
  }
  EXPECT_EQ(before, settingsNow());
}

// Documents built to crash or mislead the parser are refused before it runs,
// and the server is still there to answer.
TEST_F(ApiServerTest, HostileBodiesAreRefusedBeforeParsing) {
  using namespace std::string_literals;
  // Nesting beyond the depth limit is refused with 400, and a body over a route's size limit with
  // 413 whatever it holds; a login body of some 1,115 bytes is already over that route's limit.
  std::string cookie = login();
  struct Case {
    std::string url;
    std::string body;
    const char* code;
  } cases[] = {
      {"/api/login/", std::string(200, '['), "400"},
      {"/api/login/", std::string(135, '{'), "400"},
      {"/api/login/", "{\"password\": " + std::string(100000, '[') + std::string(100000, ']') + "}", "413"},
      {"/api/login/", "{\"password\": \"" + std::string(1100, 'p') + "\"}", "413"},
      {"/api/settings/", "{\"a\": " + std::string(17, '[') + std::string(17, ']') + "}", "400"},
      {"/api/override/", std::string(5000, '{'), "400"},
      {"/api/settings/", "{\"systemSettings\": {\"systemName\": \"caf\xE9\"}}", "400"},
      {"/api/datetime/", "{\"timezone\": \"US/Pac\xC0\xAFific\"}", "400"},
      {"/api/datetime/", "{\"newTime\": 1577836799}", "400"},  // 2019
      {"/api/datetime/", "{\"newTime\": 4133980800}", "400"},  // 2101
      {"/api/datetime/", "{\"newTime\": 0}", "400"},
      // A NUL ends the parser's input early, so what follows it would go
      // unread; JSON has no raw control characters outside its whitespace.
      {"/api/settings/", "{}\0{\"operationSettings\": 5}"s, "400"},
      {"/api/settings/", "{\"systemSettings\": {\"systemName\": \"a\0b\"}}"s, "400"},
      {"/api/datetime/", "{\"timezone\": \"US/Pacific\x01\"}", "400"},
  };
  for (const Case& c : cases) {
    std::string wire = post(c.url, c.body, cookie);
    // Only the status line is compared; at most 60 characters of the body are printed on failure.
    EXPECT_EQ(std::string("HTTP/1.0 ") + c.code, wire.substr(0, 12)) << c.url << " " << c.body.substr(0, 60);
  }
  // Nested as deep as a document may be: parsed, and refused for what it says.
  std::string deepest = "{\"password\": " + std::string(15, '[') + std::string(15, ']') + "}";
  // The reason naming the password's type shows this body got through the parser and was refused
  // only for its content.
  EXPECT_EQ("HTTP/1.0 400", post("/api/login/", deepest, "").substr(0, 12));
  EXPECT_NE(std::string::npos, post("/api/login/", deepest, "").find("password must be text"));
  // The server still answers after all the hostile bodies.
  EXPECT_EQ("HTTP/1.0 200", httpExchange(port_, "GET /api/status/system/ HTTP/1.1\r\n\r\n").substr(0, 12));
}

TEST_F(ApiServerTest, FactoryPasswordServesOnlyToSetANewOne) {
  LoginSettings* stored = application->getSettings()->getLoginSettings();
  // An empty stored hash puts the login back in its factory state, where "pelican" is accepted.
  ASSERT_TRUE(stored->setPasswordHash(""));
  EXPECT_EQ(parse(R"({"loggedIn": false, "mustChangePassword": true})"), parse(httpBody(get("/api/session/"))));
  std::string factoryWire = post("/api/login/", R"({"password": "pelican"})", "");
  EXPECT_EQ(parse(R"({"mustChangePassword": true})"), parse(httpBody(factoryWire))) << factoryWire;
  // The factory login still sets a session, but that session may only change the password: each
  // route that changes state answers 403 with the same one-line reason.
  std::string factory = cookieOf(factoryWire);
  EXPECT_EQ(parse(R"({"loggedIn": true, "mustChangePassword": true})"), parse(httpBody(get("/api/session/", factory))));
  Json::Value before = settingsNow();
  for (const char* url : {"/api/settings/", "/api/settings/system/", "/api/settings/network/", "/api/override/",
                          "/api/datetime/", "/api/upgradefirmware/"}) {
    std::string wire = post(url, "{}", factory);
    EXPECT_EQ("403", code(wire)) << url;
    EXPECT_EQ("Change the factory password first\n", httpBody(wire)) << url;
  }

  struct Refusal {
    const char* body;
    const char* code;
  };
  // New passwords that are short, the same as the current one, empty, null, a number, or contain a
  // tab are refused with 400, as are bodies missing either field; a wrong current password gives
  // 401.
  for (const Refusal& refusal : {
           Refusal{R"({"password": "pelican", "newPassword": "short"})", "400"},
           Refusal{R"({"password": "pelican", "newPassword": "pelican"})", "400"},
           Refusal{R"({"password": "pelican", "newPassword": ""})", "400"},
           Refusal{R"({"password": "pelican", "newPassword": null})", "400"},
           Refusal{R"({"password": "pelican", "newPassword": 123456789})", "400"},
           Refusal{R"({"password": "pelican", "newPassword": "tab\tinside it"})", "400"},
           Refusal{R"({"password": "pelican"})", "400"},
           Refusal{R"({"newPassword": "barn owl 42"})", "400"},
           Refusal{R"({"password": "pelican!", "newPassword": "barn owl 42"})", "401"},
       }) {
    EXPECT_EQ(refusal.code, code(post("/api/password/", refusal.body, factory))) << refusal.body;
  }
  // A 129-character new password is refused as too long.
  std::string tooLong = R"({"password": "pelican", "newPassword": ")" + std::string(129, 'x') + "\"}";
  EXPECT_EQ("400", code(post("/api/password/", tooLong, factory)));
  // None of the refusals changed the password or any setting.
  EXPECT_TRUE(stored->isFactoryPassword());
  EXPECT_EQ(before, settingsNow());

  // The current password is needed even without a session; the caller comes
  // out logged in and every other session is logged out.
  std::string changed = post("/api/password/", R"({"password": "pelican", "newPassword": "barn owl 42"})", "");
  ASSERT_EQ("200", code(changed)) << changed;
  std::string owner = cookieOf(changed);
  EXPECT_EQ(parse(R"({"loggedIn": true, "mustChangePassword": false})"), parse(httpBody(get("/api/session/", owner))));
  EXPECT_EQ(parse(R"({"loggedIn": false, "mustChangePassword": false})"),
            parse(httpBody(get("/api/session/", factory))));
  // The factory session is now logged out, so it gets 401 rather than 403, while the new owner's
  // session works.
  EXPECT_EQ("401", code(post("/api/settings/", "{}", factory)));
  EXPECT_EQ("200", code(post("/api/settings/", "{}", owner)));
  // The factory password no longer logs in.
  EXPECT_EQ("401", code(post("/api/login/", R"({"password": "pelican"})", "")));
  std::string other = login("barn owl 42");
  // Changing the password from owner's session logs out the session that other opened with the
  // previous password.
  EXPECT_EQ("200", code(post("/api/password/", R"({"password": "barn owl 42", "newPassword": "barn owl 43"})", owner)));
  EXPECT_EQ("401", code(post("/api/settings/", "{}", other)));
  // The new password is on the medium, as a hash.
  Settings reloaded;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  reloaded.loadFromFile();
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(reloaded.getLoginSettings()->checkPassword("barn owl 43"));
}

TEST_F(ApiServerTest, SecretsAreWriteOnly) {
  std::string cookie = login();
  // The passphrase is posted once; every read below must leave it out.
  ASSERT_EQ("200", code(post("/api/settings/",
                             R"({"networkSettings": {"networkType": 2, "wifiSsid": "barn", "wifiEncryptionType": 2,
                                 "wifiPassphrase": "hay bale secret"}})",
                             cookie)));
  // Anonymous and logged-in readers are both checked on each route, looking for the passphrase,
  // the installer password, and any text of an argon2 hash.
  for (const std::string& who : {std::string(), cookie}) {
    for (const char* url : {"/api/settings/", "/api/status/network/", "/api/status/system/", "/api/session/"}) {
      std::string wire = get(url, who);
      EXPECT_EQ(std::string::npos, wire.find("hay bale secret")) << url;
      EXPECT_EQ(std::string::npos, wire.find("argon2")) << url;
      EXPECT_EQ(std::string::npos, wire.find(INSTALLER_PASSWORD)) << url;
    }
    // The secret fields read back as empty strings.
    Json::Value sent = parse(httpBody(get("/api/settings/", who)));
    EXPECT_EQ("", sent["loginSettings"]["loginPassword"].asString());
    EXPECT_EQ("", sent["networkSettings"]["wifiPassphrase"].asString());
  }
  // The document the pages post back (secrets empty) keeps the stored ones.
  Json::Value echo = parse(httpBody(get("/api/settings/", cookie)));
  echo["networkSettings"]["wifiSsid"] = "barn two";
  ASSERT_EQ("200", code(post("/api/settings/", Json::writeString(Json::StreamWriterBuilder(), echo), cookie)));
  for (const char* body : {R"({"loginSettings": null})", R"({"networkSettings": {"wifiPassphrase": null}})"}) {
    EXPECT_EQ("200", code(post("/api/settings/", body, cookie))) << body;
  }
  NetworkSettings* network = application->getSettings()->getNetworkSettings();
  EXPECT_EQ("barn two", network->getWifiSsid());
  EXPECT_EQ("hay bale secret", network->getWifiPassphrase());
  // The settings route never sets the password: that needs the current one.
  Json::Value before = settingsNow();
  // A password in the settings document, a password of the wrong type, and a login section that is
  // not an object are all refused with 400.
  for (const char* body : {R"({"loginSettings": {"loginPassword": "taken over"}})",
                           R"({"loginSettings": {"loginPassword": 5}})", R"({"loginSettings": "reset"})"}) {
    EXPECT_EQ("400", code(post("/api/settings/", body, cookie))) << body;
  }
  EXPECT_EQ(before, settingsNow());
  EXPECT_TRUE(application->getSettings()->getLoginSettings()->checkPassword(INSTALLER_PASSWORD));
}

TEST_F(ApiServerTest, ValuesNoControllerShouldRunWithAreRefusedNamingTheField) {
  std::string cookie = login();
  struct Refusal {
    const char* url;
    const char* body;
    const char* named;  // in the reason
  };
  // Each refusal breaks one field, and the reason must contain the given text: the field's path
  // and its allowed range, type or choices. An off differential of 20 is in range but is refused
  // for not being below the stored on differential.
  const Refusal refusals[] = {
      {"/api/settings/", R"({"operationSettings": {"solarRelaySettings": {"onDifferentialTemperature": -50}}})",
       "solarRelaySettings.onDifferentialTemperature must be a whole number from 1 to 60"},
      {"/api/settings/", R"({"operationSettings": {"solarRelaySettings": {"offDifferentialTemperature": -50}}})",
       "offDifferentialTemperature must be a whole number from 0 to 59"},
      {"/api/settings/", R"({"operationSettings": {"solarRelaySettings": {"tankHighLimitTemperature": 100000}}})",
       "tankHighLimitTemperature must be a whole number from 80 to 250"},
      {"/api/settings/", R"({"operationSettings": {"solarRelaySettings": {"collectorHighLimitTemperature": 900}}})",
       "collectorHighLimitTemperature must be a whole number from 150 to 340"},
      {"/api/settings/", R"({"operationSettings": {"solarRelaySettings": {"glycolConcentration": 3.7}}})",
       "glycolConcentration must be a whole number"},
      {"/api/settings/", R"({"operationSettings": {"solarRelaySettings": {"useTankHighLimit": "yes"}}})",
       "useTankHighLimit must be true or false"},
      {"/api/settings/", R"({"operationSettings": {"solarRelaySettings": {"offDifferentialTemperature": 20}}})",
       "offDifferentialTemperature must be below onDifferentialTemperature"},
      {"/api/settings/", R"({"operationSettings": {"relayThreeSettings": {"relayTimer1": {"onHour": 24}}}})",
       "relayTimer1.onHour must be a whole number from 0 to 23"},
      {"/api/settings/", R"({"sensorSettings": {"temperatureSensorNames": ["a,b"]}})", "temperatureSensorNames"},
      {"/api/settings/", R"({"sensorSettings": {"lineFrequency": 55}})", "lineFrequency must be one of 50, 60"},
      {"/api/settings/", R"({"operationSettings": 5})", "operationSettings must be an object"},
      {"/api/settings/", R"({"systemSettings": {"systemType": 9}})", "systemSettings.systemType must be one of 1"},
      {"/api/settings/", R"({"systemSettings": {"systemType": -1}})", "systemSettings.systemType"},
      {"/api/settings/", R"({"systemSettings": {"systemType": "2"}})", "systemSettings.systemType"},
      {"/api/settings/", R"({"modbusSettings": {"modbusCommunication": 77}})", "modbusSettings.modbusCommunication"},
      {"/api/settings/", R"({"networkSettings": {"networkType": 7}})", "networkSettings.networkType"},
      {"/api/settings/", R"({"networkSettings": {"staticIpAddress": [999, 0, 0, 1]}})",
       "networkSettings.staticIpAddress must be four octets from 0 to 255"},
      {"/api/settings/system/", R"({"systemType": 9})", "systemSettings.systemType must be one of 1, 2, 3, 4, 5, 6"},
      {"/api/settings/system/", R"({"systemType": 2.5})", "systemSettings.systemType"},
      {"/api/settings/network/", R"({"networkType": 7})", "networkType"},
  };
  Json::Value before = settingsNow();
  for (const Refusal& refusal : refusals) {
    std::string wire = post(refusal.url, refusal.body, cookie);
    EXPECT_EQ("400", code(wire)) << refusal.body;
    EXPECT_NE(std::string::npos, httpBody(wire).find(refusal.named)) << refusal.body << " -> " << wire;
  }
  // Comparing with the snapshot shows that no refused post loaded any part of its document.
  EXPECT_EQ(before, settingsNow());
  // Values at the ends of the ranges are taken.
  std::string taken = post("/api/settings/",
                           R"({"operationSettings": {"solarRelaySettings": {"onDifferentialTemperature": 60,
                               "offDifferentialTemperature": 59, "tankHighLimitTemperature": 250}}})",
                           cookie);
  EXPECT_EQ("200", code(taken)) << taken;
  EXPECT_EQ(250, application->getSettings()->getOperationSettings()->getSolarRelaySettings()->getTankHighLimitTemperature());
}

}  // namespace
