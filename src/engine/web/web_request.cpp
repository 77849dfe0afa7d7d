/*
 * Runs HTTP transfers as a chain of asynchronous steps and hands each result to its completion
 * handler once. Start builds an Impl around the shared client's transfer, registers its time
 * limits with a single watcher thread, and lets Perform walk through sending, the response and the
 * reads. Finish stops the limits, closes the file and posts Complete to the main thread or a
 * worker pool, which takes the result over from Impl and frees it. Texture requests pass through a
 * background decode before MarkDone. Impl keeps its own request alive until Finish, so callers may
 * drop theirs.
 */
#include "engine/web/web_request.h"

#include <fcntl.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "engine/background.h"
#include "engine/main_thread.h"
#include "platform/worker_pool.h"

namespace engine::web {

using platform::net::AsyncOp;
using platform::net::HttpClient;
using platform::net::HttpClientError;
using platform::net::HttpErrorStatus;

namespace {

struct ClientSlot {
  std::mutex mutex;
  platform::net::HttpClientOptions options;
  std::shared_ptr<HttpClient> client;
};

ClientSlot& Slot() {
  // Never destroyed: requests still in flight at exit must not meet a dead client.
  static ClientSlot* slot = new ClientSlot;
  return *slot;
}

std::shared_ptr<HttpClient> SharedClient() {
  ClientSlot& s = Slot();
  std::lock_guard lock(s.mutex);
  if (!s.client) s.client = std::make_shared<HttpClient>(s.options);
  return s.client;
}

// "bytes START-END/TOTAL" → START; -1 when unreadable.
int64_t ContentRangeStart(std::string_view value) {
  constexpr std::string_view unit = "bytes ";
  if (value.substr(0, unit.size()) != unit) return -1;
  value.remove_prefix(unit.size());
  int64_t start = -1;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), start);
  if (ec != std::errc() || end == value.data() + value.size() || *end != '-') return -1;
  return start;
}

// write may take only part of the data, so the loop advances by what was taken; an interrupted
// call is repeated, and a zero or failed one ends in false with earlier bytes already in the file.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

using Clock = std::chrono::steady_clock;

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

}  // namespace

// A running request's time limits. The driver thread marks activity; the
// watcher aborts the transfer once a limit has passed. `mutex` orders the
// watcher's abort before the end of the exchange: once `ended` is set the
// transfer is never touched again from here.
struct WebRequest::Limits {
  Clock::time_point deadline = Clock::time_point::max();
  std::chrono::nanoseconds stall{0};
  // Starts at construction, so the stall limit also covers the wait for the response headers.
  std::atomic<int64_t> lastActivityNs{NowNs()};
  std::atomic<bool> timedOut{false};
  std::string reason;  // written by the watcher before its abort
  std::mutex mutex;
  bool ended = false;
  platform::net::HttpTransfer* transfer = nullptr;

  void MarkActivity() { lastActivityNs.store(NowNs(), std::memory_order_relaxed); }
  void End() {
    std::lock_guard lock(mutex);
    ended = true;
  }
  // The due time moves with each MarkActivity; a stall of zero or less gives time_point::max(),
  // which never comes due.
  Clock::time_point StallDue() const {
    if (stall.count() <= 0) return Clock::time_point::max();
    return Clock::time_point(std::chrono::nanoseconds(lastActivityNs.load(std::memory_order_relaxed))) + stall;
  }
  Clock::time_point Due() const { return std::min(deadline, StallDue()); }

  // True when this entry is finished with (timed out or ended).
  bool CheckAt(Clock::time_point now) {
    std::lock_guard lock(mutex);
    if (ended) return true;
    if (now < Due()) return false;
    reason = now >= deadline ? "request timed out"
                             : "no byte arrived for " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(stall).count()) + " ms";
    // reason is complete before the flag goes up, and Fail reads it only after seeing the flag, so
    // the two threads never meet over the string.
    timedOut = true;
    // Aborting under mutex makes End wait for it, so Finish cannot go on to release the transfer
    // in the middle of the call.
    transfer->Abort();
    return true;
  }
};

namespace {

// One thread watches every request's limits, so a limit holds whether frames
// run or not and costs nothing per frame.
class LimitWatcher {
 public:
  static LimitWatcher& Shared() {
    // Never destroyed: requests may still end while the process exits.
    static LimitWatcher* watcher = new LimitWatcher;
    return *watcher;
  }

  void Watch(std::shared_ptr<WebRequest::Limits> limits) {
    std::lock_guard lock(mutex_);
    // The thread starts with the first limited request; Run needs mutex_, so it sees the new entry
    // once this call returns.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    entries_.push_back(std::move(limits));
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (entries_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto now = Clock::now();
      // The sleep is at most 100 ms and shorter when a limit is nearer: with 30 ms left it waits
      // 30. The cap also means entries of ended requests are dropped soon, although End wakes
      // nobody.
      auto next = now + std::chrono::milliseconds(100);
      std::erase_if(entries_, [&](const auto& e) { return e->CheckAt(now); });
      // Due is read without the entry's mutex, which works because deadline and stall are fixed
      // before Watch and the activity time is atomic.
      for (const auto& e : entries_) next = std::min(next, e->Due());
      wake_.wait_until(lock, next);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<std::shared_ptr<WebRequest::Limits>> entries_;
  std::thread thread_;
};

}  // namespace

const char* WebStatusName(WebStatus status) {
  switch (status) {
    case WebStatus::InProgress: return "in progress";
    case WebStatus::Success: return "success";
    case WebStatus::HttpError: return "HTTP error";
    case WebStatus::ConnectionError: return "connection error";
    case WebStatus::Timeout: return "timeout";
    case WebStatus::Aborted: return "aborted";
    case WebStatus::FileError: return "file error";
    case WebStatus::TooLarge: return "body too large";
    case WebStatus::BadResume: return "bad resume";
    case WebStatus::DecodeError: return "not an image";
  }
  return "unknown";
}

void ConfigureClient(platform::net::HttpClientOptions options) {
  ClientSlot& s = Slot();
  std::lock_guard lock(s.mutex);
  s.options = std::move(options);
  s.client.reset();  // requests in flight keep the old one until they end
}

HttpClient& Client() { return *SharedClient(); }

// Runs the transfer's steps with the exactly-once loop of the platform's
// begin/end contract: whichever of the starter and the completion callback
// loses the compare-and-swap on the pending handle continues the chain.
struct WebRequest::Impl {
  std::shared_ptr<HttpClient> client;  // declared first: outlives the transfer
  platform::net::HttpTransferPtr transfer;
  std::shared_ptr<WebRequest> keepAlive;
  GetOptions options;
  std::string method = "GET";
  std::string upload;  // PUT body; stays put until the write completed
  WebResult result;
  std::atomic<int64_t>* received = nullptr;
  std::shared_ptr<Limits> limits;  // null without time limits
  platform::net::AsyncCallback callback;
  std::atomic<AsyncOp*> pending{nullptr};
  AsyncOp* (Impl::*step)() = nullptr;
  std::vector<uint8_t> block = std::vector<uint8_t>(64 * 1024);
  int fd = -1;
  int64_t fileStart = 0;  // bytes kept in the target file before this body
  // GetTexture: the image's header is read as the body arrives, until it
  // names a size or turns out to be none a size can be read from.
  bool probeImage = false;
  ImageBudget imageBudget;

  ~Impl() { CloseFile(); }

  void Start() {
    callback = [this](AsyncOp* op) { OnComplete(op); };
    step = &Impl::StepSend;
    Perform();
  }

  void Perform() {
    for (;;) {
      // Each step passes this same value as the new operation's state, so starter and callback
      // compare against one common starting point.
      AsyncOp* previous = pending.load();
      AsyncOp* started = nullptr;
      try {
        started = (this->*step)();
      } catch (const HttpClientError& e) {
        // A step that throws leaves started null, so a failure ends in Finish like a normal end.
        Fail(e);
      } catch (const std::exception& e) {
        SetFailure(WebStatus::ConnectionError, e.what());
      }
      if (!started) break;
      AsyncOp* expected = previous;
      // If the swap succeeds the callback has yet to come and will continue the chain, perhaps
      // already on another thread, so nothing of this object may be touched after it. If it fails
      // the callback came first and stored the operation, and the loop runs the next step here.
      if (pending.compare_exchange_strong(expected, started)) return;
    }
    Finish();
  }

  void OnComplete(AsyncOp* op) {
    AsyncOp* expected = static_cast<AsyncOp*>(op->State());
    // Success means the starter has not stored the operation yet, so it is left to go on; failure
    // means it has already left, and this thread takes over.
    if (pending.compare_exchange_strong(expected, op)) return;
    Perform();
  }

  AsyncOp* StepSend() {
    if (method != "GET" && !upload.empty()) {
      step = &Impl::StepWrite;
      return transfer->BeginGetRequestStream(callback, pending.load());
    }
    step = &Impl::StepResponse;
    return transfer->BeginGetResponse(callback, pending.load());
  }

  // Like the steps after it, ends the operation that pending holds, names the next step, then
  // begins the next operation with pending as its state; an exception from these calls is caught
  // by Perform.
  AsyncOp* StepWrite() {
    transfer->EndGetRequestStream(pending.load());
    step = &Impl::StepWritten;
    return transfer->BeginWrite(reinterpret_cast<const uint8_t*>(upload.data()), upload.size(), callback, pending.load());
  }

  AsyncOp* StepWritten() {
    transfer->EndWrite(pending.load());
    transfer->CloseRequestStream();
    step = &Impl::StepResponse;
    return transfer->BeginGetResponse(callback, pending.load());
  }

  AsyncOp* StepResponse() {
    const auto& response = transfer->EndGetResponse(pending.load());
    MarkActivity();
    result.responseCode = response.Status();
    result.headers.assign(response.Headers().begin(), response.Headers().end());
    // The file is opened only now because the status decides whether its present content is kept.
    if (!options.toFile.empty() && !OpenTarget(response)) return nullptr;
    step = &Impl::StepRead;
    return transfer->BeginRead(block.data(), block.size(), callback, pending.load());
  }

  // Runs once per block and stays the current step until an empty read marks the end of the body.
  AsyncOp* StepRead() {
    size_t n = transfer->EndRead(pending.load());
    MarkActivity();
    if (n == 0) {
      // Success is set only after the sync, so a completed file download with syncFile has passed
      // fsync without error.
      if (fd >= 0 && options.syncFile && ::fsync(fd) != 0) return SetFailure(WebStatus::FileError, "cannot sync " + options.toFile);
      result.status = WebStatus::Success;
      return nullptr;
    }
    if (fd >= 0) {
      // Kept bytes count towards the limit: 900 kept, 50 received and a block of 100 make 1050,
      // which fails a limit of 1000 before the block is written. A negative limit means none.
      if (options.maxFileSize >= 0 && fileStart + result.bodyBytes + static_cast<int64_t>(n) > options.maxFileSize)
        return SetFailure(WebStatus::TooLarge, "body larger than the file limit");
      if (!WriteAll(fd, block.data(), n)) return SetFailure(WebStatus::FileError, "cannot write " + options.toFile);
    } else {
      if (result.body.size() + n > options.maxMemoryBody) return SetFailure(WebStatus::TooLarge, "body larger than the memory limit");
      result.body.append(reinterpret_cast<const char*>(block.data()), n);
      if (probeImage && !ImageFitsSoFar()) return nullptr;
    }
    result.bodyBytes += static_cast<int64_t>(n);
    // Published through an atomic in the WebRequest, because result itself belongs to the running
    // chain until Complete.
    received->store(result.bodyBytes);
    return transfer->BeginRead(block.data(), block.size(), callback, pending.load());
  }

  // An image whose header names more pixels than the budget ends the
  // transfer there: the rest of the body would only be thrown away.
  bool ImageFitsSoFar() {
    const HeaderSize header = ProbeImageSize({reinterpret_cast<const uint8_t*>(result.body.data()), result.body.size()});
    // The probe gets the whole body so far each time, so a header split across blocks is read once
    // enough has arrived.
    if (header.found == HeaderSize::Found::NeedMore) return true;
    probeImage = false;
    if (header.found == HeaderSize::Found::Unknown) return true;
    std::string refusal = BudgetRefusal(header.width, header.height, imageBudget);
    if (refusal.empty()) return true;
    SetFailure(WebStatus::TooLarge, std::move(refusal));
    return false;
  }

  // A 206 continues the file at the asked offset; anything else rewrites it.
  bool OpenTarget(const platform::net::HttpResponse& response) {
    // No O_TRUNC: a 206 must find the earlier bytes still there, and the ftruncate below does the
    // cutting for both cases.
    fd = ::open(options.toFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return SetFailure(WebStatus::FileError, "cannot open " + options.toFile + ": " + std::strerror(errno)), false;
    int64_t keep = 0;
    if (response.Status() == 206) {
      if (options.rangeStart < 0 || ContentRangeStart(response.GetHeader("Content-Range")) != options.rangeStart)
        return SetFailure(WebStatus::BadResume, "partial answer does not start at the asked byte"), false;
      keep = options.rangeStart;
      result.resumed = true;
    }
    // With 700 bytes on disk and a resume at 500, the last 200 are cut and writing goes on at 500;
    // a full answer has keep 0 and empties the file.
    if (::ftruncate(fd, keep) != 0 || ::lseek(fd, keep, SEEK_SET) != keep)
      return SetFailure(WebStatus::FileError, "cannot prepare " + options.toFile), false;
    fileStart = keep;
    return true;
  }

  void MarkActivity() {
    if (limits) limits->MarkActivity();
  }

  void CloseFile() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  AsyncOp* SetFailure(WebStatus status, std::string message) {
    result.status = status;
    result.error = std::move(message);
    return nullptr;
  }

  void Fail(const HttpClientError& e) {
    switch (e.Status()) {
      case HttpErrorStatus::ProtocolError:
        if (e.Response()) result.responseCode = e.Response()->Status();
        SetFailure(WebStatus::HttpError, e.what());
        break;
      // The caller's Abort and the watcher's arrive as the same status; timedOut tells them apart.
      case HttpErrorStatus::RequestCanceled:
        if (limits && limits->timedOut.load()) SetFailure(WebStatus::Timeout, limits->reason);
        else SetFailure(WebStatus::Aborted, "request aborted");
        break;
      case HttpErrorStatus::Timeout: SetFailure(WebStatus::Timeout, e.what()); break;
      default: SetFailure(WebStatus::ConnectionError, e.what()); break;
    }
  }

  void Finish() {
    // Ending the limits first keeps the watcher off the transfer, and closing the file before
    // posting lets the handler find it complete.
    if (limits) limits->End();
    CloseFile();
    // self holds the request through the post, and moving keepAlive out breaks the cycle between
    // request and Impl. Complete may then destroy this Impl on another thread, so no member is
    // used after PostCompletion.
    std::shared_ptr<WebRequest> self = std::move(keepAlive);
    self->PostCompletion();
  }
};

std::shared_ptr<WebRequest> WebRequest::Get(std::string url, GetOptions options, Completion onDone) {
  return Start("GET", std::move(url), {}, std::move(options), std::move(onDone));
}

std::shared_ptr<WebRequest> WebRequest::GetTexture(std::string url, GetOptions options, Completion onDone) {
  options.completeOffMainThread = false;  // the texture is made on the main thread
  options.toFile.clear();
  options.rangeStart = -1;
  return Start("GET", std::move(url), {}, std::move(options), std::move(onDone), true);
}

std::shared_ptr<WebRequest> WebRequest::Put(std::string url, std::string body, GetOptions options, Completion onDone) {
  options.completeOffMainThread = false;
  options.toFile.clear();
  options.rangeStart = -1;
  const bool typed = std::any_of(options.headers.begin(), options.headers.end(),
                                 [](const Header& h) { return strcasecmp(h.first.c_str(), "Content-Type") == 0; });
  if (!typed) options.headers.emplace_back("Content-Type", "application/octet-stream");
  // An empty body still says so: libcurl sends no length for a bodiless PUT.
  if (body.empty()) options.headers.emplace_back("Content-Length", "0");
  return Start("PUT", std::move(url), std::move(body), std::move(options), std::move(onDone));
}

std::shared_ptr<WebRequest> WebRequest::Start(std::string method, std::string url, std::string body, GetOptions options,
                                              Completion onDone, bool decodeImage) {
  std::shared_ptr<WebRequest> request(new WebRequest);
  request->onDone_ = std::move(onDone);
  request->decodeImage_ = decodeImage;
  request->imageBudget_ = options.imageBudget;
  request->offMainThread_ = options.completeOffMainThread;
  WebRequestInfo info{std::move(url), std::move(options.headers)};
  // The hook runs before the https check and before the transfer is built, so both use the address
  // and headers it leaves in info.
  if (options.hook) options.hook(info);
  options.headers = std::move(info.headers);
  request->result_.url = info.url;
  if (options.httpsOnly && info.url.compare(0, 8, "https://") != 0) {
    request->FailBeforeStart(WebStatus::ConnectionError, "not an https address: " + info.url);
    return request;
  }

  auto impl = std::make_unique<Impl>();
  impl->client = SharedClient();
  impl->received = &request->received_;
  impl->result.url = info.url;
  impl->method = std::move(method);
  try {
    impl->transfer = impl->client->NewTransfer(info.url);
    impl->transfer->SetMethod(impl->method);
    for (const auto& [name, value] : options.headers) impl->transfer->SetHeader(name, value);
    if (options.rangeStart > 0) impl->transfer->SetRange(options.rangeStart);
    if (!body.empty()) impl->transfer->SetBodyLength(static_cast<int64_t>(body.size()));
  } catch (const std::exception& e) {
    request->FailBeforeStart(WebStatus::ConnectionError, e.what());
    return request;
  }
  impl->upload = std::move(body);
  impl->probeImage = decodeImage;
  impl->imageBudget = options.imageBudget;
  impl->options = std::move(options);
  if (impl->options.connectTimeout.count() > 0) impl->transfer->SetConnectTimeout(impl->options.connectTimeout);
  std::shared_ptr<Limits> limits;
  if (impl->options.timeout.count() > 0 || impl->options.stallTimeout.count() > 0) {
    limits = std::make_shared<Limits>();
    if (impl->options.timeout.count() > 0) limits->deadline = Clock::now() + impl->options.timeout;
    limits->stall = impl->options.stallTimeout;
    limits->transfer = impl->transfer.get();
    impl->limits = limits;
  }
  impl->keepAlive = request;
  request->impl_ = std::move(impl);
  // Watched before the first step: a step may already end the exchange.
  if (limits) LimitWatcher::Shared().Watch(std::move(limits));
  request->impl_->Start();
  return request;
}

// Completes on the next drain, as every request does, so callers see one order.
void WebRequest::FailBeforeStart(WebStatus status, std::string error) {
  result_.status = status;
  result_.error = std::move(error);
  PostCompletion();
}

void WebRequest::PostCompletion() {
  std::shared_ptr<WebRequest> self = shared_from_this();
  if (offMainThread_) platform::WorkerPool::Shared().Post([self] { self->Complete(); });
  else MainThread::Post([self] { self->Complete(); });
}

WebRequest::~WebRequest() = default;

// Asks the transfer to stop and returns; the outcome comes through the usual completion. After
// Complete has released Impl, which includes the time a texture is being decoded, it does nothing.
// The mutex keeps Complete from freeing the transfer during the call.
void WebRequest::Abort() {
  std::lock_guard lock(abortMutex_);
  if (done_ || !impl_ || abortAsked_) return;
  abortAsked_ = true;
  impl_->transfer->Abort();
}

// The body goes to a worker whole; only the finished pixels come back.
void WebRequest::DecodeTexture() {
  auto body = std::make_shared<std::string>(std::move(result_.body));
  result_.body.clear();
  const ImageBudget budget = imageBudget_;
  std::shared_ptr<WebRequest> self = shared_from_this();
  // The worker's lambda captures only the body and the budget, while self keeps the request alive
  // until the pixels return.
  RunInBackground<DecodedImage>(
      [body, budget] {
        return DecodeImage({reinterpret_cast<const uint8_t*>(body->data()), body->size()}, budget);
      },
      [self](DecodedImage image) { self->FinishDecode(std::move(image)); });
}

void WebRequest::FinishDecode(DecodedImage image) {
  if (image.ok()) {
    texture_ = std::make_unique<engine::Texture2D>();
    texture_->TakeImage(std::move(image));
  } else {
    result_.status = image.status == DecodeStatus::OverBudget ? WebStatus::TooLarge : WebStatus::DecodeError;
    result_.error = image.error;
  }
  MarkDone();
}

void WebRequest::Complete() {
  // impl_ is null when FailBeforeStart already filled result_.
  if (impl_) {
    std::lock_guard lock(abortMutex_);
    result_ = std::move(impl_->result);
    // A finished request must not report itself as in progress, so a chain that ended without
    // setting a status counts as a connection error.
    if (result_.status == WebStatus::InProgress) result_.status = WebStatus::ConnectionError;
    impl_.reset();  // releases the transfer: its last callback has run
  }
  if (decodeImage_ && result_.Ok()) return DecodeTexture();
  MarkDone();
}

void WebRequest::MarkDone() {
  done_ = true;
  if (onDone_) {
    // Moved out first: the handler can run only once, and whatever it captured, perhaps this
    // request, is freed when the call returns.
    Completion done = std::move(onDone_);
    done(*this);
  }
}

}  // namespace engine::web

