/*
 * Pins down when a component's callbacks run as its object is created, switched on and off,
 * reparented and destroyed, and what the world's lookups return meanwhile. Recorder components
 * append to the shared g_calls, a test drives the world with RunFrame or EndFrame, and the log is
 * compared with the expected sequence. Adding and switching take effect at once, whereas Destroy
 * only marks, and the sweep at the end of the frame removes. Since the log only grows, tests clear
 * it between steps or look at its last entry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/frame_loop.h"
#include "engine/world.h"

namespace engine {
namespace {

std::vector<std::string> g_calls;

// The tag is read when a callback runs, not when the component is added. On an active object
// AddComponent has already run Awake and OnEnable when it returns, so a tag set through the
// returned pointer misses those two, which are logged under "r".
class Recorder : public Component {
 public:
  std::string tag = "r";
  void Awake() override { g_calls.push_back(tag + ".Awake"); }
  void OnEnable() override { g_calls.push_back(tag + ".OnEnable"); }
  void Start() override { g_calls.push_back(tag + ".Start"); }
  void FixedUpdate() override { g_calls.push_back(tag + ".FixedUpdate"); }
  void Update() override { g_calls.push_back(tag + ".Update"); }
  void LateUpdate() override { g_calls.push_back(tag + ".LateUpdate"); }
  void OnDisable() override { g_calls.push_back(tag + ".OnDisable"); }
  void OnDestroy() override { g_calls.push_back(tag + ".OnDestroy"); }
};

// loop is constructed from world, so world has to be declared first. g_calls is global and
// outlives a test, which is why SetUp empties it.
class ComponentLifecycle : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  World world;
  FrameLoop loop{world};
};

TEST_F(ComponentLifecycle, CallsRunInTheOrderOfAFrame) {
  SceneObject* o = world.CreateObject("o");
  o->AddComponent<Recorder>();
  // No frame has run yet: both calls come from AddComponent itself, while Start waits for the
  // first frame.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"r.Awake", "r.OnEnable"}));
  g_calls.clear();
  loop.RunFrame(0.02f);  // one fixed step
  EXPECT_EQ(g_calls, (std::vector<std::string>{"r.Start", "r.FixedUpdate", "r.Update", "r.LateUpdate"}));
  g_calls.clear();
  loop.RunFrame(0.01f);  // below the fixed step: no FixedUpdate this frame
  EXPECT_EQ(g_calls, (std::vector<std::string>{"r.Update", "r.LateUpdate"}));
  g_calls.clear();
  world.Destroy(o);
  loop.RunFrame(0.01f);  // destroyed objects get no further calls, then disable and destroy
  EXPECT_EQ(g_calls, (std::vector<std::string>{"r.OnDisable", "r.OnDestroy"}));
}

TEST_F(ComponentLifecycle, InactiveObjectWakesOnFirstActivation) {
  SceneObject* o = world.CreateObject("o");
  o->SetActive(false);
  // Awake is held back because the object is inactive, and the frame below does not bring it on
  // either. Only the first activation does, followed at once by OnEnable.
  o->AddComponent<Recorder>();
  EXPECT_TRUE(g_calls.empty());
  loop.RunFrame(0.01f);
  EXPECT_TRUE(g_calls.empty());
  o->SetActive(true);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"r.Awake", "r.OnEnable"}));
  o->SetActive(false);
  EXPECT_EQ(g_calls.back(), "r.OnDisable");
}

TEST_F(ComponentLifecycle, ParentDeactivationDisablesChildrenAndKeepsTheirOwnFlag) {
  SceneObject* parent = world.CreateObject("p");
  SceneObject* child = world.CreateObject("c", &parent->transform());
  child->AddComponent<Recorder>()->tag = "c";
  g_calls.clear();
  parent->SetActive(false);
  // activeSelf is the object's own flag and activeInHierarchy also counts its parents. Since the
  // child's own flag stays true, reactivating the parent is enough to enable it again.
  EXPECT_TRUE(child->activeSelf());
  EXPECT_FALSE(child->activeInHierarchy());
  EXPECT_EQ(g_calls, (std::vector<std::string>{"c.OnDisable"}));
  parent->SetActive(true);
  EXPECT_EQ(g_calls.back(), "c.OnEnable");
}

TEST_F(ComponentLifecycle, DestructionIsDeferredAndRefsReadNoneAfterTheFrame) {
  SceneObject* parent = world.CreateObject("p");
  SceneObject* child = world.CreateObject("c", &parent->transform());
  Recorder* r = child->AddComponent<Recorder>();
  // A Ref can be tested after its target is gone, which a raw pointer cannot. From the end of the
  // frame on, only the Refs may be looked at here, not parent, child or r.
  Ref<SceneObject> parentRef(parent);
  Ref<Recorder> childComponent(r);
  world.Destroy(parent);
  EXPECT_TRUE(parentRef);  // still readable until the frame ends
  EXPECT_EQ(world.FindByName("p"), nullptr);  // but no longer found
  loop.RunFrame(0.01f);
  EXPECT_FALSE(parentRef);
  EXPECT_FALSE(childComponent);  // children go with their parent
  EXPECT_EQ(world.ObjectCount(), 0u);
}

TEST_F(ComponentLifecycle, DestroyingOneComponentKeepsTheObject) {
  SceneObject* o = world.CreateObject("o");
  Recorder* r = o->AddComponent<Recorder>();
  Ref<Recorder> ref(r);
  world.Destroy(r);
  loop.RunFrame(0.01f);
  EXPECT_FALSE(ref);
  EXPECT_EQ(o->GetComponent<Recorder>(), nullptr);
  EXPECT_EQ(world.FindByName("o"), o);
}

// Both frames are 0.005 s, together 0.01 s and below the fixed step of 0.02 s, so no FixedUpdate
// shows up in the expected lists. In the frame that adds it, the new component gets neither Start
// nor LateUpdate, although LateUpdate comes after the Update that added it.
TEST_F(ComponentLifecycle, ComponentAddedDuringUpdateStartsNextFrame) {
  struct Spawner : Component {
    void Update() override {
      // Update runs every frame, so without this check the second frame would add another Recorder
      // and log its Awake and OnEnable too.
      if (!spawned) spawned = sceneObject()->AddComponent<Recorder>();
    }
    Recorder* spawned = nullptr;
  };
  SceneObject* o = world.CreateObject("o");
  o->AddComponent<Spawner>();
  loop.RunFrame(0.005f);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"r.Awake", "r.OnEnable"}));
  g_calls.clear();
  loop.RunFrame(0.005f);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"r.Start", "r.Update", "r.LateUpdate"}));
}

TEST_F(ComponentLifecycle, FindsByNameTagAndType) {
  SceneObject* a = world.CreateObject("a");
  a->SetTag("Player");
  SceneObject* b = world.CreateObject("b", &a->transform());
  b->AddComponent<Recorder>();
  SceneObject* hidden = world.CreateObject("hidden");
  hidden->SetActive(false);
  EXPECT_EQ(world.FindByName("b"), b);
  // A slash makes the name a path from parent to child.
  EXPECT_EQ(world.FindByName("a/b"), b);
  EXPECT_EQ(world.FindWithTag("Player"), a);
  EXPECT_EQ(world.FindObjectOfType<Recorder>()->sceneObject(), b);
  EXPECT_EQ(world.FindByName("hidden"), nullptr);
  EXPECT_EQ(world.FindByName("hidden", true), hidden);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// The object is already marked when a component, a new child and a reparented object join it. The
// sweep has to take all three, or they would be left pointing at a freed parent.
TEST_F(ComponentLifecycle, WhatJoinsADyingObjectGoesWithIt) {
  SceneObject* dying = world.CreateObject("dying");
  world.Destroy(dying);
  Ref<Recorder> late(dying->AddComponent<Recorder>());
  Ref<SceneObject> child(world.CreateObject("child", &dying->transform()));
  SceneObject* moved = world.CreateObject("moved");
  Ref<SceneObject> movedRef(moved);
  moved->transform().SetParent(&dying->transform());
  // The first frame does the sweep; the further ones would run into anything still listed in the
  // world after being freed.
  for (int i = 0; i < 3; ++i) loop.RunFrame(0.01f);  // must not touch freed objects
  EXPECT_FALSE(late);
  EXPECT_FALSE(child);
  EXPECT_FALSE(movedRef);
  EXPECT_EQ(world.ObjectCount(), 0u);
}

// An owner created first and destroyed with its dependents reaches them in
// its own OnDisable: they are found though marked for destruction, and
// their OnDisable can run before the owner goes on, once.
TEST_F(ComponentLifecycle, AnOwnerGoingInTheSameSweepReachesItsDependentsFirst) {
  // Owner is itself a Recorder, so the search returns it as well and it must skip itself. The
  // second argument of FindObjectsOfType adds objects already marked for destruction, without
  // which screen and hidden would not be found.
  struct Owner : Recorder {
    void OnDisable() override {
      for (Recorder* r : World::Current().FindObjectsOfType<Recorder>(true, true)) {
        if (r == this) continue;
        World::Current().DisableBeforeSweep(r);
        g_calls.push_back("owner saw " + r->tag);
      }
      g_calls.push_back("owner.OnDisable");
    }
  };
  SceneObject* host = world.CreateObject("host");
  host->AddComponent<Owner>()->tag = "owner";
  SceneObject* screen = world.CreateObject("screen");
  screen->AddComponent<Recorder>()->tag = "screen";
  SceneObject* hidden = world.CreateObject("hidden");
  hidden->SetActive(false);
  hidden->AddComponent<Recorder>()->tag = "hidden";
  SceneObject* kept = world.CreateObject("kept");
  kept->AddComponent<Recorder>()->tag = "kept";
  // Left out unless asked for: destroying ones, and inactive ones.
  world.Destroy(screen);
  // There are four Recorders: owner, screen, hidden and kept. The plain search drops screen
  // (marked) and hidden (inactive), leaving 2; the first flag brings back hidden, the second
  // screen.
  EXPECT_EQ(world.FindObjectsOfType<Recorder>().size(), 2u);       // owner, kept
  EXPECT_EQ(world.FindObjectsOfType<Recorder>(true).size(), 3u);   // + hidden
  EXPECT_EQ(world.FindObjectsOfType<Recorder>(true, true).size(), 4u);
  world.Destroy(host);
  world.Destroy(hidden);
  g_calls.clear();
  // EndFrame runs the sweep alone. RunFrame would also log Start and the updates of kept.
  world.EndFrame();
  // screen is disabled from within the owner's OnDisable, so its line comes before "owner saw
  // screen", and the sweep does not disable it again. hidden was never active and therefore logs
  // neither OnDisable nor OnDestroy. kept is seen but stays enabled, as it is not being destroyed.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"screen.OnDisable", "owner saw screen", "owner saw hidden", "owner saw kept",
                                               "owner.OnDisable", "owner.OnDestroy", "screen.OnDestroy"}));
  // Only what is being destroyed is disabled early.
  EXPECT_TRUE(kept->GetComponent<Recorder>()->isActiveAndEnabled());
}

TEST_F(ComponentLifecycle, ObjectsDestroyedFromOnDestroyGetTheirOwnCallbacks) {
  // Destroy is called here while the sweep is already running. The base call comes first so that
  // "a.OnDestroy" is in the log before anything happens to b.
  struct Chain : Recorder {
    Ref<SceneObject> next;
    void OnDestroy() override {
      Recorder::OnDestroy();
      if (next) sceneObject()->world().Destroy(next.Get());
    }
  };
  SceneObject* a = world.CreateObject("a");
  Chain* first = a->AddComponent<Chain>();
  first->tag = "a";
  SceneObject* b = world.CreateObject("b");
  b->AddComponent<Recorder>()->tag = "b";
  first->next = b;
  loop.RunFrame(0.01f);
  g_calls.clear();
  world.Destroy(a);
  loop.RunFrame(0.01f);
  // b is still alive when this frame begins, so its update calls can precede the sweep. The
  // comparison starts at the first line that belongs to the sweep.
  auto end = std::find(g_calls.begin(), g_calls.end(), "a.OnDisable");
  ASSERT_NE(end, g_calls.end());
  EXPECT_EQ(std::vector<std::string>(end, g_calls.end()),
            (std::vector<std::string>{"a.OnDisable", "a.OnDestroy", "b.OnDisable", "b.OnDestroy"}));
  EXPECT_EQ(world.ObjectCount(), 0u);
}

}  // namespace
}  // namespace engine
