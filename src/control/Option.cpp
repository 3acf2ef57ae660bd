/*
 * Reads the jumper through its GPIO line on each call; a line at 0 counts as closed.
 */
#include "src/control/Option.h"

#include "hal/BlackGPIO.h"

Option::Option(BlackLib::BlackGPIO* gpio, const std::string& name) : Sensor(name), gpio_(gpio) {}

bool Option::isClosed() const { return gpio_->getNumericValue() == 0; }

float Option::getValue() { return isClosed() ? 1.0f : 0.0f; }

std::string Option::getValueAsString() const { return isClosed() ? "ON" : "OFF"; }
