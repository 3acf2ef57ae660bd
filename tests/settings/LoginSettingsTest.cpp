// The login password: the rules a new one must keep, its hash, and the files
// of older releases that hold the text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "src/settings/LoginSettings.h"

namespace {

// Length counts characters, not bytes: the accented sample has 8 characters in 10 bytes and is
// taken, and 128 two-byte characters, 256 bytes, are taken too. Seven or 129 characters, the empty
// string, the factory password, control characters and malformed UTF-8 are refused.
TEST(LoginPassword, NewPasswordRules) {
  struct Case {
    std::string password;
    bool taken;
  };
  std::string e = "\xc3\xa9";  // é, two bytes
  const Case cases[] = {
      {"eight ch", true},
      {std::string(128, 'x'), true},
      {"p" + e + "sswört", true},  // 8 characters in 10 bytes
      {[&] {
         std::string text;
         for (int i = 0; i < 128; ++i) text += e;
         return text;
       }(),
       true},
      {"seven c", false},
      {std::string(129, 'x'), false},
      {"", false},
      {"pelican", false},
      {"tab\tinside", false},
      {"delete\x7f char", false},
      {"next\xc2\x85line char", false},      // C1 control
      {"not utf-8 \xff\xfe here", false},     // invalid bytes
      {"overlong \xc0\xaf slash", false},     // overlong form
      {"surrogate \xed\xa0\x80 x", false},    // UTF-16 surrogate
      {"cut short \xe2\x82", false},          // sequence cut off
  };
  for (const Case& c : cases) {
    // An empty reason means the password is taken.
    EXPECT_EQ(c.taken, LoginSettings::newPasswordProblem(c.password).empty()) << c.password;
  }
  EXPECT_EQ("newPassword must not be the factory password", LoginSettings::newPasswordProblem("pelican"));
}

// The factory password matches only exactly, not with a trailing space. After setPassword the
// stored value is an argon2id hash without the text, and a one-character change or a different
// case does not match.
TEST(LoginPassword, StoredAsASaltedHashThatOnlyTheRightPasswordMatches) {
  LoginSettings login;
  EXPECT_TRUE(login.isFactoryPassword());
  EXPECT_TRUE(login.checkPassword("pelican"));
  EXPECT_FALSE(login.checkPassword("pelican "));
  EXPECT_FALSE(login.checkPassword(""));

  ASSERT_TRUE(login.setPassword("barn owl 42"));
  std::string hash = login.getPasswordHash();
  EXPECT_EQ(0u, hash.find("$argon2id$")) << hash;
  EXPECT_EQ(std::string::npos, hash.find("barn owl 42"));
  EXPECT_FALSE(login.isFactoryPassword());
  EXPECT_TRUE(login.checkPassword("barn owl 42"));
  for (const char* wrong : {"pelican", "", "barn owl 4", "barn owl 42 ", "Barn owl 42"}) {
    EXPECT_FALSE(login.checkPassword(wrong)) << wrong;
  }
  // A very long candidate is simply refused.
  EXPECT_FALSE(login.checkPassword(std::string(100000, 'x')));
  // A fresh salt each time: equal passwords do not give equal hashes.
  ASSERT_TRUE(login.setPassword("barn owl 42"));
  EXPECT_NE(hash, login.getPasswordHash());

  // Only the hash is written, and reloading it matches the same password.
  Json::Value written = login.getJsonObject();
  EXPECT_EQ(std::vector<std::string>{"loginPasswordHash"}, written.getMemberNames());
  LoginSettings reloaded;
  ASSERT_EQ(0, reloaded.loadFromJsonObject(written));
  EXPECT_TRUE(reloaded.checkPassword("barn owl 42"));
  // A hash of another argon2 variant is refused and the loaded one stays, as the next line shows.
  EXPECT_FALSE(reloaded.setPasswordHash("$argon2i$v=19$m=4096,t=3,p=1$c2FsdA$aGFzaA"));
  EXPECT_TRUE(reloaded.checkPassword("barn owl 42"));
}

// A plain-text key is accepted even where it breaks the rules for new passwords; the factory text,
// empty or non-string values, a damaged or non-string hash, and sections that are empty or not
// objects all leave the factory password in force. Every load returns 0.
TEST(LoginPassword, FilesOfOlderReleasesAndDamagedEntries) {
  struct Case {
    const char* section;
    const char* password;  // that logs in afterwards; nullptr: the factory one is in force
  };
  const Case cases[] = {
      {R"({"loginPassword": "hay bale"})", "hay bale"},
      {R"({"loginPassword": "abc"})", "abc"},  // kept: an older release allowed it
      {R"({"loginPassword": "pelican"})", nullptr},
      {R"({"loginPassword": ""})", nullptr},
      {R"({"loginPassword": null})", nullptr},
      {R"({"loginPassword": 1234})", nullptr},
      {R"({"loginPasswordHash": "$argon2id$damaged"})", nullptr},
      {R"({"loginPasswordHash": 5})", nullptr},
      {R"({})", nullptr},
      {R"(null)", nullptr},
      {R"([1, 2])", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    Json::Value section;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ASSERT_TRUE(reader->parse(c.section, c.section + std::string(c.section).size(), &section, &errors));
    LoginSettings login;
    // Set first so every row must replace it: the previous password never survives a load.
    ASSERT_TRUE(login.setPassword("previous one"));
    // Warnings about damaged entries are captured and dropped.
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, login.loadFromJsonObject(section));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.password == nullptr, login.isFactoryPassword());
    EXPECT_TRUE(login.checkPassword(c.password == nullptr ? "pelican" : c.password));
    EXPECT_FALSE(login.checkPassword("previous one"));
    // What is written next holds the hash, never the text.
    Json::Value written = login.getJsonObject();
    EXPECT_FALSE(written.isMember("loginPassword"));
    if (c.password != nullptr) {
      // The accepted text appears nowhere in the written JSON.
      EXPECT_EQ(std::string::npos, written.toStyledString().find(c.password));
    }
  }
}

}  // namespace
