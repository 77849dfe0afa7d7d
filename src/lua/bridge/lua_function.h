// Lua values held by host code.
// Thread: the thread that runs the interpreter.
// A LuaRef keeps one Lua value alive through a registry reference; copies
// share that reference, and the last copy releases it. Once the interpreter
// is closed the reference is simply forgotten, so a LuaRef (and any
// std::function made from a Lua function) may be copied, called or destroyed
// at any time after its state is gone: calls then do nothing and return a
// default value.
// LuaFunction::Call runs the function in protected mode on the state's main
// thread; a Lua error comes back as a thrown ScriptError.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <lua.hpp>

#include "lua/bridge/host_event.h"
#include "lua/bridge/lua_error.h"
#include "lua/bridge/lua_state.h"
#include "lua/bridge/lua_types.h"

namespace lua {

class LuaRef {
 public:
  LuaRef() = default;

  // A reference to the value at index; nil gives an empty LuaRef.
  static LuaRef FromStack(lua_State* L, int index);

  // Holds a value and its state is still open.
  bool Valid() const { return slot_ && slot_->anchor->alive; }
  explicit operator bool() const { return Valid(); }

  // Pushes the value onto L (a thread of the same state); pushes nil and
  // returns false when the value or its state is gone, or L is another state.
  bool Push(lua_State* L) const;

  // The state's main thread while it is open, else null.
  lua_State* state() const { return Valid() ? slot_->anchor->main : nullptr; }
  // The value's Lua type (LUA_TNIL when gone).
  int type() const;
  // Identifies handlers made from this value in an Event: the state and the
  // value's address, stable while the reference lives.
  host::HandlerKey Key() const;

  bool operator==(const LuaRef& other) const;

  // The value's slot in the registry (LUA_NOREF when gone), for host loops
  // that push many held values from one C function; valid while this LuaRef
  // (or a copy) lives.
  int RegistryRef() const { return Valid() ? slot_->ref : LUA_NOREF; }

  // value[key] as Lua reads it (metamethods included, in protected mode);
  // empty when the value or its state is gone. Throws ScriptError when a
  // metamethod fails or the value cannot be indexed.
  LuaRef Field(const char* key) const;
  // value[key] = v, the same way.
  template <class V>
  void SetField(const char* key, V&& v) const;

 protected:
  struct Slot {
    Slot(std::shared_ptr<StateAnchor> a, int r, const void* id) : anchor(std::move(a)), ref(r), identity(id) {}
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    std::shared_ptr<StateAnchor> anchor;
    int ref;
    const void* identity;
  };
  std::shared_ptr<Slot> slot_;
};

class LuaFunction : public LuaRef {
 public:
  LuaFunction() = default;
  // The value as a function; empty when it is not one.
  static LuaFunction From(const LuaRef& ref) {
    return ref.type() == LUA_TFUNCTION ? LuaFunction(ref) : LuaFunction();
  }
  // The function at index; nil gives an empty one; other values throw ArgError.
  static LuaFunction FromStack(lua_State* L, int index);

  // Calls the function with the arguments; returns its first result as R
  // (void for none). Throws ScriptError when the function raises an error,
  // ArgError when the result cannot become R. An empty function, or one whose
  // state is closed, returns R{}.
  template <class R = void, class... A>
  R Call(A&&... args) const;

 private:
  explicit LuaFunction(LuaRef ref) : LuaRef(std::move(ref)) {}
};

// Compiles a chunk of text (never a precompiled one) into a function to call;
// throws ScriptError with the compiler's message when it does not compile.
LuaFunction LoadChunk(lua_State* L, const std::string& code, const std::string& chunkName);

namespace detail {
// Pushes the message handler used for every host-to-Lua call.
void PushTracebackHandler(lua_State* L);
// Pops the error left by a failed pcall (stack top) and throws it.
[[noreturn]] void ThrowCallError(lua_State* L, int status);
// The same, putting the stack top back to `top` first.
[[noreturn]] void ThrowCallErrorAndRestore(lua_State* L, int status, int top);
// lua_CFunction: t[k] = v for (t, k, v), run under lua_pcall.
int SetFieldProtected(lua_State* L);

class TopRestore {
 public:
  explicit TopRestore(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
  ~TopRestore() { lua_settop(L_, top_); }
  TopRestore(const TopRestore&) = delete;
  TopRestore& operator=(const TopRestore&) = delete;
  int top() const { return top_; }

 private:
  lua_State* L_;
  int top_;
};
}  // namespace detail

template <class R, class... A>
R LuaFunction::Call(A&&... args) const {
  lua_State* L = state();
  if (L == nullptr) {
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      return R{};
    }
  }
  constexpr int kArgs = static_cast<int>(sizeof...(A));
  if constexpr (std::is_void_v<R>) {
    // The per-frame path: no result to read, so the stack is put back by
    // popping what was pushed instead of saving and restoring the top.
    CheckStackRoom(L, kArgs + 3);
    detail::PushTracebackHandler(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, slot_->ref);
    (PushAny(L, std::forward<A>(args)), ...);
    const int status = lua_pcall(L, kArgs, 0, -(kArgs + 2));
    // On failure the handler and the error lie on top of where we began.
    if (status != LUA_OK) detail::ThrowCallErrorAndRestore(L, status, lua_gettop(L) - 2);
    lua_pop(L, 1);
  } else {
    detail::TopRestore restore(L);
    CheckStackRoom(L, kArgs + 3);
    detail::PushTracebackHandler(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, slot_->ref);
    (PushAny(L, std::forward<A>(args)), ...);
    const int status = lua_pcall(L, kArgs, 1, restore.top() + 1);
    if (status != LUA_OK) detail::ThrowCallError(L, status);
    return LuaType<std::remove_cvref_t<R>>::Get(L, -1);
  }
}

template <class V>
void LuaRef::SetField(const char* key, V&& v) const {
  lua_State* L = state();
  if (L == nullptr) return;
  detail::TopRestore restore(L);
  CheckStackRoom(L, 5);
  detail::PushTracebackHandler(L);
  lua_pushcfunction(L, detail::SetFieldProtected);
  lua_rawgeti(L, LUA_REGISTRYINDEX, slot_->ref);
  lua_pushstring(L, key);
  PushAny(L, std::forward<V>(v));
  const int status = lua_pcall(L, 3, 0, restore.top() + 1);
  if (status != LUA_OK) detail::ThrowCallError(L, status);
}

template <>
struct LuaType<LuaRef> {
  static void Push(lua_State* L, const LuaRef& v) { v.Push(L); }
  static LuaRef Get(lua_State* L, int index) { return LuaRef::FromStack(L, index); }
  static int Score(lua_State*, int) { return 1; }
};

template <>
struct LuaType<LuaFunction> {
  static void Push(lua_State* L, const LuaFunction& v) { v.Push(L); }
  static LuaFunction Get(lua_State* L, int index) { return LuaFunction::FromStack(L, index); }
  static int Score(lua_State* L, int index) {
    return lua_isfunction(L, index) ? 2 : (lua_isnoneornil(L, index) ? 1 : 0);
  }
};

// The callable a std::function holds when it was made from a Lua function,
// so that pushing it back gives scripts their own function again.
template <class R, class... A>
struct LuaCallback {
  LuaFunction function;
  R operator()(A... args) const { return function.template Call<R>(std::forward<A>(args)...); }
};

}  // namespace lua
