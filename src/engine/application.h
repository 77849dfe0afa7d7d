// The application: folders, quit, reachability, language and device description.
// Thread: main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

enum class NetworkReachability { NotReachable = 0, ReachableViaCarrierDataNetwork = 1, ReachableViaLocalAreaNetwork = 2 };

class Application {
 public:
  static std::string persistentDataPath();   // the writable data folder
  static std::string resourcesPath();        // the built-in resources folder
  static bool isPlaying() { return playing_; }
  static void SetPlaying(bool playing) { playing_ = playing; }  // false only for tooling and tests

  static int targetFrameRate() { return targetFrameRate_; }
  static void SetTargetFrameRate(int fps) { targetFrameRate_ = fps; }

  // Safe from a signal handler: only sets a flag the frame loop reads, and
  // counts the request (lock-free atomics).
  static void Quit() {
    quitRequested_.store(true, std::memory_order_relaxed);
    quitCount_.fetch_add(1, std::memory_order_relaxed);
  }
  static bool QuitRequested() { return quitRequested_.load(std::memory_order_relaxed); }
  static void ResetQuit() { quitRequested_ = false; }
  // Quits asked for so far: long work (drawing a frame) compares it with the
  // count it started with, so a quit asked while it runs stops it even when
  // an earlier quit had already ended the frame loop.
  static uint64_t QuitCount() { return quitCount_.load(std::memory_order_relaxed); }

  // Detected from the machine's interfaces (any non-loopback interface that is
  // up with an address), unless the setting "NETWORK_REACHABILITY" forces
  // "none", "carrier" or "lan". Read again at most once a second.
  static NetworkReachability internetReachability();
  static void OverrideReachability(int value);  // -1 clears the override

  // The system's language by name ("English", "Japanese", "ChineseTraditional",
  // "ChineseSimplified", "Chinese", "Unknown"): the setting "system_language"
  // when present, else LANGUAGE, LC_ALL, LC_MESSAGES or LANG, the first set.
  static std::string systemLanguage();
  // A locale such as "ja_JP.UTF-8", "zh-Hant" or "zh_CN" by language name.
  static std::string LanguageNameOfLocale(std::string_view locale);
  static std::string deviceModel();
  static std::string operatingSystem();
  static std::string deviceUniqueIdentifier();
  static std::string identifier() { return "com.tembra.host"; }
  static std::string version();

 private:
  static inline bool playing_ = true;
  static inline int targetFrameRate_ = -1;
  static inline std::atomic<bool> quitRequested_{false};
  static inline std::atomic<uint64_t> quitCount_{0};
};

}  // namespace engine
