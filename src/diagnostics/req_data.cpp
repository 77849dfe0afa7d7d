/*
 * Converts saved batches and the map of confirmed message ids to and from JSON, and builds the
 * body of a request. Reading is strict: text that is not JSON or has the wrong shape throws
 * ReqDataError, while an empty text stands for nothing saved. ReadOne and WriteOne handle a single
 * batch and are shared by the single and the list forms, so both keep the same layout.
 */
#include "diagnostics/req_data.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/json.h"
#include "platform/json_escape.h"

namespace {

using rapidjson::Value;

ReqData ReadOne(const Value& v) {
  if (!v.IsObject()) throw ReqDataError("a saved batch is not an object");
  ReqData r;
  auto id = v.FindMember("messageId");
  if (id == v.MemberEnd() || !id->value.IsUint64()) throw ReqDataError("\"messageId\" is missing or not an unsigned number");
  r.messageId = id->value.GetUint64();
  auto list = v.FindMember("messageList");
  // A missing list is accepted and gives a batch without messages; a missing id is an error.
  if (list == v.MemberEnd()) return r;
  if (!list->value.IsArray()) throw ReqDataError("\"messageList\" is not an array");
  for (const Value& m : list->value.GetArray()) {
    if (!m.IsString()) throw ReqDataError("an entry of \"messageList\" is not a string");
    // The explicit length keeps a message whole even if it contains a zero character.
    r.messageList.emplace_back(m.GetString(), m.GetStringLength());
  }
  return r;
}

rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document doc;
  if (const auto parsed = platform::ParseJson(text, doc); !parsed) throw ReqDataError("not JSON (" + parsed.message + ")");
  return doc;
}

void WriteOne(rapidjson::Writer<rapidjson::StringBuffer>& w, const ReqData& r) {
  w.StartObject();
  w.Key("messageId");
  w.Uint64(r.messageId);
  w.Key("messageList");
  w.StartArray();
  for (const std::string& m : r.messageList) w.String(m.data(), static_cast<rapidjson::SizeType>(m.size()));
  w.EndArray();
  w.EndObject();
}

}  // namespace

std::string ReqData::ToJson() const {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  WriteOne(w, *this);
  return {buffer.GetString(), buffer.GetSize()};
}

ReqData ReqData::FromJson(const std::string& text) {
  if (text.empty()) return {};
  // The parsed document is a temporary that lives until the end of this statement; ReadOne copies
  // the strings out before it goes.
  return ReadOne(Parse(text));
}

// No batches give an empty text, one batch a plain object as from ToJson, and several an array.
// SavedBatchesFromJson accepts all three forms.
std::string SavedBatchesToJson(const std::vector<ReqData>& batches) {
  if (batches.empty()) return {};
  if (batches.size() == 1) return batches.front().ToJson();
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartArray();
  for (const ReqData& r : batches) WriteOne(w, r);
  w.EndArray();
  return {buffer.GetString(), buffer.GetSize()};
}

std::vector<ReqData> SavedBatchesFromJson(const std::string& text) {
  std::vector<ReqData> out;
  if (text.empty()) return out;
  rapidjson::Document doc = Parse(text);
  if (doc.IsArray()) {
    // One bad entry throws, so the caller gets the whole list or none of it.
    for (const Value& v : doc.GetArray()) out.push_back(ReadOne(v));
  } else {
    out.push_back(ReadOne(doc));
  }
  return out;
}

// Ids 7 (sent) and 12 (not sent) give {"7":true,"12":false}. The keys are plain digits, so nothing
// needs escaping.
std::string MessageIdsToJson(const std::map<uint64_t, bool>& ids) {
  std::string out = "{";
  for (const auto& [id, sent] : ids) {
    if (out.size() > 1) out += ',';
    out += '"' + std::to_string(id) + "\":" + (sent ? "true" : "false");
  }
  return out + "}";
}

std::map<uint64_t, bool> MessageIdsFromJson(const std::string& text) {
  std::map<uint64_t, bool> ids;
  if (text.empty()) return ids;
  rapidjson::Document doc = Parse(text);
  if (!doc.IsObject()) throw ReqDataError("the confirmed ids are not an object");
  for (const auto& m : doc.GetObject()) {
    const std::string name(m.name.GetString(), m.name.GetStringLength());
    size_t used = 0;
    uint64_t id = 0;
    try {
      id = std::stoull(name, &used);
    } catch (const std::exception&) {
      // Covers text that is no number and numbers too large for 64 bits; 0 then differs from the
      // length of any name that is not empty.
      used = 0;
    }
    // stoull alone is too lenient: it reads "12x" as 12 with 2 of 3 characters used, and turns
    // "-1" into the largest 64-bit value. An empty name needs its own test because its length
    // equals the 0 in `used`.
    if (name.empty() || used != name.size() || name.front() == '-' || !m.value.IsBool())
      throw ReqDataError("a confirmed id \"" + name + "\" is not a message id set to a boolean");
    ids[id] = m.value.GetBool();
  }
  return ids;
}

// Appends to `out` and leaves it unchanged when there are no events. Each event is inserted as it
// is and so must already be valid JSON; only the token is escaped. Events 1 and 2 give
// "data":[1,2].
void AppendRequestBody(std::string& out, const std::vector<std::string>& events, int64_t cTime, const std::string& token) {
  if (events.empty()) return;
  out += "{\"data\":[";
  for (size_t i = 0; i < events.size(); ++i) {
    if (i) out += ',';
    out += events[i];
  }
  out += "],\"c_time\":";
  out += std::to_string(cTime);
  out += ",\"token\":\"";
  platform::AppendJsonEscaped(out, token);
  out += "\"}";
}
