/*
 * Checks the simulator's command-line parser. parse returns RUN, HELP or BAD, keeps an error text
 * after BAD, and exposes each option through a getter with a default when the option is absent.
 * Options are accepted both as "--name value" and "--name=value". The tests cover defaults, every
 * option in both forms, --help taking precedence, refusals whose messages name the option, and the
 * network probe and interface addresses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/SimulatorOptions.h"

namespace {

// Builds argv with a program name first, as main receives it. The c_str pointers stay valid only
// while arguments lives, which spans the parse call.
SimulatorOptions::Outcome parse(std::vector<std::string> arguments, SimulatorOptions* options) {
  std::vector<const char*> argv{"zephyrix-sim"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return options->parse(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

TEST(SimulatorOptions, DefaultsWithoutArguments) {
  SimulatorOptions options;
  ASSERT_EQ(SimulatorOptions::Outcome::RUN, parse({}, &options));
  EXPECT_EQ("", options.getRootDirectory());
  EXPECT_FALSE(options.hasStart());
  EXPECT_EQ("US/Pacific", options.getTimeZone());
  EXPECT_FALSE(options.isMaxSpeed());
  // isMaxSpeed is a flag of its own, separate from the numeric speed, which defaults to 1.
  EXPECT_EQ(1.0, options.getSpeed());
  EXPECT_EQ(0.0, options.getDurationInSeconds());
  EXPECT_EQ(SimulatorOptions::Plant::SUNNY, options.getPlant());
  EXPECT_EQ(9090, options.getHttpPort());
}

TEST(SimulatorOptions, ReadsEveryOptionInBothForms) {
  SimulatorOptions options;
  ASSERT_EQ(SimulatorOptions::Outcome::RUN, parse({"--root",
                                                   "/tmp/r",
                                                   "--start=2024-06-21 05:30:00",
                                                   "--tz",
                                                   "Europe/Berlin",
                                                   "--speed",
                                                   "250.5",
                                                   "--duration=3600",
                                                   "--plant",
                                                   "manual",
                                                   "--scenario",
                                                   "s.txt",
                                                   "--trace=t.jsonl",
                                                   "--http-port",
                                                   "0",
                                                   "--modbus-port=15020",
                                                   "--monitor-host",
                                                   "127.0.0.1",
                                                   "--tank",
                                                   "95",
                                                   "--status-interval",
                                                   "0"},
                                                  &options))
      << options.getError();
  EXPECT_EQ("/tmp/r", options.getRootDirectory());
  ASSERT_TRUE(options.hasStart());
  const struct tm& start = options.getStart();
  // struct tm counts years from 1900 and months from 0, so 2024 and June read as 124 and 5.
  EXPECT_EQ(124, start.tm_year);
  EXPECT_EQ(5, start.tm_mon);
  EXPECT_EQ(21, start.tm_mday);
  EXPECT_EQ(5, start.tm_hour);
  EXPECT_EQ(30, start.tm_min);
  // tm_isdst of -1 leaves daylight saving to be worked out when the time is converted in the
  // chosen zone.
  EXPECT_EQ(-1, start.tm_isdst);
  EXPECT_EQ("Europe/Berlin", options.getTimeZone());
  EXPECT_EQ(250.5, options.getSpeed());
  EXPECT_EQ(3600.0, options.getDurationInSeconds());
  EXPECT_EQ(SimulatorOptions::Plant::MANUAL, options.getPlant());
  EXPECT_EQ("s.txt", options.getScenarioPath());
  EXPECT_EQ("t.jsonl", options.getTracePath());
  // Zero is accepted for the HTTP port and for the status interval, although --speed and
  // --duration refuse it.
  EXPECT_EQ(0, options.getHttpPort());
  EXPECT_EQ(15020, options.getModbusPort());
  EXPECT_EQ("127.0.0.1", options.getMonitorHost());
  EXPECT_EQ(95.0, options.getTankTemperatureInF());
  EXPECT_EQ(0.0, options.getStatusIntervalInSeconds());

  // The word max is accepted for --speed and sets the max-speed flag.
  ASSERT_EQ(SimulatorOptions::Outcome::RUN, parse({"--speed", "max"}, &options));
  EXPECT_TRUE(options.isMaxSpeed());
}

TEST(SimulatorOptions, HelpWinsOverEverythingBeforeIt) {
  SimulatorOptions options;
  // --help yields HELP after valid options, and the unknown option after it does not turn the
  // result into BAD.
  EXPECT_EQ(SimulatorOptions::Outcome::HELP, parse({"--speed", "2", "--help", "--bogus"}, &options));
  EXPECT_NE(std::string::npos, SimulatorOptions::usage().find("--scenario FILE"));
}

TEST(SimulatorOptions, RefusesBadInputWithAMessageNamingIt) {
  struct Case {
    std::vector<std::string> arguments;
    std::string inMessage;
  };
  // Each case checks only a fragment of the message, usually the option's name. --duration refuses
  // 0 even though 0 is its default. --start needs two-digit fields and a real date and hour. --tz
  // refuses unknown names, parent-directory parts and absolute paths. Port values must be whole
  // numbers from 0 to 65535.
  const Case cases[] = {
      {{"--bogus", "1"}, "unknown option --bogus"},
      {{"stray"}, "unexpected argument \"stray\""},
      {{"--speed"}, "--speed needs a value"},
      {{"--speed", "0"}, "--speed"},
      {{"--speed", "-3"}, "--speed"},
      {{"--speed", "fast"}, "--speed"},
      {{"--speed", "nan"}, "--speed"},
      {{"--duration", "0"}, "--duration"},
      {{"--duration", "1h"}, "--duration"},
      {{"--plant", "cloudy"}, "--plant must be sunny or manual"},
      {{"--start", "2024-06-21"}, "YYYY-MM-DD HH:MM:SS"},
      {{"--start", "2024-6-21 05:30:00"}, "YYYY-MM-DD HH:MM:SS"},
      {{"--start", "2024-02-30 05:30:00"}, "not a date and time"},
      {{"--start", "2024-06-21 24:00:00"}, "not a date and time"},
      {{"--tz", "Mars/Olympus"}, "--tz \"Mars/Olympus\""},
      {{"--tz", "../../etc/passwd"}, "--tz"},
      {{"--tz", "/usr/share/zoneinfo/UTC"}, "--tz"},
      {{"--http-port", "65536"}, "--http-port must be a port number"},
      {{"--modbus-port", "-1"}, "--modbus-port"},
      {{"--modbus-port", "80x"}, "--modbus-port"},
      {{"--tank", "212"}, "--tank"},
      {{"--trace="}, "--trace needs a file name"},
  };
  for (const Case& c : cases) {
    // A fresh object per case, so an error or value from one case cannot carry into the next.
    SimulatorOptions options;
    // The first argument of the case is shown with any failure in the loop.
    SCOPED_TRACE(c.arguments.front());
    EXPECT_EQ(SimulatorOptions::Outcome::BAD, parse(c.arguments, &options));
    EXPECT_NE(std::string::npos, options.getError().find(c.inMessage)) << options.getError();
  }
}

TEST(SimulatorOptions, NetworkProbeAndInterfaceAddresses) {
  SimulatorOptions options;
  ASSERT_EQ(SimulatorOptions::Outcome::RUN, parse({}, &options));
  // Loopback only, unless told otherwise.
  EXPECT_EQ("http://127.0.0.1:9/", options.getInternetProbe());
  // eth0 has a default address, while wlan0 has none and reads as an empty string.
  EXPECT_EQ("192.168.1.50", options.getEth0Address());
  EXPECT_EQ("", options.getWlan0Address());

  // The value none clears an address to empty.
  ASSERT_EQ(SimulatorOptions::Outcome::RUN,
            parse({"--internet-probe", "http://127.0.0.1:8080/", "--eth0-address=none", "--wlan0-address",
                   "10.0.0.7"},
                  &options));
  EXPECT_EQ("http://127.0.0.1:8080/", options.getInternetProbe());
  EXPECT_EQ("", options.getEth0Address());
  EXPECT_EQ("10.0.0.7", options.getWlan0Address());

  // Refused inputs are an octet above 255, a word instead of an address, and an empty probe. The
  // message must contain the option's first eight characters, for example "--eth0-a" or
  // "--intern".
  for (std::vector<std::string> bad : {std::vector<std::string>{"--eth0-address", "10.0.0.256"},
                                       {"--wlan0-address", "wlan"}, {"--internet-probe="}}) {
    SimulatorOptions refused;
    EXPECT_EQ(SimulatorOptions::Outcome::BAD, parse(bad, &refused)) << bad.front();
    EXPECT_NE(std::string::npos, refused.getError().find(bad.front().substr(0, 8))) << refused.getError();
  }
}
