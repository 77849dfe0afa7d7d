// Registers the visual helpers' component types with their scene fields.
#pragma once

void RegisterVisualComponents();
// The culling, rendering and interaction helpers (part of the above).
void RegisterVisualRenderComponents();
#include <string_view>
// Installs the render pipeline's features from their data asset:
// {"features": [{"type": "GaussianBlurRendererFeature", "iterations": 3,
//   "blurSpread": 0.6, "downSample": 2, "passEvent": 550, "shader": "Hidden/GaussianBlur"}]}.
// Unknown types and bad data are logged and skipped; the count installed.
int InstallRendererFeatures(std::string_view json);
