/*
 * Keeps string members in a list and writes them as one JSON object in text. Set, Remove and Find
 * search that list by key from the front, and Set appends only when the search fails, so a key
 * occurs at most once. AppendText walks the same list and sends keys and values through
 * AppendJsonEscaped, so callers pass raw text.
 */
#include "diagnostics/event_object.h"

#include <algorithm>

namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void AppendJsonEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // Other control characters would make the text invalid JSON.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xf];
          out += kHex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
}

void EventObject::Set(std::string_view key, std::string_view value) {
  for (auto& [k, v] : members_) {
    if (k == key) {
      v.assign(value);
      return;
    }
  }
  members_.emplace_back(std::string(key), std::string(value));
}

void EventObject::Remove(std::string_view key) {
  std::erase_if(members_, [key](const auto& m) { return m.first == key; });
}

void EventObject::SetOrRemove(std::string_view key, std::string_view value) {
  if (value.empty()) {
    Remove(key);
  } else {
    Set(key, value);
  }
}

// The pointer refers into members_, so a later Set that appends, or a Remove, can leave it
// dangling.
const std::string* EventObject::Find(std::string_view key) const {
  for (const auto& [k, v] : members_)
    if (k == key) return &v;
  return nullptr;
}

void EventObject::AppendText(std::string& out) const {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : members_) {
    if (!first) out += ", ";
    first = false;
    out += '"';
    AppendJsonEscaped(out, k);
    out += "\":\"";
    AppendJsonEscaped(out, v);
    out += '"';
  }
  out += '}';
}

std::string EventObject::Text() const {
  std::string out;
  AppendText(out);
  return out;
}
