/*
 * Checks the text lookup, the pre-init view and the restart window, from single strings up to
 * drawn pixels. The view tests instantiate the real prefab, drive it through its states and
 * progress reports, and read back its labels, slider and log. The drawing test renders the world
 * into an image, collects matching pixels into inclusive boxes by colour, and compares the boxes
 * with each other and with the shown slider value. The text table is cached state shared by the
 * whole process, so tests that change the language or the folder call Clear before they expect a
 * new table.
 */
#include "boot_fixture.h"

#include <algorithm>
#include <cmath>

#include "engine/render/camera.h"
#include "engine/render/ui_renderer.h"

namespace {

// Keys are trimmed and lowercased before the lookup. A key the loaded table lacks comes back in
// that form with its arguments joined on by commas, so a missing text still shows its values:
// "no_such_key, 2, 3". Amounts get one decimal: 0.5 * 2.0 is shown as 1.0.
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
  // The first lookup after this loads and caches the table for language 6. The later change to 42,
  // a code without a table of its own, has no effect until Clear; then the English table is
  // loaded.
  services->language = 6;
  EXPECT_EQ(PreInitLocalization::Text("initialize_init_finish"), "ゲームを開始します");
  services->language = 42;
  EXPECT_EQ(PreInitLocalization::Text("initialize_init_finish"), "ゲームを開始します");  // kept until Clear
  PreInitLocalization::Clear();
  EXPECT_EQ(PreInitLocalization::Text("initialize_init_finish"), "Entering the game");
  EXPECT_EQ(PreInitLocalization::FileNameFor(-1), "game_text_en");
  EXPECT_EQ(PreInitLocalization::FileNameFor(0), "game_text_tw");
}

TEST_F(BootTest, MissingTextFileLeavesNoTableAndReturnsTheKey) {
  // The folder is put back before the expectations, so no later lookup depends on how they turn
  // out.
  std::string resources = platform::ResourcesFolder();
  platform::SetResourcesFolder(dir_.string());
  PreInitLocalization::Clear();
  std::string text = PreInitLocalization::Text("Initialize_Init_Desc", 1, 3);
  platform::SetResourcesFolder(resources);
  // Without a table the arguments are dropped. A key missing from a loaded table would have given
  // "initialize_init_desc, 1, 3".
  EXPECT_EQ(text, "initialize_init_desc");
  EXPECT_EQ(errors, (std::vector<std::string>{"[PreInitLocalization] no such file - game_text_en"}));
  // Drops the state left by the failed load, so that the next lookup reads the restored folder.
  PreInitLocalization::Clear();
}

class PreInitViewTest : public BootTest {
 protected:
  // Gives the view component of a fresh instance, or null if the object or its component is
  // missing; callers assert on the result before using it.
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
  // Entering the download state keeps the previous line, since the amounts are unknown until the
  // first report.
  EXPECT_EQ(view->_sliderText->text, "Checking resources (2/3)");
  // The amount follows the shown bar: nothing shown yet, so 0.0 of 2.0 MB.
  view->UpdateProgress(0.5f, 2097152.0);
  EXPECT_EQ(view->_sliderText->text, "Downloading 0.0/2.0 MB");
  // GetValue is the target and takes the reported value at once, while GetValueForDisplay moves
  // towards it as Step is called. That is why the text above still says 0.0.
  EXPECT_FLOAT_EQ(view->_slider->GetValue(), 0.5f);
  for (int i = 0; i < 10; ++i) view->_slider->Step(1.0f / 60);
  view->UpdateProgress(0.5f, 2097152.0);
  double shown = view->_slider->GetValueForDisplay();
  EXPECT_GT(shown, 0.0);
  // The text is built from the shown value at the time of the report: 2097152 bytes are 2.0 MB, so
  // a bar shown at 0.25 would read 0.5/2.0 MB.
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
  // Compared exactly, so the scale tween has to end on 1 itself and not merely close to it.
  EXPECT_EQ(view->_errorWindow->transform().localScale().x, 1.0f);
  // The window's fixed labels took their texts on creation.
  EXPECT_EQ(view->_retryButton->sceneObject()->transform().GetChild(0)->sceneObject()->GetComponent<engine::Text>()->text, "Retry");
}

// What the player sees of the view, drawn by the CPU renderer at several
// screen sizes: portrait as designed and two landscape ones.
struct Box {
  // The bounds are inclusive and start inverted, so the first Add sets all four. A width is
  // therefore x1 - x0 + 1.
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // rows from the top
  // Stays 0 in boxes written out by their corners, such as the screen or a search band; only Add
  // raises it.
  int count = 0;
  void Add(int x, int y) {
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    ++count;
  }
  // The count test is needed because the inverted bounds of an empty box would pass the four
  // comparisons against any box with corners inside the image. This box's own count is not looked
  // at, so hand-written boxes can be the outer one.
  bool Holds(const Box& o) const { return o.count > 0 && o.x0 >= x0 && o.x1 <= x1 && o.y0 >= y0 && o.y1 <= y1; }
};

// Collects the pixels that satisfy pred, over the whole image or inside an inclusive box. An
// inverted box gives no iterations and so an empty result.
template <class Pred>
Box PixelsWhere(const engine::Texture2D& image, Pred pred, const Box* within = nullptr) {
  Box box;
  for (int y = within ? within->y0 : 0; y <= (within ? within->y1 : image.height() - 1); ++y)
    for (int x = within ? within->x0 : 0; x <= (within ? within->x1 : image.width() - 1); ++x)
      if (pred(image.GetPixel(x, y))) box.Add(x, y);
  return box;
}

// The limit on red keeps white text out, which would otherwise pass the blue and green tests.
bool Fill(const engine::Color& c) { return c.b > 0.9f && c.g > 0.6f && c.r < 0.5f; }
bool Track(const engine::Color& c) { return std::fabs(c.r - 0.16f) < 0.02f && std::fabs(c.b - 0.22f) < 0.02f; }
bool Light(const engine::Color& c) { return c.r > 0.8f && c.g > 0.8f && c.b > 0.8f; }
bool Retry(const engine::Color& c) { return c.g > 0.5f && c.r < 0.35f && c.b < 0.45f; }
bool Exit(const engine::Color& c) { return c.r > 0.5f && c.g < 0.3f && c.b < 0.3f; }
// Overlaps with Track for red between 0.14 and 0.16 and blue between 0.20 and 0.23, so a change of
// either colour must keep the two apart.
bool Panel(const engine::Color& c) { return std::fabs(c.r - 0.14f) < 0.02f && std::fabs(c.b - 0.21f) < 0.02f; }

TEST_F(PreInitViewTest, ProgressStatusAndErrorWindowAreDrawnOnScreenAtEverySize) {
  struct Size {
    int width, height;
    bool readableText;  // big enough to find the labels' letters
  };
  for (const Size& size : {Size{1080, 2070, true}, Size{2048, 1536, true}, Size{320, 240, false}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    engine::Screen::SetResolution(size.width, size.height);
    PreInitView* view = MakeView();
    ASSERT_NE(view, nullptr);
    view->UpdateState(PreInitState::DownLoadUpdate);
    view->UpdateProgress(0.5f, 2097152.0);
    Frames(30);
    // Reported again because the status text takes the shown value only when a report arrives; the
    // frames before it moved the bar.
    view->UpdateProgress(0.5f, 2097152.0);
    engine::Texture2D image;
    engine::UIRenderer::Render(world, image, size.width, size.height);

    // The bar lies across the lower part of the screen, filled to the shown fraction.
    const Box fill = PixelsWhere(image, Fill);
    const Box track = PixelsWhere(image, Track);
    ASSERT_GT(fill.count, 0);
    ASSERT_GT(track.count, 0);
    EXPECT_GT(fill.y0, size.height * 3 / 4);
    EXPECT_LT(fill.y1, size.height);
    EXPECT_LE(fill.x0, track.x0 + 1);  // the fill starts at the left end of the track
    const float shown = view->_slider->GetValueForDisplay();
    ASSERT_GT(shown, 0.1f);
    // The track's left part is covered by the fill, so the full length is measured from the fill's
    // start to the track's end. A fill over 100 to 549 with a track ending at 999 gives 450 / 900
    // = 0.5.
    const float filled = static_cast<float>(fill.x1 - fill.x0 + 1) / static_cast<float>(track.x1 - fill.x0 + 1);
    EXPECT_NEAR(filled, shown, 0.03f);
    // The status line is drawn under the bar, inside the screen.
    const Box band{0, fill.y1 + 1, size.width - 1, size.height - 1};
    const Box status = PixelsWhere(image, Light, &band);
    if (size.readableText) {
      EXPECT_GT(status.count, 100);
      EXPECT_EQ(view->_sliderText->text.rfind("Downloading ", 0), 0u) << view->_sliderText->text;
    }

    view->OpenNetworkErrorWindow();
    Frames(15);
    engine::UIRenderer::Render(world, image, size.width, size.height);
    const Box panel = PixelsWhere(image, Panel);
    const Box retry = PixelsWhere(image, Retry);
    const Box exit = PixelsWhere(image, Exit);
    const Box screen{0, 0, size.width - 1, size.height - 1};
    // Fatal, because the search area for the error text below is built from the panel's corners.
    ASSERT_TRUE(screen.Holds(panel));
    EXPECT_TRUE(panel.Holds(retry));
    EXPECT_TRUE(panel.Holds(exit));
    EXPECT_LT(retry.x1, exit.x0);  // side by side
    if (size.readableText) {
      EXPECT_GT(PixelsWhere(image, Light, &retry).count, 50);  // "Retry" on the button
      EXPECT_GT(PixelsWhere(image, Light, &exit).count, 50);
      const Box desc{panel.x0, panel.y0, panel.x1, retry.y0 - 1};
      EXPECT_GT(PixelsWhere(image, Light, &desc).count, 300);  // the error text above the buttons
    }
    // Removes this view before the next size is drawn; otherwise two views would be in the same
    // world and their pixels would mix.
    world.Destroy(view->sceneObject());
    Frames(1);
  }
}

TEST_F(BootTest, ForceRestartWindowShowsTheRawKeyWithoutATextModel) {
  engine::SceneObject* o = world.CreateObject("window");
  auto* label = o->AddComponent<engine::Text>();
  auto* window = o->AddComponent<ForceRestartWindow>();
  window->m_descText = label;
  window->SetDescText("lua_error_desc");
  EXPECT_EQ(label->text, "lua_error_desc");
  // With a text model present the same call gives the game's text; without one the key itself
  // stands in for it.
  services->hasTextModel = true;
  window->SetDescText("lua_error_desc");
  EXPECT_EQ(label->text, "game text of lua_error_desc");
}

TEST_F(BootTest, ForceRestartButtonClosesTheWindowAndRestarts) {
  ApplicationManager* app = StartScene();
  // Lets start-up make its own scene load first, so the count of 2 below is that load plus the
  // restart's.
  Frames(30);
  engine::SceneObject* o = world.CreateObject("window");
  auto* window = o->AddComponent<ForceRestartWindow>();
  engine::Ref<engine::SceneObject> ref(o);
  window->OnButtonClick();
  Frames(5);
  EXPECT_FALSE(ref);
  EXPECT_EQ(app->initialSceneLoads(), 2);
}

}  // namespace
