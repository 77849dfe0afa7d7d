// PathHelper, CDNLoader, LoadUrlImage and LuaRemoteHelper as scripts see them,
// against the development server on loopback.
#include "../host/host_fixture.h"
#include "content/cdn_fixture.h"
#include "content/cdn_writer.h"
#include "content/load_url_image.h"
#include "dev_server.h"
#include "engine/web/web_request.h"
#include "lua/bindings/lua_bindings.h"
#include "lua/remote/lua_remote_helper.h"

namespace lua_host_test {
namespace {

namespace fs = std::filesystem;

// The hook appends one string for each call, such as "f:a,b" for func "f" and argv {"a", "b"}. It
// ignores script, so a test sees which method was called with what, but not on which script.
constexpr const char* kEntry = R"(
window = {}
function Awake() end
function HostCallLuaMethod(script, func, argv) window[#window + 1] = func .. ":" .. table.concat(argv, ",") end
)";

class RemoteBindingsTest : public HostTest {
 protected:
  RemoteBindingsTest() {
    RegisterHostLuaBindings();
    DevServerOptions o;
    o.codesFolder = (data_ / "codes").string();
    server_ = std::make_unique<DevServer>(o);
    server_->Start();
  }
  ~RemoteBindingsTest() override {
    world_.DestroyAll();
    Frames(2, 0.02f);
    engine::web::ConfigureClient({});
    server_.reset();
  }
  LuaManager* Ready() {
    LuaManager* host = MakeHost(kEntry);
    host->Initialize({});
    return host;
  }
  bool FramesUntil(LuaManager* host, const char* global) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto set = [&] {
      lua_getglobal(host->luaEnv(), global);
      const bool present = !lua_isnil(host->luaEnv(), -1);
      lua_pop(host->luaEnv(), 1);
      return present;
    };
    while (!set() && std::chrono::steady_clock::now() < end) {
      Frames(1, 0.02f);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return set();
  }
  // Every disk copy of an image encoded and written (the writer keeps call
  // order), so the data folder is not removed under a write.
  bool DiskCopiesWritten() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto until = [&](const std::function<bool()>& done) {
      while (!done() && std::chrono::steady_clock::now() < end) {
        Frames(1, 0.02f);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return done();
    };
    if (!until([] { return LoadUrlImage::SavesRunning() == 0; })) return false;
    bool flushed = false;
    CDNWriter::WriteFileBytesAsync((data_ / "flush").string(), std::vector<uint8_t>{'x'}, [&](bool) { flushed = true; });
    return until([&] { return flushed; });
  }
  std::string Http(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server_->HttpPort()) + path; }

  std::unique_ptr<DevServer> server_;
};

TEST_F(RemoteBindingsTest, ScriptsReadCdnFilesAndPaths) {
  LuaManager* host = Ready();
  cdn_test::WriteAll(data_ / "cdn" / "Other" / "note.txt", "a note");
  cdn_test::WriteAll(data_ / "cdn" / "pic.png", DevServer::GeneratedPng(6, 2));
  // No frame runs between this chunk and the checks, so the callbacks must have run by the time
  // the globals are read. missingIsNil and noSprite are assigned inside their callbacks: one that
  // was not called would leave nil, not true.
  ASSERT_EQ(Run(host, R"(
    writable = Host.PathHelper.GetWritablePath()
    cdn = Host.PathHelper.GetCdnPath()
    Host.CDNLoader.LoadText(cdn .. "Other/note.txt", function(text) note = text end)
    Host.CDNLoader.LoadText(cdn .. "none.txt", function(text) missingIsNil = text == nil end)
    Host.CDNLoader.LoadImage(cdn .. "pic.png", function(sprite) width = sprite.texture.width end)
    Host.CDNLoader.LoadImage(cdn .. "none.png", function(sprite) noSprite = sprite == nil end))"), "");
  EXPECT_EQ(Global<std::string>(host, "writable"), data_.string() + "/");
  EXPECT_EQ(Global<std::string>(host, "cdn"), data_.string() + "/cdn/");
  EXPECT_EQ(Global<std::string>(host, "note"), "a note");
  EXPECT_TRUE(Global<bool>(host, "missingIsNil"));
  EXPECT_EQ(Global<int>(host, "width"), 6);
  EXPECT_TRUE(Global<bool>(host, "noSprite"));
}

TEST_F(RemoteBindingsTest, ScriptsShowImagesFromAddresses) {
  LuaManager* host = Ready();
  const std::string url = Http("/images/generated/10x4.png");
  ASSERT_EQ(Run(host, "url = '" + url + "'\nmissing = '" + Http("/images/none.png") + R"('
    local loader = Host.LoadUrlImage.Instance
    loader:LoadSprite(url, function(ok, sprite, status)
      done = tostring(ok) .. " " .. sprite.texture.width .. " " .. status
    end, true)
    loader:LoadSprite(missing, function(ok, sprite, status)
      failed = tostring(ok) .. " " .. tostring(sprite) .. " " .. status
    end))"), "");
  ASSERT_TRUE(FramesUntil(host, "failed"));
  ASSERT_TRUE(FramesUntil(host, "done"));
  EXPECT_EQ(Global<std::string>(host, "done"), "true 10 0");
  EXPECT_EQ(Global<std::string>(host, "failed"), "false nil 404");
  // Left out, the callback and the placeholder are none.
  EXPECT_EQ(Run(host, "Host.LoadUrlImage.Instance:LoadSprite(url)"), "");
  EXPECT_TRUE(DiskCopiesWritten());
}

TEST_F(RemoteBindingsTest, ScriptsUseTheRemoteToolsOfTestBuilds) {
  LuaManager* host = Ready();
  // On failure the second callback argument, named bytes in the script, carries the error text,
  // which is why it can be joined into fetched.
  ASSERT_EQ(Run(host, R"(
    name = Host.LuaRemoteHelper.LUA_ZIP_NAME
    Host.LuaRemoteHelper.NoticeUI("hello window")
    Host.LuaRemoteHelper.Instance:DownLoadFile(")" + Http("/packages1/Tembra/Codes/d/Lua.zip") + R"(", function(ok, bytes)
      fetched = tostring(ok) .. " " .. bytes
    end)
    Host.LuaRemoteHelper.UploadFile("https://127.0.0.1:1/x", "body", function(ok, err) uploaded = tostring(ok) end)
    Host.LuaRemoteHelper.UploadLuaFile(function(ok, err) packed = tostring(ok) .. " " .. err end, "../x"))"),
            "");
  // Only fetched and uploaded are waited for; packed is read once both are there.
  ASSERT_TRUE(FramesUntil(host, "fetched"));
  ASSERT_TRUE(FramesUntil(host, "uploaded"));
  EXPECT_EQ(Global<std::string>(host, "name"), "Lua.zip");
  // Not a test build (the demo settings): every tool refuses.
  EXPECT_EQ(Global<std::string>(host, "fetched").rfind("false 下载遇到错误, url:", 0), 0u) << Global<std::string>(host, "fetched");
  EXPECT_EQ(Global<std::string>(host, "uploaded"), "false");
  EXPECT_EQ(Global<std::string>(host, "packed"), "false not a test build");
  EXPECT_TRUE(Logged("hello window"));
  // The notice reaches both the log and the HostCallLuaMethod hook. Lua tables filled this way
  // start at 1, so window[1] is the first call recorded, and it is copied to a global of its own
  // to be read by name.
  ASSERT_EQ(Run(host, "first = window[1]"), "");
  EXPECT_EQ(Global<std::string>(host, "first"), "SetInputText:hello window");
}

}  // namespace
}  // namespace lua_host_test
