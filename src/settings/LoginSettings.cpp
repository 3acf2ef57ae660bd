/*
 * Keeps the web login password as an Argon2id string made with libsodium, where an empty string
 * means the factory password is still in force. checkPassword and setPassword run the costly hash
 * under one process-wide mutex, so at most one hash of HASH_MEMORY_BYTES is in memory at a time.
 * The settings lock is taken only to copy or replace the stored string, never while hashing.
 * Loading takes a stored hash, or hashes plain text from an older file, and falls back to the
 * factory password when neither can be used; saving writes the hash alone.
 */
#include "src/settings/LoginSettings.h"

#include <sodium.h>

#include <iostream>
#include <mutex>

#include "src/settings/SettingsJson.h"

const char* const LoginSettings::FACTORY_PASSWORD = "pelican";

namespace {

// One hash at a time in the whole process (see checkPassword).
std::mutex hashingMutex;

bool sodiumReady() {
  // Runs sodium_init once for the process. It returns 0 on success and 1 when already done, so
  // only a failure (-1) makes this false, and every later call then returns that same false.
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

// Compares without stopping at the first difference, so that the time taken
// tells nothing about the password.
bool sameText(const std::string& given, const std::string& expected) {
  return given.size() == expected.size() && ::sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// The number of characters of valid UTF-8 text without control characters
// (C0, DEL, C1), or -1 for anything else.
long countPrintableCharacters(const std::string& text) {
  long count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    unsigned long codePoint;
    std::size_t length;
    if (byte < 0x80) {
      codePoint = byte;
      length = 1;
    } else if (byte >= 0xc2 && byte <= 0xdf) {
      codePoint = byte & 0x1fu;
      length = 2;
    } else if (byte >= 0xe0 && byte <= 0xef) {
      codePoint = byte & 0x0fu;
      length = 3;
    } else if (byte >= 0xf0 && byte <= 0xf4) {
      codePoint = byte & 0x07u;
      length = 4;
    } else {
      return -1;
    }
    if (i + length > text.size()) return -1;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0u) != 0x80u) return -1;
      // Each continuation byte adds six bits: 0xc3 0xa9 gives (0x03 << 6) | 0x29 = 0xe9, which is
      // "é" and counts as one character.
      codePoint = (codePoint << 6) | (next & 0x3fu);
    }
    // Overlong forms, surrogates and values past the last code point.
    static const unsigned long SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    // SMALLEST is indexed by sequence length. 0xe0 0x80 0xaf decodes to 0x2f, which is below
    // 0x800, so it is an overlong form and is refused. Lead bytes 0xc0 and 0xc1 are already
    // refused above, because they can only start overlong forms.
    if (codePoint < SMALLEST[length] || (codePoint >= 0xd800 && codePoint <= 0xdfff) || codePoint > 0x10ffff) {
      return -1;
    }
    if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f)) return -1;
    ++count;
    i += length;
  }
  return count;
}

}  // namespace

LoginSettings::LoginSettings(const SettingsLock& lock) : lock_(lock) {}

bool LoginSettings::isPasswordHash(const std::string& hash) {
  // A well-formed Argon2id string (the library tells), whatever its cost.
  return hash.size() < crypto_pwhash_STRBYTES && hash.compare(0, 10, "$argon2id$") == 0 && sodiumReady() &&
         ::crypto_pwhash_str_needs_rehash(hash.c_str(), HASH_PASSES, HASH_MEMORY_BYTES) != -1;
}

bool LoginSettings::checkPassword(const std::string& password) const {
  std::string hash = getPasswordHash();
  if (hash.empty()) return sameText(password, FACTORY_PASSWORD);
  // Long text is turned away before any hashing. A password that newPasswordProblem accepts always
  // fits: 128 characters take at most 4 bytes each, 512 in all.
  if (password.size() > MAXIMUM_PASSWORD_BYTES || !sodiumReady()) return false;
  // Held across the verify so that concurrent logins queue instead of each taking
  // HASH_MEMORY_BYTES.
  std::lock_guard<std::mutex> one(hashingMutex);
  return ::crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string LoginSettings::newPasswordProblem(const std::string& password) {
  if (password == FACTORY_PASSWORD) return "newPassword must not be the factory password";
  long characters = countPrintableCharacters(password);
  if (characters < static_cast<long>(MINIMUM_PASSWORD_CHARACTERS) ||
      characters > static_cast<long>(MAXIMUM_PASSWORD_CHARACTERS)) {
    return "newPassword must be 8 to 128 characters without control characters";
  }
  return "";
}

bool LoginSettings::setPassword(const std::string& password) {
  if (!sodiumReady()) return false;
  char hash[crypto_pwhash_STRBYTES];
  {
    std::lock_guard<std::mutex> one(hashingMutex);
    // Nonzero when hashing fails, for example when the memory cannot be had; the stored hash then
    // stays as it was.
    if (::crypto_pwhash_str_alg(hash, password.data(), password.size(), HASH_PASSES, HASH_MEMORY_BYTES,
                                crypto_pwhash_ALG_ARGON2ID13) != 0) {
      return false;
    }
  }
  // The hashing mutex has already been released here, so the settings lock is never held while a
  // hash runs.
  lock_.write(passwordHash_, std::string(hash));
  return true;
}

bool LoginSettings::setPasswordHash(const std::string& hash) {
  if (!hash.empty() && !isPasswordHash(hash)) return false;
  lock_.write(passwordHash_, hash);
  return true;
}

Json::Value LoginSettings::getJsonObject() {
  auto hold = lock_.hold();
  jsonObject_["loginPasswordHash"] = passwordHash_;
  return jsonObject_;
}

std::string LoginSettings::getAsJsonString() { return SettingsJson::toCompactString(getJsonObject()); }

int LoginSettings::loadFromJsonObject(Json::Value json) {
  auto hold = lock_.hold();
  const Json::Value& hash = json.isObject() ? json["loginPasswordHash"] : Json::Value::nullSingleton();
  const Json::Value& text = json.isObject() ? json["loginPassword"] : Json::Value::nullSingleton();
  // A non-empty hash wins over any text in the same section, and a rejected hash does not fall
  // back to the text.
  if (hash.isString() && !hash.asString().empty()) {
    if (setPasswordHash(hash.asString())) return 0;
    std::cerr << "loginPasswordHash is not a password hash: the factory password is in force" << std::endl;
  } else if (text.isString() && !text.asString().empty() && text.asString() != FACTORY_PASSWORD &&
             text.asString().size() <= MAXIMUM_PASSWORD_BYTES) {
    // An older file's text: hashed now, replaced by its hash at the next save.
    if (setPassword(text.asString())) return 0;
    std::cerr << "loginPassword could not be hashed: the factory password is in force" << std::endl;
  }
  // Reached on a bad hash, on text that could not be hashed, or on text that is absent, empty, the
  // factory one or longer than MAXIMUM_PASSWORD_BYTES. The result is 0 in every case.
  loadDefaults();
  return 0;
}

int LoginSettings::loadDefaults() {
  lock_.write(passwordHash_, std::string());
  return 0;
}
