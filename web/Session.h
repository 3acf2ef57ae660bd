#ifndef MONGOOSE_SESSION_H
#define MONGOOSE_SESSION_H

#include <map>
#include <string>

#include "web/Mutex.h"

namespace Mongoose {

// The state kept for one client between its requests.
class Session {
 public:
  Session();  // pinged

  void ping();
  // Seconds since the last ping.
  int getAge();

  void setValue(const std::string& key, const std::string& value);
  void unsetValue(const std::string& key);
  bool hasValue(const std::string& key);
  std::string get(const std::string& key, const std::string& fallback = "");

 private:
  std::map<std::string, std::string> values;
  long long date = 0;
  Mutex mutex;
};

}  // namespace Mongoose

#endif
