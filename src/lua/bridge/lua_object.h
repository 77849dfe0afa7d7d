// Host objects as Lua userdata.
// Thread: the thread that runs the interpreter; class descriptions are filled
// on the main thread while bindings register, before scripts run.
// A userdata owns one holder: shared ownership (std::shared_ptr), a weak handle
// (any type with `T* Get()` that reads null once the object is destroyed), a
// copied value, or a borrowed pointer for objects that outlive every state.
// A held object that is gone reads as null: members called on it raise a Lua
// error, `IsNullObject` reports true, and pointer arguments receive nullptr.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include <lua.hpp>

namespace lua {

// What the bridge knows of one C++ class: its script name and its bases, so a
// pointer can be moved between a class and its bases (both ways when the
// class is polymorphic).
struct ClassInfo {
  struct BaseLink {
    ClassInfo* base;
    void* (*up)(void*);    // derived* -> base*
    void* (*down)(void*);  // base* -> derived*, null when that object is not one; null if not polymorphic
  };
  std::string name;
  std::type_index type;
  std::vector<BaseLink> bases;
  bool named = false;  // name set by a registration (else the C++ type name)
};

namespace detail {
ClassInfo& ClassFor(const std::type_info& type);
}  // namespace detail

// The one description of T, shared by every state.
template <class T>
ClassInfo& ClassOf() {
  static ClassInfo& info = detail::ClassFor(typeid(std::remove_cv_t<T>));
  return info;
}

// The registered class of a dynamic type, or null.
ClassInfo* FindClass(const std::type_info& type);

template <class Derived, class Base>
void LinkBase() {
  static_assert(std::is_base_of_v<Base, Derived>);
  void* (*down)(void*) = nullptr;
  if constexpr (std::is_polymorphic_v<Base>) {
    down = [](void* p) -> void* { return dynamic_cast<Derived*>(static_cast<Base*>(p)); };
  }
  ClassInfo& derived = ClassOf<Derived>();
  for (const auto& link : derived.bases) {
    if (link.base == &ClassOf<Base>()) return;
  }
  derived.bases.push_back(
      {&ClassOf<Base>(), [](void* p) -> void* { return static_cast<Base*>(static_cast<Derived*>(p)); }, down});
}

// Moves a pointer to an object of class `from` to class `to`; null when the
// classes are unrelated or the object is not a `to`.
void* CastPointer(void* p, const ClassInfo* from, const ClassInfo* to);

// Weak handles: a type whose `Get()` returns `element_type*` and reads null
// once the object is destroyed. Specialize to adopt a handle type that lacks
// `element_type`.
template <class H>
struct WeakHandleTraits {
  static constexpr bool enabled = false;
};
template <class H>
  requires requires(const H& h) {
    typename H::element_type;
    { h.Get() } -> std::convertible_to<const typename H::element_type*>;
  }
struct WeakHandleTraits<H> {
  static constexpr bool enabled = true;
  using Element = typename H::element_type;
};
template <class H>
concept WeakHandle = WeakHandleTraits<std::remove_cv_t<H>>::enabled;

// How a raw `T*` handed to scripts is held. By default it is borrowed (the
// object must outlive the state); specialize with
//   static SomeHandle Make(T* p);
// so objects with a registry of their own are held weakly instead.
template <class T>
struct PointerHandle {};
template <class T>
concept HasPointerHandle = requires(T* p) { PointerHandle<T>::Make(p); };

class ObjectHolder {
 public:
  explicit ObjectHolder(const ClassInfo* cls) : cls_(cls) {}
  virtual ~ObjectHolder() = default;
  // The object as a pointer of class cls(), null once it is gone.
  virtual void* Get() const = 0;
  // Shared ownership of the object, when it is held that way.
  virtual std::shared_ptr<void> Shared() const { return {}; }
  const ClassInfo* cls() const { return cls_; }

 private:
  const ClassInfo* cls_;
};

template <class T>
class SharedHolder final : public ObjectHolder {
 public:
  explicit SharedHolder(std::shared_ptr<T> p) : ObjectHolder(&ClassOf<T>()), p_(std::move(p)) {}
  void* Get() const override { return const_cast<std::remove_cv_t<T>*>(p_.get()); }
  std::shared_ptr<void> Shared() const override { return std::const_pointer_cast<std::remove_cv_t<T>>(p_); }

 private:
  std::shared_ptr<T> p_;
};

template <class H>
class HandleHolder final : public ObjectHolder {
 public:
  using Element = typename WeakHandleTraits<H>::Element;
  explicit HandleHolder(H h) : ObjectHolder(&ClassOf<Element>()), h_(std::move(h)) {}
  void* Get() const override { return const_cast<std::remove_cv_t<Element>*>(h_.Get()); }

 private:
  H h_;
};

template <class T>
class ValueHolder final : public ObjectHolder {
 public:
  template <class... A>
  explicit ValueHolder(A&&... a) : ObjectHolder(&ClassOf<T>()), value_(std::forward<A>(a)...) {}
  void* Get() const override { return const_cast<T*>(&value_); }

 private:
  T value_;
};

template <class T>
class BorrowedHolder final : public ObjectHolder {
 public:
  explicit BorrowedHolder(T* p) : ObjectHolder(&ClassOf<T>()), p_(p) {}
  void* Get() const override { return const_cast<std::remove_cv_t<T>*>(p_); }

 private:
  T* p_;
};

// The head of every object userdata; the holder follows it.
struct ObjectBox {
  uint64_t magic;
  ObjectHolder* holder;
  const ClassInfo* dynamic;  // the most derived registered class, for members
};
inline constexpr uint64_t kObjectBoxMagic = 0x7e3b0a55c1d2f00dULL;

// Our object userdata at index, or null for any other value.
ObjectBox* ToBox(lua_State* L, int index);

// Pushes the metatable of a class in this state, creating a bare one (no
// members yet) when the class was not registered here.
void PushClassMetatable(lua_State* L, const ClassInfo* cls);

// The class whose members a pushed object shows: the registered class of its
// dynamic type when that is derived from `cls`, else `cls`.
const ClassInfo* MostDerived(const ClassInfo* cls, void* p, const std::type_info& dynamicType);

// Pushes a new userdata holding `Holder(args...)`.
template <class Holder, class... A>
void PushHolder(lua_State* L, const ClassInfo* dynamic, A&&... args) {
  static_assert(alignof(Holder) <= alignof(void*), "object holders must fit the userdata alignment");
  void* memory = lua_newuserdatauv(L, sizeof(ObjectBox) + sizeof(Holder), 0);
  auto* box = static_cast<ObjectBox*>(memory);
  box->magic = 0;
  box->holder = new (static_cast<char*>(memory) + sizeof(ObjectBox)) Holder(std::forward<A>(args)...);
  box->dynamic = dynamic;
  box->magic = kObjectBoxMagic;
  PushClassMetatable(L, dynamic);
  lua_setmetatable(L, -2);
}

template <class T>
const ClassInfo* DynamicClassOf(T* p) {
  if constexpr (std::is_polymorphic_v<T>) {
    return MostDerived(&ClassOf<T>(), const_cast<std::remove_cv_t<T>*>(p), typeid(*p));
  } else {
    return &ClassOf<T>();
  }
}

// Pushes a raw pointer the way its class asks (weakly or borrowed); nil for null.
template <class T>
void PushPointer(lua_State* L, T* p) {
  using Plain = std::remove_cv_t<T>;
  if (p == nullptr) {
    lua_pushnil(L);
  } else if constexpr (HasPointerHandle<Plain>) {
    auto handle = PointerHandle<Plain>::Make(const_cast<Plain*>(p));
    PushHolder<HandleHolder<decltype(handle)>>(L, DynamicClassOf(p), std::move(handle));
  } else {
    PushHolder<BorrowedHolder<Plain>>(L, DynamicClassOf(p), const_cast<Plain*>(p));
  }
}

template <class T>
void PushShared(lua_State* L, std::shared_ptr<T> p) {
  if (!p) return lua_pushnil(L);
  const ClassInfo* dynamic = DynamicClassOf(p.get());
  PushHolder<SharedHolder<T>>(L, dynamic, std::move(p));
}

template <class H>
void PushHandle(lua_State* L, H handle) {
  auto* p = handle.Get();
  if (p == nullptr) return lua_pushnil(L);
  const ClassInfo* dynamic = DynamicClassOf(p);
  PushHolder<HandleHolder<H>>(L, dynamic, std::move(handle));
}

template <class T>
void PushValue(lua_State* L, T value) {
  PushHolder<ValueHolder<T>>(L, &ClassOf<T>(), std::move(value));
}

enum class ObjectState { NotObject, Gone, WrongClass, Ok };

// Looks at the value at index as an object of class `cls`.
ObjectState ReadObject(lua_State* L, int index, const ClassInfo* cls, void** out);

template <class T>
T* ToObject(lua_State* L, int index) {
  void* p = nullptr;
  return ReadObject(L, index, &ClassOf<T>(), &p) == ObjectState::Ok ? static_cast<T*>(p) : nullptr;
}

// True for none, nil, and an object userdata whose object is gone.
bool IsNullObject(lua_State* L, int index);

}  // namespace lua
