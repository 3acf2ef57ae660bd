/*
 * Parses with jsoncpp's CharReader. On invalid text it records a non-fatal failure showing the
 * text and the parser's errors, and returns whatever value the reader left.
 */
#include "support/JsonText.h"

#include <gtest/gtest.h>

#include <memory>

Json::Value parseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text << errors;
  return value;
}
