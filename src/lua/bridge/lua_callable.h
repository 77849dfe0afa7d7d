// C++ callables as Lua functions.
// Thread: the thread that runs the interpreter.
// Any function pointer, member function pointer or lambda becomes a Lua
// function whose arguments are read with LuaType (a member function takes its
// object as the first argument, as obj:Method(...) passes it). Several
// callables under one name form an overload set: the one whose parameters fit
// the arguments best is called (exact count first, then exact types over
// conversions, then the earliest added; trailing parameters that take nil,
// such as std::optional or lua::Nullable, may be left out). Object
// parameters (T&, T*, std::shared_ptr<T>, weak handles) require a live
// object unless declared lua::Nullable<T>.
// A callable that throws does not unwind through Lua: the exception is caught
// in the dispatcher and, once every C++ object of the call is destroyed, the
// message is raised as a Lua error at the caller's position.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "lua/bridge/lua_error.h"
#include "lua/bridge/lua_function.h"
#include "lua/bridge/lua_types.h"

namespace lua {

class Callable {
 public:
  static constexpr int kExactCountBonus = 1000;
  virtual ~Callable() = default;
  // 0 when the arguments on the stack do not fit, else higher for a better fit.
  virtual int Score(lua_State* L) const = 0;
  // Reads the arguments, calls, pushes the results and returns their count.
  virtual int Call(lua_State* L) const = 0;
  // A short description of the parameters, for error messages.
  virtual std::string Parameters() const = 0;
};

// Signature of a callable: its result and its parameters, a member function's
// object first.
template <class F>
struct FunctionTraits;
template <class R, class... A>
struct FunctionTraits<R (*)(A...)> {
  using Result = R;
  using Params = std::tuple<A...>;
};
template <class R, class... A>
struct FunctionTraits<R (*)(A...) noexcept> : FunctionTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...)> {
  using Result = R;
  using Params = std::tuple<C&, A...>;
};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...) const> {
  using Result = R;
  using Params = std::tuple<const C&, A...>;
};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...) noexcept> : FunctionTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...) const noexcept> : FunctionTraits<R (C::*)(A...) const> {};

template <class T>
struct DropFirst;
template <class H, class... T>
struct DropFirst<std::tuple<H, T...>> {
  using type = std::tuple<T...>;
};

// A lambda's operator() describes the lambda's own parameters (no object).
template <class F>
  requires requires { &F::operator(); }
struct FunctionTraits<F> {
  using Call = FunctionTraits<decltype(&F::operator())>;
  using Result = typename Call::Result;
  using Params = typename DropFirst<typename Call::Params>::type;
};

// How one parameter is read: references to host objects are kept as pointers,
// everything else as a value.
template <class A>
struct ParamOf {
  using Plain = std::remove_cvref_t<A>;
  using Stored = Plain;
  static Stored Read(lua_State* L, int index) { return LuaType<Plain>::Get(L, index); }
  static int Score(lua_State* L, int index) { return LuaType<Plain>::Score(L, index); }
  static decltype(auto) Pass(Stored& s) {
    if constexpr (std::is_rvalue_reference_v<A> || !std::is_reference_v<A>) {
      return std::move(s);
    } else {
      return static_cast<A>(s);
    }
  }
};
template <class A>
  requires(std::is_reference_v<A> && ObjectType<std::remove_cvref_t<A>>)
struct ParamOf<A> {
  using Plain = std::remove_cvref_t<A>;
  using Stored = Plain*;
  static Stored Read(lua_State* L, int index) { return RequireObject<Plain>(L, index, false); }
  static int Score(lua_State* L, int index) { return ScoreObject(L, index, &ClassOf<Plain>(), false); }
  static A Pass(Stored& s) { return static_cast<A>(*s); }
};

// Host objects passed by pointer, shared pointer or weak handle must be live:
// nil or a destroyed object raises "bad argument #n to 'Member' (...)"
// before the member runs, so no binding ever receives a null object it did
// not ask for. A parameter that may be none is declared lua::Nullable<T>.
template <class P>
struct RequiredObjectOf {
  static constexpr bool kRequired = false;
};
template <class T>
  requires ObjectType<std::remove_cv_t<T>>
struct RequiredObjectOf<T*> {
  static constexpr bool kRequired = true;
  using Element = std::remove_cv_t<T>;
};
template <class T>
  requires ObjectType<std::remove_cv_t<T>>
struct RequiredObjectOf<std::shared_ptr<T>> {
  static constexpr bool kRequired = true;
  using Element = std::remove_cv_t<T>;
};
template <WeakHandle H>
struct RequiredObjectOf<H> {
  static constexpr bool kRequired = true;
  using Element = std::remove_cv_t<typename WeakHandleTraits<H>::Element>;
};

template <class A>
  requires(!std::is_reference_v<A> && RequiredObjectOf<std::remove_cv_t<A>>::kRequired)
struct ParamOf<A> {
  using Plain = std::remove_cv_t<A>;
  using Element = typename RequiredObjectOf<Plain>::Element;
  using Stored = Plain;
  static Stored Read(lua_State* L, int index) {
    RequireObject<Element>(L, index, false);
    return LuaType<Plain>::Get(L, index);
  }
  static int Score(lua_State* L, int index) { return ScoreObject(L, index, &ClassOf<Element>(), false); }
  static Stored Pass(Stored& s) { return std::move(s); }
};

std::string TypeListOf(lua_State* L);

// T* as Nullable<T>, anything else as itself.
template <class A>
struct LenientOf {
  using type = A;
};
template <class T>
  requires RequiredObjectOf<T*>::kRequired
struct LenientOf<T*> {
  using type = Nullable<T>;
};
template <class A>
using LenientParam = typename LenientOf<A>::type;
template <class A, class V>
decltype(auto) PassLenient(V& value) {
  if constexpr (std::is_same_v<LenientParam<A>, A>) {
    return static_cast<A&&>(value);
  } else {
    return static_cast<A>(value.get());
  }
}

template <class F, class R, class Params>
class CallableOf;

template <class F, class R, class... A>
class CallableOf<F, R, std::tuple<A...>> final : public Callable {
 public:
  explicit CallableOf(F f) : f_(std::move(f)) {}

  // Missing trailing arguments read as none, which only parameters that take
  // nil accept; an exact argument count outweighs any type preference.
  int Score(lua_State* L) const override {
    const int given = lua_gettop(L);
    if (given > static_cast<int>(sizeof...(A))) return 0;
    const int score = ScoreAll(L, std::index_sequence_for<A...>{});
    return score == 0 ? 0 : score + (given == static_cast<int>(sizeof...(A)) ? kExactCountBonus : 0);
  }

  int Call(lua_State* L) const override { return CallWith(L, std::index_sequence_for<A...>{}); }

  std::string Parameters() const override { return std::to_string(sizeof...(A)) + " argument(s)"; }

 private:
  template <size_t... I>
  static int ScoreAll(lua_State* L, std::index_sequence<I...>) {
    (void)L;  // unused without parameters
    int total = 1;
    bool fits = true;
    ((fits = fits && Add(ParamOf<A>::Score(L, static_cast<int>(I) + 1), total)), ...);
    return fits ? total : 0;
  }
  static bool Add(int score, int& total) {
    total += score;
    return score > 0;
  }

  template <size_t... I>
  int CallWith(lua_State* L, std::index_sequence<I...>) const {
    // Braced initialisation reads the arguments left to right.
    std::tuple<typename ParamOf<A>::Stored...> stored{ParamOf<A>::Read(L, static_cast<int>(I) + 1)...};
    (void)stored;  // unused when there are no parameters
    if constexpr (std::is_void_v<R>) {
      std::invoke(f_, ParamOf<A>::Pass(std::get<I>(stored))...);
      return 0;
    } else {
      decltype(auto) result = std::invoke(f_, ParamOf<A>::Pass(std::get<I>(stored))...);
      return PushResult(L, std::forward<decltype(result)>(result));
    }
  }

  F f_;
};

template <class F>
std::unique_ptr<Callable> MakeCallable(F f) {
  using Traits = FunctionTraits<std::remove_cvref_t<F>>;
  return std::make_unique<CallableOf<std::remove_cvref_t<F>, typename Traits::Result, typename Traits::Params>>(
      std::move(f));
}

// Pushes a Lua function that dispatches to `callable`; `name` appears in errors.
void PushCallable(lua_State* L, std::string name, std::unique_ptr<Callable> callable);

// table[key] = callable; when table[key] already is a bridge function, the
// callable joins its overload set instead.
void SetCallable(lua_State* L, int table, const char* key, std::string name, std::unique_ptr<Callable> callable);

// Lua functions become std::function (calling them as LuaFunction::Call does);
// a std::function pushed to Lua becomes a function, or gives back the
// script's own function when it was made from one.
template <class R, class... A>
struct LuaType<std::function<R(A...)>> {
  using Function = std::function<R(A...)>;
  static void Push(lua_State* L, const Function& f) {
    if (!f) return lua_pushnil(L);
    if (const auto* callback = f.template target<LuaCallback<R, A...>>()) {
      callback->function.Push(L);
      return;
    }
    // A host callback called from Lua takes what its host caller would pass,
    // none for an object included.
    PushCallable(L, "function", MakeCallable([f](LenientParam<A>... args) -> R { return f(PassLenient<A>(args)...); }));
  }
  static Function Get(lua_State* L, int index) {
    LuaFunction function = LuaFunction::FromStack(L, index);
    if (!function) return {};
    return LuaCallback<R, A...>{std::move(function)};
  }
  static int Score(lua_State* L, int index) { return LuaType<LuaFunction>::Score(L, index); }
};

}  // namespace lua
