#ifndef ZEPHYRIX_OPTION_H
#define ZEPHYRIX_OPTION_H

#include <string>

#include "src/sensors/Sensor.h"

namespace BlackLib {
class BlackGPIO;
}

// An option jumper contact ("ZCOM Select", "Option 2"); read on demand.
class Option : public Sensor {
 public:
  Option(BlackLib::BlackGPIO* gpio, const std::string& name);
  Option(const Option&) = delete;
  Option& operator=(const Option&) = delete;

  // A closed contact pulls the line low.
  bool isClosed() const;
  bool isOpen() const { return !isClosed(); }

  // 1.0 when closed, else 0.0.
  float getValue() override;
  // "ON" when closed, else "OFF".
  std::string getValueAsString() const;

 private:
  BlackLib::BlackGPIO* gpio_;
};

#endif
