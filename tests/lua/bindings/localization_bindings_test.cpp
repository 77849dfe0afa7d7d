// The localisation as scripts see it: text lookups with any arguments, the
// language model's class-wide members and the enumerations.
#include "../host/host_fixture.h"
#include "engine/player_prefs.h"
#include "engine/ui.h"
#include "localization/game_text_model.h"
#include "localization/localization_model.h"
#include "lua/bindings/lua_bindings.h"

namespace lua_host_test {
namespace {

// Runs Lua chunks against a host that has a text model and a language model, then checks the
// outcome from C++. The chunks leave their results in Lua globals, since locals are gone when a
// chunk ends, and Global reads them back. Ready has to be called before a script runs, because it
// creates the host and the objects that scripts reach through Instance.
class LocalizationBindingsTest : public HostTest {
 protected:
  LocalizationBindingsTest() { RegisterHostLuaBindings(); }
  // Neither model's Init is run, so there is no configuration and no string table until a test
  // supplies one. This is why the scripts call LoadText themselves.
  LuaManager* Ready() {
    LuaManager* host = MakeHost("function Awake() end");
    host->Initialize({});
    texts_ = world_.CreateObject("GameTextModel")->AddComponent<GameTextModel>();
    world_.CreateObject("LocalizationModel")->AddComponent<LocalizationModel>();
    return host;
  }
  GameTextModel* texts_ = nullptr;
};

TEST_F(LocalizationBindingsTest, ScriptsLookUpTextsWithArgumentsOfAnyKind) {
  LuaManager* host = Ready();
  ASSERT_EQ(Run(host, R"lua(
    local texts = Host.GameTextModel.Instance
    texts:LoadText('{"Score":"{0} scored {1:0.0} ({2})","plain":"as is {0}"}')
    scored = texts:GetText(' SCORE ', 'Ann', 12.75, true)
    plain = texts:GetText('plain')
    missing = texts:GetText('No_Such_Key', 1)
    has = texts:HasText('score')
    local ok, text = pcall(function() return texts:GetText('score', 'only one') end)
    shortOk, short = ok, text
    local parsed = pcall(function() texts:LoadText('not json') end)
    badTable = parsed
    stillThere = texts:GetText('plain'))lua"), "");
  // The key ' SCORE ' finds "Score" because spaces around it and its case are ignored. The format
  // 0.0 rounds 12.75 to 12.8, and a Lua true is written as True.
  EXPECT_EQ(Global<std::string>(host, "scored"), "Ann scored 12.8 (True)");
  // Without arguments the text is not formatted at all, so {0} survives.
  EXPECT_EQ(Global<std::string>(host, "plain"), "as is {0}");
  // An unknown key comes back as the text itself, in its normalised lower-case form.
  EXPECT_EQ(Global<std::string>(host, "missing"), "no_such_key");
  EXPECT_TRUE(Global<bool>(host, "has"));
  EXPECT_TRUE(Global<bool>(host, "shortOk"));  // a placeholder without its argument stays as written
  EXPECT_EQ(Global<std::string>(host, "short"), "only one scored {1:0.0} ({2})");
  EXPECT_FALSE(Global<bool>(host, "badTable"));
  // The failed load did not clear or replace the table that was loaded before it.
  EXPECT_EQ(Global<std::string>(host, "stillThere"), "as is {0}");
}

// Text from a server passed straight to LoadText: deep nesting is a Lua error
// for the script to catch, and the host lives on.
TEST_F(LocalizationBindingsTest, DeeplyNestedTextTableIsALuaError) {
  LuaManager* host = Ready();
  ASSERT_EQ(Run(host, R"lua(
    local texts = Host.GameTextModel.Instance
    texts:LoadText('{"kept":"yes"}')
    deepOk, deepErr = pcall(function() texts:LoadText(string.rep("[", 1000000)) end)
    kept = texts:GetText('kept'))lua"), "");
  // A million opening brackets must end in an error that pcall catches, not in an exhausted stack.
  EXPECT_FALSE(Global<bool>(host, "deepOk"));
  EXPECT_NE(Global<std::string>(host, "deepErr").find("nested deeper than"), std::string::npos)
      << Global<std::string>(host, "deepErr");
  EXPECT_EQ(Global<std::string>(host, "kept"), "yes");
}

TEST_F(LocalizationBindingsTest, LanguageEnumerationAndClassWideMembers) {
  LuaManager* host = Ready();
  // Stored but not loaded into the model: CachedLanguage and GetTitleLogo follow this preference,
  // while the instance keeps its initial language until it is changed.
  engine::PlayerPrefs::SetString("LanguageKey", "JA");
  ASSERT_EQ(Run(host, R"(
    ja = Host.Language.JA
    red = Host.RichTextMaterialType.TitleRed
    cached = Host.LocalizationModel.CachedLanguage
    logo = Host.LocalizationModel.GetTitleLogo()
    key = Host.LocalizationModel.LANGUAGE_KEY
    local model = Host.LocalizationModel.Instance
    options = #model:GetLanguageOptions()
    shortName = model:GetTextShortName() == nil
    cjk = model:IsLanguageCJK()
    model:ChangeLanguageWithString('KO')
    current = model:GetCurLanguage()
    currentName = model:GetCurLanguageInString()
    noMaterial = model:GetRichTextMaterial(Host.RichTextMaterialType.TitleRed) == nil)"), "");
  // Enumeration values reach Lua as plain integers, so these numbers are part of what scripts may
  // rely on.
  EXPECT_EQ(Global<int>(host, "ja"), 6);
  EXPECT_EQ(Global<int>(host, "red"), 3);
  EXPECT_EQ(Global<int>(host, "cached"), 6);
  EXPECT_EQ(Global<std::string>(host, "logo"), "Loading/loading_logo_jp");
  EXPECT_EQ(Global<std::string>(host, "key"), "LanguageKey");
  EXPECT_EQ(Global<int>(host, "options"), 0);  // no configuration loaded
  EXPECT_TRUE(Global<bool>(host, "shortName"));
  EXPECT_TRUE(Global<bool>(host, "cjk"));  // ZH_TW before Init
  // KO is 5. The change by name takes effect at once, even with no configuration loaded.
  EXPECT_EQ(Global<int>(host, "current"), 5);
  EXPECT_EQ(Global<std::string>(host, "currentName"), "KO");
  EXPECT_TRUE(Global<bool>(host, "noMaterial"));
  // Changing the language also saves it, replacing the JA stored at the start of the test.
  EXPECT_EQ(engine::PlayerPrefs::GetString("LanguageKey"), "KO");
}

TEST_F(LocalizationBindingsTest, ScriptsReadAndSetTextLayout) {
  LuaManager* host = Ready();
  // The script finds this object by its name, then fetches the component by its type.
  engine::SceneObject* o = world_.CreateObject("Label");
  o->AddComponent<engine::RectTransform>()->sizeDelta = {200, 100};
  auto* text = o->AddComponent<engine::Text>();
  text->text = "Seaside Cafe";
  ASSERT_EQ(Run(host, R"(
    local label = Host.SceneObject.Find("Label"):GetComponent(Host.Text)
    label.fontStyle = Host.FontStyle.Bold
    label.resizeTextForBestFit = true
    label.resizeTextMaxSize = 30
    label.fontSize = 20
    height = label.preferredHeight
    noFont = label.font == nil)"), "");
  EXPECT_EQ(text->fontStyle, engine::FontStyle::Bold);
  EXPECT_TRUE(text->resizeTextForBestFit);
  EXPECT_EQ(text->resizeTextMaxSize, 30);
  // The height belongs to the fontSize of 20 that the script set last. Switching best fit on with
  // a maximum of 30 does not change what preferredHeight measures.
  EXPECT_FLOAT_EQ(Global<double>(host, "height"), text->Layout(20).preferredHeight);
  EXPECT_GT(Global<double>(host, "height"), 20.0);
  EXPECT_TRUE(Global<bool>(host, "noFont"));  // laid out in the engine's default font
}

}  // namespace
}  // namespace lua_host_test
