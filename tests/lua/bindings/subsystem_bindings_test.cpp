// Start-up, storage and visual classes as scripts see them.
#include "../host/host_fixture.h"
#include "boot/startup_components.h"
#include "lua/bindings/lua_bindings.h"
#include "storage/encrypted_string_dict.h"

#include <fstream>

namespace lua_host_test {
namespace {

// Exercises key-value stores, an encrypted database, ciphers and start-up objects through Lua, and
// checks what reached the C++ side. The constructor registers the bindings and Ready opens the
// interpreter, so a test calls Ready before its first script. Scripts hand results over in
// globals, while the database file, the label and the configuration map are inspected directly.
class SubsystemBindingsTest : public HostTest {
 protected:
  SubsystemBindingsTest() { RegisterHostLuaBindings(); }
  LuaManager* Ready() {
    LuaManager* host = MakeHost("function Awake() end");
    host->Initialize({});
    return host;
  }
};

TEST_F(SubsystemBindingsTest, KeyValueStoreWrittenByScriptsReadsBackInHost) {
  LuaManager* host = Ready();
  ASSERT_EQ(Run(host, R"(
    local store = Host.EncryptedStringDict.Create('script_store')
    store:Set('coins', '12')
    saved = store:Serialize()
    local plain = Host.SimpleStringDict.Create('script_plain')
    plain:Set('name', 'shop')
    plainSaved = plain:Serialize())"), "");
  EXPECT_TRUE(Global<bool>(host, "saved"));
  EXPECT_TRUE(Global<bool>(host, "plainSaved"));
  // Create with the same name in C++ gives a store holding what the script set, so the name is
  // what links the two sides.
  EXPECT_EQ(EncryptedStringDict::Create("script_store")->Get("coins"), "12");
}

TEST_F(SubsystemBindingsTest, EncryptedDatabaseRoundTripsThroughScripts) {
  LuaManager* host = Ready();
  // Rows and columns count from 0: in id, name, price, GetData(0, 1) is the name and GetData(0, 2)
  // the price. The query on a table that was not created is wrapped in pcall, so an error from it
  // cannot skip the Close that follows.
  ASSERT_EQ(Run(host, R"(
    local db = Host.SQLiteDatabase.Create('script.db')
    opened = db:Open()
    db:Execute('CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, price REAL)')
    local insert = db:CreateCommand('INSERT INTO items (name, price) VALUES (@name, @price)')
    insert:BindTextParameter('@name', 'tea')
    insert:BindRealParameter('@price', 2.5)
    inserted = insert:ExecuteNonQuery()
    local q = db:Query('SELECT id, name, price FROM items')
    rows = q.RowCount
    name = q:GetData(0, 1)
    price = q:GetData(0, 2)
    q:Release()
    local bad = pcall(function() db:Query('SELECT nothing FROM nowhere') end)
    db:Close())"), "");
  EXPECT_TRUE(Global<bool>(host, "opened"));
  EXPECT_EQ(Global<int>(host, "inserted"), 1);
  EXPECT_EQ(Global<int>(host, "rows"), 1);
  EXPECT_EQ(Global<std::string>(host, "name"), "tea");
  EXPECT_DOUBLE_EQ(Global<double>(host, "price"), 2.5);
  // The file on disk is enciphered: no plain SQLite header.
  std::ifstream file(data_ / "script.db", std::ios::binary);
  std::string head(16, '\0');
  file.read(head.data(), 16);
  // Searching backwards from position 0 can match only at the start, so a result of 0 would mean
  // that the file begins with the plain header.
  EXPECT_NE(head.rfind("SQLite format 3", 0), 0u);
}

TEST_F(SubsystemBindingsTest, CiphersAndEncodingsRoundTrip) {
  LuaManager* host = Ready();
  // CryptBytes undoes itself: the same call applied to its own output gives back the input. The
  // changed flag rules out a call that merely returns its argument.
  ASSERT_EQ(Run(host, R"(
    local scrambled = Host.Crypt.CryptBytes('print(1)')
    cryptBack = Host.Crypt.CryptBytes(scrambled)
    changed = scrambled ~= 'print(1)'
    local sealed = Host.EncryptionHandler.Encrypt('secret text')
    opened = Host.EncryptionHandler.Decrypt(sealed)
    md5 = Host.EncryptionHandler.GetMD5('abc')
    b32 = Host.Base32.Decode(Host.Base32.Encode(123456)))"), "");
  EXPECT_EQ(Global<std::string>(host, "cryptBack"), "print(1)");
  EXPECT_TRUE(Global<bool>(host, "changed"));
  EXPECT_EQ(Global<std::string>(host, "opened"), "secret text");
  // Compared with a fixed digest, since a hash cannot be checked by a round trip.
  EXPECT_EQ(Global<std::string>(host, "md5"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Global<int>(host, "b32"), 123456);
}

TEST_F(SubsystemBindingsTest, StartUpClassesAreReachable) {
  LuaManager* host = Ready();
  engine::SceneObject* o = world_.CreateObject("DebugInfo");
  auto* label = o->AddComponent<engine::Text>();
  auto* info = o->AddComponent<DebugInfo>();
  // This is the label that SetInfo and SetErrorCode write to, so it is linked before the script
  // calls them.
  info->infoText = label;
  ASSERT_EQ(Run(host, R"(
    local info = Host.SceneObject.Find('DebugInfo'):GetComponent(Host.DebugInfo)
    info:SetInfo('v9')
    info:SetErrorCode('E42')
    version = Host.ProjectConfig.CLIENT_INPACK_VERSION
    header = Host.ProjectConfig.NET_CLIENT_HEADER_KEY
    key = Host.ApplicationManager.FirstOpenTimeKey
    noManager = Host.ApplicationManager.Instance == nil
    channel = Host.PlatformInterface.Instance:GetChannel()
    Host.DataResource.ConfigMap = { Extra = Host.ResConfigList.New() }
    hasExtra = Host.DataResource.ConfigMap.Extra ~= nil
    labelText = info.infoText.text
    local ok, message = pcall(function() Host.LuaManager.Instance:Initialize({}) end)
    reinitRefused = not ok and message:find('already opened its interpreter') ~= nil)"), "");
  // The label joins the info and the error code with a line break, while _info keeps the info
  // alone.
  EXPECT_EQ(label->text, "v9\nE42");
  EXPECT_EQ(info->_info, "v9");
  EXPECT_EQ(Global<std::string>(host, "version"), "2.7.5");
  EXPECT_EQ(Global<std::string>(host, "header"), "Game-Client");
  EXPECT_EQ(Global<std::string>(host, "key"), "FirstOpenTime");
  EXPECT_TRUE(Global<bool>(host, "noManager"));
  EXPECT_EQ(Global<int>(host, "channel"), 60);
  EXPECT_TRUE(Global<bool>(host, "hasExtra"));
  EXPECT_EQ(Global<std::string>(host, "labelText"), "v9\nE42");
  // Ready has initialised this host already, so a second Initialize must be refused.
  EXPECT_TRUE(Global<bool>(host, "reinitRefused"));
  EXPECT_EQ(DataResource::ConfigMap.count("Extra"), 1u);
  // ConfigMap is static and would carry Extra into later tests in the same process.
  DataResource::ConfigMap.clear();
}

}  // namespace
}  // namespace lua_host_test
