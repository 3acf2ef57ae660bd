/*
 * Tests DisplayThread::buildReply, which turns the body of a panel frame into the reply sent back,
 * against a RecordsFixture application on the sandbox board with no serial port open. Each test
 * builds replies directly and checks either the reply text or what an update changes: the
 * settings, relays, pumps, energy records and save file. Replies are framed as '@', a letter,
 * comma-separated fields and '!'. Update frames answer "@Updated!" or "@Failed!". The fixture's
 * clock, physical sensors and sandbox board supply the live values the forms carry.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hal/BlackUART.h"
#include "src/control/OverrideController.h"
#include "src/control/Relay.h"
#include "src/control/VariableSpeedPump.h"
#include "src/links/DisplayThread.h"
#include "src/records/Energy.h"
#include "src/settings/NetworkSettings.h"
#include "src/settings/OperationSettings.h"
#include "src/settings/Settings.h"
#include "src/settings/SolarRelaySettings.h"
#include "tests/records/RecordsFixture.h"

namespace {

// Counts fields as commas plus one, so an empty string counts as one field and a trailing comma
// adds an empty last field. For example, "1,2,3" has 2 commas and so 3 fields.
size_t countFields(const std::string& form) {
  size_t commas = 0;
  for (char c : form) commas += c == ',';
  return commas + 1;
}

// The replies to the panel's frames, built on the sandbox board (no port).
class DisplayRepliesTest : public RecordsFixture {
 protected:
  SolarRelaySettings& solar() { return *app_->getSettings()->getOperationSettings()->getSolarRelaySettings(); }
  // Lists the nine solar settings in the order a "UO" frame sends them, each followed by a comma,
  // with booleans as 0 or 1. The result always ends in a comma, e.g. "18,5,50,82,120,0,160,1,0,".
  std::string solarForm() {
    SolarRelaySettings& s = solar();
    std::vector<int> values = {s.getOnDifferentialTemperature(), s.getOffDifferentialTemperature(),
                               s.getGlycolConcentration(),        s.getUsefulCollectorTemperature(),
                               s.getVacationModeTemperature(),    s.isUseVacationMode(),
                               s.getTankHighLimitTemperature(),   s.isUseTankHighLimit(),
                               s.isUseDrainBack()};
    std::string form;
    for (int value : values) form += std::to_string(value) + ",";
    return form;
  }

  // Declared before display_ so it is constructed first; display_ keeps its address from its own
  // initializer.
  BlackLib::BlackUART uart_{BlackLib::UART1};
  DisplayThread display_{&uart_};
};

TEST_F(DisplayRepliesTest, CommandTable) {
  // Fixes the clock so the time reply is deterministic; the expected "T" value is 315532800 less
  // than the time set here.
  clock_.setTime(1577836800);  // 2020-01-01 00:00:00 UTC
  struct Case {
    const char* body;
    const char* reply;
  };
  // Lowercase "t" and "h" answer like their uppercase letters, but "uO" and "v0" fail, so the
  // update and override letters are case-sensitive. "H" gets an empty reply, and "UT" succeeds
  // with or without fields.
  for (const Case& c : std::vector<Case>{{"T", "@T1262304000!"},
                                         {"t", "@T1262304000!"},
                                         {"H", ""},
                                         {"h", ""},
                                         {"", "@Failed!"},
                                         {"UT1,2,3,4,5", "@Updated!"},
                                         {"UT", "@Updated!"},
                                         {"UN", "@Failed!"},
                                         {"UNmynet,secret", "@Failed!"},
                                         {"U", "@Failed!"},
                                         {"UX1", "@Failed!"},
                                         {"uO18,5,50,82,120,0,160,1,0", "@Failed!"},
                                         {"v0", "@Failed!"},
                                         {"X", "@Failed!"},
                                         {"V0", "@Updated!"},
                                         {"E", "@E0,0,0,0,0,0,0,0!"}}) {
    // Streaming the body names the failing row.
    EXPECT_EQ(c.reply, display_.buildReply(c.body)) << c.body;
  }
}

TEST_F(DisplayRepliesTest, FormsHaveTheirFieldCountsWhateverIsFitted) {
  for (const char* body : {"S", "s", "P", "p", "E", "e"}) {
    std::string reply = display_.buildReply(body);
    ASSERT_GE(reply.size(), 3u) << body;
    EXPECT_EQ('@', reply.front());
    EXPECT_EQ(std::toupper(body[0]), reply[1]);
    EXPECT_EQ('!', reply.back());
    // 'S' forms have 14 fields, 'P' forms 25, and the rest ('E') 8. The substr drops "@X" and the
    // closing '!': "@E0,0,0,0,0,0,0,0!" (18 chars) becomes substr(2, 15), which holds 8 fields.
    size_t expected = std::toupper(body[0]) == 'S' ? 14 : std::toupper(body[0]) == 'P' ? 25 : 8;
    EXPECT_EQ(expected, countFields(reply.substr(2, reply.size() - 3))) << reply;
  }
}

TEST_F(DisplayRepliesTest, StatusAndSettingsFormsCarryTheLiveValues) {
  // Sensors 0 to 6 read 100, 110, …, 160 °F; only the first five are checked below.
  for (int i = 0; i < 7; ++i) physical_.setTemperatureInF(i, 100 + 10 * i);
  ASSERT_EQ(0, app_->getOverrideController()->loadFromDisplayCsv("1,1,0,1,60.5,40,30"));
  app_->setOperationStatus(Zephyrix::HIGH_LIMIT);
  std::string status = display_.buildReply("S");
  std::vector<std::string> fields;
  std::string body = status.substr(2, status.size() - 3);
  // When find returns npos, substr(start, npos - start) takes the rest of the body before the
  // break, so the last field is kept.
  for (size_t start = 0, comma;; start = comma + 1) {
    comma = body.find(',', start);
    fields.push_back(body.substr(start, comma - start));
    if (comma == std::string::npos) break;
  }
  ASSERT_EQ(14u, fields.size());
  // The 0.6 tolerance absorbs rounding in how the form prints temperatures.
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(100 + 10 * i, std::stod(fields[i]), 0.6) << fields[i];
  // Pump speeds come out with six decimals, as std::to_string prints floats.
  EXPECT_EQ("60.500000", fields[10]);
  EXPECT_EQ("40.000000", fields[11]);
  EXPECT_EQ("1", fields[12]);
  EXPECT_EQ("3", fields[13]);

  sandbox_.board().setInterfaceAddress("wlan0", "10.1.2.3");
  NetworkSettings* network = app_->getSettings()->getNetworkSettings();
  network->setGatewayIpAddress(254, 3);
  network->setAddressType(NetworkSettings::STATIC);
  solar().setUseDrainBack(true);
  ASSERT_EQ(0, solar().loadFromDisplayCsv("18,5,50,82,120,0,160,1,1"));
  // The form opens with the nine solar values from the CSV above, then the four octets of wlan0's
  // address, then a gateway ending in the 254 set above.
  EXPECT_EQ("@P18,5,50,82,120,0,160,1,10,1,2,3,192,168,1,254,255,255,255,0,1,2,1,1,3!", display_.buildReply("P"));

  // The network form: the joined SSID and the configured passphrase, as the
  // panel shows them.
  sandbox_.board().getWirelessAdapter().fit("HomeNet", 70, {"HomeNet"});
  network->setWifiPassphrase("sun shine 42");
  EXPECT_EQ("@WHomeNet,sun shine 42!", display_.buildReply("W"));
  EXPECT_EQ("@WHomeNet,sun shine 42!", display_.buildReply("w"));

  // A field holding one of the frame's own characters goes empty, so the
  // reply stays one frame of two fields.
  struct Field {
    const char* ssid;
    const char* passphrase;
    const char* reply;
  };
  // A '!', '@' or ',' in a field empties only that field; the other field is still sent.
  for (const Field& row : {Field{"HomeNet", "pa!ss", "@WHomeNet,!"}, Field{"HomeNet", "a@b", "@WHomeNet,!"},
                           Field{"HomeNet", "x,y", "@WHomeNet,!"}, Field{"Net!", "secret", "@W,secret!"},
                           Field{"Home,Net", "pa!", "@W,!"}}) {
    sandbox_.board().getWirelessAdapter().fit(row.ssid, 70, {row.ssid});
    network->setWifiPassphrase(row.passphrase);
    EXPECT_EQ(row.reply, display_.buildReply("W")) << row.ssid << " " << row.passphrase;
  }
}

TEST_F(DisplayRepliesTest, SolarUpdateIsSavedOrChangesNothing) {
  const std::string path = file(Settings::saveFileName_);
  // The save file must be absent at first, so reading it afterwards proves the update wrote it.
  ASSERT_FALSE(std::filesystem::exists(path));
  // Text after the ninth value is ignored.
  EXPECT_EQ("@Updated!", display_.buildReply("UO18,5,50,82,120,0,160,1,0,trailing"));
  EXPECT_EQ("18,5,50,82,120,0,160,1,0,", solarForm());
  Json::Value saved;
  std::ifstream(path) >> saved;
  EXPECT_EQ(18, saved["operationSettings"]["solarRelaySettings"]["onDifferentialTemperature"].asInt());
  EXPECT_EQ(160, saved["operationSettings"]["solarRelaySettings"]["tankHighLimitTemperature"].asInt());
  // Both the settings and the raw file bytes are snapshotted, so each refusal is checked to apply
  // no value and to leave the file unrewritten.
  const std::string savedForm = solarForm();
  auto content = [&path] {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string savedContent = content();

  // These are refused: too few fields, none, a non-number, an overflowing number, an empty first
  // field, and values out of range.
  for (const char* body : {"UO18,5,abc", "UO", "UO1,2,3,4,5,6,7,8", "UO 1,2,3,4,5,6,7,8,x",
                           "UO99999999999,1,2,3,4,5,6,7,8", "UO,5,50,82,120,0,160,1,0",
                           // Values the web pages refuse are refused here too.
                           "UO-50,5,50,82,120,0,160,1,0", "UO18,5,50,82,120,0,100000,1,0",
                           "UO18,18,50,82,120,0,160,1,0", "UO18,5,101,82,120,0,160,1,0",
                           "UO18,5,250,82,120,0,160,1,0", "UO18,5,50,82,120,0,-300,1,0",
                           // A flag is 0 or 1.
                           "UO18,5,50,82,120,2,160,1,0", "UO18,5,50,82,120,0,160,-1,0",
                           "UO18,5,50,82,120,0,160,1,7"}) {
    EXPECT_EQ("@Failed!", display_.buildReply(body)) << body;
    EXPECT_EQ(savedForm, solarForm()) << body;
    EXPECT_EQ(savedContent, content()) << body;
  }
  // Blanks before a number and text after it are read as the panel sends them.
  EXPECT_EQ("@Updated!", display_.buildReply("UO 20,6,40,90,130,1,170,0,1"));
  EXPECT_EQ("20,6,40,90,130,1,170,0,1,", solarForm());
}

TEST_F(DisplayRepliesTest, OverrideFrameDrivesTheOutputsOrNothing) {
  // The fields are the enable flag, three relay switches, two pump speeds in percent and a length
  // in seconds.
  EXPECT_EQ("@Updated!", display_.buildReply("V1,1,0,1,60.5,40,30"));
  OverrideController* override = app_->getOverrideController();
  EXPECT_TRUE(override->isEnabled());
  EXPECT_EQ(30, override->getOverrideTime());
  EXPECT_TRUE(app_->getRelay(0)->isClosed());
  EXPECT_FALSE(app_->getRelay(1)->isClosed());
  EXPECT_TRUE(app_->getRelay(2)->isClosed());
  EXPECT_FLOAT_EQ(60.5f, app_->getPump(0)->getPercentSpeed());
  EXPECT_FLOAT_EQ(40.0f, app_->getPump(1)->getPercentSpeed());

  // Stderr is captured and discarded only to keep the log quiet while the frame fails.
  testing::internal::CaptureStderr();
  EXPECT_EQ("@Failed!", display_.buildReply("V1,0,1,0,10,10,x"));
  testing::internal::GetCapturedStderr();
  // A failed frame leaves the outputs from the last accepted frame in place.
  EXPECT_TRUE(app_->getRelay(0)->isClosed());
  EXPECT_FALSE(app_->getRelay(1)->isClosed());
  EXPECT_FLOAT_EQ(60.5f, app_->getPump(0)->getPercentSpeed());
  EXPECT_EQ(30, override->getOverrideTime());

  // Values out of range are refused whole, not clamped: a switch is 0 or 1,
  // a speed 0 to 100 %, the length 1 s to an hour as on the web.
  for (const char* body : {"V2,0,1,0,10,10,30", "V1,2,1,0,10,10,30", "V1,0,-1,0,10,10,30", "V1,0,1,0,-50,10,30",
                           "V1,0,1,0,10,250,30", "V1,0,1,0,100.5,10,30", "V1,0,1,0,10,10,-5", "V1,0,1,0,10,10,0",
                           "V1,0,1,0,10,10,3601", "V1,0,1,0,nan,10,30"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ("@Failed!", display_.buildReply(body)) << body;
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(app_->getRelay(0)->isClosed()) << body;
    EXPECT_FALSE(app_->getRelay(1)->isClosed()) << body;
    EXPECT_FLOAT_EQ(60.5f, app_->getPump(0)->getPercentSpeed()) << body;
    EXPECT_FLOAT_EQ(40.0f, app_->getPump(1)->getPercentSpeed()) << body;
    EXPECT_EQ(30, override->getOverrideTime()) << body;
  }
  // The bounds are inclusive: a speed of 0 or 100 and 3600 s are accepted.
  EXPECT_EQ("@Updated!", display_.buildReply("V1,0,0,0,0,100,3600"));
  EXPECT_FLOAT_EQ(100.0f, app_->getPump(1)->getPercentSpeed());

  // "V0" turns the override off, which opens the relays and zeroes the pumps.
  EXPECT_EQ("@Updated!", display_.buildReply("V0"));
  EXPECT_FALSE(override->isEnabled());
  EXPECT_FALSE(app_->getRelay(0)->isClosed());
  EXPECT_FLOAT_EQ(0.0f, app_->getPump(0)->getPercentSpeed());
}

TEST_F(DisplayRepliesTest, EnergyFormCutsTheMonthsAndLifetimeTowardZero) {
  Json::Value history;
  history["dailyEnergy"] = Json::Value(Json::arrayValue);
  // All three months share the START timestamp.
  for (float megaBtu : {9.9f, 1.5f, 2.99f}) {
    Json::Value month;
    month["time"] = static_cast<Json::Int64>(START);
    month["data"] = megaBtu;
    history["monthlyEnergy"].append(month);
  }
  history["lifetimeEnergy"] = 123.9;
  ASSERT_EQ(0, app_->getEnergy()->loadFromJsonObject(history));
  // The expected reply lists the months in reverse of the order appended, each cut toward zero
  // (2.99 → 2, 9.9 → 9). Unused months are 0, and the lifetime 123.9 ends the form as 123.
  EXPECT_EQ("@E2,1,9,0,0,0,0,123!", display_.buildReply("E"));
}

}  // namespace
