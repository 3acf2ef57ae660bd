/*
 * The hooks run before the flag flips; run calls onRun only while enabled.
 */
#include "src/control/ControlLoop.h"

void ControlLoop::enable() {
  onEnable();
  enabled_.store(true);
}

void ControlLoop::disable() {
  onDisable();
  enabled_.store(false);
}

void ControlLoop::run() {
  if (enabled_.load()) {
    onRun();
  }
}
