#ifndef ZEPHYRIX_LOGINSETTINGS_H
#define ZEPHYRIX_LOGINSETTINGS_H

#include <json/json.h>

#include <cstddef>
#include <string>

#include "src/settings/SettingsLock.h"

// "loginSettings": the login password of the web interface, kept as a salted
// Argon2id hash ("loginPasswordHash"); never the text. An empty hash stands
// for the factory password, which only lets the installer set a real one.
// A file of an older release holding the text ("loginPassword") still loads:
// the text is hashed then, and the next save writes the hash alone.
class LoginSettings {
 public:
  static const char* const FACTORY_PASSWORD;
  static constexpr std::size_t MINIMUM_PASSWORD_CHARACTERS = 8;
  static constexpr std::size_t MAXIMUM_PASSWORD_CHARACTERS = 128;
  // The most bytes a password of MAXIMUM_PASSWORD_CHARACTERS can take; a
  // longer text is wrong without being hashed.
  static constexpr std::size_t MAXIMUM_PASSWORD_BYTES = 4 * MAXIMUM_PASSWORD_CHARACTERS;
  // Argon2id cost: 12 MiB and 3 passes, one of the equivalent minimum
  // settings of the usual guidance (19 MiB x 2, 12 MiB x 3, 9 MiB x 4). A
  // check takes about 0.1 s on one PC core and, by memory bandwidth, a few
  // tenths of a second on the board's Cortex-A8; its 512 MB spare 12 MiB for
  // one check at a time, where the library's "interactive" 64 MiB would take
  // seconds there and crowd the other workers.
  static constexpr unsigned long long HASH_PASSES = 3;
  static constexpr std::size_t HASH_MEMORY_BYTES = 12u << 20;

  explicit LoginSettings(const SettingsLock& lock = SettingsLock());
  LoginSettings(const LoginSettings&) = delete;
  LoginSettings& operator=(const LoginSettings&) = delete;

  bool isFactoryPassword() const { return lock_.read(passwordHash_).empty(); }
  // Whether the text is the password in force. One check runs at a time:
  // each takes HASH_MEMORY_BYTES, and a crowd of logins must not take more.
  bool checkPassword(const std::string& password) const;
  // Why the text cannot become the password, or "" when it can: 8 to 128
  // characters of valid UTF-8 without control characters, not the factory one.
  static std::string newPasswordProblem(const std::string& password);
  // Stores the hash of the text; false (nothing changed) when there is not
  // the memory to hash it.
  bool setPassword(const std::string& password);
  // "" for the factory password. A copy: the web thread may replace it.
  std::string getPasswordHash() const { return lock_.read(passwordHash_); }
  // A hash this class made, or "" for the factory password; false (nothing
  // changed) for anything else.
  bool setPasswordHash(const std::string& hash);

  Json::Value getJsonObject();
  std::string getAsJsonString();
  int loadFromJsonObject(Json::Value json);
  int loadDefaults();

 private:
  static bool isPasswordHash(const std::string& hash);

  Json::Value jsonObject_;
  std::string passwordHash_;
  SettingsLock lock_;
};

#endif
