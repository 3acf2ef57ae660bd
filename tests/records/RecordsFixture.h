#ifndef ZEPHYRIX_TESTS_RECORDSFIXTURE_H
#define ZEPHYRIX_TESTS_RECORDSFIXTURE_H

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/SystemActions.h"
#include "platform/VirtualClock.h"
#include "sim/SimDigitalIo.h"
#include "sim/SimSensors.h"
#include "sim/SimSystemActions.h"
#include "src/app/Zephyrix.h"
#include "src/records/Energy.h"
#include "support/BoardSandbox.h"
#include "support/ScopedTimeZone.h"

// A sandbox board with an application on it, a manual clock at
// 2026-12-05 14:42:00 UTC, recorded system actions and the board's physical
// inputs. As on the board, application objects are never destroyed; they are
// kept reachable so that the leak checker does not report them.
class RecordsFixture : public ::testing::Test {
 protected:
  static constexpr time_t START = 1796481720;

  RecordsFixture() : clock_(START, VirtualClock::Mode::MANUAL), actions_(&clock_) {
    setCurrentClock(&clock_);
    BlackLib::setSystemActions(&actions_);
    app_ = newApplication();
  }
  ~RecordsFixture() override {
    application = nullptr;
    BlackLib::setSystemActions(nullptr);
    setCurrentClock(nullptr);
  }

  static Zephyrix* newApplication() {
    static std::vector<Zephyrix*>* const built = new std::vector<Zephyrix*>();
    built->push_back(new Zephyrix());
    return application = built->back();
  }

  // A loop running steadily: each reading and its interval average agree.
  static Energy::Reading steadyLoop(float hotInF, float coldInF, float gallonsPerMinute) {
    Energy::Reading loop;
    loop.hotTemperatureInF = loop.averageHotTemperatureInF = hotInF;
    loop.coldTemperatureInF = loop.averageColdTemperatureInF = coldInF;
    loop.flowInGalPerMin = loop.averageFlowInGalPerMin = gallonsPerMinute;
    return loop;
  }

  // The sandbox file of an absolute path of the board.
  std::string file(const std::string& absolutePath) const { return sandbox_.file(absolutePath); }

  ScopedTimeZone utc_{"UTC0"};
  BoardSandbox sandbox_;
  VirtualClock clock_;
  SimSystemActions actions_;
  SimSensors physical_{sandbox_.board()};
  SimDigitalIo contacts_{sandbox_.board()};
  Zephyrix* app_;
};

// The comma-separated fields of a record line, empty ones included.
inline std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t comma = line.find(','); comma != std::string::npos; comma = line.find(',', start)) {
    parts.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  parts.push_back(line.substr(start));
  return parts;
}

#endif
