// Links in rich texts: the markup, the character under a point, and the
// clicks that open a link through the device bridge (a recording double).
#include <memory>
#include <string>
#include <vector>

#include "engine/frame_loop.h"
#include "engine/pointer_events.h"
#include "engine/rich_text_markup.h"
#include "services/platform_interface.h"
#include "visual/hyper_link_text.h"
#include "visual_fixture.h"

namespace visual_test {
namespace {

using engine::RichTextLink;
using engine::Vec2;
using engine::Vec3;

// Link ranges are half-open byte offsets into the shown text, not into the source. In "a b c" the
// link on "b" is 2 to 3, and the two Chinese characters of the last case end at 6 because each
// takes three bytes in UTF-8.
TEST(RichTextMarkupTest, LinkTagsLeaveTheShownTextAndKeepTheirRanges) {
  struct Case {
    const char* source;
    const char* shown;
    std::vector<RichTextLink> links;
  };
  // The table fixes what happens to broken markup too: a link left open runs to the end of the
  // text, a closing tag is removed even when no link is open, and an opening tag that does not
  // parse stays visible. In the "<link=a<b>c" case both of the last two rules apply, so the text
  // keeps its start but loses its "</link>".
  const Case cases[] = {
      {"plain", "plain", {}},
      {"a <link=\"https://x.example\">b</link> c", "a b c", {{"https://x.example", 2, 3}}},
      {"<link='one'>1</link><link=two>22</link>", "122", {{"one", 0, 1}, {"two", 1, 3}}},
      {"<LINK=\"up\">U</Link>", "U", {{"up", 0, 1}}},
      {"<link=\"a\">x<link=\"b\">y</link>z", "xyz", {{"a", 0, 1}, {"b", 1, 2}}},  // a new link closes the open one
      {"<link=\"open\">to the end", "to the end", {{"open", 0, 10}}},
      {"stray</link> close", "stray close", {}},
      {"<link=\"empty\"></link>e", "e", {}},  // a link around nothing is dropped
      {"<b>bold</b> a < b", "<b>bold</b> a < b", {}},  // other tags stay as written
      {"<link=\"unterminated>x", "<link=\"unterminated>x", {}},
      {"<link=a<b>c</link>", "<link=a<b>c", {}},
      {"<link=\"\xe4\xb8\xad\">\xe4\xb8\xad\xe6\x96\x87</link>", "\xe4\xb8\xad\xe6\x96\x87", {{"\xe4\xb8\xad", 0, 6}}},
  };
  for (const Case& c : cases) {
    const engine::RichTextMarkup m = engine::ParseRichTextMarkup(c.source);
    EXPECT_EQ(m.text, c.shown) << c.source;
    // A wrong count has to end the test here, since the loop below indexes m.links by the expected
    // count.
    ASSERT_EQ(m.links.size(), c.links.size()) << c.source;
    for (size_t i = 0; i < c.links.size(); ++i) {
      EXPECT_EQ(m.links[i].id, c.links[i].id) << c.source;
      EXPECT_EQ(m.links[i].begin, c.links[i].begin) << c.source;
      EXPECT_EQ(m.links[i].end, c.links[i].end) << c.source;
    }
  }
}

// The device bridge of the tests: records the addresses it is asked to open.
class RecordingBridge : public Vantix::PlatformInterface {
 public:
  // The bridge keeps a reference, not a copy, so the vector must outlive it.
  explicit RecordingBridge(std::vector<std::string>& opened) : opened_(opened) {}
  void OpenURL(const std::string& url) override { opened_.push_back(url); }

 private:
  std::vector<std::string>& opened_;
};

constexpr const char* kFirst = "https://a.example/one";
constexpr const char* kSecond = "http://b.example/two?x=1";
// Shown: "Read first and" / "second now." with the links on "first" and "second".
const std::string kTwoLinks = std::string("Read <link=\"") + kFirst + "\">first</link> and\n<link=\"" + kSecond +
                              "\">second</link> now.";
// Visible glyphs of the shown text, in mesh order (spaces have none).
enum Glyph { kR = 0, kFirstF = 4, kFirstT = 8, kAndA = 9, kAndN = 10, kSecondS = 12, kSecondD = 17, kNowW = 20 };

class HyperLinkTest : public VisualTest {
 protected:
  // The recording bridge is installed before a test body runs, so every click in these tests ends
  // in the opened vector instead of a real browser.
  HyperLinkTest() {
    engine::RegisterEngineComponents();
    Vantix::PlatformInterface::SetInstance(std::make_unique<RecordingBridge>(opened));
  }
  // This body runs before the members are destroyed, so the bridge is taken out while the vector
  // it refers to still exists.
  ~HyperLinkTest() override { Vantix::PlatformInterface::SetInstance(nullptr); }

  // A root canvas (scaled by 2) with a linked rich text under it.
  HyperLinkText* MakeLinkText(engine::RenderMode mode, engine::Camera* worldCamera, const std::string& text,
                              bool layOut = true) {
    // Each call builds a new canvas and overwrites the canvas and richText fields, so the helpers
    // below work on the text made last. Tests that call it in a loop destroy the old world first.
    engine::SceneObject* root = world.CreateObject("Canvas");
    root->AddComponent<engine::RectTransform>();
    auto* scaler = root->AddComponent<engine::CanvasScaler>();
    scaler->scaleFactor = 2;
    canvas = root->AddComponent<engine::Canvas>();
    canvas->renderMode = mode;
    canvas->worldCamera = worldCamera;
    // At scale 2 the 1080 by 2070 pixel screen is 540 by 1035 canvas units. With layOut false this
    // step is left to the frame loop.
    if (layOut) canvas->UpdateLayout(1080, 2070);
    engine::SceneObject* o = Element("Links", {420, 160}, &root->transform());
    o->GetComponent<engine::RectTransform>()->SetAnchoredPosition({-60, 150});
    richText = o->AddComponent<engine::RichText>();
    richText->text = text;
    richText->fontSize = 30;
    // The link component goes on last, after the canvas, the rich text and the cameras exist,
    // because tests read the references it holds right after this call.
    return o->AddComponent<HyperLinkText>();
  }

  // Where a point of the text's local space shows on the screen.
  Vec2 ScreenOf(Vec2 local, const engine::Camera* camera) const {
    // Without a camera the world coordinates are taken as screen pixels directly; with one, the
    // point is projected and its depth dropped. The local variable hides the fixture's world here.
    const Vec3 world = richText->transform().TransformPoint({local.x, local.y, 0});
    if (!camera) return {world.x, world.y};
    const Vec3 s = camera->WorldToScreenPoint(world);
    return {s.x, s.y};
  }
  // The screen point at the centre of the mesh's `index`th glyph quad.
  Vec2 GlyphOnScreen(int index, const engine::Camera* camera) {
    const engine::Mesh& mesh = richText->GetMesh();
    // Each glyph has four vertices, and v and v + 2 are opposite corners, so their mean is the
    // centre of the quad. For kFirstT, which is 8, these are vertices 32 and 34.
    const size_t v = static_cast<size_t>(index) * 4;
    EXPECT_LT(v + 2, mesh.vertices.size());
    // EXPECT_LT records a failure but does not stop, so this return is what prevents a read past
    // the end of the mesh.
    if (v + 2 >= mesh.vertices.size()) return {-1, -1};
    const Vec3 a = mesh.vertices[v].position, b = mesh.vertices[v + 2].position;
    return ScreenOf({(a.x + b.x) / 2, (a.y + b.y) / 2}, camera);
  }
  // The event is raised straight on the link's object without a hit test in this helper, so even a
  // point far outside the text reaches the component, which must reject it by itself.
  void Click(HyperLinkText* link, Vec2 screen) {
    engine::PointerEventData e;
    e.position = screen;
    engine::RaisePointerEvent(link->sceneObject(), engine::PointerEventType::Click, e);
  }
  // Counts the logged messages containing the part; a message that holds it twice still counts
  // once.
  int Warnings(const std::string& part) const {
    int n = 0;
    for (const std::string& e : errors) n += e.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  std::vector<std::string> opened;
  engine::Canvas* canvas = nullptr;
  engine::RichText* richText = nullptr;
};

TEST_F(HyperLinkTest, RichTextShowsTheTextWithoutItsTags) {
  MakeLinkText(engine::RenderMode::ScreenSpaceOverlay, nullptr, kTwoLinks);
  EXPECT_EQ(richText->markup().text, "Read first and\nsecond now.");
  // One quad per visible glyph of the shown text: 22 letters and the full stop.
  EXPECT_EQ(richText->GetMesh().vertices.size(), 22u * 4);
}

TEST_F(HyperLinkTest, AClickOpensTheLinkUnderThePointerOnly) {
  HyperLinkText* link = MakeLinkText(engine::RenderMode::ScreenSpaceOverlay, nullptr, kTwoLinks);
  const engine::Rect box = richText->rectTransform()->rect();
  // The space after "first": half-way between its last glyph and the next.
  const Vec2 t = GlyphOnScreen(kFirstT, nullptr), a = GlyphOnScreen(kAndA, nullptr);
  struct Case {
    const char* what;
    Vec2 screen;
    const char* opens;  // null: nothing
  };
  const Case cases[] = {
      {"first link, first letter", GlyphOnScreen(kFirstF, nullptr), kFirst},
      {"first link, last letter", t, kFirst},
      {"second link, first letter", GlyphOnScreen(kSecondS, nullptr), kSecond},
      {"second link, last letter", GlyphOnScreen(kSecondD, nullptr), kSecond},
      {"the space after the first link", {(t.x + a.x) / 2, t.y}, nullptr},
      {"plain text between the links", GlyphOnScreen(kAndN, nullptr), nullptr},
      {"plain text before", GlyphOnScreen(kR, nullptr), nullptr},
      {"plain text after", GlyphOnScreen(kNowW, nullptr), nullptr},
      {"in the box below the lines", ScreenOf({box.center().x, box.y + 2}, nullptr), nullptr},
      {"outside the text", {3, 3}, nullptr},
      {"right of the first line", ScreenOf({box.xMax() + 40, t.y}, nullptr), nullptr},
  };
  // The list is emptied before each click, so comparing the whole vector also catches a link
  // opened twice or one left over from the case before.
  for (const Case& c : cases) {
    opened.clear();
    Click(link, c.screen);
    if (c.opens) {
      EXPECT_EQ(opened, std::vector<std::string>{c.opens}) << c.what;
    } else {
      EXPECT_TRUE(opened.empty()) << c.what << ": opened " << (opened.empty() ? "" : opened[0]);
    }
  }
  // Clicks that miss a link are silent, unlike a refused address, which is logged.
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(HyperLinkTest, OnlyHttpAndHttpsAddressesAreOpened) {
  struct Case {
    const char* id;
    bool opens;
  };
  const Case cases[] = {
      {"https://example.com/a?b=c", true},
      {"HTTP://Example.com", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"example.com/page", false},
      {"//example.com", false},
      {"ftp://example.com", false},
      {"mailto:someone@example.com", false},
      {"http://", false},
      {"https://exa mple.com", false},
      {"", false},
  };
  for (const Case& c : cases) {
    world.DestroyAll();
    opened.clear();
    // Warnings counts over the whole list, so messages of earlier cases must go or the expected
    // count of 1 would grow.
    errors.clear();
    HyperLinkText* link =
        MakeLinkText(engine::RenderMode::ScreenSpaceOverlay, nullptr, std::string("<link=\"") + c.id + "\">go</link>");
    // The link covers the whole text "go", so glyph 0 is sure to lie on it.
    Click(link, GlyphOnScreen(0, nullptr));
    if (c.opens) {
      EXPECT_EQ(opened, std::vector<std::string>{c.id});
      EXPECT_TRUE(errors.empty()) << c.id;
    } else {
      EXPECT_TRUE(opened.empty()) << c.id;
      EXPECT_EQ(Warnings("is not an http or https address"), 1) << c.id;
    }
  }
}

TEST_F(HyperLinkTest, TheTextIsSeenThroughTheUiCameraWhenThereIsOne) {
  struct Case {
    const char* what;
    bool uiRootCamera;        // "UIRoot(Clone)/Camera" exists
    bool otherCamera;         // the canvas draws through a camera of its own
    engine::RenderMode mode;
    const char* expected;     // the camera clicks are seen through: "ui", "other" or null
  };
  // The second case is the subtle one: the UI camera exists and is found, yet an overlay canvas
  // must still be read without a camera.
  const Case cases[] = {
      {"ui camera, camera canvas", true, false, engine::RenderMode::ScreenSpaceCamera, "ui"},
      {"ui camera, overlay canvas", true, false, engine::RenderMode::ScreenSpaceOverlay, nullptr},
      {"no ui camera, the canvas's camera", false, true, engine::RenderMode::ScreenSpaceCamera, "other"},
      {"no camera at all", false, false, engine::RenderMode::ScreenSpaceCamera, nullptr},
      {"no camera, overlay", false, false, engine::RenderMode::ScreenSpaceOverlay, nullptr},
  };
  // Perspective cameras in shifted, tilted poses make the screen position of a glyph depend on the
  // camera used, so looking through the wrong one moves the click point.
  auto makeCamera = [&](const char* name, engine::Transform* parent, Vec3 position, Vec3 euler) {
    engine::SceneObject* o = world.CreateObject(name, parent);
    auto* camera = o->AddComponent<engine::Camera>();
    camera->orthographic = false;
    camera->fieldOfView = 50;
    o->transform().SetPosition(position);
    o->transform().SetEulerAngles(euler);
    return camera;
  };
  for (const Case& c : cases) {
    world.DestroyAll();
    opened.clear();
    engine::Camera* ui = nullptr;
    engine::Camera* other = nullptr;
    if (c.uiRootCamera) {
      engine::SceneObject* root = world.CreateObject("UIRoot(Clone)");
      ui = makeCamera("Camera", &root->transform(), {120, -40, -500}, {8, -15, 3});
    }
    if (c.otherCamera) other = makeCamera("OtherCamera", nullptr, {-70, 30, -300}, {-5, 12, 0});
    HyperLinkText* link = MakeLinkText(c.mode, ui ? ui : other, kTwoLinks);
    // m_camera holds just the camera under "UIRoot(Clone)" and stays null when the canvas has a
    // camera of its own; EventCamera makes the final choice between them.
    EXPECT_EQ(link->m_camera.Get(), ui) << c.what;
    EXPECT_EQ(link->m_canvas.Get(), canvas) << c.what;
    EXPECT_EQ(link->m_richText.Get(), richText) << c.what;
    const engine::Camera* expected = !c.expected ? nullptr : std::string(c.expected) == "ui" ? ui : other;
    // The clicks below are projected through the expected camera, so they mean nothing if the
    // component uses another one.
    ASSERT_EQ(link->EventCamera(), expected) << c.what;

    Click(link, GlyphOnScreen(kFirstF, expected));
    // The middle click falls on plain text and must add nothing, which leaves two addresses in
    // click order.
    Click(link, GlyphOnScreen(kAndA, expected));
    Click(link, GlyphOnScreen(kSecondD, expected));
    EXPECT_EQ(opened, (std::vector<std::string>{kFirst, kSecond})) << c.what;
  }
}

TEST_F(HyperLinkTest, ACameraThatMovedAfterCreationIsFollowed) {
  engine::SceneObject* root = world.CreateObject("UIRoot(Clone)");
  engine::SceneObject* cameraObject = world.CreateObject("Camera", &root->transform());
  auto* camera = cameraObject->AddComponent<engine::Camera>();
  HyperLinkText* link = MakeLinkText(engine::RenderMode::ScreenSpaceCamera, camera, kTwoLinks);
  cameraObject->transform().SetPosition({300, 200, -50});
  // The layout runs again after the move, so the glyph is projected from the canvas and camera as
  // they now stand, not as they were when the link was created.
  canvas->UpdateLayout(1080, 2070);
  Click(link, GlyphOnScreen(kSecondS, camera));
  EXPECT_EQ(opened, std::vector<std::string>{kSecond});
}

// Nobody lays the canvas out by hand and nothing is drawn: the frame does it,
// so a tap where the link shows on a 1080 × 2070 screen (the canvas centred,
// two pixels a unit, the text 60 units left of and 150 above the centre) hits.
TEST_F(HyperLinkTest, ATapWhereTheLinkShowsHitsAfterAnUndrawnFrame) {
  HyperLinkText* link = MakeLinkText(engine::RenderMode::ScreenSpaceOverlay, nullptr, kTwoLinks, false);
  engine::FrameLoop loop(world);
  loop.RunFrame(1.0f / 60);
  // The point is worked out by hand rather than through ScreenOf, so a mistake in the transforms
  // cannot cancel itself out. A local point (0, 0) would show at 540 - 120 = 420 and 1035 + 300 =
  // 1335.
  const engine::Mesh& mesh = richText->GetMesh();
  ASSERT_GT(mesh.vertices.size(), static_cast<size_t>(kSecondS) * 4 + 2);
  const Vec3 a = mesh.vertices[kSecondS * 4].position, b = mesh.vertices[kSecondS * 4 + 2].position;
  const Vec2 local{(a.x + b.x) / 2, (a.y + b.y) / 2};
  const Vec2 shown{540 + 2 * (local.x - 60), 1035 + 2 * (local.y + 150)};
  Click(link, shown);
  EXPECT_EQ(opened, std::vector<std::string>{kSecond});
  // The scale of 2 was set on the scaler alone, so finding it on the canvas shows that the frame
  // applied it.
  EXPECT_FLOAT_EQ(canvas->scaleFactor(), 2.0f);
}

TEST_F(HyperLinkTest, WithoutARichTextAClickDoesNothing) {
  engine::SceneObject* o = Element("Bare", {200, 100});
  auto* link = o->AddComponent<HyperLinkText>();
  EXPECT_EQ(link->m_richText.Get(), nullptr);
  // This is the centre of a 1080 by 2070 screen; the missing rich text must neither crash the
  // click nor log an error.
  Click(link, {540, 1035});
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(errors.empty());
}

TEST_F(HyperLinkTest, SceneFilesKnowTheComponent) {
  RegisterVisualPlatformComponents();
  const engine::ComponentType* type = engine::ComponentRegistry::Find("HyperLinkText");
  // Stops the test before the null pointer would be used in the loop. The fields are looked up by
  // their string names, so renaming one in the registration fails here.
  ASSERT_NE(type, nullptr);
  for (const char* field : {"m_richText", "m_canvas", "m_camera"}) EXPECT_NE(type->FindField(field), nullptr) << field;
}

}  // namespace
}  // namespace visual_test
