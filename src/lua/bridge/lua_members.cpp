/*
 * Builds the metatables that make C++ objects and their classes usable from Lua, and implements
 * the metamethods behind them. NewClassMetatable creates the member tables, hands some of them to
 * closures as upvalues and files the result in the registry under the ClassInfo address. Instance
 * access tries the class's own tables first and then walks the base links through PushMember,
 * which goes by raw lookups in those registry entries. Static access goes through a separate class
 * table whose closures hold the static getter and setter tables directly.
 */
#include "lua/bridge/lua_members.h"

#include <cstring>

namespace lua::detail {
namespace {

// Bounds the recursion over base links, so a very deep or circular chain ends in a failed lookup.
constexpr int kMaxBaseDepth = 32;

const char* const kMemberTables[] = {"__methods", "__getters", "__setters", "__sgetters", "__ssetters"};

// Pushes table[key] of the member table `which` of cls; returns false (and
// pushes nothing) when cls is not registered here or lacks the key.
bool PushOwnMember(lua_State* L, const ClassInfo* cls, const char* which, int key) {
  // Looks only at what is already registered and never creates a metatable. `key` must be an
  // absolute stack index, because values are pushed before it is read.
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, cls) != LUA_TTABLE) {
    lua_pop(L, 1);
    return false;
  }
  lua_getfield(L, -1, which);
  lua_pushvalue(L, key);
  if (lua_type(L, -2) != LUA_TTABLE || lua_rawget(L, -2) == LUA_TNIL) {
    // Either way three slots are in use: the metatable, the field, and the key or the nil that
    // replaced it.
    lua_pop(L, 3);
    return false;
  }
  // Moves the found value into the metatable's slot, then drops the member table, leaving just the
  // value.
  lua_replace(L, -3);
  lua_pop(L, 1);
  return true;
}

// Searches cls and then its bases, depth first, in the order they were declared.
bool PushMember(lua_State* L, const ClassInfo* cls, const char* which, int key, int depth) {
  // With bases B and C, B and all of its ancestors are searched before C.
  if (depth > kMaxBaseDepth) return false;
  if (PushOwnMember(L, cls, which, key)) return true;
  for (const auto& link : cls->bases) {
    if (PushMember(L, link.base, which, key, depth + 1)) return true;
  }
  return false;
}

const ClassInfo* ClassOfObject(lua_State* L, int index) {
  ObjectBox* box = ToBox(L, index);
  return box == nullptr ? nullptr : box->dynamic;
}

// __index(self, key): a method, else a property's value, else nil.
int InstanceIndex(lua_State* L) {
  // Fast path: this class's own methods and getters, kept as upvalues.
  lua_pushvalue(L, 2);
  // The upvalues are the same tables as __methods and __getters in the metatable, so members added
  // to those tables later are found here too.
  if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TNIL) return 1;
  lua_pop(L, 1);
  lua_pushvalue(L, 2);
  if (lua_rawget(L, lua_upvalueindex(2)) != LUA_TNIL) {
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
  }
  lua_pop(L, 1);
  const ClassInfo* cls = ClassOfObject(L, 1);
  if (cls == nullptr) return 0;
  // The search starts at the bases with depth 1. Within one base's branch methods win over
  // getters, but a getter from an earlier base wins over a method from a later one.
  for (const auto& link : cls->bases) {
    if (PushMember(L, link.base, "__methods", 2, 1)) return 1;
    if (PushMember(L, link.base, "__getters", 2, 1)) {
      lua_pushvalue(L, 1);
      lua_call(L, 1, 1);
      return 1;
    }
  }
  return 0;
}

// __newindex(self, key, value): a property's setter, else an error.
int InstanceNewIndex(lua_State* L) {
  const ClassInfo* cls = ClassOfObject(L, 1);
  // Unlike reading, writing has no upvalue shortcut, so the search starts at the class itself with
  // depth 0.
  if (cls != nullptr && PushMember(L, cls, "__setters", 2, 0)) {
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 3);
    lua_call(L, 2, 0);
    return 0;
  }
  const char* name = cls != nullptr ? cls->name.c_str() : "object";
  lua_pushvalue(L, 2);
  // The converted string stays on the stack, which keeps `key` valid until the error is raised.
  const char* key = luaL_tolstring(L, -1, nullptr);
  // The second lookup only picks the message: a getter without a setter means the property exists
  // but cannot be written.
  if (cls != nullptr && PushMember(L, cls, "__getters", 2, 0)) {
    return luaL_error(L, "property '%s' of %s is read-only", key, name);
  }
  return luaL_error(L, "%s has no member '%s'", name, key);
}

int InstanceGc(lua_State* L) {
  ObjectBox* box = ToBox(L, 1);
  if (box == nullptr) return 0;
  ObjectHolder* holder = box->holder;
  // The box is disabled before the destructor runs, so ToBox rejects it if the object is reached
  // during or after destruction, and a second call does nothing.
  box->holder = nullptr;
  box->magic = 0;
  holder->~ObjectHolder();
  return 0;
}

int InstanceEq(lua_State* L) {
  ObjectBox* a = ToBox(L, 1);
  ObjectBox* b = ToBox(L, 2);
  if (a == nullptr || b == nullptr) {
    lua_pushboolean(L, 0);
    return 1;
  }
  void* pa = a->holder->Get();
  void* pb = b->holder->Get();
  bool equal = pa == pb;  // also: two destroyed objects are both none
  if (!equal && pa != nullptr && pb != nullptr) {
    // One object can have different addresses when seen as different classes. If a is the whole
    // object at 0x1000 and b its second base at 0x1008, casting b to a's class gives 0x1000, a
    // match. Both directions are tried because a cast may be possible in only one of them.
    void* bAsA = CastPointer(pb, b->holder->cls(), a->holder->cls());
    void* aAsB = CastPointer(pa, a->holder->cls(), b->holder->cls());
    equal = (bAsA != nullptr && bAsA == pa) || (aAsB != nullptr && aAsB == pb);
  }
  lua_pushboolean(L, equal ? 1 : 0);
  return 1;
}

int InstanceToString(lua_State* L) {
  ObjectBox* box = ToBox(L, 1);
  if (box == nullptr) return luaL_tolstring(L, 1, nullptr), 1;
  void* p = box->holder->Get();
  // An object whose C++ side is gone still prints its class name, with null in place of an
  // address.
  if (p == nullptr) {
    lua_pushfstring(L, "%s: null", box->dynamic->name.c_str());
  } else {
    lua_pushfstring(L, "%s: %p", box->dynamic->name.c_str(), p);
  }
  return 1;
}

// Class table __index(t, key): a static property's value, else nil.
int StaticIndex(lua_State* L) {
  lua_pushvalue(L, 2);
  // Lua gets here only for keys the class table itself lacks. A nil result is returned as it is; a
  // getter is called without a self argument.
  if (lua_rawget(L, lua_upvalueindex(1)) == LUA_TNIL) return 1;
  lua_call(L, 0, 1);
  return 1;
}

// Class table __newindex(t, key, value): a static setter, else an error.
int StaticNewIndex(lua_State* L) {
  lua_pushvalue(L, 2);
  if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TNIL) {
    lua_pushvalue(L, 3);
    lua_call(L, 1, 0);
    return 0;
  }
  const char* key = luaL_tolstring(L, 2, nullptr);
  lua_pushvalue(L, 2);
  // Both messages take the key first and the class name second, so one argument list serves
  // either.
  const bool readable = lua_rawget(L, lua_upvalueindex(2)) != LUA_TNIL;
  return luaL_error(L, readable ? "static property '%s' of %s is read-only" : "cannot add '%s' to %s", key,
                    lua_tostring(L, lua_upvalueindex(3)));
}

// Host.Name(...) is Host.Name.New(...).
int StaticCall(lua_State* L) {
  lua_pushliteral(L, "New");
  if (lua_rawget(L, 1) == LUA_TNIL) {
    return luaL_error(L, "%s has no constructor", lua_tostring(L, lua_upvalueindex(1)));
  }
  // Puts the constructor where the class table was, right below the arguments: for Host.Name(3, 4)
  // the stack becomes New, 3, 4 and the call passes two. All results are returned.
  lua_replace(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// `mt` must be an absolute index and already hold the static member tables, which become upvalues
// here. The stack ends as it began, with the new table stored as __statics.
void NewClassTable(lua_State* L, const ClassInfo* cls, int mt) {
  lua_newtable(L);  // the class table
  lua_createtable(L, 0, 6);  // its metatable
  lua_pushlightuserdata(L, const_cast<ClassInfo*>(cls));
  lua_setfield(L, -2, "__class");
  lua_pushstring(L, cls->name.c_str());
  lua_setfield(L, -2, "__name");
  lua_getfield(L, mt, "__sgetters");
  lua_pushcclosure(L, StaticIndex, 1);
  lua_setfield(L, -2, "__index");
  // The upvalue order is a contract with StaticNewIndex: setters, getters, class name.
  lua_getfield(L, mt, "__ssetters");
  lua_getfield(L, mt, "__sgetters");
  lua_pushstring(L, cls->name.c_str());
  lua_pushcclosure(L, StaticNewIndex, 3);
  lua_setfield(L, -2, "__newindex");
  lua_pushstring(L, cls->name.c_str());
  lua_pushcclosure(L, StaticCall, 1);
  lua_setfield(L, -2, "__call");
  lua_setmetatable(L, -2);
  lua_setfield(L, mt, "__statics");
}

}  // namespace

void NewClassMetatable(lua_State* L, const ClassInfo* cls) {
  lua_createtable(L, 0, 16);
  const int mt = lua_gettop(L);
  // These tables must exist before the closures below capture them. Later additions have to fill
  // them in place, since a replacement table would not be seen by the closures.
  for (const char* which : kMemberTables) {
    lua_newtable(L);
    lua_setfield(L, mt, which);
  }
  lua_pushlightuserdata(L, const_cast<ClassInfo*>(cls));
  lua_setfield(L, mt, "__class");
  lua_pushstring(L, cls->name.c_str());
  lua_setfield(L, mt, "__name");
  lua_getfield(L, mt, "__methods");
  lua_getfield(L, mt, "__getters");
  lua_pushcclosure(L, InstanceIndex, 2);
  lua_setfield(L, mt, "__index");
  lua_pushcfunction(L, InstanceNewIndex);
  lua_setfield(L, mt, "__newindex");
  lua_pushcfunction(L, InstanceGc);
  lua_setfield(L, mt, "__gc");
  lua_pushcfunction(L, InstanceEq);
  lua_setfield(L, mt, "__eq");
  lua_pushcfunction(L, InstanceToString);
  lua_setfield(L, mt, "__tostring");
  NewClassTable(L, cls, mt);
  // Registers a copy of the reference, so the metatable itself stays on the stack for the caller.
  lua_pushvalue(L, mt);
  lua_rawsetp(L, LUA_REGISTRYINDEX, cls);
}

void PushMemberTable(lua_State* L, const ClassInfo* cls, const char* which) {
  PushClassMetatable(L, cls);
  lua_getfield(L, -1, which);
  lua_remove(L, -2);
}

void PushClassTable(lua_State* L, const ClassInfo* cls) { PushMemberTable(L, cls, "__statics"); }

const ClassInfo* ClassOfTable(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TTABLE || !lua_getmetatable(L, index)) return nullptr;
  const ClassInfo* cls = nullptr;
  // Only class tables should pass: the type check above already excludes objects, whose metatable
  // has a __class field as well.
  if (lua_getfield(L, -1, "__class") == LUA_TLIGHTUSERDATA) {
    cls = static_cast<const ClassInfo*>(lua_touserdata(L, -1));
  }
  lua_pop(L, 2);
  return cls;
}

}  // namespace lua::detail
