/*
 * Turns a localized string into a row of one-character text objects and animates them. Awake
 * fetches the text and Build creates the letters; OnEnable then starts a tween sequence per
 * letter, and Stop kills the ones recorded in sequences_. Build has to run before OnEnable for
 * anything to show, since OnEnable returns on an empty m_letters. The index in space links the
 * two: Build records it, and OnEnable leaves that letter transparent.
 */
#include "visual/new_day_effect.h"

#include "engine/text_layout.h"
#include "engine/tween.h"
#include "engine/world.h"
#include "localization/game_text_model.h"

void NewDayEffect::Awake() {
  GameTextModel* texts = GameTextModel::Instance.Get();
  // Without the text model the string is empty and the banner is the final "!" alone.
  Build(texts ? texts->GetText("new_day_text") : std::string());
}

void NewDayEffect::Build(const std::string& text) {
  engine::RectTransform* root = m_root.Get();
  if (!root || !m_letter) return;
  std::vector<char32_t> cps;
  std::vector<size_t> offsets;
  engine::DecodeUtf8(text, cps, offsets);
  const int n = static_cast<int>(cps.size());
  for (int i = 0; i < n; ++i) {
    const bool isSpace = cps[static_cast<size_t>(i)] == U' ';
    if (isSpace) space = i;
    // Cutting by byte offsets keeps a multi-byte character whole. The end is offsets[i + 1], so
    // the decoder must supply one entry past the last character.
    m_letters.emplace_back(CopyLetter(i, isSpace ? "|" : text.substr(offsets[static_cast<size_t>(i)], offsets[static_cast<size_t>(i) + 1] - offsets[static_cast<size_t>(i)])));
  }
  m_letters.emplace_back(CopyLetter(n, "!"));
  // Side by side, centred on the root, one template width apart.
  const engine::RectTransform* shape = m_letter->sceneObject()->GetComponent<engine::RectTransform>();
  // Without a rectangular transform on the template, the font size stands in for the letter width.
  const float step = shape ? shape->size().x : m_letter->fontSize;
  for (size_t i = 0; i < m_letters.size(); ++i) {
    engine::Transform& t = m_letters[i]->transform();
    const engine::Vec3 p = t.localPosition();
    // The offsets are symmetric about zero: 5 letters with a step of 40 land at -80, -40, 0, 40
    // and 80. The template's y and z are kept.
    t.SetLocalPosition({(static_cast<float>(i) - static_cast<float>(m_letters.size() - 1) / 2) * step, p.y, p.z});
  }
  // n leaves out the final "!". A text of 20 characters scales the root to 0.5; 10 or fewer leave
  // its scale alone.
  if (n > 10) {
    const float s = 10.0f / static_cast<float>(n);
    root->transform().SetLocalScale({s, s, s});
  }
}

engine::RichText* NewDayEffect::CopyLetter(int index, const std::string& character) {
  const engine::RichText& tpl = *m_letter;
  engine::World& world = sceneObject()->world();
  engine::SceneObject* o = world.CreateObject("Letter" + std::to_string(index), &m_root->transform());
  const engine::Transform& from = tpl.transform();
  o->transform().SetLocalPosition(from.localPosition());
  o->transform().SetLocalRotation(from.localRotation());
  o->transform().SetLocalScale(from.localScale());
  if (const auto* r = tpl.sceneObject()->GetComponent<engine::RectTransform>()) {
    auto* copy = o->AddComponent<engine::RectTransform>();
    copy->sizeDelta = r->sizeDelta;
    copy->SetAnchorMin(r->anchorMin());
    copy->SetAnchorMax(r->anchorMax());
    copy->SetPivot(r->pivot());
  }
  auto* letter = o->AddComponent<engine::RichText>();
  letter->color = tpl.color;
  letter->fontSize = tpl.fontSize;
  letter->font = tpl.font;
  letter->fontSharedMaterial = tpl.fontSharedMaterial;
  letter->fontStyle = tpl.fontStyle;
  letter->characterSpacing = tpl.characterSpacing;
  letter->alignment = tpl.alignment;
  if (tpl.hasOwnMaterial()) letter->SetMaterial(tpl.material());
  letter->text = character;
  o->SetActive(true);
  return letter;
}

void NewDayEffect::OnEnable() {
  // Ends the sequences of an earlier showing, so that two never drive the same letter.
  Stop();
  const int letters = static_cast<int>(m_letters.size());
  if (letters == 0) return;
  const int visible = space >= 0 ? letters - 1 : letters;
  // The time unit for the steps below: 0.8 seconds split among the visible letters, so 8 of them
  // give 0.1. The lower bound of 1 rules out a division by zero.
  const float d = 8.0f / static_cast<float>(std::max(1, visible)) * 0.1f;
  for (int i = 0; i < letters; ++i) {
    engine::RichText* letter = m_letters[static_cast<size_t>(i)].Get();
    if (!letter) continue;
    // Done before the space check so that the "|" standing for the space is hidden too.
    letter->SetAlpha(0);
    if (i == space) continue;
    engine::Transform* t = &letter->transform();
    t->SetLocalScale({0.556f, 0.556f, 0.556f});
    using engine::Tweens;
    const float fi = static_cast<float>(i);
    const int seq = Tweens::Sequence();
    Tweens::AppendInterval(seq, d * fi);
    Tweens::Append(seq, Tweens::Scale(t, {1.32f, 1.32f, 1.32f}, 2 * d));
    // Joined to the scale-up before it: the letter is opaque after d, halfway through its growth.
    Tweens::Join(seq, Tweens::FadeFromTo(letter, 0, 1, d));
    Tweens::Append(seq, Tweens::Scale(t, {0.816f, 0.816f, 0.816f}, 2 * d));
    Tweens::Append(seq, Tweens::Scale(t, {1, 1, 1}, 3 * d));
    // Placed at an absolute time in the sequence that grows with i. With 9 letters and d = 0.1,
    // the first starts to fade at 1.75 seconds and the last at 2.15.
    Tweens::Insert(seq, 2.5f - 3 * d - 0.5f * d * static_cast<float>(letters - i), Tweens::FadeFromTo(letter, 1, 0, 3 * d));
    sequences_.push_back(seq);
  }
}

void NewDayEffect::Stop() {
  for (int seq : sequences_) engine::Tweens::Kill(seq);
  sequences_.clear();
}
