#include "platform/json.h"

#include <cstring>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "platform/text.h"

namespace platform {
namespace {

// Hands the reader's events to the document, refusing to open a container
// deeper than the limit and, when asked, a string that is not UTF-8 once its
// escapes are read (the reader checks only the raw bytes, so "\udc00", a lone
// surrogate, would pass).
class CheckedBuilder {
 public:
  CheckedBuilder(rapidjson::Document& doc, bool checkUtf8) : doc_(doc), checkUtf8_(checkUtf8) {}

  bool Null() { return doc_.Null(); }
  bool Bool(bool b) { return doc_.Bool(b); }
  bool Int(int i) { return doc_.Int(i); }
  bool Uint(unsigned u) { return doc_.Uint(u); }
  bool Int64(int64_t i) { return doc_.Int64(i); }
  bool Uint64(uint64_t u) { return doc_.Uint64(u); }
  bool Double(double d) { return doc_.Double(d); }
  bool RawNumber(const char* s, rapidjson::SizeType length, bool copy) { return doc_.RawNumber(s, length, copy); }
  bool String(const char* s, rapidjson::SizeType length, bool copy) { return Text(s, length) && doc_.String(s, length, copy); }
  bool Key(const char* s, rapidjson::SizeType length, bool copy) { return Text(s, length) && doc_.Key(s, length, copy); }
  bool StartObject() { return Open() && doc_.StartObject(); }
  bool EndObject(rapidjson::SizeType members) { return Close() && doc_.EndObject(members); }
  bool StartArray() { return Open() && doc_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) { return Close() && doc_.EndArray(elements); }

  bool tooDeep() const { return tooDeep_; }
  bool badText() const { return badText_; }

 private:
  // The reader checked the raw bytes; an escaped surrogate, the one way left to
  // make a string invalid, is written with a lead byte 0xED.
  bool Text(const char* s, rapidjson::SizeType length) {
    if (!checkUtf8_ || std::memchr(s, 0xED, length) == nullptr) return true;
    if (!IsValidUtf8(std::string_view(s, length))) return badText_ = true, false;
    return true;
  }
  bool Open() {
    if (depth_ >= kMaxJsonDepth) return tooDeep_ = true, false;
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }

  rapidjson::Document& doc_;
  const bool checkUtf8_;
  int depth_ = 0;
  bool tooDeep_ = false;
  bool badText_ = false;
};

// The generator Document::Populate runs: one iterative parse of the text.
template <unsigned Flags>
struct Parse {
  std::string_view text;
  rapidjson::ParseResult result;
  bool tooDeep = false;
  bool badText = false;

  bool operator()(rapidjson::Document& doc) {
    rapidjson::MemoryStream stream(text.data(), text.size());
    CheckedBuilder builder(doc, (Flags & rapidjson::kParseValidateEncodingFlag) != 0);
    rapidjson::Reader reader;
    result = reader.Parse<Flags | rapidjson::kParseIterativeFlag>(stream, builder);
    tooDeep = builder.tooDeep();
    badText = builder.badText();
    return !result.IsError();
  }
};

template <unsigned Flags>
JsonParseResult ParseWith(std::string_view text, rapidjson::Document& doc) {
  Parse<Flags> parse{text, {}, false, false};
  doc.SetNull();
  doc.Populate(parse);
  JsonParseResult out;
  if (!parse.result.IsError()) {
    out.ok = true;
    return out;
  }
  doc.SetNull();
  out.offset = parse.result.Offset();
  const std::string what = parse.tooDeep   ? "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"
                           : parse.badText ? std::string("a string holds an escaped lone surrogate, which is not UTF-8")
                                           : std::string(rapidjson::GetParseError_En(parse.result.Code()));
  out.message = what + " at offset " + std::to_string(out.offset);
  return out;
}

}  // namespace

JsonParseResult ParseJson(std::string_view text, rapidjson::Document& doc, JsonText encoding) {
  if (encoding == JsonText::ValidUtf8) return ParseWith<rapidjson::kParseValidateEncodingFlag>(text, doc);
  return ParseWith<rapidjson::kParseDefaultFlags>(text, doc);
}

}  // namespace platform
