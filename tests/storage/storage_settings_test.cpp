// Settings of the wrong shape are refused at start with a message naming the key.
#include <gtest/gtest.h>

#include "storage_fixture.h"

namespace {

using storage_test::SettingsJson;

// Parsing happens outside the try block, so the text must still be valid JSON and only Validate
// may refuse it. Any exception other than SettingsError escapes and fails the test.
void ExpectRefused(const std::string& json, const std::string& key) {
  auto settings = platform::Settings::FromJson(json, "bad.json");
  try {
    StorageSettings::Validate(settings);
    FAIL() << "accepted settings with a bad " << key;
  } catch (const platform::SettingsError& e) {
    std::string message = e.what();
    EXPECT_NE(message.find(key), std::string::npos) << message;
    EXPECT_NE(message.find("bad.json"), std::string::npos) << message;
  }
}

// Changes the first match only. If the text is not found, replace gets npos and throws
// out_of_range, so a case that no longer fits the settings fails loudly.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

TEST(StorageSettingsTest, AcceptsWellFormedValues) {
  StorageSecrets s = StorageSettings::Validate(platform::Settings::FromJson(SettingsJson()));
  EXPECT_EQ(s.databasePassword, storage_test::kPassphrase);
  EXPECT_EQ(s.desKey, storage_test::kDesKey);
  // The table has passed through JSON text and back, so this also checks the order SBoxJson
  // writes.
  EXPECT_EQ(s.desSBox, storage_test::OwnSBox());
}

TEST(StorageSettingsTest, RefusesWrongShapes) {
  const std::string good = SettingsJson();
  const std::string pass = storage_test::kPassphrase;
  struct Case { std::string json; std::string key; };
  // Apart from the last, each case spoils one value. Swapping the passphrase's first character for
  // a trailing space keeps its length, so the space itself must be refused. "[[16," gives the
  // first box a 65th number, "[[]," adds a ninth box, and "KP3K" repeats K.
  const Case cases[] = {
      {Replace(good, pass, pass.substr(1)), "storage.database_password"},
      {Replace(good, pass, pass.substr(1) + " "), "storage.database_password"},
      {Replace(good, storage_test::kCryptKey, "short"), "storage.crypt_key"},
      {Replace(good, "\"31415926\"", "\"3141592a\""), "storage.des_key"},
      {Replace(good, "\"31415926\"", "\"314159\""), "storage.des_key"},
      {Replace(good, "\"31415926\"", "31415926"), "storage.des_key"},
      {Replace(good, "[[", "[[16,"), "storage.des_sbox"},
      {Replace(good, "\"des_sbox\":[", "\"des_sbox\":[[],"), "storage.des_sbox"},
      {Replace(good, "KP3Z", "KP3K"), "storage.base32_alphabet"},
      {Replace(good, "KP3Z", "LP3Z"), "storage.base32_alphabet"},
      {Replace(good, "KP3Z", "kP3Z"), "storage.base32_alphabet"},
      {R"({"storage":{}})", "storage.database_password"},
  };
  for (const Case& c : cases) ExpectRefused(c.json, c.key);
}

}  // namespace

namespace {

TEST(StorageSettingsTest, DemoSettingsFileIsAccepted) {
  // The macro must expand to a quoted string, because it is joined to the path as adjacent
  // literals.
  auto settings = platform::Settings::LoadFile(TEMBRA_SOURCE_DIR "/demo/settings.json");
  EXPECT_NO_THROW(StorageSettings::Validate(settings));
}

}  // namespace
