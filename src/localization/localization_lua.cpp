// What scripts see of the localisation: LocalizationModel, GameTextModel,
// LocalizationComponent and the Language and RichTextMaterialType enumerations. Routines run on their model, so a script
// starts them and hears back through its callbacks.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "localization/game_text_model.h"
#include "localization/localization_component.h"
#include "localization/localization_model.h"
#include "lua/bridge/engine_handles.h"
#include "lua/bridge/lua_bridge.h"

namespace {

// The Lua value at `index` as a format argument: numbers keep their kind.
engine::FormatArg ArgumentAt(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN: return engine::FormatArg(lua_toboolean(L, index) != 0);
    case LUA_TNUMBER:
      // Lua keeps 3 and 3.0 as different subtypes: 3 goes on as an int64_t, 3.0 as a double. The
      // integer test comes first because lua_tonumber accepts both and would turn 3 into 3.0.
      if (lua_isinteger(L, index)) return engine::FormatArg(static_cast<int64_t>(lua_tointeger(L, index)));
      return engine::FormatArg(lua_tonumber(L, index));
    default: {
      size_t length = 0;
      // Strings, nil and tables end here. luaL_tolstring honours __tostring, gives "nil" for nil,
      // and pushes its result, so the pop below is needed to keep the stack level.
      const char* text = luaL_tolstring(L, index, &length);
      // The pointer is only good while the string is on the stack, so the bytes are copied before
      // the pop.
      std::string copy(text, length);
      lua_pop(L, 1);
      return engine::FormatArg(copy);
    }
  }
}

// Pushes the text, or the error message and returns false; C++ objects end here,
// before the caller raises the error.
bool PushText(lua_State* L, GameTextModel& model) {
  try {
    const std::string key = luaL_checkstring(L, 2);
    std::vector<engine::FormatArg> args;
    // Index 1 is the model and 2 the key, so format arguments start at 3. For model:GetText("k",
    // 5, true) the top is 4: i = 3 adds an int64_t 5 and i = 4 a bool. The top is read again on
    // each pass, so ArgumentAt must leave the stack as it found it.
    for (int i = 3; i <= lua_gettop(L); ++i) args.push_back(ArgumentAt(L, i));
    const std::string text = model.GetText(key, args);
    lua_pushlstring(L, text.data(), text.size());
    return true;
  } catch (const std::exception& e) {
    lua_pushstring(L, (std::string("GameTextModel.GetText: ") + e.what()).c_str());
    return false;
  }
}

// Bound raw since the number of format arguments varies, while a bridge callable refuses more
// arguments than it has parameters. This frame holds only plain pointers: lua_error does not
// return and may skip destructors.
int GetTextLua(lua_State* L) {
  GameTextModel* model = lua::LuaType<GameTextModel*>::Get(L, 1);
  if (!PushText(L, *model)) return lua_error(L);
  return 1;
}

void BindLocalization(lua_State* L) {
  // An enumerator left out of this list has no name in scripts, so a new language must be added
  // here too.
  lua::Enum<Language>(L, "Language")
      .Value("ZH_TW", Language::ZH_TW)
      .Value("EN_US", Language::EN_US)
      .Value("ES", Language::ES)
      .Value("FR", Language::FR)
      .Value("DE", Language::DE)
      .Value("KO", Language::KO)
      .Value("JA", Language::JA)
      .Value("PT", Language::PT)
      .Value("IT", Language::IT);
  lua::Enum<RichTextMaterialType>(L, "RichTextMaterialType")
      .Value("Default", RichTextMaterialType::Default)
      .Value("TitleBrown", RichTextMaterialType::TitleBrown)
      .Value("TitleBlue", RichTextMaterialType::TitleBlue)
      .Value("TitleRed", RichTextMaterialType::TitleRed)
      .Value("TitlePurple", RichTextMaterialType::TitlePurple)
      .Value("TextBlue", RichTextMaterialType::TextBlue)
      .Value("WindowLevel", RichTextMaterialType::WindowLevel);
  // Init and TryUpdateLanguage only start a routine and return nothing, so a script polls Isloaded
  // to learn that loading is over. Switching language takes two calls: ChangeLanguageWithString
  // stores the choice, then TryUpdateLanguage loads its assets.
  lua::Class<LocalizationModel>(L, "LocalizationModel")
      .Base<engine::Component>()
      .StaticProperty("Instance", [] { return LocalizationModel::Instance.Get(); })
      .StaticProperty("LANGUAGE_KEY", [] { return LocalizationModel::LANGUAGE_KEY; })
      .StaticProperty("CachedLanguage", &LocalizationModel::CachedLanguage)
      .Static("GetTitleLogo", &LocalizationModel::GetTitleLogo)
      .Property("bolder", &LocalizationModel::bolder)
      .Property("Isloaded", &LocalizationModel::Isloaded)
      .Property("font", &LocalizationModel::font)
      .Property("richTextFont", &LocalizationModel::richTextFont)
      .Method("Init", [](LocalizationModel& m) { m.StartRoutine(m.Init()); })
      .Method("TryUpdateLanguage", [](LocalizationModel& m) { m.StartRoutine(m.TryUpdateLanguage()); })
      .Method("GetCurLanguage", &LocalizationModel::GetCurLanguage)
      .Method("GetCurLanguageInString", &LocalizationModel::GetCurLanguageInString)
      .Method("ChangeLanguageWithString", &LocalizationModel::ChangeLanguageWithString)
      .Method("GetLanguageOptions", &LocalizationModel::GetLanguageOptions)
      .Method("GetLanguageAbbreviation", &LocalizationModel::GetLanguageAbbreviation)
      .Method("GetTextShortName", &LocalizationModel::GetTextShortName)
      .Method("IsLanguageCJK", &LocalizationModel::IsLanguageCJK)
      .Method("GetRichTextMaterial", &LocalizationModel::GetRichTextMaterial);

  lua::Class<GameTextModel>(L, "GameTextModel")
      .Base<engine::Component>()
      .StaticProperty("Instance", [] { return GameTextModel::Instance.Get(); })
      .Property("curLoadedLocalTextFileName", &GameTextModel::curLoadedLocalTextFileName)
      .Method("Init", [](GameTextModel& m) { m.StartRoutine(m.Init()); })
      .Method("LoadLocalTextAsync",
              [](GameTextModel& m, std::optional<std::function<void(bool)>> done) {
                // A callback that is left out arrives as nullopt and is passed on as an empty
                // std::function, so model:LoadLocalTextAsync() is a valid call.
                m.StartRoutine(m.LoadLocalTextAsync(done.value_or(std::function<void(bool)>{})));
              })
      .Method("LoadLocalText",
              [](GameTextModel& m, std::optional<std::function<void(bool)>> done) {
                m.LoadLocalText(done.value_or(std::function<void(bool)>{}));
              })
      .Method("GetCdnTextFileKey", &GameTextModel::GetCdnTextFileKey)
      .Method("LoadCdnText",
              [](GameTextModel& m, std::optional<std::function<void(bool)>> done) {
                m.LoadCdnText(done.value_or(std::function<void(bool)>{}));
              })
      .Method("LoadText", [](GameTextModel& m, std::optional<std::string> text) { m.LoadText(text); })
      .Method("Clear", &GameTextModel::Clear)
      .Method("HasText", &GameTextModel::HasText)
      .RawMethod("GetText", &GetTextLua);

  lua::Class<LocalizationComponent>(L, "LocalizationComponent")
      .Base<engine::Component>()
      .Property("m_key", &LocalizationComponent::m_key)
      .Property("m_params", &LocalizationComponent::m_params)
      .Property("m_localizeFont", &LocalizationComponent::m_localizeFont)
      .Property("m_useEngineBestFit", &LocalizationComponent::m_useEngineBestFit)
      .Property("m_richTextMaterialType", &LocalizationComponent::m_richTextMaterialType);
}

}  // namespace

// Binds nothing by itself: BindLocalization runs for script states opened after this call, so it
// belongs before the first one.
void RegisterLocalizationLua() { lua::AddBindings(&BindLocalization); }
