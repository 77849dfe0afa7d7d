/*
 * Checks ParseJson from both sides: documents it must take, and texts it must refuse with an
 * offset, a message and a document reset to null. Nesting is tried exactly at kMaxJsonDepth and
 * one level beyond it, with texts built by the helpers of deep_json.h. UTF-8 checking is an option
 * of the call, so the invalid texts are parsed once without it and once with it.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <string>

#include "support/deep_json.h"

namespace {

using platform::JsonText;
using platform::kMaxJsonDepth;
using platform::ParseJson;
using test_support::NestedArrays;
using test_support::NestedObjects;
using test_support::OpenArrays;

TEST(ParseJson, ReadsADocument) {
  rapidjson::Document doc;
  ASSERT_TRUE(ParseJson(R"({"a":[1,2.5,"x",null,true],"b":{"c":-3}})", doc));
  ASSERT_TRUE(doc.IsObject());
  EXPECT_EQ(doc["a"].Size(), 5u);
  EXPECT_DOUBLE_EQ(doc["a"][1].GetDouble(), 2.5);
  EXPECT_STREQ(doc["a"][2].GetString(), "x");
  EXPECT_EQ(doc["b"]["c"].GetInt(), -3);
}

// Only the given bytes are read: a view into a larger buffer ends where it says.
TEST(ParseJson, ReadsOnlyTheGivenBytes) {
  const std::string buffer = R"({"a":1}garbage)";
  rapidjson::Document doc;
  // The first 7 bytes are exactly {"a":1}. No NUL follows them, so a parser that looked for a
  // terminator would run into the rest and fail.
  ASSERT_TRUE(ParseJson(std::string_view(buffer).substr(0, 7), doc));
  EXPECT_EQ(doc["a"].GetInt(), 1);
}

TEST(ParseJson, RefusesWhatIsNotJsonAndSaysWhere) {
  struct Case {
    std::string text;
    size_t offset;
    const char* words;
  };
  // Offsets count bytes from zero: {"a": fails at 5, its end, and {} x at 3, past the blank.
  // Nested objects take 5 bytes a level, so a limit of 256 puts the error at 1280.
  const Case cases[] = {
      {"", 0, "empty"},
      {"{\"a\":", 5, "Invalid value"},
      {"[1,]", 3, "Invalid value"},
      {"{} x", 3, "followed by other values"},
      {"[1e999]", 1, "too big"},
      {OpenArrays(), static_cast<size_t>(kMaxJsonDepth), "nested deeper than 256 levels"},
      {NestedArrays(kMaxJsonDepth + 1), static_cast<size_t>(kMaxJsonDepth), "nested deeper"},
      {NestedObjects(kMaxJsonDepth + 1), static_cast<size_t>(kMaxJsonDepth) * 5, "nested deeper"},
      {"[" + OpenArrays(10000) + "{\"k\":" + OpenArrays(), static_cast<size_t>(kMaxJsonDepth), "nested deeper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    rapidjson::Document doc;
    // A new document is null already; making it an object first lets the IsNull check below prove
    // that the failed parse reset it.
    doc.SetObject();
    const platform::JsonParseResult result = ParseJson(c.text, doc);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.offset, c.offset);
    EXPECT_NE(result.message.find(c.words), std::string::npos) << result.message;
    EXPECT_NE(result.message.find("at offset " + std::to_string(c.offset)), std::string::npos) << result.message;
    EXPECT_TRUE(doc.IsNull()) << "a failed parse leaves no partial document";
  }
}

// How many containers the first element or member of each level opens.
int ContainerDepth(const rapidjson::Value* v) {
  int depth = 0;
  while ((v->IsArray() && !v->Empty()) || (v->IsObject() && !v->ObjectEmpty())) {
    ++depth;
    v = v->IsArray() ? &(*v)[0] : &v->MemberBegin()->value;
  }
  // The loop ends at a scalar or an empty container, and the latter is a level too: for [[]] the
  // loop counts 1 and this adds 1.
  return depth + (v->IsArray() || v->IsObject() ? 1 : 0);
}

TEST(ParseJson, TakesNestingUpToTheLimit) {
  for (const std::string& text : {NestedArrays(kMaxJsonDepth), NestedObjects(kMaxJsonDepth)}) {
    rapidjson::Document doc;
    const platform::JsonParseResult result = ParseJson(text, doc);
    ASSERT_TRUE(result) << result.message;
    EXPECT_EQ(ContainerDepth(&doc), kMaxJsonDepth);
  }
}

// Raw bytes and escapes alike: "\udc00" read alone is a surrogate no UTF-8 may hold.
TEST(ParseJson, ChecksUtf8OnlyWhenAsked) {
  struct Case {
    std::string text;
    const char* words;  // in the message when checked
  };
  const Case invalid[] = {
      {"{\"k\":\"\xC3\x28\"}", "encoding"},
      {"{\"k\":\"\xED\xA0\x80\"}", "encoding"},
      {R"({"k":"\udc00"})", "lone surrogate"},
      {R"({"\ud41d\ude00":"key"})", "lone surrogate"},
      {R"(["ok", {"deeper": ["\udfff"]}])", "lone surrogate"},
  };
  for (const Case& c : invalid) {
    SCOPED_TRACE(c.text);
    rapidjson::Document doc;
    // This parse must succeed, so the refusal below is due to the UTF-8 check alone, and doc holds
    // a value which that refusal has to clear.
    EXPECT_TRUE(ParseJson(c.text, doc, JsonText::Any));
    const platform::JsonParseResult checked = ParseJson(c.text, doc, JsonText::ValidUtf8);
    EXPECT_FALSE(checked);
    EXPECT_NE(checked.message.find(c.words), std::string::npos) << checked.message;
    EXPECT_TRUE(doc.IsNull());
  }
  rapidjson::Document doc;
  ASSERT_TRUE(ParseJson(R"({"k":"\u4f60\u597d \ud83d\ude00","\u00e9":"\u0000"})", doc, JsonText::ValidUtf8));
  EXPECT_EQ(std::string(doc["k"].GetString()), "\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80");
  EXPECT_TRUE(ParseJson("{\"k\":\"\xE4\xBD\xA0\xE5\xA5\xBD\"}", doc, JsonText::ValidUtf8));
}

}  // namespace
