/*
 * Turns logged errors into batches and keeps each batch until the service confirms it. OnLog puts
 * a line into the inbox, DrainLogInbox passes it to CollectLogMessage, and EnQueueLog turns the
 * gathered text into a batch on sendLogQueue. TrySendBI sends the head of that queue, or with
 * bForce moves the whole queue into forced_; the answers come back through OnNormalAnswer and
 * OnForcedAnswer. SaveUnconfirmed mirrors both containers in the player preferences and
 * RecoverErrorLogs reads them back, so a change to either container that concerns a batch with an
 * id is followed by a save. Init has to run before Update does anything.
 */
#include "diagnostics/cs_error_monitor.h"

#include <chrono>
#include <cmath>

#include "boot/pre_init.h"
#include "diagnostics/in_game_profiler.h"
#include "diagnostics/mipmap_checker.h"
#include "diagnostics/performance_info.h"
#include "boot/project_config.h"
#include "boot/startup_services.h"
#include "engine/application.h"
#include "engine/component_registry.h"
#include "engine/player_prefs.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "gateway/net_lib_extend.h"
#include "gateway/net_lib_manager.h"
#include "services/platform_interface.h"

namespace {

using engine::Debug;
using engine::PlayerPrefs;

constexpr const char* kErrorEvent = "cserror";
constexpr const char* kLuaPrefix = "LuaException:";
constexpr const char* kForceRestartDesc = "force_restart_desc";
// Counts per message text, without its stack: the 12th identical message since the last ResetDatas
// is no longer recorded.
constexpr int32_t kMaxRecordsPerText = 11;
constexpr int32_t kEntriesPerBatch = 5;
constexpr int32_t kFramesBetweenSends = 30;

// Defined by exclusion, so a log kind added to the enum later counts as an error until it is named
// here.
bool IsErrorKind(platform::LogType type) { return type != platform::LogType::Warning && type != platform::LogType::Log; }

// Seconds since 1970-01-01 UTC, rounded to the nearest second.
int64_t ClientTime() {
  using namespace std::chrono;
  return static_cast<int64_t>(std::llround(duration<double>(system_clock::now().time_since_epoch()).count()));
}

void LogIfEnabled(const std::string& line) {
  if (ProjectConfig::IS_LOG_ENABLED()) Debug::Log(line);
}

// The window template's text through start-up's asset loader, instantiated under `parent`.
void LoadWindowThroughStartup(const std::string& key, engine::Transform* parent,
                              std::function<void(engine::SceneObject*)> loaded) {
  // The asset may arrive after the parent is gone, so the parent is held through a Ref and tested
  // again in the callback instead of being used as a raw pointer.
  engine::Ref<engine::Transform> keptParent = parent;
  StartupServices::Current().LoadTextAsset(key, [key, keptParent, loaded = std::move(loaded)](engine::TextAsset* asset) {
    if (!asset || !keptParent) {
      Debug::LogError("[CSErrorLog]the force-restart window " + key + " could not be loaded");
      loaded(nullptr);
      return;
    }
    engine::SceneObject* window = engine::InstantiateJson(asset->text(), keptParent.Get(), key);
    StartupServices::Current().ReleaseAsset(asset);
    loaded(window);
  });
}

}  // namespace

// Needed when OnDestroy did not run or returned early because this object was not the instance.
// The log's callback holds a plain `this`, and would otherwise call into a dead object.
CSErrorMonitor::~CSErrorMonitor() {
  if (logSubscription_) platform::Logger::Unsubscribe(logSubscription_);
}

// The subscription doubles as the initialised mark, so a second call changes nothing. Lines logged
// between subscribing and SetOnceMembers only wait in the inbox, so no event is built before the
// fixed members are set.
void CSErrorMonitor::Init() {
  if (Initialized()) return;
  AddLogIgnorePrefix("HTTP/1.1 404 Not Found");
  strBIUrl = NetLibManager::GetVantixBIUrl();
  logSubscription_ = platform::Logger::Subscribe(
      [this](const std::string& message, const std::string& stack, platform::LogType type) { OnLog(message, stack, type); });
  SetOnceMembers();
  RecoverErrorLogs();
}

// An empty prefix is refused because every message starts with it, and the monitor would then
// ignore all errors. Adding a prefix twice has no effect.
void CSErrorMonitor::AddLogIgnorePrefix(const std::string& prefix) {
  if (!prefix.empty()) mapIgnorePrefix.try_emplace(prefix, true);
}

// Starts the counts anew for the next run: each text may be recorded 11 times again and the window
// may open again. Text already gathered and batches already queued stay and are still sent.
void CSErrorMonitor::ResetDatas() {
  DrainLogInbox();  // lines of the run that ends count for it
  cacheLogStrMap.clear();
  luaExceptionCount = 0;
  errorWindowOpened = false;
}

// --- Collecting ---

// Runs under the log's lock, on the thread that logged: only hands the line over.
void CSErrorMonitor::OnLog(const std::string& message, const std::string& stack, platform::LogType type) {
  if (!IsErrorKind(type)) return;
  std::lock_guard lock(inboxMutex_);
  // Entries past inboxCount_ are left over from earlier drains and are overwritten, which reuses
  // their string storage. The vector grows only when all of them are in use.
  if (inboxCount_ == inbox_.size()) inbox_.emplace_back();
  LogEntry& e = inbox_[inboxCount_++];
  e.message.assign(message);
  e.stack.assign(stack);
  e.type = type;
}

void CSErrorMonitor::DrainLogInbox() {
  if (draining_) return;  // a line logged while collecting waits for the next drain
  draining_ = true;
  size_t count;
  {
    std::lock_guard lock(inboxMutex_);
    // Only the swap happens under the lock. Collecting outside it lets other threads go on
    // logging, and lets a line logged during collection enter the inbox without locking the same
    // mutex twice. Both vectors keep their old entries, so count, not size(), tells how many are
    // new: with 8 slots and 3 lines since the last drain, only the first 3 are read.
    std::swap(inbox_, collecting_);
    count = inboxCount_;
    inboxCount_ = 0;
  }
  for (size_t i = 0; i < count; ++i) CollectLogMessage(collecting_[i].message, collecting_[i].stack, collecting_[i].type);
  draining_ = false;
}

void CSErrorMonitor::CollectLogMessage(const std::string& message, const std::string& stack, platform::LogType type) {
  if (!IsErrorKind(type)) return;
  for (const auto& [prefix, ignored] : mapIgnorePrefix)
    if (message.starts_with(prefix)) return;
  const bool fromLua = message.starts_with(kLuaPrefix);
  // Counted before the limit per text below, so one script error repeated over and over still
  // reaches the tolerated number. Ignored prefixes have already returned and do not count.
  if (fromLua) ++luaExceptionCount;
  // The comparison is strict: with the default of 30, the 31st script error opens the window.
  // Later errors come through here too, and errorWindowOpened stops a second window.
  if (luaExceptionCount > luaTolerateExceptionCount) OpenForceRestartWindow(kForceRestartDesc);

  int32_t& recorded = cacheLogStrMap.try_emplace(message, 0).first->second;
  if (recorded >= kMaxRecordsPerText) return;
  ++recorded;

  logContentStr += "****\n";
  if (fromLua) {
    logContentStr += "[Lua]";
    logContentStr += message;
    logContentStr += '\n';
  } else {
    logContentStr += message;
    logContentStr += '\n';
    logContentStr += stack;
    logContentStr += '\n';
  }
  // EnQueueLog sets the count back to 0, so the fifth entry closes the batch. One to four entries
  // stay in logContentStr until more arrive, a BI event is queued or a forced send runs.
  if (++logContentNum == kEntriesPerBatch) EnQueueLog(kErrorEvent, "", "");
}

// --- Queueing ---

void CSErrorMonitor::SetOnceMembers() {
  // These values go into the shared jsonDict once and appear in each later event, as EnQueueLog
  // reuses the dictionary and does not touch them.
  Vantix::PlatformInterface& device = Vantix::PlatformInterface::Instance();
  jsonDict.Set("token", ProjectConfig::GAME_TOKEN());
  jsonDict.Set("channelid", std::to_string(device.GetChannel()));
  jsonDict.Set("env", ProjectConfig::IS_TEST_MODE() ? "0" : "1");
  jsonDict.Set("os_name", device.GetOSName());
  jsonDict.Set("os_version", device.GetOSVersion());
  jsonDict.Set("os_model", device.GetDeviceModel());
}

void CSErrorMonitor::SetEventMembers() {
  jsonDict.Set("client_time", std::to_string(ClientTime()));
  // Until userId is set to a positive number, the id stored in the preferences is reported, or 0
  // if none is stored.
  const int32_t user = userId > 0 ? userId : PlayerPrefs::GetInt(ProjectConfig::UserIdKey(), 0);
  jsonDict.Set("userid", std::to_string(user));
  jsonDict.Set("cs_time", GetServerTime());
  jsonDict.Set("app_version", ProjectConfig::CLIENT_CODE_VERSION());
  jsonDict.Set("network", std::to_string(static_cast<int>(engine::Application::internetReachability())));
}

void CSErrorMonitor::EnQueueLog(const std::string& strEvent, const std::string& strAction, const std::string& strScene) {
  if (logContentNum == 0) return;
  jsonDict.Set("event", strEvent);
  // The dictionary still holds the previous event's members, so action and scene must be handled
  // even when empty; otherwise an error batch would carry the action of the BI event before it.
  jsonDict.SetOrRemove("action", strAction);
  jsonDict.SetOrRemove("scene", strScene);
  jsonDict.Set("msg", logContentStr);
  logContentStr.clear();
  logContentNum = 0;
  SetEventMembers();
  ReqData& queued = sendLogQueue.emplace_back();
  queued.messageList.push_back(jsonDict.Text());
  LogIfEnabled("[CSErrorLog]step.enqueue log");
}

void CSErrorMonitor::SendBIInfo(const std::string& strEvent, const std::string& strAction, const std::string& strScene,
                                const std::string& msg) {
  DrainLogInbox();
  // The gathered errors must be closed into their own batch first, because the next line
  // overwrites logContentStr and they would be lost.
  EnQueueLog(kErrorEvent, "", "");
  logContentStr = msg;
  // Marks one entry as present, so EnQueueLog does not return early, even when msg is empty.
  logContentNum = 1;
  EnQueueLog(strEvent, strAction, strScene);
  LogIfEnabled("[CSErrorLog]添加一条待发送的BIInfo, event = " + strEvent + ", scene = " + strScene +
               ", action = " + strAction + ", msg = " + msg);
}

uint64_t CSErrorMonitor::EnQueueDurable(const std::string& strEvent, const std::string& strAction,
                                        const std::string& strScene, const std::string& msg) {
  SendBIInfo(strEvent, strAction, strScene, msg);
  NetLibManager* gateway = NetLibManager::Instance.Get();
  if (!gateway) return 0;
  // SendBIInfo has just appended the event, so it is the last in the queue. Giving it an id now is
  // what makes SaveUnconfirmed keep it, since queued batches without an id are passed over there.
  ReqData& queued = sendLogQueue.back();
  queued.messageId = gateway->GenerateMessageId();
  SaveUnconfirmed();
  return queued.messageId;
}

bool CSErrorMonitor::HasQueued(uint64_t messageId) const {
  for (const ReqData& r : sendLogQueue)
    if (r.messageId == messageId) return true;
  return false;
}

// --- Sending ---

void CSErrorMonitor::SendHttpReq(ReqData& reqData, std::function<void(bool, uint64_t)> callback) {
  body_.clear();
  AppendRequestBody(body_, reqData.messageList, ClientTime(), ProjectConfig::GAME_TOKEN());
  // Nothing to send counts as success, so an empty batch leaves the queue instead of blocking its
  // head. The id 0 tells the caller to use the id it remembered.
  if (body_.empty()) return callback(true, 0);
  NetLibManager* gateway = NetLibManager::Instance.Get();
  if (!gateway) return callback(false, 0);

  // A batch that has an id is sent under it again; only one without an id gets a new one from the
  // gateway.
  NetLib::HttpRequestCtx* req = reqData.messageId != 0
                                    ? gateway->CreateHttpRequest(reqData.messageId, strBIUrl, "POST", kRequestTimeoutMs)
                                    : gateway->CreateHttpRequest(strBIUrl, "POST", kRequestTimeoutMs);
  reqData.messageId = req->MessageId;
  req->SetHeader(ProjectConfig::NET_CLIENT_HEADER_KEY(),
                 ProjectConfig::GenerateClientHeader(ProjectConfig::CLIENT_CODE_VERSION()) + ";app(0)");
  // The service recognises a batch sent again by this id.
  req->SetHeader("X-Message-Id", std::to_string(req->MessageId));
  // The request gets its own copy of the bytes, since body_ is cleared and refilled for the next
  // request.
  req->AppendBody(std::make_shared<std::vector<uint8_t>>(body_.begin(), body_.end()), static_cast<int32_t>(body_.size()));
  engine::Ref<CSErrorMonitor> self = this;
  const uint64_t id = req->MessageId;
  // The callbacks passed in by TrySendBI hold a plain `this`. Testing self first drops an answer
  // that arrives after the monitor is gone.
  NetLibExtend::SetCallback(*req, [self, id, callback = std::move(callback)](NetLib::HttpResponseCtx& resp) {
    if (self) callback(resp.Rcode == NetLib::ResultCode::Succeeded, id);
    return true;
  });
  if (ProjectConfig::IS_TEST_MODE())
    testCacheLogStringBuider += "\n------------割以永治-------------\n" + std::to_string(id) + "->" + body_;
  // Without a running engine nothing would ever answer: the callback sees the request discarded.
  if (!req->Send()) gateway->DiscardHttpRequest(req);
}

void CSErrorMonitor::TrySendBI(bool bForce) {
  DrainLogInbox();
  if (!bForce) {
    if (isSending || sendLogQueue.empty()) return;
    ReqData& head = sendLogQueue.front();
    NetLibManager* gateway = NetLibManager::Instance.Get();
    if (head.messageId == 0 && gateway) {
      // The id is fixed for every attempt of this batch and on disk before the batch leaves.
      head.messageId = gateway->GenerateMessageId();
      SaveUnconfirmed();
    }
    // Set before the call, because SendHttpReq can answer at once and OnNormalAnswer then clears
    // the flag. Set afterwards, it would stay true and stop all normal sending.
    isSending = true;
    const uint64_t sent = head.messageId;
    // The head stays in the queue until it is confirmed, so a failed attempt is simply repeated
    // later. The request works on a copy because the answer may erase the queued batch.
    ReqData attempt = head;
    SendHttpReq(attempt, [this, sent](bool ok, uint64_t id) { OnNormalAnswer(ok, id != 0 ? id : sent); });
    return;
  }

  EnQueueLog(kErrorEvent, "", "");
  if (sendLogQueue.empty()) return;
  // Confirmed ids may be forgotten only when no forced round is open: SaveUnconfirmed needs them
  // to leave out the answered batches still in forced_.
  if (forced_.empty()) cacheSentLogMessageIdsMap.clear();
  // Batches that already carry an id may have reached the service: they go
  // again under that id. Everything else is combined into one new batch.
  std::vector<ReqData> round;
  // With queued ids 7, 0 and 0, the round has two batches: 7 unchanged, and one new batch holding
  // the messages of the other two.
  ReqData combined;
  for (ReqData& queued : sendLogQueue) {
    if (queued.messageId != 0) {
      round.push_back(std::move(queued));
    } else {
      for (std::string& m : queued.messageList) combined.messageList.push_back(std::move(m));
    }
  }
  sendLogQueue.clear();
  if (!combined.messageList.empty()) {
    if (NetLibManager* gateway = NetLibManager::Instance.Get()) combined.messageId = gateway->GenerateMessageId();
    round.push_back(std::move(combined));
  }
  // The whole round is entered and saved before the first request. An answer can come at once, and
  // with forced_ only partly filled it would look like the last one and end the round early.
  for (const ReqData& batch : round) forced_.push_back({batch, false});
  SaveUnconfirmed();
  Debug::Log("[CSErrorLog]step.force send 强制发送所有ErrorLog,并保存到PlayerPrefs");
  // Walks the local list, as OnForcedAnswer may clear forced_ during this loop.
  for (ReqData& batch : round) {
    const uint64_t sent = batch.messageId;
    SendHttpReq(batch, [this, sent](bool ok, uint64_t id) { OnForcedAnswer(ok, sent != 0 ? sent : id); });
  }
}

void CSErrorMonitor::OnNormalAnswer(bool ok, uint64_t id) {
  isSending = false;
  if (!ok) {
    Debug::Log("[CSErrorLog]step.send callback收到一条普通ErrorLog请求回复，失败，messageId = " + std::to_string(id));
    return;
  }
  // A forced send may have taken the batch meanwhile: only that batch leaves the queue.
  for (auto it = sendLogQueue.begin(); it != sendLogQueue.end(); ++it) {
    if (it->messageId == id) {
      sendLogQueue.erase(it);
      SaveUnconfirmed();
      break;
    }
  }
  Debug::Log("[CSErrorLog]step.send callback 收到一条普通ErrorLog请求回复，成功，messageId = " + std::to_string(id));
  if (OnBatchConfirmed) OnBatchConfirmed(id);
}

void CSErrorMonitor::OnForcedAnswer(bool ok, uint64_t id) {
  for (ForcedBatch& f : forced_) {
    if (!f.answered && f.data.messageId == id) {
      f.answered = true;
      break;
    }
  }
  if (ok && !cacheSentLogMessageIdsMap.contains(id)) {
    cacheSentLogMessageIdsMap[id] = true;
    Debug::Log("[CSErrorLog]step.force send callback 收到一条Force ErrorLog请求回复，messageId = " + std::to_string(id));
    if (OnBatchConfirmed) OnBatchConfirmed(id);
  }
  // Must be written before RecoverErrorLogs, which reads the ids back from the preferences. Say 8
  // fails and then 7 is confirmed: the saved list still has both, but 7 is now among the ids, so
  // recovery skips it and queues only 8.
  PlayerPrefs::SetString(SavedErrorLogMessageIdsKey, MessageIdsToJson(cacheSentLogMessageIdsMap));
  for (const ForcedBatch& f : forced_) {
    if (!f.answered) {
      SaveUnconfirmed();
      return;
    }
  }
  // Every batch of the round has its answer: the saved ones not confirmed go back to the queue.
  forced_.clear();
  RecoverErrorLogs();
}

// --- Recovery and what is kept ---

void CSErrorMonitor::RecoverErrorLogs() {
  const std::string saved = PlayerPrefs::GetString(SavedErrorLogsKey);
  if (saved.empty()) {
    Debug::Log("[CSErrorLog]step.recover 没有需要恢复的ErrorLog");
    return;
  }
  const std::string ids = PlayerPrefs::GetString(SavedErrorLogMessageIdsKey);
  if (!ids.empty()) {
    try {
      cacheSentLogMessageIdsMap = MessageIdsFromJson(ids);
    } catch (const ReqDataError& e) {
      Debug::LogError(std::string("[CSErrorLog]step.recover the confirmed message ids are unreadable and were dropped: ") + e.what());
    }
  }
  std::vector<ReqData> batches;
  try {
    // If this throws, batches stays empty and the save at the end replaces the unreadable text, so
    // the next start does not meet it again.
    batches = SavedBatchesFromJson(saved);
  } catch (const ReqDataError& e) {
    Debug::LogError(std::string("[CSErrorLog]step.recover the saved ErrorLog is unreadable and was dropped: ") + e.what());
  }
  for (ReqData& batch : batches) {
    const std::string id = std::to_string(batch.messageId);
    if (batch.messageId != 0 && cacheSentLogMessageIdsMap.contains(batch.messageId)) {
      Debug::Log("[CSErrorLog]step.recover 本条已发送成功，无需恢复， messageId = " + id);
      continue;
    }
    sendLogQueue.push_back(std::move(batch));
    Debug::Log("[CSErrorLog]step.recover 恢复一条待发送的ErrorLog, messageId = " + id);
  }
  SaveUnconfirmed();
}

// Rewrites both saved values in full from forced_ and sendLogQueue. Forced batches with id 0, sent
// without a gateway, are kept as well, since no confirmation can match them. Once nothing is left
// to keep, the confirmed ids are emptied too.
void CSErrorMonitor::SaveUnconfirmed() {
  std::vector<ReqData> keep;
  for (const ForcedBatch& f : forced_)
    if (!(f.data.messageId != 0 && cacheSentLogMessageIdsMap.contains(f.data.messageId))) keep.push_back(f.data);
  for (const ReqData& queued : sendLogQueue)
    if (queued.messageId != 0) keep.push_back(queued);
  PlayerPrefs::SetString(SavedErrorLogsKey, SavedBatchesToJson(keep));
  PlayerPrefs::SetString(SavedErrorLogMessageIdsKey, keep.empty() ? std::string() : MessageIdsToJson(cacheSentLogMessageIdsMap));
  // The message id counter goes to disk with them, so no later run reuses an id already sent.
  if (!PlayerPrefs::Save()) Debug::LogWarning("[CSErrorLog]the unconfirmed reports could not be saved");
}

// --- Server time and the force-restart window ---

std::string CSErrorMonitor::GetServerTime() {
  if (serverTimeDelta == 0) return "0";
  int32_t seconds = static_cast<int32_t>(engine::Time::realtimeSinceStartup());
  // Keeps the reported time from running backwards: if 120 was used last and the clock now gives
  // 118, 120 is used again. With a serverTimeDelta of 1000 the result is "1120". The sum is made
  // in 64 bits so it cannot overflow.
  if (lastRecordCpuTime > seconds) seconds = lastRecordCpuTime;
  lastRecordCpuTime = seconds;
  return std::to_string(static_cast<int64_t>(serverTimeDelta) + seconds);
}

void CSErrorMonitor::OpenForceRestartWindow(const std::string& descKey) {
  CSErrorMonitor* monitor = Instance.Get();
  if (!monitor || monitor->errorWindowOpened) return;
  // Set before loading starts, so script errors that arrive while the window loads do not request
  // another one.
  monitor->errorWindowOpened = true;
  const WindowLoaderFn& load = WindowLoader ? WindowLoader : WindowLoaderFn(&LoadWindowThroughStartup);
  load(ForceRestartWindowKey, &monitor->transform(), [descKey](engine::SceneObject* window) {
    if (!window) return;
    window->transform().SetLocalPosition({});
    window->transform().SetLocalRotation(engine::Quat::Identity());
    if (auto* w = window->GetComponentInChildren<ForceRestartWindow>(true)) w->SetDescText(descKey);
  });
}

// --- Frames and the application's life ---

bool CSErrorMonitor::NetworkReachable() const {
  // The gateway has read the reachability this frame already; asking again costs a settings lookup.
  if (NetLibManager* gateway = NetLibManager::Instance.Get(); gateway && gateway->Initialized())
    return gateway->LastNetworkStatus != 0;
  return engine::Application::internetReachability() != engine::NetworkReachability::NotReachable;
}

void CSErrorMonitor::Update() {
  if (!Initialized()) return;
  // Drained before the network test, so errors are gathered and the restart window can open while
  // offline.
  DrainLogInbox();
  if (!NetworkReachable()) return;
  // Thirty frames count up and the 31st sends. Frames without a network do not count, and neither
  // do they reset the count.
  if (frameCount < kFramesBetweenSends) {
    ++frameCount;
    return;
  }
  frameCount = 0;
  TrySendBI(false);
}

void CSErrorMonitor::OnApplicationPause(bool paused) {
  if (paused && Instance.Get() == this) TrySendBI(true);
}

void CSErrorMonitor::OnApplicationQuit() {
  if (Instance.Get() == this) TrySendBI(true);
}

// A duplicate that is not the instance leaves without sending. For the instance, zeroing the
// subscription keeps the destructor from unsubscribing again, and the forced send drains once more
// for lines logged just before the unsubscribe.
void CSErrorMonitor::OnDestroy() {
  if (Instance.Get() != this) return;
  if (logSubscription_) {
    DrainLogInbox();
    platform::Logger::Unsubscribe(logSubscription_);
    logSubscription_ = 0;
  }
  TrySendBI(true);
}

// Names are registered as strings, so renaming a C++ member does not change the name it is known
// by. Of the monitor only the tolerated number is exposed; its queues and counters are run-time
// state.
void RegisterDiagnosticsComponents() {
  using engine::ComponentRegistry;
  using engine::Field;
  ComponentRegistry::Register<CSErrorMonitor>(
      "CSErrorMonitor", {Field("luaTolerateExceptionCount", &CSErrorMonitor::luaTolerateExceptionCount)});
  ComponentRegistry::Register<InGameProfiler>("InGameProfiler",
                                              {Field("m_fpsCheckInterval", &InGameProfiler::m_fpsCheckInterval)});
  ComponentRegistry::Register<PerformanceInfo>(
      "PerformanceInfo", {Field("m_fpsText", &PerformanceInfo::m_fpsText), Field("m_memText", &PerformanceInfo::m_memText),
                          Field("m_threadText", &PerformanceInfo::m_threadText),
                          Field("m_memThreadInfo", &PerformanceInfo::m_memThreadInfo),
                          Field("m_startWithFPSOnly", &PerformanceInfo::m_startWithFPSOnly),
                          Field("m_memCheckTime", &PerformanceInfo::m_memCheckTime)});
  ComponentRegistry::Register<MipmapChecker>(
      "MipmapChecker", {Field("m_tex128", &MipmapChecker::m_tex128), Field("m_tex256", &MipmapChecker::m_tex256),
                        Field("m_tex512", &MipmapChecker::m_tex512), Field("m_tex1024", &MipmapChecker::m_tex1024),
                        Field("m_tex2048", &MipmapChecker::m_tex2048), Field("m_tex4096", &MipmapChecker::m_tex4096)});
}
