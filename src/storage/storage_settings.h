// The secrets of the storage subsystem, read from the settings file: the database
// passphrase, the content-scrambling key, the store-cipher key and substitution
// table, and the Base32 alphabet. Data written with one set of values can only be
// read back with the same values.
// Thread: main thread. Apply() at start-up refuses values of the wrong shape by
// throwing platform::SettingsError with a message naming the key; Current() applies
// the installed platform settings on first use when nobody did so before.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/settings.h"

struct StorageSecrets {
  std::string databasePassword;                       // 61 printable ASCII characters
  std::string cryptKey;                               // 61 printable ASCII characters
  std::string desKey;                                 // 8 ASCII decimal digits
  std::array<std::array<uint8_t, 64>, 8> desSBox{};  // 8 boxes of 64 four-bit values, DES layout
  std::string base32Alphabet;                         // the 32 symbols 2-9, A-Z without L and O
};

class StorageSettings {
 public:
  // Setting keys, all under the "storage" object of the settings file.
  static constexpr const char* kDatabasePassword = "storage.database_password";
  static constexpr const char* kCryptKey = "storage.crypt_key";
  static constexpr const char* kDesKey = "storage.des_key";
  static constexpr const char* kDesSBox = "storage.des_sbox";
  static constexpr const char* kBase32Alphabet = "storage.base32_alphabet";

  static constexpr size_t kPassphraseLength = 61;
  static constexpr const char* kBase32Symbols = "23456789ABCDEFGHIJKMNPQRSTUVWXYZ";

  // Reads and checks every value; throws platform::SettingsError on the first bad one.
  static StorageSecrets Validate(const platform::Settings& settings);

  // Validates and installs the values the storage classes use from now on.
  static void Apply(const platform::Settings& settings = platform::Settings::Current());

  static const StorageSecrets& Current();

  // Changes whenever Apply installs new values, so users can rebuild derived tables.
  static uint64_t Generation();
};
