// What scripts see of the culling controllers and the ray-cast helpers, with
// the engine's rays and hit records they use, and the global shader floats
// (the blur's "_G_BLUR_SIZE_FACTOR").
#include <functional>

#include "engine/physics/physics.h"
#include "engine/shader.h"
#include "lua/bridge/engine_handles.h"
#include "lua/bridge/lua_bridge.h"
#include "visual/cull_group_controller.h"
#include "visual/raycast_with_hit.h"

namespace {

using engine::Vec2;
using engine::Vec3;

void BindCulling(lua_State* L) {
  // Init, UpdatePos and PublicOnDestroy are bound directly, so a script drives the controller's
  // set-up, position updates and release itself.
  lua::Class<CullGroupController>(L, "CullGroupController")
      .Base<engine::Component>()
      .Property("Radius", &CullGroupController::Radius)
      .Property("Offset", &CullGroupController::Offset)
      .Method("Init", &CullGroupController::Init)
      .Method("UpdatePos", &CullGroupController::UpdatePos)
      .Method("PublicOnDestroy", &CullGroupController::PublicOnDestroy);
  // This controller takes its spheres one by one through AddBoundingSphere. Apply goes through a
  // lambda that fixes the callback's form for scripts, a function receiving an integer and a
  // boolean, and moves it on to the controller.
  lua::Class<MultipleCullGroupController>(L, "MultipleCullGroupController")
      .Base<engine::Component>()
      .Property("Radius", &MultipleCullGroupController::Radius)
      .Property("Offset", &MultipleCullGroupController::Offset)
      .Method("AddBoundingSphere", &MultipleCullGroupController::AddBoundingSphere)
      .Method("Apply", [](MultipleCullGroupController& m, std::function<void(int, bool)> callback) { m.Apply(std::move(callback)); })
      .Method("Clear", &MultipleCullGroupController::Clear)
      .Method("PublicOnDestroy", &MultipleCullGroupController::PublicOnDestroy);
}

void BindRaycasts(lua_State* L) {
  // Scripts can build a ray from two vectors, origin first and then direction, and pass it to the
  // casts below that take a Ray.
  lua::Class<engine::Ray>(L, "Ray")
      .Constructor<Vec3, Vec3>()
      .Property("origin", &engine::Ray::origin)
      .Property("direction", &engine::Ray::direction)
      .Method("GetPoint", &engine::Ray::GetPoint);
  // Each property has a getter and no setter, so scripts read a hit record but do not alter it.
  // The transform comes from a function of the record, yet looks like a plain property to the
  // script.
  lua::Class<engine::RaycastHit>(L, "RaycastHit")
      .Property("point", [](const engine::RaycastHit& h) { return h.point; })
      .Property("normal", [](const engine::RaycastHit& h) { return h.normal; })
      .Property("distance", [](const engine::RaycastHit& h) { return h.distance; })
      .Property("collider", [](const engine::RaycastHit& h) { return h.collider; })
      .Property("transform", [](const engine::RaycastHit& h) { return h.transform(); });
  // Mirrors the 3D record and adds fraction.
  lua::Class<engine::RaycastHit2D>(L, "RaycastHit2D")
      .Property("point", [](const engine::RaycastHit2D& h) { return h.point; })
      .Property("normal", [](const engine::RaycastHit2D& h) { return h.normal; })
      .Property("distance", [](const engine::RaycastHit2D& h) { return h.distance; })
      .Property("fraction", [](const engine::RaycastHit2D& h) { return h.fraction; })
      .Property("collider", [](const engine::RaycastHit2D& h) { return h.collider; })
      .Property("transform", [](const engine::RaycastHit2D& h) { return h.transform(); });
  // The collider types add no members of their own. They are registered so that the collider of a
  // hit record reaches scripts as a typed object with the component members.
  lua::Class<engine::Collider>(L, "Collider").Base<engine::Component>();
  lua::Class<engine::Collider2D>(L, "Collider2D").Base<engine::Component>();
  // The argument forms differ: Raycast2D takes an origin and a direction as 2D vectors, while
  // Raycast2DWithLengthAndLayerMask takes a Ray like the 3D casts. A miss still returns a record,
  // filled with zeros, so a script checks its collider and not the record itself.
  lua::Class<RaycastWithHit>(L, "RaycastWithHit")
      .Static("Raycast", &RaycastWithHit::Raycast)
      .Static("Raycast2D", &RaycastWithHit::Raycast2D)
      .Static("RaycastWithLengthAndLayerMask", &RaycastWithHit::RaycastWithLengthAndLayerMask)
      .Static("Raycast2DWithLengthAndLayerMask", &RaycastWithHit::Raycast2DWithLengthAndLayerMask);
}

void BindShaderGlobals(lua_State* L) {
  // Global values are shared by all shaders that read the name. Setting "_G_BLUR_SIZE_FACTOR" to a
  // new value makes the cached blur stale, so the pass blurs again; setting the same value again
  // leaves the cache in use.
  lua::Class<engine::Shader>(L, "Shader")
      .Static("SetGlobalFloat", [](const std::string& name, float value) { engine::Shader::SetGlobalFloat(name, value); })
      .Static("GetGlobalFloat", [](const std::string& name) { return engine::Shader::GetGlobalFloat(name); });
}

void BindVisualRender(lua_State* L) {
  BindCulling(L);
  BindRaycasts(L);
  BindShaderGlobals(L);
}

}  // namespace

// Separate from RegisterVisualLua: each call adds its own set of bindings, so scripts need both
// for the full set of visual helpers.
void RegisterVisualRenderLua() { lua::AddBindings(&BindVisualRender); }
