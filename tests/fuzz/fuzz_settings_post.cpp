// A settings document posted to the web API, through the API's body checks
// and the facade's merge, check, load and save. A refused document changes
// neither the running settings nor the file; an accepted one leaves settings
// the controller may run with, on the medium as they run, and posting back
// what the API shows changes nothing.
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "src/api/ApiController.h"
#include "src/app/Zephyrix.h"
#include "src/app/ZephyrixFacade.h"
#include "src/settings/Settings.h"
#include "src/settings/SettingsValidator.h"
#include "web/HttpError.h"
#include "web/Request.h"

namespace {

// Parsed and handled as the route does; false when refused.
bool post(const std::string& body, std::string* refusal) {
  Mongoose::Request request("POST", "/api/settings/", {{"Content-Type", "application/json"}}, body);
  try {
    Fuzz::application()->getFacade()->saveSettingsHandler(ApiController::parseObject(request));
    return true;
  } catch (const Mongoose::HttpError& error) {
    FUZZ_CHECK(error.getCode() == 400 || error.getCode() == 413, std::to_string(error.getCode()) + error.what());
    *refusal = error.what();
  } catch (const std::invalid_argument& error) {
    *refusal = error.what();
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Settings* settings = Fuzz::application()->getSettings();
  static ZephyrixFacade* facade = Fuzz::application()->getFacade();
  static const Json::Value factory = settings->getJsonObject();
  const std::string path = Fuzz::file(Settings::saveFileName_);

  // Every input starts from the same settings, so that a crash reproduces.
  settings->loadFromJsonObject(factory);
  FUZZ_CHECK(settings->saveToFile() == 0, "cannot save the settings");
  const std::string before = Fuzz::compact(settings->getJsonObject());
  const std::string fileBefore = Fuzz::readFile(path);

  std::string refusal;
  const std::string body(reinterpret_cast<const char*>(data), size);
  if (!post(body, &refusal)) {
    FUZZ_CHECK(refusal.find('\n') == std::string::npos, "a refusal of more than one line: " + refusal);
    FUZZ_CHECK(Fuzz::compact(settings->getJsonObject()) == before, "refused (" + refusal + ") but changed");
    FUZZ_CHECK(Fuzz::readFile(path) == fileBefore, "refused (" + refusal + ") but the file changed");
    return 0;
  }

  const Json::Value running = settings->getJsonObject();
  const std::string problem = SettingsValidator::check(running);
  FUZZ_CHECK(problem.empty(), "accepted, and now runs with " + problem);
  Json::Value saved;
  FUZZ_CHECK(Fuzz::parseJson(Fuzz::readFile(path), &saved), "the saved file does not parse");
  FUZZ_CHECK(Fuzz::difference(saved, running).empty(), "the file differs at " + Fuzz::difference(saved, running));

  // What the pages show, posted back as they would, is taken and changes
  // nothing.
  const std::string shown = Fuzz::compact(facade->getSettingsHandler());
  FUZZ_CHECK(post(shown, &refusal), "the shown settings are refused: " + refusal);
  const std::string change = Fuzz::difference(running, settings->getJsonObject());
  FUZZ_CHECK(change.empty(), "posting back the shown settings changed " + change);
  return 0;
}
