#ifndef ZEPHYRIX_SENSORCHANNELS_H
#define ZEPHYRIX_SENSORCHANNELS_H

#include "src/sensors/AnalogInput.h"

// Where the sensors are wired on the board's analog inputs. Terminal pins 3
// and 4 are shared: the sensor settings say which of the sensors on them is
// fitted, and every sensor on a pin converts whatever voltage is there.
namespace SensorChannels {

// T1 ... T5 are NTC thermistors, T6 and T7 temperature transmitters.
constexpr int TEMPERATURE_SENSOR_COUNT = 7;
constexpr int THERMISTOR_COUNT = 5;
// By temperature sensor number (0 is T1).
constexpr AnalogInput::Channel TEMPERATURE[TEMPERATURE_SENSOR_COUNT] = {
    AnalogInput::CHANNEL0_4, AnalogInput::CHANNEL0_5, AnalogInput::CHANNEL0_1, AnalogInput::CHANNEL0_2,
    AnalogInput::CHANNEL0_3, AnalogInput::CHANNEL1_6, AnalogInput::CHANNEL1_5};

constexpr AnalogInput::Channel VFS_FLOW = AnalogInput::CHANNEL1_4;
// Pressure, the pin-3 pyranometer and the main circuit's current transformer.
constexpr AnalogInput::Channel TERMINAL_PIN_3 = AnalogInput::CHANNEL1_7;
// T7, the pin-4 pyranometer and the tank element's current transformer.
constexpr AnalogInput::Channel TERMINAL_PIN_4 = AnalogInput::CHANNEL1_5;

}  // namespace SensorChannels

#endif
