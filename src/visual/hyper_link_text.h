// Clickable links in a rich text: a click on a link's characters opens the
// link's id as a web address through the device bridge (only http and https
// addresses; anything else is refused with a log line). The text is seen
// through the camera of "UIRoot(Clone)/Camera" when that object exists at
// creation, or in screen space; an overlay canvas is always screen space.
// Thread: main thread.
#pragma once

#include "engine/asset.h"
#include "engine/render/camera.h"
#include "engine/ui.h"

class HyperLinkText : public engine::PointerEventReceiver {
 public:
  engine::Ref<engine::RichText> m_richText;
  engine::Ref<engine::Canvas> m_canvas;
  engine::Ref<engine::Camera> m_camera;

  // Takes the rich text of this object, the canvas above it and the UI camera.
  void Awake() override;
  void OnPointerClick(const engine::PointerEventData& e) override;

  // The link under the screen point (pixels from the bottom left), or null.
  const engine::RichTextLink* LinkAt(const engine::Vec2& screen) const;
  // The camera the text is seen through; null for screen space.
  engine::Camera* EventCamera() const;
};

// Registers HyperLinkText for scene files.
void RegisterVisualPlatformComponents();
