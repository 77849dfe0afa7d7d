// The event object of an error or BI report: string members kept in the order
// they were first inserted, written as {"k":"v", "k":"v"} (members joined with
// a comma and a blank). Reused from event to event, so rewriting a member
// keeps its place and, once warm, its storage.
// Thread: main thread (the monitor's).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class EventObject {
 public:
  // Replaces the value of `key`, or appends the member when absent.
  void Set(std::string_view key, std::string_view value);
  // As Set, taking `value`'s text without a copy; `value` is left holding the
  // member's earlier storage (its contents unspecified).
  void Exchange(std::string_view key, std::string& value);
  void Remove(std::string_view key);
  // Set when `value` is non-empty, removed otherwise.
  void SetOrRemove(std::string_view key, std::string_view value);
  const std::string* Find(std::string_view key) const;
  size_t size() const { return members_.size(); }

  // Appends the text form to `out`.
  void AppendText(std::string& out) const;
  std::string Text() const;

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};
