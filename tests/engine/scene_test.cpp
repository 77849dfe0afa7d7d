/*
 * Checks how JSON scene data and prefabs become live objects, and what single and additive loads
 * do to the objects already there. The fixture registers component types with their fields,
 * SceneManager builds a scene from JSON text into the fixture's world, and the tests look the
 * objects up by name. Objects that a load or unload discards are gone after the next frame, so
 * tests run one before checking that.
 */
#include <gtest/gtest.h>

#include "engine/component_registry.h"
#include "engine/frame_loop.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "engine/ui.h"
#include "platform/log.h"

namespace engine {
namespace {

// One field for each kind the loader has to fill: number, string, object reference, component
// reference and list. targetSetBeforeAwake is not registered as a field; Awake sets it to show
// whether references were already in place by then.
struct Holder : Component {
  float speed = 0;
  std::string label;
  Ref<SceneObject> target;
  Ref<Text> text;
  std::vector<int> numbers;
  bool targetSetBeforeAwake = false;
  void Awake() override { targetSetBeforeAwake = static_cast<bool>(target); }
};

// The object marks itself during Awake, so it is protected before any later load can discard it.
struct Survivor : Component {
  void Awake() override { sceneObject()->world().MarkSurvivesSceneLoads(sceneObject()); }
};

class SceneTest : public ::testing::Test {
 protected:
  // The names given here are the "type" and "fields" keys of the JSON. A type or field that is not
  // registered cannot be filled from a scene, so a new one used in a test has to be added here.
  void SetUp() override {
    ComponentRegistry::Register<Holder>("Holder", {Field("speed", &Holder::speed), Field("label", &Holder::label),
                                                   Field("target", &Holder::target), Field("text", &Holder::text),
                                                   Field("numbers", &Holder::numbers)});
    ComponentRegistry::Register<Survivor>("Survivor");
    ComponentRegistry::Register<Text>("Text", {Field("text", &Text::text)});
  }
  World world;
  FrameLoop loop{world};
};

// Object 1 refers to object 2, which comes later in the list, so references can only be resolved
// once all objects exist. Both "target" and "text" name id 2: the first yields the object, the
// second the Text component on it.
constexpr const char* kScene = R"({
  "name": "Level",
  "objects": [
    {"id": 1, "name": "A", "position": [1, 2, 3],
     "components": [{"type": "Holder", "fields": {"speed": 2.5, "label": "hi", "target": {"ref": 2},
                                                  "text": {"ref": 2}, "numbers": [1, 2, 3]}}],
     "children": [{"id": 3, "name": "A1"}]},
    {"id": 2, "name": "B", "active": false, "components": [{"type": "Text", "fields": {"text": "label"}}]}
  ]})";

TEST_F(SceneTest, BuildsObjectsFieldsAndForwardReferencesBeforeAwake) {
  Scene* scene = SceneManager::LoadSceneFromJson(kScene, LoadSceneMode::Single);
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->name, "Level");
  SceneObject* a = world.FindByName("A");
  ASSERT_NE(a, nullptr);
  auto* h = a->GetComponent<Holder>();
  ASSERT_NE(h, nullptr);
  EXPECT_FLOAT_EQ(h->speed, 2.5f);
  EXPECT_EQ(h->label, "hi");
  EXPECT_EQ(h->numbers, (std::vector<int>{1, 2, 3}));
  // True only if the loader fills fields and resolves references before it runs any Awake.
  EXPECT_TRUE(h->targetSetBeforeAwake);
  EXPECT_EQ(h->target->name(), "B");
  ASSERT_TRUE(h->text);
  EXPECT_EQ(h->text->text, "label");
  EXPECT_EQ(a->transform().position(), (Vec3{1, 2, 3}));
  EXPECT_EQ(a->transform().childCount(), 1);
  // A and B are roots; A1 is a child of A and does not count.
  EXPECT_EQ(scene->GetRootObjects().size(), 2u);
}

// The single load replaces the scene "Start", so Temp goes with it, while Manager outlives its
// scene. Only "Level" remains in the list of loaded scenes.
TEST_F(SceneTest, SingleModeLoadKeepsSurvivingObjectsOnly) {
  SceneManager::LoadSceneFromJson(R"({"name":"Start","objects":[
      {"name":"Manager","components":[{"type":"Survivor"}]},{"name":"Temp"}]})",
                                  LoadSceneMode::Single);
  loop.RunFrame(0.01f);
  SceneManager::LoadSceneFromJson(kScene, LoadSceneMode::Single);
  loop.RunFrame(0.01f);
  EXPECT_NE(world.FindByName("Manager"), nullptr);
  EXPECT_EQ(world.FindByName("Temp"), nullptr);
  EXPECT_NE(world.FindByName("A"), nullptr);
  EXPECT_EQ(world.LoadedScenes().size(), 1u);
  EXPECT_EQ(world.ActiveScene()->name, "Level");
}

TEST_F(SceneTest, AdditiveLoadKeepsEarlierScenes) {
  SceneManager::LoadSceneFromJson(R"({"name":"One","objects":[{"name":"X"}]})", LoadSceneMode::Single);
  SceneManager::LoadSceneFromJson(R"({"name":"Two","objects":[{"name":"Y"}]})", LoadSceneMode::Additive);
  loop.RunFrame(0.01f);
  EXPECT_NE(world.FindByName("X"), nullptr);
  EXPECT_NE(world.FindByName("Y"), nullptr);
  // Unloading names one scene and takes its objects with it. X is looked up only after a frame has
  // carried this out.
  SceneManager::UnloadScene(world.FindSceneByName("One"));
  loop.RunFrame(0.01f);
  EXPECT_EQ(world.FindByName("X"), nullptr);
}

// 0.2 s pass before the load. The clock then has to read 0 at once, without waiting for a frame,
// and 0.1 after the next one.
TEST_F(SceneTest, TimeSinceLevelLoadRestartsOnSingleLoad) {
  loop.RunFrame(0.1f);
  loop.RunFrame(0.1f);
  SceneManager::LoadSceneFromJson(R"({"name":"L","objects":[]})", LoadSceneMode::Single);
  EXPECT_NEAR(Time::timeSinceLevelLoad(), 0.0, 1e-9);
  loop.RunFrame(0.1f);
  EXPECT_NEAR(Time::timeSinceLevelLoad(), 0.1, 1e-6);
}

// Text that does not parse yields no scene at all, whereas a fault inside valid JSON costs only
// the part concerned. "fast" is no number, so speed keeps its default of 0, and the label beside
// it is still read.
TEST_F(SceneTest, BadDataIsAnErrorNotACrash) {
  platform::Logger::SetConsoleEnabled(false);
  EXPECT_EQ(SceneManager::LoadSceneFromJson("{not json", LoadSceneMode::Additive), nullptr);
  // Unknown types and wrong shapes are skipped; the rest of the file still builds.
  Scene* s = SceneManager::LoadSceneFromJson(
      R"({"objects":[{"name":"O","components":[{"type":"Nope"},{"type":"Holder","fields":{"speed":"fast","label":"ok"}}]}]})",
      LoadSceneMode::Additive);
  platform::Logger::SetConsoleEnabled(true);
  ASSERT_NE(s, nullptr);
  auto* h = world.FindByName("O")->GetComponent<Holder>();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->speed, 0);
  EXPECT_EQ(h->label, "ok");
}

TEST_F(SceneTest, InstantiateTemplateAtPositionUnderParent) {
  Prefab prefab(R"({"name":"P","components":[{"type":"Holder","fields":{"speed":1}}],"children":[{"name":"C"}]})");
  SceneObject* parent = world.CreateObject("parent");
  // The parent sits at x = 10 and the position passed to Instantiate is in world space, so x = 11
  // becomes 11 - 10 = 1 relative to the parent. With the parent at the origin the two could not be
  // told apart.
  parent->transform().SetLocalPosition({10, 0, 0});
  SceneObject* o = Instantiate(prefab, Vec3{11, 0, 0}, Quat::Identity(), &parent->transform());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->transform().parent(), &parent->transform());
  EXPECT_NEAR(o->transform().localPosition().x, 1.0f, 1e-5);
  EXPECT_NE(o->transform().Find("C"), nullptr);
}

}  // namespace
}  // namespace engine
