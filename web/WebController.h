#ifndef MONGOOSE_WEBCONTROLLER_H
#define MONGOOSE_WEBCONTROLLER_H

#include <atomic>

#include "web/Controller.h"
#include "web/Mutex.h"
#include "web/Utils.h"

namespace Mongoose {

// A controller with sessions: a request carries its session when it presents
// a cookie of one (sessions are started by a login, not here) and gets the
// JSON content type; every gcDivisor + 1 requests the sessions idle for more
// than an hour are dropped.
class WebController : public Controller, public Utils {
 public:
  static constexpr int SESSION_MAX_AGE_IN_SECONDS = 3600;

  explicit WebController(int gcDivisor = 100);

  void preProcess(Request& request, Response& response) override;

  // Requests this controller has taken since start-up.
  unsigned long long getRequestCount() const { return requestCount_.load(std::memory_order_relaxed); }

 protected:
  Mutex mutex;
  int gcDivisor;
  int counter = 0;

 private:
  std::atomic<unsigned long long> requestCount_{0};
};

}  // namespace Mongoose

#endif
