/*
 * Exercises the singleton bases and the two-key dictionary. The in-scene kinds are registered by a
 * component that a scene or a test creates, while the on-demand kinds look for a component and
 * create one when asked. The tests differ in what happens to a second copy, after destruction, and
 * across a scene load. Destroyed objects are checked after at least one frame has run.
 */
#include "boot/base/singleton.h"
#include "boot_fixture.h"

// Outside an anonymous namespace so their full names read as in the log.
class Keeper : public SingletonInSceneDontDestroy<Keeper> {
 public:
  int updates = 0;
  void Update() override { ++updates; }
};
class PerScene : public SingletonInScene<PerScene> {};
class Lazy : public SingletonMonoDontDestroy<Lazy> {};
class LazyScene : public SingletonMono<LazyScene> {};
struct Plain {
  int value = 0;
};

namespace {

class SingletonTest : public BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    // The scenes below name their components as text, so these types must be registered before
    // such a scene is loaded.
    engine::ComponentRegistry::Register<Keeper>("Keeper");
    engine::ComponentRegistry::Register<PerScene>("PerScene");
  }
};

TEST_F(SingletonTest, SecondSceneCopyIsDestroyedAndTheFirstKeepsRunning) {
  engine::SceneManager::LoadSceneFromJson(R"({"name":"A","objects":[{"name":"k","components":[{"type":"Keeper"}]}]})",
                                          engine::LoadSceneMode::Single);
  Keeper* first = Keeper::Instance.Get();
  ASSERT_NE(first, nullptr);
  // Registration renamed the object from "k", which is how it can be told from the later copy.
  EXPECT_EQ(first->sceneObject()->name(), "[Keeper]");
  Frames(1);
  engine::SceneManager::LoadSceneFromJson(R"({"name":"A","objects":[{"name":"copy","components":[{"type":"Keeper"}]}]})",
                                          engine::LoadSceneMode::Single);
  Frames(2);
  EXPECT_EQ(world.FindByName("copy", true), nullptr);
  EXPECT_EQ(Keeper::Instance.Get(), first);
  // One frame before the second load and two after it: the first instance lived through a Single
  // load and missed no update.
  EXPECT_EQ(first->updates, 3);
  EXPECT_EQ(world.FindObjectsOfType<Keeper>().size(), 1u);
}

TEST_F(SingletonTest, InSceneSingletonClearsOnDestructionAndLaterCopiesStayUnregistered) {
  engine::SceneObject* a = world.CreateObject("a");
  PerScene* first = a->AddComponent<PerScene>();
  PerScene* second = world.CreateObject("b")->AddComponent<PerScene>();
  EXPECT_EQ(PerScene::Instance.Get(), first);
  EXPECT_EQ(world.FindByName("b"), second->sceneObject());  // alive, not renamed
  world.Destroy(a);
  Frames(1);
  // The second component is still alive but does not take the place of the destroyed one.
  EXPECT_EQ(PerScene::Instance.Get(), nullptr);
  EXPECT_EQ(LogCount("destroying singleton PerScene"), 1);
}

TEST_F(SingletonTest, OnDemandSingletonOutsidePlayModeIsNullAndCreatesNothing) {
  engine::Application::SetPlaying(false);
  size_t before = world.ObjectCount();
  // Outside play mode the call must have no side effect, which the object count taken before it
  // confirms.
  EXPECT_EQ(Lazy::Instance(), nullptr);
  engine::Application::SetPlaying(true);
  EXPECT_EQ(world.ObjectCount(), before);
  Lazy* lazy = Lazy::Instance();
  ASSERT_NE(lazy, nullptr);
  EXPECT_EQ(lazy->sceneObject()->name(), "[Lazy]");
  EXPECT_EQ(Lazy::Instance(), lazy);
  EXPECT_EQ(lazy->sceneObject()->scene(), world.SurvivingScene());
  // Still one creation after repeated calls.
  EXPECT_EQ(LogCount("creating singleton Lazy"), 1);
}

TEST_F(SingletonTest, DestroyedMonoSingletonIsFoundOrCreatedAgain) {
  LazyScene* first = LazyScene::Instance();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(LazyScene::exists());
  EXPECT_NE(first->sceneObject()->scene(), world.SurvivingScene());
  world.Destroy(first->sceneObject());
  Frames(1);
  // exists() only reports; it is the next Instance() call that finds or makes a component.
  EXPECT_FALSE(LazyScene::exists());
  LazyScene* second = LazyScene::Instance();
  EXPECT_NE(second, nullptr);
  EXPECT_TRUE(LazyScene::exists());
  // A component already placed in a scene is found rather than created.
  world.Destroy(second->sceneObject());
  // The old object has to be gone before one is placed, or the lookup could return it.
  Frames(1);
  LazyScene* placed = world.CreateObject("placed")->AddComponent<LazyScene>();
  EXPECT_EQ(LazyScene::Instance(), placed);
}

TEST(PlainSingleton, SameObjectForTheWholeProcess) {
  Singleton<Plain>::Instance().value = 5;
  EXPECT_EQ(Singleton<Plain>::Instance().value, 5);
  EXPECT_EQ(&Singleton<Plain>::Instance(), &Singleton<Plain>::Instance());
}

TEST(MultiKeyDictionaryTest, IndexingAddsAndContainsKeyNeverDoes) {
  MultiKeyDictionary<std::string, int, std::string> d;
  EXPECT_FALSE(d.ContainsKey("a", 1));
  EXPECT_TRUE(d.empty());
  // Indexing with one key adds an empty inner map, as std::map does, so the size becomes 1 without
  // any value stored.
  EXPECT_TRUE(d["a"].empty());
  EXPECT_EQ(d.size(), 1u);
  d["a"][1] = "x";
  EXPECT_TRUE(d.ContainsKey("a", 1));
  EXPECT_FALSE(d.ContainsKey("a", 2));
}

}  // namespace
