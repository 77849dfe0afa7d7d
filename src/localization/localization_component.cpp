/*
 * Fills a text element from the text table, applies the current language's font and fits the font
 * size to the box. Awake does the first two and decides whether fitting applies; Update then
 * refits when the string or box differs from what the last fit recorded. Text and font go to the
 * first element set, in the order plain, rich, 3D, while fitting handles plain text alone.
 */
#include "localization/localization_component.h"

#include "engine/component_registry.h"
#include "engine/format.h"
#include "localization/game_text_model.h"
#include "localization/localization_model.h"

void LocalizationComponent::Awake() {
  ApplyText();
  if (m_localizeFont) ApplyFont();
  LocalizationModel* model = LocalizationModel::Instance.Get();
  engine::Text* text = m_text.Get();
  // The best-fit flag is saved here because BestFit later turns it off on the element. Without a
  // language model there is no fitting.
  m_bBestFit = text && text->resizeTextForBestFit && model && model->IsLanguageCJK();
}

void LocalizationComponent::Update() {
  if (m_bBestFit && !m_useEngineBestFit && !CanSkipAdjustment()) BestFit();
}

void LocalizationComponent::ApplyText() {
  GameTextModel* texts = GameTextModel::Instance.Get();
  if (m_key.empty() || !texts) return;
  std::vector<engine::FormatArg> args(m_params.begin(), m_params.end());
  const std::string value = texts->GetText(m_key, args);
  if (engine::Text* t = m_text.Get()) {
    t->text = value;
  } else if (engine::RichText* r = m_richText.Get()) {
    r->text = value;
  } else if (engine::RichText3D* r3 = m_richText3D.Get()) {
    r3->text = value;
  }
}

void LocalizationComponent::ApplyFont() {
  LocalizationModel* model = LocalizationModel::Instance.Get();
  if (!model) return;
  engine::Material* material = model->GetRichTextMaterial(m_richTextMaterialType);
  if (engine::Text* t = m_text.Get()) {
    t->font = model->font();
    if (model->bolder()) t->fontStyle = engine::FontStyle::Bold;
  } else if (engine::RichText* r = m_richText.Get()) {
    r->font = model->richTextFont();
    if (material) r->fontSharedMaterial = material;
    // Bold with tighter spacing goes with the default preset; under other presets the style is
    // left as it is.
    if (model->bolder() && m_richTextMaterialType == RichTextMaterialType::Default) {
      r->fontStyle = engine::FontStyle::Bold;
      r->characterSpacing = -10;
    }
  } else if (engine::RichText3D* r3 = m_richText3D.Get()) {
    r3->font = model->richTextFont();
    if (material) r3->fontSharedMaterial = material;
  }
}

bool LocalizationComponent::CanSkipAdjustment() const {
  const engine::Text* t = m_text.Get();
  // Without a plain text there is nothing to fit, and returning true here lets BestFit use the
  // pointer unchecked.
  if (!t) return true;
  const engine::Vec2 box = t->boxSize();
  return t->text == m_strText && box.x == m_fWidth && box.y == m_fHeight;
}

// Grows the size until the text fills the box height or reaches the maximum, then steps back if it
// is too tall. With height 40 and a preferred height of 1.2 times the size, size 20 grows to 34
// (40.8) and returns to 33 (39.6), if the limits allow. At the minimum size the text may still
// overflow.
void LocalizationComponent::BestFit() {
  engine::Text* t = m_text.Get();
  m_strText = t->text;
  t->resizeTextForBestFit = false;
  const engine::Vec2 box = t->boxSize();
  m_fWidth = box.x;
  m_fHeight = box.y;
  const float height = box.y;
  float preferred = t->preferredHeight();
  while (preferred < height && t->fontSize < t->resizeTextMaxSize) {
    ++t->fontSize;
    preferred = t->preferredHeight();
  }
  if (preferred <= height) return;
  while (t->fontSize > t->resizeTextMinSize) {
    --t->fontSize;
    if (t->preferredHeight() <= height) return;
  }
}

// The fitting state is not registered, since Awake and BestFit set it while running.
void RegisterLocalizationComponents() {
  using engine::Field;
  engine::ComponentRegistry::Register<LocalizationModel>(
      "LocalizationModel", {Field("m_localizationConfigAddr", &LocalizationModel::m_localizationConfigAddr)});
  engine::ComponentRegistry::Register<GameTextModel>("GameTextModel");
  engine::ComponentRegistry::Register<LocalizationComponent>(
      "LocalizationComponent",
      {Field("m_text", &LocalizationComponent::m_text), Field("m_richText", &LocalizationComponent::m_richText),
       Field("m_richText3D", &LocalizationComponent::m_richText3D),
       Field("m_richTextMaterialType", &LocalizationComponent::m_richTextMaterialType),
       Field("m_localizeFont", &LocalizationComponent::m_localizeFont), Field("m_key", &LocalizationComponent::m_key),
       Field("m_useEngineBestFit", &LocalizationComponent::m_useEngineBestFit),
       Field("m_params", &LocalizationComponent::m_params)});
}
