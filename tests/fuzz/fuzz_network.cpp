// Network settings, from the web API or the display's form, and the system
// files written from them. A document the check refuses is never written and
// a refused display form changes nothing; settings the check accepts give an
// interfaces file and a supplicant file where each value sits on its own line
// as it was given, so that no value can add a line of its own.
#include <string>

#include "FuzzSupport.h"
#include "src/app/Zephyrix.h"
#include "src/network/Network.h"
#include "src/settings/NetworkSettings.h"
#include "src/settings/Settings.h"

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Zephyrix* app = Fuzz::application();
  static NetworkSettings* settings = app->getSettings()->getNetworkSettings();
  static Network* network = app->getNetwork();
  static const Json::Value factory = settings->getJsonObject();
  const std::string interfacesFile = Fuzz::file(Network::INTERFACES_FILE);
  const std::string supplicantFile = Fuzz::file(Network::SUPPLICANT_FILE);
  settings->loadFromJsonObject(factory);

  Fuzz::Input input(data, size);
  const bool displayForm = input.byte() & 1;
  const std::string text = input.rest();

  if (displayForm) {
    const std::string before = Fuzz::compact(settings->getJsonObject());
    if (settings->loadFromDisplayCsv(text) != 0) {
      FUZZ_CHECK(Fuzz::compact(settings->getJsonObject()) == before, "a refused form changed the settings");
      return 0;
    }
  } else {
    Json::Value document;
    if (!Fuzz::parseJson(text, &document)) return 0;
    const std::string reason = NetworkSettings::validate(document);
    if (!reason.empty()) {
      FUZZ_CHECK(reason.find('\n') == std::string::npos, reason);
      return 0;
    }
    settings->loadFromJsonObject(document);
  }

  // What was accepted passes the check as it now stands, and is written.
  const Json::Value stored = settings->getJsonObject();
  FUZZ_CHECK(NetworkSettings::validate(stored).empty(), NetworkSettings::validate(stored));
  const std::string failure = network->writeSystemFiles();
  FUZZ_CHECK(failure.empty(), "accepted settings not written: " + failure);
  const std::string interfaces = Fuzz::readFile(interfacesFile);
  const std::string supplicant = Fuzz::readFile(supplicantFile);
  FUZZ_CHECK(interfaces == network->getInterfacesFileContent(*settings), "the interfaces file is not what was asked");
  FUZZ_CHECK(supplicant == Network::getSupplicantFileContent(*settings), "the supplicant file is not what was asked");

  const std::string ssid = settings->getWifiSsid();
  const std::string passphrase = settings->getWifiPassphrase();
  // The lines of one network block, whatever the values hold.
  const int lines = settings->getWifiEncryptionType() == NetworkSettings::OPEN ? 5 : 6;
  FUZZ_CHECK(countOf(supplicant, "\n") == lines && supplicant.back() == '\n', supplicant);
  FUZZ_CHECK(supplicant.compare(supplicant.size() - 3, 3, "\n}\n") == 0, supplicant);
  FUZZ_CHECK(supplicant.find("\n\tssid=" + quoted(ssid) + "\n") != std::string::npos, supplicant);
  for (const std::string& value : {ssid, passphrase}) {
    FUZZ_CHECK(value.find_first_of("\r\n\"\\") == std::string::npos, "a stored value that can break a line");
  }
  return 0;
}
