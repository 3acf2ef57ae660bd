#ifndef ZEPHYRIX_SETTINGSJSON_H
#define ZEPHYRIX_SETTINGSJSON_H

#include <json/json.h>

#include <string>

// JSON text helpers shared by the settings classes.
namespace SettingsJson {

// One line, no spaces: the form of getAsJsonString.
std::string toCompactString(const Json::Value& value);

// One member per line, tab indentation, members in key order: the form of the
// settings file.
std::string toIndentedString(const Json::Value& value);

// overlay merged over base: members of objects merged one by one, any other
// value replaced.
Json::Value merge(Json::Value base, const Json::Value& overlay);

// True when value is a whole number from smallest to largest. Numbers beyond
// 64 bits or of either sign are refused without converting them, which would
// throw.
bool isWholeNumberIn(const Json::Value& value, Json::Int64 smallest, Json::Int64 largest);

// "Exception :<what>: while loading settings in <signature>" on standard error,
// the report of a section whose load stopped at a key it could not convert.
void reportLoadError(const Json::Exception& error, const char* signature);

// The "UNKNOWN SYSTEM TYPE" report of loadDefaults on standard error.
void reportUnknownSystemType();

}  // namespace SettingsJson

#endif
