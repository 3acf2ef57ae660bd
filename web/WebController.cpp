#include "web/WebController.h"

#include "web/Session.h"
#include "web/Sessions.h"

namespace Mongoose {

WebController::WebController(int gcDivisor) : gcDivisor(gcDivisor) {}

void WebController::preProcess(Request& request, Response& response) {
  requestCount_.fetch_add(1, std::memory_order_relaxed);
  {
    MutexHold hold(mutex);
    ++counter;
    if (counter > gcDivisor) {
      counter = 0;
      sessions->garbageCollect(SESSION_MAX_AGE_IN_SECONDS);
    }
  }
  std::shared_ptr<Session> session = sessions->find(request);
  if (session != nullptr) session->ping();
  request.setSession(session);
  // Not text/html: a stored name holding markup must never run as a page.
  response.setHeader("Content-Type", "application/json; charset=utf-8");
}

}  // namespace Mongoose
