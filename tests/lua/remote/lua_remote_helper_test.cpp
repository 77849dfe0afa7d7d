// LuaRemoteHelper against the development server's file server over HTTPS
// (a certificate of the test authority), with a Lua host whose test window
// records what it is told.
#include "../host/host_fixture.h"
#include "boot/base/project_config.h"
#include "content/cdn_fixture.h"
#include "content/script_set_trust.h"
#include "content/zip_helper.h"
#include "dev_server.h"
#include "engine/catalog/catalog_fixture.h"
#include "engine/player_prefs.h"
#include "engine/web/web_request.h"
#include "lua/remote/lua_remote_helper.h"
#include "support/test_ca.h"

namespace lua_host_test {
namespace {

namespace fs = std::filesystem;
using cdn_test::Tree;
using Files = std::vector<std::pair<std::string, std::string>>;

// The test window: every call the host makes lands in `window` as "Func:arg".
constexpr const char* kEntry = R"(
window = {}
function Awake() end
function HostCallLuaMethod(script, func, argv)
  window[#window + 1] = script .. "." .. func .. ":" .. table.concat(argv, ",")
end
)";

// Tests compare these texts whole, so they have to match the helper's notices character for
// character.
const std::string kStart = "正在下载Lua.zip代码，请勿关闭游戏";
const std::string kUnpacking = "下载Lua.zip完成,正在解压，请勿关闭游戏";
const std::string kDone = "解压代码成功，点击启用远端代码，重启生效";
const std::string kBusy = "[LuaRemoteHelper] DownloadLuaCode refused: a download of Lua.zip is already running";
const std::string kSucceeded = "TestLuaRemoteWindow.OnDownloadSuccessful:";

// Everything lives under data_: codes/ is what the server hands out and stores, Lua/ is the
// unpacked set the loader reads, app/ holds the sources for uploads, and the two .pem files are
// signing keys. Only the public half of signing.pem goes into the settings, so a set signed with
// other.pem must be refused.
class LuaRemoteHelperTest : public HostTest {
 protected:
  // The order matters: InstallSettings writes both publicKey_ and the server's port into the
  // settings, so the key must be made and the server started before it runs.
  LuaRemoteHelperTest() {
    publicKey_ = tembra::test::MakeSigningKey((data_ / "signing.pem").string());
    otherKeyFile_ = (data_ / "other.pem").string();
    tembra::test::MakeSigningKey(otherKeyFile_);
    fs::create_directories(data_ / "codes");
    fs::create_directories(data_ / "app" / "Scripts" / "LuaRaw");
    auto cert = tembra::test::TestCa::Shared().Issue({"127.0.0.1"});
    DevServerOptions o;
    // Port 0 lets the system pick a free port; Base() asks the server which one it got.
    o.httpsPort = 0;
    o.certFile = cert.certFile;
    o.keyFile = cert.keyFile;
    o.codesFolder = (data_ / "codes").string();
    server_ = std::make_unique<DevServer>(o);
    server_->Start();
    platform::net::HttpClientOptions client;
    // The server's certificate comes from the test authority, which the client has to be told
    // about or the HTTPS handshake would fail.
    client.extraCaFile = tembra::test::TestCa::Shared().CaFile();
    engine::web::ConfigureClient(client);
    InstallSettings(true, false, true);
    // A set from an earlier download is already in place, so tests can see whether it is replaced,
    // removed or left alone.
    fs::create_directories(data_ / "Lua" / "old");
    std::ofstream(data_ / "Lua" / "old" / "set.lua") << "return 'old set'";
  }
  // The size limit and the client options are static state and are put back for later tests. The
  // world is destroyed and two frames are run while the server still exists, so a routine that was
  // cut short ends before the server goes.
  ~LuaRemoteHelperTest() override {
    LuaRemoteHelper::MaxArchiveBytes = kDefaultMaxArchive;
    world_.DestroyAll();
    Frames(2, 0.02f);
    engine::web::ConfigureClient({});
    server_.reset();
  }

  // Installs the demo settings with this fixture's values patched in as text. It can be called
  // again in the middle of a test, and replaces the settings as a whole.
  void InstallSettings(bool testMode, bool allowUnsigned, bool withKey) {
    std::string text;
    ASSERT_TRUE(platform::ReadTextFile(std::string(TEMBRA_SOURCE_DIR) + "/demo/settings.json", text));
    // The 24 characters are the searched text itself: 20 for the quoted name, one colon, one space
    // and two quotes for the empty value. If the demo settings no longer hold exactly this text,
    // find gives npos and replace throws.
    text.replace(text.find("\"signing_public_key\": \"\""), 24,
                 "\"signing_public_key\": \"" + (withKey ? publicKey_ : std::string()) + "\"");
    // The new members go in right behind the first brace. The text ends with a comma to join them
    // to the member that follows, so the demo settings may not be an empty object.
    text.replace(text.find('{'), 1,
                 std::string("{\"IS_TEST_MODE\": ") + (testMode ? "true" : "false") +
                     ", \"lua_remote\": {\"upload_base_url\": \"" + Base() + "\", \"app_data_folder\": \"" +
                     (data_ / "app").string() + "\", \"allow_unsigned\": " + (allowUnsigned ? "true" : "false") + "},");
    platform::Settings::Install(platform::Settings::FromJson(text));
  }
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(server_->HttpsPort()); }
  std::string SetUrl(const std::string& dir) const { return Base() + "/packages1/Tembra/Codes/" + dir + "/"; }

  // A packed set of `files` under codes/<dir>/Lua.zip, signed with `keyFile` when not empty.
  std::string Publish(const std::string& dir, const Files& files, const std::string& keyFile) {
    // Each published name has its own source folder, so the files of one set cannot slip into the
    // archive of another.
    const fs::path source = data_ / ("src-" + dir);
    for (const auto& [name, content] : files) cdn_test::WriteAll(source / name, content);
    const fs::path archive = data_ / "codes" / dir / "Lua.zip";
    fs::create_directories(archive.parent_path());
    ZipHelper::CreateZip(source.string(), archive.string());
    // The signature covers the bytes of the finished archive, so they are read back from the file
    // the server will hand out.
    std::string bytes = cdn_test::ReadAll(archive);
    // With an empty key file no .sig is written, and the server has nothing to give when the
    // signature is asked for.
    if (!keyFile.empty()) {
      std::string error;
      const std::string signature = script_set::SignScriptSet(bytes, keyFile, error);
      EXPECT_FALSE(signature.empty()) << error;
      cdn_test::WriteAll(archive.string() + ".sig", signature + "\n");
    }
    return bytes;
  }

  // The host as a tester has it: test mode wired up, remote code switched on, and one packaged
  // script. Call it after any InstallSettings the test needs at start-up, since Initialize runs
  // here.
  LuaManager* Host() {
    LuaManager::IsTestMode = &ProjectConfig::IS_TEST_MODE;
    engine::PlayerPrefs::SetInt("use_remote_code", 1);
    engine::PlayerPrefs::SetString("use_remote_code_ip", "");
    LuaManager* host = MakeHost(kEntry);
    ScriptMap scripts;  // plain text, as start-up hands it over
    // This is the fallback for the module game.rules. A test that gets 'packaged' back knows that
    // the downloaded set did not supply it.
    scripts["Assets/Scripts/Lua/game/rules.lua.bytes"] = Bytes("return 'packaged'");
    host->Initialize(std::move(scripts));
    return host;
  }
  std::vector<std::string> Window(LuaManager* host) {
    std::vector<std::string> calls;
    lua_State* L = host->luaEnv();
    lua_getglobal(L, "window");
    // The loop stops at the first entry that is not a string, which is the nil past the end. That
    // value is still on the stack, so the last pop takes two: with two calls recorded, entries 1
    // and 2 are popped in the loop, then the nil from index 3 and the table go together.
    for (lua_Integer i = 1; lua_rawgeti(L, -1, i) == LUA_TSTRING; ++i) {
      calls.emplace_back(lua_tostring(L, -1));
      lua_pop(L, 1);
    }
    lua_pop(L, 2);
    return calls;
  }
  static std::string Notice(const std::string& text) { return "TestLuaRemoteWindow.SetInputText:" + text; }
  std::string Module(LuaManager* host, const std::string& module) {
    auto bytes = host->LoadScript(module);
    // "(none)" stands for a module that no source has, which keeps it apart from a script with
    // empty text.
    return bytes ? std::string(bytes->begin(), bytes->end()) : "(none)";
  }
  // The transfers use real sockets and need wall time, which the simulated 0.02 s frames do not
  // provide, hence the sleep and a limit of ten seconds. The condition is asked once more at the
  // end, so work that finishes in the last frame still counts.
  bool FramesUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
      Frames(1, 0.02f);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  // Runs a download to its last notice.
  std::vector<std::string> Download(LuaManager* host, const std::string& remoteDir) {
    // The window table keeps growing during a test, so the count is taken first and only the calls
    // made by this download are returned.
    const size_t before = Window(host).size();
    LuaRemoteHelper::Instance()->DownloadLuaCode(remoteDir);
    EXPECT_TRUE(FramesUntil([&] { return !LuaRemoteHelper::Instance()->HasRoutines(); }));
    auto calls = Window(host);
    return std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end());
  }

  // What the window was told from the `before`th call on.
  std::vector<std::string> WindowSince(LuaManager* host, size_t before) {
    auto calls = Window(host);
    return std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end());
  }

  std::unique_ptr<DevServer> server_;
  std::string publicKey_, otherKeyFile_;
  // Read once at program start, before a test can lower the limit, so the destructor has the real
  // default to put back.
  static inline const int64_t kDefaultMaxArchive = LuaRemoteHelper::MaxArchiveBytes;
};

TEST_F(LuaRemoteHelperTest, ASignedSetReplacesTheOldOneAndTheLoaderUsesIt) {
  const Files files = {{"game/rules.lua", "return 'downloaded'"}, {"main.lua", "return 'main'"}};
  Publish("dev1", files, (data_ / "signing.pem").string());
  LuaManager* host = Host();
  // This shows that the loader does read from Lua/, without which the later "(none)" for the same
  // module would prove nothing.
  EXPECT_EQ(Module(host, "old.set"), "return 'old set'");
  // With and without the closing slash, the set is <dir>/Lua.zip.
  for (const std::string& dir : {SetUrl("dev1"), SetUrl("dev1").substr(0, SetUrl("dev1").size() - 1)}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(Download(host, dir), (std::vector<std::string>{Notice(kStart), Notice(kUnpacking), Notice(kDone),
                                                             "TestLuaRemoteWindow.OnDownloadSuccessful:"}));
    // The whole tree is compared, so a leftover old/set.lua would fail here as well as a missing
    // file. The files are listed in the order Tree returns them.
    EXPECT_EQ(Tree(data_ / "Lua"), files);
    EXPECT_TRUE(fs::exists(data_ / "Lua.zip"));
    EXPECT_EQ(Module(host, "game.rules"), "return 'downloaded'");
    EXPECT_EQ(Module(host, "old.set"), "(none)");
  }
  // One request for each of the two rounds: the second download fetches the archive and its
  // signature again although the same set is already in place.
  EXPECT_EQ(server_->FileRequests("GET", "/packages1/Tembra/Codes/dev1/Lua.zip"), 2);
  EXPECT_EQ(server_->FileRequests("GET", "/packages1/Tembra/Codes/dev1/Lua.zip.sig"), 2);
  EXPECT_TRUE(Logged(kDone));
}

// The developer's way: pack, sign with `tembra-content --sign-file`, publish.
TEST_F(LuaRemoteHelperTest, ASetSignedByTheContentToolIsAccepted) {
  // Published without a key, so the only signature that can exist is the one the tool writes.
  Publish("tool", {{"game/rules.lua", "return 'signed by the tool'"}}, "");
  const fs::path archive = data_ / "codes" / "tool" / "Lua.zip";
  // The tool's error output is merged into the pipe, so a failure shows its reason in the
  // assertion below.
  const std::string command = std::string(TEMBRA_BINARY_DIR) + "/apps/tembra-content/tembra-content --sign-file " +
                              archive.string() + " --sign-key " + (data_ / "signing.pem").string() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512] = {};
  const bool printed = std::fgets(line, sizeof line, pipe) != nullptr;
  // The line has to be read before pclose, which closes the pipe, waits for the tool and gives its
  // exit status.
  ASSERT_EQ(pclose(pipe), 0) << line;
  EXPECT_TRUE(printed);
  EXPECT_EQ(std::string(line), "tembra-content: " + archive.string() + ".sig signed\n");
  LuaManager* host = Host();
  auto notices = Download(host, SetUrl("tool"));
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back(), "TestLuaRemoteWindow.OnDownloadSuccessful:");
  EXPECT_EQ(Module(host, "game.rules"), "return 'signed by the tool'");
}

TEST_F(LuaRemoteHelperTest, ARefusedOrFailedDownloadLeavesNoScriptSet) {
  const std::string signingKey = (data_ / "signing.pem").string();
  Publish("signed", {{"game/rules.lua", "return 'downloaded'"}}, signingKey);
  Publish("unsigned", {{"game/rules.lua", "return 'unsigned'"}}, "");
  Publish("otherkey", {{"game/rules.lua", "return 'other key'"}}, otherKeyFile_);
  // Signed properly at first; the copy below then overwrites that signature with the one made for
  // "signed". The key is right but the bytes it covers are not, which a check of the key alone
  // would miss.
  Publish("swapped", {{"game/rules.lua", "return 'swapped'"}}, signingKey);
  // A valid signature, but of another set.
  fs::copy_file(data_ / "codes" / "signed" / "Lua.zip.sig", data_ / "codes" / "swapped" / "Lua.zip.sig",
                fs::copy_options::overwrite_existing);
  // The same good set as under "signed", but through the server's plain port, so only the scheme
  // can be the reason for a refusal.
  const std::string plain = "http://127.0.0.1:" + std::to_string(server_->HttpPort()) + "/packages1/Tembra/Codes/signed/";
  struct Case {
    const char* name;
    std::string dir;
    // Compared as a prefix, because some reasons end in transport text that is not fixed here.
    std::string notice;  // the last notice
    bool withKey = true;
  };
  const std::string refused = "[LuaRemoteHelper] Lua.zip refused: ";
  const Case cases[] = {
      {"no signature beside the set", SetUrl("unsigned"),
       refused + "its signature could not be fetched: 下载遇到错误, url:" + SetUrl("unsigned") + "Lua.zip.sig  error:"},
      {"signed by another key", SetUrl("otherkey"), refused + "it is not signed by the content signing key"},
      {"the signature of another set", SetUrl("swapped"), refused + "it is not signed by the content signing key"},
      {"no signing key in the settings", SetUrl("signed"), refused + "no content signing key is set (content.signing_public_key)",
       false},
      {"no set on the server", SetUrl("missing"), "下载遇到错误, url:" + SetUrl("missing") + "Lua.zip  error:"},
      {"a plain http address", plain, "下载遇到错误, url:" + plain + "Lua.zip  error:not an https address: " + plain + "Lua.zip"},
  };
  LuaManager* host = Host();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed for each case, since one of them takes the signing key away and the next needs it
    // back.
    InstallSettings(true, false, c.withKey);
    // The case before has removed Lua/, so an old set is laid down again. Without it, the check
    // that the folder is gone would pass by itself.
    fs::create_directories(data_ / "Lua" / "game");
    std::ofstream(data_ / "Lua" / "game" / "rules.lua") << "return 'old set'";
    auto notices = Download(host, c.dir);
    // Two notices mean start and refusal with no unpacking notice between them: each of these
    // cases is turned down before the archive is opened.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], Notice(kStart));
    EXPECT_EQ(notices[1].rfind(Notice(c.notice), 0), 0u) << notices[1];
    EXPECT_FALSE(fs::exists(data_ / "Lua"));
    EXPECT_FALSE(fs::exists(data_ / "Lua.zip"));
    EXPECT_FALSE(fs::exists(data_ / "temp_Lua.zip"));
    // The loader's developer source is empty: the script map serves.
    EXPECT_EQ(Module(host, "game.rules"), "return 'packaged'");
  }
  // The one request comes from the case without a signing key, which does fetch the archive before
  // it is refused. The plain address adds none.
  EXPECT_EQ(server_->FileRequests("GET", "/packages1/Tembra/Codes/signed/Lua.zip"), 1);  // never over plain http
}

TEST_F(LuaRemoteHelperTest, TheDeveloperSettingTakesAnUnsignedSet) {
  Publish("unsigned", {{"tool.lua", "return 'unsigned tool'"}}, "");
  // Unsigned sets are allowed and no key is set, so the download can succeed only by leaving out
  // the signature check.
  InstallSettings(true, true, false);
  LuaManager* host = Host();
  auto notices = Download(host, SetUrl("unsigned"));
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back(), "TestLuaRemoteWindow.OnDownloadSuccessful:");
  EXPECT_EQ(Module(host, "tool"), "return 'unsigned tool'");
  // The signature is not even asked for, so its absence on the server cannot turn into an error.
  EXPECT_EQ(server_->FileRequests("GET", "/packages1/Tembra/Codes/unsigned/Lua.zip.sig"), 0);
}

TEST_F(LuaRemoteHelperTest, ASignedSetThatWouldWriteOutsideItsFolderIsRefused) {
  const fs::path archive = data_ / "codes" / "hostile" / "Lua.zip";
  fs::create_directories(archive.parent_path());
  // Python writes the entry name directly; packing a real folder would not give a name that starts
  // with "../".
  auto run = cdn_test::RunPython("import zipfile\nwith zipfile.ZipFile(" + cdn_test::PyString(archive.string()) +
                                     ", 'w') as z:\n    z.writestr('fine.lua', 'x')\n    z.writestr('../escaped.lua', 'x')\n",
                                 data_);
  ASSERT_EQ(run.status, 0) << run.output;
  std::string error;
  // The signature is valid for these bytes, so the refusal has to come from unpacking and not from
  // the signature check.
  cdn_test::WriteAll(archive.string() + ".sig", script_set::SignScriptSet(cdn_test::ReadAll(archive), (data_ / "signing.pem").string(), error));
  LuaManager* host = Host();
  auto notices = Download(host, SetUrl("hostile"));
  // Start, unpacking, refusal: the archive got past the signature check and was stopped while
  // being unpacked.
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[1], Notice(kUnpacking));
  EXPECT_NE(notices[2].find("refused the archive"), std::string::npos) << notices[2];
  // The harmless fine.lua comes first in the archive, yet it must not stay behind either. From
  // Lua/, the other entry would have landed in data_/escaped.lua.
  EXPECT_FALSE(fs::exists(data_ / "Lua"));
  EXPECT_FALSE(fs::exists(data_ / "escaped.lua"));
  // The error is raised again: the routine ends with it logged.
  EXPECT_TRUE(std::any_of(log_.begin(), log_.end(), [](auto& l) { return l.find("E:refused the archive") == 0; }))
      << ::testing::PrintToString(log_);
}

TEST_F(LuaRemoteHelperTest, UploadPacksTheSourcesForTheFileServer) {
  // Scripts/LuaRaw below the app_data_folder of the settings is where UploadLuaFile looks for the
  // sources.
  const fs::path raw = data_ / "app" / "Scripts" / "LuaRaw";
  cdn_test::WriteAll(raw / "main.lua", "return 'main'");
  cdn_test::WriteAll(raw / "notes.txt", "not a script");
  cdn_test::WriteAll(raw / "game" / "rules.lua", "return 'rules'");
  cdn_test::WriteAll(raw / "game" / "data.json", "{}");
  // The optional stays empty until the callback runs, which separates an upload still under way
  // from one that reported failure.
  std::optional<std::pair<bool, std::string>> result;
  LuaRemoteHelper::UploadLuaFile([&](bool ok, const std::string& error) { result.emplace(ok, error); }, "dev2");
  ASSERT_TRUE(FramesUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(result->first) << result->second;
  EXPECT_EQ(result->second, "");
  EXPECT_TRUE(Logged("创建 Lua.zip 成功"));
  EXPECT_TRUE(Logged("上传Lua.zip成功"));
  // The archive is built beside LuaRaw for the upload and must be gone once it has been sent.
  EXPECT_FALSE(fs::exists(data_ / "app" / "Scripts" / "Lua.zip"));
  const fs::path stored = data_ / "codes" / "dev2" / "Lua.zip";
  auto run = cdn_test::RunPython("import zipfile\nz = zipfile.ZipFile(" + cdn_test::PyString(stored.string()) +
                                     ")\nprint(z.testzip(), sorted(z.namelist()))\n",
                                 data_);
  // Python reads the stored file as an independent check. None from testzip means that no entry is
  // damaged, and the list shows that .lua and .json files are packed while notes.txt is left out.
  EXPECT_EQ(run.output, "None ['game/data.json', 'game/rules.lua', 'main.lua']\n");

  // What was uploaded can be downloaded by a tester whose build allows unsigned sets.
  InstallSettings(true, true, true);
  LuaManager* host = Host();
  Download(host, SetUrl("dev2"));
  EXPECT_EQ(Module(host, "game.rules"), "return 'rules'");
}

TEST_F(LuaRemoteHelperTest, FailedUploadsReportTheirReason) {
  cdn_test::WriteAll(data_ / "app" / "Scripts" / "LuaRaw" / "main.lua", "return 'main'");
  struct Case {
    const char* name;
    std::string dir;
    std::string base;  // the upload server setting
    std::string error;  // the start of the reason
  };
  // The first two cases fail on their input or settings; the third reaches the server under a path
  // that it answers with 404. All three must report through the same callback.
  const Case cases[] = {
      {"a folder name that is a path", "../up", Base(), "the folder name \"../up\" is not one plain path segment"},
      {"no upload server", "dev3", "", "the developer upload server is not set"},
      {"the server refuses", "dev3", Base() + "/refusing", "The remote server returned an error: (404) Not Found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    ASSERT_TRUE(platform::ReadTextFile(std::string(TEMBRA_SOURCE_DIR) + "/demo/settings.json", text));
    text.replace(text.find('{'), 1, "{\"IS_TEST_MODE\": true, \"lua_remote\": {\"upload_base_url\": \"" + c.base +
                                        "\", \"app_data_folder\": \"" + (data_ / "app").string() + "\"},");
    platform::Settings::Install(platform::Settings::FromJson(text));
    // Cleared for each case, so the failure line found below belongs to this upload and not to an
    // earlier one.
    log_.clear();
    std::optional<std::pair<bool, std::string>> result;
    LuaRemoteHelper::UploadLuaFile([&](bool ok, const std::string& error) { result.emplace(ok, error); }, c.dir);
    ASSERT_TRUE(FramesUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->first);
    EXPECT_EQ(result->second.rfind(c.error, 0), 0u) << result->second;
    EXPECT_TRUE(Logged("上传失败，error:" + result->second)) << ::testing::PrintToString(log_);
    EXPECT_FALSE(Logged("上传Lua.zip成功"));
  }
  // Neither of the two cases that name dev3 may have stored anything.
  EXPECT_FALSE(fs::exists(data_ / "codes" / "dev3"));
}

TEST_F(LuaRemoteHelperTest, OutsideTestModeEveryToolIsRefused) {
  Publish("dev1", {{"game/rules.lua", "return 'downloaded'"}}, (data_ / "signing.pem").string());
  // Unsigned sets are allowed and the key is set, so test mode being off is the only thing left
  // that can refuse.
  InstallSettings(false, true, true);
  LuaRemoteHelper::Instance()->DownloadLuaCode(SetUrl("dev1"));
  std::optional<bool> uploaded;
  LuaRemoteHelper::UploadLuaFile([&](bool ok, const std::string&) { uploaded = ok; }, "dev1");
  std::optional<std::string> fetched;
  LuaRemoteHelper::Instance()->StartRoutine(LuaRemoteHelper::Instance()->DownLoadFile(
      SetUrl("dev1") + "Lua.zip", [&](bool, const std::vector<uint8_t>& bytes) { fetched.emplace(bytes.begin(), bytes.end()); }));
  // A few frames are enough because no tool may reach the network, and the request count below
  // confirms it for the download.
  Frames(5, 0.02f);
  EXPECT_EQ(uploaded, std::optional<bool>(false));
  ASSERT_TRUE(fetched.has_value());
  // A failed DownLoadFile hands its error text to the callback as the bytes, so the content alone
  // does not tell success from failure.
  EXPECT_EQ(fetched->rfind("下载遇到错误", 0), 0u);
  EXPECT_EQ(server_->FileRequests("GET", "/packages1/Tembra/Codes/dev1/Lua.zip"), 0);
  // The refusal comes before anything is deleted. A download that starts and then fails does
  // remove the old set.
  EXPECT_EQ(Tree(data_ / "Lua"), (Files{{"old/set.lua", "return 'old set'"}}));
  EXPECT_TRUE(Logged("[LuaRemoteHelper] DownloadLuaCode refused: only test builds have the remote script tools"));
}

TEST_F(LuaRemoteHelperTest, NoticesReachTheTestWindowOnlyWhenThereIsALuaHost) {
  // With no host the notice still goes to the log. It is not kept for later: the window below
  // holds only the second one.
  LuaRemoteHelper::NoticeUI("before any host");
  EXPECT_TRUE(Logged("before any host"));
  LuaManager* host = Host();
  LuaRemoteHelper::NoticeUI("with a host");
  EXPECT_EQ(Window(host), std::vector<std::string>{Notice("with a host")});
}

TEST_F(LuaRemoteHelperTest, OneDownloadAndOneUploadReportTheirOutcome) {
  // Unsigned, although the settings do not allow that: DownLoadFile only fetches bytes, and the
  // signature rule belongs to DownloadLuaCode.
  Publish("dev1", {{"a.lua", "return 1"}}, "");
  struct Get {
    std::string url;
    bool ok;
    std::string start;
  };
  const Get gets[] = {
      {SetUrl("dev1") + "Lua.zip", true, "PK"},
      {SetUrl("dev1") + "none.zip", false, "下载遇到错误, url:" + SetUrl("dev1") + "none.zip  error:"},
  };
  for (const Get& g : gets) {
    SCOPED_TRACE(g.url);
    std::optional<std::pair<bool, std::string>> result;
    LuaRemoteHelper::Instance()->StartRoutine(LuaRemoteHelper::Instance()->DownLoadFile(
        g.url, [&](bool ok, const std::vector<uint8_t>& bytes) { result.emplace(ok, std::string(bytes.begin(), bytes.end())); }));
    ASSERT_TRUE(FramesUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->first, g.ok);
    EXPECT_EQ(result->second.rfind(g.start, 0), 0u) << result->second;
  }
  struct Put {
    std::string url;
    bool ok;
  };
  // The upload server accepts the name Lua.zip and turns down another name in the same folder.
  const Put puts[] = {{SetUrl("dev4") + "Lua.zip", true}, {SetUrl("dev4") + "Other.zip", false}};
  for (const Put& p : puts) {
    SCOPED_TRACE(p.url);
    std::optional<std::pair<bool, std::string>> result;
    LuaRemoteHelper::UploadFile(p.url, Bytes("zip bytes"), [&](bool ok, const std::string& error) { result.emplace(ok, error); });
    ASSERT_TRUE(FramesUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->first, p.ok);
    EXPECT_EQ(result->second.empty(), p.ok) << result->second;
  }
  EXPECT_EQ(cdn_test::ReadAll(data_ / "codes" / "dev4" / "Lua.zip"), "zip bytes");
}

// Two sets whose files differ: a second download started while the first
// runs would leave a mix of both in Lua/ that nobody signed.
TEST_F(LuaRemoteHelperTest, ASecondDownloadWhileOneRunsIsRefusedAndLuaHoldsOneWholeSet) {
  const std::string key = (data_ / "signing.pem").string();
  // common.lua is in both sets with different text, and each set has a file of its own, so any mix
  // of the two would show in the tree.
  const Files one = {{"common.lua", "return 'one'"}, {"one.lua", "return 1"}};
  const Files two = {{"common.lua", "return 'two'"}, {"two.lua", "return 2"}};
  Publish("one", one, key);
  Publish("two", two, key);
  LuaManager* host = Host();
  const size_t before = Window(host).size();
  LuaRemoteHelper::Instance()->DownloadLuaCode(SetUrl("one"));
  // No frame runs between the two calls, so the first download is certain to be unfinished when
  // the second is asked for.
  LuaRemoteHelper::Instance()->DownloadLuaCode(SetUrl("two"));
  ASSERT_TRUE(FramesUntil([&] { return !LuaRemoteHelper::Instance()->HasRoutines(); }));
  // The busy notice sits between the first download's start and unpacking notices: the refusal is
  // reported but does not disturb the download that is running.
  EXPECT_EQ(WindowSince(host, before),
            (std::vector<std::string>{Notice(kStart), Notice(kBusy), Notice(kUnpacking), Notice(kDone), kSucceeded}));
  EXPECT_EQ(Tree(data_ / "Lua"), one);
  EXPECT_EQ(server_->FileRequests("GET", "/packages1/Tembra/Codes/two/Lua.zip"), 0);
  // Once the first ended, the next one is taken and replaces the set whole.
  EXPECT_EQ(Download(host, SetUrl("two")).back(), kSucceeded);
  EXPECT_EQ(Tree(data_ / "Lua"), two);
}

TEST_F(LuaRemoteHelperTest, ADownloadEndedWithItsHelperFreesTheSlotAndLeavesNoSet) {
  Publish("one", {{"one.lua", "return 1"}}, (data_ / "signing.pem").string());
  LuaManager* host = Host();
  LuaRemoteHelper::Instance()->DownloadLuaCode(SetUrl("one"));
  // The download must still be under way here, or destroying the helper would not interrupt
  // anything.
  ASSERT_TRUE(LuaRemoteHelper::Instance()->HasRoutines());
  world_.Destroy(LuaRemoteHelper::Instance()->sceneObject());
  // The frames let the destruction take effect. The folder must then be gone, including the old
  // set that the fixture put there.
  Frames(2, 0.02f);
  EXPECT_FALSE(fs::exists(data_ / "Lua"));
  // A new helper takes the next download.
  const size_t before = Window(host).size();
  // Instance() has to give a live helper again, and the download must not be refused as busy
  // because of the one that was cut short.
  LuaRemoteHelper::Instance()->DownloadLuaCode(SetUrl("one"));
  ASSERT_TRUE(FramesUntil([&] { return !LuaRemoteHelper::Instance()->HasRoutines(); }));
  auto notices = WindowSince(host, before);
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back(), kSucceeded);
  EXPECT_EQ(Tree(data_ / "Lua"), (Files{{"one.lua", "return 1"}}));
}

// The archive streams into a file that may not grow past the limit.
TEST_F(LuaRemoteHelperTest, AnArchiveOverTheSizeLimitIsRefusedWhileItStreamsIn) {
  std::string noise;
  // Compression could shrink regular text below the limit, so the script is 65536 bytes of
  // pseudo-random noise. Each step multiplies and adds in wrapping 32-bit arithmetic and keeps the
  // top byte: from 7 the first state is 3429651764, and shifted right by 24 it gives 204. The
  // fixed start makes the archive's content the same in each run.
  for (uint32_t x = 7; noise.size() < 64 * 1024;) noise += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  Publish("big", {{"big.lua", noise}}, (data_ / "signing.pem").string());
  // 16384 bytes, a quarter of the noise. The set is correctly signed, so size is the only reason
  // to refuse it.
  LuaRemoteHelper::MaxArchiveBytes = 16 * 1024;
  LuaManager* host = Host();
  auto notices = Download(host, SetUrl("big"));
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], Notice("下载遇到错误, url:" + SetUrl("big") + "Lua.zip  error:body larger than the file limit"));
  EXPECT_FALSE(fs::exists(data_ / "Lua"));
  EXPECT_FALSE(fs::exists(data_ / "Lua.zip"));
  // The partly written temporary file must go too, not only the finished archive.
  EXPECT_FALSE(fs::exists(data_ / "temp_Lua.zip"));
  // Under the limit the same set is taken.
  LuaRemoteHelper::MaxArchiveBytes = 1 << 20;
  EXPECT_EQ(Download(host, SetUrl("big")).back(), kSucceeded);
  EXPECT_EQ(Tree(data_ / "Lua"), (Files{{"big.lua", noise}}));
}

}  // namespace
}  // namespace lua_host_test
