/*
 * Turns error lines of the log into events for the BI service and keeps each one until the service
 * confirms it or has refused it too often. OnLog puts lines into an inbox under the log's lock;
 * DrainLogInbox gathers them as text, five to an event; EnQueueLog moves that text to sendLogQueue
 * and the journal. TrySendBI forms events into batches and posts them, and OnAnswer confirms,
 * splits, delays or sets aside the batch, finding it by its sequence because the queue may have
 * moved meanwhile. Init loads what earlier runs left in the journal, after the members every event
 * carries are set. The component registration for the diagnostics types is at the end.
 */
#include "diagnostics/cs_error_monitor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <utility>

#include "boot/base/project_config.h"
#include "content/addressable_loader.h"
#include "diagnostics/in_game_profiler.h"
#include "diagnostics/mipmap_checker.h"
#include "diagnostics/performance_info.h"
#include "diagnostics/window_description.h"
#include "engine/application.h"
#include "engine/component_registry.h"
#include "engine/player_prefs.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "gateway/net_lib_extend.h"
#include "gateway/net_lib_manager.h"
#include "platform/paths.h"
#include "services/platform_interface.h"

namespace {

using engine::Debug;
using engine::PlayerPrefs;

constexpr const char* kErrorEvent = "cserror";
constexpr const char* kLuaPrefix = "LuaException:";
constexpr const char* kForceRestartDesc = "force_restart_desc";
// The eleventh record of a text is still written and caps it; the twelfth is dropped.
constexpr int32_t kMaxRecordsPerText = 11;
constexpr int32_t kEntriesPerBatch = 5;
// Update lets 30 reachable frames pass and tries to send on the 31st.
constexpr int32_t kFramesBetweenSends = 30;
// What a request body adds around its events: {"data":[...],"c_time":N,"token":"..."}.
constexpr size_t kBodyFrameBytes = 64;

// A refusal is the service's verdict on this batch; anything else (no answer,
// a 5xx, "too many requests", "timeout") says the service is not taking
// anything at the moment.
bool IsRefusal(int32_t status) { return status >= 400 && status < 500 && status != 408 && status != 429; }
// Also inside the refusal range, so OnAnswer tests it first; a batch of one event cannot be split
// and goes on to count as refused.
constexpr int32_t kTooLarge = 413;

// Excludes rather than lists: each kind other than Warning and Log counts as an error.
bool IsErrorKind(platform::LogType type) { return type != platform::LogType::Warning && type != platform::LogType::Log; }

// Seconds since 1970-01-01 UTC, rounded to the nearest second.
int64_t ClientTime() {
  using namespace std::chrono;
  // Rounding can put the result up to half a second ahead of the clock: 10.6 gives 11.
  return static_cast<int64_t>(std::llround(duration<double>(system_clock::now().time_since_epoch()).count()));
}

void LogIfEnabled(const std::string& line) {
  if (ProjectConfig::IS_LOG_ENABLED()) Debug::Log(line);
}

// The window template's text through the asset loader, instantiated under `parent`.
void LoadWindowTemplate(const std::string& key, engine::Transform* parent,
                              std::function<void(engine::SceneObject*)> loaded) {
  // The parent may be destroyed while the asset loads, so the callback holds a Ref and tests it
  // instead of a raw pointer.
  engine::Ref<engine::Transform> keptParent = parent;
  AddressableLoader::LoadAsset<engine::TextAsset>(key, {}, [key, keptParent, loaded = std::move(loaded)](engine::TextAsset* asset) {
    if (!asset || !keptParent) {
      Debug::LogError("[CSErrorLog]the force-restart window " + key + " could not be loaded");
      loaded(nullptr);
      return;
    }
    // The text has to be read before Release gives the asset back.
    engine::SceneObject* window = engine::InstantiateJson(asset->text(), keptParent.Get(), key);
    AddressableLoader::Release(asset);
    loaded(window);
  });
}

}  // namespace

// The log's handler captures this object, so the subscription must not outlive it. OnDestroy
// zeroes the id once it has unsubscribed, which leaves nothing to do here in that case.
CSErrorMonitor::~CSErrorMonitor() {
  if (logSubscription_) platform::Logger::Unsubscribe(logSubscription_);
}

void CSErrorMonitor::Init() {
  if (Initialized()) return;
  AddLogIgnorePrefix("HTTP/1.1 404 Not Found");
  strBIUrl = NetLibManager::GetVantixBIUrl();
  logSubscription_ = platform::Logger::Subscribe(
      [this](std::string_view message, std::string_view stack, platform::LogType type) { OnLog(message, stack, type); });
  // Must come before RecoverErrorLogs, which can queue an event built from these members.
  SetOnceMembers();
  RecoverErrorLogs();
}

void CSErrorMonitor::AddLogIgnorePrefix(const std::string& prefix) {
  // Every message starts with an empty prefix, so accepting one would silence the whole log.
  if (prefix.empty()) return;
  mapIgnorePrefix.try_emplace(prefix, true);
  // A capped text the prefix now covers is ignored, not counted, from here on.
  std::unique_lock hold = platform::Logger::HoldWrites();
  // OnLog counts Lua lines of a capped text without looking at the prefixes. Only when the text
  // leaves the set do its lines reach the prefix test in CollectLogMessage again.
  cappedTexts_.Clear();
}

// Starts the error counting afresh: texts may be recorded eleven times again and the restart
// window may open again. Text already gathered and events already queued stay and are still sent.
void CSErrorMonitor::ResetDatas() {
  DrainLogInbox();  // lines of the run that ends count for it
  cacheLogStrMap.clear();
  {
    std::unique_lock hold = platform::Logger::HoldWrites();
    cappedTexts_.Clear();
    droppedLuaLines_ = 0;
  }
  luaExceptionCount = 0;
  errorWindowOpened = false;
}

// --- Collecting ---

// Runs under the log's lock, on the thread that logged: only hands the line
// over, or drops a line of a capped text, which would be recorded no more.
void CSErrorMonitor::OnLog(std::string_view message, std::string_view stack, platform::LogType type) {
  if (!IsErrorKind(type)) return;
  if (cappedTexts_.Contains(message)) {
    if (message.starts_with(kLuaPrefix)) {
      ++droppedLuaLines_;
      // Raised although no entry was added, or DrainLogInbox would return early and the dropped
      // Lua lines would stay uncounted.
      hasLines_.store(true, std::memory_order_release);
    }
    return;
  }
  // inboxCount_, not the vector's size, says how many entries are live. Older entries stay in
  // place so that their string buffers are used again.
  if (inboxCount_ == inbox_.size()) inbox_.emplace_back();
  LogEntry& e = inbox_[inboxCount_++];
  e.message.assign(message);
  e.stack.assign(stack);
  e.type = type;
  hasLines_.store(true, std::memory_order_release);
}

// Swaps the inbox with collecting_ under the lock and does the slow work after releasing it, so
// threads that log wait only for the swap. CapText, reached from that work, takes the same lock
// itself.
void CSErrorMonitor::DrainLogInbox() {
  if (draining_) return;  // a line logged while collecting waits for the next drain
  // Most frames log nothing: no lock for them.
  if (!hasLines_.load(std::memory_order_acquire)) return;
  draining_ = true;
  size_t count;
  int32_t droppedLua;
  {
    std::unique_lock hold = platform::Logger::HoldWrites();
    std::swap(inbox_, collecting_);
    count = inboxCount_;
    inboxCount_ = 0;
    droppedLua = std::exchange(droppedLuaLines_, 0);
    // Relaxed order is enough: OnLog raises the flag under this same lock, so a line is either in
    // the swapped inbox or raises the flag again afterwards.
    hasLines_.store(false, std::memory_order_relaxed);
  }
  if (droppedLua > 0) CountLuaExceptions(droppedLua);
  // Bounded by count because collecting_ can hold old entries beyond it.
  for (size_t i = 0; i < count; ++i) CollectLogMessage(collecting_[i].message, collecting_[i].stack, collecting_[i].type);
  draining_ = false;
}

// Further lines of the text are dropped by the log's handler (those of a text
// the cache forgets later are dropped here, as before it was capped).
void CSErrorMonitor::CapText(const std::string& message) {
  std::unique_lock hold = platform::Logger::HoldWrites();
  cappedTexts_.Put(message);
}

// The window opens when the total exceeds the tolerance, not when it reaches it: with a tolerance
// of 3 the fourth Lua exception opens it.
void CSErrorMonitor::CountLuaExceptions(int32_t count) {
  luaExceptionCount += count;
  if (luaExceptionCount > luaTolerateExceptionCount) OpenForceRestartWindow(kForceRestartDesc);
}

void CSErrorMonitor::CollectLogMessage(const std::string& message, const std::string& stack, platform::LogType type) {
  if (!IsErrorKind(type)) return;
  for (const auto& [prefix, ignored] : mapIgnorePrefix)
    if (message.starts_with(prefix)) return;
  const bool fromLua = message.starts_with(kLuaPrefix);
  // Counted before the per-text limit, so a Lua error that repeats beyond its eleven records still
  // moves the total towards the restart window. Lines with an ignored prefix have returned already
  // and do not count.
  CountLuaExceptions(fromLua ? 1 : 0);

  // A text seen for the first time starts at 0; the reference lets the increment below update the
  // map directly.
  int32_t& recorded = cacheLogStrMap.try_emplace(message, 0).first->second;
  if (recorded >= kMaxRecordsPerText) return;
  if (++recorded == kMaxRecordsPerText) CapText(message);

  // Marks where this entry begins, so that the journal gets this entry alone and not the text
  // gathered before it.
  const size_t entryStart = logContentStr.size();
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
  // Written before the event can be closed below: making an event takes over the journal's pending
  // lines, and this one has to be among them.
  if (JournalReady()) journal_.AppendLine(std::string_view(logContentStr).substr(entryStart));
  if (++logContentNum == kEntriesPerBatch) EnQueueLog(kErrorEvent, "", "");
}

// --- Queueing ---

void CSErrorMonitor::SetOnceMembers() {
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
  // Until a user id is set, the one stored in the preferences is used, or 0 if there is none.
  const int32_t user = userId > 0 ? userId : PlayerPrefs::GetInt(ProjectConfig::UserIdKey(), 0);
  jsonDict.Set("userid", std::to_string(user));
  jsonDict.Set("cs_time", GetServerTime());
  jsonDict.Set("app_version", ProjectConfig::CLIENT_CODE_VERSION());
  jsonDict.Set("network", std::to_string(static_cast<int>(engine::Application::internetReachability())));
}

// Closes the gathered text into one event and does nothing when no entry is gathered. The event
// enters the queue as an entry of its own without a batch; FormBatchAt joins such entries when
// they are about to be sent.
void CSErrorMonitor::EnQueueLog(const std::string& strEvent, const std::string& strAction, const std::string& strScene) {
  if (logContentNum == 0) return;
  jsonDict.Set("event", strEvent);
  // jsonDict is kept from event to event, so an empty action or scene has to be taken out, or the
  // previous event's value would go along with this one.
  jsonDict.SetOrRemove("action", strAction);
  jsonDict.SetOrRemove("scene", strScene);
  jsonDict.Exchange("msg", logContentStr);  // the batch's text moves; its buffer comes back for the next
  // After the exchange this string holds the previous event's text, which must not run into the
  // next one.
  logContentStr.clear();
  logContentNum = 0;
  SetEventMembers();
  ReqData& queued = sendLogQueue.emplace_back();
  queued.messageList.push_back(jsonDict.Text());
  queued.eventSeqs.push_back(NewEvent(queued.messageList.back()));
  LogIfEnabled("[CSErrorLog]step.enqueue log");
}

void CSErrorMonitor::SendBIInfo(const std::string& strEvent, const std::string& strAction, const std::string& strScene,
                                const std::string& msg) {
  // Lines logged so far are collected and closed as an error event first. They keep their place
  // ahead of this event, and the assignment to logContentStr below would otherwise overwrite them.
  DrainLogInbox();
  EnQueueLog(kErrorEvent, "", "");
  logContentStr = msg;
  logContentNum = 1;
  EnQueueLog(strEvent, strAction, strScene);
  LogIfEnabled("[CSErrorLog]添加一条待发送的BIInfo, event = " + strEvent + ", scene = " + strScene +
               ", action = " + strAction + ", msg = " + msg);
}

uint64_t CSErrorMonitor::ReserveEventSeq() {
  // Gathered lines would take the next sequence themselves. If 7 is next and lines are waiting,
  // they become event 7 and the caller is given 8, which holds as long as nothing else is queued
  // before EnQueueDurable.
  EnQueueLog(kErrorEvent, "", "");
  return JournalReady() ? journal_.NextEventSeq() : 0;
}

// Like SendBIInfo without collecting first, so the event gets the sequence ReserveEventSeq named.
uint64_t CSErrorMonitor::EnQueueDurable(const std::string& strEvent, const std::string& strAction,
                                        const std::string& strScene, const std::string& msg) {
  EnQueueLog(kErrorEvent, "", "");
  logContentStr = msg;
  logContentNum = 1;
  EnQueueLog(strEvent, strAction, strScene);
  // 0 means only that the event is not known to be on the device; it remains in the queue and is
  // still sent.
  if (!JournalReady() || !journal_.Sync(true)) return 0;
  return sendLogQueue.back().eventSeqs.back();
}

// An event that was sent but not answered counts as queued, since entries leave the queue only
// once confirmed or set aside.
bool CSErrorMonitor::HasQueued(uint64_t eventSeq) const {
  for (const ReqData& r : sendLogQueue)
    if (std::find(r.eventSeqs.begin(), r.eventSeqs.end(), eventSeq) != r.eventSeqs.end()) return true;
  return false;
}

// --- The journal ---

bool CSErrorMonitor::JournalReady() {
  if (!journalTried_ && keepJournal) {
    // Set before the attempt, so a journal that fails to open is not tried again in this run.
    journalTried_ = true;
    const std::string& folder = platform::WritableDataFolder();
    if (folder.empty() || !journal_.Open(folder))
      Debug::LogError("[CSErrorLog]the report journal could not be opened: reports live in memory only");
    // Read before this run appends anything, these two values separate what earlier runs left from
    // what this run adds. If the next sequence is 12, events below 12 are to be recovered and
    // those from 12 on are in the queue already.
    recoveredLines_ = journal_.PendingLines().size();
    recoveredEventsEnd_ = journal_.NextEventSeq();
  }
  return journal_.IsOpen();
}

uint64_t CSErrorMonitor::NewEvent(const std::string& text) {
  // Without a journal the number comes from a counter in memory and identifies the event within
  // this run only.
  return JournalReady() ? journal_.AppendEvent(text) : localEvent_++;
}

uint64_t CSErrorMonitor::NewBatch(uint64_t messageId, const std::vector<uint64_t>& events) {
  return JournalReady() ? journal_.AppendBatch(messageId, events) : localBatch_++;
}

double CSErrorMonitor::Now() const {
  if (Clock) return Clock();
  // A steady clock, because the waits compare two readings and must not shift when the device's
  // date is changed.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CSErrorMonitor::Backoff(int32_t count) {
  static std::mt19937 random{std::random_device{}()};
  // Doubles from the base with each failure up to the cap; count starts at 1. With a base of 2 and
  // a cap of 60, the fourth failure gives 16 and the sixth 64, cut to 60. Limiting count to 40
  // bounds the exponent. The random factor then picks a wait between half of that and all of it,
  // so that devices do not retry in step.
  const double full = std::min(backoffCapSeconds, backoffBaseSeconds * std::ldexp(1.0, std::min(count, 40) - 1));
  return full * std::uniform_real_distribution<double>(0.5, 1.0)(random);
}

// --- Sending ---

void CSErrorMonitor::SendHttpReq(ReqData& reqData, std::function<void(const SendAnswer&)> callback) {
  body_.clear();
  AppendRequestBody(body_, reqData.messageList, ClientTime(), ProjectConfig::GAME_TOKEN());
  // With nothing to send the batch is reported as delivered, which lets Confirm remove it instead
  // of retrying it forever.
  if (body_.empty()) return callback({true, 0, 0});
  NetLibManager* gateway = NetLibManager::Instance.Get();
  // Status 0 is not a refusal, so a missing gateway delays sending without counting against the
  // batch. The callback runs here before SendHttpReq returns, and callers must allow for that.
  if (!gateway) return callback({false, 0, 0});

  // A batch that has a message id keeps it, so each attempt reaches the service under the same id.
  NetLib::HttpRequestCtx* req = reqData.messageId != 0
                                    ? gateway->CreateHttpRequest(reqData.messageId, strBIUrl, "POST", kRequestTimeoutMs)
                                    : gateway->CreateHttpRequest(strBIUrl, "POST", kRequestTimeoutMs);
  reqData.messageId = req->MessageId;
  req->SetHeader(ProjectConfig::NET_CLIENT_HEADER_KEY(),
                 ProjectConfig::GenerateClientHeader(ProjectConfig::CLIENT_CODE_VERSION()) + ";app(0)");
  req->SetHeader("X-Message-Id", std::to_string(req->MessageId));
  // The identity a service deduplicates on: unique across installs and resets, the same for every attempt.
  if (reqData.batchSeq != 0 && journal_.IsOpen()) req->SetHeader("X-Batch-Id", journal_.BatchIdentity(reqData.batchSeq));
  // The request gets its own copy of the bytes: body_ is refilled by the next request, and a
  // forced round sends several in a row.
  req->AppendBody(std::make_shared<std::vector<uint8_t>>(body_.begin(), body_.end()), static_cast<int32_t>(body_.size()));
  // The answer may come after this component is destroyed. The callback passed in uses a plain
  // pointer to it, so it runs only while this reference still holds.
  engine::Ref<CSErrorMonitor> self = this;
  const uint64_t id = req->MessageId;
  NetLibExtend::SetCallback(*req, [self, id, callback = std::move(callback)](NetLib::HttpResponseCtx& resp) {
    if (self) callback({resp.Rcode == NetLib::ResultCode::Succeeded, id, resp.Status});
    return true;
  });
  if (ProjectConfig::IS_TEST_MODE())
    testCacheLogStringBuider += "\n------------割以永治-------------\n" + std::to_string(id) + "->" + body_;
  // Without a running engine nothing would ever answer: the callback sees the request discarded.
  if (!req->Send()) gateway->DiscardHttpRequest(req);
}

// Joins the unbatched entries from index onwards into one batch that takes their place, and stops
// at the first entry already in a batch. The entry at index must itself be unbatched, or the erase
// range below would be inverted.
void CSErrorMonitor::FormBatchAt(size_t index) {
  ReqData batch;
  size_t bytes = kBodyFrameBytes, end = index;
  while (end < sendLogQueue.size() && sendLogQueue[end].batchSeq == 0 && batch.eventSeqs.size() < kMaxEventsPerBatch) {
    ReqData& lone = sendLogQueue[end];
    size_t added = 0;
    for (const std::string& m : lone.messageList) added += m.size() + 1;
    // The first entry is taken whatever its size, or an event above the limit could not leave at
    // all. With a limit of 1000, one event of 500 bytes brings the total to 64 + 501 = 565; a
    // second would make 1066 and waits for the next batch.
    if (end > index && bytes + added > kMaxBodyBytes) break;
    bytes += added;
    for (std::string& m : lone.messageList) batch.messageList.push_back(std::move(m));
    batch.eventSeqs.insert(batch.eventSeqs.end(), lone.eventSeqs.begin(), lone.eventSeqs.end());
    ++end;
  }
  // The message id is drawn before NewBatch, because the journal records it with the batch.
  if (NetLibManager* gateway = NetLibManager::Instance.Get()) batch.messageId = gateway->GenerateMessageId();
  batch.batchSeq = NewBatch(batch.messageId, batch.eventSeqs);
  sendLogQueue.erase(sendLogQueue.begin() + static_cast<std::ptrdiff_t>(index + 1),
                     sendLogQueue.begin() + static_cast<std::ptrdiff_t>(end));
  sendLogQueue[index] = std::move(batch);
}

void CSErrorMonitor::SendBatch(ReqData& batch, bool forced) {
  // An answer that comes at once may erase the queue's entry while SendHttpReq is still using it,
  // so it works on a copy.
  ReqData attempt = batch;
  const uint64_t seq = batch.batchSeq;
  SendHttpReq(attempt, [this, seq, forced](const SendAnswer& answer) { OnAnswer(seq, answer, forced); });
}

void CSErrorMonitor::TrySendBI(bool bForce) {
  DrainLogInbox();
  if (!bForce) {
    // One ordinary request is under way at a time, and nextSendAt_ holds back all batches after a
    // failure of the service.
    if (isSending || sendLogQueue.empty() || Now() < nextSendAt_) return;
    // The first batch not waiting out its own refusals: one refused batch never holds back the rest.
    const double now = Now();
    size_t index = 0;
    while (index < sendLogQueue.size() && batchStates_[sendLogQueue[index].batchSeq].notBefore > now) ++index;
    if (index == sendLogQueue.size()) return;
    if (sendLogQueue[index].batchSeq == 0) FormBatchAt(index);
    // The batch and its identity are on the device before it leaves.
    journal_.Sync(true);
    // Set before sending: an immediate answer clears the flag inside SendBatch, and setting it
    // afterwards would block ordinary sends for good.
    isSending = true;
    SendBatch(sendLogQueue[index], false);
    return;
  }

  // A forced send is used when the application may not come back, so even fewer than five entries
  // become an event. It ignores the waits and a request under way, so a batch can be out twice;
  // both attempts carry the same batch sequence.
  EnQueueLog(kErrorEvent, "", "");
  if (sendLogQueue.empty()) return;
  for (size_t i = 0; i < sendLogQueue.size(); ++i)
    if (sendLogQueue[i].batchSeq == 0) FormBatchAt(i);
  journal_.Sync(true);
  Debug::Log("[CSErrorLog]step.force send 强制发送所有ErrorLog,并保存到PlayerPrefs");
  // Copied first: an answer that comes at once changes the queue.
  const std::vector<ReqData> round(sendLogQueue.begin(), sendLogQueue.end());
  for (const ReqData& batch : round) {
    ReqData attempt = batch;
    SendBatch(attempt, true);
  }
}

void CSErrorMonitor::OnAnswer(uint64_t batchSeq, const SendAnswer& answer, bool forced) {
  // Only ordinary sends set the flag, so the answer to a forced one must not clear it while an
  // ordinary request is still out.
  if (!forced) isSending = false;
  auto it = std::find_if(sendLogQueue.begin(), sendLogQueue.end(), [batchSeq](const ReqData& r) { return r.batchSeq == batchSeq; });
  if (it == sendLogQueue.end()) return;  // another attempt of the batch was confirmed already
  const size_t index = static_cast<size_t>(it - sendLogQueue.begin());
  if (answer.ok) return Confirm(index, it->messageId, forced);
  if (answer.status == kTooLarge && it->eventSeqs.size() > 1) return Split(index);
  if (IsRefusal(answer.status)) return Refused(index);
  // The fault is taken to lie with the service, so the wait applies to the whole queue, and the
  // batch stays where it is for the next attempt.
  ++failures_;
  nextSendAt_ = Now() + Backoff(failures_);
  Debug::Log("[CSErrorLog]step.send callback收到一条普通ErrorLog请求回复，失败，messageId = " + std::to_string(it->messageId));
}

void CSErrorMonitor::Confirm(size_t index, uint64_t messageId, bool forced) {
  // Moved out before the erase, since the batch's sequences are needed to the end of this method.
  const ReqData batch = std::move(sendLogQueue[index]);
  sendLogQueue.erase(sendLogQueue.begin() + static_cast<std::ptrdiff_t>(index));
  batchStates_.erase(batch.batchSeq);
  // One success shows that the service is answering, so the common wait ends; other refused
  // batches keep their own.
  failures_ = 0;
  nextSendAt_ = 0;
  if (journal_.IsOpen()) {
    journal_.AppendConfirmed(batch.batchSeq);
    journal_.CompactIfWorthIt();
  }
  const std::string id = std::to_string(messageId);
  if (!forced) {
    Debug::Log("[CSErrorLog]step.send callback 收到一条普通ErrorLog请求回复，成功，messageId = " + id);
  } else if (!cacheSentLogMessageIdsMap.contains(messageId)) {
    cacheSentLogMessageIdsMap[messageId] = true;
    Debug::Log("[CSErrorLog]step.force send callback 收到一条Force ErrorLog请求回复，messageId = " + id);
  }
  // Told last, when queue and journal no longer hold the batch, so a handler that calls HasQueued
  // gets the settled state.
  if (OnEventConfirmed)
    for (uint64_t seq : batch.eventSeqs) OnEventConfirmed(seq);
}

// The service took the body as too large: each half becomes a batch of its own, with a new identity.
void CSErrorMonitor::Split(size_t index) {
  ReqData whole = std::move(sendLogQueue[index]);
  batchStates_.erase(whole.batchSeq);
  // Needs at least two events so that neither half is empty; five become two and three. A half
  // that is still too large is split again, down to single events.
  const size_t half = whole.eventSeqs.size() / 2;
  ReqData parts[2];
  for (size_t i = 0; i < whole.eventSeqs.size(); ++i) {
    ReqData& part = parts[i < half ? 0 : 1];
    part.messageList.push_back(std::move(whole.messageList[i]));
    part.eventSeqs.push_back(whole.eventSeqs[i]);
  }
  NetLibManager* gateway = NetLibManager::Instance.Get();
  for (ReqData& part : parts) {
    if (gateway) part.messageId = gateway->GenerateMessageId();
    part.batchSeq = NewBatch(part.messageId, part.eventSeqs);
  }
  // The second half takes the old place and the first goes in before it, which keeps the events in
  // order.
  sendLogQueue[index] = std::move(parts[1]);
  sendLogQueue.insert(sendLogQueue.begin() + static_cast<std::ptrdiff_t>(index), std::move(parts[0]));
  Debug::LogWarning("[CSErrorLog]a report of " + std::to_string(whole.eventSeqs.size()) +
                    " events was too large for the service and was split");
}

void CSErrorMonitor::Refused(size_t index) {
  ReqData& batch = sendLogQueue[index];
  BatchState& state = batchStates_[batch.batchSeq];
  // Only this batch waits, for longer after each refusal. If kMaxRefusals were 3, the first two
  // refusals would end here and the third would go on to set the batch aside.
  if (++state.refusals < kMaxRefusals) {
    state.notBefore = Now() + Backoff(state.refusals);
    return;
  }
  // If the journal cannot record it, the batch stays queued and waits. Its count is already at the
  // limit, so the next refusal tries to set it aside again.
  if (journal_.IsOpen() && !journal_.SetAside(batch.batchSeq)) {
    state.notBefore = Now() + Backoff(state.refusals);
    return;
  }
  // Taken now, because batch refers into the queue and is gone after the erase below.
  const int32_t count = static_cast<int32_t>(batch.eventSeqs.size());
  const bool onlyCounts = std::all_of(batch.messageList.begin(), batch.messageList.end(), [](const std::string& m) {
    return m.find("\"event\":\"" + SetAsideEvent + "\"") != std::string::npos;
  });
  Debug::LogWarning("[CSErrorLog]a report of " + std::to_string(count) + " events refused " +
                    std::to_string(kMaxRefusals) + " times was set aside, messageId = " + std::to_string(batch.messageId));
  batchStates_.erase(batch.batchSeq);
  sendLogQueue.erase(sendLogQueue.begin() + static_cast<std::ptrdiff_t>(index));
  setAside_ += count;
  // The count is reported, unless what was refused was only such counts (no report about reports without end).
  if (!onlyCounts) SendBIInfo(SetAsideEvent, "refused", "", std::to_string(count));
}

// --- Recovery ---

void CSErrorMonitor::RecoverErrorLogs() {
  if (recovered_) return;  // the journal is read once per run
  recovered_ = true;
  if (JournalReady()) {
    std::deque<ReqData> recovered;
    std::map<uint64_t, size_t> batchIndex;
    for (const auto& [seq, text] : journal_.Events()) {
      // Stopping here relies on the events coming in ascending sequence.
      if (seq >= recoveredEventsEnd_) break;  // queued by this run before Init: in the queue already
      const uint64_t batchSeq = journal_.BatchOf(seq);
      // Events that had left as one batch are put together again under the same batch sequence and
      // message id, so that the service can recognise a repeat. Events that were in no batch stay
      // single and are formed into one when sent.
      if (batchSeq != 0 && batchIndex.contains(batchSeq)) {
        ReqData& batch = recovered[batchIndex[batchSeq]];
        batch.messageList.push_back(text);
        batch.eventSeqs.push_back(seq);
        continue;
      }
      ReqData& entry = recovered.emplace_back();
      entry.messageList.push_back(text);
      entry.eventSeqs.push_back(seq);
      if (batchSeq != 0) {
        entry.batchSeq = batchSeq;
        entry.messageId = journal_.Batches().at(batchSeq).messageId;
        batchIndex[batchSeq] = recovered.size() - 1;
      }
    }
    for (const ReqData& r : recovered)
      Debug::Log("[CSErrorLog]step.recover 恢复一条待发送的ErrorLog, messageId = " + std::to_string(r.messageId));
    if (recovered.empty() && journal_.PendingLines().empty()) Debug::Log("[CSErrorLog]step.recover 没有需要恢复的ErrorLog");
    // Going backwards while pushing to the front keeps the order, and places the recovered entries
    // ahead of those this run has queued.
    for (auto it = recovered.rbegin(); it != recovered.rend(); ++it) sendLogQueue.push_front(std::move(*it));
    // Lines gathered by a run that ended before it had five: that run is over, so they are its last error event.
    if (recoveredLines_ > 0) {
      // A copy, because queueing the event below changes the journal's own list. With three
      // recovered lines out of four, the first three become the event and the fourth, from this
      // run, is appended again as pending.
      const std::vector<std::string> all = journal_.PendingLines();
      // EnQueueLog works on these two members, so this run's own text steps aside and is put back
      // afterwards.
      const std::string own = std::exchange(logContentStr, {});
      const int32_t ownCount = std::exchange(logContentNum, 0);
      for (size_t i = 0; i < recoveredLines_ && i < all.size(); ++i) logContentStr += all[i];
      logContentNum = static_cast<int32_t>(recoveredLines_);
      EnQueueLog(kErrorEvent, "", "");
      // The event took every pending line: this run's own go back in as pending.
      for (size_t i = recoveredLines_; i < all.size(); ++i) journal_.AppendLine(all[i]);
      logContentStr = own;
      logContentNum = ownCount;
      recoveredLines_ = 0;
    }
  }
  MigrateSavedErrorLogs();
}

// An older install kept unconfirmed batches in the preferences: they move into the journal once.
void CSErrorMonitor::MigrateSavedErrorLogs() {
  const std::string saved = PlayerPrefs::GetString(SavedErrorLogsKey);
  if (saved.empty() || !journal_.IsOpen()) return;
  // If a run ended after the journal was written but before the preferences were cleared, the mark
  // stops the batches from being taken over twice; only the deletion is repeated.
  if (!journal_.Migrated()) {
    std::map<uint64_t, bool> confirmed;
    try {
      const std::string ids = PlayerPrefs::GetString(SavedErrorLogMessageIdsKey);
      if (!ids.empty()) confirmed = MessageIdsFromJson(ids);
    } catch (const ReqDataError& e) {
      Debug::LogError(std::string("[CSErrorLog]step.recover the confirmed message ids are unreadable and were dropped: ") + e.what());
    }
    std::vector<ReqData> batches;
    try {
      batches = SavedBatchesFromJson(saved);
    } catch (const ReqDataError& e) {
      Debug::LogError(std::string("[CSErrorLog]step.recover the saved ErrorLog is unreadable and was dropped: ") + e.what());
    }
    for (ReqData& batch : batches) {
      const std::string id = std::to_string(batch.messageId);
      // An id of 0 means the batch had none, so it is not looked up among the confirmed ones.
      if (batch.messageList.empty() || (batch.messageId != 0 && confirmed.contains(batch.messageId))) {
        Debug::Log("[CSErrorLog]step.recover 本条已发送成功，无需恢复， messageId = " + id);
        continue;
      }
      for (const std::string& m : batch.messageList) batch.eventSeqs.push_back(journal_.AppendEvent(m));
      // It keeps the message id it may have reached the service under.
      batch.batchSeq = journal_.AppendBatch(batch.messageId, batch.eventSeqs);
      sendLogQueue.push_back(std::move(batch));
      Debug::Log("[CSErrorLog]step.recover 恢复一条待发送的ErrorLog, messageId = " + id);
    }
    journal_.AppendMigrated();
    if (!journal_.Sync(true)) return;  // the preferences keep them until the journal does
  }
  PlayerPrefs::DeleteKey(SavedErrorLogsKey);
  PlayerPrefs::DeleteKey(SavedErrorLogMessageIdsKey);
  if (!PlayerPrefs::Save()) Debug::LogWarning("[CSErrorLog]the preferences could not be saved");
}

// --- Server time and the force-restart window ---

std::string CSErrorMonitor::GetServerTime() {
  if (serverTimeDelta == 0) return "0";
  int32_t seconds = static_cast<int32_t>(engine::Time::realtimeSinceStartup());
  // Keeps the reported time from running backwards: after a reading of 120, one of 90 still counts
  // as 120.
  if (lastRecordCpuTime > seconds) seconds = lastRecordCpuTime;
  lastRecordCpuTime = seconds;
  // Widened to 64 bits before adding, as the sum could exceed the range of int32_t.
  return std::to_string(static_cast<int64_t>(serverTimeDelta) + seconds);
}

void CSErrorMonitor::OpenForceRestartWindow(const std::string& descKey) {
  CSErrorMonitor* monitor = Instance.Get();
  if (!monitor || monitor->errorWindowOpened) return;
  // Set before loading, since the window may arrive later and further errors must not open a
  // second one. A failed load leaves it set until ResetDatas.
  monitor->errorWindowOpened = true;
  const WindowLoaderFn& load = WindowLoader ? WindowLoader : WindowLoaderFn(&LoadWindowTemplate);
  load(ForceRestartWindowKey, &monitor->transform(), [descKey](engine::SceneObject* window) {
    if (!window) return;
    window->transform().SetLocalPosition({});
    window->transform().SetLocalRotation(engine::Quat::Identity());
    if (auto* w = window->GetComponentInChildren<WindowDescription>(true)) w->SetDescText(descKey);
  });
}

// --- Frames and the application's life ---

bool CSErrorMonitor::NetworkReachable() const {
  // The gateway has read the reachability this frame already; asking again costs a settings lookup.
  if (NetLibManager* gateway = NetLibManager::Instance.Get(); gateway && gateway->Initialized())
    return gateway->LastNetworkStatus != 0;
  // Asked directly only while there is no initialised gateway.
  return engine::Application::internetReachability() != engine::NetworkReachability::NotReachable;
}

void CSErrorMonitor::EndFrame() {
  DrainLogInbox();
  // Synced once at the end of the frame, however many lines it brought.
  if (journal_.Dirty()) journal_.Sync();
}

void CSErrorMonitor::Update() {
  if (!Initialized()) return;
  DrainLogInbox();
  // What the last frame left unsynced (a host that does not call EndFrame) is synced now.
  if (journal_.Dirty()) journal_.Sync();
  // Only sending depends on the network; lines have been collected and journaled above, so they
  // are kept while offline. Unreachable frames do not advance the count either.
  if (!NetworkReachable()) return;
  if (frameCount < kFramesBetweenSends) {
    ++frameCount;
    return;
  }
  frameCount = 0;
  TrySendBI(false);
}

void CSErrorMonitor::OnApplicationPause(bool paused) {
  // A paused application may be ended without another call, so what is queued goes out now.
  // Instances other than the current one send nothing.
  if (paused && Instance.Get() == this) TrySendBI(true);
}

void CSErrorMonitor::OnApplicationQuit() {
  if (Instance.Get() == this) TrySendBI(true);
}

void CSErrorMonitor::OnDestroy() {
  if (Instance.Get() != this) return;
  if (logSubscription_) {
    // Collects what has arrived before the handler is removed.
    DrainLogInbox();
    platform::Logger::Unsubscribe(logSubscription_);
    logSubscription_ = 0;
  }
  TrySendBI(true);
  // Closed last, because the forced send still writes events and batches to the journal. An answer
  // that comes later finds it closed, and Confirm then leaves it alone.
  journal_.Close();
}

// The quoted names are what the registry is given, separate from the C++ identifiers: renaming a
// member does not change the name it is registered under.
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
