#include "diagnostics/text_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Two texts whose hashes pick the same one of the 1024 slots.
std::pair<std::string, std::string> SameSlot() {
  const auto slot = [](const std::string& t) { return std::hash<std::string_view>{}(t) % 1024; };
  const std::string first = "text 0";
  for (int i = 1;; ++i) {
    std::string other = "text " + std::to_string(i);
    if (slot(other) == slot(first)) return {first, other};
  }
}

TEST(TextCache, AnswersYesOnlyForTextsPutAndForgetsOnlyByClearOrASharedSlot) {
  TextCache cache;
  EXPECT_FALSE(cache.Contains(""));
  cache.Put("LuaException: a");
  cache.Put("");
  EXPECT_TRUE(cache.Contains("LuaException: a"));
  EXPECT_TRUE(cache.Contains(""));
  EXPECT_FALSE(cache.Contains("LuaException: b"));
  EXPECT_FALSE(cache.Contains("LuaException: "));  // a prefix of a text put is another text

  const auto [first, second] = SameSlot();
  cache.Put(first);
  EXPECT_TRUE(cache.Contains(first));
  EXPECT_FALSE(cache.Contains(second));  // same slot, other text
  cache.Put(second);
  EXPECT_TRUE(cache.Contains(second));
  EXPECT_FALSE(cache.Contains(first));  // forgotten, never mistaken
  EXPECT_TRUE(cache.Contains("LuaException: a"));

  cache.Clear();
  EXPECT_TRUE(cache.empty());
  EXPECT_FALSE(cache.Contains("LuaException: a"));
  EXPECT_FALSE(cache.Contains(second));
}

}  // namespace
