/*
 * Captures the controller's state for one pass and formats it. capture() reads temperatures,
 * flows, pressure, relays, pumps, status and metered energy from the application object. Where the
 * controller already read a sensor in the current second, that reading is reused, so the record
 * shows what the controller acted on. toJson() writes the record as one JSON object, and
 * toStatusLine() writes it as one console line.
 */
#include "sim/PassRecord.h"

#include <cstdio>

#include "src/app/Zephyrix.h"
#include "src/control/OverrideController.h"
#include "src/control/Relay.h"
#include "src/control/VariableSpeedPump.h"
#include "src/records/Energy.h"
#include "src/sensors/FlowSensor.h"
#include "src/sensors/GrundfosPressure.h"
#include "src/sensors/TemperatureSensor.h"
#include "utils/Time.h"

namespace {
// The controller's own reading when it made one in this second (the pass
// reads T1 and T2, the energy meter its sensors and flow); otherwise the
// sensor is read as the controller reads it.
template <typename ReadAfresh>
float latestReading(const Sensor& sensor, time_t now, ReadAfresh readAfresh) {
  Sensor::Reading reading = sensor.getLastReading();
  // A reading counts only if it was made and stamped with this exact second. For example, one
  // stamped 12:00:04 is ignored at 12:00:05.
  return reading.made && reading.epochSeconds == now ? reading.value : readAfresh();
}
}  // namespace

PassRecord PassRecord::capture(const Zephyrix& application) {
  PassRecord record;
  // One time stamp serves the whole record, so every sensor is compared with the same second even
  // if the capture crosses into the next.
  record.epochSeconds = Time().getEpochTime();
  // The sizes of the record's arrays decide how many sensors, relays and pumps are read.
  for (std::size_t i = 0; i < record.temperaturesInF.size(); ++i) {
    TemperatureSensor* sensor = application.getTemperatureSensor(static_cast<int>(i));
    record.temperaturesInF[i] =
        latestReading(*sensor, record.epochSeconds, [sensor] { return sensor->getTemperature(false); });
  }
  FlowSensor* vfs = application.getFlowSensor(Zephyrix::VFS_FLOW_SENSOR);
  record.vfsFlowInGallonsPerMinute =
      latestReading(*vfs, record.epochSeconds, [vfs] { return vfs->getFlowRateInGallonsPerMinute(false); });
  // The pulse meter's flow is held between the passes' updates: no reading.
  record.pulseFlowInGallonsPerMinute =
      application.getFlowSensor(Zephyrix::PULSE_FLOW_SENSOR)->getFlowRateInGallonsPerMinute(false);
  GrundfosPressure* pressure = application.getPressureSensor();
  record.pressureInPsi = latestReading(*pressure, record.epochSeconds, [pressure] { return pressure->getPressure(); });
  for (std::size_t i = 0; i < record.relaysClosed.size(); ++i) {
    record.relaysClosed[i] = application.getRelay(static_cast<int>(i))->isClosed();
  }
  for (std::size_t i = 0; i < record.pumpPercentSpeeds.size(); ++i) {
    record.pumpPercentSpeeds[i] = application.getPump(static_cast<int>(i))->getPercentSpeed();
  }
  record.status = application.getOperationStatus();
  record.message = application.getOperationStatusMessage();
  record.override = application.getOverrideController()->isEnabled();
  record.meteredIntervalEnergyInBtu = application.getEnergy()->getIntervalEnergyInBtu();
  return record;
}

Json::Value PassRecord::toJson() const {
  Json::Value record(Json::objectValue);
  record["t"] = static_cast<Json::Int64>(epochSeconds);
  record["time"] = Time(epochSeconds).getAsString(false);
  Json::Value temperatures(Json::arrayValue);
  for (float temperature : temperaturesInF) temperatures.append(temperature);
  record["T"] = temperatures;
  // Indexing a missing key creates the nested object, giving for example {"flow": {"vfs": 3.2,
  // "pulse": 3.1}}.
  record["flow"]["vfs"] = vfsFlowInGallonsPerMinute;
  record["flow"]["pulse"] = pulseFlowInGallonsPerMinute;
  record["pressure"] = pressureInPsi;
  Json::Value relays(Json::arrayValue);
  // Relays are written as 1 and 0, not as JSON booleans.
  for (bool closed : relaysClosed) relays.append(closed ? 1 : 0);
  record["relays"] = relays;
  Json::Value pumps(Json::arrayValue);
  for (float percent : pumpPercentSpeeds) pumps.append(percent);
  record["pumps"] = pumps;
  record["status"] = status;
  record["message"] = message;
  record["override"] = override;
  record["meteredIntervalBtu"] = meteredIntervalEnergyInBtu;
  // capture() itself never fills plant or hasPlant.
  if (hasPlant) {
    record["plant"]["collector"] = plant.collectorTemperatureInF;
    record["plant"]["tankBottom"] = plant.tankBottomTemperatureInF;
    record["plant"]["tankTop"] = plant.tankTopTemperatureInF;
    record["plant"]["heatDeliveredBtu"] = plant.heatDeliveredInBtu;
  }
  return record;
}

std::string PassRecord::toStatusLine() const {
  // snprintf cuts the fixed part at 160 bytes. The message is appended afterwards with no limit.
  char line[160];
  // Only T1 to T3, R1 and the first pump appear. "%%" prints a literal percent sign.
  std::snprintf(
      line, sizeof line, "%s  T1 %6.1f  T2 %6.1f  T3 %6.1f F  flow %4.1f gpm  R1 %s  pump %3.0f %%  status %d ",
      Time(epochSeconds).getAsString(false).c_str(), temperaturesInF[0], temperaturesInF[1], temperaturesInF[2],
      vfsFlowInGallonsPerMinute, relaysClosed[0] ? "ON " : "OFF", pumpPercentSpeeds[0], status);
  std::string text = line;
  // The malfunction messages have two sentences on two lines.
  for (char c : message) text += c == '\n' ? ' ' : c;
  if (override) text += " (override)";
  return text;
}
