// The engine and the Lua host as scripts see them through Host.
#include "engine/player_prefs.h"
#include "engine/pointer_events.h"
#include "engine/ui.h"
#include "host_fixture.h"
#include "lua/host/lua_canvas_raycast_filter.h"
#include "lua/host/lua_component.h"
#include "lua/host/lua_event_trigger.h"
#include "lua/host/res_config.h"
#include "support/deep_json.h"

namespace lua_host_test {
namespace {

class BindingsTest : public HostTest {
 protected:
  // Builds a host around the entry script and initializes it. The default script has an empty
  // Awake, for tests that run their own chunks afterwards.
  LuaManager* Ready(const std::string& entry = "function Awake() end") {
    LuaManager* host = MakeHost(entry);
    host->Initialize({});
    return host;
  }
};

TEST_F(BindingsTest, ScriptCallbacksRegisterAndUnregisterThroughTheHost) {
  // The callbacks are globals so that a later chunk can pass the very same function values to the
  // Unregister calls.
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
  // Three frames of 0.1 seconds add up to only 0.3 seconds, yet the count is 1: the first call of
  // a per-second callback does not wait for a full second.
  EXPECT_EQ(Global<int>(host, "seconds"), 1);
  ASSERT_EQ(Run(host, "Host.LuaManager.Instance:UnregisterUpdate(tick) Host.LuaManager.Instance:UnregisterUpdatePerSecond(second)"), "");
  // Twelve frames cover 1.2 seconds, long enough that a per-second callback still registered would
  // have run again.
  Frames(12, 0.1f);
  EXPECT_EQ(Global<int>(host, "ticks"), 3);
  EXPECT_EQ(Global<int>(host, "seconds"), 1);
  ASSERT_EQ(Run(host, "memory = Host.LuaManager.Instance:GetMemory() ready = Host.LuaManager.Instance.Initialized"), "");
  EXPECT_GT(Global<int>(host, "memory"), 0);
  EXPECT_TRUE(Global<bool>(host, "ready"));
}

// luaEnv is the host's own interpreter: its globals are the scripts' globals,
// DoString runs text in it with every result, and errors reach the caller.
TEST_F(BindingsTest, LuaEnvIsTheRunningInterpreter) {
  LuaManager* host = Ready();
  // Coins is set to 3 through env.Global and read back as a plain global by DoString, so the first
  // result is 4. The select call counts the nil in the middle as well, which gives four results.
  // Syntax, runtime and binary-chunk errors are all caught with pcall, showing that DoString
  // raises them in the calling script.
  ASSERT_EQ(Run(host, R"(
    local env = Host.LuaManager.Instance.luaEnv
    sameGlobals = env.Global == _G
    env.Global.coins = 3
    count = select('#', env:DoString('return coins + 1, "two", nil, 4', 'mine'))
    first, second, _, fourth = env:DoString('return coins + 1, "two", nil, 4', 'mine')
    local ok, err = pcall(env.DoString, env, 'return +', 'mine')
    syntaxError = not ok and err or ''
    ok, err = pcall(env.DoString, env, 'error("boom")')
    runtimeError = not ok and err or ''
    ok, err = pcall(env.DoString, env, string.dump(function() return 1 end))
    binaryError = not ok and err or ''
    garbage = {} for i = 1, 20000 do garbage[i] = {i} end
    before = env.Memory
    garbage = nil
    env:FullGc()
    after = env.Memory)"),
            "");
  EXPECT_TRUE(Global<bool>(host, "sameGlobals"));
  EXPECT_EQ(Global<int>(host, "count"), 4);
  EXPECT_EQ(Global<int>(host, "first"), 4);
  EXPECT_EQ(Global<std::string>(host, "second"), "two");
  EXPECT_EQ(Global<int>(host, "fourth"), 4);
  // The syntax error must name the chunk by the second argument of DoString.
  EXPECT_NE(Global<std::string>(host, "syntaxError").find("mine"), std::string::npos);
  EXPECT_NE(Global<std::string>(host, "runtimeError").find("boom"), std::string::npos);
  EXPECT_NE(Global<std::string>(host, "binaryError").find("binary"), std::string::npos)
      << Global<std::string>(host, "binaryError");
  // The 20000 small tables hang on one global, so setting it to nil before FullGc lets the
  // collector free them, and the second reading must be lower.
  EXPECT_LT(Global<int>(host, "after"), Global<int>(host, "before"));
  EXPECT_GT(Global<int>(host, "after"), 0);
  EXPECT_EQ(lua_gettop(host->luaEnv()), 0);
}

// An environment reached from another interpreter runs nothing there, and once
// its host has closed it every member answers as gone.
TEST_F(BindingsTest, LuaEnvOfAnotherOrClosedInterpreter) {
  // The returned pointer is not needed: the other interpreter reaches this host through
  // Host.LuaManager.Instance.
  Ready();
  lua::ScriptState other = lua::NewScriptState();
  ASSERT_TRUE(other);
  std::string error;
  // Env is kept as a global of the other interpreter, so the same object can be asked again after
  // its host is gone. Reading Global gives nil, while DoString raises an error.
  ASSERT_TRUE(lua::RunChunk(other.get(), R"(
    env = Host.LuaManager.Instance.luaEnv
    foreignGlobals = env.Global == nil
    local ok, err = pcall(env.DoString, env, 'return 1')
    foreignError = not ok and err or '')",
                            "other", &error))
      << error;
  world_.DestroyAll();  // the host closes its interpreter
  // FullGc is called without pcall, so it must do nothing quietly on a closed interpreter; an
  // error there would make RunChunk return false.
  ASSERT_TRUE(lua::RunChunk(other.get(), R"(
    closedGlobals = env.Global == nil
    closedMemory = env.Memory
    local ok, err = pcall(env.DoString, env, 'return 1')
    closedError = not ok and err or ''
    env:FullGc())",
                            "other", &error))
      << error;
  // Copies the value before popping it. Since lua_isstring also accepts numbers, a Memory of 0 is
  // read as "0", while a nil or boolean gives an empty string.
  auto text = [&](const char* name) {
    lua_getglobal(other.get(), name);
    std::string value = lua_isstring(other.get(), -1) ? lua_tostring(other.get(), -1) : "";
    lua_pop(other.get(), 1);
    return value;
  };
  // A global that was never assigned is nil and reads as false, so a chunk that stopped early
  // fails the checks for true.
  auto truth = [&](const char* name) {
    lua_getglobal(other.get(), name);
    bool value = lua_toboolean(other.get(), -1);
    lua_pop(other.get(), 1);
    return value;
  };
  EXPECT_TRUE(truth("foreignGlobals"));
  EXPECT_NE(text("foreignError").find("belongs to another interpreter"), std::string::npos) << text("foreignError");
  EXPECT_TRUE(truth("closedGlobals"));
  EXPECT_EQ(text("closedMemory"), "0");
  EXPECT_NE(text("closedError").find("the interpreter is closed"), std::string::npos) << text("closedError");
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
  // The first frame gives "axoa": the failing callback does not stop the others, and the one that
  // unregisters itself while running does not make the next one miss its turn. The second frame
  // gives "axa". Function a is registered twice and runs twice.
  EXPECT_EQ(Global<std::string>(host, "calls"), "axoaaxa");
  // One error for each of the two frames, so a failing callback stays registered.
  EXPECT_EQ(CountLogged("callback broke"), 2);
  EXPECT_EQ(lua_gettop(host->luaEnv()), 0);
}

TEST_F(BindingsTest, ScriptsFindChangeAndDestroySceneObjects) {
  LuaManager* host = Ready();
  engine::SceneObject* hero = world_.CreateObject("Hero");
  auto* label = hero->AddComponent<engine::Text>();
  // The script changes the object that the C++ side created, and the native pointers are then read
  // to see the changes. The component found by type and the one found by name must compare equal
  // in Lua. The position components 1, 2 and 3 sum to 6.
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

  // Removal is deferred. The object is only marked here, so the native pointer can still be asked
  // IsDestroying, but IsNull already tells scripts that it is gone.
  ASSERT_EQ(Run(host, "Host.SceneObjectExtension.RemoveSelf(hero) pending = Host.SceneObjectExtension.IsNull(hero)"), "");
  EXPECT_TRUE(hero->IsDestroying());
  EXPECT_TRUE(Global<bool>(host, "pending"));
  // The frame completes the destruction. From here on the test reaches the object only through the
  // script's reference and no longer through the hero pointer.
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
  // The object refers to itself under the key, so looking the name up and reading the list entry
  // must give the same object.
  refs->m_objectReference = {{"self", o}};
  engine::SceneObject* target = world_.CreateObject("Target");
  target->transform().SetPosition({4, 5, 6});
  target->transform().SetLocalScale({2, 2, 2});
  // A PNG file starts with one non-text byte followed by the letters PNG, which is why bytes 2 to
  // 4 are compared. The list is indexed from 1, as Lua tables are.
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
  // Both the position and the scale came from the target. Lua prints them as floats, hence "6.0"
  // and "2.0" instead of "6" and "2".
  EXPECT_EQ(Global<std::string>(host, "moved"), "6.0,2.0");
}

TEST_F(BindingsTest, ButtonEventsAddAndRemoveScriptHandlers) {
  LuaManager* host = Ready();
  auto* button = world_.CreateObject("Ok")->AddComponent<engine::Button>();
  // The handler is a global so that the later chunk can hand the same function to Remove.
  ASSERT_EQ(Run(host, R"(
    clicks = 0
    function onClick() clicks = clicks + 1 end
    local b = Host.SceneObject.Find('Ok'):GetComponent(Host.Button)
    b.onClick:Add(onClick))"), "");
  button->Click();
  // This chunk fetches the button and its event afresh, so the match has to depend on the function
  // and not on the Lua object through which it was added.
  ASSERT_EQ(Run(host, "Host.SceneObject.Find('Ok'):GetComponent(Host.Button).onClick:Remove(onClick)"), "");
  button->Click();
  // The first click counts and the second, after the removal, does not.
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
  // The scroll handler raises an error, which must end up in the log and not in the caller of
  // RaisePointerEvent.
  engine::RaisePointerEvent(o, engine::PointerEventType::Scroll, e);
  // The pointer id is an integer and prints as "3", while the position is a float and prints as
  // "12.0".
  EXPECT_EQ(Global<std::string>(host, "down"), "3@12.0");
  EXPECT_TRUE(Logged("scroll handler broke"));
  // Scripts may simulate events too.
  ASSERT_EQ(Run(host, R"(
    local t = Host.SceneObject.Find('Pad'):GetComponent(Host.LuaEventTrigger)
    local up = Host.PointerEventData()
    up.pointerId = 3
    t:OnPointerUp(up)
    pressed = t.m_bPressed)"), "");
  // The pressed state is checked twice, as the script reads it and on the native component,
  // because both must show the same field.
  EXPECT_FALSE(Global<bool>(host, "pressed"));
  EXPECT_FALSE(trigger->m_bPressed);
}

// A binding never receives a null engine object it did not ask for: nil or
// a destroyed object raises a Lua error naming the argument. Members whose
// object may be none (a parent, a sprite, what to destroy) still take nil.
TEST_F(BindingsTest, NoneWhereAnEngineObjectIsNeededRaisesAnErrorNamingTheArgument) {
  LuaManager* host = Ready();
  // The transform is fetched while its object is still alive, since asking a destroyed object for
  // a member raises an error. It is kept in a global for the SetPosition case.
  ASSERT_EQ(Run(host, R"(
    ext = Host.SceneObjectExtension
    live = Host.SceneObject.New('Live')
    dead = Host.SceneObject.New('Dead')
    deadTransform = dead.transform
    ext.RemoveSelf(dead))"), "");
  // Lets the pending removal finish, so the cases meet an object that is really destroyed.
  Frames(1, 0.016f);
  struct Case {
    const char* code;
    const char* error;  // empty: the chunk must succeed
  };
  // Nil gives "expected, got nil" and a dead object gives "has been destroyed", each with the
  // argument's position. For a method called with a colon the receiver is argument 1, so the
  // object passed to CreateLuaComponentByName is reported as argument 2. The cases share the
  // globals set above, and some add components to live.
  const Case cases[] = {
      {"ext.SetPos(nil, 1, 2, 3)", "bad argument #1 to 'SceneObjectExtension.SetPos' (SceneObject expected, got nil)"},
      {"ext.SetPos(dead, 1, 2, 3)", "bad argument #1 to 'SceneObjectExtension.SetPos' (SceneObject has been destroyed)"},
      {"ext.GetPos(nil)", "bad argument #1 to 'SceneObjectExtension.GetPos' (SceneObject expected, got nil)"},
      {"ext.SetPosition(deadTransform, 1, 2, 3)", "bad argument #1 to 'SceneObjectExtension.SetPosition' (Transform has been destroyed)"},
      {"ext.SetTransform(live.transform, nil, true)", "bad argument #2 to 'SceneObjectExtension.SetTransform' (Transform expected, got nil)"},
      {"ext.SetLocalScale(nil, 1, 1, 1)", "bad argument #1 to 'SceneObjectExtension.SetLocalScale' (Transform expected, got nil)"},
      {"ext.SetLocalRotation(nil, 1, 1, 1)", "bad argument #1 to 'SceneObjectExtension.SetLocalRotation' (Transform expected, got nil)"},
      {"ext.EncodeToPNGData(nil)", "bad argument #1 to 'SceneObjectExtension.EncodeToPNGData' (Texture2D expected, got nil)"},
      {"ext.GetLuaTable(nil, '')", "bad argument #1 to 'SceneObjectExtension.GetLuaTable' (SceneObject expected, got nil)"},
      {"ext.RemoveChildren(dead)", "bad argument #1 to 'SceneObjectExtension.RemoveChildren' (SceneObject has been destroyed)"},
      {"Host.Tweens.Fade(nil, 0, 1)", "bad argument #1 to 'Tweens.Fade' (Graphic expected, got nil)"},
      {"Host.Tweens.Scale(nil, Host.Vector3(1, 1, 1), 1)", "bad argument #1 to 'Tweens.Scale' (Transform expected, got nil)"},
      {"Host.PointerEvents.Raise(nil, Host.PointerEventType.Down, Host.PointerEventData())",
       "bad argument #1 to 'PointerEvents.Raise' (SceneObject expected, got nil)"},
      {"Host.Resources.UnloadAsset(nil)", "bad argument #1 to 'Resources.UnloadAsset' (Asset expected, got nil)"},
      {"Host.LuaManager.Instance:CreateLuaComponentByName(nil, 'Shop')",
       "bad argument #2 to 'LuaManager.CreateLuaComponentByName' (SceneObject expected, got nil)"},
      // Declared nullable: none is a meaningful value here.
      {"Host.Object.Destroy(nil) ext.RemoveSelf(nil) ext.RemoveSelf(dead)", ""},
      {"local c = Host.SceneObject.New('Child') c.transform:SetParent(live.transform) c.transform:SetParent(nil)\n"
       "assert(c.transform.parent == nil) c.transform.parent = live.transform c.transform.parent = nil\n"
       "assert(live.transform.childCount == 0)", ""},
      {"local i = live:AddComponent('Image') i.sprite = nil assert(i.sprite == nil)", ""},
      {"local f = live:AddComponent('LuaCanvasRaycastFilter') f.defaultValid = true\n"
       "assert(f:IsRaycastLocationValid(Host.Vector2(1, 2), nil))\n"
       "f.OnLuaIsRaycastLocationValid = function(p, camera) return camera == nil end\n"
       "assert(f:IsRaycastLocationValid(Host.Vector2(1, 2), nil))", ""},
  };
  for (const Case& c : cases) {
    const std::string error = Run(host, c.code);
    // Success needs its own branch: searching for an empty string finds a match in any text, so
    // the find below would accept an error too.
    if (*c.error == '\0') {
      EXPECT_EQ(error, "") << c.code;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.code << "\n" << error;
    }
  }
  // None of the raised errors may leave values on the host's stack.
  EXPECT_EQ(lua_gettop(host->luaEnv()), 0);
}

// Errors in the pointer-event bridge's callbacks and in a raycast filter are
// logged with the script's traceback, never with the host's native frames.
TEST_F(BindingsTest, ErrorsInEventAndFilterCallbacksCarryTheirLuaTraceback) {
  LuaManager* host = Ready();
  engine::SceneObject* o = world_.CreateObject("Pad");
  o->AddComponent<LuaEventTrigger>();
  auto* filter = o->AddComponent<LuaCanvasRaycastFilter>();
  // Both callbacks call their failing function without a tail call: one discards the result, the
  // other stores it in a local first. A tail call would drop the callback's own frame from the
  // traceback.
  ASSERT_EQ(Run(host, R"(
    local pad = Host.SceneObject.Find('Pad')
    local function broken_click(e) error('click handler broke') end
    pad:GetComponent(Host.LuaEventTrigger).OnLuaPointerClick = function(e) broken_click(e) end
    local function broken_filter() error('filter broke') end
    pad:GetComponent(Host.LuaCanvasRaycastFilter).OnLuaIsRaycastLocationValid = function(p, c) local valid = broken_filter() return valid end)"),
            "");
  engine::RaisePointerEvent(o, engine::PointerEventType::Click, {});
  filter->defaultValid = true;
  // When the script filter fails, the answer falls back to defaultValid, which was set to true
  // just before.
  EXPECT_TRUE(filter->IsRaycastLocationValid({1, 1}, nullptr));
  struct Case {
    const char* message;
    const char* function;
  };
  const Case cases[] = {
      {"LuaException: LuaEventTrigger.OnLuaPointerClick: [string \"test\"]:3: click handler broke", "in upvalue 'broken_click'"},
      {"LuaException: LuaCanvasRaycastFilter: [string \"test\"]:5: filter broke", "broken_filter"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Logged(c.message)) << c.message;
    const std::string stack = StackOf(c.message);
    // A match at position 0 means that the stack text begins with the Lua traceback, with nothing
    // in front of it.
    EXPECT_EQ(stack.rfind("stack traceback:", 0), 0u) << stack;
    EXPECT_NE(stack.find(c.function), std::string::npos) << stack;
    EXPECT_EQ(stack.find("[0x"), std::string::npos) << "native frames: " << stack;
  }
}

TEST_F(BindingsTest, ConfigListsGiveCopiesOfTheirEntries) {
  LuaManager* host = Ready();
  auto list = std::make_shared<ResConfigList>();
  list->resConfigList = {{"hero", "Assets/Hero.prefab", "ref"}};
  lua::Push(host->luaEnv(), list);
  lua_setglobal(host->luaEnv(), "list");
  // The entry is looked up by its file key and answers with its short name. An unknown name gives
  // nil and also writes a log line, which is checked at the end.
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

TEST(ResConfigListJson, ReadsEntriesAndRefusesMalformedOrDeepText) {
  // The stray 7 is not an object. It is skipped without rejecting the rest of the list, so one
  // entry remains.
  auto list = ResConfigList::FromJson(R"({"resConfigList":[{"shortName":"hero","fileKey":"Assets/Hero.prefab"},7]})");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->resConfigList.size(), 1u);
  EXPECT_EQ(list->resConfigList[0].shortName, "hero");
  // Covers text that is cut off, a root that is an array, and very deep nesting. The last text
  // puts 100000 nested arrays where a string belongs; a parser that recursed into them without a
  // limit could exhaust the native stack.
  const std::string refused[] = {
      "{", "[]", test_support::OpenArrays(), R"({"resConfigList":[{"shortName":)" + test_support::NestedArrays(100000) + "}]}"};
  // Only the first 30 characters are shown on failure, as some of these texts are huge.
  for (const std::string& text : refused) EXPECT_EQ(ResConfigList::FromJson(text), nullptr) << text.substr(0, 30);
}

TEST_F(BindingsTest, ValuesPreferencesAndTimeReachScripts) {
  LuaManager* host = Ready();
  // One frame has to pass first, so that deltaTime holds the 0.02 that the script reads.
  Frames(1, 0.02f);
  // The two vectors are separate objects, so their equality must come from comparing values and
  // not identity. The sum takes z as 3 + 1 = 4. The missing key is never set, so GetString returns
  // the given default.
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
  // Compared with a tolerance because 0.02 passes through a float and is not exact as a double.
  EXPECT_NEAR(Global<double>(host, "dt"), 0.02, 1e-6);
  EXPECT_TRUE(Global<bool>(host, "same"));
  EXPECT_DOUBLE_EQ(Global<double>(host, "sum"), 4);
  // Lua integers are signed, so the id is read as int64_t and cast back to the unsigned type,
  // which restores the same bits.
  EXPECT_EQ(static_cast<uint64_t>(Global<int64_t>(host, "id")), world_.FindByName("Id")->InstanceId());
  // Removes the stored value so that it does not outlast this test.
  engine::PlayerPrefs::DeleteKey("lua_test_key");
}

}  // namespace
}  // namespace lua_host_test
