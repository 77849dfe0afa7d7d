// How engine objects travel to scripts: every engine::Object-derived pointer
// is held weakly through engine::Ref, so an object destroyed by the engine
// reads as none in Lua instead of dangling.
// Thread: main thread. Include this (directly or through lua_manager.h) in
// every file that hands engine objects to the bridge, so each file holds them
// the same way.
#pragma once

#include <type_traits>

#include "engine/object.h"
#include "lua/bridge/lua_object.h"

namespace lua {

template <class T>
  requires std::is_base_of_v<engine::Object, T>
struct PointerHandle<T> {
  static engine::Ref<T> Make(T* p) { return engine::Ref<T>(p); }
};

}  // namespace lua
