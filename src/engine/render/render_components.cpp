// Scene-file registration of the rendering, animation and physics components.
#include "engine/animator.h"
#include "engine/component_registry.h"
#include "engine/physics/physics.h"
#include "engine/renderer.h"

namespace engine {

// Each call pairs a type with a string name, and each Field pairs a string with a member pointer.
// The strings are independent of the C++ identifiers, so renaming a member need not change its
// string, and changing a string affects the scene files that use it.
void RegisterRenderComponents() {
  ComponentRegistry::Register<MeshRenderer>("MeshRenderer", {Field("sharedMaterials", &MeshRenderer::sharedMaterials)});
  ComponentRegistry::Register<Animator>("Animator", {Field("speed", &Animator::speed)});
  // Registered by name alone, with no fields listed.
  ComponentRegistry::Register<ParticleSystem>("ParticleSystem");
  ComponentRegistry::Register<BoxCollider>("BoxCollider", {Field("center", &BoxCollider::center), Field("size", &BoxCollider::size)});
  ComponentRegistry::Register<SphereCollider>(
      "SphereCollider", {Field("center", &SphereCollider::center), Field("radius", &SphereCollider::radius)});
  // The 2D colliders list their displacement as "offset", the 3D ones as "center".
  ComponentRegistry::Register<BoxCollider2D>(
      "BoxCollider2D", {Field("offset", &BoxCollider2D::offset), Field("size", &BoxCollider2D::size)});
  ComponentRegistry::Register<CircleCollider2D>(
      "CircleCollider2D", {Field("offset", &CircleCollider2D::offset), Field("radius", &CircleCollider2D::radius)});
}

}  // namespace engine
