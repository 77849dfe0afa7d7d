// Text fitting on the real CJK font.
#include "localization_fixture.h"

#include "engine/render/camera.h"
#include "engine/text_layout.h"
#include "engine/ui.h"

namespace {

// Checks how a LocalizationComponent gives a label its string, font and weight, and then its size.
// SetUp fills the fixture's in-memory assets with two real fonts, a two-language configuration and
// the string tables; StartIn loads them for one language; Label builds a label around the
// component. StartIn has to come before Label, because the string and font are applied as soon as
// the label is activated. The size follows on the next frame, so the tests call Frames before they
// look at it.
class FittingTest : public LocalizationTest {
 protected:
  void SetUp() override {
    LocalizationTest::SetUp();
    PutFile("Assets/Fonts/wqy-microhei.ttc", kCjkFontFile);
    PutFile("Assets/Fonts/DejaVuSans.ttf", kLatinFontFile);
    Put("Assets/Fonts/wqy SDF.json", R"({"sourceFont":"Assets/Fonts/wqy-microhei.ttc"})");
    Put("Assets/Materials/TitleRed.json", R"({"shader":"Text/Distance Field"})");
    // KO asks for bolder text and has a TitleRed material, while EN_US has neither, so the tests
    // can tell the two sets of rules apart. Both share one rich text font.
    Put("Config", R"({"m_config":[
      {"language":"KO","font":"Assets/Fonts/wqy-microhei.ttc","richTextFont":"Assets/Fonts/wqy SDF.json","textShortName":"ko",
       "bolder":true,"richTextMaterials":[{"type":"TitleRed","material":"Assets/Materials/TitleRed.json"}]},
      {"language":"EN_US","font":"Assets/Fonts/DejaVuSans.ttf","richTextFont":"Assets/Fonts/wqy SDF.json","textShortName":"en"}]})");
    // LongText goes into the JSON unescaped, which works only while it holds no quotes,
    // backslashes or control characters.
    Put("Assets/Data/GameText/ko.json", R"({"long":")" + LongText() + R"(","short":"시작","hello":"안녕 {0}"})");
    Put("Assets/Data/GameText/en.json", R"({"short":"Start"})");
    texts = world.CreateObject("Texts")->AddComponent<GameTextModel>();
    model = world.CreateObject("Localization")->AddComponent<LocalizationModel>();
    model->m_localizationConfigAddr = "Config";
  }
  // The language is stored before the model's Init, which picks it up. The model's routine ends
  // before the texts' routine starts, so the configuration is there when the string table is
  // loaded.
  void StartIn(const char* language) {
    engine::PlayerPrefs::SetString("LanguageKey", language);
    RunToEnd(model, model->Init());
    RunToEnd(texts, texts->Init());
  }
  static std::string LongText() {
    std::string s;
    for (int i = 0; i < 10; ++i) s += "바다의 수호자가 되어 보물을 찾으세요";
    return s;
  }
  // A label with a box, created inactive so its fields are set before Awake.
  engine::Text* Label(const std::string& key, engine::Vec2 box, int size, LocalizationComponent** out,
                      bool engineBestFit = false) {
    engine::SceneObject* o = world.CreateObject("Label");
    o->SetActive(false);
    o->AddComponent<engine::RectTransform>()->sizeDelta = box;
    auto* text = o->AddComponent<engine::Text>();
    text->fontSize = size;
    // The engine's own fitting starts switched on, so a test can tell whether the component took
    // over by checking if this flag was cleared. The sizes 10 and 40 bound the component's search
    // too.
    text->resizeTextForBestFit = true;
    text->resizeTextMinSize = 10;
    text->resizeTextMaxSize = 40;
    auto* component = o->AddComponent<LocalizationComponent>();
    component->m_text = text;
    component->m_key = key;
    component->m_useEngineBestFit = engineBestFit;
    *out = component;
    // Activation runs Awake with the fields already set; the returned label shows its localised
    // string before any frame has run.
    o->SetActive(true);
    return text;
  }
  // Measures a trial size without touching the label's own fontSize, so a test can ask about the
  // fitted size and the one above it.
  static float HeightAt(const engine::Text& text, int size) { return text.Layout(size).preferredHeight; }

  GameTextModel* texts = nullptr;
  LocalizationModel* model = nullptr;
};

TEST_F(FittingTest, LongKoreanTextShrinksToLargestFittingSize) {
  StartIn("KO");
  LocalizationComponent* c = nullptr;
  engine::Text* text = Label("long", {300, 120}, 30, &c);
  EXPECT_EQ(text->text, LongText());
  EXPECT_EQ(text->font.Get(), model->font());
  EXPECT_EQ(text->fontStyle, engine::FontStyle::Bold);  // KO is set in bold here
  EXPECT_TRUE(c->m_bBestFit);
  Frames(1);
  EXPECT_FALSE(text->resizeTextForBestFit);  // this component fits from now on
  const int fitted = text->fontSize;
  // Lying strictly between the minimum of 10 and the initial 30 shows that a size was searched
  // for, not just kept or clamped.
  EXPECT_LT(fitted, 30);
  EXPECT_GT(fitted, 10);
  EXPECT_LE(HeightAt(*text, fitted), 120.0f);
  // One point more no longer fits, which together with the line before proves this is the largest
  // fitting size.
  EXPECT_GT(HeightAt(*text, fitted + 1), 120.0f);
  // The measured height is the font's own line height times the lines.
  const auto layout = text->Layout(fitted);
  EXPECT_FLOAT_EQ(layout.preferredHeight, model->font()->Metrics(fitted).lineHeight * layout.lines.size());
  Frames(3);
  EXPECT_EQ(text->fontSize, fitted);  // unchanged string and box: no refit
}

TEST_F(FittingTest, ShortTextGrowsToMaximumAndTooLongStaysAtMinimum) {
  StartIn("KO");
  LocalizationComponent* c = nullptr;
  engine::Text* shortText = Label("short", {400, 200}, 20, &c);
  Frames(1);
  // Growth from 20 ends at resizeTextMaxSize although the box, 200 high, has room for more.
  EXPECT_EQ(shortText->fontSize, 40);
  engine::Text* tight = Label("short", {400, 45}, 20, &c);
  Frames(1);
  EXPECT_LE(HeightAt(*tight, tight->fontSize), 45.0f);
  EXPECT_GT(HeightAt(*tight, tight->fontSize + 1), 45.0f);  // grew one point too far and stepped back
  // Ten sentences cannot fit into 60 by 20 at any allowed size, so the minimum wins over the box
  // and the text overflows.
  engine::Text* tooLong = Label("long", {60, 20}, 20, &c);
  Frames(1);
  EXPECT_EQ(tooLong->fontSize, 10);
}

TEST_F(FittingTest, ChangedStringRefitsOnceOnTheNextFrame) {
  StartIn("KO");
  LocalizationComponent* c = nullptr;
  engine::Text* text = Label("short", {300, 120}, 30, &c);
  Frames(1);
  EXPECT_EQ(text->fontSize, 40);
  text->text = LongText();
  Frames(1);
  EXPECT_LT(text->fontSize, 40);
  // m_strText holds the string that was last fitted; a difference between it and the label's text
  // is what triggers a refit.
  EXPECT_EQ(c->m_strText, LongText());
  const int fitted = text->fontSize;
  text->fontSize = 33;  // a size change alone is not a reason to refit
  Frames(1);
  EXPECT_EQ(text->fontSize, 33);
  // The new string is fitted up from the 33 set by hand to the maximum of 40, so the result does
  // not depend on the size it starts from.
  text->text = "시작";
  Frames(1);
  EXPECT_EQ(text->fontSize, 40);
  (void)fitted;
}

// A label stretched across a root canvas is fitted against the box the
// canvas gives it in the frame it first runs, without a frame being drawn.
TEST_F(FittingTest, StretchedLabelIsFittedAgainstTheLaidOutCanvasWithoutDrawing) {
  StartIn("KO");
  engine::Screen::SetResolution(1080, 2070);
  engine::SceneObject* root = world.CreateObject("UIRoot");
  root->AddComponent<engine::RectTransform>();
  auto* scaler = root->AddComponent<engine::CanvasScaler>();
  scaler->uiScaleMode = engine::CanvasScaler::ScaleMode::ScaleWithScreenSize;
  // The reference equals the screen, so the canvas scale is 1 and its width is 1080 units.
  scaler->referenceResolution = {1080, 2070};
  root->AddComponent<engine::Canvas>();
  LocalizationComponent* c = nullptr;
  // With the anchors set below to span the full width, sizeDelta.x is added to the parent's width:
  // 1080 - 100 = 980. The label is activated before it has a parent, so its final box exists only
  // once the canvas is laid out.
  engine::Text* text = Label("long", {-100, 200}, 30, &c);
  auto* rect = text->sceneObject()->GetComponent<engine::RectTransform>();
  rect->SetAnchorMin({0, 0.5f});
  rect->SetAnchorMax({1, 0.5f});
  text->transform().SetParent(&root->transform(), false);
  text->resizeTextMaxSize = 80;
  Frames(1);
  EXPECT_FLOAT_EQ(text->boxSize().x, 980.0f);
  EXPECT_FLOAT_EQ(c->m_fWidth, 980.0f);
  EXPECT_LE(HeightAt(*text, text->fontSize), 200.0f);
  EXPECT_GT(HeightAt(*text, text->fontSize + 1), 200.0f);
  // Staying under the raised maximum of 80 shows that the box, not the limit, stopped the growth.
  EXPECT_LT(text->fontSize, 80);
}

TEST_F(FittingTest, EnglishAndEngineBestFitAreLeftToTheEngine) {
  LocalizationComponent* c = nullptr;
  StartIn("EN_US");
  engine::Text* english = Label("short", {300, 120}, 30, &c);
  Frames(2);
  EXPECT_EQ(english->text, "Start");
  EXPECT_FALSE(c->m_bBestFit);
  EXPECT_TRUE(english->resizeTextForBestFit);
  // The component leaves the size at 30; with EN_US it neither fits the text nor clears the
  // engine's flag.
  EXPECT_EQ(english->fontSize, 30);
  EXPECT_EQ(english->fontStyle, engine::FontStyle::Normal);
}

TEST_F(FittingTest, UseEngineBestFitMeansNoFittingInCjk) {
  StartIn("KO");
  LocalizationComponent* c = nullptr;
  // The last argument sets m_useEngineBestFit, which overrides the fitting that KO would otherwise
  // get, so even this overlong text keeps size 30.
  engine::Text* text = Label("long", {300, 120}, 30, &c, true);
  Frames(2);
  EXPECT_TRUE(text->resizeTextForBestFit);
  EXPECT_EQ(text->fontSize, 30);
}

TEST_F(FittingTest, RichTextFontMaterialAndBoldRules) {
  StartIn("KO");
  struct Case {
    RichTextMaterialType type;
    bool expectMaterial;
    bool expectBold;
  };
  // Default has no material configured, so the label is emboldened by style and its characters are
  // drawn closer by 10. TitleRed finds its material, and then both the bold style and the spacing
  // are left out.
  for (const Case& k : {Case{RichTextMaterialType::Default, false, true}, Case{RichTextMaterialType::TitleRed, true, false}}) {
    engine::SceneObject* o = world.CreateObject("Rich");
    o->SetActive(false);
    auto* rich = o->AddComponent<engine::RichText>();
    rich->text = "as authored";
    auto* c = o->AddComponent<LocalizationComponent>();
    c->m_richText = rich;
    c->m_richTextMaterialType = k.type;
    o->SetActive(true);
    EXPECT_EQ(rich->text, "as authored");  // empty key: the text stays, the font rules apply
    EXPECT_EQ(rich->font.Get(), model->richTextFont());
    EXPECT_EQ(rich->fontSharedMaterial.Get() != nullptr, k.expectMaterial);
    EXPECT_EQ(rich->fontStyle == engine::FontStyle::Bold, k.expectBold);
    EXPECT_FLOAT_EQ(rich->characterSpacing, k.expectBold ? -10.0f : 0.0f);
  }
  engine::SceneObject* o = world.CreateObject("World");
  o->SetActive(false);
  auto* world3d = o->AddComponent<engine::RichText3D>();
  auto* c = o->AddComponent<LocalizationComponent>();
  c->m_richText3D = world3d;
  c->m_key = "hello";
  // The parameter fills {0} in the KO string "안녕 {0}".
  c->m_params = {"철수"};
  o->SetActive(true);
  EXPECT_EQ(world3d->text, "안녕 철수");
  EXPECT_EQ(world3d->font.Get(), model->richTextFont());
  // A 3D label gets the string and the font but stays Normal, even though KO is configured as
  // bolder.
  EXPECT_EQ(world3d->fontStyle, engine::FontStyle::Normal);
}

}  // namespace
