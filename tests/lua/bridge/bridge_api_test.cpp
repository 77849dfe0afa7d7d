// The listing of the scripts' API comes from what the builders registered.
#include <rapidjson/document.h>

#include <algorithm>
#include <memory>
#include <string>

#include "bridge_fixture.h"
#include "lua/bridge/lua_api.h"

namespace {

// Registers a small set of types with the bridge and checks the API listing made from them, first
// as C++ structures and then as JSON and Markdown. The fixture gives BindGadget to its base, so
// the listing holds Gadget, Widget and Mood by the time a test body asks for it. A change to
// BindGadget therefore has to be matched in the expected values below.
enum class Mood { Calm = 3, Angry = 7 };

// Offers mutable and const data, both per object and static, so that the listing has writable and
// read-only entries of either sort.
struct Gadget {
  static inline int made = 0;
  static inline const int kLimit = 9;
  int size = 1;
  const int serial = 5;
  host::Event<int> OnTick;
  static inline host::Event<> s_onAny;
  int Size() const { return size; }
  void SetSize(int s) { size = s; }
  int Twice() const { return size * 2; }
};
struct Widget : Gadget {};

// Fifteen registrations on Gadget become thirteen listed members: the second Twice joins the
// first, and __lt is a metamethod and is left out. The names size and Size stay separate because
// case matters. Doubled has a getter alone, so it is read-only.
void BindGadget(lua_State* L) {
  lua::Class<Gadget>(L, "ApiTest.Gadget")
      .SharedConstructor<>()
      .Method("Twice", &Gadget::Twice)
      .Method("Twice", [](const Gadget& g, int n) { return g.size * n; })  // an overload: one entry
      .Static("Make", [] { return std::make_shared<Gadget>(); })
      .Property("size", &Gadget::size)
      .Property("serial", &Gadget::serial)
      .Property("Size", &Gadget::Size, &Gadget::SetSize)
      .Property("Doubled", &Gadget::Twice)
      .StaticVariable("made", &Gadget::made)
      .StaticVariable("kLimit", &Gadget::kLimit)
      .StaticProperty("Count", [] { return Gadget::made; })
      .Constant("Version", 2)
      .MetaMethod("__lt", [](const Gadget& a, const Gadget& b) { return a.size < b.size; })
      .Event("OnTick", &Gadget::OnTick)
      .StaticEvent("OnAny", &Gadget::s_onAny);
  lua::Class<Widget>(L, "ApiWidget").Base<Gadget>().Method("Wave", [](Widget&) {});
  lua::Enum<Mood>(L, "ApiTest.Mood").Value("Calm", Mood::Calm).Value("Angry", Mood::Angry);
}

class BridgeApiTest : public lua_test::BridgeTest {
 protected:
  BridgeApiTest() : BridgeTest(&BindGadget) {}

  // Returns a pointer into api, or null when the name is not there, so the vector must outlive the
  // result.
  static const lua::ApiClass* Find(const std::vector<lua::ApiClass>& api, const std::string& name) {
    auto it = std::find_if(api.begin(), api.end(), [&](const lua::ApiClass& c) { return c.name == name; });
    return it == api.end() ? nullptr : &*it;
  }
};

TEST_F(BridgeApiTest, EveryRegisteredMemberIsListedOnceWithItsKind) {
  const std::vector<lua::ApiClass> api = lua::ListApi();
  const lua::ApiClass* gadget = Find(api, "ApiTest.Gadget");
  ASSERT_NE(gadget, nullptr);
  struct Expected {
    const char* name;
    lua::MemberKind kind;
    bool field;
    bool writable;
    bool isStatic;
  };
  using K = lua::MemberKind;
  // In byte order, capitals before small letters, because the loop below compares by index. New
  // comes from SharedConstructor. isStatic is set for OnAny alone: members of kind Static say it
  // through their kind, while both events share the kind Event.
  const Expected expected[] = {
      {"Count", K::Static, true, false, false},   {"Doubled", K::Property, true, false, false},
      {"Make", K::Static, false, false, false},   {"New", K::Static, false, false, false},
      {"OnAny", K::Event, false, false, true},    {"OnTick", K::Event, false, false, false},
      {"Size", K::Property, true, true, false},   {"Twice", K::Method, false, false, false},
      {"Version", K::Static, true, false, false}, {"kLimit", K::Static, true, false, false},
      {"made", K::Static, true, true, false},     {"serial", K::Property, true, false, false},
      {"size", K::Property, true, true, false},
  };
  // Has to stop the test on a mismatch, since the loop indexes members by the expected count.
  ASSERT_EQ(gadget->members.size(), std::size(expected));  // no metamethod, one entry per overload set
  for (size_t i = 0; i < std::size(expected); ++i) {
    const lua::ApiMember& m = gadget->members[i];
    EXPECT_EQ(m.name, expected[i].name);
    EXPECT_EQ(m.kind, expected[i].kind) << m.name;
    EXPECT_EQ(m.field, expected[i].field) << m.name;
    EXPECT_EQ(m.writable, expected[i].writable) << m.name;
    EXPECT_EQ(m.isStatic, expected[i].isStatic) << m.name;
  }
}

TEST_F(BridgeApiTest, BasesAndEnumerationsAreListed) {
  const std::vector<lua::ApiClass> api = lua::ListApi();
  const lua::ApiClass* widget = Find(api, "ApiWidget");
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->bases, std::vector<std::string>{"ApiTest.Gadget"});
  // Wave alone: members inherited from Gadget are not repeated, only the base is named.
  ASSERT_EQ(widget->members.size(), 1u);
  EXPECT_EQ(widget->members[0].name, "Wave");

  const lua::ApiClass* mood = Find(api, "ApiTest.Mood");
  ASSERT_NE(mood, nullptr);
  EXPECT_TRUE(mood->isEnum);
  ASSERT_EQ(mood->members.size(), 2u);
  // Calm was registered first, but members are sorted by name, so Angry with 7 leads.
  EXPECT_EQ(mood->members[0].name, "Angry");
  EXPECT_EQ(mood->members[0].value, 7);
  EXPECT_EQ(mood->members[1].kind, lua::MemberKind::Enum);
}

TEST_F(BridgeApiTest, JsonAndMarkdownCarryTheListing) {
  rapidjson::Document doc;
  doc.Parse(lua::ApiJson().c_str());
  ASSERT_FALSE(doc.HasParseError());
  const rapidjson::Value* gadget = nullptr;
  for (const auto& c : doc["classes"].GetArray()) {
    if (std::string(c["name"].GetString()) == "ApiTest.Gadget") gadget = &c;
  }
  ASSERT_NE(gadget, nullptr);
  EXPECT_STREQ((*gadget)["kind"].GetString(), "class");
  std::string made;
  for (const auto& m : (*gadget)["members"].GetArray()) {
    if (std::string(m["name"].GetString()) == "made") {
      // Packs kind, form and access into one string, so the single comparison below covers all
      // three and also fails if made is not listed.
      made = std::string(m["kind"].GetString()) + "/" + m["form"].GetString() + "/" + (m["writable"].GetBool() ? "w" : "r");
    }
  }
  EXPECT_EQ(made, "static/property/w");

  const std::string md = lua::ApiMarkdown();
  EXPECT_NE(md.find("## ApiTest.Gadget"), std::string::npos);
  // A static event is reached through the class path, without an object.
  EXPECT_NE(md.find("| `OnAny` | static event | `Host.ApiTest.Gadget.OnAny:Add(fn)`"), std::string::npos) << md;
  EXPECT_NE(md.find("| `made` | static property | `Host.ApiTest.Gadget.made`, assignable |"), std::string::npos);
  EXPECT_NE(md.find("| `Calm` | enum | `Host.ApiTest.Mood.Calm` = 3 |"), std::string::npos);
}

}  // namespace
