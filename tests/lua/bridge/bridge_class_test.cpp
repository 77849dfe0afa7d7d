// Classes, members, overloads, enumerations and errors as scripts see them.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge_fixture.h"

namespace {

// Registers sample classes with the bridge and uses them from Lua to pin down lookup, overloads,
// conversions, inheritance and errors. The fixture hands RegisterClasses to its base, and the
// tests then run Lua snippets: Run gives back the error text and Eval a converted value. Some C++
// state is global or static and outlives a test, so a test that depends on it or changes it has to
// set it back. Guard makes C++ unwinding visible when errors cross between the languages.
enum class Color { Red = 1, Green = 2, Blue = 4 };

// Counts the Guard objects alive now; tests expect 0 after an error as proof that the C++
// destructors ran.
int g_liveGuards = 0;
struct Guard {
  Guard() { ++g_liveGuards; }
  ~Guard() { --g_liveGuards; }
};

// value belongs to one object, while total sums the additions made on different objects. limit and
// kind are const, which makes their properties read-only to scripts.
struct Counter {
  static inline int total = 0;
  static inline const std::string kind = "counter";

  int value = 0;
  const int limit = 100;
  std::string name = "c";

  Counter() = default;
  explicit Counter(int start) : value(start) {}

  int Add(int x) {
    value += x;
    total += x;
    return value;
  }
  std::string Describe(int) const { return "int"; }
  std::string Describe(double) const { return "double"; }
  std::string Describe(const std::string& s) const { return "string:" + s; }
  std::string Describe(int, int) const { return "two"; }
  std::string Label(const std::string& s) const { return "label:" + s; }
  // Shows '-' when n holds no value, which sets Label('a', nil) apart from Label('a').
  std::string Label(const std::string& s, std::optional<int> n) const { return "label:" + s + ":" + (n ? std::to_string(*n) : "-"); }
  std::string Label(int n) const { return "number:" + std::to_string(n); }
  int Doubled() const { return value * 2; }
  // Halves with integer division, so an odd number is not kept: 7 stores 3 and then reads back as
  // 6.
  void SetDoubled(int v) { value = v / 2; }
  Color Tint(Color c) const { return c == Color::Red ? Color::Blue : Color::Red; }

  void Fail() {
    Guard guard;  // must be destroyed before the Lua error unwinds
    throw std::runtime_error("counter broke");
  }
};

struct Shape {
  virtual ~Shape() = default;
  virtual std::string Name() const { return "shape"; }
  int sides = 0;
};
struct Square : Shape {
  Square() { sides = 4; }
  std::string Name() const override { return "square"; }
  double Area() const { return side * side; }
  double side = 2;
};
// Lives for the whole program, so scripts can hold a pointer to it without owning it. Its state
// carries over between tests.
Square g_square;
// The static type is Shape*, so the bridge has to look at the object itself to offer Area to
// scripts.
Shape* AnyShape() { return &g_square; }
int SidesOf(const Shape& s) { return s.sides; }

struct Vec2 {
  double x = 0;
  double y = 0;
  bool operator==(const Vec2&) const = default;
};

uint64_t EchoId(uint64_t id) { return id; }
int64_t EchoSigned(int64_t id) { return id; }
int32_t EchoInt(int32_t v) { return v; }
// The braces take the two reverse iterators as a range, since they cannot convert to uint8_t
// elements.
std::vector<uint8_t> ReverseBytes(std::vector<uint8_t> bytes) { return {bytes.rbegin(), bytes.rend()}; }
int Sum(const std::vector<int>& values) {
  int sum = 0;
  for (int v : values) sum += v;
  return sum;
}
std::map<std::string, int> Lengths(const std::vector<std::string>& words) {
  std::map<std::string, int> out;
  for (const auto& w : words) out[w] = static_cast<int>(w.size());
  return out;
}
std::tuple<int, std::string> Pair() { return {7, "seven"}; }
std::optional<int> Maybe(bool give) { return give ? std::optional<int>(5) : std::nullopt; }

// A callback that fails from inside C++: the Lua error becomes a ScriptError,
// which crosses C++ frames as an exception and comes back to Lua as an error.
int CallTwice(const std::function<int(int)>& f) {
  Guard guard;
  // C++ does not fix which call runs first, so a callback must not count on seeing 1 before 2. The
  // guard is destroyed on the way out even when f throws.
  return f(1) + f(2);
}

// Methods registered under a repeated name add up to an overload set. Member functions with
// several C++ overloads need lua::Overload to say which one is meant, as a plain
// &Counter::Describe would be ambiguous.
void RegisterClasses(lua_State* L) {
  lua::Class<Counter>(L, "Test.Counter")
      .Constructor<>()
      .Constructor<int>()
      .Method("Add", &Counter::Add)
      .Method("Describe", lua::Overload<std::string(int) const>(&Counter::Describe))
      .Method("Describe", lua::Overload<std::string(double) const>(&Counter::Describe))
      .Method("Describe", lua::Overload<std::string(const std::string&) const>(&Counter::Describe))
      .Method("Describe", lua::Overload<std::string(int, int) const>(&Counter::Describe))
      .Method("Label", lua::Overload<std::string(const std::string&, std::optional<int>) const>(&Counter::Label))
      .Method("Label", lua::Overload<std::string(const std::string&) const>(&Counter::Label))
      .Method("Label", lua::Overload<std::string(int) const>(&Counter::Label))
      .Method("Tint", &Counter::Tint)
      .Method("Fail", &Counter::Fail)
      .Method("Scaled", [](const Counter& c, int factor) { return c.value * factor; })
      .Property("Value", &Counter::value)
      .Property("Limit", &Counter::limit)
      .Property("Name", &Counter::name)
      .Property("Doubled", &Counter::Doubled, &Counter::SetDoubled)
      .Property("Half", [](const Counter& c) { return c.value / 2; })
      .StaticVariable("Total", &Counter::total)
      .StaticVariable("Kind", &Counter::kind)
      .Constant("Version", 3)
      .Static("EchoId", &EchoId)
      .Static("EchoSigned", &EchoSigned)
      .Static("EchoInt", &EchoInt)
      .Static("ReverseBytes", &ReverseBytes)
      .Static("Sum", &Sum)
      .Static("Lengths", &Lengths)
      .Static("Pair", &Pair)
      .Static("Maybe", &Maybe)
      .Static("CallTwice", &CallTwice);
  lua::Enum<Color>(L, "Test.Color").Value("Red", Color::Red).Value("Green", Color::Green).Value("Blue", Color::Blue);
  lua::Class<Shape>(L, "Test.Shape").Method("Name", &Shape::Name).Property("Sides", &Shape::sides);
  // Base<Shape> is what lets scripts use Name and Sides on a Square and pass one where a Shape is
  // expected.
  lua::Class<Square>(L, "Test.Square")
      .Base<Shape>()
      .Method("Area", &Square::Area)
      .Property("Side", &Square::side)
      .Property("Corners", &Shape::sides);  // a base's data member under another name
  // Opens Test.Shape again: the statics are added to it, and Name and Sides from the first
  // registration stay.
  lua::Class<Shape>(L, "Test.Shape").Static("Any", &AnyShape).Static("SidesOf", &SidesOf);
  lua::Class<Vec2>(L, "Test.Vec2")
      .Constructor<double, double>()
      .Property("x", &Vec2::x)
      .Property("y", &Vec2::y)
      .MetaMethod("__add", [](const Vec2& a, const Vec2& b) { return Vec2{a.x + b.x, a.y + b.y}; })
      .MetaMethod("__unm", [](const Vec2& a) { return Vec2{-a.x, -a.y}; })
      .MetaMethod("__eq", [](const Vec2& a, const Vec2& b) { return a == b; })
      .MetaMethod("__tostring", [](const Vec2& a) { return std::to_string(a.x) + "," + std::to_string(a.y); })
      .MetaMethod("__index", [](const Vec2&) { return 0; });  // refused: the bridge's own

}

class ClassTest : public lua_test::BridgeTest {
 protected:
  ClassTest() : BridgeTest(&RegisterClasses) {}
};

TEST_F(ClassTest, ClassesAreReachableByShortNameAndNamespacePath) {
  EXPECT_TRUE(Eval<bool>("Host.Counter == Host.Test.Counter"));
  EXPECT_TRUE(Eval<bool>("Host.Color == Host.Test.Color"));
  EXPECT_EQ(Eval<int>("Host.Counter.Version"), 3);
}

TEST_F(ClassTest, MethodsPropertiesAndConstructors) {
  // The numbers follow one object: 5 plus 2 is 7, Value is set to 10, and Doubled = 8 stores 4, of
  // which Half is 2 and Scaled(3) is 12. Reading an unknown member gives nil, whereas writing one
  // is an error.
  EXPECT_EQ(Run(R"(
    local c = Host.Counter.New(5)
    assert(c:Add(2) == 7)
    assert(c.Value == 7)
    c.Value = 10
    assert(c:Add(0) == 10)
    assert(c.Doubled == 20)
    c.Doubled = 8
    assert(c.Value == 4 and c.Half == 2)
    assert(c.Name == "c")
    c.Name = "renamed"
    assert(c.Name == "renamed")
    assert(c:Scaled(3) == 12)
    assert(Host.Counter().Value == 0)   -- calling the class table constructs too
    assert(c.NoSuchMember == nil)
  )"), "");
}

TEST_F(ClassTest, StaticVariablesReadAndWriteTheHostValue) {
  // total is static and keeps what earlier tests added; without the reset the 9 from 4 + 5 would
  // not hold.
  Counter::total = 0;
  EXPECT_EQ(Run("local c = Host.Counter.New(); c:Add(4); c:Add(5); assert(Host.Counter.Total == 9)"), "");
  EXPECT_EQ(Run("Host.Counter.Total = 42"), "");
  EXPECT_EQ(Counter::total, 42);
  EXPECT_EQ(Eval<std::string>("Host.Counter.Kind"), "counter");
}

TEST_F(ClassTest, WritesThatCannotHappenRaiseErrors) {
  struct Case {
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"Host.Counter.New().Limit = 1", "property 'Limit' of Test.Counter is read-only"},
      {"Host.Counter.New().Half = 1", "property 'Half' of Test.Counter is read-only"},
      {"Host.Counter.New().Nope = 1", "Test.Counter has no member 'Nope'"},
      {"Host.Counter.Kind = 'x'", "static property 'Kind' of Test.Counter is read-only"},
      {"Host.Counter.Extra = 1", "cannot add 'Extra' to Test.Counter"},
  };
  for (const auto& c : cases) {
    // The snippet runs a second time for the message, but only when the check fails.
    EXPECT_NE(Run(c.code).find(c.message), std::string::npos) << c.code << " gave: " << Run(c.code);
  }
}

TEST_F(ClassTest, OverloadsResolveByCountAndType) {
  struct Case {
    const char* call;
    const char* result;
  };
  // The subtype of a Lua number counts: 2.0 takes double although its value is whole. The number
  // of arguments counts too, so an explicit nil selects the overload with the optional. The string
  // '5' goes to the string overload, not to int.
  const Case cases[] = {
      {"c:Describe(1)", "int"},        {"c:Describe(1.5)", "double"},     {"c:Describe(2.0)", "double"},
      {"c:Describe('x')", "string:x"}, {"c:Describe(1, 2)", "two"},
      {"c:Label('a')", "label:a"},     {"c:Label('a', 3)", "label:a:3"},   {"c:Label('a', nil)", "label:a:-"},
      {"c:Label(5)", "number:5"},      {"c:Label('5')", "label:5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval<std::string>(std::string("(function() local c = Host.Counter.New(); return ") + c.call + " end)()"),
              c.result)
        << c.call;
  }
  EXPECT_NE(Run("Host.Counter.New():Describe({})").find("no overload of 'Test.Counter.Describe' takes (Test.Counter, table)"),
            std::string::npos)
      << Run("Host.Counter.New():Describe({})");
}

TEST_F(ClassTest, ValueTypesCopyAndTakeMetamethods) {
  // a and b are separate userdata and compare by __eq, while c = a copies only the reference.
  // a.missing would be 0 if the __index registered above had been accepted.
  EXPECT_EQ(Run(R"(
    local a = Host.Vec2(1, 2)
    local b = a + Host.Vec2.New(10, 20)
    assert(b.x == 11 and b.y == 22)
    assert((-a).x == -1)
    assert(a == Host.Vec2(1, 2) and a ~= b)    -- equal by value
    assert(tostring(a):find("^1%.0+,2%.0+$"), tostring(a))
    local c = a
    c.x = 5                                    -- same userdata: both see it
    assert(a.x == 5)
    assert(a.missing == nil)                   -- __index stayed the bridge's
  )"), "");
}

TEST_F(ClassTest, EnumerationsAreIntegerTablesAndTravelAsIntegers) {
  EXPECT_EQ(Eval<int>("Host.Color.Blue"), 4);
  EXPECT_TRUE(Eval<bool>("Host.Counter.New():Tint(Host.Color.Red) == Host.Color.Blue"));
  // 2 is Green's number: a plain integer is accepted, and Tint answers Red for a colour other than
  // Red.
  EXPECT_TRUE(Eval<bool>("Host.Counter.New():Tint(2) == Host.Color.Red"));
  EXPECT_EQ(Eval<Color>("Host.Test.Color.Green"), Color::Green);
}

TEST_F(ClassTest, SixtyFourBitIdsRoundTrip) {
  // Lua integers are signed 64-bit, so an unsigned id travels as the same bits: -1 is UINT64_MAX.
  EXPECT_EQ(Eval<uint64_t>("Host.Counter.EchoId(-1)"), UINT64_MAX);
  EXPECT_EQ(Eval<uint64_t>("Host.Counter.EchoId(0x7fffffffffffffff)"), uint64_t{INT64_MAX});
  // 2^62 + 1, which a double cannot hold, so a detour through floating point would lose the 1.
  EXPECT_EQ(Eval<int64_t>("Host.Counter.EchoSigned(4611686018427387905)"), int64_t{4611686018427387905});
  EXPECT_EQ(Eval<int64_t>("Host.Counter.EchoSigned(math.mininteger)"), INT64_MIN);
  // A large id stays an integer in Lua: no loss through floats.
  EXPECT_EQ(Eval<std::string>("math.type(Host.Counter.EchoId(9007199254740993))"), "integer");
  EXPECT_EQ(Eval<int64_t>("Host.Counter.EchoId(9007199254740993) + 0"), int64_t{9007199254740993});

  lua_pushinteger(L(), -2);
  EXPECT_EQ(lua::Get<uint64_t>(L(), -1), UINT64_MAX - 1);
  lua_pop(L(), 1);
  // The top bit is set, so Lua holds this as a negative integer, and reading it back as unsigned
  // restores it.
  lua::Push(L(), uint64_t{0xFEDCBA9876543210ULL});
  EXPECT_EQ(lua::Get<uint64_t>(L(), -1), 0xFEDCBA9876543210ULL);
  lua_pop(L(), 1);
}

TEST_F(ClassTest, NumbersThatDoNotFitRaiseErrors) {
  struct Case {
    const char* code;
    const char* message;
  };
  // 2147483648 is one past the largest int32_t. Add(nil) reports argument 2 because the object is
  // argument 1.
  const Case cases[] = {
      {"Host.Counter.EchoInt(2147483648)", "number out of range"},
      {"Host.Counter.EchoInt(1.5)", "number with an integer value expected, got number"},
      {"Host.Counter.EchoInt('seven')", "integer expected, got string"},
      {"Host.Counter.EchoInt()", "integer expected, got no value"},
      {"Host.Counter.New():Add(nil)", "bad argument #2 to 'Test.Counter.Add'"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(Run(c.code).find(c.message), std::string::npos) << c.code << " gave: " << Run(c.code);
  }
  // A float with a whole value is accepted as an integer, unlike 1.5 above.
  EXPECT_EQ(Eval<int>("Host.Counter.EchoInt(3.0)"), 3);
  EXPECT_EQ(Eval<int>("Host.Counter.EchoInt('7')"), 7);  // as Lua's own functions take it
}

TEST_F(ClassTest, ContainersBytesAndMultipleResults) {
  // The doubled backslashes leave the escapes to Lua, which builds four bytes, one of them zero.
  // The expected string gives its length, as it would stop at the zero otherwise, and is split
  // after the hex escape so that b is not read as another hex digit.
  EXPECT_EQ(Eval<std::string>("Host.Counter.ReverseBytes('a\\0b\\255')"), std::string("\xff" "b\0a", 4));
  EXPECT_EQ(Eval<int>("Host.Counter.Sum({1, 2, 3, 4})"), 10);
  EXPECT_EQ(Run("local t = Host.Counter.Lengths({'ab', 'xyz'}); assert(t.ab == 2 and t.xyz == 3)"), "");
  EXPECT_EQ(Run("local n, s = Host.Counter.Pair(); assert(n == 7 and s == 'seven')"), "");
  EXPECT_EQ(Run("assert(Host.Counter.Maybe(true) == 5 and Host.Counter.Maybe(false) == nil)"), "");
  EXPECT_NE(Run("Host.Counter.Sum({1, 'x'})").find("in element 2"), std::string::npos);
}

TEST_F(ClassTest, BaseMembersAndTheDynamicClassAreVisible) {
  EXPECT_EQ(Run(R"(
    local s = Host.Shape.Any()          -- declared as Shape*, really a Square
    assert(s:Name() == "square")        -- virtual call through the base method
    assert(s:Area() == 4.0)             -- the derived class's own member
    assert(s.Sides == 4)                -- a base property
    assert(s.Corners == 4)
    s.Side = 3
    assert(s:Area() == 9.0)
    assert(Host.Shape.SidesOf(s) == 4)  -- a derived object passed as the base
    assert(s == Host.Shape.Any())       -- the same host object compares equal
  )"), "");
  // Puts back the shared object, whose side the script left at 3.
  g_square.side = 2;
  EXPECT_NE(Run("Host.Shape.SidesOf(Host.Counter.New())").find("Test.Shape expected, got userdata"), std::string::npos);
}

TEST_F(ClassTest, HostExceptionsBecomeLuaErrorsAfterDestructorsRan) {
  EXPECT_EQ(Run(R"(
    local ok, err = pcall(function() Host.Counter.New():Fail() end)
    assert(not ok)
    assert(err:find("counter broke"), err)
    assert(err:find('^%[string "test"%]:2: counter broke'), err)   -- where the script called
  )"), "");
  EXPECT_EQ(g_liveGuards, 0);
}

TEST_F(ClassTest, ScriptErrorsInsideHostCallsComeBackAsLuaErrors) {
  // 10 + 20 is 30. The failing callback raises for x == 2 alone, so it fails in whichever order
  // the two calls are made.
  EXPECT_EQ(Run(R"(
    assert(Host.Counter.CallTwice(function(x) return x * 10 end) == 30)
    local ok, err = pcall(Host.Counter.CallTwice, function(x) if x == 2 then error("second call fails") end return x end)
    assert(not ok and err:find("second call fails"), err)
  )"), "");
  EXPECT_EQ(g_liveGuards, 0);
}

// Calls Host.Counter.<name> from C through lua_pcall and checks the stack.
TEST_F(ClassTest, FailingCallsNeverCrashAndKeepTheStackBalanced) {
  // Add(5) called with a dot puts 5 where the object belongs, whether it is taken from the class
  // or from an object.
  const char* failing[] = {
      "Host.Counter.New():Fail()",  "Host.Counter.EchoInt('x')", "Host.Counter.New().Limit = 3",
      "Host.Counter.Sum(5)",        "Host.Counter.New():Describe(true)", "Host.Counter.Add(5)",
      "Host.Counter.New().Add(5)",  "Host.Shape.SidesOf(nil)",
  };
  lua_pushinteger(L(), 11);  // something of ours already on the stack
  const int top = lua_gettop(L());
  // Makes 1600 failing runs in one interpreter; the stack height is checked after each, so a
  // leaked slot is tied to its snippet.
  for (int round = 0; round < 200; ++round) {
    for (const char* code : failing) {
      EXPECT_NE(Run(code), "") << code;
      ASSERT_EQ(lua_gettop(L()), top) << code;
    }
  }
  // Direct calls of a bridge function from C, with bad arguments.
  lua_getglobal(L(), "Host");
  lua_getfield(L(), -1, "Counter");
  lua_getfield(L(), -1, "EchoInt");
  lua_pushstring(L(), "not a number");
  EXPECT_NE(lua_pcall(L(), 1, 1, 0), LUA_OK);
  // lua_pcall took the function and its argument and left one error value, so Host, Counter and
  // that error remain to be popped.
  lua_pop(L(), 3);
  EXPECT_EQ(lua_gettop(L()), top);
  EXPECT_EQ(lua_tointeger(L(), top), 11);
}

}  // namespace
