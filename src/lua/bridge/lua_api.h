// The scripts' API as the bindings registered it: every class and enumeration
// published in Host, with each member and its kind.
// Thread: any; registrations and listings are serialised by a lock.
// The builders of lua_class.h record each member as they register it, so the
// listing is what scripts really get, not a table kept beside the bindings.
// Members are recorded once per process however many states run a binding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lua {

struct ClassInfo;

enum class MemberKind {
  Method,    // obj:Name(...)
  Property,  // obj.Name, and obj.Name = v when writable
  Static,    // Host.Class.Name(...) or, as a field, Host.Class.Name
  Event,     // obj.Name:Add(fn) / :Remove(fn), or Host.Class.Name:Add(fn) when static
  Enum,      // Host.Enum.Name, an integer
};

const char* MemberKindName(MemberKind kind);

struct ApiMember {
  std::string name;
  MemberKind kind = MemberKind::Method;
  bool field = false;     // a static read as a field rather than called
  bool writable = false;  // a property or static field that scripts may assign
  bool isStatic = false;  // an event of the class rather than of its objects
  int64_t value = 0;      // an enumeration's value
};

struct ApiClass {
  std::string name;  // the dotted path under Host
  bool isEnum = false;
  std::vector<std::string> bases;
  std::vector<ApiMember> members;  // by name, then kind
};

// Every published class and enumeration, sorted by name.
std::vector<ApiClass> ListApi();

// The listing as a JSON document: {"classes": [{"name", "kind", "bases",
// "members": [{"name", "kind", ...}]}]}.
std::string ApiJson();

// The listing as a Markdown reference for script authors.
std::string ApiMarkdown();

namespace detail {
// Called by the builders; `path` is empty for a class registered unpublished.
void RecordClass(const ClassInfo& cls, std::string_view path);
void RecordMember(const ClassInfo& cls, const char* name, MemberKind kind, bool field = false, bool writable = false,
                  bool isStatic = false);
void RecordEnum(const ClassInfo& cls, std::string_view path);
void RecordEnumValue(const ClassInfo& cls, const char* name, int64_t value);
}  // namespace detail

}  // namespace lua
