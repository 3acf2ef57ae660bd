/*
 * Holds one client's string values and the clock second of its last ping; every member takes the
 * session's own mutex, so workers sharing the session may call them at once.
 */
#include "web/Session.h"

#include "platform/Clock.h"

namespace Mongoose {

// Pinged at once, so a new session has age 0.
Session::Session() { ping(); }

void Session::ping() {
  MutexHold hold(mutex);
  date = currentClock().nowSeconds();
}

int Session::getAge() {
  MutexHold hold(mutex);
  return static_cast<int>(currentClock().nowSeconds() - date);
}

void Session::setValue(const std::string& key, const std::string& value) {
  MutexHold hold(mutex);
  values[key] = value;
}

void Session::unsetValue(const std::string& key) {
  MutexHold hold(mutex);
  values.erase(key);
}

bool Session::hasValue(const std::string& key) {
  MutexHold hold(mutex);
  return values.count(key) != 0;
}

std::string Session::get(const std::string& key, const std::string& fallback) {
  MutexHold hold(mutex);
  auto found = values.find(key);
  return found == values.end() ? fallback : found->second;
}

}  // namespace Mongoose
