/*
 * Checks NetworkSettings::validate against a table of JSON sections, and loadFromDisplayCsv
 * against whole display lines. Each table case names the field its reason must start with, or
 * nullptr when the section must pass. The later tests check that the values a fresh or defaulted
 * section writes pass validate, and that a refused display line changes neither the SSID nor the
 * passphrase.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "src/settings/NetworkSettings.h"

namespace {

// A parse failure is recorded with EXPECT, not ASSERT, so the case still runs on whatever value
// came back.
Json::Value parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
  return value;
}

struct ValidationCase {
  const char* document;
  const char* field;  // named in the reason; nullptr: valid
};

// Enumerations must be integers in range: a string, a negative value or a number too large for an
// int is refused. Addresses must be four integer octets from 0 to 255. A mask must be ones then
// zeros: 255,255,255,1 ends in 00000001, a one after zeros, so it fails, while 255,128,0,0 passes.
// SSIDs count bytes: the escaped sample is 11 bytes and fits in 32. Quotes, backslashes and
// control characters are refused in either field for every network type.
const ValidationCase CASES[] = {
    // Factory values and absent keys (they load as 0, "" and 0.0.0.0).
    {R"({"networkType":1,"addressType":0,"staticIpAddress":[192,168,1,100],"subnetMask":[255,255,255,0],
         "gatewayIpAddress":[192,168,1,1],"wifiEncryptionType":2,"wifiSsid":"","wifiPassphrase":""})", nullptr},
    {R"({})", nullptr},
    {R"([])", "networkSettings"},
    // Enumerations.
    {R"({"networkType":3})", "networkType"},
    {R"({"networkType":-1})", "networkType"},
    {R"({"networkType":"1"})", "networkType"},
    {R"({"addressType":2})", "addressType"},
    {R"({"wifiEncryptionType":3})", "wifiEncryptionType"},
    {R"({"networkType":2,"wifiEncryptionType":16666666666666666666,"wifiSsid":"barn"})", "wifiEncryptionType"},
    {R"({"networkType":18446744073709551615})", "networkType"},
    // Addresses: four integer octets 0..255.
    {R"({"addressType":1,"staticIpAddress":[0,0,0,0],"gatewayIpAddress":[255,255,255,255]})", nullptr},
    {R"({"staticIpAddress":[10,0,0,256]})", "staticIpAddress"},
    {R"({"staticIpAddress":[10,0,-1,5]})", "staticIpAddress"},
    {R"({"staticIpAddress":[10,0,0]})", "staticIpAddress"},
    {R"({"staticIpAddress":[10,0,0,1,2]})", "staticIpAddress"},
    {R"({"staticIpAddress":"10.0.0.1"})", "staticIpAddress"},
    {R"({"staticIpAddress":[10,0,0,"1"]})", "staticIpAddress"},
    {R"({"staticIpAddress":[10,0,0,1.5]})", "staticIpAddress"},
    {R"({"staticIpAddress":[10,0,0,18446744073709551615]})", "staticIpAddress"},
    {R"({"gatewayIpAddress":[10,0,0,999]})", "gatewayIpAddress"},
    {R"({"subnetMask":[255,255,256,0]})", "subnetMask"},
    // The mask: ones, then zeros.
    {R"({"subnetMask":[255,255,255,255]})", nullptr},
    {R"({"subnetMask":[255,255,255,252]})", nullptr},
    {R"({"subnetMask":[255,128,0,0]})", nullptr},
    {R"({"subnetMask":[0,0,0,0]})", nullptr},
    {R"({"subnetMask":[255,0,255,0]})", "subnetMask"},
    {R"({"subnetMask":[255,255,255,1]})", "subnetMask"},
    {R"({"subnetMask":[0,255,255,255]})", "subnetMask"},
    // SSID: 1..32 bytes for Wi-Fi; at most 32 always.
    {R"({"networkType":2,"wifiEncryptionType":0,"wifiSsid":"a"})", nullptr},
    {R"({"networkType":2,"wifiEncryptionType":0,"wifiSsid":"12345678901234567890123456789012"})", nullptr},
    {R"({"networkType":2,"wifiEncryptionType":0,"wifiSsid":"Caf\u00e9 \u00fcber"})", nullptr},
    {R"({"networkType":2,"wifiEncryptionType":0,"wifiSsid":""})", "wifiSsid"},
    {R"({"networkType":2,"wifiEncryptionType":0,"wifiSsid":"123456789012345678901234567890123"})", "wifiSsid"},
    {R"({"networkType":1,"wifiSsid":"123456789012345678901234567890123"})", "wifiSsid"},
    {R"({"networkType":2,"wifiEncryptionType":0,"wifiSsid":7})", "wifiSsid"},
    // Nothing that would end the quoted value or start a line of its own in
    // the supplicant file, whatever the network type.
    {R"({"networkType":1,"wifiSsid":"home\"\n}"})", "wifiSsid"},
    {R"({"networkType":1,"wifiSsid":"home\nnetwork={"})", "wifiSsid"},
    {R"({"networkType":1,"wifiSsid":"back\\slash"})", "wifiSsid"},
    {R"({"networkType":1,"wifiSsid":"tab\there"})", "wifiSsid"},
    {R"({"networkType":1,"wifiSsid":"del\u007f"})", "wifiSsid"},
    {R"({"networkType":1,"wifiPassphrase":"pass\"word"})", "wifiPassphrase"},
    {R"({"networkType":1,"wifiPassphrase":"pass\rword"})", "wifiPassphrase"},
    {R"({"networkType":1,"wifiPassphrase":"pass\\word"})", "wifiPassphrase"},
    // WPA: 8..63 printable ASCII characters, or 64 hex digits.
    {R"({"networkType":2,"wifiEncryptionType":2,"wifiSsid":"h","wifiPassphrase":"12345678"})", nullptr},
    {R"({"networkType":2,"wifiEncryptionType":2,"wifiSsid":"h",
         "wifiPassphrase":"with spaces and ~!@#$%^&*() ok"})", nullptr},
    {R"({"networkType":2,"wifiEncryptionType":2,"wifiSsid":"h",
         "wifiPassphrase":"123456789012345678901234567890123456789012345678901234567890123"})", nullptr},
    {R"({"networkType":2,"wifiEncryptionType":2,"wifiSsid":"h",
         "wifiPassphrase":"0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789"})", nullptr},
    {R"({"networkType":2,"wifiEncryptionType":2,"wifiSsid":"h","wifiPassphrase":"1234567"})", "wifiPassphrase"},
    {R"({"networkType":2,"wifiEncryptionType":2,"wifiSsid":"h","wifiPassphrase":""})", "wifiPassphrase"},
    {R"({"networkType":2,"wifiEncryptionType":2,"wifiSsid":"h",
         "wifiPassphrase":"0123456789abcdefABCDEF0123456789abcdef0123456789abcdef012345678g"})", "wifiPassphrase"},
    {R"({"networkType":2,"wifiEncryptionType":2,"wifiSsid":"h",
         "wifiPassphrase":"0123456789abcdefABCDEF0123456789abcdef0123456789abcdef01234567890"})", "wifiPassphrase"},
    {R"({"networkType":2,"wifiEncryptionType":2,"wifiSsid":"h","wifiPassphrase":"caf\u00e9caf\u00e9"})",
     "wifiPassphrase"},
    // WEP: 5 or 13 characters, or 10 or 26 hex digits.
    {R"({"networkType":2,"wifiEncryptionType":1,"wifiSsid":"h","wifiPassphrase":"abcde"})", nullptr},
    {R"({"networkType":2,"wifiEncryptionType":1,"wifiSsid":"h","wifiPassphrase":"abcdefghijklm"})", nullptr},
    {R"({"networkType":2,"wifiEncryptionType":1,"wifiSsid":"h","wifiPassphrase":"0123456789"})", nullptr},
    {R"({"networkType":2,"wifiEncryptionType":1,"wifiSsid":"h","wifiPassphrase":"0123456789abcdef0123456789"})",
     nullptr},
    {R"({"networkType":2,"wifiEncryptionType":1,"wifiSsid":"h","wifiPassphrase":"abcdef"})", "wifiPassphrase"},
    {R"({"networkType":2,"wifiEncryptionType":1,"wifiSsid":"h","wifiPassphrase":"abcdefghij"})", "wifiPassphrase"},
    {R"({"networkType":2,"wifiEncryptionType":1,"wifiSsid":"h","wifiPassphrase":""})", "wifiPassphrase"},
    // Open: any passphrase that is safe in the file.
    {R"({"networkType":2,"wifiEncryptionType":0,"wifiSsid":"h","wifiPassphrase":"x"})", nullptr},
    // Without Wi-Fi the key rules wait until Wi-Fi is chosen.
    {R"({"networkType":1,"wifiEncryptionType":2,"wifiSsid":"","wifiPassphrase":"short"})", nullptr},
};

// With networkType 2 and encryption 2, a key needs 8 to 63 printable ASCII characters or exactly
// 64 hex digits: 64 characters ending in g and 65 digits both fail, and é is not ASCII. Encryption
// 1 needs 5 or 13 characters or 10 or 26 hex digits, so abcdefghij, ten characters but not hex,
// fails. Encryption 0 takes any passphrase that passes the character rule. With another network
// type the key rules are not applied.
TEST(NetworkSettingsValidation, RuleTable) {
  for (const ValidationCase& testCase : CASES) {
    std::string reason = NetworkSettings::validate(parse(testCase.document));
    if (testCase.field == nullptr) {
      EXPECT_EQ("", reason) << testCase.document;
    } else {
      // The reason must start with the field name, not merely contain it, and must hold no
      // newline.
      EXPECT_EQ(0u, reason.find(testCase.field)) << testCase.document << " -> " << reason;
      EXPECT_EQ(std::string::npos, reason.find('\n')) << reason;
    }
  }
}

// The stored settings of a fresh section validate: the factory values are
// usable as they are.
TEST(NetworkSettingsValidation, InitialAndDefaultValuesAreValid) {
  // The constructed values and those after loadDefaults must both pass validate as written by
  // getJsonObject, so the writer and the rules agree on the factory values.
  NetworkSettings settings;
  EXPECT_EQ("", NetworkSettings::validate(settings.getJsonObject()));
  settings.loadDefaults();
  EXPECT_EQ("", NetworkSettings::validate(settings.getJsonObject()));
}

TEST(NetworkSettingsDisplayForm, CheckedWholeBeforeApplying) {
  // Wi-Fi is chosen first, so the SSID and key rules apply to every line below.
  NetworkSettings settings;
  settings.setNetworkType(NetworkSettings::WIFI);
  settings.setWifiSsid("old");
  settings.setWifiPassphrase("old passphrase");

  // The SSID ends at the first comma and the passphrase takes the rest, commas included.
  EXPECT_EQ(0, settings.loadFromDisplayCsv("Solar House,new pass, with comma"));
  EXPECT_EQ("Solar House", settings.getWifiSsid());
  EXPECT_EQ("new pass, with comma", settings.getWifiPassphrase());

  const char* const REFUSED[] = {
      "no comma at all",
      ",a passphrase",                // Wi-Fi needs an SSID
      "home,short",                   // WPA needs 8 or more
      "home\",passphrase long enough",  // a quote in the SSID
      "home,passphrase \"quoted\"",     // a quote in the passphrase
  };
  // Each refused line returns -1 and leaves both fields as the last accepted line set them, so no
  // line is half applied.
  for (const char* csv : REFUSED) {
    EXPECT_EQ(-1, settings.loadFromDisplayCsv(csv)) << csv;
    EXPECT_EQ("Solar House", settings.getWifiSsid()) << csv;
    EXPECT_EQ("new pass, with comma", settings.getWifiPassphrase()) << csv;
  }
}

}  // namespace
