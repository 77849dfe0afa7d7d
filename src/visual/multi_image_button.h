// A button that tints every graphic below its target graphic (inactive ones
// included, collected on first use), not only the target graphic itself.
// Thread: main thread.
#pragma once

#include <vector>

#include "engine/ui.h"

class MultiImageButton : public engine::Button {
 public:
  std::vector<engine::Ref<engine::Graphic>> m_graphics;

  // The cached graphics; empty without a target graphic.
  const std::vector<engine::Ref<engine::Graphic>>& Graphics();

 protected:
  void DoStateTransition(SelectionState state, bool instant) override;

 private:
  bool collected_ = false;
};
