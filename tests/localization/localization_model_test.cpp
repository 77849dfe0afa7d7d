/*
 * Checks LocalizationModel from its state before Init to a change of language, including what
 * remains when an asset, an entry or the configuration is missing. Init follows the stored
 * LanguageKey, or the system locale if nothing is stored, and loads that entry's fonts and
 * material presets. A change takes two steps: ChangeLanguageWithString records the choice, and the
 * routine from TryUpdateLanguage later brings fonts and texts into line. The tests tell a real
 * load from a skipped one by the fixture's request counts.
 */
#include "localization_fixture.h"

#include "platform/sdk/helpdesk.h"

namespace {

constexpr const char* kConfigKey = "Assets/Data/Localization/LocalizationConfig.json";

class LocalizationModelTest : public LocalizationTest {
 protected:
  void SetUp() override {
    LocalizationTest::SetUp();
    PutFile("Assets/Fonts/DejaVuSans.ttf", kLatinFontFile);
    PutFile("Assets/Fonts/wqy-microhei.ttc", kCjkFontFile);
    // A rich text font is a small JSON asset that names its source font by address, so using it
    // means loading the font file as well.
    Put("Assets/Fonts/DejaVuSans SDF.json", R"({"sourceFont":"Assets/Fonts/DejaVuSans.ttf"})");
    Put("Assets/Fonts/wqy SDF.json", R"({"sourceFont":"Assets/Fonts/wqy-microhei.ttc"})");
    Put("Assets/Materials/TitleBlue.json", R"({"shader":"Text/Distance Field","colors":{"_FaceColor":[0,0,1,1]}})");
    Put(kConfigKey, R"({"m_config":[
      {"language":"EN_US","abbreviation":"EN","font":"Assets/Fonts/DejaVuSans.ttf","richTextFont":"Assets/Fonts/DejaVuSans SDF.json",
       "richTextMaterials":[{"type":"TitleBlue","material":"Assets/Materials/TitleBlue.json"},{"type":"Default","material":""}],
       "textShortName":"en"},
      {"language":"DE","abbreviation":"DE","font":"Assets/Fonts/DejaVuSans.ttf","richTextFont":"Assets/Fonts/DejaVuSans SDF.json",
       "textShortName":"de","bolder":true},
      {"language":"JA","abbreviation":"日本語","font":"Assets/Fonts/wqy-microhei.ttc","richTextFont":"Assets/Fonts/wqy SDF.json",
       "textShortName":"jp"},
      {"language":"FR","abbreviation":"FR","font":"Assets/Fonts/missing.ttf","richTextFont":"Assets/Fonts/DejaVuSans SDF.json",
       "textShortName":"fr"}]})");
    Put("Assets/Data/GameText/en.json", R"({"title":"Tide Keeper"})");
    Put("Assets/Data/GameText/de.json", R"({"title":"Gezeitenhüter"})");
    texts = world.CreateObject("Texts")->AddComponent<GameTextModel>();
    model = world.CreateObject("Localization")->AddComponent<LocalizationModel>();
    model->m_localizationConfigAddr = kConfigKey;
    // Tests that store no language start in English; the Japanese test overrides this before Init.
    UseSystemLocale("en_US.UTF-8");
  }
  GameTextModel* texts = nullptr;
  LocalizationModel* model = nullptr;
};

TEST_F(LocalizationModelTest, BeforeInit) {
  // The language is ZH_TW until Init has chosen one, so it says nothing about the player's choice
  // before that.
  EXPECT_EQ(model->m_curLanguage, Language::ZH_TW);
  EXPECT_FALSE(model->Isloaded());
  EXPECT_EQ(model->font(), nullptr);
  EXPECT_FALSE(model->GetTextShortName().has_value());
  EXPECT_TRUE(model->GetLanguageOptions().empty());
}

TEST_F(LocalizationModelTest, InitOnAJapaneseSystemLoadsJapaneseFonts) {
  UseSystemLocale("ja_JP.UTF-8");
  RunToEnd(model, model->Init());
  EXPECT_TRUE(model->Isloaded());
  EXPECT_EQ(model->GetCurLanguage(), Language::JA);
  EXPECT_EQ(model->m_curRealShowLanguage, Language::JA);
  EXPECT_EQ(model->GetCurLanguageInString(), "JA");
  EXPECT_TRUE(model->IsLanguageCJK());
  ASSERT_NE(model->font(), nullptr);
  // The Japanese character is a check that the CJK font was loaded and not the Latin one of the
  // other entries.
  EXPECT_TRUE(model->font()->HasGlyph(U'日'));
  ASSERT_NE(model->richTextFont(), nullptr);
  EXPECT_EQ(model->richTextFont()->sourceFont.Get()->familyName(), model->font()->familyName());
  // Three names for one language must not be mixed up: "JA" is the enum name, "jp" names the text
  // table, and "日本語" is the label shown for it.
  EXPECT_EQ(model->GetTextShortName(), "jp");
  EXPECT_EQ(model->GetLanguageAbbreviation("JA"), "日本語");
  const std::vector<Language> order = {Language::EN_US, Language::DE, Language::JA, Language::FR};
  // The options keep the order of the configuration, not that of the enum, and FR is listed even
  // though its font file is absent.
  EXPECT_EQ(model->GetLanguageOptions(), order);
}

TEST_F(LocalizationModelTest, MaterialPresets) {
  RunToEnd(model, model->Init());
  ASSERT_NE(model->GetRichTextMaterial(RichTextMaterialType::TitleBlue), nullptr);
  EXPECT_FLOAT_EQ(model->GetRichTextMaterial(RichTextMaterialType::TitleBlue)->colors.at("_FaceColor").b, 1.0f);
  EXPECT_EQ(model->GetRichTextMaterial(RichTextMaterialType::TitleRed), nullptr);  // no such item
  EXPECT_EQ(model->GetRichTextMaterial(RichTextMaterialType::Default), nullptr);   // an empty reference
  // A preset that is absent or has an empty address is a normal case: it reads as null and logs
  // nothing.
  EXPECT_TRUE(errors.empty());
}

TEST_F(LocalizationModelTest, ChangeLanguageThenTryUpdateTwice) {
  RunToEnd(model, model->Init());
  RunToEnd(texts, texts->Init());
  EXPECT_EQ(texts->GetText("title"), "Tide Keeper");
  engine::Font* english = model->font();

  sdk::helpdesk::ResetStandIn();
  model->ChangeLanguageWithString("DE");
  EXPECT_EQ(engine::PlayerPrefs::GetString("LanguageKey"), "DE");
  sdk::helpdesk::WaitIdle();
  EXPECT_EQ(sdk::helpdesk::StandInLanguage(), "de");  // the help desk follows at once
  EXPECT_EQ(model->GetCurLanguage(), Language::DE);
  EXPECT_EQ(model->m_curRealShowLanguage, Language::EN_US);  // old fonts and texts until the update
  EXPECT_EQ(texts->GetText("title"), "Tide Keeper");
  EXPECT_FALSE(model->bolder());

  // Besides the fonts, this routine reloads the text table of the separate GameTextModel; the test
  // never calls its Init again.
  RunToEnd(model, model->TryUpdateLanguage());
  EXPECT_EQ(model->m_curRealShowLanguage, Language::DE);
  EXPECT_TRUE(model->bolder());
  ASSERT_NE(model->font(), nullptr);
  EXPECT_NE(model->font(), english);  // the English entry's font was released, DE's loaded
  EXPECT_EQ(texts->GetText("title"), "Gezeitenhüter");
  EXPECT_EQ(loads["Assets/Data/GameText/de.json"], 1);

  // Compared with a count taken here rather than a fixed number, since both languages use this
  // font file. An equal count shows that a second update, with the chosen language already shown,
  // loads nothing.
  const int fontLoads = loads["Assets/Fonts/DejaVuSans.ttf"];
  RunToEnd(model, model->TryUpdateLanguage());
  EXPECT_EQ(loads["Assets/Fonts/DejaVuSans.ttf"], fontLoads);
  EXPECT_EQ(loads["Assets/Data/GameText/de.json"], 1);
}

TEST_F(LocalizationModelTest, FontFailureIsLoggedAndReadsNull) {
  engine::PlayerPrefs::SetString("LanguageKey", "FR");
  RunToEnd(model, model->Init());
  // Isloaded tells that Init has finished, not that a font exists, so callers still have to handle
  // a null font.
  EXPECT_TRUE(model->Isloaded());
  EXPECT_EQ(model->font(), nullptr);
  EXPECT_EQ(model->richTextFont(), nullptr);  // the load stopped at the font
  EXPECT_NE(std::find(errors.begin(), errors.end(), "[Localization] load font failed"), errors.end());
}

TEST_F(LocalizationModelTest, LanguageWithoutEntryAndMissingConfiguration) {
  // KO is a valid language without an entry here. Init still completes, but there is no font and
  // no table name to load texts by.
  engine::PlayerPrefs::SetString("LanguageKey", "KO");
  RunToEnd(model, model->Init());
  EXPECT_TRUE(model->Isloaded());
  EXPECT_EQ(model->font(), nullptr);
  EXPECT_FALSE(model->GetTextShortName().has_value());

  auto* other = world.CreateObject("Other")->AddComponent<LocalizationModel>();  // a second copy is removed
  EXPECT_EQ(LocalizationModel::Instance.Get(), model);
  (void)other;
  // Drops what the first Init loaded, so that the null checked below is the outcome of the failed
  // load. The entry pointer is cleared with the configuration it was chosen from.
  model->m_localizationConfig.reset();
  model->m_curLanguageConfig = nullptr;
  model->m_localizationConfigAddr = "Assets/Data/Localization/Missing.json";
  RunToEnd(model, model->Init());
  EXPECT_EQ(model->m_localizationConfig, nullptr);
  // The address now exists and the JSON is well formed, but one unknown language name is enough
  // for the whole configuration to be refused.
  Put("Assets/Data/Localization/Missing.json", R"({"m_config":[{"language":"Klingon"}]})");
  RunToEnd(model, model->Init());
  EXPECT_EQ(model->m_localizationConfig, nullptr);
}

}  // namespace
