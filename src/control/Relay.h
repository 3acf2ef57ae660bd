#ifndef ZEPHYRIX_RELAY_H
#define ZEPHYRIX_RELAY_H

#include <mutex>
#include <string>

namespace BlackLib {
class BlackGPIO;
}

// One relay output. Closed means the coil is energised and the load is on.
// The state is always read back from the output line, so readers see what
// the board really carries.
class Relay {
 public:
  // Starts the relay open.
  Relay(BlackLib::BlackGPIO* gpio, const std::string& name);
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  void close();
  void open();
  // True only when the line reads high: a line that cannot be read counts as
  // open rather than as a load that is on.
  bool isClosed() const;
  bool isOpen() const { return !isClosed(); }
  // "ON" when closed, "OFF" when open.
  std::string getValueAsString() const;

  // Named when built; a rename belongs before the worker threads start.
  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }

 private:
  BlackLib::BlackGPIO* gpio_;
  std::string name_;
  // The operation thread and the override requests switch the same relay
  // while the status readers read it back: one line access at a time.
  mutable std::mutex lineMutex_;
};

#endif
