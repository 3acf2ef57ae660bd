// The settings file, as a hand edit, a broken medium or an old version may
// leave it. Whatever it holds, the controller starts on settings it may run
// with; a file that loads re-saves to a file that loads to the same tree; a
// file that does not parse is kept aside byte for byte.
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "src/app/Zephyrix.h"
#include "src/settings/Settings.h"
#include "src/settings/SettingsValidator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Settings* settings = Fuzz::application()->getSettings();
  const std::string path = Fuzz::file(Settings::saveFileName_);
  const std::string directory = std::filesystem::path(path).parent_path();
  Fuzz::clearDirectory(directory);

  const std::string content(reinterpret_cast<const char*>(data), size);
  Fuzz::writeFile(path, content);
  Json::Value document;
  const bool parses = Fuzz::parseJson(content, &document) && document.isObject();
  settings->loadFromFile();

  if (!parses) {
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      kept = kept || (entry.path() != path && Fuzz::readFile(entry.path()) == content);
    }
    FUZZ_CHECK(kept, "a settings file that does not parse was not kept aside");
  }

  const Json::Value loaded = settings->getJsonObject();
  const std::string problem = SettingsValidator::check(loaded);
  FUZZ_CHECK(problem.empty(), "the controller runs with " + problem);

  FUZZ_CHECK(settings->saveToFile() == 0, "cannot save the settings");
  Json::Value saved;
  FUZZ_CHECK(Fuzz::parseJson(Fuzz::readFile(path), &saved), "the saved file does not parse");
  settings->loadFromFile();
  const std::string change = Fuzz::difference(loaded, settings->getJsonObject());
  FUZZ_CHECK(change.empty(), "the settings changed through a save and a load at " + change);
  return 0;
}
