#ifndef MONGOOSE_STREAMRESPONSE_H
#define MONGOOSE_STREAMRESPONSE_H

#include <sstream>
#include <string>

#include "web/Response.h"

namespace Mongoose {

// A response whose body is whatever the handler writes into the stream.
class StreamResponse : public std::ostringstream, public Response {
 public:
  std::string getBody() override { return str(); }
};

}  // namespace Mongoose

#endif
