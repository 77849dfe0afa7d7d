#include "platform/settings.h"

#include <gtest/gtest.h>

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
    platform::Settings::FromJson("{\"a\":", "demo.json");
    FAIL() << "expected SettingsError";
  } catch (const platform::SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find("demo.json"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("malformed"), std::string::npos);
  }
  EXPECT_THROW(platform::Settings::FromJson("[1]"), platform::SettingsError);
  EXPECT_THROW(platform::Settings::LoadFile("/nonexistent/settings.json"), platform::SettingsError);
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

}  // namespace
