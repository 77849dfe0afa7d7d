// NewDayEffect: the letter-by-letter new-day banner. On creation it makes one
// rich-text letter per character of the text "new_day_text" (a space shown
// as an invisible "|"), plus a final "!", side by side under m_root; each
// time it is enabled the letters pop in one after another, settle and fade
// out from the last to the first shortly after 2.5 seconds.
// Thread: main thread.
#pragma once

#include <vector>

#include "engine/ui.h"

class NewDayEffect : public engine::Component {
 public:
  engine::Ref<engine::RectTransform> m_root;
  engine::Ref<engine::RichText> m_letter;  // the template each letter copies
  std::vector<engine::Ref<engine::RichText>> m_letters;
  int space = -1;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override { Stop(); }
  void OnDestroy() override { Stop(); }

  // The letters' sequences of the current showing.
  const std::vector<int>& sequences() const { return sequences_; }

 private:
  void Build(const std::string& text);
  engine::RichText* CopyLetter(int index, const std::string& character);
  void Stop();
  std::vector<int> sequences_;
};

// Registers NewDayEffect with its scene fields.
void RegisterVisualTextComponents();
