/*
 * Turns settings values into JSON text through one StreamWriterBuilder whose indentation alone
 * differs between the compact and file forms, merges one document over another recursively, checks
 * whole-number ranges without a throwing conversion, and writes the two load-error reports to
 * standard error.
 */
#include "src/settings/SettingsJson.h"

#include <iostream>

namespace SettingsJson {

namespace {
std::string write(const Json::Value& value, const char* indentation) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = indentation;
  return Json::writeString(builder, value);
}
}  // namespace

std::string toCompactString(const Json::Value& value) { return write(value, ""); }

std::string toIndentedString(const Json::Value& value) { return write(value, "\t"); }

// Recurses only while both sides are objects: {"a":{"x":1,"y":2}} merged with {"a":{"y":3},"b":4}
// gives {"a":{"x":1,"y":3},"b":4}, so members found only in base are kept.
Json::Value merge(Json::Value base, const Json::Value& overlay) {
  if (!base.isObject() || !overlay.isObject()) {
    return overlay;
  }
  for (const std::string& name : overlay.getMemberNames()) {
    base[name] = merge(base.get(name, Json::Value()), overlay[name]);
  }
  return base;
}

bool isWholeNumberIn(const Json::Value& value, Json::Int64 smallest, Json::Int64 largest) {
  return value.isIntegral() && value.isInt64() && value.asInt64() >= smallest && value.asInt64() <= largest;
}

void reportLoadError(const Json::Exception& error, const char* signature) {
  std::cerr << "Exception :" << error.what() << ": while loading settings in " << signature << std::endl;
}

void reportUnknownSystemType() { std::cerr << "UNKNOWN SYSTEM TYPE" << std::endl; }

}  // namespace SettingsJson
