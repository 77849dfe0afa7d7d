/*
 * Maps a click to a link in the text and opens its address. Awake gathers the text, canvas and
 * camera; OnPointerClick asks LinkAt, which converts the screen point into the text's local space
 * with the camera chosen by EventCamera.
 */
#include "visual/hyper_link_text.h"

#include "engine/component_registry.h"
#include "engine/debug.h"
#include "engine/world.h"
#include "services/platform_interface.h"

void HyperLinkText::Awake() {
  // What a scene file set is kept; the rest is found from where the text sits.
  if (!m_richText.Get()) m_richText = sceneObject()->GetComponent<engine::RichText>();
  // Starts at the object itself and climbs until the nearest canvas is found; a canvas that is
  // already set ends the loop at once.
  for (engine::Transform* t = &transform(); t && !m_canvas.Get(); t = t->parent())
    m_canvas = t->sceneObject()->GetComponent<engine::Canvas>();
  if (engine::SceneObject* o = sceneObject()->world().FindByName("UIRoot(Clone)/Camera"))
    if (engine::Camera* camera = o->GetComponent<engine::Camera>()) m_camera = camera;
}

engine::Camera* HyperLinkText::EventCamera() const {
  const engine::Canvas* canvas = m_canvas.Get();
  // The root canvas decides the render mode, even when the text sits in a nested one.
  const engine::Canvas* root = canvas ? canvas->rootCanvas() : nullptr;
  // An overlay is drawn in screen pixels whatever cameras there are.
  if (root && root->renderMode == engine::RenderMode::ScreenSpaceOverlay) return nullptr;
  // The UI camera takes precedence over the root canvas's own, which serves only when m_camera is
  // empty.
  if (engine::Camera* camera = m_camera.Get()) return camera;
  return root ? root->worldCamera.Get() : nullptr;
}

const engine::RichTextLink* HyperLinkText::LinkAt(const engine::Vec2& screen) const {
  const engine::RichText* text = m_richText.Get();
  if (!text) return nullptr;
  engine::Vec2 local;
  if (!engine::ScreenPointToLocalPoint(text->transform(), screen, EventCamera(), local)) return nullptr;
  return text->LinkAt(local);
}

void HyperLinkText::OnPointerClick(const engine::PointerEventData& e) {
  const engine::RichTextLink* link = LinkAt(e.position);
  if (!link) return;
  // The id comes from the text's content, so its scheme is checked before it reaches the platform.
  if (!Vantix::PlatformInterface::IsWebAddress(link->id)) {
    engine::Debug::LogWarning("[HyperLinkText] link not opened: \"" + link->id + "\" is not an http or https address");
    return;
  }
  Vantix::PlatformInterface::Instance().OpenURL(link->id);
}

void RegisterVisualPlatformComponents() {
  using engine::Field;
  // Lists the three references a scene file can set; Awake looks up the text and the canvas only
  // where they were left empty.
  engine::ComponentRegistry::Register<HyperLinkText>(
      "HyperLinkText", {Field("m_richText", &HyperLinkText::m_richText), Field("m_canvas", &HyperLinkText::m_canvas),
                        Field("m_camera", &HyperLinkText::m_camera)});
}
