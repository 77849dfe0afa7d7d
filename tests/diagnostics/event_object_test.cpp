/*
 * Pins the text formats of the diagnostics reports: an event object built member by member, the
 * saved form of batches and message ids, and the request body assembled from finished event texts.
 * The saved forms are checked in both directions, since what one run writes a later one must read
 * back. Damaged input has to end in ReqDataError, not in a partly filled result.
 */
#include "diagnostics/event_object.h"

#include <gtest/gtest.h>

#include <functional>

#include "diagnostics/req_data.h"
#include "support/deep_json.h"

namespace {

TEST(EventObject, MembersKeepTheirFirstPlaceAndRemovedOnesComeBackAtTheEnd) {
  EventObject o;
  o.Set("token", "abcdef");
  o.Set("event", "cserror");
  // An empty value for an absent key adds no member and reserves no place. So when "action" gets a
  // value further down it lands after "msg", while "event" and "msg" are overwritten where they
  // stand.
  o.SetOrRemove("action", "");
  o.Set("msg", "one");
  EXPECT_EQ(o.Text(), R"({"token":"abcdef", "event":"cserror", "msg":"one"})");
  o.Set("event", "net");
  o.SetOrRemove("action", "up_cat_f");
  o.Set("msg", "two");
  EXPECT_EQ(o.Text(), R"({"token":"abcdef", "event":"net", "msg":"two", "action":"up_cat_f"})");
  o.SetOrRemove("action", "");
  EXPECT_EQ(o.Text(), R"({"token":"abcdef", "event":"net", "msg":"two"})");
}

TEST(EventObject, QuotesBackslashesAndControlCharactersAreEscaped) {
  EventObject o;
  // The hex escape ends at "i" because that is no hex digit; a letter from a to f there would
  // become part of the character.
  o.Set("k\"", "a\"b\\c\bd\te\nf\fg\rh\x01i");
  EXPECT_EQ(o.Text(), "{\"k\\\"\":\"a\\\"b\\\\c\\bd\\te\\nf\\fg\\rh\\u0001i\"}");
}

TEST(ReqDataJson, RoundTripsWithoutBlanksAndAnEmptyTextIsAnEmptyBatch) {
  // The id is the largest 64-bit unsigned value, which a detour through a double or a signed
  // integer would change.
  ReqData r{18446744073709551615ull, {R"({"a":"1", "b":"2"})", "x"}, 0, {}};
  const std::string json = r.ToJson();
  EXPECT_EQ(json, R"({"messageId":18446744073709551615,"messageList":["{\"a\":\"1\", \"b\":\"2\"}","x"]})");
  ReqData back = ReqData::FromJson(json);
  EXPECT_EQ(back.messageId, r.messageId);
  EXPECT_EQ(back.messageList, r.messageList);
  ReqData empty = ReqData::FromJson("");
  EXPECT_EQ(empty.messageId, 0u);
  EXPECT_TRUE(empty.messageList.empty());
}

TEST(ReqDataJson, MalformedSavedTextsAreRefused) {
  for (const char* bad : {"{", "[1]", "{\"messageId\":-1}", "{\"messageList\":[]}", "{\"messageId\":1,\"messageList\":[2]}",
                          "{\"messageId\":1,\"messageList\":\"x\"}", "\"text\""}) {
    EXPECT_THROW(SavedBatchesFromJson(bad), ReqDataError) << bad;
  }
  for (const char* bad : {"[]", "{\"12\":1}", "{\"x\":true}", "{\"-3\":true}", "{\"\":true}"}) {
    EXPECT_THROW(MessageIdsFromJson(bad), ReqDataError) << bad;
  }
}

// Saved batches come back from player preferences a later run may find damaged.
TEST(ReqDataJson, DeeplyNestedSavedTextsAreRefused) {
  const std::string deepList = "{\"messageId\":1,\"messageList\":" + test_support::NestedArrays(100000) + "}";
  const std::function<void(const std::string&)> readers[] = {
      [](const std::string& t) { ReqData::FromJson(t); },
      [](const std::string& t) { SavedBatchesFromJson(t); },
      [](const std::string& t) { MessageIdsFromJson(t); },
  };
  for (const auto& read : readers) {
    for (const std::string& text : {test_support::OpenArrays(), deepList}) {
      try {
        read(text);
        ADD_FAILURE() << "expected ReqDataError";
      } catch (const ReqDataError& e) {
        // Malformed texts raise the same exception type, so only the message shows that the depth
        // limit was what stopped the reader.
        EXPECT_NE(std::string(e.what()).find("nested deeper than"), std::string::npos) << e.what();
      }
    }
  }
}

TEST(ReqDataJson, SeveralSavedBatchesAreAnArrayAndOneIsItsObject) {
  std::vector<ReqData> one{{7, {"e"}, 0, {}}};
  EXPECT_EQ(SavedBatchesToJson(one), one[0].ToJson());
  std::vector<ReqData> two{{7, {"e"}, 0, {}}, {9, {"f", "g"}, 0, {}}};
  std::vector<ReqData> back = SavedBatchesFromJson(SavedBatchesToJson(two));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].messageId, 9u);
  EXPECT_EQ(back[1].messageList, two[1].messageList);
  EXPECT_EQ(SavedBatchesToJson({}), "");
  EXPECT_EQ(MessageIdsToJson({{5, true}, {12, true}}), R"({"5":true,"12":true})");
  EXPECT_EQ(MessageIdsFromJson(R"({"5":true,"12":true})").size(), 2u);
}

TEST(RequestBody, EventsAreInsertedAsTheyAreThenTheTimeAndToken) {
  std::string body;
  AppendRequestBody(body, {R"({"a":"1"})", R"({"b":"2"})"}, 1700000000, "abc\"def");
  // The token is escaped here, whereas the events go in verbatim and must already be valid JSON.
  EXPECT_EQ(body, R"({"data":[{"a":"1"},{"b":"2"}],"c_time":1700000000,"token":"abc\"def"})");
  std::string none;
  AppendRequestBody(none, {}, 1, "t");
  // Without events nothing is appended, not even an empty "data" array.
  EXPECT_EQ(none, "");
}

}  // namespace
