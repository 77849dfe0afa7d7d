// Object lifetimes: weak handles, shared ownership, events and callbacks.
#include <concepts>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge_fixture.h"

namespace {

// A stand-in for the engine's objects: each lives in a registry of live
// objects, and handles to it read null once it is destroyed.
struct Entity {
  // A function-local static is built on first use, so it is ready for the first object whatever
  // the order in which globals are initialized.
  static std::set<const Entity*>& Live() {
    static std::set<const Entity*> live;
    return live;
  }
  Entity() { Live().insert(this); }
  // Being virtual, it also makes the type polymorphic, so the real type behind an Entity pointer
  // can be found at run time.
  virtual ~Entity() { Live().erase(this); }
  // An implicit copy would not run the registering constructor and would be missing from the live
  // set.
  Entity(const Entity&) = delete;
  Entity& operator=(const Entity&) = delete;
};

struct Node : Entity {

  std::string name = "node";
  host::Event<int, std::string> Changed;
  // Belongs to the type and so outlives each test's node and state; a test that adds a handler has
  // to remove it again.
  static inline host::Event<int> Ticked;

  // The name is stored before the event is raised, so a handler that reads it sees the new value.
  // Rename("abc") raises Changed(3, "abc").
  void Rename(const std::string& n) {
    name = n;
    Changed.Invoke(static_cast<int>(n.size()), n);
  }
};

// Stores an address without owning the object and looks it up in the live set on each Get. A dead
// object is thus reported as null without being dereferenced, and cannot be told apart from an
// empty reference.
template <class T>
class TestRef {
 public:
  using element_type = T;
  TestRef() = default;
  explicit TestRef(T* p) : p_(p) {}
  T* Get() const { return p_ != nullptr && Entity::Live().count(p_) ? p_ : nullptr; }

 private:
  T* p_ = nullptr;
};

// A handle type without element_type, adopted through the traits.
struct PlainHandle {
  const Node* node = nullptr;
  const Node* Get() const { return node != nullptr && Entity::Live().count(node) ? node : nullptr; }
};

}  // namespace

// Raw pointers to any entity given to scripts are held through TestRef, the
// way the engine's objects are held through their weak handle.
template <class T>
  requires std::derived_from<T, Entity>
struct lua::PointerHandle<T> {
  static TestRef<T> Make(T* p) { return TestRef<T>(p); }
};
// PlainHandle has no element_type to be recognised by, so this specialization switches it on and
// names the object type. Element is const Node to agree with what its Get returns.
template <>
struct lua::WeakHandleTraits<PlainHandle> {
  static constexpr bool enabled = true;
  using Element = const Node;
};

namespace {

// The one node that the bindings hand out. Resetting it is how the tests destroy an object while
// scripts still hold handles to it.
std::unique_ptr<Node> g_node;
Node* CurrentNode() { return g_node.get(); }
TestRef<Node> CurrentRef() { return TestRef<Node>(g_node.get()); }
PlainHandle CurrentPlain() { return PlainHandle{g_node.get()}; }
// The body tolerates a null handle, yet the tests expect nil and destroyed nodes to be refused
// before it runs, because a plain handle parameter is not declared nullable.
std::string PlainName(PlainHandle h) { return h.Get() ? h.Get()->name : "none"; }
bool IsNull(lua_State* L) {
  // Reads its argument itself, as SceneObjectExtension.IsNull will.
  return lua::IsNullObject(L, 1);
}
// Registered raw, so it follows the Lua C function convention by itself: it pushes one value and
// returns the count 1, with the stack macros bracketing the body.
int IsNullBinding(lua_State* L) {
  LUA_STACK_CHECK(L);
  lua_pushboolean(L, IsNull(L));
  return LUA_STACK_RETURN(1);
}

struct SceneObjectExtension {};

// Counts live widgets, so a test can see exactly when the last owner, host or script, lets go.
int g_widgetsAlive = 0;
struct Widget {
  Widget() { ++g_widgetsAlive; }
  ~Widget() { --g_widgetsAlive; }
  int size = 1;
  std::function<int(int)> onMeasure;
  lua::LuaFunction onClick;
  // Returns -1 while no callback is set, which lets a script tell a cleared callback from one that
  // ran.
  int Measure(int x) const { return onMeasure ? onMeasure(x) : -1; }
};
// The host's share of a widget. While it is set, Lua's collector can release the script's share
// without destroying the object.
std::shared_ptr<Widget> g_keptWidget;
void Keep(std::shared_ptr<Widget> w) { g_keptWidget = std::move(w); }

void RegisterObjects(lua_State* L) {
  // Registered without members, so whatever a script reaches through an Entity pointer must come
  // from the object's real type.
  lua::Class<Entity>(L, "Test.Entity");
  // Scripts reach this class as Host.Node, while error messages use the full Test.Node. The
  // functions from Name to Describe differ in how they declare the same parameter. RequiredName,
  // RefName and Describe use it without a null check, so they depend on the bridge refusing nil
  // and destroyed nodes before the call.
  lua::Class<Node>(L, "Test.Node")
      .Base<Entity>()
      .Method("Rename", &Node::Rename)
      .Property("Name", &Node::name)
      .Event("Changed", &Node::Changed)
      .StaticEvent("Ticked", &Node::Ticked)
      .Static("Current", &CurrentNode)
      .Static("CurrentRef", &CurrentRef)
      .Static("CurrentPlain", &CurrentPlain)
      .Static("AsEntity", []() -> Entity* { return g_node.get(); })
      .Static("PlainName", &PlainName)
      .Static("Name", [](lua::Nullable<Node> n) { return n ? n->name : std::string("none"); })
      .Static("RequiredName", [](Node* n) { return n->name; })
      .Static("RefName", [](TestRef<Node> r) { return r.Get()->name; })
      .Static("Describe", [](const Node& n) { return n.name; })
      // Overloads: a nullable parameter takes what the required one refuses.
      .Static("Pick", [](Node*) { return std::string("node"); })
      .Static("Pick", [](lua::Nullable<Node>, int) { return std::string("nullable"); })
      // A host callback handed to a script takes what its host caller could pass.
      .Static("Describer", []() -> std::function<std::string(Node*)> {
        // Checks for null itself: unlike a bound function, a std::function handed to a script may
        // receive nil for a pointer parameter.
        return [](Node* n) { return n ? n->name : std::string("none"); };
      });
  // The shared constructor gives scripts Host.Widget.New and puts the object under shared
  // ownership, which is what lets Keep hold the same widget as the script.
  lua::Class<Widget>(L, "Test.Widget")
      .SharedConstructor<>()
      .Property("Size", &Widget::size)
      .Property("OnMeasure", &Widget::onMeasure)
      .Property("OnClick", &Widget::onClick)
      .Method("Measure", &Widget::Measure)
      .Static("Keep", &Keep);
  // Both functions must see arguments of every kind, nil and numbers included, so neither declares
  // a typed object parameter: one reads the stack itself, the other takes the unconverted value.
  lua::Class<SceneObjectExtension>(L, "SceneObjectExtension")
      .RawStatic("IsNull", &IsNullBinding)
      .Static("IsNullValue", [](lua::StackValue v) { return lua::IsNullObject(v.L, v.index); });
}

class ObjectTest : public lua_test::BridgeTest {
 protected:
  ObjectTest() : BridgeTest(&RegisterObjects) { g_node = std::make_unique<Node>(); }
  // Runs before the base fixture's members are destroyed, so in a test that has not closed its
  // state, the callbacks held by the widget and the node's handlers are released while the state
  // is still open.
  ~ObjectTest() override {
    g_keptWidget.reset();
    g_node.reset();
  }
};

TEST_F(ObjectTest, WeakReferencesReadNoneAfterDestruction) {
  // Stored in globals so that the later chunks use these same handles after the node is gone.
  ASSERT_EQ(Run("n = Host.Node.Current(); r = Host.Node.CurrentRef(); assert(n.Name == 'node')"), "");
  EXPECT_FALSE(Eval<bool>("Host.SceneObjectExtension.IsNull(n)"));
  // Two separate calls, one returning a raw pointer and one a TestRef, must give values that
  // compare equal in Lua.
  EXPECT_TRUE(Eval<bool>("n == r"));
  g_node.reset();
  EXPECT_TRUE(Eval<bool>("Host.SceneObjectExtension.IsNull(n)"));
  EXPECT_TRUE(Eval<bool>("Host.SceneObjectExtension.IsNull(r)"));
  EXPECT_TRUE(Eval<bool>("Host.SceneObjectExtension.IsNull(nil)"));
  // Zero is an ordinary number and not a missing object, so it does not count as null.
  EXPECT_FALSE(Eval<bool>("Host.SceneObjectExtension.IsNull(0)"));
  // Reported at the script's line, though the property runs under __index.
  EXPECT_EQ(Run("local x = 1\nreturn n.Name").rfind("[string \"test\"]:2: bad argument #1 to 'Test.Node.Name' (Test.Node has been destroyed)", 0), 0u)
      << Run("local x = 1\nreturn n.Name");
  EXPECT_NE(Run("n:Rename('x')").find("Test.Node has been destroyed"), std::string::npos);
  // A destroyed object passed where a parameter is declared nullable arrives as null.
  EXPECT_EQ(Eval<std::string>("Host.Node.Name(n)"), "none");
  EXPECT_EQ(Eval<std::string>("tostring(n)"), "Test.Node: null");
  // Handles to gone objects are not even pushed.
  EXPECT_TRUE(Eval<bool>("Host.Node.CurrentRef() == nil"));
}

TEST_F(ObjectTest, AWeakBasePointerShowsTheDerivedObjectUntilItGoes) {
  // The binding's declared return type is Entity, yet Name and Rename are registered on Node
  // alone, so the lookup must go by the object's real type.
  ASSERT_EQ(Run("e = Host.Node.AsEntity(); assert(e.Name == 'node'); e:Rename('via base')"), "");
  EXPECT_EQ(g_node->name, "via base");
  // Cuts the text at the first colon, leaving the type name, since what follows it depends on the
  // object.
  EXPECT_EQ(Eval<std::string>("tostring(e):match('^[^:]+')"), "Test.Node");
  g_node.reset();
  EXPECT_TRUE(Eval<bool>("Host.SceneObjectExtension.IsNull(e)"));
}

TEST_F(ObjectTest, AnyHandleTypeCanHoldObjectsWeakly) {
  // The handle goes both ways: out to the script as a return value and back in as the PlainHandle
  // parameter of PlainName.
  ASSERT_EQ(Run("p = Host.Node.CurrentPlain(); assert(p.Name == 'node' and Host.Node.PlainName(p) == 'node')"), "");
  EXPECT_FALSE(Eval<bool>("Host.SceneObjectExtension.IsNullValue(p)"));
  g_node.reset();
  EXPECT_TRUE(Eval<bool>("Host.SceneObjectExtension.IsNullValue(p)"));
  EXPECT_NE(Run("Host.Node.PlainName(p)").find("bad argument #1 to 'Test.Node.PlainName' (Test.Node has been destroyed)"),
            std::string::npos);
}

// An object parameter never reaches a binding as null unless the binding
// declares it nullable: nil and destroyed objects raise an error that names
// the argument and the member.
TEST_F(ObjectTest, ObjectParametersRefuseNoneUnlessDeclaredNullable) {
  // n and dead refer to the same node; w is a live object of an unrelated class, used for the
  // wrong-type row.
  ASSERT_EQ(Run("n = Host.Node.Current(); dead = Host.Node.Current(); w = Host.Widget.New()"), "");
  struct Case {
    const char* call;
    const char* result;  // the returned string, or the start of the error after the position
  };
  // Pick(nil) fits neither overload: the first refuses nil and the second also needs an integer.
  // With a 1 added, the second one takes the call.
  const Case live[] = {
      {"Host.Node.RequiredName(n)", "node"},
      {"Host.Node.RefName(n)", "node"},
      {"Host.Node.Name(nil)", "none"},
      {"Host.Node.Name()", "none"},
      {"Host.Node.Pick(n)", "node"},
      {"Host.Node.Pick(nil, 1)", "nullable"},
      {"Host.Node.Describer()(n)", "node"},
      {"Host.Node.Describer()(nil)", "none"},
      {"Host.Node.RequiredName(nil)", "bad argument #1 to 'Test.Node.RequiredName' (Test.Node expected, got nil)"},
      {"Host.Node.RequiredName()", "bad argument #1 to 'Test.Node.RequiredName' (Test.Node expected, got no value)"},
      {"Host.Node.RequiredName(w)", "bad argument #1 to 'Test.Node.RequiredName' (Test.Node expected, got userdata)"},
      {"Host.Node.RefName(nil)", "bad argument #1 to 'Test.Node.RefName' (Test.Node expected, got nil)"},
      {"Host.Node.PlainName(nil)", "bad argument #1 to 'Test.Node.PlainName' (Test.Node expected, got nil)"},
      {"Host.Node.Describe(nil)", "bad argument #1 to 'Test.Node.Describe' (Test.Node expected, got nil)"},
      {"Host.Widget.Keep(nil)", "bad argument #1 to 'Test.Widget.Keep' (Test.Widget expected, got nil)"},
      {"Host.Node.Pick(nil)", "no overload of 'Test.Node.Pick' takes (nil)"},
  };
  // Whether the call raised an error decides how a row is read. On success the value comes back
  // through the global "result", as a local would end with its chunk.
  auto check = [this](const Case& c) {
    const std::string error = Run("result = " + std::string(c.call));
    if (error.empty()) {
      EXPECT_EQ(Eval<std::string>("result"), c.result) << c.call;
    } else {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test
      // that ignores the traceback after the message.
      EXPECT_EQ(error.rfind(std::string("[string \"test\"]:1: ") + c.result, 0), 0u) << c.call << ": " << error;
    }
  };
  for (const Case& c : live) check(c);
  // From here on the handle in "dead" points to a destroyed node, and the same functions are tried
  // again.
  g_node.reset();
  const Case destroyed[] = {
      {"Host.Node.Name(dead)", "none"},
      {"Host.Node.Pick(dead, 1)", "nullable"},
      {"Host.Node.RequiredName(dead)", "bad argument #1 to 'Test.Node.RequiredName' (Test.Node has been destroyed)"},
      {"Host.Node.RefName(dead)", "bad argument #1 to 'Test.Node.RefName' (Test.Node has been destroyed)"},
      {"Host.Node.Describe(dead)", "bad argument #1 to 'Test.Node.Describe' (Test.Node has been destroyed)"},
  };
  for (const Case& c : destroyed) check(c);
  EXPECT_EQ(g_keptWidget, nullptr);
  EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(ObjectTest, CoroutinesCallTheHostAndHoldCallbacks) {
  // The first co() adds the handler and stops at the yield; the second renames the node from
  // within the coroutine and then passes 5 where a node is expected. That gives 2 for "xy", 4 for
  // "four", then the caught error.
  ASSERT_EQ(Run(R"(
    seen = {}
    co = coroutine.wrap(function()
      local n = Host.Node.Current()
      n.Changed:Add(function(size) seen[#seen + 1] = size end)
      coroutine.yield()
      n:Rename("four")
      local ok, err = pcall(Host.Node.Name, 5)
      seen[#seen + 1] = ok and "no error" or "error"
    end)
    co()
  )"), "");
  g_node->Rename("xy");  // the handler added inside the coroutine runs on the main thread
  ASSERT_EQ(Run("co()"), "");
  EXPECT_EQ(Eval<std::string>("table.concat(seen, ',')"), "2,4,error");
}

TEST_F(ObjectTest, SharedObjectsLiveWhileAnyoneHoldsThem) {
  // w is a local, so after this chunk only the host's share should remain.
  ASSERT_EQ(Run("local w = Host.Widget.New(); w.Size = 3; Host.Widget.Keep(w)"), "");
  // Two full cycles, because an object with a finalizer is finalized in one and has its memory
  // freed in a later one.
  ASSERT_EQ(Run("collectgarbage(); collectgarbage()"), "");
  ASSERT_EQ(g_widgetsAlive, 1);  // kept by the host
  EXPECT_EQ(g_keptWidget->size, 3);
  g_keptWidget.reset();
  EXPECT_EQ(g_widgetsAlive, 0);

  ASSERT_EQ(Run("w2 = Host.Widget.New()"), "");
  EXPECT_EQ(g_widgetsAlive, 1);
  ASSERT_EQ(Run("w2 = nil; collectgarbage(); collectgarbage()"), "");
  EXPECT_EQ(g_widgetsAlive, 0);  // released by Lua's collector
}

TEST_F(ObjectTest, EventsAddAndRemoveScriptFunctions) {
  // f and g are globals because removal goes by function identity, and later chunks must pass the
  // very same functions.
  ASSERT_EQ(Run(R"(
    calls = {}
    n = Host.Node.Current()
    f = function(size, name) calls[#calls + 1] = name .. ":" .. size end
    g = function(size) calls[#calls + 1] = "g" .. size end
    n.Changed:Add(f)
    n.Changed:Add(g)
    n.Changed:Add(f)
  )"), "");
  // Adding f a second time is not merged with the first: it is stored, and called, twice.
  EXPECT_EQ(g_node->Changed.Count(), 3u);
  g_node->Rename("abc");
  EXPECT_EQ(Run("assert(table.concat(calls, ',') == 'abc:3,g3,abc:3', table.concat(calls, ','))"), "");
  // Removes one of the two f entries. After g goes too, one handler is left, which is why the next
  // rename is recorded once.
  EXPECT_TRUE(Eval<bool>("n.Changed:Remove(f)"));
  EXPECT_TRUE(Eval<bool>("n.Changed:Remove(g)"));
  EXPECT_FALSE(Eval<bool>("n.Changed:Remove(g)"));                 // not there any more
  EXPECT_FALSE(Eval<bool>("n.Changed:Remove(function() end)"));    // never added
  EXPECT_EQ(g_node->Changed.Count(), 1u);
  ASSERT_EQ(Run("calls = {}; n:Rename('zz')"), "");                // the script raising it works too
  EXPECT_EQ(Eval<std::string>("table.concat(calls, ',')"), "zz:2");
  EXPECT_EQ(Eval<int>("n.Changed.Count"), 1);
}

TEST_F(ObjectTest, StaticEventsAndEventsOfDestroyedOwners) {
  ASSERT_EQ(Run("ticks = 0; h = function(n) ticks = ticks + n end; Host.Node.Ticked:Add(h)"), "");
  Node::Ticked.Invoke(5);
  EXPECT_EQ(Eval<int>("ticks"), 5);
  EXPECT_TRUE(Eval<bool>("Host.Node.Ticked:Remove(h)"));
  EXPECT_TRUE(Node::Ticked.Empty());

  // The script keeps only the event here, not the node, so the event itself has to notice that its
  // owner is gone.
  ASSERT_EQ(Run("ev = Host.Node.Current().Changed"), "");
  g_node.reset();
  EXPECT_NE(Run("ev:Add(print)").find("the object that owns this event has been destroyed"), std::string::npos);
  // The owner is already destroyed, yet the wrong argument is what gets reported.
  EXPECT_NE(Run("ev:Add(nil)").find("expects a function"), std::string::npos);
}

TEST_F(ObjectTest, ScriptFunctionsBecomeCallbacksAndComeBackAsThemselves) {
  // Assigning nil must leave the std::function empty and not wrap a nil: Measure then returns -1,
  // and the property reads back as nil.
  ASSERT_EQ(Run(R"(
    w = Host.Widget.New()
    measure = function(x) return x * 3 end
    w.OnMeasure = measure
    assert(w:Measure(4) == 12)
    assert(w.OnMeasure == measure)    -- the script's own function, not a wrapper
    w.OnClick = print
    assert(w.OnClick == print)
    w.OnMeasure = nil
    assert(w:Measure(4) == -1 and w.OnMeasure == nil)
  )"), "");
}

TEST_F(ObjectTest, ErrorsOfCallbacksReachTheHostAsScriptErrors) {
  ASSERT_EQ(Run("fail = function() error('callback failed') end"), "");
  lua_getglobal(L(), "fail");
  // Takes its own reference to the function, so the stack slot can be popped right after.
  lua::LuaFunction fail = lua::LuaFunction::FromStack(L(), -1);
  lua_pop(L(), 1);
  const int top = lua_gettop(L());
  // Written as try and catch, since both the message and the traceback of the exception are
  // examined.
  try {
    fail.Call();
    FAIL() << "no error";
  } catch (const lua::ScriptError& e) {
    EXPECT_NE(std::string(e.what()).find("callback failed"), std::string::npos);
    EXPECT_NE(e.traceback().find("stack traceback"), std::string::npos);
  }
  // The stack must be back at its old height even when the call ends in an exception.
  EXPECT_EQ(lua_gettop(L()), top);

  ASSERT_EQ(Run("answer = function(a, b) return a .. b end"), "");
  lua_getglobal(L(), "answer");
  lua::LuaFunction answer = lua::LuaFunction::FromStack(L(), -1);
  lua_pop(L(), 1);
  // Lua's .. operator turns the number 2 into text, so "4" and 2 give "42".
  EXPECT_EQ(answer.Call<std::string>("4", 2), "42");
  EXPECT_THROW(answer.Call<int>("x", "y"), lua::ArgError);  // "xy" is not an integer
  EXPECT_EQ(lua_gettop(L()), top);
}

// Lua sets a global when the table it holds is collected.
constexpr const char* kCollectable = R"(
  collected = false
  local t = setmetatable({}, { __gc = function() collected = true end })
  keep = function() return t end
)";

TEST_F(ObjectTest, FieldsOfScriptTablesReadAndWriteAsLuaDoes) {
  ASSERT_EQ(Run(R"(
    local Class = { Awake = function(self) self.awoken = true end }
    object = setmetatable({ name = "o" }, { __index = Class })
    broken = setmetatable({}, { __index = function() error("no fields here") end })
  )"), "");
  lua_getglobal(L(), "object");
  const lua::LuaRef object = lua::LuaRef::FromStack(L(), -1);
  lua_getglobal(L(), "broken");
  const lua::LuaRef broken = lua::LuaRef::FromStack(L(), -1);
  lua_pop(L(), 2);
  const int top = lua_gettop(L());

  // Awake lives in Class and is found through __index, so Field must honour metatables as a normal
  // Lua index does.
  const lua::LuaFunction awake = lua::LuaFunction::From(object.Field("Awake"));  // inherited
  ASSERT_TRUE(awake);
  // The table is passed explicitly as self, which is what object:Awake() does in Lua.
  awake.Call(object);
  EXPECT_TRUE(Eval<bool>("object.awoken"));
  EXPECT_FALSE(lua::LuaFunction::From(object.Field("name")));  // a string, not a function
  // A missing field is no error; it yields an empty reference that tests false.
  EXPECT_FALSE(object.Field("missing"));
  object.SetField("score", 12);
  EXPECT_EQ(Eval<int>("object.score"), 12);
  // An error raised inside __index must cross into C++ as an exception, with the stack left
  // balanced.
  EXPECT_THROW(broken.Field("x"), lua::ScriptError);
  EXPECT_EQ(lua_gettop(L()), top);
}

TEST_F(ObjectTest, ReleasingTheLastCopyReleasesTheScriptValue) {
  ASSERT_EQ(Run(kCollectable), "");
  // keep is a closure over the table t, so t can be collected only once the function itself is no
  // longer referenced.
  lua_getglobal(L(), "keep");
  // Held through a pointer so that the first reference can be destroyed at a chosen point, before
  // the copy.
  auto held = std::make_unique<lua::LuaFunction>(lua::LuaFunction::FromStack(L(), -1));
  lua_pop(L(), 1);
  lua::LuaFunction copy = *held;
  // Drops the script's own reference, leaving only the two C++ ones.
  ASSERT_EQ(Run("keep = nil; collectgarbage(); collectgarbage()"), "");
  EXPECT_FALSE(Eval<bool>("collected"));
  held.reset();
  ASSERT_EQ(Run("collectgarbage(); collectgarbage()"), "");
  EXPECT_FALSE(Eval<bool>("collected"));  // the copy still holds it
  // Assigning an empty function releases the last reference, so the next collection may run __gc.
  copy = lua::LuaFunction();
  ASSERT_EQ(Run("collectgarbage(); collectgarbage()"), "");
  EXPECT_TRUE(Eval<bool>("collected"));
}

TEST_F(ObjectTest, CallbacksOutliveTheirStateSafely) {
  ASSERT_EQ(Run("counter = 0; bump = function(n) counter = counter + n; return counter end"), "");
  lua_getglobal(L(), "bump");
  lua::LuaFunction bump = lua::LuaFunction::FromStack(L(), -1);
  lua_pop(L(), 1);
  lua_getglobal(L(), "bump");
  // The same script function, this time converted to a std::function, to show that both wrappers
  // cope with a closed state.
  std::function<int(int)> asFunction = lua::Get<std::function<int(int)>>(L(), -1);
  lua_pop(L(), 1);
  ASSERT_EQ(Run("Host.Node.Current().Changed:Add(function() counter = counter + 100 end)"), "");
  // Both wrappers share the script's counter: 0 + 2 gives 2, then 3 more gives 5.
  EXPECT_EQ(bump.Call<int>(2), 2);
  EXPECT_EQ(asFunction(3), 5);
  EXPECT_TRUE(bump.Valid());

  state_.Close();
  EXPECT_FALSE(bump.Valid());
  EXPECT_EQ(bump.Call<int>(1), 0);  // nothing runs; a default comes back
  EXPECT_EQ(asFunction(1), 0);
  g_node->Rename("after close");     // its Lua handler does nothing now
  // Copying, clearing and destroying the wrappers must also work after the close, since each may
  // still refer to something in the old state.
  std::function<int(int)> copy = asFunction;
  asFunction = nullptr;
  bump = lua::LuaFunction();
  EXPECT_EQ(copy(1), 0);
}

TEST_F(ObjectTest, EventHandlersOfAClosedStateCanBeRemovedByOwner) {
  ASSERT_EQ(Run("Host.Node.Current().Changed:Add(function() end)"), "");
  // Read while the state is open, because L() is needed to find the anchor. Afterwards the address
  // serves only as a key.
  const void* owner = lua::AnchorOf(L()).get();
  // A host handler added without an owner, which must survive the removal: one of two handlers
  // goes and one stays.
  g_node->Changed.Add([](int, std::string) {});
  state_.Close();
  EXPECT_EQ(g_node->Changed.RemoveOwnedBy(owner), 1u);
  EXPECT_EQ(g_node->Changed.Count(), 1u);
}

}  // namespace
