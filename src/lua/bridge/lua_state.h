// Opening interpreters for the host, and what outlives them.
// Thread: main thread (states are created, used and closed there).
// `ScriptState` owns its lua_State and closes it on destruction. Host objects
// that keep script functions hold a `StateAnchor`, which reads as gone once
// the state is closed, so they may be destroyed or called at any time after.
// Bindings are registered process-wide with `AddBindings` before states open;
// each new state runs every registered binding function to fill `Host`.
#pragma once

#include <memory>
#include <string>

#include <lua.hpp>

namespace lua {

// Lives as long as anyone refers to it; `alive` drops to false when the
// interpreter closes (set by a finalizer run inside lua_close).
struct StateAnchor {
  lua_State* main = nullptr;
  bool alive = true;
};

// The anchor of L's interpreter, created on first use for any state.
std::shared_ptr<StateAnchor> AnchorOf(lua_State* L);

// Fills Host.* in a state; must not throw (log instead).
using BindingFunction = void (*)(lua_State* L);

// Adds a binding function for every state opened afterwards; adding the same
// function twice keeps one.
void AddBindings(BindingFunction function);

class ScriptState {
 public:
  ScriptState() = default;
  explicit ScriptState(lua_State* L) : L_(L) {}
  ScriptState(ScriptState&& other) noexcept : L_(other.L_) { other.L_ = nullptr; }
  ScriptState& operator=(ScriptState&& other) noexcept;
  ScriptState(const ScriptState&) = delete;
  ScriptState& operator=(const ScriptState&) = delete;
  ~ScriptState() { Close(); }

  lua_State* get() const { return L_; }
  explicit operator bool() const { return L_ != nullptr; }
  void Close();

 private:
  lua_State* L_ = nullptr;
};

// A new interpreter with the standard libraries, `print` going to the host
// log, "rapidjson" and "socket.core" in package.preload, script loading
// limited to text (below), and the `Host` table filled by every registered
// binding function. Empty on failure (logged).
ScriptState NewScriptState();

// The pieces of NewScriptState, for states made elsewhere (tests, tools).
void InstallHostPrint(lua_State* L);
void InstallPreloads(lua_State* L);
// Scripts are text: precompiled chunks are not verified by the interpreter and
// a crafted one can corrupt the process. Makes `load`, `loadfile`, `dofile`
// and require's search of package.path refuse binary chunks whatever mode a
// script asks for.
void InstallTextOnlyLoading(lua_State* L);

// The load mode of every chunk the host compiles: text only.
inline constexpr const char* kTextOnly = "t";
// Creates the global `Host` table if needed and runs the binding functions;
// false (with the message logged) when a binding raised a Lua error.
bool OpenHost(lua_State* L);

// Runs a chunk of text (a binary chunk is refused) in protected mode; on
// failure returns false and sets `error` to the interpreter's message with
// its traceback.
bool RunChunk(lua_State* L, const std::string& code, const std::string& chunkName, std::string* error = nullptr);

}  // namespace lua
