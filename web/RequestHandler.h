#ifndef MONGOOSE_REQUESTHANDLER_H
#define MONGOOSE_REQUESTHANDLER_H

#include <string>

#include "web/HttpError.h"
#include "web/Request.h"
#include "web/Response.h"

namespace Mongoose {

class RequestHandlerBase {
 public:
  virtual ~RequestHandlerBase() = default;
  // A new response; the caller deletes it.
  virtual Response* process(Request& request) = 0;
};

// Calls one member function of controller C with a new response of class R.
// What the function throws becomes the controller's error response: an
// HttpError its code and reason, a string a 500 with that string, anything
// else a 500 "Unknown error". A partly written response is never sent.
template <typename C, typename R>
class RequestHandler : public RequestHandlerBase {
 public:
  typedef void (C::*fPtr)(Request& request, R& response);

  RequestHandler(C* controller, fPtr function) : controller(controller), function(function) {}

  Response* process(Request& request) override {
    R* response = new R;
    try {
      controller->preProcess(request, *response);
      (controller->*function)(request, *response);
    } catch (const HttpError& error) {
      delete response;
      if (error.getCode() >= 500) {
        return controller->serverInternalError(error.what());
      }
      return controller->clientError(error.getCode(), error.what());
    } catch (const std::string& message) {
      delete response;
      return controller->serverInternalError(message);
    } catch (...) {
      delete response;
      return controller->serverInternalError("Unknown error");
    }
    return response;
  }

 private:
  C* controller;
  fPtr function;
};

}  // namespace Mongoose

#endif
