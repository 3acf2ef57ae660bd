#ifndef ZEPHYRIX_SETTINGSVALIDATOR_H
#define ZEPHYRIX_SETTINGSVALIDATOR_H

#include <json/json.h>

#include <string>
#include <vector>

// The values a controller may run with, checked once at the edge for every
// path that loads settings (web routes, the display's form, the settings
// file). Whole numbers must be whole (3.7 is not 3), flags true or false,
// enumerations one of their values; ranges are those the pages offer.
class SettingsValidator {
 public:
  // The first value of the document that cannot be applied, as
  // "<section>.<key> must be ..."; "" when every value can. Only the
  // sections (and sub-sections) the document holds are checked, each whole.
  static std::string check(const Json::Value& document);

  // The document with every value that cannot be applied (or is missing)
  // replaced by the one of factory, which holds every section. What was
  // replaced is added to *replaced.
  static Json::Value repair(const Json::Value& document, const Json::Value& factory,
                            std::vector<std::string>* replaced);
};

#endif
