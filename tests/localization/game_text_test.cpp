/*
 * Exercises the game's text table: lookups by key, filling of placeholders, refused tables, and
 * loading of packaged and delivery-network files. A GameTextModel and a LocalizationModel are
 * created anew for each test. Tests that load files call InitModel first, after which the chosen
 * language names the file, here "en". Operations are driven to their end by RunToEnd, so results
 * can be checked right after it. The fixture's load counts, warnings and errors show what the
 * returned text alone cannot.
 */
#include "localization_fixture.h"

#include "engine/format.h"
#include "platform/path_helper.h"
#include "support/deep_json.h"

namespace {

// Adds the two models, a configuration with two languages and a stored choice of EN_US to the base
// fixture.
class GameTextTest : public LocalizationTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, because the steps below use its world and helpers.
    LocalizationTest::SetUp();
    texts = world.CreateObject("Texts")->AddComponent<GameTextModel>();
    model = world.CreateObject("Localization")->AddComponent<LocalizationModel>();
    model->m_localizationConfigAddr = "Assets/Data/Localization/LocalizationConfig.json";
    Put(model->m_localizationConfigAddr,
        R"({"m_config":[{"language":"EN_US","abbreviation":"EN","textShortName":"en"},
                        {"language":"DE","abbreviation":"DE","textShortName":"de"}]})");
    engine::PlayerPrefs::SetString("LanguageKey", "EN_US");
  }
  // Kept out of SetUp, since tests that just call LoadText need no language.
  void InitModel() { RunToEnd(model, model->Init()); }
  void WriteCdnTable(const std::string& shortName, const std::string& json) {
    // With "en" this gives Data/GameText/en.json below the delivery-network folder, the same key
    // GetCdnTextFileKey returns.
    const std::filesystem::path path = PathHelper::GetCdnPath() + "Data/GameText/" + shortName + ".json";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << json;
  }
  GameTextModel* texts = nullptr;
  LocalizationModel* model = nullptr;
};

TEST_F(GameTextTest, KeysIgnoreCaseAndLookupsTrim) {
  texts->LoadText(std::string(R"({"Btn_OK":"OK","greet":"Hello,\u00a0{0}!","Empty":""})"));
  for (const char* key : {"btn_ok", "Btn_OK", " BTN_OK "}) EXPECT_EQ(texts->GetText(key), "OK") << key;
  EXPECT_TRUE(texts->HasText("BTN_OK"));
  EXPECT_FALSE(texts->HasText(" btn_ok"));  // no trimming there
  EXPECT_EQ(texts->GetText("greet"), "Hello, {0}!");  // without arguments: as stored, NBSP made a space
  EXPECT_EQ(texts->Text("greet", "Ann"), "Hello, Ann!");
  // A missing key comes back as its own text, trimmed and in lower case.
  EXPECT_EQ(texts->GetText("  Missing_Key\t"), "missing_key");
  // An empty text counts as missing, so the key is shown in its place.
  EXPECT_EQ(texts->GetText("Empty"), "empty");
}

TEST_F(GameTextTest, KeysFoldAndTrimByUnicode) {
  texts->LoadText(std::string(R"({"ÜBER_KEY":"über","ΣΟΦΟΣ":"sophos","cjk":"ok","Äpfel":"first","äPFEL":"second"})"));
  for (const char* key : {"über_key", "Über_Key", "ÜBER_KEY"}) {
    EXPECT_EQ(texts->GetText(key), "über") << key;
    EXPECT_TRUE(texts->HasText(key)) << key;
  }
  // The final sigma ς and the ordinary σ must fold alike, or the word would be found in one
  // spelling and missed in the other.
  for (const char* key : {"σοφος", "σοφοσ", "Σοφος"}) EXPECT_EQ(texts->GetText(key), "sophos") << key;
  // These are Unicode spaces beyond ASCII, among them the ideographic space and the line
  // separator, and lookups trim them at both ends.
  for (const char* key : {"cjk\u3000", "\u00A0CJK\u2003", "\u2028cjk\u205F"}) EXPECT_EQ(texts->GetText(key), "ok") << key;
  EXPECT_FALSE(texts->HasText("\u3000cjk"));  // no trimming there
  EXPECT_EQ(texts->GetText("äpfel"), "second");  // the later of two members folding alike wins
  EXPECT_EQ(texts->GetText("\u3000ÄRGER_ΣΑ\u3000"), "ärger_σα");  // missing: shown folded and trimmed
  // Keys that are not UTF-8 miss like any other key, folded byte by byte where they are.
  EXPECT_EQ(texts->GetText(std::string("\xFF" "CJK\xE3\x80 ")), "\xFF" "cjk\xE3\x80");
  // 0xC3 opens a two-byte sequence that never gets its second byte; the lookup still answers with
  // a plain miss.
  EXPECT_FALSE(texts->HasText(std::string("\xC3")));
}

TEST_F(GameTextTest, PlaceholdersTheArgumentsCannotFillAreKept) {
  texts->LoadText(std::string(
      R"({"two":"{0} of {2}","open":"{0} {","aligned":"[{0,5}]","left":"[{0,-6:F1}]","word":"{name} and {0}","braces":"{{{0}}}"})"));
  // Warnings are counted from here, so those logged earlier do not matter.
  const size_t start = warnings.size();
  // Two arguments fill {0} and {1}; {2} asks for a third, so it stays as written and a warning is
  // logged.
  EXPECT_EQ(texts->Text("two", 1, 2), "1 of {2}");
  EXPECT_EQ(texts->Text("open", 1), "1 {");
  EXPECT_EQ(texts->Text("word", "x"), "{name} and x");
  // One warning for each of the three texts above that kept something unfilled.
  ASSERT_EQ(warnings.size(), start + 3);
  EXPECT_NE(warnings[start].find("[GameTextModel] text \"two\" with 2 arguments"), std::string::npos) << warnings[start];
  // A width of 5 aligns to the right: "ab" gets three spaces in front.
  EXPECT_EQ(texts->Text("aligned", "ab"), "[   ab]");
  // F1 rounds 2.25 to "2.3", and the negative width pads these three characters on the right to
  // six.
  EXPECT_EQ(texts->Text("left", 2.25), "[2.3   ]");
  // Doubled braces stand for literal ones, so {{{0}}} is "{", the argument, then "}".
  EXPECT_EQ(texts->Text("braces", 5), "{5}");
  // The second argument is used by no placeholder, and that is not worth a warning.
  EXPECT_EQ(texts->Text("two", 1, 2, 3), "1 of 3");
  EXPECT_EQ(warnings.size(), start + 3);  // filled texts say nothing
  EXPECT_TRUE(errors.empty());
}

TEST_F(GameTextTest, BadTablesLeaveTheTableUnchanged) {
  texts->LoadText(std::string(R"({"a":"x"})"));
  // Several of these hold a valid member before the fault, such as "a":"y" ahead of the number 1.
  // A loader that stored members while reading would leave "y" or "b" behind, which the checks in
  // the loop would catch.
  const std::string bad[] = {"not json", R"({"a":"y","b":1})", "[\"a\"]", "{\"a\":\"\xff\xfe\"}", R"({"a":"y",)",
                             R"({"a":"\udc00"})", R"({"b":"y","\ud41d\ude00":"z"})"};
  for (const auto& text : bad) {
    EXPECT_THROW(texts->LoadText(text), TextTableError) << text;
    EXPECT_EQ(texts->GetText("a"), "x");
    EXPECT_FALSE(texts->HasText("b"));
  }
  // No table at all is not an error: nothing is thrown and nothing changes.
  texts->LoadText(std::nullopt);
  EXPECT_EQ(texts->GetText("a"), "x");
  texts->LoadText(std::string(R"({"K":"first","k":"second"})"));
  EXPECT_EQ(texts->GetText("k"), "second");  // the later of two members differing in case wins
}

// Scripts hand server text to LoadText: nesting without end is a parse error.
TEST_F(GameTextTest, DeeplyNestedTableIsAParseErrorAndChangesNothing) {
  texts->LoadText(std::string(R"({"a":"x"})"));
  // The second text puts the deep arrays behind a valid "b", so HasText shows that nothing read
  // before the error was kept.
  for (const std::string& text : {test_support::OpenArrays(), R"({"b":"y","c":)" + test_support::NestedArrays(100000) + "}"}) {
    // A try block instead of EXPECT_THROW, because the message must name the nesting and not some
    // other parse error.
    try {
      texts->LoadText(text);
      ADD_FAILURE() << "expected TextTableError";
    } catch (const TextTableError& e) {
      EXPECT_NE(std::string(e.what()).find("nested deeper than"), std::string::npos) << e.what();
    }
    EXPECT_EQ(texts->GetText("a"), "x");
    EXPECT_FALSE(texts->HasText("b"));
  }
}

TEST_F(GameTextTest, PackagedThenDeliveryNetworkOverrides) {
  Put("Assets/Data/GameText/en.json", R"({"a":"x","c":"kept"})");
  InitModel();
  bool reported = false;
  RunToEnd(texts, texts->LoadLocalTextAsync([&](bool ok) { reported = ok; }));
  EXPECT_TRUE(reported);
  EXPECT_EQ(texts->curLoadedLocalTextFileName, "en");
  EXPECT_EQ(texts->GetCdnTextFileKey(), "Data/GameText/en.json");

  // The optional tells a callback that was never called from one that reported false.
  std::optional<bool> cdn;
  texts->LoadCdnText([&](bool ok) { cdn = ok; });  // no file yet
  EXPECT_EQ(cdn, false);
  WriteCdnTable("en", R"({"a":"y","b":"z"})");
  texts->LoadCdnText([&](bool ok) { cdn = ok; });
  EXPECT_EQ(cdn, true);  // reported before LoadCdnText returned
  // The delivery-network table is merged over the packaged one: "a" is replaced, "b" added, and
  // "c", which it lacks, stays.
  EXPECT_EQ(texts->GetText("a"), "y");
  EXPECT_EQ(texts->GetText("b"), "z");
  EXPECT_EQ(texts->GetText("c"), "kept");

  // A damaged delivery-network copy changes nothing and calls back nobody.
  WriteCdnTable("en", R"({"a":"broken")");
  // Without the reset, the true left by the previous load would hide that no callback came.
  cdn.reset();
  texts->LoadCdnText([&](bool ok) { cdn = ok; });
  EXPECT_FALSE(cdn.has_value());
  EXPECT_EQ(texts->GetText("a"), "y");
}

TEST_F(GameTextTest, SecondPackagedLoadLoadsNothingUntilClear) {
  Put("Assets/Data/GameText/en.json", R"({"a":"x"})");
  InitModel();
  RunToEnd(texts, texts->Init());
  // The fixture counts loads by address, which shows whether the file was really read again.
  EXPECT_EQ(loads["Assets/Data/GameText/en.json"], 1);
  bool second = false;
  RunToEnd(texts, texts->LoadLocalTextAsync([&](bool ok) { second = ok; }));
  // The second load reports success although the count stays at 1.
  EXPECT_TRUE(second);
  EXPECT_EQ(loads["Assets/Data/GameText/en.json"], 1);
  // Clear drops both the texts and the name of the loaded file; with the name gone, the next Init
  // reads the file again.
  texts->Clear();
  EXPECT_EQ(texts->GetText("a"), "a");
  EXPECT_EQ(texts->curLoadedLocalTextFileName, "");
  RunToEnd(texts, texts->Init());
  EXPECT_EQ(loads["Assets/Data/GameText/en.json"], 2);
  EXPECT_EQ(texts->GetText("a"), "x");
}

TEST_F(GameTextTest, MissingOrMalformedPackagedTable) {
  InitModel();
  std::optional<bool> result;
  RunToEnd(texts, texts->LoadLocalTextAsync([&](bool ok) { result = ok; }));
  EXPECT_EQ(result, false);
  EXPECT_EQ(texts->curLoadedLocalTextFileName, "en");  // still named: a repeat reports true without loading
  result.reset();
  RunToEnd(texts, texts->LoadLocalTextAsync([&](bool ok) { result = ok; }));
  EXPECT_EQ(result, true);

  // Needed because "en" is still named as loaded; without Clear the next load would report true
  // and never reach the malformed file.
  texts->Clear();
  texts->LoadText(std::string(R"({"a":"x"})"));
  Put("Assets/Data/GameText/en.json", "{oops");
  result.reset();
  RunToEnd(texts, texts->LoadLocalTextAsync([&](bool ok) { result = ok; }));
  EXPECT_FALSE(result.has_value());  // the error ends the operation without its callback
  // The text stored before the failed load survives it.
  EXPECT_EQ(texts->GetText("a"), "x");
  EXPECT_FALSE(errors.empty());
}

TEST_F(GameTextTest, TestBuildShowsKeys) {
  texts->LoadText(std::string(R"({"a":"x"})"));
  // Showing keys takes both this preference and IS_TEST_MODE; each alone leaves the texts as
  // usual.
  engine::PlayerPrefs::SetInt("TestShowTextKey", 1);
  EXPECT_EQ(texts->GetText(" A "), "x");  // not a test build: texts as usual
  UseSettings(R"({"IS_TEST_MODE":true})");
  // The key comes back exactly as passed, neither trimmed nor folded, even though a text exists
  // for it.
  EXPECT_EQ(texts->GetText(" A "), " A ");
  // The preference takes effect at the next lookup, with no reload of the table.
  engine::PlayerPrefs::SetInt("TestShowTextKey", 0);
  EXPECT_EQ(texts->GetText(" A "), "x");
}

}  // namespace
