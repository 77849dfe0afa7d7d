/*
 * Moves Lua values between the stack and the registry so host code can hold them, and turns failed
 * protected calls into ScriptError. FromStack stores a value under a registry number that copies
 * share through one Slot. Later uses check the shared anchor before touching the interpreter. A
 * failing call passes through Traceback, whose message and stack pair ThrowCallError unpacks.
 */
#include "lua/bridge/lua_function.h"

namespace lua {
namespace {

// Main thread of L's state, without leaving anything on the stack.
lua_State* MainThreadOf(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  lua_State* main = lua_tothread(L, -1);
  lua_pop(L, 1);
  return main;
}

// Message handler: returns { message, traceback }.
int Traceback(lua_State* L) {
  // Only real strings pass unchanged: error(42) has no __tostring, so it becomes "(error object is
  // a number value)".
  if (lua_type(L, 1) != LUA_TSTRING) {
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
      lua_replace(L, 1);
    } else {
      lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
      lua_replace(L, 1);
    }
  }
  // Drops the result of a __tostring that returned something other than a string.
  lua_settop(L, 1);
  lua_createtable(L, 2, 0);
  lua_pushvalue(L, 1);
  lua_rawseti(L, -2, 1);
  // Level 1 leaves this handler itself out of the trace.
  luaL_traceback(L, L, nullptr, 1);
  lua_rawseti(L, -2, 2);
  return 1;
}

std::string StringAt(lua_State* L, int index) {
  size_t length = 0;
  const char* s = lua_tolstring(L, index, &length);
  return s ? std::string(s, length) : std::string();
}

}  // namespace

LuaRef::Slot::~Slot() {
  // After the state closes, main dangles, so the number is dropped without calling Lua.
  if (anchor->alive) luaL_unref(anchor->main, LUA_REGISTRYINDEX, ref);
}

LuaRef LuaRef::FromStack(lua_State* L, int index) {
  LuaRef out;
  if (lua_isnoneornil(L, index)) return out;
  auto anchor = AnchorOf(L);
  // Null for numbers and booleans, so all such values of one state share the same Key.
  const void* identity = lua_topointer(L, index);
  lua_pushvalue(L, index);
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  out.slot_ = std::make_shared<Slot>(std::move(anchor), ref, identity);
  return out;
}

bool LuaRef::Push(lua_State* L) const {
  // A registry number means nothing in another state, where it could name an unrelated value.
  if (!Valid() || MainThreadOf(L) != slot_->anchor->main) {
    lua_pushnil(L);
    return false;
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, slot_->ref);
  return true;
}

int LuaRef::type() const {
  lua_State* L = state();
  if (L == nullptr) return LUA_TNIL;
  const int t = lua_rawgeti(L, LUA_REGISTRYINDEX, slot_->ref);
  lua_pop(L, 1);
  return t;
}

host::HandlerKey LuaRef::Key() const {
  if (!slot_) return {};
  return {slot_->anchor.get(), slot_->identity};
}

bool LuaRef::operator==(const LuaRef& other) const {
  if (!slot_ || !other.slot_) return !slot_ && !other.slot_;
  if (slot_ == other.slot_) return true;
  // Once the state is closed, only copies sharing one slot still compare equal.
  if (slot_->anchor != other.slot_->anchor || !Valid()) return false;
  lua_State* L = slot_->anchor->main;
  lua_rawgeti(L, LUA_REGISTRYINDEX, slot_->ref);
  lua_rawgeti(L, LUA_REGISTRYINDEX, other.slot_->ref);
  const bool equal = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return equal;
}

namespace {
// Runs under lua_pcall so that an error in __index returns as a status instead of jumping over C++
// frames.
int GetFieldProtected(lua_State* L) {
  lua_gettable(L, 1);
  return 1;
}
}  // namespace

LuaRef LuaRef::Field(const char* key) const {
  lua_State* L = state();
  if (L == nullptr) return {};
  detail::TopRestore restore(L);
  CheckStackRoom(L, 4);
  detail::PushTracebackHandler(L);
  lua_pushcfunction(L, GetFieldProtected);
  lua_rawgeti(L, LUA_REGISTRYINDEX, slot_->ref);
  lua_pushstring(L, key);
  // With a starting top of 3, the handler sits at 4, the function at 5, and its arguments at 6 and
  // 7.
  const int status = lua_pcall(L, 2, 1, restore.top() + 1);
  if (status != LUA_OK) detail::ThrowCallError(L, status);
  // The new reference is taken before restore trims the stack.
  return FromStack(L, -1);
}

LuaFunction LuaFunction::FromStack(lua_State* L, int index) {
  if (lua_isnoneornil(L, index)) return {};
  if (!lua_isfunction(L, index)) ThrowArgError(L, index, "function");
  return LuaFunction(LuaRef::FromStack(L, index));
}

LuaFunction LoadChunk(lua_State* L, const std::string& code, const std::string& chunkName) {
  if (luaL_loadbufferx(L, code.data(), code.size(), chunkName.c_str(), kTextOnly) != LUA_OK) {
    std::string message = StringAt(L, -1);
    lua_pop(L, 1);
    throw ScriptError(message, "");
  }
  LuaFunction chunk = LuaFunction::From(LuaRef::FromStack(L, -1));
  lua_pop(L, 1);
  return chunk;
}

namespace detail {

void PushTracebackHandler(lua_State* L) { lua_pushcfunction(L, Traceback); }

void ThrowCallErrorAndRestore(lua_State* L, int status, int top) {
  try {
    ThrowCallError(L, status);
  } catch (...) {
    // Trimming must wait until the error has been copied into C++ strings.
    lua_settop(L, top);
    throw;
  }
}

int SetFieldProtected(lua_State* L) {
  lua_settable(L, 1);
  return 0;
}

void ThrowCallError(lua_State* L, int status) {
  std::string message;
  std::string traceback;
  if (lua_istable(L, -1)) {
    lua_rawgeti(L, -1, 1);
    message = StringAt(L, -1);
    lua_rawgeti(L, -2, 2);
    traceback = StringAt(L, -1);
  } else {
    // Lua skips the handler when memory runs out, leaving a plain string and no traceback.
    message = lua_type(L, -1) == LUA_TSTRING ? StringAt(L, -1) : std::string("error in error handling");
  }
  if (status == LUA_ERRMEM && message.empty()) message = "not enough memory";
  throw ScriptError(message, traceback);
}

}  // namespace detail
}  // namespace lua
