// The engine and the Lua host as scripts see them through Host.
#include "engine/player_prefs.h"
#include "engine/pointer_events.h"
#include "engine/ui.h"
#include "host_fixture.h"
#include "lua/host/lua_component.h"
#include "lua/host/lua_event_trigger.h"
#include "lua/host/res_config.h"

namespace lua_host_test {
namespace {

class BindingsTest : public HostTest {
 protected:
  LuaManager* Ready(const std::string& entry = "function Awake() end") {
    LuaManager* host = MakeHost(entry);
    host->Initialize({});
    return host;
  }
};

TEST_F(BindingsTest, ScriptCallbacksRegisterAndUnregisterThroughTheHost) {
  LuaManager* host = Ready(R"(
    ticks, seconds = 0, 0
    function tick(dt) ticks = ticks + 1 end
    function second() seconds = seconds + 1 end
    function Awake()
      local m = Host.LuaManager.Instance
      m:RegisterUpdate(tick)
      m:RegisterUpdatePerSecond(second)
    end)");
  Frames(3, 0.1f);
  EXPECT_EQ(Global<int>(host, "ticks"), 3);
  EXPECT_EQ(Global<int>(host, "seconds"), 1);
  ASSERT_EQ(Run(host, "Host.LuaManager.Instance:UnregisterUpdate(tick) Host.LuaManager.Instance:UnregisterUpdatePerSecond(second)"), "");
  Frames(12, 0.1f);
  EXPECT_EQ(Global<int>(host, "ticks"), 3);
  EXPECT_EQ(Global<int>(host, "seconds"), 1);
  ASSERT_EQ(Run(host, "memory = Host.LuaManager.Instance:GetMemory() ready = Host.LuaManager.Instance.Initialized"), "");
  EXPECT_GT(Global<int>(host, "memory"), 0);
  EXPECT_TRUE(Global<bool>(host, "ready"));
}

TEST_F(BindingsTest, AFailingScriptCallbackIsLoggedAndTheOthersStillRun) {
  LuaManager* host = Ready(R"(
    calls = ''
    function a() calls = calls .. 'a' end
    function broken() calls = calls .. 'x' error('callback broke') end
    function once() calls = calls .. 'o' Host.LuaManager.Instance:UnregisterUpdate(once) end
    function Awake()
      local m = Host.LuaManager.Instance
      m:RegisterUpdate(a) m:RegisterUpdate(broken) m:RegisterUpdate(once) m:RegisterUpdate(a)
    end)");
  Frames(2, 0.1f);
  EXPECT_EQ(Global<std::string>(host, "calls"), "axoaaxa");
  EXPECT_EQ(CountLogged("callback broke"), 2);
  EXPECT_EQ(lua_gettop(host->luaEnv()), 0);
}

TEST_F(BindingsTest, ScriptsFindChangeAndDestroySceneObjects) {
  LuaManager* host = Ready();
  engine::SceneObject* hero = world_.CreateObject("Hero");
  auto* label = hero->AddComponent<engine::Text>();
  ASSERT_EQ(Run(host, R"(
    hero = Host.SceneObject.Find('Hero')
    hero.name = 'Renamed'
    hero.transform.localPosition = Host.Vector3(1, 2, 3)
    local text = hero:GetComponent(Host.Text)
    text.text = 'hello'
    byName = hero:GetComponent('Text') == text
    missing = hero:GetComponent(Host.Image) == nil
    Host.SceneObjectExtension.SetLocalScale(hero.transform, 2, 2, 2)
    local x, y, z = Host.SceneObjectExtension.GetPos(hero)
    pos = x + y + z
    child = Host.SceneObject.New('Child')
    child.transform:SetParent(hero.transform, false)
    count = hero.transform.childCount)"), "");
  EXPECT_EQ(hero->name(), "Renamed");
  EXPECT_EQ(hero->transform().localPosition(), (engine::Vec3{1, 2, 3}));
  EXPECT_EQ(hero->transform().localScale(), (engine::Vec3{2, 2, 2}));
  EXPECT_EQ(label->text, "hello");
  EXPECT_TRUE(Global<bool>(host, "byName"));
  EXPECT_TRUE(Global<bool>(host, "missing"));
  EXPECT_DOUBLE_EQ(Global<double>(host, "pos"), 6);
  EXPECT_EQ(Global<int>(host, "count"), 1);

  ASSERT_EQ(Run(host, "Host.SceneObjectExtension.RemoveSelf(hero) pending = Host.SceneObjectExtension.IsNull(hero)"), "");
  EXPECT_TRUE(hero->IsDestroying());
  EXPECT_TRUE(Global<bool>(host, "pending"));
  Frames(1, 0.016f);
  ASSERT_EQ(Run(host, "gone = Host.SceneObjectExtension.IsNull(hero) nilIsNull = Host.SceneObjectExtension.IsNull(nil)"), "");
  EXPECT_TRUE(Global<bool>(host, "gone"));
  EXPECT_TRUE(Global<bool>(host, "nilIsNull"));
  // Members of a destroyed object raise an error instead of crashing.
  EXPECT_NE(Run(host, "local n = hero.name"), "");
}

TEST_F(BindingsTest, ReferencesTexturesAndTransformsThroughTheExtension) {
  LuaManager* host = Ready();
  engine::SceneObject* o = world_.CreateObject("Refs");
  auto* refs = o->AddComponent<ReferenceContainer>();
  refs->m_objectReference = {{"self", o}};
  engine::SceneObject* target = world_.CreateObject("Target");
  target->transform().SetPosition({4, 5, 6});
  target->transform().SetLocalScale({2, 2, 2});
  ASSERT_EQ(Run(host, R"(
    local c = Host.SceneObject.Find('Refs'):GetComponent(Host.ReferenceContainer)
    local list = c.ObjReference
    firstName = list[1].name
    sameObject = c:GetObjRefByName('self') == list[1].value
    local png = Host.SceneObjectExtension.EncodeToPNGData(Host.Texture2D.New(2, 2))
    pngHeader = png:sub(2, 4)
    local mover = Host.SceneObject.New('Mover')
    Host.SceneObjectExtension.SetTransform(mover.transform, Host.SceneObject.Find('Target').transform, true)
    moved = mover.transform.position.z .. ',' .. mover.transform.localScale.x)"), "");
  EXPECT_EQ(Global<std::string>(host, "firstName"), "self");
  EXPECT_TRUE(Global<bool>(host, "sameObject"));
  EXPECT_EQ(Global<std::string>(host, "pngHeader"), "PNG");
  EXPECT_EQ(Global<std::string>(host, "moved"), "6.0,2.0");
}

TEST_F(BindingsTest, ButtonEventsAddAndRemoveScriptHandlers) {
  LuaManager* host = Ready();
  auto* button = world_.CreateObject("Ok")->AddComponent<engine::Button>();
  ASSERT_EQ(Run(host, R"(
    clicks = 0
    function onClick() clicks = clicks + 1 end
    local b = Host.SceneObject.Find('Ok'):GetComponent(Host.Button)
    b.onClick:Add(onClick))"), "");
  button->Click();
  ASSERT_EQ(Run(host, "Host.SceneObject.Find('Ok'):GetComponent(Host.Button).onClick:Remove(onClick)"), "");
  button->Click();
  EXPECT_EQ(Global<int>(host, "clicks"), 1);
}

TEST_F(BindingsTest, EventTriggerCallbacksSetFromScriptsReceiveTheEventData) {
  LuaManager* host = Ready();
  engine::SceneObject* o = world_.CreateObject("Pad");
  auto* trigger = o->AddComponent<LuaEventTrigger>();
  ASSERT_EQ(Run(host, R"(
    local t = Host.SceneObject.Find('Pad'):GetComponent(Host.LuaEventTrigger)
    t.OnLuaPointerDown = function(e) down = e.pointerId .. '@' .. e.position.x end
    t.OnLuaScroll = function(e) error('scroll handler broke') end)"), "");
  engine::PointerEventData e;
  e.pointerId = 3;
  e.position = {12, 5};
  engine::RaisePointerEvent(o, engine::PointerEventType::Down, e);
  engine::RaisePointerEvent(o, engine::PointerEventType::Scroll, e);
  EXPECT_EQ(Global<std::string>(host, "down"), "3@12.0");
  EXPECT_TRUE(Logged("scroll handler broke"));
  // Scripts may simulate events too.
  ASSERT_EQ(Run(host, R"(
    local t = Host.SceneObject.Find('Pad'):GetComponent(Host.LuaEventTrigger)
    local up = Host.PointerEventData()
    up.pointerId = 3
    t:OnPointerUp(up)
    pressed = t.m_bPressed)"), "");
  EXPECT_FALSE(Global<bool>(host, "pressed"));
  EXPECT_FALSE(trigger->m_bPressed);
}

TEST_F(BindingsTest, ConfigListsGiveCopiesOfTheirEntries) {
  LuaManager* host = Ready();
  auto list = std::make_shared<ResConfigList>();
  list->resConfigList = {{"hero", "Assets/Hero.prefab", "ref"}};
  lua::Push(host->luaEnv(), list);
  lua_setglobal(host->luaEnv(), "list");
  ASSERT_EQ(Run(host, R"(
    local c = list:GetConfig('Assets/Hero.prefab')
    found = c.shortName
    none = list:GetConfig('villain') == nil
    count = #list.resConfigList)"), "");
  EXPECT_EQ(Global<std::string>(host, "found"), "hero");
  EXPECT_TRUE(Global<bool>(host, "none"));
  EXPECT_EQ(Global<int>(host, "count"), 1);
  EXPECT_TRUE(Logged("no config for: villain"));
}

TEST_F(BindingsTest, ValuesPreferencesAndTimeReachScripts) {
  LuaManager* host = Ready();
  Frames(1, 0.02f);
  ASSERT_EQ(Run(host, R"(
    Host.PlayerPrefs.SetInt('lua_test_key', 41)
    pref = Host.PlayerPrefs.GetInt('lua_test_key') + 1
    fallback = Host.PlayerPrefs.GetString('lua_test_missing', 'none')
    dt = Host.Time.deltaTime
    same = Host.Vector3(1, 2, 3) == Host.Vector3(1, 2, 3)
    sum = (Host.Vector3(1, 2, 3) + Host.Vector3.One()).z
    id = Host.SceneObject.New('Id'):GetInstanceID())"), "");
  EXPECT_EQ(Global<int>(host, "pref"), 42);
  EXPECT_EQ(Global<std::string>(host, "fallback"), "none");
  EXPECT_NEAR(Global<double>(host, "dt"), 0.02, 1e-6);
  EXPECT_TRUE(Global<bool>(host, "same"));
  EXPECT_DOUBLE_EQ(Global<double>(host, "sum"), 4);
  EXPECT_EQ(static_cast<uint64_t>(Global<int64_t>(host, "id")), world_.FindByName("Id")->InstanceId());
  engine::PlayerPrefs::DeleteKey("lua_test_key");
}

}  // namespace
}  // namespace lua_host_test
