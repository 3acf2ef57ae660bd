#ifndef MONGOOSE_UTILS_H
#define MONGOOSE_UTILS_H

#include <string>

namespace Mongoose {

class Utils {
 public:
  // The five characters that are markup in HTML, as entities.
  static std::string htmlEntities(const std::string& text);
  static void sleep(int milliseconds);
};

}  // namespace Mongoose

#endif
