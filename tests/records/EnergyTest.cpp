/*
 * Tests the energy record. It covers the static fluid and power formulas and the integration of
 * readings over virtual time into an open interval. It also covers closing intervals into
 * local-day, month and lifetime totals, the JSON history file with its whole-file replacement, and
 * the checkpoint of the open interval that a restart recovers. Further tests check that bad file
 * content is rejected and that totals stay consistent under concurrent readers and closers. The
 * fixture roots files in a temporary directory, installs a manual clock and fixes the time zone so
 * that day boundaries are predictable. closeIntervalOf puts a known number of BTU into one closed
 * interval ending at the current time.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/SystemRoot.h"
#include "src/records/Energy.h"
#include "support/Sandbox.h"
#include "support/ScopedTimeZone.h"
#include "platform/Clock.h"
#include "platform/VirtualClock.h"

namespace {

struct FluidCase {
  float temperatureInF;
  float glycolPercent;
  float densityInLbsPerCubicFoot;
  float specificHeatInBtuPerLbPerDegF;
};

// Expected values worked out by hand from the fluid tables.
const FluidCase FLUID_CASES[] = {
    {140, 0, 61.405f, 0.99953f},    // water
    {140, -10, 61.405f, 0.99953f},  // a negative share is water too
    {100, 0, 62.0039f, 0.998052f},  // water
    {100, 1, 64.3667f, 0.91636f},   // the lowest glycol band starts above 0
    {100, 34, 64.3667f, 0.91636f},  // just below the 35 % edge
    {100, 35, 64.99f, 0.87582f},    // the edge belongs to the 35 ... 45 band
    {100, 40, 64.99f, 0.87582f},   {100, 45, 65.5206f, 0.83f},    {100, 55, 65.9738f, 0.7764f},
    {100, 65, 66.3402f, 0.71533f}, {100, 90, 66.3402f, 0.71533f},
};

// SCOPED_TRACE names the temperature and glycol share in any failure.
TEST(FluidProperties, DensityAndSpecificHeatByGlycolBand) {
  for (const FluidCase& c : FLUID_CASES) {
    SCOPED_TRACE(testing::Message() << c.temperatureInF << " F, " << c.glycolPercent << " % glycol");
    EXPECT_NEAR(c.densityInLbsPerCubicFoot,
                Energy::calculateDensityInLbsPerCubicFoot(c.temperatureInF, c.glycolPercent), 0.001);
    EXPECT_NEAR(c.specificHeatInBtuPerLbPerDegF,
                Energy::calculateSpecificHeatInBtuPerLbPerDegF(c.temperatureInF, c.glycolPercent), 0.00001);
  }
}

TEST(LoopPower, WaterExampleAndDirection) {
  // 20 F across the loop at 3 gpm of water, properties at 140 F.
  EXPECT_NEAR(492.3, Energy::calculatePowerInBtuPerMin(150, 130, 3, 0), 0.1);
  // Swapping hot and cold flips the sign, and zero flow gives zero power.
  EXPECT_NEAR(-492.3, Energy::calculatePowerInBtuPerMin(130, 150, 3, 0), 0.1);
  EXPECT_EQ(0, Energy::calculatePowerInBtuPerMin(150, 130, 0, 0));
  // 600 BTU/min over 30 s is 300 BTU, and 600 BTU/min is 600 × 60 / 1000 = 36 kBTU/h.
  EXPECT_DOUBLE_EQ(300, Energy::caclculateEnergyInBtuFromPowerInBtuPerMin(30, 600));
  EXPECT_FLOAT_EQ(36, Energy::convertPowerInBtuPerMinToKBtuPerHour(600));
}

TEST(LoadProfile, HourlyShareOfTheDailyDraw) {
  EXPECT_NEAR(0.51, Energy::getUpcomingLoadInGallons(24, 50), 1e-5);  // hour 23 + 1 wraps to 0
  EXPECT_NEAR(0.51, Energy::getUpcomingLoadInGallons(-1, 50), 1e-5);
  EXPECT_NEAR(4.5, Energy::getUpcomingLoadInGallons(7, 50), 1e-5);
  float day = 0;
  for (int hour = 0; hour < 24; ++hour) day += Energy::getUpcomingLoadInGallons(hour, 90);
  EXPECT_NEAR(100, day, 1e-3);
}

Json::Value parseJson(const std::string& text) {
  Json::Value value;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  // On a parse failure the parser's messages are reported, but the partly filled value is still
  // returned.
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

// Local calendar time in the zone the fixture sets.
time_t localTime(int year, int month, int day, int hour, int minute) {
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  // tm_isdst of -1 lets mktime decide about daylight saving, which the fixture's zone never uses.
  fields.tm_isdst = -1;
  return std::mktime(&fields);
}

// Water readings whose loop power is the given BTU/min.
Energy::Reading readingFor(float btuPerMin) {
  Energy::Reading reading;
  reading.hotTemperatureInF = 150;
  reading.coldTemperatureInF = 130;
  // Dividing by the power at one gallon per minute scales the flow so that the power comes out at
  // btuPerMin. For example, 600 needs about 600 / 164.1 ≈ 3.66 gpm.
  reading.flowInGalPerMin = btuPerMin / Energy::calculatePowerInBtuPerMin(150, 130, 1, 0);
  // The averages differ from the instant temperatures, so the tests can tell which ones an
  // interval reports.
  reading.averageHotTemperatureInF = 149;
  reading.averageColdTemperatureInF = 131;
  reading.averageFlowInGalPerMin = reading.flowInGalPerMin;
  return reading;
}

// An energy meter on a sandbox root, a manual clock and a zone eight hours
// west of Greenwich without daylight saving.
class EnergyTest : public testing::Test {
 protected:
  void SetUp() override {
    // Energy files resolve under the sandbox through systemPath, so each test starts with no
    // history.
    BlackLib::setSystemRoot(sandbox_.path());
    setCurrentClock(&clock_);
  }
  void TearDown() override {
    setCurrentClock(nullptr);
    BlackLib::setSystemRoot("");
  }

  std::string energyFile() const { return BlackLib::systemPath(Energy::saveFileName_); }

  void advance(long seconds) { clock_.advance(std::chrono::seconds(seconds)); }

  // Meters `btu` at 600 BTU/min ending at the current time and closes the
  // interval.
  float closeIntervalOf(Energy& energy, float btu) {
    // At 600 BTU/min one second is 10 BTU, so 1800 BTU needs 180 s. The clock is first set back
    // that far, so the interval ends at the time the caller set.
    long seconds = std::lround(btu / 10);
    clock_.setTime(Time().getEpochTime() - seconds);
    // A reading's power counts over the gap since the previous accumulation. The zero reading only
    // opens the span, and the 600 reading fills it with exactly btu.
    energy.accumulateEnergy(readingFor(0));
    advance(seconds);
    energy.accumulateEnergy(readingFor(600));
    return energy.closeInterval();
  }

  ScopedTimeZone timeZone_{"PST8"};
  TempDirectory sandbox_;
  VirtualClock clock_{localTime(2026, 3, 14, 12, 0), VirtualClock::Mode::MANUAL};
};

TEST_F(EnergyTest, AccumulatesPowerOverTheTrueElapsedTime) {
  Energy energy;
  energy.init();
  advance(30);
  energy.accumulateEnergy(readingFor(600));
  EXPECT_NEAR(600, energy.getIntervalPowerInBtuPerMin(), 0.01);
  advance(90);  // the log thread fell behind: the whole gap counts
  energy.accumulateEnergy(readingFor(600));
  advance(30);
  Energy::Reading reversed = readingFor(600);
  std::swap(reversed.hotTemperatureInF, reversed.coldTemperatureInF);  // cold warmer than hot
  energy.accumulateEnergy(reversed);
  // Cold warmer than hot would be negative power, which the meter counts as zero, so the last 30 s
  // add nothing.
  EXPECT_EQ(0, energy.getIntervalPowerInBtuPerMin());

  // 30 s plus 90 s at 600 BTU/min give 300 + 900 = 1200 BTU over 2.5 minutes. That averages 480
  // BTU/min, or 28.8 kBTU/h.
  EXPECT_NEAR(1200, energy.closeInterval(), 0.1);
  EXPECT_NEAR(1200, energy.getLastIntervalEnergyInBtu(), 0.1);
  EXPECT_FLOAT_EQ(2.5, energy.getLastIntervalMinutes());
  EXPECT_NEAR(480, energy.getLastIntervalPowerInBtuPerMin(), 0.01);
  EXPECT_NEAR(28.8, energy.getLastIntervalPowerInKBtuPerHour(), 0.001);
  // The interval reports the readings' averages, 149 and 131, not the last instant values, which
  // were swapped.
  EXPECT_FLOAT_EQ(149, energy.getLastIntervalAverageHotTemperatureInF());
  EXPECT_FLOAT_EQ(131, energy.getLastIntervalAverageColdTemperatureInF());
}

TEST_F(EnergyTest, ClockStepsAreNotIntegrated) {
  Energy energy;
  energy.init();
  clock_.setTime(Time().getEpochTime() + 3 * 365 * 86400L);  // first time sync of a board without RTC
  energy.accumulateEnergy(readingFor(600));
  clock_.setTime(Time().getEpochTime() - 3600);  // time set back by the user
  energy.accumulateEnergy(readingFor(600));
  advance(30);
  energy.accumulateEnergy(readingFor(600));
  // Only the 30 s advance counts: 30 s at 600 BTU/min is 300 BTU over half a minute.
  EXPECT_NEAR(300, energy.closeInterval(), 0.1);
  EXPECT_FLOAT_EQ(0.5, energy.getLastIntervalMinutes());
}

TEST_F(EnergyTest, ZeroLengthIntervalHasNoPower) {
  Energy energy;
  energy.init();
  // With no time elapsed, the power is reported as 0 rather than computed over zero minutes.
  EXPECT_EQ(0, energy.closeInterval());
  EXPECT_EQ(0, energy.getLastIntervalMinutes());
  EXPECT_EQ(0, energy.getLastIntervalPowerInBtuPerMin());
  EXPECT_EQ(0, energy.getLastIntervalPowerInKBtuPerHour());
}

TEST_F(EnergyTest, ReadingsWithAProblemMeterNothing) {
  Energy energy;
  energy.init();
  Energy::Reading reading = readingFor(600);
  reading.problem = "hot sensor number 9 is not one of T1 ... T7";
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    advance(30);
    energy.accumulateEnergy(reading);
  }
  // Closing starts a new interval, so the next accumulation with the same problem prints it again.
  // The search below expects exactly two prints across the four accumulations.
  energy.closeInterval();
  advance(30);
  energy.accumulateEnergy(reading);
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0, energy.getIntervalPowerInBtuPerMin());
  EXPECT_EQ(0, energy.getLastIntervalEnergyInBtu());
  // Said once per interval, not at every accumulation.
  size_t first = errors.find(reading.problem);
  ASSERT_NE(std::string::npos, first);
  size_t second = errors.find(reading.problem, first + 1);
  ASSERT_NE(std::string::npos, second);
  EXPECT_EQ(std::string::npos, errors.find(reading.problem, second + 1));
}

TEST_F(EnergyTest, ClosedIntervalsAddUpPerLocalDayAndMonth) {
  Energy energy;
  energy.init();
  clock_.setTime(localTime(2026, 1, 31, 20, 0));
  closeIntervalOf(energy, 1800);
  clock_.setTime(localTime(2026, 1, 31, 23, 50));  // already Feb 1st in UTC
  closeIntervalOf(energy, 1800);
  // Both closes fall on the same local day, giving 1800 + 1800 BTU, which is 3.6 in thousands. The
  // lifetime total is kept in millions, 0.0036.
  EXPECT_NEAR(3.6, energy.getTodayEnergy(), 1e-4);
  EXPECT_NEAR(0.0036, energy.getLifetimeEnergy(), 1e-7);
  EXPECT_NEAR(1800, energy.getLastIntervalEnergyInBtu(), 0.1);
  EXPECT_NEAR(600, energy.getLastIntervalPowerInBtuPerMin(), 0.01);

  clock_.setTime(localTime(2026, 2, 1, 12, 0));
  closeIntervalOf(energy, 1000);
  // A new local day starts today's total over at 1.0. The months split into 0.001 for the new
  // month and 0.0036 for the month before.
  EXPECT_NEAR(1.0, energy.getTodayEnergy(), 1e-4);
  EXPECT_NEAR(0.0046, energy.getLifetimeEnergy(), 1e-7);
  EXPECT_NEAR(0.001, energy.getMonthlyEnergyFromEnd(0), 1e-7);   // February
  EXPECT_NEAR(0.0036, energy.getMonthlyEnergyFromEnd(1), 1e-7);  // January
  // Index 2 lies past the two recorded months and reads 0.
  EXPECT_EQ(0, energy.getMonthlyEnergyFromEnd(2));

  Json::Value history = energy.getJsonObject();
  ASSERT_EQ(2u, history["dailyEnergy"].size());
  EXPECT_NEAR(3.6, history["dailyEnergy"][0]["data"].asDouble(), 1e-4);
  // A day's entry keeps the time of its latest close, not its first.
  EXPECT_EQ(localTime(2026, 1, 31, 23, 50), history["dailyEnergy"][0]["time"].asInt64());
  EXPECT_EQ(2u, history["monthlyEnergy"].size());
}

TEST_F(EnergyTest, FileIsInTheStyledFormWithTheBracketOnTheKeysLine) {
  Energy energy;
  energy.init();
  closeIntervalOf(energy, 1800);
  std::string text = readWholeFile(energyFile());
  // The file puts "[" on the key's line, indents keys by three spaces and entries by six, and ends
  // with "}" and a newline.
  EXPECT_NE(std::string::npos, text.find("\n   \"dailyEnergy\" : [\n      {\n")) << text;
  EXPECT_NE(std::string::npos, text.find("\n   \"monthlyEnergy\" : [\n")) << text;
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ("}\n", text.substr(text.size() - 2)) << text;
}

TEST_F(EnergyTest, TemporaryFilesOfAnInterruptedSaveAreRemovedAtStartUp) {
  std::filesystem::create_directories(std::filesystem::path(energyFile()).parent_path());
  // Only the ".tmp-" leftover is removed. A file with another suffix beside the energy file must
  // survive.
  const std::string leftover = energyFile() + ".tmp-a1B2c3";
  const std::string unrelated = energyFile() + ".bad-20260101-000000";
  writeWholeFile(leftover, "{\"dailyEn");
  writeWholeFile(unrelated, "kept");
  Energy energy;
  energy.init();
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(unrelated));
}

TEST_F(EnergyTest, ChartDataIsPaddedToThirtyDaysAndTwelveMonths) {
  Energy energy;
  // Without init the history is empty, and any month index reads 0.
  EXPECT_EQ(0, energy.getMonthlyEnergyFromEnd(0));
  for (int day : {3, 4, 6}) {
    clock_.setTime(localTime(2026, 3, day, 12, 0));
    // Days 3, 4 and 6 get 3000, 4000 and 6000 BTU. Day 5 gets no entry, so slot 2 holds day 6.
    closeIntervalOf(energy, 1000.0f * day);
  }
  Json::Value chart = energy.getChartData();
  const Json::Value& days = chart["energyBTU1K"];
  ASSERT_EQ(30u, days["series"][0]["data"].size());
  ASSERT_EQ(30u, days["intervals"].size());
  EXPECT_NEAR(3.0, days["series"][0]["data"][0].asDouble(), 1e-4);
  EXPECT_NEAR(6.0, days["series"][0]["data"][2].asDouble(), 1e-4);
  EXPECT_EQ(3, days["intervals"][0].asInt());
  EXPECT_EQ(6, days["intervals"][2].asInt());
  for (Json::ArrayIndex i = 3; i < 30; ++i) {
    // Padding slots hold empty strings, both in the values and in the labels.
    EXPECT_EQ("", days["series"][0]["data"][i].asString()) << i;
    EXPECT_EQ("", days["intervals"][i].asString()) << i;
  }
  const Json::Value& months = chart["energyBTU1M"];
  ASSERT_EQ(12u, months["series"][0]["data"].size());
  ASSERT_EQ(12u, months["intervals"].size());
  EXPECT_EQ("MAR", months["intervals"][0].asString());
  // The month's 13000 BTU shows as 0.013 in millions, under the label "MAR" at index 0.
  EXPECT_NEAR(0.013, months["series"][0]["data"][0].asDouble(), 1e-6);
  EXPECT_EQ("", months["intervals"][1].asString());
}

TEST_F(EnergyTest, ChartDataShowsTheNewestThirtyDaysOldestFirst) {
  Json::Value history(Json::objectValue);
  for (int day = 1; day <= 32; ++day) {
    Json::Value entry;
    entry["time"] = static_cast<Json::Int64>(localTime(2026, 1, day, 12, 0));  // January 1st ... February 1st
    entry["data"] = day;
    history["dailyEnergy"].append(entry);
  }
  Energy energy;
  energy.loadFromJsonObject(history);
  Json::Value days = energy.getChartData()["energyBTU1K"];
  ASSERT_EQ(30u, days["intervals"].size());
  // Of the 32 entries only the newest 30 are shown, oldest first. Slot 0 is the third entry, and
  // slot 29 is the last, whose day of month is 1.
  EXPECT_EQ(3, days["intervals"][0].asInt());
  EXPECT_EQ(3.0, days["series"][0]["data"][0].asDouble());
  EXPECT_EQ(1, days["intervals"][29].asInt());
  EXPECT_EQ(32.0, days["series"][0]["data"][29].asDouble());
}

TEST_F(EnergyTest, RestartKeepsTodayThisMonthAndLifetime) {
  {
    Energy before;
    before.init();
    closeIntervalOf(before, 1800);
  }
  // An hour later is still the same local day, so the restart reloads today's total.
  advance(3600);
  Energy sameDay;
  sameDay.init();
  EXPECT_NEAR(1.8, sameDay.getTodayEnergy(), 1e-4);
  EXPECT_NEAR(0.0018, sameDay.getMonthlyEnergyFromEnd(0), 1e-7);
  EXPECT_NEAR(0.0018, sameDay.getLifetimeEnergy(), 1e-7);
  closeIntervalOf(sameDay, 1800);  // continues today's entry
  Json::Value history = sameDay.getJsonObject();
  ASSERT_EQ(1u, history["dailyEnergy"].size());
  EXPECT_NEAR(3.6, history["dailyEnergy"][0]["data"].asDouble(), 1e-4);

  clock_.setTime(localTime(2026, 3, 15, 9, 0));
  Energy nextDay;
  // On the next day, today starts at 0 while the month keeps 0.0036.
  nextDay.init();
  EXPECT_EQ(0, nextDay.getTodayEnergy());
  EXPECT_NEAR(0.0036, nextDay.getMonthlyEnergyFromEnd(0), 1e-7);
  closeIntervalOf(nextDay, 1000);  // opens a new day in the same month
  history = nextDay.getJsonObject();
  ASSERT_EQ(2u, history["dailyEnergy"].size());
  EXPECT_NEAR(1.0, history["dailyEnergy"][1]["data"].asDouble(), 1e-4);
  ASSERT_EQ(1u, history["monthlyEnergy"].size());
  // The month entry and the lifetime total each gain the new day's 0.001.
  EXPECT_NEAR(0.0046, history["monthlyEnergy"][0]["data"].asDouble(), 1e-7);
  EXPECT_NEAR(0.0046, history["lifetimeEnergy"].asDouble(), 1e-7);
}

TEST_F(EnergyTest, FileIsReplacedWholeAndReadsBack) {
  Energy energy;
  energy.init();  // no file yet: empty history
  EXPECT_EQ(0, energy.getLifetimeEnergy());
  closeIntervalOf(energy, 1800);
  std::string content = readWholeFile(energyFile());
  ASSERT_FALSE(content.empty());
  EXPECT_EQ('\n', content.back());
  // The file holds exactly the in-memory history.
  EXPECT_EQ(energy.getJsonObject(), parseJson(content));
  // Nothing but the energy file is left in its directory.
  std::vector<std::string> files;
  for (const auto& item : std::filesystem::directory_iterator(std::filesystem::path(energyFile()).parent_path())) {
    files.push_back(item.path().filename().string());
  }
  // Beside it only the open interval's checkpoint: no temporary file.
  std::sort(files.begin(), files.end());
  EXPECT_EQ((std::vector<std::string>{"energy-interval.json", "energy.json"}), files);
}

TEST_F(EnergyTest, PowerCutLosesNoCheckpointedEnergyAndCountsNothingTwice) {
  // The output of init is captured so that the recovery message can be checked.
  auto startUp = [](Energy& energy) {
    testing::internal::CaptureStdout();
    energy.init();
    return testing::internal::GetCapturedStdout();
  };
  {
    Energy cut;
    cut.init();
    cut.accumulateEnergy(readingFor(0));
    advance(60);
    cut.accumulateEnergy(readingFor(600));  // 600 BTU open, then the power goes
  }
  for (int restart = 0; restart < 2; ++restart) {
    // Cut again before anything closes: the same interval, not twice it.
    Energy recovered;
    std::string log = startUp(recovered);
    EXPECT_NEAR(600, recovered.getIntervalEnergyInBtu(), 0.01);
    // The message gives the energy to one decimal and the checkpoint's local time, one minute
    // after the fixture's start.
    EXPECT_NE(std::string::npos, log.find("Recovered 600.0 BTU of an interval left open at 2026/03/14 12:01:00"))
        << log;
  }
  {
    Energy closing;
    startUp(closing);
    // Closing after recovery closes exactly the recovered 600 BTU.
    EXPECT_NEAR(600, closing.closeInterval(), 0.01);
  }
  // Closed into the totals: the checkpoint taken before is not added again.
  Energy after;
  std::string log = startUp(after);
  EXPECT_EQ(0.0f, after.getIntervalEnergyInBtu());
  // The 600 BTU reach today's total once, as 0.6 in thousands.
  EXPECT_NEAR(0.6, after.getTodayEnergy(), 1e-5);
  EXPECT_EQ(std::string::npos, log.find("Recovered")) << log;
}

TEST_F(EnergyTest, UnusableCheckpointsAreIgnored) {
  const std::string time = "\"time\":1773518460";
  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"malformed", "{\"intervalEnergyBtu\":5"},
      {"not an object", "[600]"},
      {"negative", "{\"intervalEnergyBtu\":-600,\"intervalSeconds\":60,\"closedIntervals\":0," + time + "}"},
      {"absurd", "{\"intervalEnergyBtu\":5e9,\"intervalSeconds\":60,\"closedIntervals\":0," + time + "}"},
      {"text", "{\"intervalEnergyBtu\":\"600\",\"intervalSeconds\":60,\"closedIntervals\":0," + time + "}"},
      {"no time", "{\"intervalEnergyBtu\":600,\"intervalSeconds\":60,\"closedIntervals\":0}"},
      {"deep", std::string(2000, '[') + std::string(2000, ']')},
      {"too long", "{\"intervalEnergyBtu\":600,\"intervalSeconds\":60,\"closedIntervals\":0," + time +
                       std::string(Energy::MAX_CHECKPOINT_BYTES, ' ') + "}"},
      {"stale", "{\"intervalEnergyBtu\":600,\"intervalSeconds\":60,\"closedIntervals\":2," + time + "}"},
  };
  // Each case writes a history of three closed intervals with a lifetime of 0.5, beside a
  // checkpoint holding the case's content. Every case, including the stale one taken when only two
  // intervals had closed, must leave the open interval at 0 and the lifetime at 0.5, with a
  // message naming the checkpoint on stderr.
  for (const auto& testCase : cases) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(energyFile()).parent_path(), ignored);
    // Three intervals closed already.
    std::ofstream(energyFile(), std::ios::trunc) << "{\"closedIntervals\":3,\"lifetimeEnergy\":0.5}";
    std::ofstream(BlackLib::systemPath(Energy::checkpointFileName_), std::ios::trunc) << testCase.content;
    Energy energy;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    energy.init();
    testing::internal::GetCapturedStdout();
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0.0f, energy.getIntervalEnergyInBtu()) << testCase.what;
    EXPECT_NE(std::string::npos, errors.find("checkpoint")) << testCase.what << ": " << errors;
    EXPECT_FLOAT_EQ(0.5f, energy.getLifetimeEnergy()) << testCase.what;
  }
}

TEST_F(EnergyTest, UnreadableFileIsKeptAsideAndHistoryStartsEmpty) {
  // Nested past the parser's stack limit, the parser throws instead of
  // answering false.
  const std::string tooDeep = std::string(1100, '[') + std::string(1100, ']');
  for (const std::string& garbage : std::vector<std::string>{"{\"dailyEnergy\": [ {\"time\": 17", "[1, 2, 3]\n", tooDeep}) {
    SCOPED_TRACE(garbage);
    // Removing the directory first keeps an earlier case's kept-aside copy from being counted.
    std::filesystem::remove_all(std::filesystem::path(energyFile()).parent_path());
    writeWholeFile(energyFile(), garbage);
    Energy energy;
    energy.init();
    EXPECT_EQ(0, energy.getLifetimeEnergy());
    EXPECT_EQ(0u, energy.getJsonObject()["dailyEnergy"].size());
    std::vector<std::string> keptAside;
    for (const auto& item : std::filesystem::directory_iterator(std::filesystem::path(energyFile()).parent_path())) {
      keptAside.push_back(item.path().string());
    }
    // Exactly one file remains: the unreadable content under another name, with its bytes
    // unchanged.
    ASSERT_EQ(1u, keptAside.size());
    EXPECT_NE(energyFile(), keptAside[0]);
    EXPECT_EQ(garbage, readWholeFile(keptAside[0]));

    closeIntervalOf(energy, 1000);  // a fresh file beside the kept one
    EXPECT_NE(std::string::npos, readWholeFile(energyFile()).find("\"lifetimeEnergy\""));
    EXPECT_EQ(garbage, readWholeFile(keptAside[0]));
  }
}

TEST_F(EnergyTest, IntervalCountSurvivesASaveAndALoadWhateverItsSize) {
  // Each count is read back as an unsigned 64-bit value and compared with the text as parsed by
  // stoull.
  for (const char* count : {"0", "40", "9223372036854775807", "9223372036854775808", "18446744073709551615"}) {
    SCOPED_TRACE(count);
    Energy energy;
    ASSERT_EQ(0, energy.loadFromJsonObject(parseJson(std::string("{\"closedIntervals\": ") + count + "}")));
    ASSERT_EQ(0, energy.writeToFile());
    Energy reloaded;
    ASSERT_EQ(0, reloaded.loadFromFile());
    EXPECT_EQ(std::stoull(count), reloaded.getClosedIntervalCount());
  }
}

TEST_F(EnergyTest, EntriesThatDoNotLoadAreSkipped) {
  Json::Value history = parseJson(R"({
    "lifetimeEnergy": 12.5,
    "dailyEnergy": [
      {"time": 1773316800, "data": 4},
      {"time": -5, "data": 1}, {"time": "1773316800", "data": 1}, {"data": 1},
      {"time": 1773403200, "data": "lots"}, {"time": 1773403200}, 7, null, {"time": 1773403200, "data": 1e300},
      {"time": 1773489600, "data": 2.5}
    ],
    "monthlyEnergy": "none"
  })");
  Energy energy;
  EXPECT_EQ(0, energy.loadFromJsonObject(history));
  Json::Value loaded = energy.getJsonObject();
  // Only the first and last daily entries load. Entries are skipped for a negative or text time, a
  // missing time or value, a text value, a value that is not an object, or 1e300, which is beyond
  // float's range. A monthly list that is not an array loads as empty.
  ASSERT_EQ(2u, loaded["dailyEnergy"].size());
  EXPECT_EQ(1773316800, loaded["dailyEnergy"][0]["time"].asInt64());
  EXPECT_EQ(4.0, loaded["dailyEnergy"][0]["data"].asDouble());
  EXPECT_EQ(2.5, loaded["dailyEnergy"][1]["data"].asDouble());
  EXPECT_EQ(0u, loaded["monthlyEnergy"].size());
  // Skipped entries do not fail the load: it still returns 0, and the lifetime total loads.
  EXPECT_EQ(12.5, energy.getLifetimeEnergy());
}

TEST_F(EnergyTest, ALifetimeTotalThatIsNoFloatIsNotLoaded) {
  // 1.3e115 and -1e39 lie beyond float's range, and text and null are not numbers. Each gives a
  // lifetime of 0 while the load still succeeds.
  for (const char* lifetime : {"1.3e115", "-1e39", "\"lots\"", "null"}) {
    Energy energy;
    EXPECT_EQ(0, energy.loadFromJsonObject(parseJson(std::string(R"({"lifetimeEnergy": )") + lifetime +
                                                     R"(, "dailyEnergy": [], "monthlyEnergy": []})")));
    EXPECT_EQ(0.0f, energy.getLifetimeEnergy()) << lifetime;
  }
}

// Readers on other threads always see a whole history: every snapshot's
// daily entries add up to its lifetime total.
TEST_F(EnergyTest, ReadersNeverSeeAHalfAppendedHistory) {
  Energy energy;
  energy.init();
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<int> inconsistent{0};
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        Json::Value history = energy.getJsonObject();
        double dailySum = 0;
        for (const Json::Value& day : history["dailyEnergy"]) dailySum += day["data"].asDouble();
        // Daily entries are in thousands and the lifetime in millions, so the daily sum is divided
        // by 1000 before comparing.
        if (std::fabs(dailySum / 1000 - history["lifetimeEnergy"].asDouble()) > 1e-6) ++inconsistent;
        // The day chart is always padded to DAYS_PER_MONTH slots, so any other size means a reader
        // saw it half-built.
        if (energy.getChartData()["energyBTU1K"]["intervals"].size() != Energy::DAYS_PER_MONTH) ++inconsistent;
        energy.getTodayEnergy();
        energy.getMonthlyEnergyFromEnd(1);
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    advance(6 * 3600);  // four closes a day: entries are both appended and extended
    closeIntervalOf(energy, 600);
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(0, inconsistent.load());
  // 40 closes six hours apart span ten days past the start, so eleven local days have entries.
  EXPECT_EQ(11u, energy.getJsonObject()["dailyEnergy"].size());
}

// The log thread accumulates while the monitoring uploader closes intervals:
// every BTU lands in exactly one interval.
TEST_F(EnergyTest, NoEnergyIsLostBetweenAccumulationAndClose) {
  Energy energy;
  energy.init();
  std::atomic<bool> done{false};
  double closed = 0;
  std::atomic<int> closes{0};
  // closed is written only by the uploader until the join and read only after it.
  std::thread uploader([&] {
    while (!done) {
      closed += energy.closeInterval();
      ++closes;
    }
  });
  const int accumulations = 300;
  for (int i = 0; i < accumulations; ++i) {
    advance(1);
    energy.accumulateEnergy(readingFor(600));  // 10 BTU each
    // Let a close in every ten accumulations, wherever it falls.
    while (i % 10 == 9 && closes <= i / 10) std::this_thread::yield();
  }
  done = true;
  uploader.join();
  closed += energy.closeInterval();
  // 300 one-second accumulations at 600 BTU/min give 3000 BTU. Together the closes must account
  // for all of it, and the lifetime total for 0.003 million.
  EXPECT_NEAR(10.0 * accumulations, closed, 0.5);
  EXPECT_NEAR(10.0 * accumulations / 1e6, energy.getLifetimeEnergy(), 1e-6);
}

}  // namespace
