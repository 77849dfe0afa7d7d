// LocalizationComponent: sits next to a text element. On creation it fills
// the text from the text table and gives it the language's font, material
// preset and bold setting; for plain texts in Traditional Chinese, Korean and
// Japanese it then fits the font size to the box itself, once per frame
// whenever the string or the box changed, by whole points from the text's
// size (growing up to the best-fit maximum, then shrinking down to the
// minimum), on the layout's preferred heights.
// Thread: main thread.
#pragma once

#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "engine/ui.h"
#include "localization/language.h"

class LocalizationComponent : public engine::Component {
 public:
  engine::Ref<engine::Text> m_text;
  engine::Ref<engine::RichText> m_richText;
  engine::Ref<engine::RichText3D> m_richText3D;
  RichTextMaterialType m_richTextMaterialType = RichTextMaterialType::Default;
  bool m_localizeFont = true;
  std::string m_key;
  bool m_useEngineBestFit = false;
  std::vector<std::string> m_params;

  // Fitting state.
  bool m_bBestFit = false;
  std::string m_strText;
  float m_fWidth = 0;
  float m_fHeight = 0;

  void Awake() override;
  void Update() override;

 private:
  void ApplyText();
  void ApplyFont();
  bool CanSkipAdjustment() const;
  void BestFit();
};

// LocalizationModel, GameTextModel and LocalizationComponent for scenes.
void RegisterLocalizationComponents();
