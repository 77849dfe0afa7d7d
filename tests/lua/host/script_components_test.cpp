// Script components, reference containers, configuration lookup, the raycast
// filter and the pointer-event bridge.
#include "engine/pointer_events.h"
#include "engine/ui.h"
#include "host_fixture.h"
#include "lua/host/lua_canvas_raycast_filter.h"
#include "lua/host/lua_component.h"
#include "lua/host/lua_event_trigger.h"
#include "lua/host/res_config.h"

namespace lua_host_test {
namespace {

// Every component type is a table recording what happened to it in `events`.
constexpr const char* kFactoryEntry = R"(
events = {}
tables = {}
function note(text) events[#events + 1] = text end
function CreateLuaComponentByName(sceneObject, typeName)
  if typeName == 'Broken' then error('factory broke') end
  local t = { typeName = typeName, sceneObject = sceneObject }
  tables[#tables + 1] = t
  note('create ' .. typeName)
  if typeName ~= 'Plain' then
    function t:Awake() note('Awake ' .. self.typeName) end
    function t:Start() note('Start ' .. self.typeName) end
    function t:OnEnable() note('OnEnable ' .. self.typeName) end
    function t:OnDisable() note('OnDisable ' .. self.typeName) end
    function t:OnDestroy() note('OnDestroy ' .. self.typeName) end
    function t:Update(dt) self.updates = (self.updates or 0) + 1 end
    function t:UpdatePerSecond() self.seconds = (self.seconds or 0) + 1 end
    function t:Ping() note('Ping ' .. self.typeName) end
  end
  return t
end
function joined() return table.concat(events, '|') end
)";

class ScriptComponentTest : public HostTest {
 protected:
  // The host has to be initialized before AddScript is called. A component that wakes earlier gets
  // no Awake and no updates, so a test of that case calls MakeHost itself and leaves Initialize
  // for later.
  LuaManager* ReadyHost() {
    LuaManager* host = MakeHost(kFactoryEntry);
    host->Initialize({});
    return host;
  }
  // One joined string is compared as a whole, which checks the order of the calls and also that no
  // other call was recorded.
  std::string Events(LuaManager* host) {
    EXPECT_EQ(Run(host, "result = joined()"), "");
    return Global<std::string>(host, "result");
  }
  // A script component whose fields are set before it wakes.
  LuaComponent* AddScript(const std::string& name, const std::string& type,
                          std::function<void(LuaComponent&)> wire = nullptr) {
    // The batch holds waking back until it goes out of scope. That happens on return, after the
    // type and the wiring are in place, so the caller receives a component that has already woken
    // if its object is active.
    engine::World::AwakeBatch batch(world_);
    engine::SceneObject* o = world_.CreateObject(name);
    auto* c = o->AddComponent<LuaComponent>();
    c->m_type = type;
    if (wire) wire(*c);
    return c;
  }
  // table[field] read back through Lua as a string ("nil" when absent).
  std::string Field(LuaManager* host, LuaComponent* c, const char* field) {
    lua_State* L = host->luaEnv();
    lua::LuaRef table = c->GetLuaTable();
    // Kept apart from "nil", so a component without a table can't be mistaken for a table without
    // the field.
    if (!table) return "no table";
    table.Push(L);
    lua_getfield(L, -1, field);
    // luaL_tolstring pushes the converted text as a further value, so the stack holds the table,
    // the field and the text. That makes three to pop, and the text is copied into the std::string
    // before it goes.
    std::string text = luaL_tolstring(L, -1, nullptr);
    lua_pop(L, 3);
    return text;
  }
};

TEST_F(ScriptComponentTest, LifecycleReachesTheTableAndUpdatesComeThroughTheHost) {
  LuaManager* host = ReadyHost();
  LuaComponent* c = AddScript("Shop", "Shop");
  EXPECT_TRUE(c->m_bIsInitd);
  // Start is recorded only once frames run. Two frames of 0.1 s give two Update calls, but only
  // 0.2 s of game time for the per-second tick.
  Frames(2, 0.1f);
  EXPECT_EQ(Events(host), "create Shop|Awake Shop|OnEnable Shop|Start Shop");
  EXPECT_EQ(Field(host, c, "updates"), "2");
  EXPECT_EQ(Field(host, c, "seconds"), "1");  // the first frame already fires a per-second tick
  // Deactivating must take the component out of both update lists of the host. Otherwise the next
  // frame would raise "updates" to 3.
  c->sceneObject()->SetActive(false);
  Frames(1, 0.1f);
  EXPECT_EQ(Field(host, c, "updates"), "2");
  EXPECT_EQ(host->UpdateCount(), 0u);
  EXPECT_EQ(host->UpdatePerSecondCount(), 0u);
  c->Call("Ping");
  // A function the table doesn't have is skipped, and the event list below shows no trace of it.
  // Ping still works while the object is inactive, because Call goes straight to the table.
  c->Call("NoSuchFunction");
  EXPECT_EQ(Events(host), "create Shop|Awake Shop|OnEnable Shop|Start Shop|OnDisable Shop|Ping Shop");
}

TEST_F(ScriptComponentTest, AComponentBeforeTheHostIsReadyGetsNoAwakeAndNoUpdates) {
  LuaManager* host = MakeHost(kFactoryEntry);
  // The component wakes here, before Initialize, so it stays uninitialized and isn't registered
  // for updates. The frame after Initialize does not make up for that.
  LuaComponent* c = AddScript("Early", "Shop");
  EXPECT_FALSE(c->m_bIsInitd);
  EXPECT_EQ(host->UpdateCount(), 0u);
  host->Initialize({});
  Frames(1, 0.1f);
  // A later access creates the table, but Awake and Start have passed.
  EXPECT_TRUE(c->GetLuaTable());
  EXPECT_EQ(Events(host), "create Shop");
}

TEST_F(ScriptComponentTest, AnEmptyTypeLogsOncePerAttemptAndNeverGetsATable) {
  ReadyHost();
  LuaComponent* c = AddScript("Nameless", "");
  // The first message comes from waking inside AddScript. The GetLuaTable call below tries again
  // and logs the second, which is why the total then is 2.
  EXPECT_EQ(CountLogged("E:[Others]lua type is not specified on Nameless (LuaComponent)"), 1);
  EXPECT_FALSE(c->GetLuaTable());
  EXPECT_EQ(CountLogged("[Others]lua type is not specified on"), 2);
  EXPECT_FALSE(c->m_bIsInitd);
}

TEST_F(ScriptComponentTest, AFailingFactoryIsLoggedAndLeavesNoTable) {
  ReadyHost();
  // The Lua error raised by the factory must not get out of waking: AddScript returns normally and
  // the error text shows up only in the log.
  LuaComponent* c = AddScript("Bad", "Broken");
  EXPECT_FALSE(c->GetLuaTable());
  EXPECT_TRUE(Logged("factory broke"));
}

TEST_F(ScriptComponentTest, WiredReferencesStringsAndContainersReachTheTable) {
  LuaManager* host = ReadyHost();
  engine::SceneObject* label = world_.CreateObject("Label");
  auto* text = label->AddComponent<engine::Text>();
  // Created without waking the other component's table first.
  LuaComponent* other = AddScript("Other", "Other");
  // AddScript has already woken this component and built its table. Clearing the flag and the
  // table puts it back to having none, so wiring Main has to build one on demand.
  other->m_bIsInitd = false;
  other->m_table = {};
  engine::SceneObject* holder = world_.CreateObject("Refs");
  auto* flat = holder->AddComponent<ReferenceContainer>();
  // With this flag set, the container's entries are copied into the owner's table under their own
  // names, here "inner" and "innerObject", in place of the container itself.
  flat->IsNeedSetValueToLua = true;
  flat->m_objectReference = {{"inner", text}, {"innerObject", label}};
  auto* kept = world_.CreateObject("Kept")->AddComponent<ReferenceContainer>();

  LuaComponent* c = AddScript("Main", "Main", [&](LuaComponent& m) {
    // The four entries cover an engine component, another script component, a container to flatten
    // and a container passed on as an object.
    m.m_objectReference = {{"label", text}, {"other", other}, {"flat", flat}, {"kept", kept}};
    m.m_strings = {{"title", "Shop"}, {"count", "3"}};
  });
  ASSERT_TRUE(c->m_table);
  EXPECT_EQ(Field(host, c, "title"), "Shop");
  EXPECT_EQ(Field(host, c, "count"), "3");
  // rfind with position 0 is a prefix test: only the start of the printed form is compared, since
  // what follows it may differ from run to run.
  EXPECT_EQ(Field(host, c, "inner").rfind("Text", 0), 0u) << Field(host, c, "inner");
  EXPECT_EQ(Field(host, c, "label").rfind("Text", 0), 0u);
  EXPECT_EQ(Field(host, c, "flat"), "nil");         // flattened, not set itself
  EXPECT_NE(Field(host, c, "kept"), "nil");         // an ordinary container is an object
  EXPECT_NE(Field(host, c, "innerObject"), "nil");
  // The other component's table was made on the spot and is the same table.
  ASSERT_TRUE(other->m_table);
  lua_State* L = host->luaEnv();
  c->m_table.Push(L);
  lua_getfield(L, -1, "other");
  other->m_table.Push(L);
  // A raw comparison checks identity without calling any __eq metamethod. The pop then removes
  // Main's table, its "other" field and the other component's own table.
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_pop(L, 3);
}

TEST_F(ScriptComponentTest, SetValueForNameAndSetStringsUpdateTheTable) {
  LuaManager* host = ReadyHost();
  engine::SceneObject* a = world_.CreateObject("A");
  LuaComponent* c = AddScript("Main", "Main", [&](LuaComponent& m) {
    m.m_objectReference = {{"target", nullptr}};
    m.m_strings = {{"title", "old"}};
  });
  lua_State* L = host->luaEnv();
  // Each LuaRef keeps its own hold on the value, so both stack slots can be popped before the refs
  // are used.
  lua::Push(L, a);
  lua::LuaRef object = lua::LuaRef::FromStack(L, -1);
  lua_pushstring(L, "new");
  lua::LuaRef text = lua::LuaRef::FromStack(L, -1);
  lua_pop(L, 2);

  // The name is looked up among the object references, where "target" starts as null. The call
  // must change the list entry and the Lua field together.
  c->SetValueForName("target", object);
  EXPECT_EQ(c->m_objectReference[0].value.Get(), a);
  EXPECT_NE(Field(host, c, "target"), "nil");
  // "title" is found among the strings, so the entry's text changes along with the table field.
  c->SetValueForName("title", text);
  EXPECT_EQ(c->m_strings[0].value, "new");
  EXPECT_EQ(Field(host, c, "title"), "new");
  // A name found in neither list is dropped: no field appears in the table.
  c->SetValueForName("unknown", text);
  EXPECT_EQ(Field(host, c, "unknown"), "nil");

  c->SetStrings("title", "again");
  EXPECT_EQ(Field(host, c, "title"), "again");
  c->SetStrings("added", "x");  // a new entry: kept, but not put in the table
  EXPECT_EQ(c->m_strings.back().name, "added");
  EXPECT_EQ(Field(host, c, "added"), "nil");
}

TEST_F(ScriptComponentTest, DisposalCallsOnDestroyOnceAndTheTableNeverReturns) {
  LuaManager* host = ReadyHost();
  LuaComponent* c = AddScript("Gone", "Gone");
  // Disposal comes before any frame has run, so Start never appears in the events. The initialized
  // flag stays true while the table is gone, and GetLuaTable returns an empty ref without asking
  // the factory for a second table.
  c->LuaDispose();
  EXPECT_FALSE(c->GetLuaTable());
  EXPECT_TRUE(c->m_bIsInitd);
  world_.Destroy(c->sceneObject());
  // The destruction is carried out during this frame. It must not call OnDestroy a second time.
  Frames(1, 0.1f);
  // Disposed: the later OnDisable finds no function to call.
  EXPECT_EQ(Events(host), "create Gone|Awake Gone|OnEnable Gone|OnDestroy Gone");
  EXPECT_EQ(host->UpdateCount(), 0u);
}

TEST_F(ScriptComponentTest, DisablingTheHostDisposesComponentsAndClearsTriggers) {
  LuaManager* host = MakeHost(std::string(kFactoryEntry) + "function LuaDestroy() note('LuaDestroy') end");
  host->Initialize({});
  LuaComponent* c = AddScript("Screen", "Screen");
  c->sceneObject()->SetActive(false);  // inactive ones are disposed too
  auto* trigger = world_.CreateObject("Button")->AddComponent<LuaEventTrigger>();
  // The handler does nothing. It is set only so that there is something to clear when the host is
  // disabled.
  trigger->OnLuaPointerDown = [](const engine::PointerEventData&) {};
  host->SetEnabled(false);
  EXPECT_EQ(Events(host), "create Screen|Awake Screen|OnEnable Screen|OnDisable Screen|OnDestroy Screen|LuaDestroy");
  EXPECT_FALSE(c->m_table);
  EXPECT_FALSE(trigger->OnLuaPointerDown);
}

// A restart replaces the scene and the host in one sweep; a quit takes
// everything. Either way, and whichever was created first, every script
// component hears OnDisable and then OnDestroy before the host's LuaDestroy.
TEST_F(ScriptComponentTest, ScriptsSayGoodbyeBeforeLuaDestroyAtRestartAndQuit) {
  // The four cases combine both ways of ending with both orders of creation, and all of them must
  // give the same three closing lines.
  struct Case {
    bool restart;  // else quit
    bool componentFirst;
  };
  const Case cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.restart ? "restart" : "quit") + (c.componentFirst ? ", component first" : ", host first"));
    // The closing lines are read back from the log, so lines left by the previous case would be
    // counted again.
    log_.clear();
    stacks_.clear();
    // A component registered before the host wakes once the host is ready.
    engine::SceneObject* early = c.componentFirst ? world_.CreateObject("Screen") : nullptr;
    if (early != nullptr) {
      // The object is inactive before the component is added, so it exists ahead of the host but
      // does not wake. SetActive(true) further down wakes it once the host is initialized.
      early->SetActive(false);
      early->AddComponent<LuaComponent>()->m_type = "Screen";
    }
    // The added script wraps note so that each event is printed as well. The events table is lost
    // with the Lua state, while the printed lines stay in the log. The component methods look note
    // up when they run, so they use the wrapped one.
    LuaManager* old = MakeHost(std::string(kFactoryEntry) + R"(
      local keep = note
      function note(text) keep(text) print('[T] ' .. text) end
      function LuaDestroy() note('LuaDestroy') end)");
    old->Initialize({});
    LuaComponent* screen = nullptr;
    if (early != nullptr) {
      early->SetActive(true);
      screen = early->GetComponent<LuaComponent>();
    } else {
      screen = AddScript("Screen", "Screen");
    }
    ASSERT_TRUE(screen->m_table);
    // The Ref becomes empty once the host is destroyed, which the raw pointer could not tell.
    engine::Ref<LuaManager> oldRef(old);
    if (c.restart) {
      // The new host is made before the frame that completes the sweep, so for a moment both hosts
      // exist. After that frame the old Ref must be empty and Instance must be the new host.
      world_.Destroy(screen->sceneObject());  // the initial scene goes
      LuaManager* fresh = MakeHost("function Awake() end");
      Frames(1, 0.1f);
      EXPECT_FALSE(oldRef);
      EXPECT_EQ(LuaManager::Instance(), fresh);
      // The old host's teardown must leave the new one able to start.
      fresh->Initialize({});
      EXPECT_TRUE(fresh->Initialized());
    } else {
      world_.DestroyAll();
    }
    // Only printed events that contain OnDisable or Destroy are kept. "Destroy" matches both
    // OnDestroy and LuaDestroy, while create, Awake and OnEnable lines fall away.
    std::vector<std::string> goodbyes;
    for (const std::string& line : log_)
      if (line.rfind("[T] ", 0) == 0 && (line.find("OnDisable") != std::string::npos || line.find("Destroy") != std::string::npos))
        goodbyes.push_back(line);
    EXPECT_EQ(goodbyes, (std::vector<std::string>{"[T] OnDisable Screen", "[T] OnDestroy Screen", "[T] LuaDestroy"}));
  }
}

TEST_F(ScriptComponentTest, GetLuaTableFindsComponentsByType) {
  ReadyHost();
  LuaComponent* first = AddScript("Multi", "First");
  auto* second = first->sceneObject()->AddComponent<LuaComponent>();
  second->m_type = "Second";
  // The type was set after AddComponent had returned, so Init is called by hand to build the table
  // for it.
  second->Init();
  engine::SceneObject* o = first->sceneObject();
  // An empty type name asks for the first script component on the object. A type that isn't there,
  // or an object without script components, gives an empty ref.
  EXPECT_EQ(SceneObjectExtension::GetLuaTable(o, ""), first->m_table);
  EXPECT_EQ(SceneObjectExtension::GetLuaTable(o, "Second"), second->m_table);
  EXPECT_FALSE(SceneObjectExtension::GetLuaTable(o, "Third"));
  EXPECT_FALSE(SceneObjectExtension::GetLuaTable(world_.CreateObject("Empty"), ""));
}

TEST_F(ScriptComponentTest, RemoveChildrenDetachesAndDestroysEachChild) {
  engine::SceneObject* parent = world_.CreateObject("Parent");
  engine::SceneObject* a = world_.CreateObject("A", &parent->transform());
  engine::SceneObject* b = world_.CreateObject("B", &parent->transform());
  a->transform().SetLocalPosition({1, 2, 3});
  engine::Ref<engine::SceneObject> ra(a), rb(b);
  SceneObjectExtension::RemoveChildren(parent);
  // The children leave the parent at once, but they are destroyed only in the next frame. Until
  // then "a" can still be read, although IsNull already reports it as gone.
  EXPECT_EQ(parent->transform().childCount(), 0);
  EXPECT_EQ(a->transform().localPosition(), (engine::Vec3{1, 2, 3}));
  EXPECT_TRUE(SceneObjectExtension::IsNull(a));
  Frames(1, 0.1f);
  EXPECT_FALSE(ra);
  EXPECT_FALSE(rb);
}

TEST(ReferenceContainerTest, LooksUpByNameWithTheLaterDuplicateWinning) {
  engine::World world;
  engine::SceneObject* o = world.CreateObject("Refs");
  engine::SceneObject* a = world.CreateObject("A");
  engine::SceneObject* b = world.CreateObject("B");
  auto* refs = o->AddComponent<ReferenceContainer>();
  // "x" is listed twice. The dictionary is filled in list order, so b replaces a and the lookup
  // gives b.
  refs->m_objectReference = {{"x", a}, {"x", b}, {"y", a}};
  EXPECT_EQ(refs->GetObjRefByName("x"), b);
  EXPECT_EQ(refs->GetObjRefByName("y"), a);
  EXPECT_EQ(refs->GetObjRefByName(""), nullptr);
  EXPECT_EQ(refs->GetObjRefByName("z"), nullptr);
  // Marked as built: the dictionary is no longer rebuilt from the list.
  refs->m_bIsInitd = true;
  // The list is emptied but "y" is still found, so the answer comes from the dictionary.
  // ClearReference then empties that too.
  refs->m_objectReference.clear();
  EXPECT_EQ(refs->GetObjRefByName("y"), a);
  refs->ClearReference();
  EXPECT_TRUE(refs->ObjReference().empty());

  // An empty name alone makes an entry count as none, even with a value set. Equals compares the
  // values and ignores the names.
  ObjectReference none{"", a};
  EXPECT_TRUE(none.IsNone());
  EXPECT_TRUE((ObjectReference{"n", a}).Equals(ObjectReference{"m", a}));
  EXPECT_FALSE((ObjectReference{"n", a}).Equals(ObjectReference{"n", b}));
}

TEST(ResConfigListTest, GetConfigMatchesFileKeyThenShortNamePerEntryInOrder) {
  platform::Logger::SetConsoleEnabled(false);
  ResConfigList list;
  // "hero" is the short name of the first entry and the file key of the second. Each entry is
  // tested on both keys before the next is looked at, so the first wins. Comparing all file keys
  // first would return the second.
  list.resConfigList = {{"hero", "Assets/A.prefab", ""}, {"other", "hero", ""}, {"late", "Assets/B.prefab", ""}};
  ASSERT_NE(list.GetConfig("hero"), nullptr);
  EXPECT_EQ(list.GetConfig("hero")->fileKey, "Assets/A.prefab");  // the earlier entry's short name wins
  EXPECT_EQ(list.GetConfig("Assets/B.prefab")->shortName, "late");
  EXPECT_EQ(list.GetConfig("missing"), nullptr);
}

TEST(LuaCanvasRaycastFilterTest, AsksTheCallbackElseTheDefault) {
  engine::World world;
  auto* filter = world.CreateObject("Filter")->AddComponent<LuaCanvasRaycastFilter>();
  filter->defaultValid = true;
  EXPECT_TRUE(filter->IsRaycastLocationValid({1, 2}, nullptr));
  // Once set, the callback decides in place of defaultValid: x = 1 is refused although the default
  // is true, and x = 11 passes. LuaDispose drops the callback, so x = 1 is accepted again.
  filter->OnLuaIsRaycastLocationValid = [](engine::Vec2 p, engine::Component*) { return p.x > 10; };
  EXPECT_FALSE(filter->IsRaycastLocationValid({1, 2}, nullptr));
  EXPECT_TRUE(filter->IsRaycastLocationValid({11, 2}, nullptr));
  filter->LuaDispose();
  EXPECT_TRUE(filter->IsRaycastLocationValid({1, 2}, nullptr));
}

// ---- the pointer-event bridge ----

class LuaEventTriggerTest : public HostTest {
 protected:
  LuaEventTriggerTest() {
    target_ = world_.CreateObject("Button");
    trigger_ = target_->AddComponent<LuaEventTrigger>();
    // Each handler notes its name followed by the pointer id, for example "down1", so one list
    // shows which events passed, for which pointer and in what order. Cancel gets no handler.
    auto record = [this](const char* name) {
      return [this, name](const engine::PointerEventData& e) { seen_.push_back(name + std::to_string(e.pointerId)); };
    };
    trigger_->OnLuaPointerDown = record("down");
    trigger_->OnLuaPointerUp = record("up");
    trigger_->OnLuaPointerClick = record("click");
    trigger_->OnLuaBeginDrag = record("begin");
    trigger_->OnLuaDrag = record("drag");
    trigger_->OnLuaEndDrag = record("end");
    trigger_->OnLuaPointerExit = record("exit");
    trigger_->OnLuaScroll = record("scroll");
  }
  // The event goes to the object and not straight to the trigger, so the engine's own dispatch to
  // receivers is part of what is tested.
  void Raise(engine::PointerEventType type, int pointer) {
    engine::PointerEventData e;
    e.pointerId = pointer;
    engine::RaisePointerEvent(target_, type, e);
  }
  engine::SceneObject* target_;
  LuaEventTrigger* trigger_;
  std::vector<std::string> seen_;
};

using engine::PointerEventType;

TEST_F(LuaEventTriggerTest, TheFirstPointerOwnsTheGestureUntilReleased) {
  // Pointer 1 presses first and becomes the owner, so the first Down, BeginDrag, Drag, Up and
  // Click of pointer 2 are dropped. Click 1 comes after Up 1 and still passes, so a release ends
  // the press but keeps the owner. The last Down then makes pointer 2 the owner.
  const std::pair<PointerEventType, int> events[] = {
      {PointerEventType::Down, 1},      {PointerEventType::Down, 2},  {PointerEventType::BeginDrag, 2},
      {PointerEventType::BeginDrag, 1}, {PointerEventType::Drag, 1},  {PointerEventType::Drag, 2},
      {PointerEventType::EndDrag, 1},   {PointerEventType::Up, 2},    {PointerEventType::Click, 2},
      {PointerEventType::Up, 1},        {PointerEventType::Click, 1}, {PointerEventType::Down, 2}};
  for (const auto& [type, pointer] : events) Raise(type, pointer);
  EXPECT_EQ(seen_, (std::vector<std::string>{"down1", "begin1", "drag1", "end1", "up1", "click1", "down2"}));
  EXPECT_TRUE(trigger_->m_bPressed);
  EXPECT_EQ(trigger_->m_pointerId, 2);
}

TEST_F(LuaEventTriggerTest, BeforeAnyPressOnlyPointerZeroIsForwarded) {
  // The owner id is 0 until a press changes it, so both events of pointer 3 are dropped and those
  // of pointer 0 pass.
  for (int pointer : {3, 0}) {
    Raise(PointerEventType::Click, pointer);
    Raise(PointerEventType::Drag, pointer);
  }
  EXPECT_EQ(seen_, (std::vector<std::string>{"click0", "drag0"}));
}

TEST_F(LuaEventTriggerTest, UpWhileNotPressedLogsAndStillCallsUp) {
  // Pointer 0 passes the owner check without a press, so the odd state is reported in the log but
  // the handler still runs.
  Raise(PointerEventType::Up, 0);
  EXPECT_TRUE(Logged("E:should not happen"));
  EXPECT_EQ(seen_, (std::vector<std::string>{"up0"}));
}

TEST_F(LuaEventTriggerTest, ScrollIsForwardedForEveryPointerAndExitOnlyForTheOwner) {
  Raise(PointerEventType::Down, 4);
  Raise(PointerEventType::Scroll, 7);
  Raise(PointerEventType::Scroll, 4);
  Raise(PointerEventType::Exit, 7);
  Raise(PointerEventType::Exit, 4);
  // Cancel only leaves a log line. For Exit, each call is logged first, and the "returned" line is
  // added only when the pointer is not the owner, here 7 and not 4.
  Raise(PointerEventType::Cancel, 4);
  EXPECT_EQ(seen_, (std::vector<std::string>{"down4", "scroll7", "scroll4", "exit4"}));
  EXPECT_TRUE(Logged("LuaEventTrigger OnPointerExit 7"));
  EXPECT_TRUE(Logged("LuaEventTrigger OnPointerExit returned 7"));
  EXPECT_FALSE(Logged("LuaEventTrigger OnPointerExit returned 4"));
  EXPECT_TRUE(Logged("LuaEventTrigger OnCancel "));
}

TEST_F(LuaEventTriggerTest, AfterClearNothingReachesLuaButPressesAreTracked) {
  // Clearing removes the handlers but not the press state. The trigger must go on following Down
  // and Up, or a handler set later would meet a wrong owner.
  trigger_->ClearLuaEvent();
  Raise(PointerEventType::Down, 5);
  Raise(PointerEventType::Scroll, 5);
  EXPECT_TRUE(seen_.empty());
  EXPECT_TRUE(trigger_->m_bPressed);
  EXPECT_EQ(trigger_->m_pointerId, 5);
  Raise(PointerEventType::Up, 5);
  EXPECT_FALSE(trigger_->m_bPressed);
}

TEST_F(LuaEventTriggerTest, ADisabledReceiverGetsNothing) {
  trigger_->SetEnabled(false);
  // The call reports 0 because the object's only receiver is disabled, and the press state stays
  // untouched.
  EXPECT_EQ(engine::RaisePointerEvent(target_, PointerEventType::Down, {}), 0);
  EXPECT_FALSE(trigger_->m_bPressed);
}

}  // namespace
}  // namespace lua_host_test
