/*
 * Keeps string members in a vector searched from the front and writes them out as escaped JSON
 * text. Set and Exchange append only when no member has the key, so keys stay unique. A member
 * that is removed and set again moves to the end.
 */
#include "diagnostics/event_object.h"

#include <algorithm>

#include "platform/json_escape.h"

void EventObject::Set(std::string_view key, std::string_view value) {
  for (auto& [k, v] : members_) {
    if (k == key) {
      v.assign(value);
      return;
    }
  }
  members_.emplace_back(std::string(key), std::string(value));
}

void EventObject::Exchange(std::string_view key, std::string& value) {
  for (auto& [k, v] : members_) {
    if (k == key) {
      // The caller gets the old buffer back, so both buffers keep their capacity for later events.
      v.swap(value);
      return;
    }
  }
  members_.emplace_back(std::string(key), std::move(value));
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
    platform::AppendJsonEscaped(out, k);
    out += "\":\"";
    platform::AppendJsonEscaped(out, v);
    out += '"';
  }
  out += '}';
}

std::string EventObject::Text() const {
  std::string out;
  size_t size = 2;
  // Quotes, colon and separator take seven bytes a member, so eight is enough: a:b reserves 12 and
  // writes 9.
  for (const auto& [k, v] : members_) size += k.size() + v.size() + 8;
  out.reserve(size + size / 16);  // room for a few escapes
  AppendText(out);
  return out;
}
