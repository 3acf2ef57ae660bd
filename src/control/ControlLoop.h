#ifndef ZEPHYRIX_CONTROLLOOP_H
#define ZEPHYRIX_CONTROLLOOP_H

#include <atomic>

// A control loop that can be switched on and off and is run by a worker
// while it is on. Subclasses hook into the three steps.
class ControlLoop {
 public:
  virtual ~ControlLoop() = default;

  // onEnable(), then marks the loop enabled.
  void enable();
  // onDisable(), then marks the loop disabled.
  void disable();
  // onRun() while enabled; nothing otherwise.
  void run();
  bool isEnabled() const { return enabled_.load(); }

 protected:
  virtual void onEnable() {}
  virtual void onDisable() {}
  virtual void onRun() {}

 private:
  // Switched by request threads, read by the worker and the status readers.
  std::atomic<bool> enabled_{false};
};

#endif
