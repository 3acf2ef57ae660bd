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
#include "support/BoardSandbox.h"
#include "support/HttpExchange.h"
#include "web/Server.h"

namespace {

Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  return value;
}

TEST(LoginThrottle, LockoutsGrowPerAddressUpToTheCapAndARightPasswordEndsThem) {
  LoginThrottle throttle;
  LoginThrottle::TimePoint now{};
  for (int wrong = 1; wrong <= 4; ++wrong) {
    throttle.recordWrong("10.0.0.2", now);
    EXPECT_EQ(0, throttle.lockoutSecondsLeft("10.0.0.2", now));
  }
  // Each lockout in a row twice the one before, up to 15 minutes.
  for (long long expected : {30, 60, 120, 240, 480, 900, 900}) {
    for (int wrong = 1; wrong <= LoginThrottle::MAX_WRONG_ATTEMPTS - (expected == 30 ? 4 : 0); ++wrong) {
      throttle.recordWrong("10.0.0.2", now);
    }
    EXPECT_EQ(expected, throttle.lockoutSecondsLeft("10.0.0.2", now));
    EXPECT_EQ(1, throttle.lockoutSecondsLeft("10.0.0.2", now + std::chrono::seconds(expected) -
                                                             std::chrono::milliseconds(500)));
    // An address that has not failed is never locked out.
    EXPECT_EQ(0, throttle.lockoutSecondsLeft("10.0.0.3", now));
    now += std::chrono::seconds(expected);
    EXPECT_EQ(0, throttle.lockoutSecondsLeft("10.0.0.2", now));
  }

  // A right password starts the address afresh.
  throttle.recordRight("10.0.0.2");
  for (int wrong = 1; wrong <= LoginThrottle::MAX_WRONG_ATTEMPTS; ++wrong) throttle.recordWrong("10.0.0.2", now);
  EXPECT_EQ(30, throttle.lockoutSecondsLeft("10.0.0.2", now));
  for (int wrong = 1; wrong <= 4; ++wrong) throttle.recordWrong("10.0.0.4", now);
  throttle.recordRight("10.0.0.4");
  throttle.recordWrong("10.0.0.4", now);
  EXPECT_EQ(0, throttle.lockoutSecondsLeft("10.0.0.4", now));
}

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
    EXPECT_EQ(parse(c.merged), ZephyrixFacade::mergeDocuments(parse(c.base), parse(c.overlay))) << c.overlay;
  }
}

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
      {R"({"wifiSsid": "a\"b"})", "wifiSsid"},
      {R"({"wifiPassphrase": "line\nnetwork={"})", "wifiPassphrase"},
      {R"({"wifiSsid": 5})", "wifiSsid"},
      {R"({"networkType": 3})", "networkType"},
      {R"({"addressType": "static"})", "addressType"},
      {R"([])", "object"},
  };
  for (const Case& c : cases) {
    std::string reason = NetworkSettings::validate(parse(c.document));
    if (*c.field == '\0') {
      EXPECT_EQ("", reason) << c.document;
    } else {
      EXPECT_NE(std::string::npos, reason.find(c.field)) << c.document << " -> " << reason;
    }
  }
}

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
  static void SetUpTestSuite() {
    sandbox_ = new BoardSandbox();
    application = new Zephyrix();
    application->restoreState();
  }
  void SetUp() override {
    controller_ = std::make_unique<ApiController>(application);
    server_ = std::make_unique<Mongoose::Server>(0, sandbox_->file("/var/www").c_str());
    server_->registerController(controller_.get());
    server_->setOption("listening_port", "127.0.0.1:0");
    server_->start();
    port_ = server_->getListeningPort();
  }
  void TearDown() override { server_->stop(); }

  std::string post(const std::string& url, const std::string& body, const std::string& cookie) {
    return httpExchange(port_, "POST " + url + " HTTP/1.1\r\nCookie: sessid=" + cookie +
                                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  std::string login() {
    std::string wire = post("/api/login/", R"({"password": "pelican"})", "");
    std::size_t at = wire.find("Set-cookie: sessid=");
    EXPECT_NE(std::string::npos, at) << wire;
    return at == std::string::npos ? "" : wire.substr(at + 19, 30);
  }

  static BoardSandbox* sandbox_;  // kept: the application outlives the tests
  std::unique_ptr<ApiController> controller_;
  std::unique_ptr<Mongoose::Server> server_;
  int port_ = 0;
};

BoardSandbox* ApiServerTest::sandbox_ = nullptr;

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
        if (wire.compare(0, 13, "HTTP/1.0 200\r") != 0 || parse(httpBody(wire)).isNull()) ++failures;
      }
    });
  }
  for (int writer = 0; writer < 2; ++writer) {
    clients.emplace_back([this, writer, &cookie, &failures] {
      for (int i = 0; i < 10; ++i) {
        int temperature = 100 + writer * 20 + i;
        std::string body = R"({"operationSettings": {"solarRelaySettings": {"usefulCollectorTemperature": )" +
                           std::to_string(temperature) + "}}}";
        if (httpBody(post("/api/settings/", body, cookie)) != "null\n") ++failures;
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
  EXPECT_TRUE(saved == 109 || saved == 129) << saved;
}

TEST_F(ApiServerTest, EmptyAndInvalidJsonAreRefusedBeforeAnythingIsLoaded) {
  std::string cookie = login();
  // The clock's fields change by themselves.
  auto settingsNow = [] {
    Json::Value settings = application->getSettings()->getJsonObject();
    settings.removeMember("datetimeSettings");
    return settings;
  };
  Json::Value before = settingsNow();
  for (const char* body : {"", "{\"operationSettings\": ", "[]", "{} {}", "{\"a\": 1, \"a\": 2}"}) {
    for (const char* url : {"/api/settings/", "/api/settings/system/", "/api/settings/network/", "/api/override/",
                            "/api/datetime/"}) {
      std::string wire = post(url, body, cookie);
      EXPECT_EQ("HTTP/1.0 400", wire.substr(0, 12)) << url << " " << body;
      std::string reason = httpBody(wire);
      EXPECT_EQ(1, std::count(reason.begin(), reason.end(), '\n')) << wire;
    }
  }
  EXPECT_EQ(before, settingsNow());
}

// Documents built to crash or mislead the parser are refused before it runs,
// and the server is still there to answer.
TEST_F(ApiServerTest, HostileBodiesAreRefusedBeforeParsing) {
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
  };
  for (const Case& c : cases) {
    std::string wire = post(c.url, c.body, cookie);
    EXPECT_EQ(std::string("HTTP/1.0 ") + c.code, wire.substr(0, 12)) << c.url << " " << c.body.substr(0, 60);
  }
  // Nested as deep as a document may be: parsed, and refused for what it says.
  std::string deepest = "{\"password\": " + std::string(15, '[') + std::string(15, ']') + "}";
  EXPECT_EQ("HTTP/1.0 400", post("/api/login/", deepest, "").substr(0, 12));
  EXPECT_NE(std::string::npos, post("/api/login/", deepest, "").find("password must be text"));
  EXPECT_EQ("HTTP/1.0 200", httpExchange(port_, "GET /api/status/system/ HTTP/1.1\r\n\r\n").substr(0, 12));
}

}  // namespace
