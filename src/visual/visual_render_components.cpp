/*
 * Connects the visual render helpers to data: component types with the fields that scene files may
 * set, and render pipeline features built from JSON. The two entry points are independent of each
 * other. InstallRendererFeatures checks the document's outer shape first, then builds a feature
 * for each entry it recognises, fills it through IntOr and FloatOr, and hands it to the pipeline.
 */
#include <memory>

#include <rapidjson/document.h>

#include "engine/component_registry.h"
#include "engine/debug.h"
#include "platform/json.h"
#include "visual/caustic_effect.h"
#include "visual/cull_group_controller.h"
#include "visual/destroy_scene_object.h"
#include "visual/element_effect_player.h"
#include "visual/gaussian_blur.h"
#include "visual/multi_image_button.h"
#include "visual/visual_components.h"

void RegisterVisualRenderComponents() {
  using engine::ComponentRegistry;
  using engine::Field;
  ComponentRegistry::Register<CullGroupController>(
      "CullGroupController", {Field("Radius", &CullGroupController::Radius), Field("Offset", &CullGroupController::Offset)});
  ComponentRegistry::Register<MultipleCullGroupController>(
      "MultipleCullGroupController",
      {Field("Radius", &MultipleCullGroupController::Radius), Field("Offset", &MultipleCullGroupController::Offset)});
  ComponentRegistry::Register<CausticEffect>(
      "CausticEffect", {Field("m_offsetScaling", &CausticEffect::m_offsetScaling), Field("m_fps", &CausticEffect::m_fps),
                        Field("m_intensity", &CausticEffect::m_intensity), Field("m_frames", &CausticEffect::m_frames)});
  // Both fields are inherited from the button base. The collected graphics are not listed, since
  // they are gathered at run time.
  ComponentRegistry::Register<MultiImageButton>(
      "MultiImageButton", {Field("targetGraphic", &MultiImageButton::targetGraphic), Field("transition", &MultiImageButton::transition)});
  ComponentRegistry::Register<ElementEffectPlayer>(
      "ElementEffectPlayer", {Field("Effects", &ElementEffectPlayer::Effects), Field("EffectParents", &ElementEffectPlayer::EffectParents)});
  ComponentRegistry::Register<DestroySceneObject>("DestroySceneObject", {Field("obj", &DestroySceneObject::obj)});
}

namespace {

int IntOr(const rapidjson::Value& v, const char* name, int fallback) {
  auto it = v.FindMember(name);
  // A number written as 3.0 is not an integer to RapidJSON and gives the fallback.
  return it != v.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : fallback;
}
float FloatOr(const rapidjson::Value& v, const char* name, float fallback) {
  auto it = v.FindMember(name);
  // Integers are accepted here: 1 reads as 1.0.
  return it != v.MemberEnd() && it->value.IsNumber() ? it->value.GetFloat() : fallback;
}

}  // namespace

int InstallRendererFeatures(std::string_view json) {
  rapidjson::Document doc;
  // The order matters: each test relies on the one before it, as RapidJSON allows member lookup
  // only on an object.
  if (!platform::ParseJson(json, doc) || !doc.IsObject() || !doc.HasMember("features") || !doc["features"].IsArray()) {
    engine::Debug::LogError("[Rendering] the renderer features are not a list of features");
    return 0;
  }
  int installed = 0;
  for (const auto& f : doc["features"].GetArray()) {
    const auto type = f.IsObject() ? f.FindMember("type") : f.MemberEnd();
    if (!f.IsObject() || type == f.MemberEnd() || !type->value.IsString() ||
        std::string_view(type->value.GetString()) != "GaussianBlurRendererFeature") {
      engine::Debug::LogError("[Rendering] unknown renderer feature skipped");
      continue;
    }
    auto blur = std::make_shared<GaussianBlurRendererFeature>();
    // The feature's own initial values serve as fallbacks, so an entry with only a type gets 3
    // iterations, spread 0.6 and down-sampling 2.
    blur->iterations = IntOr(f, "iterations", blur->iterations);
    blur->blurSpread = FloatOr(f, "blurSpread", blur->blurSpread);
    blur->downSample = IntOr(f, "downSample", blur->downSample);
    blur->PassEvent = static_cast<engine::RenderPassEvent>(IntOr(f, "passEvent", static_cast<int>(blur->PassEvent)));
    auto shader = f.FindMember("shader");
    if (shader != f.MemberEnd() && shader->value.IsString()) {
      // Must precede Find, which could otherwise miss the blur shader because it is registered on
      // first use.
      GaussianBlurRendererFeature::BlurShader();  // makes the blur shader known by name
      blur->shader = engine::Shader::Find(shader->value.GetString());
    }
    // The pipeline takes over the pointer; blur is empty afterwards, so settings must be complete
    // by now.
    engine::RenderPipeline::AddFeature(std::move(blur));
    ++installed;
  }
  return installed;
}
