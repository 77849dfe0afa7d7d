/*
 * Exercises the texts and windows shown during start-up: key lookup with formatting, the view
 * whose status line and bar follow the start-up state, and the window that restarts the
 * application. The text table is loaded once and then kept, so tests that change the language or
 * the resources folder call Clear to drop it. The view tests build the view from its prefab and
 * drive it directly, without running the start-up sequence.
 */
#include "boot_fixture.h"

namespace {

// Keys are trimmed and lower-cased before the lookup. An unknown key comes back in that normalised
// form with its arguments joined by commas, so a missing text still shows what was asked for.
TEST_F(BootTest, TextLookupNormalisesKeysAndFormatsArguments) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {PreInitLocalization::Text("initialize_init_desc", 1, 3), "Checking resources (1/3)"},
      {PreInitLocalization::Text("  Initialize_INIT_Finish "), "Entering the game"},
      {PreInitLocalization::Text("init_download", 0.5 * 2.0, 2.0, "MB"), "Downloading 1.0/2.0 MB"},
      {PreInitLocalization::Text("no_such_key", 2, 3), "no_such_key, 2, 3"},
      {PreInitLocalization::Text(" No_Such_Key "), "no_such_key"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(BootTest, TextTableFollowsTheCachedLanguageAndFallsBackToEnglish) {
  services->language = 6;
  EXPECT_EQ(PreInitLocalization::Text("initialize_init_finish"), "ゲームを開始します");
  services->language = 42;
  EXPECT_EQ(PreInitLocalization::Text("initialize_init_finish"), "ゲームを開始します");  // kept until Clear
  // Only now is the language read again. 42 has no table of its own, so English is used.
  PreInitLocalization::Clear();
  EXPECT_EQ(PreInitLocalization::Text("initialize_init_finish"), "Entering the game");
  // Zero is a real language code, so it must not be treated as "unset" the way -1 is.
  EXPECT_EQ(PreInitLocalization::FileNameFor(-1), "game_text_en");
  EXPECT_EQ(PreInitLocalization::FileNameFor(0), "game_text_tw");
}

TEST_F(BootTest, MissingTextFileLeavesNoTableAndReturnsTheKey) {
  std::string resources = platform::ResourcesFolder();
  platform::SetResourcesFolder(dir_.string());
  PreInitLocalization::Clear();
  std::string text = PreInitLocalization::Text("Initialize_Init_Desc", 1, 3);
  // The folder is a global setting. It is put back before the checks so that later tests find
  // their resources.
  platform::SetResourcesFolder(resources);
  // With no table at all the arguments are dropped, unlike an unknown key in a loaded table, which
  // keeps them.
  EXPECT_EQ(text, "initialize_init_desc");
  EXPECT_EQ(errors, (std::vector<std::string>{"[PreInitLocalization] no such file - game_text_en"}));
  PreInitLocalization::Clear();
}

class PreInitViewTest : public BootTest {
 protected:
  // Can return null, so callers assert on the result before using it. The ASSERT macros cannot be
  // used here because they need a function returning void.
  PreInitView* MakeView() {
    engine::Prefab* prefab = engine::Resources::LoadPrefab("PreInit/Prefab/PreInitView");
    EXPECT_NE(prefab, nullptr);
    engine::SceneObject* o = engine::Instantiate(*prefab);
    return o ? o->GetComponent<PreInitView>() : nullptr;
  }
};

TEST_F(PreInitViewTest, SameStateTwiceLogsOnce) {
  PreInitView* view = MakeView();
  ASSERT_NE(view, nullptr);
  view->UpdateState(PreInitState::CheckGrayRelease);
  view->UpdateState(PreInitState::CheckGrayRelease);
  EXPECT_EQ(LogCount("[PreInitView]Update state -> CheckGrayRelease"), 1);
  EXPECT_EQ(view->_sliderText->text, "Checking resources (1/3)");
}

TEST_F(PreInitViewTest, DownloadStateLeavesTheStatusToProgressReports) {
  PreInitView* view = MakeView();
  ASSERT_NE(view, nullptr);
  view->UpdateState(PreInitState::CheckUpdate);
  view->UpdateState(PreInitState::DownLoadUpdate);
  // Entering the download state keeps the previous state's text; the next progress report replaces
  // it.
  EXPECT_EQ(view->_sliderText->text, "Checking resources (2/3)");
  // The amount follows the shown bar: nothing shown yet, so 0.0 of 2.0 MB.
  view->UpdateProgress(0.5f, 2097152.0);
  EXPECT_EQ(view->_sliderText->text, "Downloading 0.0/2.0 MB");
  // GetValue is the target and changes at once, while the displayed value lags behind it.
  EXPECT_FLOAT_EQ(view->_slider->GetValue(), 0.5f);
  // Moves the displayed bar by hand. The text is not rebuilt until the next UpdateProgress.
  for (int i = 0; i < 10; ++i) view->_slider->Step(1.0f / 60);
  view->UpdateProgress(0.5f, 2097152.0);
  double shown = view->_slider->GetValueForDisplay();
  EXPECT_GT(shown, 0.0);
  EXPECT_EQ(view->_sliderText->text, "Downloading " + engine::Format("{0:0.0}", shown * 2.0) + "/2.0 MB");
}

TEST_F(PreInitViewTest, ErrorWindowOpensAndExitQuits) {
  PreInitView* view = MakeView();
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->IsErrorWindowOpen());
  view->OpenNetworkErrorWindow();
  Frames(15);  // the 1/6 s tweens finish
  EXPECT_TRUE(view->IsErrorWindowOpen());
  EXPECT_NEAR(view->_mask->alpha(), 0.7f, 1e-4);
  EXPECT_EQ(view->_errorWindow->transform().localScale().x, 1.0f);
  // The window's fixed labels took their texts on creation.
  EXPECT_EQ(view->_retryButton->sceneObject()->transform().GetChild(0)->sceneObject()->GetComponent<engine::Text>()->text, "Retry");
}

TEST_F(BootTest, ForceRestartWindowShowsTheRawKeyWithoutATextModel) {
  engine::SceneObject* o = world.CreateObject("window");
  auto* label = o->AddComponent<engine::Text>();
  auto* window = o->AddComponent<ForceRestartWindow>();
  window->m_descText = label;
  window->SetDescText("lua_error_desc");
  EXPECT_EQ(label->text, "lua_error_desc");
  // The same key must now resolve, so the presence of the model has to be looked at on each call.
  services->hasTextModel = true;
  window->SetDescText("lua_error_desc");
  EXPECT_EQ(label->text, "game text of lua_error_desc");
}

TEST_F(BootTest, ForceRestartButtonClosesTheWindowAndRestarts) {
  ApplicationManager* app = StartScene();
  Frames(30);
  engine::SceneObject* o = world.CreateObject("window");
  auto* window = o->AddComponent<ForceRestartWindow>();
  // The reference turns false once the object is destroyed, which lets the test check that without
  // touching a dead pointer.
  engine::Ref<engine::SceneObject> ref(o);
  window->OnButtonClick();
  Frames(5);
  EXPECT_FALSE(ref);
  // One load from the normal start-up and one from the restart.
  EXPECT_EQ(app->initialSceneLoads(), 2);
}

}  // namespace
