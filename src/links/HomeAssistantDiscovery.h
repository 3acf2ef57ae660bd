#ifndef ZEPHYRIX_HOMEASSISTANTDISCOVERY_H
#define ZEPHYRIX_HOMEASSISTANTDISCOVERY_H

#include <json/json.h>

#include <map>
#include <string>

// The retained configuration messages that make one controller a device of
// Home Assistant with an entity for each member of its state document: the
// temperatures, flows, pressure, pump speeds, relays, override, operation
// status, and the solar energy in kWh (device class energy, total
// increasing) for the energy dashboard. A sensor the state document lacks
// (not fitted to this system type) gets no entity.
class HomeAssistantDiscovery {
 public:
  struct Identity {
    std::string deviceId;  // the wired MAC without colons
    std::string baseTopic;
    std::string discoveryPrefix;
    std::string model;
    std::string softwareVersion;
    std::string configurationUrl;
  };

  // <baseTopic>/<deviceId>/...
  static std::string stateTopic(const Identity& identity);
  static std::string availabilityTopic(const Identity& identity);
  static std::string commandTopic(const Identity& identity);
  static std::string resultTopic(const Identity& identity);

  // Config topic -> compact JSON payload.
  static std::map<std::string, std::string> configMessages(const Identity& identity, const Json::Value& state);
};

#endif
