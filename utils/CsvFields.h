#ifndef ZEPHYRIX_CSVFIELDS_H
#define ZEPHYRIX_CSVFIELDS_H

#include <cstddef>
#include <string>
#include <utility>

// Reads the fields of a comma-separated list, such as the display's update
// commands, one after the other. A field is the text up to the next comma (or
// the end); a number is taken from its start, leading blanks skipped and
// trailing characters ignored ("20.5abc" reads 20.5). A field that is missing,
// holds no number at its start, a value beyond the type's range or a real
// that is not finite fails.
class CsvFields {
 public:
  explicit CsvFields(std::string text) : text_(std::move(text)) {}

  bool nextInteger(int* value);
  bool nextReal(float* value);
  // The next field as it stands.
  bool nextText(std::string* field);

 private:
  std::string text_;
  std::size_t position_ = 0;
  bool exhausted_ = false;
};

#endif
