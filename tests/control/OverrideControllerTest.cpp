/*
 * Drives an override controller over three relays and two pumps on a simulated board, and checks
 * that outputs, enabled state, end time and length come back as expected. Requests come in as
 * parsed JSON objects (web) or comma-separated fields (display), and run() or runPass() stand in
 * for the operation thread. Every check reads the outputs back through the simulated board, not
 * through the relay and pump objects. The virtual clock is made the process clock for the lifetime
 * of each test, so Time() and every end time are counted from START.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hal/BlackGPIO.h"
#include "hal/BlackPWM.h"
#include "sim/SimDigitalIo.h"
#include "src/control/OverrideController.h"
#include "src/control/Relay.h"
#include "src/control/VariableSpeedPump.h"
#include "support/BoardSandbox.h"
#include "utils/Time.h"
#include "platform/VirtualClock.h"

using namespace BlackLib;

namespace {

// Every test starts here, so expected end times are written as START plus a length in seconds.
const time_t START = 1767268800;  // 2026-01-01 12:00:00 UTC

struct Outputs {
  std::array<bool, 3> relaysClosed;
  double collectorPump;
  double storagePump;
};

// Three relays and two pumps on the simulated board with an override
// controller over them. The virtual clock jumps ahead whenever the test's
// own thread sleeps on it, so a pass of the override that waits its second
// returns at once, a virtual second later.
class OverrideControllerTest : public ::testing::Test {
 protected:
  // Installed in the constructor body, after every member exists, so the controller reads this
  // clock through Time() from the first request on.
  OverrideControllerTest() { setCurrentClock(&clock_); }
  ~OverrideControllerTest() override {
    // Done in the destructor body, which runs before any member is destroyed, so the clock is shut
    // down and uninstalled while the controller still exists.
    clock_.shutdown();
    setCurrentClock(nullptr);
  }

  // A parse failure is reported as a test failure that shows the text; the test then goes on with
  // whatever value the reader left behind.
  static Json::Value parse(const std::string& text) {
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
  }

  // Drives the outputs directly, bypassing the controller, to give a known state that a request
  // must either replace or leave untouched.
  void setOutputs(const Outputs& outputs) {
    for (int i = 0; i < 3; ++i) {
      outputs.relaysClosed[i] ? relays_[i]->close() : relays_[i]->open();
    }
    collectorPump_.setPercentSpeed(static_cast<float>(outputs.collectorPump));
    storagePump_.setPercentSpeed(static_cast<float>(outputs.storagePump));
  }

  // Relay i of the list is board relay i, the collector pump is board pump 0 and the storage pump
  // is board pump 1, matching the order given to the controller.
  void expectOutputs(const Outputs& expected, const std::string& context) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(expected.relaysClosed[i], io_.isRelayClosed(i)) << context << ": relay " << i + 1;
    }
    EXPECT_NEAR(expected.collectorPump, io_.getPumpSpeedInPercent(0), 1e-3) << context;
    EXPECT_NEAR(expected.storagePump, io_.getPumpSpeedInPercent(1), 1e-3) << context;
  }

  time_t now() const { return Time().getEpochTime(); }

  // Declared first, so it is built before and destroyed after every member that might read it.
  VirtualClock clock_{START, VirtualClock::Mode::MAX};
  BoardSandbox sandbox_;
  SimDigitalIo io_{sandbox_.board()};
  BlackGPIO relay1Line_{GPIO_66, output, SecureMode};
  BlackGPIO relay2Line_{GPIO_67, output, SecureMode};
  BlackGPIO relay3Line_{GPIO_69, output, SecureMode};
  BlackPWM collectorPwm_{P9_14};
  BlackPWM storagePwm_{P9_16};
  Relay relay1_{&relay1Line_, "Relay 1"};
  Relay relay2_{&relay2Line_, "Relay 2"};
  Relay relay3_{&relay3Line_, "Relay 3"};
  // This order is the index order of a request's "relays" array and of relay fields 1 to 3 in a
  // display request.
  std::vector<Relay*> relays_{&relay1_, &relay2_, &relay3_};
  VariableSpeedPump collectorPump_{&collectorPwm_, "Collector Pump"};
  VariableSpeedPump storagePump_{&storagePwm_, "Storage Pump"};
  // Declared after the outputs it points to, so they are built before it and destroyed after it.
  // The pumps are listed collector first, then storage: a request's "pumps" array and the fifth
  // and sixth display fields follow this order.
  OverrideController controller_{relays_, {&collectorPump_, &storagePump_}};
};

// The pumps sit at 60 so that a request which sets a pump to 0, or leaves it out, shows up as a
// change.
const Outputs ALL_ON{{true, true, true}, 60.0, 60.0};
const Outputs ALL_OFF{{false, false, false}, 0.0, 0.0};

TEST_F(OverrideControllerTest, WebRequestSetsEveryOutputAndStartsAnOverrideOfTheSetLength) {
  struct Case {
    const char* request;
    Outputs expected;
  };
  // Missing entries switch off. true, 1 and 2.5 close a relay, and 0, false and null open it. A
  // number or a leading numeric string sets a pump ("37.5" becomes 37.5, " 12.5 rpm" becomes
  // 12.5), and true becomes 1. Values are clamped to 0..100 (150 becomes 100, -3 becomes 0).
  // "abc", "nan", arrays and objects leave a pump at 0.
  for (const Case& c : std::vector<Case>{
           {R"({"enable": true})", ALL_OFF},
           {R"({"enable": true, "relays": [true, 0, 1], "pumps": [50, "37.5"]})", {{true, false, true}, 50.0, 37.5}},
           {R"({"enable": 1, "relays": [false, 2.5, null], "pumps": [true, "abc"]})", {{false, true, false}, 1.0, 0.0}},
           {R"({"enable": true, "relays": [1], "pumps": [150, -3]})", {{true, false, false}, 100.0, 0.0}},
           {R"({"enable": true, "relays": [], "pumps": [" 12.5 rpm", [40]]})", {{false, false, false}, 12.5, 0.0}},
           {R"({"enable": true, "pumps": [{"speed": 40}, "nan"]})", ALL_OFF},
       }) {
    ASSERT_FALSE(controller_.isEnabled());
    setOutputs(ALL_ON);
    EXPECT_EQ(0, controller_.loadFromJsonObject(parse(c.request))) << c.request;
    EXPECT_TRUE(controller_.isEnabled()) << c.request;
    // The clock never moves in this test, so each new override ends one default length after
    // START.
    EXPECT_EQ(START + OverrideController::DEFAULT_OVERRIDE_TIME, controller_.getOverrideEndTime()) << c.request;
    expectOutputs(c.expected, c.request);
    // Each case must start disabled, as the ASSERT at the top of the loop requires.
    controller_.disable();
  }
}

TEST_F(OverrideControllerTest, WebRequestWithoutEnableSwitchesEverythingOff) {
  // A request whose enable is false, missing or null switches everything off and returns 0,
  // whether or not an override was running.
  for (bool wasEnabled : {false, true}) {
    for (const char* request :
         {R"({"enable": false, "relays": [true, true, true], "pumps": [50, 50]})", "{}", "null"}) {
      if (wasEnabled) controller_.loadFromJsonObject(parse(R"({"enable": true})"));
      setOutputs(ALL_ON);
      EXPECT_EQ(0, controller_.loadFromJsonObject(parse(request))) << request;
      EXPECT_FALSE(controller_.isEnabled()) << request;
      expectOutputs(ALL_OFF, request);
    }
  }
}

TEST_F(OverrideControllerTest, BadWebRequestIsRefusedWholeAndChangesNothing) {
  const Outputs before{{false, true, true}, 60.0, 40.0};
  for (bool wasEnabled : {false, true}) {
    for (const char* request : {
             R"({"enable": true, "relays": [true, "yes", true], "pumps": [10, 10]})",
             R"({"enable": true, "relays": [true, [1], true], "pumps": [10, 10]})",
             R"({"enable": true, "relays": [true, {"on": 1}, true], "pumps": [10, 10]})",
             R"({"enable": true, "relays": {"r1": true}})",
             R"({"enable": true, "relays": true})",
             R"({"enable": true, "pumps": 50})",
             R"({"enable": "yes", "relays": [true, true, true]})",
             R"({"enable": false, "relays": [true, "no"]})",
             R"({"enable": true, "duration": 0})",
             R"({"enable": true, "duration": 3601})",
             R"({"enable": true, "duration": -5})",
             R"({"enable": true, "duration": 90.5})",
             R"({"enable": true, "duration": "600"})",
             R"({"enable": true, "duration": true})",
             R"({"enable": true, "duration": null})",
             R"({"enable": false, "duration": 99999})",
             R"({"enable": true, "duration": 18446744073709551615})",
             R"([true, true])",
             R"("enable")",
         }) {
      SCOPED_TRACE(std::string(request) + (wasEnabled ? " while enabled" : ""));
      controller_.disable();
      // 1200 differs from the default and from every duration in the requests, so a partly applied
      // request would show in the length.
      controller_.setOverrideTime(1200);
      if (wasEnabled) {
        ASSERT_EQ(0, controller_.loadFromJsonObject(parse(R"({"enable": true})")));
      }
      const time_t endTime = controller_.getOverrideEndTime();
      setOutputs(before);
      // Moving the clock 100 s shows that a refused request does not recompute the end time from
      // now.
      clock_.setTime(START + 100);
      // Each request is refused: a relay that is a string, array or object; relays or pumps that
      // are not arrays; an enable that is not a boolean or number; a duration outside 1..3600 or
      // not a whole number; a top level that is not an object. A bad field is refused even when
      // enable is false.
      EXPECT_EQ(-1, controller_.loadFromJsonObject(parse(request)));
      EXPECT_EQ(wasEnabled, controller_.isEnabled());
      EXPECT_EQ(endTime, controller_.getOverrideEndTime());
      EXPECT_EQ(1200, controller_.getOverrideTime());
      expectOutputs(before, request);
      clock_.setTime(START);
    }
  }
}

TEST_F(OverrideControllerTest, WebRequestDurationSetsTheLengthAndRestartsTheTimeOut) {
  for (int duration : {1, 600, 3600}) {
    SCOPED_TRACE(duration);
    controller_.disable();
    clock_.setTime(START);
    std::string request = R"({"enable": true, "relays": [true], "duration": )" + std::to_string(duration) + "}";
    ASSERT_EQ(0, controller_.loadFromJsonObject(parse(request)));
    EXPECT_EQ(START + duration, controller_.getOverrideEndTime());
    EXPECT_EQ(duration, controller_.getOverrideTime());
    expectOutputs({{true, false, false}, 0.0, 0.0}, request);

    // A running override: the new duration counts from now, as on the display.
    clock_.setTime(START + 1);
    // A new duration restarts the time-out from the current time: START + 1 + 900.
    ASSERT_EQ(0, controller_.loadFromJsonObject(parse(R"({"enable": true, "duration": 900})")));
    EXPECT_EQ(START + 1 + 900, controller_.getOverrideEndTime());
    // Without a duration the running override keeps its end.
    clock_.setTime(START + 2);
    ASSERT_EQ(0, controller_.loadFromJsonObject(parse(R"({"enable": true})")));
    EXPECT_EQ(START + 1 + 900, controller_.getOverrideEndTime());
  }
  // 600.0 is a whole number of seconds too.
  controller_.disable();
  ASSERT_EQ(0, controller_.loadFromJsonObject(parse(R"({"enable": true, "duration": 600.0})")));
  EXPECT_EQ(600, controller_.getOverrideTime());
}

TEST_F(OverrideControllerTest, RepeatedWebRequestsKeepTheEndTimeADisplayRequestRestartsIt) {
  // Starts at START with a default-length override ending at START + 3600.
  controller_.loadFromJsonObject(parse(R"({"enable": true, "relays": [true]})"));
  const time_t endTime = START + 3600;
  clock_.setTime(START + 1200);
  // A second web request at START + 1200 replaces the outputs but keeps the end time.
  controller_.loadFromJsonObject(parse(R"({"enable": true, "relays": [false, true]})"));
  EXPECT_EQ(endTime, controller_.getOverrideEndTime());
  expectOutputs({{false, true, false}, 0.0, 0.0}, "second web request");

  clock_.setTime(START + 1500);
  // A display request restarts the end time from now with its own length: START + 1500 + 3600.
  EXPECT_EQ(0, controller_.loadFromDisplayCsv("1,0,0,1,0,0,3600"));
  EXPECT_EQ(START + 1500 + 3600, controller_.getOverrideEndTime());
  clock_.setTime(START + 1600);
  EXPECT_EQ(0, controller_.loadFromDisplayCsv("1,0,0,1,0,0,600"));
  EXPECT_EQ(START + 1600 + 600, controller_.getOverrideEndTime());

  // Web overrides last what the display set last.
  controller_.disable();
  // The clock is still at START + 1600, and web requests now last the 600 s the display set last,
  // so the end is START + 2200.
  controller_.loadFromJsonObject(parse(R"({"enable": true})"));
  EXPECT_EQ(START + 1600 + 600, controller_.getOverrideEndTime());
}

TEST_F(OverrideControllerTest, DisplayRequestAppliesItsFieldsAndTheBoundedLength) {
  struct Case {
    const char* params;
    Outputs expected;
    time_t overrideTime;
  };
  // Fields are enable, relay 1, relay 2, relay 3, collector pump, storage pump and seconds. Each
  // field is read as a leading number, so spaces are skipped, "20.5abc" gives 20.5, "1e1" gives
  // 10, "90s" gives 90, and an eighth field is ignored.
  for (const Case& c : std::vector<Case>{
           {"1,1,0,0,75,0,600", {{true, false, false}, 75.0, 0.0}, 600},
           {"1,0,1,1,60.5,40,30", {{false, true, true}, 60.5, 40.0}, 30},
           {"1,0,0,0,100,0,3600", {{false, false, false}, 100.0, 0.0}, 3600},
           {" 1, 1,0,0, 20.5abc,1e1,90s,trailing", {{true, false, false}, 20.5, 10.0}, 90},
       }) {
    controller_.disable();
    setOutputs(ALL_ON);
    EXPECT_EQ(0, controller_.loadFromDisplayCsv(c.params)) << c.params;
    EXPECT_TRUE(controller_.isEnabled()) << c.params;
    EXPECT_EQ(c.overrideTime, controller_.getOverrideTime()) << c.params;
    EXPECT_EQ(START + c.overrideTime, controller_.getOverrideEndTime()) << c.params;
    expectOutputs(c.expected, c.params);
  }

  // Out of range is refused whole rather than clamped: nothing switches.
  for (const char* params : {"2,-1,0,7,150,-8,3600", "1,0,0,0,0,0,0", "1,0,0,0,0,0,4000", "1,0,0,0,0,0,-60",
                             "1,0,0,0,-50,0,60", "1,0,0,0,0,250,60", "-1,0,0,0,0,0,60", "1,3,0,0,0,0,60"}) {
    controller_.disable();
    setOutputs(ALL_ON);
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, controller_.loadFromDisplayCsv(params)) << params;
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(controller_.isEnabled()) << params;
    expectOutputs(ALL_ON, params);
  }

  // An enable field of 0 disables and switches off whatever follows it, even text that cannot be
  // read.
  for (const char* params : {"0", "0,1,1,1,50,50,60", "0,garbage"}) {
    controller_.loadFromDisplayCsv("1,1,1,1,50,50,60");
    EXPECT_EQ(0, controller_.loadFromDisplayCsv(params)) << params;
    EXPECT_FALSE(controller_.isEnabled()) << params;
    expectOutputs(ALL_OFF, params);
  }
}

TEST_F(OverrideControllerTest, GarbledDisplayRequestChangesNothing) {
  const Outputs before{{false, true, false}, 10.0, 20.0};
  for (const char* params : {"", "x,1,1,1,50,50,60", "1,1,x,0,0,0,60", "1,1,0", "1,1,0,0,75,abc,60",
                             "1,1,0,0,75,1e99,60", "1,1,0,0,75,nan,60", "1,1,0,0,inf,0,60", "1,1,0,0,75,0",
                             "1,1,0,0,75,0,99999999999", "1,1,0,0,75,0,", "1,1,0,0,75,0,abc"}) {
    for (bool wasEnabled : {false, true}) {
      controller_.disable();
      clock_.setTime(START);
      if (wasEnabled) controller_.loadFromDisplayCsv("1,0,0,0,0,0,900");
      clock_.setTime(START + 100);
      setOutputs(before);
      testing::internal::CaptureStderr();
      EXPECT_EQ(-1, controller_.loadFromDisplayCsv(params)) << params;
      EXPECT_EQ("error parsing override csv from display in int OverrideController::loadFromDisplayCsv(std::string)\n",
                testing::internal::GetCapturedStderr())
          << params;
      EXPECT_EQ(wasEnabled, controller_.isEnabled()) << params;
      if (wasEnabled) {
        // A running override keeps the end it got at START and its length of 900, even though the
        // clock has moved 100 s.
        EXPECT_EQ(START + 900, controller_.getOverrideEndTime()) << params;
        EXPECT_EQ(900, controller_.getOverrideTime()) << params;
      }
      expectOutputs(before, params);
    }
  }
}

TEST_F(OverrideControllerTest, OverrideTimesOutAndSwitchesEverythingOff) {
  ASSERT_EQ(0, controller_.loadFromDisplayCsv("1,1,1,1,50,50,600"));
  // The operation thread's loop: one run() per pass while enabled.
  int passes = 0;
  // The 1000-pass cap ends the loop if the override never times out.
  while (controller_.isEnabled() && passes < 1000) {
    // In MAX mode each run() waits a virtual second, so pass n starts at START + n.
    ASSERT_EQ(START + passes, now());
    expectOutputs({{true, true, true}, 50.0, 50.0}, "pass " + std::to_string(passes));
    testing::internal::CaptureStdout();
    controller_.run();
    std::string printed = testing::internal::GetCapturedStdout();
    // The time-out message is printed only by the run that disables the override.
    EXPECT_EQ(!controller_.isEnabled(), printed.find("override controller timeout") != std::string::npos) << passes;
    ++passes;
  }
  // 600 passes waited a second each; the next one timed out.
  EXPECT_EQ(601, passes);
  EXPECT_EQ(START + 600, now());
  expectOutputs(ALL_OFF, "after the time-out");

  // A disabled override does nothing when run.
  setOutputs(ALL_ON);
  controller_.run();
  EXPECT_EQ(START + 600, now());
  expectOutputs(ALL_ON, "run while disabled");
}

TEST_F(OverrideControllerTest, ClockSetBackEndsTheOverrideInsteadOfProlongingIt) {
  controller_.loadFromJsonObject(parse(R"({"enable": true, "relays": [true, true, true]})"));
  // After the clock goes back a day, now is earlier than when the override started; run() ends the
  // override instead of waiting the extra day.
  clock_.setTime(START - 86400);
  controller_.run();
  EXPECT_FALSE(controller_.isEnabled());
  expectOutputs(ALL_OFF, "after the clock went back a day");
}

// Web and display requests arrive while the operation thread runs the
// override; every request and every time-out applies whole.
TEST_F(OverrideControllerTest, RequestsAndTimeOutsFromSeveralThreads) {
  std::thread display([this] {
    // Odd requests start a 3-second override and even ones switch off, so the web thread's
    // overrides take either length.
    for (int i = 0; i < 50; ++i) controller_.loadFromDisplayCsv(i % 2 ? "1,1,1,1,50,50,3" : "0");
  });
  std::thread web([this] {
    for (int i = 0; i < 50; ++i) {
      controller_.loadFromJsonObject(parse(R"({"enable": true, "relays": [1, 1, 1], "pumps": [50, 50]})"));
    }
  });
  std::thread status([this] {
    for (int i = 0; i < 200; ++i) {
      time_t length = controller_.getOverrideTime();
      // The length is read whole: it is only ever 3 or the default.
      EXPECT_TRUE(length == 3 || length == OverrideController::DEFAULT_OVERRIDE_TIME) << length;
    }
  });
  for (int pass = 0; pass < 20; ++pass) controller_.run();
  display.join();
  web.join();
  status.join();
  while (controller_.isEnabled()) controller_.run();
  expectOutputs(ALL_OFF, "after the last time-out");
}

}  // namespace

// A web request that arrives while an automatic pass drives the outputs is
// applied after the pass, so the pass cannot undo the override.
TEST_F(OverrideControllerTest, RequestDuringAnAutomaticPassIsAppliedAfterIt) {
  std::thread request;
  std::atomic<bool> requestReturned{false};
  // The callable stands in for the automatic controllers; a request started inside it blocks until
  // runPass returns.
  controller_.runPass([&] {
    request = std::thread([&] {
      controller_.loadFromJsonObject(parse(R"({"enable": true, "relays": [true, true, true], "pumps": [60, 60]})"));
      requestReturned = true;
    });
    // The request cannot go through while the pass runs; give it the time
    // it would need if it could.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Still blocked after 100 ms shows that the request waits for the pass and does not run
    // alongside it.
    EXPECT_FALSE(requestReturned.load());
    // The automatic pass switches everything off; because the request waits until after the pass,
    // its outputs are what remain.
    setOutputs(ALL_OFF);
  });
  request.join();
  EXPECT_TRUE(controller_.isEnabled());
  expectOutputs(ALL_ON, "after the pass");

  // With the override on, a pass only lets it time out: no automatic control.
  bool automaticRan = false;
  // While an override is enabled, runPass only drives the time-out and never calls the callable.
  controller_.runPass([&] { automaticRan = true; });
  EXPECT_FALSE(automaticRan);
  expectOutputs(ALL_ON, "override pass");
}
