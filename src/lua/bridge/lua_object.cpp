/*
 * Keeps the process-wide registry of C++ classes, converts object pointers along their declared
 * inheritance links, and reads the boxes that carry objects in Lua. ReadObject ties these
 * together: it validates the userdata, fetches the live pointer and casts it to the class the
 * caller wants. ClassInfo records are shared by all Lua states, while the metatables keyed by
 * their addresses are created for each state on first use.
 */
#include "lua/bridge/lua_object.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <unordered_map>

#include "lua/bridge/lua_error.h"
#include "lua/bridge/lua_members.h"

namespace lua {
namespace detail {

namespace {
// Entries are never removed and sit behind unique_ptr, so a ClassInfo address stays valid as the
// map grows; the Lua registry uses it as a key.
std::unordered_map<std::type_index, std::unique_ptr<ClassInfo>>& Classes() {
  static std::unordered_map<std::type_index, std::unique_ptr<ClassInfo>> classes;
  return classes;
}

// A readable C++ name for classes no binding has named.
std::string TypeName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  // The demangler allocates its result with malloc, so it is freed here once copied; freeing null
  // is harmless.
  std::free(demangled);
  return name;
}

}  // namespace

ClassInfo& ClassFor(const std::type_info& type) {
  auto& classes = Classes();
  auto it = classes.find(type);
  // An unknown type gets an entry with no bases yet. FindClassInfo, by contrast, never adds one.
  if (it == classes.end()) {
    auto info = std::make_unique<ClassInfo>(ClassInfo{TypeName(type), std::type_index(type), {}, false});
    it = classes.emplace(std::type_index(type), std::move(info)).first;
  }
  return *it->second;
}

ClassInfo* FindClassInfo(const std::type_info& type) {
  auto& classes = Classes();
  auto it = classes.find(type);
  return it == classes.end() ? nullptr : it->second.get();
}

}  // namespace detail

ClassInfo* FindClass(const std::type_info& type) { return detail::FindClassInfo(type); }

namespace {

void* CastUp(void* p, const ClassInfo* from, const ClassInfo* to) {
  for (const auto& link : from->bases) {
    // Each step may shift the address, so the search continues from the adjusted pointer. The
    // first path that reaches `to` wins.
    void* base = link.up(p);
    if (link.base == to) return base;
    if (void* found = CastUp(base, link.base, to)) return found;
  }
  return nullptr;
}

// Walks from `to` up towards `from`, then applies the downcasts on the way back.
void* CastDown(void* p, const ClassInfo* from, const ClassInfo* to) {
  for (const auto& link : to->bases) {
    // A link without a downcast cannot be crossed, but another base may still lead to `from`.
    if (link.down == nullptr) continue;
    if (link.base == from) return link.down(p);
    // With A the base of B and B the base of C, going from A to C first yields the B pointer from
    // the inner call, then applies C's own downcast.
    if (void* base = CastDown(p, from, link.base)) return link.down(base);
  }
  return nullptr;
}

}  // namespace

void* CastPointer(void* p, const ClassInfo* from, const ClassInfo* to) {
  if (p == nullptr) return nullptr;
  if (from == to) return p;
  // Only ancestors and descendants are reached; two classes that merely share a base give null.
  if (void* up = CastUp(p, from, to)) return up;
  return CastDown(p, from, to);
}

const ClassInfo* MostDerived(const ClassInfo* cls, void* p, const std::type_info& dynamicType) {
  if (cls->type == std::type_index(dynamicType)) return cls;
  const ClassInfo* dynamic = FindClass(dynamicType);
  // The dynamic class is used only if it is registered and linked to cls; otherwise later casts
  // from it would have no path.
  if (dynamic == nullptr || CastPointer(p, cls, dynamic) == nullptr) return cls;
  return dynamic;
}

ObjectBox* ToBox(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA) return nullptr;
  // The size is checked before the magic number is read, because a smaller foreign userdata would
  // be read past its end. A null holder means the box was already finalized.
  if (lua_rawlen(L, index) < sizeof(ObjectBox)) return nullptr;
  auto* box = static_cast<ObjectBox*>(lua_touserdata(L, index));
  if (box->magic != kObjectBoxMagic || box->holder == nullptr) return nullptr;
  return box;
}

ObjectState ReadObject(lua_State* L, int index, const ClassInfo* cls, void** out) {
  ObjectBox* box = ToBox(L, index);
  if (box == nullptr) return ObjectState::NotObject;
  void* raw = box->holder->Get();
  // Separates an object that no longer exists from a value of the wrong class. `out` is written
  // only for Ok.
  if (raw == nullptr) return ObjectState::Gone;
  void* cast = CastPointer(raw, box->holder->cls(), cls);
  if (cast == nullptr) return ObjectState::WrongClass;
  *out = cast;
  return ObjectState::Ok;
}

bool IsNullObject(lua_State* L, int index) {
  if (lua_isnoneornil(L, index)) return true;
  ObjectBox* box = ToBox(L, index);
  return box != nullptr && box->holder->Get() == nullptr;
}

void PushClassMetatable(lua_State* L, const ClassInfo* cls) {
  // A hit leaves the metatable on the stack; otherwise the nil is popped and a new one takes its
  // place.
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, cls) == LUA_TTABLE) return;
  lua_pop(L, 1);
  detail::NewClassMetatable(L, cls);
}

}  // namespace lua
