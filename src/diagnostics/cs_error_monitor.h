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
// Delivery: every error line and event goes into the report journal
// (report_journal.h) as it is collected, and the journal is synced at the end
// of every frame (EndFrame) and before a batch leaves, so a kill loses nothing
// the frame before it raised. Lone events are combined into a batch when they
// are first sent (at most kMaxBodyBytes of body); the batch keeps its events,
// its message id and its identity ("X-Batch-Id": install id and batch
// sequence) for every attempt, in this run and after a restart, so a service
// deduplicating on the identity keeps each batch once. Only what the service
// confirmed leaves the journal. Failed sends back off exponentially with
// jitter (capped, reset by a success); a body the service finds too large
// (413) is split; a batch the service refuses kMaxRefusals times is set aside
// (kept in the journal's aside file) and counted in a BI event, and batches
// behind it go meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "boot/base/singleton.h"
#include "diagnostics/event_object.h"
#include "diagnostics/report_journal.h"
#include "diagnostics/req_data.h"
#include "diagnostics/text_cache.h"
#include "platform/log.h"

class CSErrorMonitor : public SingletonInSceneDontDestroy<CSErrorMonitor> {
 public:
  static inline const std::string SavedErrorLogsKey = "SavedErrorLogs";
  static inline const std::string SavedErrorLogMessageIdsKey = "SavedErrorLogMessageIds";
  static inline const std::string ForceRestartWindowKey = "Assets/Prefabs/Window/ForceRestartWindowWithCanvas.prefab";
  static constexpr uint32_t kRequestTimeoutMs = 8000;
  static constexpr size_t kMaxBodyBytes = 256 * 1024;
  static constexpr size_t kMaxEventsPerBatch = 200;
  static constexpr int32_t kMaxRefusals = 5;
  static inline const std::string SetAsideEvent = "report_set_aside";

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
  // Told the journal sequence of every event the service confirmed (normal or forced send).
  static inline std::function<void(uint64_t)> OnEventConfirmed;
  // Seconds on a steady clock (replaceable by tests); drives the back-off.
  static inline std::function<double()> Clock;
  // The back-off after failed sends: base * 2^(failures - 1), at most the cap, times 0.5 to 1 at random.
  double backoffBaseSeconds = 1;
  double backoffCapSeconds = 300;
  // False: nothing is kept on disk (benchmarks compare against it). Read at the first use of the journal.
  bool keepJournal = true;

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
  // What the service said to one request: success, the message id, the HTTP status (0 without an answer).
  struct SendAnswer {
    bool ok = false;
    uint64_t messageId = 0;
    int32_t status = 0;
  };
  // Sends one request; `callback` runs once, from the gateway's per-frame step
  // (or at once when the body is empty or there is no gateway).
  void SendHttpReq(ReqData& reqData, std::function<void(const SendAnswer&)> callback);
  // Takes back what the journal holds, and once what an older install saved under "SavedErrorLogs".
  void RecoverErrorLogs();
  // Queues the gathered error lines as their event; returns the sequence the next event gets (0 without a journal).
  uint64_t ReserveEventSeq();
  // Queues a BI event and syncs the journal at once; returns its journal sequence (0 when nothing is kept on disk).
  uint64_t EnQueueDurable(const std::string& strEvent, const std::string& strAction, const std::string& strScene,
                          const std::string& msg);
  // The event of this journal sequence is still unconfirmed.
  bool HasQueued(uint64_t eventSeq) const;
  const ReportJournal& Journal() const { return journal_; }
  // Collects what the log handed over and syncs the journal: the host calls it at the end of every frame.
  void EndFrame();
  // When the next normal send may leave (Clock seconds); 0 while nothing failed.
  double NextSendAt() const { return nextSendAt_; }
  int32_t SendFailures() const { return failures_; }
  // Events set aside in this run after repeated refusals.
  int32_t SetAsideCount() const { return setAside_; }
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

  void OnLog(std::string_view message, std::string_view stack, platform::LogType type);
  // Adds script errors to the run's count; past the tolerated number the
  // force-restart window opens.
  void CountLuaExceptions(int32_t count);
  void CapText(const std::string& message);
  void SetOnceMembers();
  void SetEventMembers();
  void QueueGathered(const std::string& strEvent, const std::string& strAction, const std::string& strScene);
  // Per-batch state of this run.
  struct BatchState {
    int32_t refusals = 0;
    double notBefore = 0;
  };
  void OnAnswer(uint64_t batchSeq, const SendAnswer& answer, bool forced);
  void Confirm(size_t index, uint64_t messageId, bool forced);
  void Split(size_t index);
  void Refused(size_t index);
  // Combines the lone events from `index` on into one batch within the body cap; the batch's index.
  void FormBatchAt(size_t index);
  void SendBatch(ReqData& batch, bool forced);
  bool JournalReady();
  uint64_t NewEvent(const std::string& text);
  uint64_t NewBatch(uint64_t messageId, const std::vector<uint64_t>& events);
  void MigrateSavedErrorLogs();
  double Now() const;
  double Backoff(int32_t count);
  bool NetworkReachable() const;

  int logSubscription_ = 0;
  bool draining_ = false;
  // Filled by the log's handler on any thread and swapped out on the main
  // thread, both under the log's lock (platform::Logger::HoldWrites).
  std::vector<LogEntry> inbox_;
  size_t inboxCount_ = 0;
  std::atomic<bool> hasLines_{false};  // the inbox holds lines, or capped Lua lines were counted
  // Texts recorded as often as a run records one: the log's handler drops
  // their further lines at once instead of handing them over, and counts the
  // script errors among them for the main thread. Both under the log's lock;
  // the main thread puts texts in, the handler looks them up. A text the cache
  // forgot reaches the main thread, which drops it as it did before the cap.
  TextCache cappedTexts_;
  int32_t droppedLuaLines_ = 0;
  std::vector<LogEntry> collecting_;  // swapped with the inbox on the main thread
  std::string body_;  // reused request body
  ReportJournal journal_;
  bool journalTried_ = false;
  bool recovered_ = false;
  size_t recoveredLines_ = 0;  // pending lines an earlier run left in the journal
  uint64_t recoveredEventsEnd_ = 0;  // events below this sequence were left by an earlier run
  uint64_t localEvent_ = 1, localBatch_ = 1;  // sequences while nothing is kept on disk
  std::map<uint64_t, BatchState> batchStates_;
  double nextSendAt_ = 0;
  int32_t failures_ = 0;
  int32_t setAside_ = 0;
};

void RegisterDiagnosticsComponents();
