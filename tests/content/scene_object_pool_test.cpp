// The object pool over the asset loader, with a Lua host whose script
// components record what the pool tells them.
#include <gtest/gtest.h>

#include <stdexcept>

#include "content/loader_fixture.h"
#include "engine/time.h"
#include "lua/bridge/lua_bridge.h"
#include "lua/host/engine_lua.h"
#include "lua/host/lua_component.h"
#include "lua/host/lua_manager.h"

namespace {

using engine::Quat;
using engine::SceneObject;
using engine::Vec3;

// Script side of the fixture. The chunk installs a global CreateLuaComponentByName whose tables
// append to `events` when OnDestroy or ReinitFromPool is called on them. A record reads "<hook>
// <object name>/<typeName>", with the name read at call time, so a renamed object reports under
// its new name. joined() returns the records separated by '|' and empties the list, so a call
// reports only what happened since the previous one.
constexpr const char* kEntry = R"(
events = {}
function CreateLuaComponentByName(sceneObject, typeName)
  local t = { typeName = typeName, sceneObject = sceneObject }
  function t:OnDestroy() events[#events + 1] = 'OnDestroy ' .. self.sceneObject.name .. '/' .. self.typeName end
  function t:ReinitFromPool() events[#events + 1] = 'Reinit ' .. self.sceneObject.name .. '/' .. self.typeName end
  return t
end
function joined() local s = table.concat(events, '|'); events = {}; return s end
)";

class PoolTest : public tembra::test::LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    RegisterLuaHostComponents();
    RegisterEngineLua();
    RegisterLuaHostLua();
    SceneObject* hostObject = world.CreateObject("LuaManager");
    host = hostObject->AddComponent<LuaManager>();
    // strlen leaves the terminating zero out of the copied bytes, so the asset holds nothing but
    // Lua source.
    auto* entry = engine::Resources::Adopt(std::make_unique<engine::TextAsset>(std::vector<uint8_t>(kEntry, kEntry + strlen(kEntry))));
    host->LuaEntry = entry;
    host->Initialize({});
    pool = world.CreateObject("SceneObjectPool")->AddComponent<SceneObjectPool>();
    pool->Init();
    // The hook is static and outlives the fixture, so it captures nothing: it asks for the current
    // pool at call time and does nothing when there is none.
    AddressableLoader::ClearPool = [] {
      if (SceneObjectPool* p = SceneObjectPool::Instance.Get()) p->Clear();
    };
  }

  // Runs joined() into the global `result` and reads it from the stack; the pop keeps the stack
  // balanced over repeated calls. Reading also empties the script's list, so a second call in a
  // row gives "".
  std::string Events() {
    std::string error;
    EXPECT_TRUE(lua::RunChunk(host->luaEnv(), "result = joined()", "test", &error)) << error;
    lua_getglobal(host->luaEnv(), "result");
    std::string text = lua::Get<std::string>(host->luaEnv(), -1);
    lua_pop(host->luaEnv(), 1);
    return text;
  }

  // The name is set after the load has finished, so the hooks that run later report it. A failed
  // load comes back as null and is not renamed.
  SceneObject* Load(const std::string& name = "") {
    SceneObject* o = Await(pool->LoadPrefab("UI/Pooled.prefab.json", kRef, nullptr, {1, 1, 0}));
    if (o && !name.empty()) o->SetName(name);
    return o;
  }

  // Its assetGuid is also the key under which pool->pooled() lists the idle objects of this
  // template.
  const AssetReference kRef{"Assets/UI/Pooled.prefab.json"};
  LuaManager* host = nullptr;
  SceneObjectPool* pool = nullptr;
};

TEST_F(PoolTest, RecycledObjectsComeBackLastInFirstOutAndTheirScriptsHearOfIt) {
  SceneObject* a1 = Load("A1");
  SceneObject* a2 = Load("A2");
  ASSERT_TRUE(a1 && a2);
  ASSERT_NE(a1->GetComponent<AssetRefContainer>(), nullptr);
  // The children's too, the inactive one's included (it never woke, so it hears nothing).
  EXPECT_EQ(a1->GetComponent<AssetRefContainer>()->m_luaComponents.size(), 3u);
  // Drops whatever was recorded while loading, so the next comparison covers the two Recycle calls
  // alone.
  Events();
  pool->Recycle(a1);
  pool->Recycle(a2);
  EXPECT_EQ(a1->transform().parent(), pool->holder());
  EXPECT_FALSE(a1->activeInHierarchy());
  // Only the roots were renamed, so both instances report their child as Glow. Two of the three
  // scripts per instance appear.
  EXPECT_EQ(Events(), "OnDestroy A1/Icon|OnDestroy Glow/Glow|OnDestroy A2/Icon|OnDestroy Glow/Glow");

  SceneObject* parent = world.CreateObject("Parent");
  // A reused object must take the parent and position of the new request: a2 was left under the
  // holder and now has to sit at {4, 5, 6} under Parent.
  SceneObject* first = Await(pool->LoadPrefab("UI/Pooled.prefab.json", kRef, &parent->transform(), {4, 5, 6}));
  SceneObject* second = Await(pool->LoadPrefab("UI/Pooled.prefab.json", kRef, &parent->transform(), {0, 0, 0}));
  EXPECT_EQ(first, a2);
  EXPECT_EQ(second, a1);
  EXPECT_EQ(first->transform().parent(), &parent->transform());
  EXPECT_EQ(first->transform().localPosition(), (Vec3{4, 5, 6}));
  EXPECT_EQ(Events(), "Reinit A2/Icon|Reinit Glow/Glow|Reinit A1/Icon|Reinit Glow/Glow");
  // The pool is empty again: the next load makes a new instance.
  SceneObject* third = Load("A3");
  ASSERT_NE(third, nullptr);
  EXPECT_NE(third, a1);
  EXPECT_NE(third, a2);
}

TEST_F(PoolTest, ADestroyedPooledObjectIsSkippedAndTheNextOneTaken) {
  SceneObject* a1 = Load("A1");
  SceneObject* a2 = Load("A2");
  pool->Recycle(a1);
  pool->Recycle(a2);
  world.Destroy(a2);
  Frames(1);
  // The list holds a1 and then a2, and the last is taken first. This call removes the dead a2 and
  // returns null instead of searching on, the second call gives a1, and the third finds the list
  // empty.
  EXPECT_EQ(pool->GetFromPool(kRef), nullptr);  // the destroyed one, now gone from the list
  EXPECT_EQ(pool->GetFromPool(kRef), a1);
  EXPECT_EQ(pool->GetFromPool(kRef), nullptr);
}

TEST_F(PoolTest, WhatThePoolDoesNotKeepIsDestroyed) {
  SceneObject* made = Load("Made");
  SceneObject* own = world.CreateObject("Own");  // no container: not made by the pool
  // After destruction the raw pointers can't be tested any more; a Ref turns false once its object
  // is gone.
  engine::Ref<SceneObject> madeRef(made), ownRef(own);
  pool->recycleEnabled = false;
  pool->Recycle(made);
  pool->Recycle(own);
  pool->Recycle(nullptr);
  Frames(1);
  EXPECT_FALSE(madeRef);
  EXPECT_FALSE(ownRef);
  EXPECT_TRUE(pool->pooled().empty() || pool->pooled().begin()->second.empty());
}

TEST_F(PoolTest, ALoadThroughThePoolNeedsAReference) {
  EXPECT_THROW(Await(pool->LoadPrefab("UI/Pooled.prefab.json", {}, nullptr, {})), std::invalid_argument);
  bool called = false;
  // The callback form throws from the call itself, with nothing awaited. The frames that follow
  // show that the callback isn't run late either.
  EXPECT_THROW(pool->LoadPrefab(ResConfig{"p", "UI/Pooled.prefab.json", ""}, nullptr, {}, [&](SceneObject*) { called = true; }),
               std::invalid_argument);
  Frames(2);
  EXPECT_FALSE(called);
  // A reference and key that name nothing: null, no container anywhere.
  SceneObject* none = Await(pool->LoadPrefab("UI/None.prefab.json", {"Assets/UI/None.prefab.json"}, nullptr, {}));
  EXPECT_EQ(none, nullptr);
  SceneObject* viaConfig = nullptr;
  pool->LoadPrefab(ResConfig{"p", "UI/Pooled.prefab.json", kRef.assetGuid}, nullptr, {}, [&](SceneObject* o) { viaConfig = o; });
  ASSERT_TRUE(FramesUntil([&] { return viaConfig != nullptr; }));
  EXPECT_NE(viaConfig->GetComponent<AssetRefContainer>(), nullptr);
}

TEST_F(PoolTest, ClearKeepsTheTemplatesWithEmptyListsAndReleasesTheInstances) {
  SceneObject* a1 = Load("A1");
  SceneObject* a2 = Load("A2");
  pool->Recycle(a1);
  pool->Recycle(a2);
  ASSERT_EQ(pool->pooled().at(kRef.assetGuid).size(), 2u);
  pool->Clear();
  Frames(1);
  // Clear empties the list but keeps its key, so at() below finds an entry instead of throwing.
  ASSERT_EQ(pool->pooled().size(), 1u);
  EXPECT_TRUE(pool->pooled().at(kRef.assetGuid).empty());
  EXPECT_EQ(pool->GetFromPool(kRef), nullptr);
  // Clear alone is not the whole release: this call follows the destruction of the instances, and
  // only then are the bundle count and the store expected at zero.
  AddressableLoader::ClearReleasableSceneObjects();
  EXPECT_EQ(BundleRefs("ui"), 0);
  EXPECT_EQ(store().LoadedCount(), 0u);
}

TEST_F(PoolTest, TheIdleSweepReleasesATemplateOnlyWhenAllItsObjectsAreIdleLongEnough) {
  pool->m_cleanupTimeStep = 10;
  SceneObject* a = Load("A");
  SceneObject* b = Load("B");
  engine::Ref<SceneObject> aRef(a), bRef(b);
  // Advances in steps of 0.25 s until the level time reaches t. The small tolerance keeps a
  // rounding shortfall from costing one step too many.
  auto runTo = [&](double t) {
    while (engine::Time::timeSinceLevelLoad() + 1e-6 < t) Frames(1, 0.25f);
  };
  const double start = engine::Time::timeSinceLevelLoad();
  runTo(start + 5);
  pool->Recycle(a);
  runTo(start + 12);
  pool->Recycle(b);
  runTo(start + 20.5);  // sweeps at 10 and 20: B is 8 s old, both kept
  EXPECT_TRUE(aRef && bRef);
  EXPECT_EQ(pool->pooled().at(kRef.assetGuid).size(), 2u);
  // A has now been idle for 24.5 s and B for 17.5 s, both past the limit, yet they stay because
  // the next sweep is due at 30.
  runTo(start + 29.5);
  EXPECT_TRUE(aRef && bRef);  // no sweep between two intervals
  runTo(start + 30.5);        // the sweep at 30: both idle for 10 s or more
  Frames(1);
  EXPECT_FALSE(aRef);
  EXPECT_FALSE(bRef);
  EXPECT_TRUE(pool->pooled().at(kRef.assetGuid).empty());
}

TEST_F(PoolTest, TheUnusedAssetSweepClearsThePoolFirst) {
  pool->Recycle(Load("A1"));
  SceneObject* inUse = Load("InUse");
  AddressableLoader::ClearUnusedAssets();
  Frames(1);
  EXPECT_TRUE(pool->pooled().at(kRef.assetGuid).empty());
  EXPECT_GT(BundleRefs("ui"), 0);  // the object in use keeps its template
  // With the last user gone, a second sweep brings the bundle count to zero without a frame in
  // between.
  AddressableLoader::Destroy(inUse);
  AddressableLoader::ClearUnusedAssets();
  EXPECT_EQ(BundleRefs("ui"), 0);
}

}  // namespace
