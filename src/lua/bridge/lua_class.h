// Registering host classes, enumerations and events with a state.
// Thread: the thread that runs the interpreter, normally inside a binding
// function passed to AddBindings (lua_state.h).
// A builder fills the state's tables while it lives and leaves the stack as
// it found it when destroyed; use it as one statement or one scope:
//
//   lua::Class<Channel>(L, "NetLib.Channel")           // Host.Channel and Host.NetLib.Channel
//       .Base<ChannelBase>()                             // the base's members are reachable too
//       .SharedConstructor<std::string>()                // Host.Channel.New("a"), Host.Channel("a")
//       .Method("Send", &Channel::Send)                  // ch:Send(bytes)
//       .Method("Score", lua::Overload<int() const>(&Channel::Score))       // overloads: same name,
//       .Method("Score", lua::Overload<int(int) const>(&Channel::Score))    // chosen per call
//       .Method("Twice", [](Channel& c, int n) { return c.Score(n) * 2; })  // a lambda: object first
//       .Static("Parse", &Channel::Parse)                // Host.Channel.Parse(text)
//       .Property("Port", &Channel::port)                // ch.Port, ch.Port = 80 (a data member)
//       .Property("Name", &Channel::Name)                // read-only through a getter
//       .Property("Size", &Channel::GetSize, &Channel::SetSize)
//       .StaticProperty("Instance", &Channel::Instance)  // Host.Channel.Instance
//       .StaticVariable("MaxRetry", &Channel::MaxRetry)  // read and written in place
//       .Constant("Version", 2)
//       .MetaMethod("__lt", [](const Channel& a, const Channel& b) { return a.Score() < b.Score(); })
//       .Event("OnClosed", &Channel::OnClosed)           // ch.OnClosed:Add(fn) / :Remove(fn)
//       .StaticEvent("OnAny", &Channel::s_onAny);        // Host.Channel.OnAny:Add(fn)
//   lua::Enum<ResultCode>(L, "NetLib.ResultCode").Value("Ok", ResultCode::Ok).Value("Timeout", ResultCode::Timeout);
//
// Each member is recorded with its kind as it is registered (lua_api.h), so
// `tembra-host --lua-api` lists what scripts really get.
// Registration never throws; registering the same class again (from another
// binding file) adds to the same tables. A member that throws raises a Lua
// error with the exception's message at the script's line.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <lua.hpp>

#include "lua/bridge/host_event.h"
#include "lua/bridge/lua_api.h"
#include "lua/bridge/lua_callable.h"
#include "lua/bridge/lua_function.h"
#include "lua/bridge/lua_members.h"
#include "lua/bridge/lua_object.h"
#include "lua/bridge/lua_types.h"

namespace lua {

// Picks one of a set of overloaded member functions:
//   lua::Overload<int(int) const>(&Channel::Score)
template <class Signature, class C>
constexpr auto Overload(Signature C::*member) {
  return member;
}
// The same for overloaded free functions: lua::Overload<int(int)>(&Score)
template <class Signature>
constexpr auto Overload(Signature* function) {
  return function;
}

namespace detail {
// Puts the value at `index` in Host under the last part of `path` (unless
// that short name is taken) and under the whole dotted path.
void PublishToHost(lua_State* L, std::string_view path, int index);
// "NetLib.ResultCode" -> "ResultCode"
std::string_view ShortName(std::string_view path);
// False for the metatable fields the bridge itself relies on.
bool IsOverridableMetaMethod(std::string_view name);
void LogRefusedMetaMethod(const std::string& className, const char* name);
}  // namespace detail

// What obj.Event evaluates to: a handle with Add(fn) and Remove(fn) on the
// host event, which it finds again on each use (the owner may be gone).
template <class... A>
class EventHandle {
 public:
  using EventType = host::Event<A...>;
  using Resolver = std::function<EventType*()>;
  explicit EventHandle(Resolver resolve) : resolve_(std::move(resolve)) {}

  void Add(const LuaFunction& function) const {
    if (!function) throw ArgError("Event:Add expects a function");
    Resolve()->Add(LuaCallback<void, A...>{function}, function.Key());
  }
  bool Remove(const LuaFunction& function) const { return function && Resolve()->Remove(function.Key()); }
  size_t Count() const { return Resolve()->Count(); }

  static void Register(lua_State* L);

 private:
  EventType* Resolve() const {
    EventType* event = resolve_ ? resolve_() : nullptr;
    if (event == nullptr) throw ArgError("the object that owns this event has been destroyed");
    return event;
  }
  Resolver resolve_;
};

// Reads the owner object at index 1 and pushes a handle on one of its events.
template <class T, class... A>
class MemberEventGetter final : public Callable {
 public:
  using EventType = host::Event<A...>;
  explicit MemberEventGetter(EventType T::*member) : member_(member) {}
  int Score(lua_State* L) const override { return lua_gettop(L) == 1 ? 1 : 0; }
  std::string Parameters() const override { return "1 argument(s)"; }
  int Call(lua_State* L) const override {
    RequireObject<T>(L, 1, false);
    LuaRef owner = LuaRef::FromStack(L, 1);
    EventType T::*member = member_;
    EventHandle<A...>::Register(L);
    PushValue(L, EventHandle<A...>([owner, member]() -> EventType* {
      lua_State* S = owner.state();
      if (S == nullptr) return nullptr;
      owner.Push(S);
      T* object = ToObject<T>(S, -1);
      lua_pop(S, 1);
      return object != nullptr ? &(object->*member) : nullptr;
    }));
    return 1;
  }

 private:
  EventType T::*member_;
};

template <class... A>
class StaticEventGetter final : public Callable {
 public:
  using EventType = host::Event<A...>;
  explicit StaticEventGetter(EventType* event) : event_(event) {}
  int Score(lua_State* L) const override { return lua_gettop(L) == 0 ? 1 : 0; }
  std::string Parameters() const override { return "0 argument(s)"; }
  int Call(lua_State* L) const override {
    EventType* event = event_;
    EventHandle<A...>::Register(L);
    PushValue(L, EventHandle<A...>([event]() { return event; }));
    return 1;
  }

 private:
  EventType* event_;
};

template <class T>
class Class {
 public:
  // `path` is the script name, dotted for a namespace; an empty path
  // registers the members without publishing the class in Host.
  Class(lua_State* L, std::string_view path) : L_(L), top_(lua_gettop(L)) {
    ClassInfo& info = ClassOf<T>();
    if (!info.named && !path.empty()) {
      info.name = std::string(path);
      info.named = true;
    }
    detail::RecordClass(info, path);
    PushClassMetatable(L, &info);
    metatable_ = lua_gettop(L);
    lua_getfield(L, metatable_, "__statics");
    statics_ = lua_gettop(L);
    if (!path.empty()) detail::PublishToHost(L, path, statics_);
  }
  ~Class() { lua_settop(L_, top_); }
  Class(const Class&) = delete;
  Class& operator=(const Class&) = delete;

  template <class B>
  Class& Base() {
    LinkBase<T, B>();
    return *this;
  }

  // Host.X.New(args...) and Host.X(args...) make a copy-held T.
  template <class... A>
  Class& Constructor() {
    return Static("New", [](A... args) { return Make(std::forward<A>(args)...); });
  }
  // The same, holding the new T by shared ownership.
  template <class... A>
  Class& SharedConstructor() {
    return Static("New", [](A... args) {
      if constexpr (std::is_constructible_v<T, A...>) {
        return std::make_shared<T>(std::forward<A>(args)...);
      } else {
        return std::shared_ptr<T>(new T{std::forward<A>(args)...});
      }
    });
  }

  template <class F>
  Class& Method(const char* name, F f) {
    Record(name, MemberKind::Method);
    return AddTo("__methods", name, MakeCallable(std::move(f)));
  }
  // A hand-written function; it must keep its own stack balanced and raise
  // errors only outside any scope holding C++ objects.
  Class& RawMethod(const char* name, lua_CFunction f) {
    Record(name, MemberKind::Method);
    return RawTo("__methods", name, f);
  }

  template <class F>
  Class& Static(const char* name, F f) {
    Record(name, MemberKind::Static);
    SetCallable(L_, statics_, name, Qualified(name), MakeCallable(std::move(f)));
    return *this;
  }
  Class& RawStatic(const char* name, lua_CFunction f) {
    Record(name, MemberKind::Static);
    lua_pushstring(L_, name);
    lua_pushcfunction(L_, f);
    lua_rawset(L_, statics_);
    return *this;
  }

  // A constant field of the class table.
  template <class V>
  Class& Constant(const char* name, const V& value) {
    RecordField(name, MemberKind::Static, false);
    lua_pushstring(L_, name);
    PushAny(L_, value);
    lua_rawset(L_, statics_);
    return *this;
  }

  // A data member (of T or of a base): readable, and writable unless it is const.
  template <class M, class C>
    requires(std::is_member_object_pointer_v<M C::*> && std::is_base_of_v<C, T>)
  Class& Property(const char* name, M C::*member) {
    RecordField(name, MemberKind::Property, !std::is_const_v<M>);
    AddTo("__getters", name, MakeCallable([member](const T& self) -> const M& { return self.*member; }));
    if constexpr (!std::is_const_v<M>) {
      AddTo("__setters", name, MakeCallable([member](T& self, M value) { self.*member = std::move(value); }));
    }
    return *this;
  }
  // A read-only property through a getter (a const member function or a
  // callable taking the object).
  template <class G>
    requires(!std::is_member_object_pointer_v<G>)
  Class& Property(const char* name, G getter) {
    RecordField(name, MemberKind::Property, false);
    return AddTo("__getters", name, MakeCallable(std::move(getter)));
  }
  template <class G, class S>
  Class& Property(const char* name, G getter, S setter) {
    RecordField(name, MemberKind::Property, true);
    AddTo("__getters", name, MakeCallable(std::move(getter)));
    return AddTo("__setters", name, MakeCallable(std::move(setter)));
  }

  template <class G>
  Class& StaticProperty(const char* name, G getter) {
    RecordField(name, MemberKind::Static, false);
    return AddTo("__sgetters", name, MakeCallable(std::move(getter)));
  }
  template <class G, class S>
  Class& StaticProperty(const char* name, G getter, S setter) {
    RecordField(name, MemberKind::Static, true);
    AddTo("__sgetters", name, MakeCallable(std::move(getter)));
    return AddTo("__ssetters", name, MakeCallable(std::move(setter)));
  }
  // A static variable, read and written in place.
  template <class V>
  Class& StaticVariable(const char* name, V* variable) {
    RecordField(name, MemberKind::Static, !std::is_const_v<V>);
    AddTo("__sgetters", name, MakeCallable([variable]() -> const V& { return *variable; }));
    if constexpr (!std::is_const_v<V>) {
      AddTo("__ssetters", name, MakeCallable([variable](V value) { *variable = std::move(value); }));
    }
    return *this;
  }

  // A metamethod of the objects: "__add", "__eq", "__lt", "__le", "__unm",
  // "__len", "__concat", "__call", "__tostring" and the like. Value types
  // want "__eq": by default two objects are equal when they are the same
  // host object, which two copies never are.
  template <class F>
  Class& MetaMethod(const char* name, F f) {
    if (!detail::IsOverridableMetaMethod(name)) {
      detail::LogRefusedMetaMethod(ClassOf<T>().name, name);
      return *this;
    }
    SetCallable(L_, metatable_, name, Qualified(name), MakeCallable(std::move(f)));
    return *this;
  }

  template <class... A>
  Class& Event(const char* name, host::Event<A...> T::*member) {
    Record(name, MemberKind::Event);
    return AddTo("__getters", name, std::make_unique<MemberEventGetter<T, A...>>(member));
  }
  template <class... A>
  Class& StaticEvent(const char* name, host::Event<A...>* event) {
    detail::RecordMember(ClassOf<T>(), name, MemberKind::Event, false, false, true);
    return AddTo("__sgetters", name, std::make_unique<StaticEventGetter<A...>>(event));
  }

 private:
  std::string Qualified(const char* name) const { return ClassOf<T>().name + "." + name; }
  static void Record(const char* name, MemberKind kind) { detail::RecordMember(ClassOf<T>(), name, kind); }
  // A member read as a field: a property, a static property or a constant.
  static void RecordField(const char* name, MemberKind kind, bool writable) {
    detail::RecordMember(ClassOf<T>(), name, kind, true, writable);
  }

  // T(args...) or, for an aggregate, T{args...}.
  template <class... A>
  static T Make(A&&... args) {
    if constexpr (std::is_constructible_v<T, A...>) {
      return T(std::forward<A>(args)...);
    } else {
      return T{std::forward<A>(args)...};
    }
  }

  Class& AddTo(const char* table, const char* name, std::unique_ptr<Callable> callable) {
    lua_getfield(L_, metatable_, table);
    SetCallable(L_, -1, name, Qualified(name), std::move(callable));
    lua_pop(L_, 1);
    return *this;
  }
  Class& RawTo(const char* table, const char* name, lua_CFunction f) {
    lua_getfield(L_, metatable_, table);
    lua_pushcfunction(L_, f);
    lua_setfield(L_, -2, name);
    lua_pop(L_, 1);
    return *this;
  }

  lua_State* L_;
  int top_;
  int metatable_ = 0;
  int statics_ = 0;
};

template <class... A>
void EventHandle<A...>::Register(lua_State* L) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &ClassOf<EventHandle>()) == LUA_TTABLE) {
    lua_pop(L, 1);
    return;
  }
  lua_pop(L, 1);
  ClassOf<EventHandle>().name = "Event";
  Class<EventHandle>(L, "")
      .Method("Add", &EventHandle::Add)
      .Method("Remove", &EventHandle::Remove)
      .Property("Count", &EventHandle::Count);
}

// An enumeration as a table of integers; the enum type itself travels as its
// integer value.
template <class E>
  requires std::is_enum_v<E>
class Enum {
 public:
  Enum(lua_State* L, std::string_view path) : L_(L), top_(lua_gettop(L)) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &ClassOf<E>()) != LUA_TTABLE) {
      lua_pop(L, 1);
      lua_newtable(L);
      lua_pushvalue(L, -1);
      lua_rawsetp(L, LUA_REGISTRYINDEX, &ClassOf<E>());
    }
    table_ = lua_gettop(L);
    detail::RecordEnum(ClassOf<E>(), path);
    detail::PublishToHost(L, path, table_);
  }
  ~Enum() { lua_settop(L_, top_); }
  Enum(const Enum&) = delete;
  Enum& operator=(const Enum&) = delete;

  Enum& Value(const char* name, E value) {
    detail::RecordEnumValue(ClassOf<E>(), name, static_cast<int64_t>(value));
    lua_pushstring(L_, name);
    LuaType<E>::Push(L_, value);
    lua_rawset(L_, table_);
    return *this;
  }

 private:
  lua_State* L_;
  int top_;
  int table_ = 0;
};

// The class of a class table (Host.Name) at index, for members that take a
// type, or null.
inline const ClassInfo* ClassOfTable(lua_State* L, int index) { return detail::ClassOfTable(L, index); }

}  // namespace lua
