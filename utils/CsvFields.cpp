/*
 * Splits text_ at commas, one field per call: position_ marks where the next field starts and
 * exhausted_ is set once the final field is taken. The number readers take a field through
 * nextText(), so a field is consumed even when its conversion fails.
 */
#include "utils/CsvFields.h"

#include <cmath>
#include <stdexcept>

bool CsvFields::nextText(std::string* field) {
  if (exhausted_) {
    return false;
  }
  std::size_t comma = text_.find(',', position_);
  if (comma == std::string::npos) {
    *field = text_.substr(position_);
    exhausted_ = true;
    // "1,2," ends with an empty field; "" has none at all.
    return !(position_ == 0 && text_.empty());
  }
  *field = text_.substr(position_, comma - position_);
  position_ = comma + 1;
  return true;
}

bool CsvFields::nextInteger(int* value) {
  std::string field;
  if (!nextText(&field)) {
    return false;
  }
  try {
    *value = std::stoi(field);
    return true;
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  return false;
}

bool CsvFields::nextReal(float* value) {
  std::string field;
  if (!nextText(&field)) {
    return false;
  }
  try {
    // std::stof throws out_of_range for overflow, and that failure also returns false with *value
    // untouched.
    float number = std::stof(field);
    // "nan" and "inf" are words, not settings.
    if (std::isfinite(number)) {
      *value = number;
      return true;
    }
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  return false;
}
