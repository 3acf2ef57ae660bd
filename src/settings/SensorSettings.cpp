/*
 * Implements the sensor section. The T1..T7 names sit in an array behind the tree lock, and the
 * other fields go to and from JSON. Loading also passes each name to the running application's
 * temperature sensor. loadDefaults sets the factory values, choosing the hot energy sensor by
 * system type.
 */
#include "src/settings/SensorSettings.h"

#include "src/app/Zephyrix.h"
#include "src/sensors/TemperatureSensor.h"
#include "src/settings/Settings.h"
#include "src/settings/SettingsJson.h"

SensorSettings::SensorSettings(const SettingsLock& lock) : lock_(lock) {}

std::string SensorSettings::getTemperatureSensorName(int index) const {
  auto hold = lock_.hold();
  // The index goes through size_t, so -1 becomes a huge value and at() throws std::out_of_range
  // just as it does for 7.
  return temperatureSensorNames_.at(static_cast<std::size_t>(index));
}

void SensorSettings::setTemperatureSensorName(std::string name, int index) {
  auto hold = lock_.hold();
  // Only the stored name changes here; nameTemperatureSensor names the live sensor.
  temperatureSensorNames_.at(static_cast<std::size_t>(index)) = std::move(name);
}

// The status, history and log show the sensors under their configured names.
// Only the application's own tree names them: a tree used on its own, or
// before the application exists, names none.
void SensorSettings::nameTemperatureSensor(int index, const std::string& name) {
  // The index is also bounded by the application's sensor count. With fewer than seven sensors,
  // the higher names stay stored but are never applied.
  if (application != nullptr && application->getSettings() != nullptr &&
      application->getSettings()->getSensorSettings() == this && index < application->getNumberOfTemperatureSensors()) {
    TemperatureSensor* sensor = application->getTemperatureSensor(index);
    if (sensor != nullptr) {
      sensor->setName(name);
    }
  }
}

Json::Value SensorSettings::getJsonObject() {
  auto hold = lock_.hold();
  // The key has a capital F unlike the member name, and loadFromJsonObject reads the same
  // spelling, so saved files reload.
  jsonObject_["useGrundFosFlowSensor"] = useGrundfosFlowSensor_;
  jsonObject_["grundfosFlowLowRange"] = grundfosFlowLowRange_;
  jsonObject_["grundfosFlowHighRange"] = grundfosFlowHighRange_;
  jsonObject_["usePulseFlowSensor"] = usePulseFlowSensor_;
  jsonObject_["pulsesPerGallon"] = pulsesPerGallon_;
  jsonObject_["energyFlowSensorType"] = static_cast<int>(energyFlowSensorType_);
  jsonObject_["hotEnergyTemperatureSensorNumber"] = hotEnergyTemperatureSensorNumber_;
  jsonObject_["coldEnergyTemperatureSensorNumber"] = coldEnergyTemperatureSensorNumber_;
  jsonObject_["meteringMode"] = static_cast<int>(meteringMode_);
  jsonObject_["mainCircuitVoltage"] = mainCircuitVoltage_;
  jsonObject_["mainCircuitCtHighRange"] = mainCircuitCtHighRange_;
  jsonObject_["tankElementVoltage"] = tankElementVoltage_;
  jsonObject_["tankElementCtHighRange"] = tankElementCtHighRange_;
  jsonObject_["lineFrequency"] = lineFrequency_;
  jsonObject_["pyranometerMode"] = static_cast<int>(pyranometerMode_);
  jsonObject_["pyranmometerConstant"] = pyranmometerConstant_;
  // A fresh array is built on each call and replaces the old one, so the stored list always holds
  // seven entries in T1..T7 order.
  Json::Value names(Json::arrayValue);
  for (const std::string& name : temperatureSensorNames_) {
    names.append(name);
  }
  jsonObject_["temperatureSensorNames"] = names;
  return jsonObject_;
}

std::string SensorSettings::getAsJsonString() { return SettingsJson::toCompactString(getJsonObject()); }

int SensorSettings::loadFromJsonObject(Json::Value json) {
  auto hold = lock_.hold();
  try {
    // A missing key loads the second argument, not the loadDefaults value. That gives 10 pulses,
    // flow type 1 (GRUNDFOS_FLOW), cold sensor 5, 60 Hz, and 0 or false for the rest: a section
    // without "mainCircuitVoltage" stores 0.
    setUseGrundfosFlowSensor(json.get("useGrundFosFlowSensor", false).asBool());
    setGrundfosFlowLowRange(json.get("grundfosFlowLowRange", 0).asInt());
    setGrundfosFlowHighRange(json.get("grundfosFlowHighRange", 0).asInt());
    setUsePulseFlowSensor(json.get("usePulseFlowSensor", false).asBool());
    setPulsesPerGallon(json.get("pulsesPerGallon", 10).asInt());
    setEnergyFlowSensorType(static_cast<EnergyFlowSensorType>(json.get("energyFlowSensorType", 1).asInt()));
    setHotEnergyTemperatureSensorNumber(json.get("hotEnergyTemperatureSensorNumber", 0).asInt());
    setColdEnergyTemperatureSensorNumber(json.get("coldEnergyTemperatureSensorNumber", 5).asInt());
    setMeteringMode(static_cast<MeteringMode>(json.get("meteringMode", 0).asInt()));
    setMainCircuitVoltage(json.get("mainCircuitVoltage", 0).asInt());
    setMainCircuitCtHighRange(json.get("mainCircuitCtHighRange", 0).asInt());
    setTankElementVoltage(json.get("tankElementVoltage", 0).asInt());
    setTankElementCtHighRange(json.get("tankElementCtHighRange", 0).asInt());
    setLineFrequency(json.get("lineFrequency", 60).asInt());
    setPyranometerMode(static_cast<PyranometerMode>(json.get("pyranometerMode", 0).asInt()));
    setPyranmometerConstant(json.get("pyranmometerConstant", 0.0).asFloat());
    // An absent list is null. names.get returns "" for any index past the list's end, so a list of
    // three names sets T1..T3 and sets T4..T7 to empty strings, not "T4".."T7".
    Json::Value names = json.get("temperatureSensorNames", Json::Value());
    for (int index = 0; index < NUMBER_OF_TEMPERATURE_SENSORS; ++index) {
      std::string name = names.get(static_cast<Json::ArrayIndex>(index), "").asString();
      setTemperatureSensorName(name, index);
      // The live sensor gets each name as soon as it is stored. If a later entry throws, the
      // sensors renamed so far keep their new names.
      nameTemperatureSensor(index, name);
    }
  } catch (const Json::Exception& error) {
    // The fields set before the failing value keep their new values, and -1 is returned.
    SettingsJson::reportLoadError(error, "int SensorSettings::loadFromJsonObject(Json::Value)");
    return -1;
  }
  return 0;
}

// Every field except the seven names is set the same way for any type; only the hot energy sensor
// depends on the type.
int SensorSettings::loadDefaults(SystemSettings::SystemType type) {
  auto hold = lock_.hold();
  setUseGrundfosFlowSensor(true);
  setGrundfosFlowLowRange(10);
  setGrundfosFlowHighRange(200);
  setUsePulseFlowSensor(false);
  setPulsesPerGallon(10);
  setEnergyFlowSensorType(GRUNDFOS_FLOW);
  setMeteringMode(GRUNDFOS_PRESSURE);
  setMainCircuitVoltage(240);
  setMainCircuitCtHighRange(50);
  setTankElementVoltage(240);
  setTankElementCtHighRange(20);
  setLineFrequency(60);
  setPyranometerMode(NO_PYRANOMETER);
  setPyranmometerConstant(1.0f);
  setColdEnergyTemperatureSensorNumber(5);

  // Residential systems measure hot energy on index 0 (T1), the other known types on index 6 (T7);
  // cold is index 5 (T6) for all.
  switch (type) {
    case SystemSettings::OPEN_LOOP_RESIDENTIAL:
    case SystemSettings::CLOSED_LOOP_RESIDENTIAL:
      setHotEnergyTemperatureSensorNumber(0);
      break;
    case SystemSettings::CLOSED_LOOP_COMMERCIAL:
    case SystemSettings::CLOSED_LOOP_COMBINATION:
    case SystemSettings::ZCOM:
    case SystemSettings::CLOSED_LOOP_POOL:
      setHotEnergyTemperatureSensorNumber(6);
      break;
    // An unknown type is reported, the hot sensor keeps its previous index, and 0 is still
    // returned.
    default:
      SettingsJson::reportUnknownSystemType();
      break;
  }
  return 0;
}
