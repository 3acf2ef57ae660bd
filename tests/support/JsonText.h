#ifndef ZEPHYRIX_TESTS_JSONTEXT_H
#define ZEPHYRIX_TESTS_JSONTEXT_H

#include <json/json.h>

#include <string>

// The document a test wrote as text; a text that is not JSON fails the test
// that gave it.
Json::Value parseJson(const std::string& text);

#endif
