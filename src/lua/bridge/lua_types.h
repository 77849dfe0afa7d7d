// Conversions between C++ values and Lua values.
// Thread: the thread that runs the interpreter.
// LuaType<T> has, for every supported T:
//   Push(L, value)   pushes one Lua value
//   Get(L, index)    reads the value at index, throwing ArgError when it cannot
//   Score(L, index)  0 when the value cannot become a T, 1 when it converts,
//                    2 when it is an exact match (used to choose overloads)
// Supported: bool, integers (64-bit ids as Lua integers; unsigned 64-bit
// values keep their bits), floating point, enums (integers), strings,
// std::vector<uint8_t> (a Lua string of bytes), std::vector<T> (a sequence),
// std::map / std::unordered_map (a table), std::optional (nil or the value),
// host objects: T* and T& (weak or borrowed, see lua_object.h; a parameter
// of a bound member that may be none is lua::Nullable<T>),
// std::shared_ptr<T>, weak handles, and any other class type by value;
// StackValue (below) for the raw argument. lua_function.h adds LuaRef (any
// value), LuaFunction, and lua_callable.h std::function.
// Readers use raw table access only, so no metamethod runs while host code
// holds C++ objects on its stack. Ownership: every Get returns a value the
// caller owns, except string_view / const char* / StackValue, which point
// into the Lua stack and are valid for the bound call only.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <lua.hpp>

#include "lua/bridge/lua_error.h"
#include "lua/bridge/lua_object.h"

namespace lua {

// The primary template handles host objects held by value (copied in and out).
template <class T>
struct LuaType {
  static constexpr bool kObject = true;
  static void Push(lua_State* L, const T& value) { PushValue<T>(L, value); }
  static void Push(lua_State* L, T&& value) { PushValue<T>(L, std::move(value)); }
  static T Get(lua_State* L, int index);
  static int Score(lua_State* L, int index);
};

template <class T>
concept ObjectType = std::is_class_v<T> && requires { LuaType<T>::kObject; };

// Reads the object at index as a T*, throwing for anything else; nil gives
// null only when `allowNil` is set.
template <class T>
T* RequireObject(lua_State* L, int index, bool allowNil) {
  if (allowNil && lua_isnoneornil(L, index)) return nullptr;
  void* p = nullptr;
  switch (ReadObject(L, index, &ClassOf<T>(), &p)) {
    case ObjectState::Ok:
      return static_cast<T*>(p);
    case ObjectState::Gone:
      if (allowNil) return nullptr;
      throw ArgError("bad argument #" + std::to_string(index) + " (" + ClassOf<T>().name + " has been destroyed)");
    case ObjectState::WrongClass:
    case ObjectState::NotObject:
      break;
  }
  ThrowArgError(L, index, ClassOf<T>().name.c_str());
}

inline int ScoreObject(lua_State* L, int index, const ClassInfo* cls, bool allowNil) {
  if (lua_isnoneornil(L, index)) return allowNil ? 1 : 0;
  ObjectBox* box = ToBox(L, index);
  if (box == nullptr) return 0;
  if (box->holder->cls() == cls) return 2;
  void* p = box->holder->Get();
  if (p == nullptr) return allowNil ? 1 : 0;
  return CastPointer(p, box->holder->cls(), cls) != nullptr ? 1 : 0;
}

template <class T>
T LuaType<T>::Get(lua_State* L, int index) {
  return *RequireObject<T>(L, index, false);
}
template <class T>
int LuaType<T>::Score(lua_State* L, int index) {
  return ScoreObject(L, index, &ClassOf<T>(), false);
}

template <class T>
struct LuaType<T*> {
  static void Push(lua_State* L, T* p) { PushPointer(L, p); }
  static T* Get(lua_State* L, int index) { return RequireObject<std::remove_cv_t<T>>(L, index, true); }
  static int Score(lua_State* L, int index) { return ScoreObject(L, index, &ClassOf<T>(), true); }
};

template <class T>
struct LuaType<std::shared_ptr<T>> {
  static void Push(lua_State* L, const std::shared_ptr<T>& p) { PushShared(L, p); }
  static std::shared_ptr<T> Get(lua_State* L, int index) {
    T* p = RequireObject<std::remove_cv_t<T>>(L, index, true);
    if (p == nullptr) return {};
    std::shared_ptr<void> owner = ToBox(L, index)->holder->Shared();
    if (!owner) throw ArgError("bad argument #" + std::to_string(index) + " (" + ClassOf<T>().name + " is not shared)");
    return std::shared_ptr<T>(owner, p);
  }
  static int Score(lua_State* L, int index) { return ScoreObject(L, index, &ClassOf<T>(), true); }
};

template <WeakHandle H>
struct LuaType<H> {
  using Element = typename WeakHandleTraits<H>::Element;
  static void Push(lua_State* L, const H& h) { PushHandle(L, h); }
  static H Get(lua_State* L, int index) {
    Element* p = RequireObject<std::remove_cv_t<Element>>(L, index, true);
    if (p == nullptr) return H{};
    if constexpr (std::is_constructible_v<H, Element*>) {
      return H(p);
    } else if constexpr (requires { H{p}; }) {
      return H{p};  // an aggregate handle
    } else {
      return PointerHandle<std::remove_cv_t<Element>>::Make(const_cast<std::remove_cv_t<Element>*>(p));
    }
  }
  static int Score(lua_State* L, int index) { return ScoreObject(L, index, &ClassOf<Element>(), true); }
};

// A host-object parameter that may be none: nil or a destroyed object reads
// as null. Bound members take plain T* parameters only as live objects (see
// lua_callable.h); a binding that accepts none says so with this type.
template <class T>
class Nullable {
 public:
  Nullable() = default;
  Nullable(T* p) : p_(p) {}
  operator T*() const { return p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

template <class T>
struct LuaType<Nullable<T>> {
  static void Push(lua_State* L, Nullable<T> v) { LuaType<T*>::Push(L, v.get()); }
  static Nullable<T> Get(lua_State* L, int index) { return LuaType<T*>::Get(L, index); }
  static int Score(lua_State* L, int index) { return LuaType<T*>::Score(L, index); }
};

template <>
struct LuaType<bool> {
  static void Push(lua_State* L, bool v) { lua_pushboolean(L, v ? 1 : 0); }
  static bool Get(lua_State* L, int index) {
    if (lua_isboolean(L, index) || lua_isnoneornil(L, index)) return lua_toboolean(L, index) != 0;
    ThrowArgError(L, index, "boolean");
  }
  static int Score(lua_State* L, int index) {
    return lua_isboolean(L, index) ? 2 : (lua_isnoneornil(L, index) ? 1 : 0);
  }
};

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct LuaType<T> {
  static void Push(lua_State* L, T v) { lua_pushinteger(L, static_cast<lua_Integer>(v)); }
  // Numeric strings convert, as they do for Lua's own library functions.
  static T Get(lua_State* L, int index) {
    int isInteger = 0;
    const lua_Integer v = lua_tointegerx(L, index, &isInteger);
    if (!isInteger) {
      ThrowArgError(L, index, lua_type(L, index) == LUA_TNUMBER ? "number with an integer value" : "integer");
    }
    if constexpr (sizeof(T) < sizeof(lua_Integer)) {
      if (v < static_cast<lua_Integer>(std::numeric_limits<T>::min()) ||
          v > static_cast<lua_Integer>(std::numeric_limits<T>::max())) {
        throw ArgError("bad argument #" + std::to_string(index) + " (number out of range)");
      }
    }
    return static_cast<T>(v);  // 64-bit unsigned values keep their bits
  }
  static int Score(lua_State* L, int index) {
    if (lua_isinteger(L, index)) return 2;
    int isInteger = 0;
    if (lua_type(L, index) == LUA_TNUMBER) lua_tointegerx(L, index, &isInteger);
    return isInteger ? 1 : 0;
  }
};

template <class T>
  requires std::is_floating_point_v<T>
struct LuaType<T> {
  static void Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
  static T Get(lua_State* L, int index) {
    int isNumber = 0;
    const lua_Number v = lua_tonumberx(L, index, &isNumber);
    if (!isNumber) ThrowArgError(L, index, "number");
    return static_cast<T>(v);
  }
  static int Score(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TNUMBER) return 0;
    return lua_isinteger(L, index) ? 1 : 2;
  }
};

template <class T>
  requires std::is_enum_v<T>
struct LuaType<T> {
  using Underlying = std::underlying_type_t<T>;
  static void Push(lua_State* L, T v) { LuaType<Underlying>::Push(L, static_cast<Underlying>(v)); }
  static T Get(lua_State* L, int index) { return static_cast<T>(LuaType<Underlying>::Get(L, index)); }
  static int Score(lua_State* L, int index) { return LuaType<Underlying>::Score(L, index); }
};

inline int ScoreString(lua_State* L, int index) {
  const int type = lua_type(L, index);
  return type == LUA_TSTRING ? 2 : (type == LUA_TNUMBER ? 1 : 0);
}

// The string at index (numbers are turned into strings, as Lua does).
inline std::string_view RequireString(lua_State* L, int index) {
  if (ScoreString(L, index) == 0) ThrowArgError(L, index, "string");
  size_t length = 0;
  const char* s = lua_tolstring(L, index, &length);
  return {s, length};
}

template <>
struct LuaType<std::string> {
  static void Push(lua_State* L, const std::string& v) { lua_pushlstring(L, v.data(), v.size()); }
  static std::string Get(lua_State* L, int index) { return std::string(RequireString(L, index)); }
  static int Score(lua_State* L, int index) { return ScoreString(L, index); }
};

// Valid while the Lua string stays on the stack, that is for the bound call.
template <>
struct LuaType<std::string_view> {
  static void Push(lua_State* L, std::string_view v) { lua_pushlstring(L, v.data(), v.size()); }
  static std::string_view Get(lua_State* L, int index) { return RequireString(L, index); }
  static int Score(lua_State* L, int index) { return ScoreString(L, index); }
};

template <>
struct LuaType<const char*> {
  static void Push(lua_State* L, const char* v) { v ? (void)lua_pushstring(L, v) : lua_pushnil(L); }
  static const char* Get(lua_State* L, int index) {
    if (lua_isnoneornil(L, index)) return nullptr;
    return RequireString(L, index).data();
  }
  static int Score(lua_State* L, int index) { return lua_isnoneornil(L, index) ? 1 : ScoreString(L, index); }
};

// Byte arrays travel as Lua strings.
template <>
struct LuaType<std::vector<uint8_t>> {
  static void Push(lua_State* L, const std::vector<uint8_t>& v) {
    lua_pushlstring(L, reinterpret_cast<const char*>(v.data()), v.size());
  }
  static std::vector<uint8_t> Get(lua_State* L, int index) {
    std::string_view s = RequireString(L, index);
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  static int Score(lua_State* L, int index) { return ScoreString(L, index); }
};

template <>
struct LuaType<std::nullptr_t> {
  static void Push(lua_State* L, std::nullptr_t) { lua_pushnil(L); }
  static std::nullptr_t Get(lua_State*, int) { return nullptr; }
  static int Score(lua_State* L, int index) { return lua_isnoneornil(L, index) ? 2 : 0; }
};

// A parameter that takes whatever value the script passed, as its place on
// the stack, for members that look at the value themselves (IsNull, a type
// argument). Valid only during the call.
struct StackValue {
  lua_State* L;
  int index;
  int type() const { return lua_type(L, index); }
};

template <>
struct LuaType<StackValue> {
  static StackValue Get(lua_State* L, int index) { return {L, index}; }
  static int Score(lua_State*, int) { return 1; }
  static void Push(lua_State* L, const StackValue& v) {
    if (L == v.L) {
      lua_pushvalue(L, v.index);
    } else {
      lua_pushnil(L);
    }
  }
};

template <class T>
struct LuaType<std::optional<T>> {
  static void Push(lua_State* L, const std::optional<T>& v) {
    if (v) {
      LuaType<T>::Push(L, *v);
    } else {
      lua_pushnil(L);
    }
  }
  static std::optional<T> Get(lua_State* L, int index) {
    if (lua_isnoneornil(L, index)) return std::nullopt;
    return LuaType<T>::Get(L, index);
  }
  static int Score(lua_State* L, int index) { return lua_isnoneornil(L, index) ? 1 : LuaType<T>::Score(L, index); }
};

// Pushes a C++ value whatever its form, as a member's result or a callback's
// argument: a non-const reference to a host object goes out as that object,
// anything else as its value.
template <class A>
void PushAny(lua_State* L, A&& value) {
  using Plain = std::remove_cvref_t<A>;
  if constexpr (std::is_array_v<Plain>) {
    LuaType<const char*>::Push(L, value);  // string literals
  } else if constexpr (std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>> && ObjectType<Plain>) {
    PushPointer(L, &value);
  } else {
    LuaType<Plain>::Push(L, std::forward<A>(value));
  }
}

inline void CheckStackRoom(lua_State* L, int extra) {
  if (!lua_checkstack(L, extra)) throw ArgError("Lua stack overflow");
}

template <class T>
struct LuaType<std::vector<T>> {
  static void Push(lua_State* L, const std::vector<T>& v) {
    CheckStackRoom(L, 2);
    lua_createtable(L, static_cast<int>(v.size()), 0);
    lua_Integer i = 0;
    for (const T& item : v) {
      LuaType<T>::Push(L, item);
      lua_rawseti(L, -2, ++i);
    }
  }
  static std::vector<T> Get(lua_State* L, int index) {
    if (!lua_istable(L, index)) ThrowArgError(L, index, "table");
    index = lua_absindex(L, index);
    CheckStackRoom(L, 2);
    const lua_Unsigned count = lua_rawlen(L, index);
    std::vector<T> out;
    out.reserve(count);
    for (lua_Unsigned i = 1; i <= count; ++i) {
      lua_rawgeti(L, index, static_cast<lua_Integer>(i));
      try {
        out.push_back(LuaType<T>::Get(L, -1));
      } catch (const ArgError& e) {
        throw ArgError(std::string(e.what()) + " in element " + std::to_string(i));
      }
      lua_pop(L, 1);
    }
    return out;
  }
  static int Score(lua_State* L, int index) { return lua_istable(L, index) ? 2 : 0; }
};

template <class Map>
struct LuaMapType {
  using K = typename Map::key_type;
  using V = typename Map::mapped_type;
  static void Push(lua_State* L, const Map& m) {
    CheckStackRoom(L, 3);
    lua_createtable(L, 0, static_cast<int>(m.size()));
    for (const auto& [key, value] : m) {
      LuaType<K>::Push(L, key);
      LuaType<V>::Push(L, value);
      lua_rawset(L, -3);
    }
  }
  static Map Get(lua_State* L, int index) {
    if (!lua_istable(L, index)) ThrowArgError(L, index, "table");
    index = lua_absindex(L, index);
    CheckStackRoom(L, 4);
    Map out;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
      // Convert a copy of the key: turning the key itself into a string would
      // break the traversal.
      lua_pushvalue(L, -2);
      K key = LuaType<K>::Get(L, -1);
      V value = LuaType<V>::Get(L, -2);
      out.insert_or_assign(std::move(key), std::move(value));
      lua_pop(L, 2);
    }
    return out;
  }
  static int Score(lua_State* L, int index) { return lua_istable(L, index) ? 2 : 0; }
};

template <class K, class V, class C, class A>
struct LuaType<std::map<K, V, C, A>> : LuaMapType<std::map<K, V, C, A>> {};
template <class K, class V, class H, class E, class A>
struct LuaType<std::unordered_map<K, V, H, E, A>> : LuaMapType<std::unordered_map<K, V, H, E, A>> {};

template <class T>
inline constexpr bool kIsTuple = false;
template <class... T>
inline constexpr bool kIsTuple<std::tuple<T...>> = true;
template <class A, class B>
inline constexpr bool kIsTuple<std::pair<A, B>> = true;

// Pushes a function's result; a std::tuple or std::pair becomes several results.
template <class R>
int PushResult(lua_State* L, R&& value) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (kIsTuple<Plain>) {
    CheckStackRoom(L, static_cast<int>(std::tuple_size_v<Plain>));
    std::apply([L](auto&&... item) { (PushAny(L, std::forward<decltype(item)>(item)), ...); }, std::forward<R>(value));
    return static_cast<int>(std::tuple_size_v<Plain>);
  } else {
    PushAny(L, std::forward<R>(value));
    return 1;
  }
}

// Convenience for hand-written bindings.
template <class T>
void Push(lua_State* L, T&& value) {
  PushAny(L, std::forward<T>(value));
}
template <class T>
T Get(lua_State* L, int index) {
  return LuaType<T>::Get(L, index);
}

}  // namespace lua
