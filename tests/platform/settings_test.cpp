/*
 * Checks how settings are read from JSON text and how problems in them are reported. The Get calls
 * are lenient and fall back to a default, the Optional calls accept an absent value but refuse one
 * of another type, and the Require calls refuse both. Errors arrive as SettingsError, and the
 * tests look into its message for the file name or the key, since that is what someone mending a
 * settings file has to go by.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/deep_json.h"

namespace {

TEST(Settings, ReadsNestedValuesByDottedPath) {
  auto s = platform::Settings::FromJson(R"({"a":{"b":"x","n":7,"f":1.5,"t":true}})");
  EXPECT_EQ(s.GetString("a.b"), "x");
  EXPECT_EQ(s.GetInt("a.n"), 7);
  EXPECT_DOUBLE_EQ(s.GetDouble("a.f"), 1.5);
  EXPECT_TRUE(s.GetBool("a.t"));
  EXPECT_EQ(s.GetString("a.missing", "dflt"), "dflt");
  EXPECT_EQ(s.GetInt("a.b", -1), -1);  // wrong type falls back
}

TEST(Settings, MalformedJsonNamesFileAndProblem) {
  try {
    // The second argument only labels the text for error messages; the JSON itself is the first.
    platform::Settings::FromJson("{\"a\":", "demo.json");
    FAIL() << "expected SettingsError";
  } catch (const platform::SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find("demo.json"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("malformed"), std::string::npos);
  }
  // Valid JSON, but the top level has to be an object.
  EXPECT_THROW(platform::Settings::FromJson("[1]"), platform::SettingsError);
  EXPECT_THROW(platform::Settings::LoadFile("/nonexistent/settings.json"), platform::SettingsError);
}

TEST(Settings, DeeplyNestedSettingsAreMalformed) {
  for (const std::string& text : {test_support::OpenArrays(), "{\"a\":" + test_support::NestedObjects(300) + "}"}) {
    try {
      platform::Settings::FromJson(text, "deep.json");
      ADD_FAILURE() << "expected SettingsError";
    } catch (const platform::SettingsError& e) {
      // The text is matched only up to "deeper than", so the depth limit can change without
      // breaking this test.
      EXPECT_NE(std::string(e.what()).find("deep.json: malformed JSON: nested deeper than"), std::string::npos) << e.what();
    }
  }
}

TEST(Settings, RequireNamesTheMissingKey) {
  auto s = platform::Settings::FromJson(R"({"k":1})");
  try {
    s.RequireString("GAME_TOKEN");
    FAIL();
  } catch (const platform::SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find("GAME_TOKEN"), std::string::npos);
  }
  EXPECT_EQ(s.RequireInt("k"), 1);
}

TEST(Settings, OptionalValuesOfAnotherTypeAreRefusedNamingTheKey) {
  auto s = platform::Settings::FromJson(
      R"({"flag":"yes","n":1.5,"name":7,"list":["a",2],"notList":"a","ok":{"flag":true,"n":3,"name":"x","list":["a","b"]}})",
      "bad.json");
  // Each read is wrapped in a function so that it runs inside the try block of the loop and not
  // while the table is built.
  struct Case {
    const char* key;
    std::function<void()> read;
    const char* rule;
  };
  // No value is converted to fit: 1.5 is not cut to 1, the text "yes" is not a flag, and a lone
  // "a" is not taken as a list of one. A required list that is absent gets the same message as one
  // of the wrong type.
  const Case cases[] = {
      {"flag", [&] { s.OptionalBool("flag"); }, "must be true or false"},
      {"n", [&] { s.OptionalInt("n"); }, "must be an integer"},
      {"name", [&] { s.OptionalString("name"); }, "must be a string"},
      {"list", [&] { s.OptionalStringList("list"); }, "must be a list of strings"},
      {"notList", [&] { s.RequireStringList("notList"); }, "must be a list of strings"},
      {"absent", [&] { s.RequireStringList("absent"); }, "must be a list of strings"},
  };
  for (const Case& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << c.key << " was accepted";
    } catch (const platform::SettingsError& e) {
      // The whole message is compared; the first row expects: settings file bad.json: "flag" must
      // be true or false.
      EXPECT_EQ(std::string(e.what()), std::string("settings file bad.json: \"") + c.key + "\" " + c.rule);
    }
  }
  // Absent optional values give nothing; well-typed ones their value.
  EXPECT_EQ(s.OptionalBool("ok.missing"), std::nullopt);
  EXPECT_EQ(s.OptionalStringList("ok.missing"), std::nullopt);
  EXPECT_EQ(s.OptionalBool("ok.flag"), true);
  EXPECT_EQ(s.OptionalInt("ok.n"), 3);
  EXPECT_EQ(s.OptionalString("ok.name"), "x");
  EXPECT_EQ(s.RequireStringList("ok.list"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
