// ScriptWatch: reloads the game's scripts while an author edits them
// (tembra-host --scripts DIR --watch). Every change of a .lua file under the
// folder (written, added, removed) is noted; once the folder has been quiet
// for kQuietSeconds every script is compiled, and only when all compile the
// Lua side restarts through the callback (the ordered start-up's restart).
// A syntax error restarts nothing: the last good game keeps running, the
// error is logged and shown on the screen until a later change compiles.
// Thread: main thread; Poll is called once a frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "engine/object.h"
#include "engine/scene_object.h"

class ScriptWatch {
 public:
  static constexpr double kScanSeconds = 0.1;   // how often the folder is looked at
  static constexpr double kQuietSeconds = 0.15;  // editors write a file in several steps

  ScriptWatch(std::string folder, std::function<void()> restart);
  ~ScriptWatch();

  // Looks at the folder when a scan is due at `now` (seconds, any steady clock).
  void Poll(double now);
  // The syntax error shown now; empty while every script compiles.
  const std::string& error() const { return error_; }
  // The first syntax error among the folder's scripts, empty when all compile.
  static std::string FirstSyntaxError(const std::string& folder);

 private:
  // A file replaced by a rename (as editors and atomic writes do) is a new
  // inode even when its time and size look the same.
  struct Stamp {
    int64_t seconds = 0, nanoseconds = 0;
    uint64_t size = 0, inode = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::map<std::string, Stamp> Scan() const;
  void Act();
  void Show(const std::string& error);
  void Hide();

  std::string folder_;
  std::function<void()> restart_;
  std::map<std::string, Stamp> seen_;
  double nextScan_ = 0;
  double changedAt_ = -1;  // when the last change was seen; -1: none waiting
  std::string error_;
  engine::Ref<engine::SceneObject> overlay_;
};
