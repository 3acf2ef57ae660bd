#ifndef MONGOOSE_UTILS_H
#define MONGOOSE_UTILS_H

#include <string>

namespace Mongoose {

class Utils {
 public:
  // The five characters that are markup in HTML, as entities.
  static std::string htmlEntities(const std::string& text);
  static void sleep(int milliseconds);
  // Well-formed UTF-8: no stray continuation byte, overlong form, surrogate
  // or code point beyond U+10FFFF.
  static bool isValidUtf8(const std::string& text);
  // The deepest nesting of arrays and objects in a JSON text, counted
  // without parsing it (brackets inside strings do not count), so that a
  // document too deep for the parser's stack is refused before it runs.
  static int jsonNestingDepth(const std::string& text);
};

}  // namespace Mongoose

#endif
