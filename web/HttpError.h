#ifndef MONGOOSE_HTTPERROR_H
#define MONGOOSE_HTTPERROR_H

#include <stdexcept>
#include <string>

namespace Mongoose {

// Thrown by a handler (or the request it reads) to answer with a client error
// such as 400 or 413: the response carries the code and the one-line reason.
class HttpError : public std::runtime_error {
 public:
  HttpError(int code, const std::string& reason) : std::runtime_error(reason), code_(code) {}
  int getCode() const { return code_; }

 private:
  int code_;
};

}  // namespace Mongoose

#endif
