#include "lua/bridge/lua_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/files.h"
#include "platform/text.h"

namespace lua {
namespace {

// Decode and encode share one limit, so whatever decodes encodes again.
constexpr int kMaxDepth = 1000;
const char kObjectMeta[] = "rapidjson.object";
const char kArrayMeta[] = "rapidjson.array";

enum class Kind { Object, Array };

// json.null: a light userdata nobody else uses (the null pointer).
void PushNull(lua_State* L) { lua_pushlightuserdata(L, nullptr); }
bool IsNull(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TLIGHTUSERDATA && lua_touserdata(L, index) == nullptr;
}

// After the first call in a state luaL_newmetatable pushes the existing table and returns 0, so
// __jsontype is set once. That field, not the registry name, is what MarkedKind looks for.
void PushKindMetatable(lua_State* L, Kind kind) {
  const char* name = kind == Kind::Object ? kObjectMeta : kArrayMeta;
  if (luaL_newmetatable(L, name)) {
    lua_pushstring(L, kind == Kind::Object ? "object" : "array");
    lua_setfield(L, -2, "__jsontype");
  }
}

// The kind a table was marked with by decode, object() or array(); false when unmarked.
bool MarkedKind(lua_State* L, int index, Kind* kind) {
  if (!lua_getmetatable(L, index)) return false;
  lua_pushliteral(L, "__jsontype");
  // Raw access keeps a metamethod from running or supplying the mark.
  lua_rawget(L, -2);
  bool marked = false;
  if (lua_type(L, -1) == LUA_TSTRING) {
    const std::string_view type = lua_tostring(L, -1);
    if (type == "object" || type == "array") {
      *kind = type == "object" ? Kind::Object : Kind::Array;
      marked = true;
    }
  }
  // The string view points into the Lua string, so the comparison has to be finished before this
  // pop, which removes the field and the metatable.
  lua_pop(L, 2);
  return marked;
}

// An unmarked table whose keys are all positive integers is an array, its
// holes written as null, unless it is so sparse that the nulls would swamp
// the values (largest key above both 10 and twice the count); such a table,
// like any other, is an object.
constexpr lua_Integer kSparseSafeLength = 10;
// The index must be absolute, since lua_next is called with a key already pushed. With keys 1, 2
// and 30 the largest is above 10 and above 2 * 3, giving an object; with keys 1 and 10 the largest
// is not above 10, giving an array with eight nulls.
Kind KindOf(lua_State* L, int index, bool emptyAsArray) {
  Kind kind;
  if (MarkedKind(L, index, &kind)) return kind;
  lua_Integer count = 0;
  lua_Integer largest = 0;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    // Drops the value and leaves the key on top, where the next lua_next expects it. A string key
    // such as "1" is not an integer to Lua and makes the table an object.
    lua_pop(L, 1);
    if (!lua_isinteger(L, -1) || lua_tointeger(L, -1) < 1) {
      lua_pop(L, 1);
      return Kind::Object;
    }
    largest = std::max(largest, lua_tointeger(L, -1));
    ++count;
  }
  if (count == 0) return emptyAsArray ? Kind::Array : Kind::Object;
  const bool dense = largest <= kSparseSafeLength || largest <= 2 * count;
  return dense ? Kind::Array : Kind::Object;
}

// Arrays run to their largest key, so the holes of a sparse one are written.
lua_Integer ArrayLength(lua_State* L, int index) {
  lua_Integer largest = 0;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    lua_pop(L, 1);
    // A table marked as an array may hold other keys too; they are skipped here and do not reach
    // the output.
    if (lua_isinteger(L, -1)) largest = std::max(largest, lua_tointeger(L, -1));
  }
  return largest;
}

struct EncodeOptions {
  bool pretty = false;
  bool sortKeys = false;
  bool emptyAsArray = false;
};

// The table index must be absolute because the name is pushed before the lookup. A missing field
// reads as nil and so counts as false.
bool BoolField(lua_State* L, int table, const char* name) {
  lua_pushstring(L, name);
  lua_rawget(L, table);
  const bool value = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return value;
}

EncodeOptions ReadOptions(lua_State* L, int index) {
  EncodeOptions options;
  if (lua_istable(L, index)) {
    options.pretty = BoolField(L, index, "pretty");
    options.sortKeys = BoolField(L, index, "sort_keys");
    options.emptyAsArray = BoolField(L, index, "empty_table_as_array");
  }
  return options;
}

// The string with every invalid byte replaced by U+FFFD; empty when it was valid.
bool SanitizeUtf8(const char* s, size_t n, std::string* out) {
  const std::string_view text(s, n);
  size_t i = 0;
  while (i < n) {
    const size_t length = platform::Utf8SequenceLength(text.substr(i));
    if (length == 0) break;
    i += length;
  }
  if (i == n) return false;
  out->assign(s, i);
  while (i < n) {
    const size_t length = platform::Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      out->append("\xEF\xBF\xBD");
      ++i;
    } else {
      out->append(s + i, length);
      i += length;
    }
  }
  return true;
}

// The shortest text that reads back as the same double ("-2.2250738585072014e-308"
// is the longest), written with a fraction or an exponent so it reads back as a
// float, not an integer.
constexpr size_t kShortestDoubleChars = 32;
size_t WriteShortest(double value, char (&text)[kShortestDoubleChars]) {
  char* end = std::to_chars(text, text + kShortestDoubleChars - 2, value, std::chars_format::general).ptr;
  if (std::string_view(text, end - text).find_first_of(".e") == std::string_view::npos) {
    *end++ = '.';
    *end++ = '0';
  }
  return static_cast<size_t>(end - text);
}

// A JSON number without fraction or exponent.
bool IsIntegerText(std::string_view number) { return number.find_first_of(".eE") == std::string_view::npos; }

// False when the integer does not fit a Lua integer; it is then read as a double.
bool ReadInteger(std::string_view number, lua_Integer* out) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return false;
  *out = static_cast<lua_Integer>(value);
  return true;
}

// The power of ten of a number's leading digit, roughly; its sign is what
// tells a number too large for a double from one too small.
long long DecimalOrder(std::string_view number) {
  if (!number.empty() && number.front() == '-') number.remove_prefix(1);
  const size_t e = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, e);
  const size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  long long order = 0;
  if (whole != "0") {
    order = static_cast<long long>(whole.size()) - 1;
  } else if (point != std::string_view::npos) {
    order = -static_cast<long long>(mantissa.substr(point + 1).find_first_not_of('0')) - 1;
  }
  if (e == std::string_view::npos) return order;
  std::string_view exponent = number.substr(e + 1);
  const bool negative = !exponent.empty() && exponent.front() == '-';
  if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+')) exponent.remove_prefix(1);
  long long value = 0;
  const auto [end, error] = std::from_chars(exponent.data(), exponent.data() + exponent.size(), value);
  if (error != std::errc()) value = std::numeric_limits<long long>::max() / 2;  // more digits than any double needs
  return order + (negative ? -value : value);
}

// The double nearest to a JSON number (std::from_chars rounds correctly);
// one too small for a double is zero of its sign, one too large is refused.
bool ReadDouble(std::string_view number, double* out) {
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), *out);
  if (error == std::errc()) return true;
  if (error != std::errc::result_out_of_range || DecimalOrder(number) > 0) return false;
  *out = number.front() == '-' ? -0.0 : 0.0;
  return true;
}

class EncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class Writer>
class Encoder {
 public:
  Encoder(lua_State* L, Writer& writer, EncodeOptions options) : L_(L), writer_(writer), options_(options) {}

  // On a normal return the stack is as it was on entry, which the table loops rely on for their
  // relative indexes. An exception may leave extra slots behind; EncodeValue trims them.
  void Value(int index, int depth) {
    switch (lua_type(L_, index)) {
      case LUA_TNIL:
        writer_.Null();
        return;
      case LUA_TBOOLEAN:
        writer_.Bool(lua_toboolean(L_, index) != 0);
        return;
      case LUA_TNUMBER:
        Number(index);
        return;
      case LUA_TSTRING:
        String(index);
        return;
      case LUA_TTABLE:
        Table(index, depth);
        return;
      case LUA_TLIGHTUSERDATA:
        if (IsNull(L_, index)) {
          writer_.Null();
          return;
        }
        break;
      default:
        break;
    }
    throw EncodeError(std::string("cannot encode a ") + luaL_typename(L_, index) + " value");
  }

 private:
  void Number(int index) {
    if (lua_isinteger(L_, index)) {
      writer_.Int64(static_cast<int64_t>(lua_tointeger(L_, index)));
      return;
    }
    const double value = lua_tonumber(L_, index);
    if (!std::isfinite(value)) throw EncodeError("cannot encode NaN or an infinite number");
    char text[kShortestDoubleChars];
    const size_t length = WriteShortest(value, text);
    writer_.RawValue(text, length, rapidjson::kNumberType);
  }

  void String(int index) {
    size_t length = 0;
    const char* s = lua_tolstring(L_, index, &length);
    WriteText(s, length, false);
  }

  void WriteText(const char* s, size_t length, bool key) {
    std::string fixed;
    // From here s may point into `fixed`, which therefore has to live until the writer call below.
    if (SanitizeUtf8(s, length, &fixed)) {
      s = fixed.data();
      length = fixed.size();
    }
    const auto size = static_cast<rapidjson::SizeType>(length);
    key ? writer_.Key(s, size, true) : writer_.String(s, size, true);
  }

  void Table(int index, int depth) {
    if (depth >= kMaxDepth) throw EncodeError("table nested too deep (does it contain itself?)");
    if (!lua_checkstack(L_, 4)) throw EncodeError("Lua stack overflow");
    index = lua_absindex(L_, index);
    if (KindOf(L_, index, options_.emptyAsArray) == Kind::Array) {
      Array(index, depth);
    } else {
      Object(index, depth);
    }
  }

  void Array(int index, int depth) {
    writer_.StartArray();
    const lua_Integer count = ArrayLength(L_, index);
    for (lua_Integer i = 1; i <= count; ++i) {
      // A hole comes back as nil, which Value writes as null: {[1]=7, [3]=9} becomes [7,null,9].
      lua_rawgeti(L_, index, i);
      Value(-1, depth + 1);
      lua_pop(L_, 1);
    }
    writer_.EndArray();
  }

  // Object keys are strings; number keys are written in their Lua text form.
  void Key(int index) {
    const int type = lua_type(L_, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
      throw EncodeError(std::string("cannot encode a table key of type ") + luaL_typename(L_, index));
    }
    lua_pushvalue(L_, index);  // a copy, so lua_next still sees the original key
    size_t length = 0;
    const char* s = lua_tolstring(L_, -1, &length);
    WriteText(s, length, true);
    lua_pop(L_, 1);
  }

  void Object(int index, int depth) {
    writer_.StartObject();
    // Without sorting, members come out in lua_next order, which Lua leaves unspecified.
    if (options_.sortKeys) {
      SortedMembers(index, depth);
    } else {
      lua_pushnil(L_);
      while (lua_next(L_, index) != 0) {
        Key(-2);
        Value(-1, depth + 1);
        lua_pop(L_, 1);
      }
    }
    writer_.EndObject();
  }

  // Sorts by the keys' text but looks values up by the original keys, kept in a Lua table. The
  // text alone would not do: the number 1 and the string "1" share it yet name different entries.
  void SortedMembers(int index, int depth) {
    lua_newtable(L_);  // the original keys, by position
    const int keys = lua_gettop(L_);
    std::vector<std::pair<std::string, lua_Integer>> order;
    lua_pushnil(L_);
    while (lua_next(L_, index) != 0) {
      lua_pop(L_, 1);
      const int type = lua_type(L_, -1);
      if (type != LUA_TSTRING && type != LUA_TNUMBER) {
        throw EncodeError(std::string("cannot encode a table key of type ") + luaL_typename(L_, -1));
      }
      lua_pushvalue(L_, -1);
      size_t length = 0;
      const char* s = lua_tolstring(L_, -1, &length);
      order.emplace_back(std::string(s, length), static_cast<lua_Integer>(order.size() + 1));
      lua_pop(L_, 1);
      lua_pushvalue(L_, -1);
      lua_rawseti(L_, keys, order.back().second);
    }
    // The order is by bytes of the text, so 10 comes before 2. Keys with equal text keep their
    // traversal order, and both are written.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [text, position] : order) {
      WriteText(text.data(), text.size(), true);
      lua_rawgeti(L_, keys, position);
      // Replaces the original key on top of the stack with its value.
      lua_rawget(L_, index);
      Value(-1, depth + 1);
      lua_pop(L_, 1);
    }
    lua_pop(L_, 1);
  }

  lua_State* L_;
  Writer& writer_;
  EncodeOptions options_;
};

// Encodes the value at index into `out`; false with `error` set on failure.
bool EncodeValue(lua_State* L, int index, const EncodeOptions& options, std::string* out, std::string* error) {
  index = lua_absindex(L, index);
  const int top = lua_gettop(L);
  rapidjson::StringBuffer buffer;
  try {
    if (options.pretty) {
      rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
      writer.SetIndent(' ', 4);
      Encoder(L, writer, options).Value(index, 0);
    } else {
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      Encoder(L, writer, options).Value(index, 0);
    }
  } catch (const std::exception& e) {
    // An exception can come from several tables down, with their keys and values still on the
    // stack.
    lua_settop(L, top);
    *error = e.what();
    return false;
  }
  // The text is copied out only after the whole value was encoded, so a failure never leaves
  // partial output.
  out->assign(buffer.GetString(), buffer.GetSize());
  return true;
}

// Builds Lua values on the stack as the reader reports them.
class DecodeHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DecodeHandler> {
 public:
  explicit DecodeHandler(lua_State* L) : L_(L) {}

  bool Null() {
    PushNull(L_);
    return Added();
  }
  bool Bool(bool b) {
    lua_pushboolean(L_, b ? 1 : 0);
    return Added();
  }
  // Numbers arrive as their text and are converted here: the reader's own
  // conversion is not correctly rounded, and its precise mode (in RapidJSON
  // 1.1) reads past its table of powers for some tiny numbers.
  bool RawNumber(const char* s, rapidjson::SizeType length, bool) {
    const std::string_view text(s, length);
    if (lua_Integer i; IsIntegerText(text) && ReadInteger(text, &i)) {
      lua_pushinteger(L_, i);
      return Added();
    }
    double d;
    if (!ReadDouble(text, &d)) {
      failure_ = "number too big for a double";
      return false;
    }
    lua_pushnumber(L_, d);
    return Added();
  }
  bool String(const char* s, rapidjson::SizeType length, bool) {
    lua_pushlstring(L_, s, length);
    return Added();
  }
  bool Key(const char* s, rapidjson::SizeType length, bool) {
    lua_pushlstring(L_, s, length);
    return true;
  }
  bool StartObject() { return Start(Kind::Object); }
  bool EndObject(rapidjson::SizeType) { return End(); }
  bool StartArray() { return Start(Kind::Array); }
  bool EndArray(rapidjson::SizeType) { return End(); }

  const char* failure() const { return failure_; }

 private:
  // One table still being filled. For arrays, count is the last index written; for objects it
  // stays 0.
  struct Frame {
    Kind kind;
    lua_Integer count;
  };

  bool Start(Kind kind) {
    if (frames_.size() >= static_cast<size_t>(kMaxDepth) || !lua_checkstack(L_, 4)) {
      failure_ = "JSON nested too deep";
      return false;
    }
    lua_newtable(L_);
    PushKindMetatable(L_, kind);
    lua_setmetatable(L_, -2);
    frames_.push_back({kind, 0});
    return true;
  }

  bool End() {
    // The frame goes first so that Added puts the finished table into its parent. For {"a":[5]}
    // the stack holds the object, "a" and the array; 5 is stored at index 1, then closing the
    // array pops its frame and sets "a" in the object, which remains as the root.
    frames_.pop_back();
    return Added();
  }

  // Stores the value on top of the stack into the table being built.
  bool Added() {
    if (frames_.empty()) return true;  // the document's root value stays on the stack
    Frame& frame = frames_.back();
    // An array lies directly under its new value, while an object has the key in between. When a
    // key repeats, the later value overwrites the earlier one.
    if (frame.kind == Kind::Array) {
      lua_rawseti(L_, -2, ++frame.count);
    } else {
      lua_rawset(L_, -3);
    }
    return true;
  }

  lua_State* L_;
  std::vector<Frame> frames_;
  const char* failure_ = nullptr;
};

// Pushes the decoded value, or nil and a message.
int DecodeText(lua_State* L, const char* text, size_t length) {
  // Files saved by some editors start with a UTF-8 byte order mark.
  if (length >= 3 && std::string_view(text, 3) == "\xEF\xBB\xBF") {
    text += 3;
    length -= 3;
  }
  const int top = lua_gettop(L);
  rapidjson::MemoryStream stream(text, length);
  DecodeHandler handler(L);
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, handler);
  if (result) return 1;
  lua_settop(L, top);
  lua_pushnil(L);
  if (handler.failure() != nullptr) {
    lua_pushfstring(L, "%s (at offset %d)", handler.failure(), static_cast<int>(result.Offset()));
  } else {
    lua_pushfstring(L, "%s (at offset %d)", rapidjson::GetParseError_En(result.Code()),
                    static_cast<int>(result.Offset()));
  }
  return 2;
}

int Fail(lua_State* L, const std::string& message) {
  lua_pushnil(L);
  lua_pushlstring(L, message.data(), message.size());
  return 2;
}

// Argument checks (which raise Lua errors) run in the entry points before any
// C++ object exists; the helpers they call only return nil and a message.
int PushEncoded(lua_State* L, int value, int options) {
  std::string text;
  std::string error;
  if (!EncodeValue(L, value, ReadOptions(L, options), &text, &error)) return Fail(L, error);
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

int Encode(lua_State* L) {
  // Only a missing argument raises; an explicit nil is accepted and encodes as null.
  luaL_checkany(L, 1);
  return PushEncoded(L, 1, 2);
}

int Decode(lua_State* L) {
  // Checks the exact type, so a number is refused rather than converted to text.
  if (lua_type(L, 1) != LUA_TSTRING) {
    lua_pushnil(L);
    lua_pushfstring(L, "expected a string to decode, got %s", luaL_typename(L, 1));
    return 2;
  }
  size_t length = 0;
  const char* text = lua_tolstring(L, 1, &length);
  // The string stays at index 1 during the parse, which keeps its bytes alive.
  return DecodeText(L, text, length);
}

int LoadFile(lua_State* L, const char* path) {
  std::string text;
  if (!platform::ReadTextFile(path, text)) return Fail(L, std::string("cannot read ") + path);
  return DecodeText(L, text.data(), text.size());
}

int Load(lua_State* L) { return LoadFile(L, luaL_checkstring(L, 1)); }

int DumpFile(lua_State* L, const char* path) {
  std::string text;
  std::string error;
  // Encoding finishes before the file is touched, so a value that cannot be encoded leaves an
  // existing file as it was.
  if (!EncodeValue(L, 1, ReadOptions(L, 3), &text, &error)) return Fail(L, error);
  if (!platform::WriteFileAtomic(path, text)) return Fail(L, std::string("cannot write ") + path);
  lua_pushboolean(L, 1);
  return 1;
}

int Dump(lua_State* L) {
  luaL_checkany(L, 1);
  return DumpFile(L, luaL_checkstring(L, 2));
}

// object(t) / array(t): marks t (or a new table) and returns it.
int Mark(lua_State* L, Kind kind) {
  // Clearing the stack matters for an explicit nil, which would otherwise keep index 1 and push
  // the new table to index 2.
  if (lua_isnoneornil(L, 1)) {
    lua_settop(L, 0);
    lua_newtable(L);
  }
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 1);
  Kind marked;
  // Only a metatable carrying a mark may be replaced, so a table can switch between object and
  // array but does not lose a metatable with behaviour of its own.
  if (lua_getmetatable(L, 1)) {
    lua_pop(L, 1);
    if (!MarkedKind(L, 1, &marked)) return luaL_argerror(L, 1, "table already has a metatable");
  }
  PushKindMetatable(L, kind);
  lua_setmetatable(L, 1);
  return 1;
}
int MakeObject(lua_State* L) { return Mark(L, Kind::Object); }
int MakeArray(lua_State* L) { return Mark(L, Kind::Array); }

int IsKind(lua_State* L, Kind kind) {
  // An unmarked empty table counts as an object here, whatever options are later given to encode.
  const bool is = lua_istable(L, 1) && KindOf(L, 1, false) == kind;
  lua_pushboolean(L, is ? 1 : 0);
  return 1;
}
int IsObject(lua_State* L) { return IsKind(L, Kind::Object); }
int IsArray(lua_State* L) { return IsKind(L, Kind::Array); }

}  // namespace

int OpenJsonModule(lua_State* L) {
  static const luaL_Reg functions[] = {
      {"encode", Encode},    {"decode", Decode},        {"load", Load},       {"dump", Dump},
      {"object", MakeObject}, {"array", MakeArray},     {"isobject", IsObject}, {"isarray", IsArray},
      {nullptr, nullptr},
  };
  luaL_newlib(L, functions);
  // Light userdata compare by address, so scripts can test a decoded value against this field with
  // ==.
  PushNull(L);
  lua_setfield(L, -2, "null");
  lua_pushliteral(L, "rapidjson");
  lua_setfield(L, -2, "_NAME");
  lua_pushliteral(L, RAPIDJSON_VERSION_STRING);
  lua_setfield(L, -2, "_VERSION");
  return 1;
}

}  // namespace lua
