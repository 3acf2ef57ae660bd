// The override request posted to the web API, through the API's body checks
// and the facade. A refused request changes no output, no override state and
// no time-out; an accepted one switches exactly the outputs it names, keeps
// the pumps within 0..100 %, and ends the override with every output off.
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "platform/Clock.h"
#include "src/api/ApiController.h"
#include "src/app/Zephyrix.h"
#include "src/app/ZephyrixFacade.h"
#include "src/control/OverrideController.h"
#include "src/control/Relay.h"
#include "src/control/VariableSpeedPump.h"
#include "web/HttpError.h"
#include "web/Request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Zephyrix* app = Fuzz::application();
  OverrideController* override = app->getOverrideController();
  // Every input starts with the override off, so that a crash reproduces.
  override->loadFromJsonObject(Json::Value());

  Fuzz::Input input(data, size);
  // Sometimes an override is running already.
  if (input.byte() & 1) override->loadFromDisplayCsv("1,1,0,1,50,50,600");
  const std::string before = Fuzz::outputs(app);
  const std::string body = input.rest();

  Mongoose::Request request("POST", "/api/override/", {{"Content-Type", "application/json"}}, body);
  Json::Value document;
  try {
    document = ApiController::parseObject(request);
    app->getFacade()->postOverrideHandler(document);
  } catch (const Mongoose::HttpError& error) {
    FUZZ_CHECK(error.getCode() == 400 || error.getCode() == 413, std::to_string(error.getCode()) + error.what());
    FUZZ_CHECK(Fuzz::outputs(app) == before, "a body refused at the edge changed " + before + " to " + Fuzz::outputs(app));
    return 0;
  } catch (const std::invalid_argument& error) {
    FUZZ_CHECK(Fuzz::outputs(app) == before, "refused " + body + " changed " + before + " to " + Fuzz::outputs(app));
    return 0;
  }

  for (int i = 0; i < 2; ++i) {
    const float speed = app->getPump(i)->getPercentSpeed();
    FUZZ_CHECK(speed >= 0 && speed <= 100, "pump at " + std::to_string(speed) + " %");
  }
  if (!document["enable"].asBool()) {
    FUZZ_CHECK(!override->isEnabled(), "still enabled after " + body);
    for (int i = 0; i < app->getNumberOfRelays(); ++i) FUZZ_CHECK(!app->getRelay(i)->isClosed(), "a relay left on");
    for (int i = 0; i < 2; ++i) FUZZ_CHECK(app->getPump(i)->getPercentSpeed() == 0, "a pump left running");
    return 0;
  }
  FUZZ_CHECK(override->isEnabled(), "not enabled by " + body);
  for (int i = 0; i < app->getNumberOfRelays(); ++i) {
    FUZZ_CHECK(app->getRelay(i)->isClosed() == document["relays"][i].asBool(), "relay " + std::to_string(i + 1));
  }
  const time_t now = static_cast<time_t>(currentClock().nowSeconds());
  const time_t end = override->getOverrideEndTime();
  FUZZ_CHECK(end > now && end - now <= OverrideController::DEFAULT_OVERRIDE_TIME, "ends at " + std::to_string(end));
  if (document.isMember("duration")) {
    FUZZ_CHECK(end - now == document["duration"].asInt64(), "does not last the duration asked");
  }
  return 0;
}
