// The error monitor: gathers the error log lines of the application into
// report events, queues them together with business-intelligence (BI) events,
// and sends them to the data-and-BI service through the gateway, one at a time
// while the network is reachable and all at once when the application pauses,
// quits or the monitor goes away. Script errors ("LuaException: ...") are
// counted; past the tolerated number the force-restart window opens.
//
// Thread: main thread. The log may be written from any thread: lines are
// handed over through a small inbox and collected on the main thread (every
// frame, and before any queueing or sending).
//
// Delivery: a batch keeps the message id of its first attempt, so the service
// can recognise a batch it already has. Every batch that has an id and is not
// confirmed yet is kept under "SavedErrorLogs" (player preferences, written to
// disk before the request leaves), so a process killed at any point after that
// sends it again at its next start under the same id. Events still without an
// id live in memory only, as the forced send on pause and quit gives them one.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "boot/singleton.h"
#include "diagnostics/event_object.h"
#include "diagnostics/req_data.h"
#include "platform/log.h"

class CSErrorMonitor : public SingletonInSceneDontDestroy<CSErrorMonitor> {
 public:
  static inline const std::string SavedErrorLogsKey = "SavedErrorLogs";
  static inline const std::string SavedErrorLogMessageIdsKey = "SavedErrorLogMessageIds";
  static inline const std::string ForceRestartWindowKey = "Assets/Prefabs/Window/ForceRestartWindowWithCanvas.prefab";
  static constexpr uint32_t kRequestTimeoutMs = 8000;

  int32_t serverTimeDelta = 0;
  int32_t userId = 0;
  bool errorWindowOpened = false;
  std::unordered_map<std::string, int32_t> cacheLogStrMap;
  std::deque<ReqData> sendLogQueue;
  EventObject jsonDict;
  std::string logContentStr;
  int32_t logContentNum = 0;
  std::map<uint64_t, bool> cacheSentLogMessageIdsMap;
  int32_t luaTolerateExceptionCount = 30;
  int32_t luaExceptionCount = 0;
  int32_t lastRecordCpuTime = 0;
  bool isSending = false;
  int32_t frameCount = 0;
  std::string testCacheLogStringBuider;
  static inline std::string strBIUrl;  // set at Init from the gateway
  std::unordered_map<std::string, bool> mapIgnorePrefix;

  // Loads the force-restart window template by content key under `parent` and
  // hands over the instance (null when it could not be loaded). Replaceable;
  // the default loads the template's text through start-up's asset loader.
  using WindowLoaderFn = std::function<void(const std::string& key, engine::Transform* parent,
                                            std::function<void(engine::SceneObject*)> loaded)>;
  static inline WindowLoaderFn WindowLoader;
  // Told the id of every batch the service confirmed (normal or forced send).
  static inline std::function<void(uint64_t)> OnBatchConfirmed;

  ~CSErrorMonitor() override;

  void Init();
  bool Initialized() const { return logSubscription_ != 0; }
  void AddLogIgnorePrefix(const std::string& prefix);
  void ResetDatas();
  void SendBIInfo(const std::string& strEvent, const std::string& strAction, const std::string& strScene,
                  const std::string& msg);
  void TrySendBI(bool bForce);
  std::string GetServerTime();
  static void OpenForceRestartWindow(const std::string& descKey);
  void EnQueueLog(const std::string& strEvent, const std::string& strAction, const std::string& strScene);
  // Sends one request; `callback(success, messageId)` runs once, from the gateway's per-frame step
  // (or at once when the body is empty or there is no gateway).
  void SendHttpReq(ReqData& reqData, std::function<void(bool, uint64_t)> callback);
  void RecoverErrorLogs();
  // Queues a BI event as its own batch with an id at once, kept on disk like a
  // batch in flight; returns the id (0 without a gateway: then it is only queued).
  uint64_t EnQueueDurable(const std::string& strEvent, const std::string& strAction, const std::string& strScene,
                          const std::string& msg);
  bool HasQueued(uint64_t messageId) const;
  const std::string& TestCacheSendErrorLog() const { return testCacheLogStringBuider; }

  // One message of the engine's log, on the main thread (the log subscription feeds it).
  void CollectLogMessage(const std::string& message, const std::string& stack, platform::LogType type);
  // Collects what the log handed over from any thread since the last call.
  void DrainLogInbox();

  void Update() override;
  void OnApplicationPause(bool paused) override;
  void OnApplicationQuit() override;
  void OnDestroy() override;

 private:
  struct LogEntry {
    std::string message, stack;
    platform::LogType type = platform::LogType::Error;
  };
  // A batch handed to a forced send, until every batch of the round has its answer.
  struct ForcedBatch {
    ReqData data;
    bool answered = false;
  };

  void OnLog(const std::string& message, const std::string& stack, platform::LogType type);
  void SetOnceMembers();
  void SetEventMembers();
  void QueueGathered(const std::string& strEvent, const std::string& strAction, const std::string& strScene);
  void OnNormalAnswer(bool ok, uint64_t id);
  void OnForcedAnswer(bool ok, uint64_t id);
  // Writes every unconfirmed batch with an id (queued or in a forced send) and the confirmed ids, then saves.
  void SaveUnconfirmed();
  bool NetworkReachable() const;

  int logSubscription_ = 0;
  bool draining_ = false;
  std::mutex inboxMutex_;
  std::vector<LogEntry> inbox_;   // filled by the log, any thread
  size_t inboxCount_ = 0;
  std::vector<LogEntry> collecting_;  // swapped with the inbox on the main thread
  std::vector<ForcedBatch> forced_;
  std::string body_;  // reused request body
};

void RegisterDiagnosticsComponents();
