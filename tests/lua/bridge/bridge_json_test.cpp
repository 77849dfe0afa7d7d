// The "rapidjson" module as scripts use it.
#include <cstdint>
#include <filesystem>
#include <string>

#include "bridge_fixture.h"
#include "platform/files.h"

namespace {

// Exercises the JSON module from Lua, covering encoding, decoding, files and failures. Most tests
// build a Lua expression or chunk as text and hand it to the bridge fixture's Eval or Run; those
// that need a call's second result or raw bytes drive the Lua stack directly. Decoding and
// encoding are mostly checked against each other, so a value has to survive the whole trip.
// Failures are expected as nil plus a message, not as raised Lua errors.
class JsonTest : public lua_test::BridgeTest {
 protected:
  // Kept in a global because each Run or Eval compiles a separate chunk, which would not see a
  // local of this one.
  JsonTest() { EXPECT_EQ(Run("json = require 'rapidjson'"), ""); }

  // Both arguments are Lua source, not values: Encode("{1, 2}") evaluates json.encode({1, 2},
  // nil).
  std::string Encode(const std::string& value, const std::string& options = "nil") {
    return Eval<std::string>("json.encode(" + value + ", " + options + ")");
  }
};

TEST_F(JsonTest, EncodesLuaValuesAsAScriptAuthorExpects) {
  struct Case {
    const char* value;
    const char* options;
    const char* json;
  };
  // A table with keys 1 and 3 is still an array, its hole filled with null, but keys 1 and 30 make
  // it an object, as does a key of 0 or 1.5. Object keys are then written as strings. Cases with
  // several keys ask for sort_keys, since Lua's own table order is unspecified. Each byte of the
  // encoded surrogate ED A0 80 is replaced separately, hence three U+FFFD. The expected text for
  // 'bad\xFFbyte' is split in two because C++ would read the b of "byte" as one more hex digit.
  const Case cases[] = {
      {"{1, 2, 3}", "nil", "[1,2,3]"},
      {"{}", "nil", "{}"},
      {"{}", "{empty_table_as_array = true}", "[]"},
      {"{a = {}}", "{empty_table_as_array = true}", "{\"a\":[]}"},
      {"json.array()", "nil", "[]"},
      {"json.object({})", "{empty_table_as_array = true}", "{}"},
      {"{n = 3, f = 3.0, h = 0.5}", "{sort_keys = true}", "{\"f\":3.0,\"h\":0.5,\"n\":3}"},
      {"{1, nil, 3}", "nil", "[1,null,3]"},
      {"{[1] = 'a', [3] = 'c'}", "nil", "[\"a\",null,\"c\"]"},
      {"{[1] = 'a', [30] = 'c'}", "{sort_keys = true}", "{\"1\":\"a\",\"30\":\"c\"}"},  // too sparse
      {"{[0] = 'z', [1] = 'a'}", "{sort_keys = true}", "{\"0\":\"z\",\"1\":\"a\"}"},
      {"{[1.5] = true}", "nil", "{\"1.5\":true}"},
      {"{json.null, false}", "nil", "[null,false]"},
      {"json.null", "nil", "null"},
      {"'tab\\tquote\"'", "nil", "\"tab\\tquote\\\"\""},
      {"'\\0'", "nil", "\"\\u0000\""},
      {"'caf\\xC3\\xA9 \\xE4\\xB8\\xAD'", "nil", "\"caf\xC3\xA9 \xE4\xB8\xAD\""},
      {"'bad\\xFFbyte'", "nil", "\"bad\xEF\xBF\xBD" "byte\""},          // invalid UTF-8 -> U+FFFD
      {"'\\xED\\xA0\\x80'", "nil", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a lone surrogate
      {"math.maxinteger", "nil", "9223372036854775807"},
      {"-7", "nil", "-7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.value, c.options), c.json) << c.value;
  }
}

TEST_F(JsonTest, PrettyOutputIsIndented) {
  // Four spaces per level, with each array element on a line of its own.
  EXPECT_EQ(Encode("{a = {1}}", "{pretty = true}"), "{\n    \"a\": [\n        1\n    ]\n}");
}

TEST_F(JsonTest, DecodesIntegersFloatsAndNulls) {
  // A fraction or an exponent makes a number a float, even when its value is whole.
  // 9007199254740993 is 2^53 + 1, which no double can hold, so equality proves it never passed
  // through one. 18446744073709551615 is 2^64 - 1, too big for a Lua integer, so it becomes a
  // float. A null in a list becomes json.null instead of nil, because nil would leave a hole and
  // the length would no longer be dependable.
  EXPECT_EQ(Run(R"(
    local v = json.decode([[{"i": 3, "f": 3.0, "e": 1e2, "big": 9007199254740993, "huge": 18446744073709551615,
                           "n": null, "list": [1, null, 3], "s": "\u00e9\u4e2d", "t": true}]])
    assert(math.type(v.i) == "integer" and v.i == 3)
    assert(math.type(v.f) == "float" and v.f == 3.0)
    assert(math.type(v.e) == "float" and v.e == 100.0)
    assert(math.type(v.big) == "integer" and v.big == 9007199254740993)
    assert(math.type(v.huge) == "float")
    assert(v.n == json.null)
    assert(#v.list == 3 and v.list[2] == json.null)
    assert(v.s == "\xC3\xA9\xE4\xB8\xAD")
    assert(v.t == true)
  )"), "");
}

TEST_F(JsonTest, RoundTripsKeepEmptyContainersAndNumbers) {
  // Written without spaces and with keys in sorted order, so that the encoded text can be compared
  // character for character.
  const char* documents[] = {
      R"({"a":[],"b":{},"c":[{}],"d":null})",
      R"([1,-2,3.5,1.0,9223372036854775807,-9223372036854775808])",
      R"({"nested":{"deeper":{"list":[true,false,"x"]}}})",
      R"([])",
      R"({})",
      R"("just a string")",
  };
  for (const char* doc : documents) {
    // The level-two long bracket keeps quotes and backslashes as they are, and a "]]" inside a
    // document does not end the string.
    EXPECT_EQ(Eval<std::string>(std::string("json.encode(json.decode([==[") + doc + "]==]), {sort_keys = true})"), doc);
  }
  // An empty array and an empty object are both empty tables in Lua, so decode has to mark which
  // one it read; otherwise [] would come back as {}.
  EXPECT_TRUE(Eval<bool>("json.isarray(json.decode('[]')) and json.isobject(json.decode('{}'))"));
  EXPECT_TRUE(Eval<bool>("json.isarray({1, 2}) and json.isobject({x = 1}) and json.isobject({})"));
  EXPECT_FALSE(Eval<bool>("json.isarray('[]') or json.isobject(nil)"));
  // The array mark stays valid after elements are added.
  EXPECT_EQ(Run("local t = json.array({}); t[1] = 5; assert(json.encode(t) == '[5]')"), "");
}

// Every finite double comes back bit for bit, written in its shortest form.
TEST_F(JsonTest, DoublesSurviveARoundTripInTheirShortestForm) {
  struct Case {
    const char* value;
    const char* json;
  };
  // Whole floats keep their ".0" so that they decode as floats again. 0.1 + 0.2 needs all 17
  // digits to differ from 0.3, while 1/3 is already exact with 16.
  const Case cases[] = {
      {"0.1 + 0.2", "0.30000000000000004"},
      {"0.1", "0.1"},
      {"1.0", "1.0"},
      {"-0.0", "-0.0"},
      {"100.0", "100.0"},
      {"1e22", "1e+22"},
      {"1/3", "0.3333333333333333"},
      {"5e-324", "5e-324"},
      {"2.2250738585072014e-308", "2.2250738585072014e-308"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"-123456.789", "-123456.789"},
      {"2^63", "9.223372036854776e+18"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.value), c.json) << c.value;
    // Compares the packed bytes because == treats -0.0 and 0.0 as equal and would miss a lost
    // sign.
    EXPECT_TRUE(Eval<bool>(std::string("(function(x) local y = json.decode(json.encode(x)) "
                                       "return math.type(y) == 'float' and string.pack('d', y) == string.pack('d', x) "
                                       "end)(") + c.value + ")"))
        << c.value;
  }
  // Doubles from random bit patterns (fixed seed): each decodes to the same
  // bits, and no shorter %g form would have read back as it.
  EXPECT_EQ(Run(R"(
    math.randomseed(20270103)
    local tried = 0
    while tried < 20000 do
      local x = string.unpack("d", string.pack("i8", math.random(math.mininteger, math.maxinteger)))
      if x == x and x ~= math.huge and x ~= -math.huge then
        tried = tried + 1
        local text = json.encode(x)
        local back = json.decode(text)
        assert(math.type(back) == "float" and string.pack("d", back) == string.pack("d", x), text)
        local digits = #text:gsub("[eE].*$", ""):gsub("[^0-9]", ""):gsub("^0+", "")
        for n = 1, digits - 1 do
          assert(tonumber(string.format("%." .. n .. "g", x)) ~= x, text .. " is not the shortest")
        end
      end
    end
  )"), "");
}

// Decimal texts become the double nearest to them, exactly where the
// approximate conversion would miss by a unit in the last place.
TEST_F(JsonTest, DecodedNumbersAreCorrectlyRounded) {
  struct Case {
    const char* json;
    const char* expected;  // a Lua expression of the exact double
  };
  // 1 + 2^-53 lies exactly between two doubles and goes to the even one, 1.0; a last digit of 6
  // instead of 5 tips it up to 1 + 2^-52. In the same way 9007199254740993.0 falls back to 2^53.
  // Half of the smallest double is about 2.47032822920623272e-324, so the text ending in 28 rounds
  // up to 5e-324 and the one ending in 27 down to zero. Values too small to represent become zero
  // and keep their sign.
  const Case cases[] = {
      {"0.30000000000000004", "0.1 + 0.2"},
      {"0.1000000000000000055511151231257827021181583404541015625", "0.1"},
      {"1.00000000000000011102230246251565404236316680908203125", "1.0"},  // halfway: to even
      {"1.00000000000000011102230246251565404236316680908203126", "1.0 + 2^-52"},
      {"9007199254740993.0", "2^53"},
      {"1.7976931348623158e308", "1.7976931348623157e308"},
      {"2.4703282292062328e-324", "5e-324"},
      {"2.4703282292062327e-324", "0.0"},
      {"4.785023695580903551e-343", "0.0"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000001", "0.0"},
      {"18446744073709551616", "2^64"},
      {"123e-2", "1.23"},
      {"1E+2", "100.0"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Eval<bool>(std::string("(function(y, x) return math.type(y) == 'float' and "
                                       "string.pack('d', y) == string.pack('d', x) end)(json.decode('") +
                           c.json + "'), " + c.expected + ")"))
        << c.json;
  }
  // The smallest integer needs care, as its magnitude 2^63 is one more than the largest integer:
  // parsing the digits first and negating them afterwards would overflow.
  EXPECT_TRUE(Eval<bool>("math.type(json.decode('-9223372036854775808')) == 'integer' and "
                         "json.decode('-9223372036854775808') == math.mininteger and json.decode('-0') == 0"));
}

// A number beyond the largest double is an error, never an infinity that
// encode would then refuse.
TEST_F(JsonTest, NumbersBeyondTheDoubleRangeAreDecodeErrors) {
  // 1.7976931348623158e308 still rounds down to the largest double, but ending in 159 it is past
  // the halfway point. 100e307 and 0.1e310 are both 1e309, so the range is judged on digits and
  // exponent together. In 1e99999999999999999999 the exponent itself does not fit a 64-bit
  // integer.
  const std::string texts[] = {
      "1.7976931348623159e308", "-1.7976931348623159e308", "[1e309]", "{\"a\":1e400}", "1e99999999999999999999",
      "100e307", "0.1e310", "1" + std::string(400, '0'),
  };
  for (const std::string& text : texts) {
    // The message is lower-cased first, so the check does not depend on its capitals.
    EXPECT_TRUE(Eval<bool>("(function(v, e) return v == nil and e:lower():find('too big') ~= nil end)(json.decode('" +
                           text + "'))"))
        << text;
  }
}

// Decode and encode share their nesting limit: whatever decodes encodes again.
TEST_F(JsonTest, TheDeepestDecodableValueEncodesAndDecodesAgain) {
  // 1000 nested arrays or objects are accepted and 1001 refused; the innermost number does not
  // count as a level. Were encode's limit lower than decode's, a script could read a document that
  // it could not write back.
  EXPECT_EQ(Run(R"(
    local depth = 1000
    for _, open in ipairs({"[", '{"k":'}) do
      local close = open == "[" and "]" or "}"
      local text = string.rep(open, depth) .. "1" .. string.rep(close, depth)
      local value = assert(json.decode(text))
      local again = assert(json.encode(value))
      assert(again == text, again:sub(1, 40))
      local deeper = string.rep(open, depth + 1) .. "1" .. string.rep(close, depth + 1)
      local v, e = json.decode(deeper)
      assert(v == nil and e:find("nested too deep"), e)
    end
  )"), "");
}

TEST_F(JsonTest, BadJsonGivesNilAndAMessage) {
  const char* texts[] = {
      "", "{", "[1,]", "{'a':1}", "nul", "1 2", "\"\\uZZZZ\"", "{\"a\" 1}", "[1e999]", "\"unterminated",
  };
  for (const char* text : texts) {
    // Called through the C API because Eval keeps only the first result, and here the message
    // matters too.
    lua_getglobal(L(), "json");
    lua_getfield(L(), -1, "decode");
    lua_pushstring(L(), text);
    ASSERT_EQ(lua_pcall(L(), 1, 2, 0), LUA_OK) << text;
    EXPECT_TRUE(lua_isnil(L(), -2)) << text;
    // The message names the position in the text at which decoding stopped.
    EXPECT_NE(std::string(lua_tostring(L(), -1)).find("offset"), std::string::npos) << text;
    lua_settop(L(), 0);
  }
  EXPECT_EQ(Run("local v, e = json.decode(42); assert(v == nil and e:find('expected a string'))"), "");
}

TEST_F(JsonTest, DeepOrCyclicValuesFailWithoutCrashing) {
  // A table that contains itself has no end, so the nesting limit is what stops the encoder.
  // Functions, NaN and boolean keys have no JSON form and are refused with a message that names
  // the cause.
  EXPECT_EQ(Run(R"(
    local v, e = json.decode(string.rep("[", 100000) .. string.rep("]", 100000))
    assert(v == nil and e:find("nested too deep"), e)
    local ok = json.decode(string.rep("[", 500) .. string.rep("]", 500))
    assert(type(ok) == "table")
    local t = {}
    t.self = t
    local s, e2 = json.encode(t)
    assert(s == nil and e2:find("nested too deep"), e2)
    local s3, e3 = json.encode({f = print})
    assert(s3 == nil and e3:find("cannot encode a function value"), e3)
    local s4, e4 = json.encode(0/0)
    assert(s4 == nil and e4:find("NaN"), e4)
    local s5, e5 = json.encode({[true] = 1})
    assert(s5 == nil and e5:find("table key"), e5)
  )"), "");
  // Failed calls must not leave values behind on the Lua stack.
  EXPECT_EQ(lua_gettop(L()), 0);
}

// Mangled documents (JSON-like tokens and raw bytes, fixed seed) must
// decode to a value or to nil and a message, and whatever decodes must
// encode again and decode to the same text.
TEST_F(JsonTest, MangledInputNeverCrashes) {
  const char* tokens[] = {"{", "}", "[", "]", ",", ":", "\"k\"", "\"\\u00\"", "1", "-0.5e3", "null", "true",
                          "1e999", "\"\xff\"", " ", "\\", "\"", "9223372036854775808", "\x00"};
  uint32_t seed = 12345;
  // A linear congruential step that wraps at 2^32. It returns bits 16 to 30, a number from 0 to
  // 32767, because the low bits of such a generator repeat after short periods.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  lua_getglobal(L(), "json");
  // The module table stays at this index during the whole loop, and each round ends by cutting the
  // stack back to it.
  const int json = lua_gettop(L());
  int decoded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = 1 + next() % 12;
    for (int i = 0; i < count; ++i) {
      // About one piece in eight is a raw byte, which may be zero or invalid UTF-8; the others are
      // tokens, so that some documents turn out valid.
      if (next() % 8 == 0) {
        text += static_cast<char>(next() & 0xff);
      } else {
        text += tokens[next() % (sizeof tokens / sizeof *tokens)];
      }
    }
    lua_getfield(L(), json, "decode");
    // Pushed with its length because the text can contain zero bytes.
    lua_pushlstring(L(), text.data(), text.size());
    ASSERT_EQ(lua_pcall(L(), 1, 2, 0), LUA_OK) << text;
    if (lua_isnil(L(), -2)) {
      ASSERT_EQ(lua_type(L(), -1), LUA_TSTRING) << text;
    } else {
      ++decoded;
      // Drops the unused second result and leaves the decoded value on top. The insert below then
      // moves encode underneath it, giving the function-then-argument order that lua_pcall
      // expects.
      lua_pop(L(), 1);
      lua_getfield(L(), json, "encode");
      lua_insert(L(), -2);
      ASSERT_EQ(lua_pcall(L(), 1, 1, 0), LUA_OK) << text;
      ASSERT_EQ(lua_type(L(), -1), LUA_TSTRING) << text;
      // Copied now, because the pointer from lua_tostring is only good while the string is still
      // on the stack, and the next call consumes it.
      const std::string once = lua_tostring(L(), -1);
      lua_getfield(L(), json, "decode");
      lua_insert(L(), -2);
      ASSERT_EQ(lua_pcall(L(), 1, 1, 0), LUA_OK) << text;
      lua_getfield(L(), json, "encode");
      lua_insert(L(), -2);
      ASSERT_EQ(lua_pcall(L(), 1, 1, 0), LUA_OK) << text;
      // Compares the two encodings and not the input, whose spacing and number format may
      // legitimately differ from what encode writes.
      EXPECT_EQ(once, lua_tostring(L(), -1)) << text;
    }
    lua_settop(L(), json);
  }
  EXPECT_GT(decoded, 50);  // the generator does reach valid documents
}

TEST_F(JsonTest, LoadAndDumpFiles) {
  const auto dir = std::filesystem::temp_directory_path() / ("lua_json_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "data.json").string();
  EXPECT_EQ(Run("assert(json.dump({b = 2, a = {1}}, '" + path + "', {sort_keys = true}) == true)"), "");
  std::string text;
  ASSERT_TRUE(platform::ReadTextFile(path, text));
  EXPECT_EQ(text, R"({"a":[1],"b":2})");
  EXPECT_EQ(Run("local v = json.load('" + path + "'); assert(v.b == 2 and v.a[1] == 1)"), "");
  // The bytes EF BB BF are a UTF-8 byte order mark, which load has to skip before decoding.
  platform::WriteFileAtomic(path, "\xEF\xBB\xBF{\"bom\": true}");
  EXPECT_EQ(Run("local v = json.load('" + path + "'); assert(v.bom == true)"), "");
  EXPECT_EQ(Run("local v, e = json.load('" + (dir / "missing.json").string() + "'); assert(v == nil and e:find('cannot read'))"), "");
  // data.json is a file, so no path below it can be created, whatever rights the test runs with.
  EXPECT_EQ(Run("local v, e = json.dump({}, '" + (dir / "data.json" / "x.json").string() + "'); assert(v == nil and e:find('cannot write'))"), "");
  platform::WriteFileAtomic(path, "{broken");
  // The file can be read but not decoded, so this failure comes from the decoder and arrives in
  // the same form, nil and a message.
  EXPECT_EQ(Run("local v, e = json.load('" + path + "'); assert(v == nil and e)"), "");
  std::filesystem::remove_all(dir);
}

}  // namespace
