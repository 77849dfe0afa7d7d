/*
 * Polls a folder of Lua files by comparing maps of file stamps and, once changes settle, compiles
 * the scripts before asking for a restart. Control runs from Poll through Scan to Act, which
 * either calls the restart callback or puts the first syntax error on an overlay. The error text
 * and the overlay are set together in Show and cleared together in Hide.
 */
#include "lua/host/script_watch.h"

#include <lauxlib.h>
#include <sys/stat.h>
#include <lua.h>

#include <memory>
#include <system_error>

#include "engine/debug.h"
#include "engine/scene.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "platform/files.h"
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

// The scan made here is the baseline, so files already present cause no restart. It reads folder_,
// so seen_ must stay declared after folder_.
ScriptWatch::ScriptWatch(std::string folder, std::function<void()> restart)
    : folder_(std::move(folder)), restart_(std::move(restart)), seen_(Scan()) {}

ScriptWatch::~ScriptWatch() { Hide(); }

std::map<std::string, ScriptWatch::Stamp> ScriptWatch::Scan() const {
  std::map<std::string, Stamp> stamps;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder_, ec); !ec && it != std::filesystem::end(it); it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".lua") continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) continue;
    stamps[it->path().string()] = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<uint64_t>(st.st_size), st.st_ino};
  }
  return stamps;
}

void ScriptWatch::Poll(double now) {
  if (now < nextScan_) return;
  nextScan_ = now + kScanSeconds;
  std::map<std::string, Stamp> stamps = Scan();
  // A difference restarts the quiet period. With a change seen at 10.0, the scan at 10.1 still
  // waits (0.1 < 0.15) and the one at 10.2 acts; another change seen at 10.1 would move that to
  // 10.3.
  if (stamps != seen_) {
    seen_ = std::move(stamps);
    changedAt_ = now;
    return;
  }
  if (changedAt_ >= 0 && now - changedAt_ >= kQuietSeconds) {
    changedAt_ = -1;
    Act();
  }
}

std::string ScriptWatch::FirstSyntaxError(const std::string& folder) {
  std::unique_ptr<lua_State, void (*)(lua_State*)> L(luaL_newstate(), lua_close);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != std::filesystem::end(it); it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".lua") continue;
    std::string text;
    if (!platform::ReadTextFile(it->path().string(), text)) continue;
    // The leading "@" tells Lua the chunk name is a file name, so messages begin with the path
    // relative to the folder and the line.
    const std::string chunk = "@" + std::filesystem::relative(it->path(), folder, ec).string();
    // Compiled only, never run.
    if (luaL_loadbuffer(L.get(), text.data(), text.size(), chunk.c_str()) != LUA_OK) {
      std::string message = lua_tostring(L.get(), -1) ? lua_tostring(L.get(), -1) : "unknown error";
      lua_pop(L.get(), 1);
      return message;
    }
    // Drops the compiled chunk, so the stack does not grow with the number of files.
    lua_pop(L.get(), 1);
  }
  return {};
}

void ScriptWatch::Act() {
  const std::string error = FirstSyntaxError(folder_);
  if (!error.empty()) {
    engine::Debug::LogError("[ScriptWatch] the scripts do not compile, the game keeps running: " + error);
    Show(error);
    return;
  }
  Hide();
  engine::Debug::Log("[ScriptWatch] scripts changed in " + folder_ + ": restarting the game");
  if (restart_) restart_();
}

// A canvas over everything else with the error in red across the screen.
void ScriptWatch::Show(const std::string& error) {
  // Must come before error_ is set, because Hide clears it; it also removes the overlay of an
  // earlier error.
  Hide();
  error_ = error;
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  const std::string message = "Script error:\n" + error;
  // The writer escapes quotes and line breaks and adds the surrounding quotes itself, which is why
  // the JSON below has none around the text.
  writer.String(message.c_str(), static_cast<rapidjson::SizeType>(message.size()));
  const std::string escaped = buffer.GetString();
  const std::string json =
      R"({"name": "ScriptWatchError", "components": [{"type": "Canvas", "fields": {"sortingOrder": 32000}}, {"type": "RectTransform"}],
          "children": [{"name": "Message", "components": [
            {"type": "RectTransform", "fields": {"anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [-40, -40]}},
            {"type": "Text", "fields": {"fontSize": 30, "alignment": 0, "color": [1, 0.25, 0.25, 1], "text": )" +
      escaped + "}}]}]}";
  engine::SceneObject* o = engine::InstantiateJson(json, nullptr, "script error overlay");
  if (o) engine::World::Current().MarkSurvivesSceneLoads(o);
  overlay_ = o;
}

void ScriptWatch::Hide() {
  error_.clear();
  // The destructor comes through here too, possibly with no current world; then only the reference
  // is dropped.
  if (engine::SceneObject* o = overlay_.Get(); o && engine::World::HasCurrent()) engine::World::Current().Destroy(o);
  overlay_ = nullptr;
}
