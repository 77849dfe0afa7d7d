/*
 * Runs one HTTP transfer as a chain of steps, where a step starts an asynchronous operation and
 * sets in Step the one that collects its result. The chain prepares the request, sends the body
 * block by block if there is one, reads the answer into blocks and ends in OnStepFinish, which
 * turns the outcome into a result code. Cursor is the block in transit in either direction, and
 * ownsCursor_ tells whether it must go back to the response. Callback holds the state shared with
 * Abort: FinishRequest while running, abort_ once aborted, null when ended or idle. Init must run
 * before the first step, and Clear detaches the contexts.
 */
#include "netlib/http_request.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <optional>
#include <stdexcept>

#include "netlib/dns_cache.h"
#include "netlib/network_client.h"

namespace NetLib {
namespace {

using platform::EqualsIgnoreCase;
using platform::net::HttpClientError;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Accepts only a number that fills the whole trimmed text: " 12 " gives 12, while "12x", an empty
// text or a value beyond 64 bits throws.
int64_t ParseInt64(std::string_view text, std::string_view what) {
  text = Trim(text);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) throw std::invalid_argument("Invalid " + std::string(what));
  return v;
}

// An HTTP date in any of the three forms HTTP/1.1 accepts, as seconds since 1970.
std::optional<time_t> ParseHttpDate(std::string_view text) {
  // strptime needs a terminated string, which a string_view does not promise.
  const std::string s(Trim(text));
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"}) {
    // Fresh for each format, so fields filled by a failed attempt do not leak into the next.
    std::tm tm{};
    const char* end = strptime(s.c_str(), format, &tm);
    // Text left over after the date counts as no match. timegm reads the fields as UTC, whatever
    // the local time zone.
    if (end && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

std::string FormatHttpDate(time_t t) {
  // Fixed English names, as HTTP requires; strftime would take them from the locale.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Rewrites any accepted form into the first one: "Friday, 01-Mar-24 10:00:00 GMT" becomes "Fri, 01
// Mar 2024 10:00:00 GMT". The weekday is recomputed from the date, and an unreadable date throws.
std::string DateHeader(std::string_view name, std::string_view value) {
  auto t = ParseHttpDate(value);
  if (!t) throw std::invalid_argument("Invalid " + std::string(name) + " header: " + std::string(value));
  return FormatHttpDate(*t);
}

// The standard spelling of the request headers that have one in the table.
const char* CanonicalName(std::string_view name) {
  for (const char* known : {"Accept", "Expect", "Authorization", "Referer", "User-Agent"})
    if (EqualsIgnoreCase(name, known)) return known;
  return nullptr;
}

// Strips the brackets of an IPv6 literal, "[::1]" to "::1", so that it can be parsed as an
// address. The result points into the argument.
std::string_view BareHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// An unknown or zero whole gives 0 instead of a division by zero; 50 of 200 gives 0.25.
float Ratio(int64_t part, int64_t whole) {
  return whole > 0 ? static_cast<float>(static_cast<double>(part) / static_cast<double>(whole)) : 0.0f;
}
}  // namespace

// Keeps plain pointers to both contexts, so they must outlive the transfer until Clear. Storing
// FinishRequest in Callback is what makes Abort effective from here on.
void HttpRequest::Init(NetworkClient& client, HttpRequestCtx& reqCtx, HttpResponseCtx& respCtx,
                       ChannelInfo* channelInfo, ConfigUri* config, ChannelStatistic* channel) {
  InitRequest(client);
  Callback.store(&FinishRequest);
  RespCtx = &respCtx;
  respCtx.ReqCtx = &reqCtx;
  respCtx.Report.Reset(reqCtx.Url, channelInfo, config, channel);
}

BaseRequest::StepFn HttpRequest::OnStepBefore() {
  HttpRequestCtx& ctx = Ctx();
  ReportCtx& report = RespCtx->Report;
  report.AssignRealUri(realUri_);
  Req = http_.NewTransfer(realUri_);
  Req->SetMethod(ctx.Method.empty() ? std::string_view("GET") : std::string_view(ctx.Method));
  Req->SetFollowRedirects(true);
  // Only a default: ApplyHeaders may replace it, which is why the header itself is set after that
  // call.
  contentType_.assign("application/octet-stream");
  // The connection goes to the chosen address; the server sees the service's name.
  if (report.Channel)
    Req->SetHost(report.Channel->Host);
  else
    ConnectByName(report);
  ApplyHeaders(ctx);
  Req->SetHeader("Content-Type", contentType_);

  // The headers have already been copied, so changes the callback makes to them miss this
  // transfer. The body is looked at below, so blocks it adds still count.
  if (ctx.BeginCallback) ctx.BeginCallback(ctx);
  ctx.UploadProgress.store(0, std::memory_order_relaxed);
  ctx.DownloadProgress.store(0, std::memory_order_relaxed);
  ctx.DownloadSpeed.store(0, std::memory_order_relaxed);

  // Upload blocks are not the response's, so Clear must not give them back to it.
  ownsCursor_ = false;
  Cursor = nullptr;
  if (ctx.ReadCallback) {
    // A read callback takes precedence over Bodys. Its first block is fetched here; the total is
    // then unknown, hence length -1, while a null block means no body at all.
    Cursor = ctx.ReadCallback();
    bodyLength_ = Cursor ? -1 : 0;
  } else if (ctx.Bodys.IsEmpty() || ctx.ContentLength <= 0) {
    bodyLength_ = 0;
  } else {
    Cursor = ctx.Bodys.Head;
    bodyLength_ = ctx.ContentLength;
  }
  Req->SetBodyLength(bodyLength_);

  report.TimeStarted = Timer.Tick();
  // A timeout of 0 sets no hard deadline here.
  if (ctx.TimeoutMs != 0) HardDeadLine.store(report.TimeStarted + ctx.TimeoutMs, std::memory_order_relaxed);
  return StepOf(&HttpRequest::OnStepSend);
}

void HttpRequest::ConnectByName(const ReportCtx& report) {
  // Every address the binding rule refused is still this host's own: the
  // transfer goes by name (a connection group of its own, away from the host
  // that holds the address) to the best of them. libcurl is never left to
  // look a name up itself: its lookup of a name whose server never answers
  // would hold the thread that drives every transfer.
  const ChannelStatistic* address = report.Config ? report.Config->GetBestChannel() : nullptr;
  if (address) {
    Req->SetConnectAddress(address->BaseUri.Host);
    return;
  }
  // Without a known address only an IP literal may go on, since it needs no lookup. The error
  // thrown otherwise is not an HttpClientError, so CountsAgainstHost does not blame the host for
  // it.
  if (!IpAddress::Parse(BareHost(report.Config ? report.Config->BaseUri.Host : std::string_view())))
    throw std::runtime_error("No address known for " + (report.Config ? report.Config->BaseUri.Host : realUri_));
}

void HttpRequest::ApplyHeaders(HttpRequestCtx& ctx) {
  for (const auto& [name, value] : ctx.Headers) {
    if (EqualsIgnoreCase(name, "Connection")) {
      if (EqualsIgnoreCase(Trim(value), "Keep-alive"))
        Req->SetKeepAlive(true);
      else if (EqualsIgnoreCase(Trim(value), "close"))
        Req->SetKeepAlive(false);
    } else if (EqualsIgnoreCase(name, "Content-length") || EqualsIgnoreCase(name, "Transfer-encoding")) {
      // The body decides both.
    } else if (EqualsIgnoreCase(name, "Content-type")) {
      // Only remembered here; OnStepBefore sends it once all headers have been seen.
      contentType_ = value;
    } else if (EqualsIgnoreCase(name, "Date") || EqualsIgnoreCase(name, "If-Modified-Since")) {
      Req->SetHeader(name, DateHeader(name, value));
    } else if (EqualsIgnoreCase(name, "Range")) {
      // The value is bare numbers without a unit: "100-199" gives 100 to 199. "100-", "100" and a
      // reversed "200-100" leave end at -1, an open range.
      const size_t dash = value.find('-');
      const int64_t start = ParseInt64(std::string_view(value).substr(0, dash), "Range header");
      int64_t end = -1;
      if (dash != std::string::npos && !Trim(std::string_view(value).substr(dash + 1)).empty()) {
        const int64_t last = ParseInt64(std::string_view(value).substr(dash + 1), "Range header");
        if (last >= start) end = last;
      }
      Req->SetRange(start, end);
    } else if (EqualsIgnoreCase(name, "Accept-Encoding")) {
      // Answers labelled gzip or deflate are decoded by the client either way.
      Req->SetHeader("Accept-Encoding", value);
    } else if (const char* canonical = CanonicalName(name)) {
      Req->SetHeader(canonical, value);
    } else {
      Req->SetHeader(name, value);
    }
  }
}

// Steps --------------------------------------------------------------------------

AsyncOperation* HttpRequest::OnStepSend() {
  if (Cursor) {
    // Step is set before the operation begins, so that its completion finds the right successor in
    // place.
    Step = StepOf(&HttpRequest::OnStepStartUpload);
    AsyncOperation& op = Arm(NextOp());
    Req->BeginGetRequestStream(PlatformOperation::Callback(), &op);
    return &op;
  }
  ReportCtx& report = RespCtx->Report;
  // With no body both times are the same tick, so the upload takes no time in the report.
  report.TimeConnected = report.TimeUploaded = Timer.Tick();
  return RequestResponse();
}

AsyncOperation* HttpRequest::OnStepStartUpload() {
  PlatformOperation& done = PlatformOperation::Pending(PendingResult.load());
  Req->EndGetRequestStream(done.Platform);
  RespCtx->Report.TimeConnected = Timer.Tick();
  streamOpen_ = true;
  Step = StepOf(&HttpRequest::OnStepContinueUpload);
  return Write(*Cursor);
}

AsyncOperation* HttpRequest::OnStepContinueUpload() {
  PlatformOperation& done = PlatformOperation::Pending(PendingResult.load());
  Req->EndWrite(done.Platform);
  // An aborted transfer starts no further write; returning null ends the chain.
  if (Aborted()) return nullptr;
  HttpRequestCtx& ctx = Ctx();
  ReportCtx& report = RespCtx->Report;
  // A body from ReadCallback has length -1, so its progress stays 0 until the response arrives.
  if (bodyLength_ > 0)
    ctx.UploadProgress.store(Ratio(report.UploadBytesTotal, bodyLength_), std::memory_order_relaxed);
  // Null from either source means the last block has been sent.
  BufferBlock* next = ctx.ReadCallback ? ctx.ReadCallback() : Cursor->Next;
  if (next) {
    Cursor = next;
    return Write(*Cursor);
  }
  Cursor = nullptr;
  Req->CloseRequestStream();
  streamOpen_ = false;
  report.TimeUploaded = Timer.Tick();
  return RequestResponse();
}

AsyncOperation* HttpRequest::OnStepStartDownload() {
  PlatformOperation& done = PlatformOperation::Pending(PendingResult.load());
  ReportCtx& report = RespCtx->Report;
  HttpRequestCtx& ctx = Ctx();
  report.TimeResponse = Timer.Tick();
  // Set for requests without a body too: RunAction takes a transfer as completed only when both
  // progress values are 1.
  ctx.UploadProgress.store(1, std::memory_order_relaxed);
  // A status outside 2xx throws here, carrying the response; its body is not read.
  Resp = &Req->EndGetResponse(done.Platform);
  streamOpen_ = true;
  Cursor = RespCtx->TakeBlock(BlockSize);
  // The block came from the response, so Clear gives it back if the chain stops early.
  ownsCursor_ = true;
  // The first deadline allows the time one block takes at the minimum rate, counted from the
  // response's arrival.
  if (ctx.MinBytesPerSec != 0)
    SoftDeadLine.store(report.TimeResponse + uint64_t{BlockSize} * 1000 / ctx.MinBytesPerSec,
                       std::memory_order_relaxed);
  Step = StepOf(&HttpRequest::OnStepContinueDownload);
  return Read();
}

// The speed is the average since the response arrived: 5000 bytes after 2000 ms give 2500 bytes
// per second. In the same tick it is left alone, as the divisor would be 0. Returns the tick used.
uint64_t HttpRequest::NoteDownloaded(size_t bytes) {
  HttpRequestCtx& ctx = Ctx();
  ReportCtx& report = RespCtx->Report;
  report.AddDownloadBytes(static_cast<int64_t>(bytes));
  const uint64_t now = Timer.Tick();
  if (report.TimeResponse < now)
    ctx.DownloadSpeed.store(static_cast<float>(static_cast<double>(report.DownloadBytesTotal) * 1000.0 /
                                               static_cast<double>(now - report.TimeResponse)),
                            std::memory_order_relaxed);
  return now;
}

AsyncOperation* HttpRequest::OnStepContinueDownload() {
  PlatformOperation& done = PlatformOperation::Pending(PendingResult.load());
  const size_t n = Req->EndRead(done.Platform);
  HttpRequestCtx& ctx = Ctx();
  ReportCtx& report = RespCtx->Report;
  // Zero bytes mark the end of the body, the only place where a download completes normally.
  if (n == 0) {
    report.TimeDownloaded = NoteDownloaded(0);
    ctx.DownloadProgress.store(1, std::memory_order_relaxed);
    CacheRespCursor(true);
    return nullptr;
  }
  size_t total = n;
  Cursor->Bytes += static_cast<int32_t>(n);
  // A full block is replaced before the next read: a read without room could only return 0 bytes,
  // which would look like the end of the body.
  if (Cursor->Avail() == 0) CacheRespCursor(false);
  // The bytes that arrived with these are taken at once, without an
  // asynchronous read for each block.
  if (!Aborted()) total += TakeBuffered();
  NoteDownloaded(total);
  if (Aborted()) return nullptr;
  const int64_t declared = Resp->ContentLength();
  if (declared > 0) ctx.DownloadProgress.store(Ratio(report.DownloadBytesTotal, declared), std::memory_order_relaxed);
  if (ctx.MinBytesPerSec != 0) {
    // One block's worth of time at the minimum rate for every block handed on.
    const uint64_t budget = (static_cast<uint64_t>(Cursor->Data.size()) + static_cast<uint64_t>(RespCtx->ContentLength)) *
                            1000 / ctx.MinBytesPerSec;
    // Counted from the response, not from now: with 8000 bytes handed on, a 2000-byte block and
    // 1000 bytes per second, the deadline is 10000 ms after TimeResponse.
    SoftDeadLine.store(report.TimeResponse + budget, std::memory_order_relaxed);
  }
  return Read();
}

AsyncOperation* HttpRequest::Write(BufferBlock& block) {
  // Counted when the write starts, so the progress computed after its completion includes this
  // block.
  RespCtx->Report.AddUploadBytes(block.Bytes);
  AsyncOperation& op = Arm(NextOp());
  Req->BeginWrite(block.Data.data(), static_cast<size_t>(block.Bytes), PlatformOperation::Callback(), &op);
  return &op;
}

AsyncOperation* HttpRequest::RequestResponse() {
  Step = StepOf(&HttpRequest::OnStepStartDownload);
  AsyncOperation& op = Arm(NextOp());
  Req->BeginGetResponse(PlatformOperation::Callback(), &op);
  return &op;
}

AsyncOperation* HttpRequest::Read() {
  AsyncOperation& op = Arm(NextOp());
  // Appends behind the bytes already there, so short reads gather in one block.
  Req->BeginRead(Cursor->Data.data() + Cursor->Bytes, static_cast<size_t>(Cursor->Avail()),
                 PlatformOperation::Callback(), &op);
  return &op;
}

// Fills the cursor and then new blocks, keeping the filled ones in order
// until the transfer's lock is let go: handing one on may run a callback.
class HttpRequest::BlockFiller final : public platform::net::HttpTransfer::BufferSink {
 public:
  explicit BlockFiller(HttpRequest& req) : req_(req) {}
  // Never empty, because Filled swaps a full cursor for a new block at once.
  std::span<uint8_t> Room() override {
    BufferBlock& cursor = *req_.Cursor;
    return cursor.Data.subspan(static_cast<size_t>(cursor.Bytes));
  }
  void Filled(size_t bytes) override {
    req_.Cursor->Bytes += static_cast<int32_t>(bytes);
    if (req_.Cursor->Avail() != 0) return;
    // The cursor moves to the list first and is then replaced, so it belongs to one holder at a
    // time.
    filled_.PushTail(req_.Cursor);
    req_.Cursor = req_.RespCtx->TakeBlock(BlockSize);
  }
  Quolari::List::SlistQueue<BufferBlock>& FilledBlocks() noexcept { return filled_; }

 private:
  HttpRequest& req_;
  Quolari::List::SlistQueue<BufferBlock> filled_;
};

size_t HttpRequest::TakeBuffered() {
  BlockFiller filler(*this);
  const size_t taken = Req->ReadBuffered(filler);
  for (BufferBlock* block = filler.FilledBlocks().Flush(); block;) {
    // Read before the block is passed on, since its new holder may relink or free it.
    BufferBlock* next = block->Next;
    block->Next = nullptr;
    // Asked again for each block, because the callback run for an earlier one may have aborted the
    // transfer.
    if (Aborted())
      RespCtx->GiveBackBlock(block);
    else
      HandOn(block);
    block = next;
  }
  return taken;
}

void HttpRequest::HandOn(BufferBlock* block) {
  // Grows even when a callback takes the block, since the soft deadline is computed from it. It is
  // added first because the block may be gone after the callback.
  RespCtx->ContentLength += block->Bytes;
  HttpRequestCtx& ctx = Ctx();
  if (ctx.WriteCallback)
    ctx.WriteCallback(block);
  else
    RespCtx->Bodys.PushTail(block);
}

void HttpRequest::CacheRespCursor(bool isFinal) {
  HttpRequestCtx& ctx = Ctx();
  BufferBlock* block = Cursor;
  // Let go of before HandOn: if the callback throws, Clear will not give back a block that has
  // already been passed on.
  Cursor = nullptr;
  ownsCursor_ = false;
  if (block && block->Bytes > 0) {
    HandOn(block);
  } else if (block) {
    RespCtx->GiveBackBlock(block);
  }
  if (isFinal) {
    streamOpen_ = false;
    // A null block tells the callback that the body is complete; a failed or aborted transfer does
    // not send it.
    if (ctx.WriteCallback) ctx.WriteCallback(nullptr);
    return;
  }
  Cursor = RespCtx->TakeBlock(BlockSize);
  ownsCursor_ = true;
}

// End of the chain -------------------------------------------------------------------

void HttpRequest::OnStepFinish() {
  // Takes the action and closes the door to Abort in one step: a later Abort finds null and does
  // nothing.
  const Action* action = Callback.exchange(nullptr);
  streamOpen_ = false;
  HttpResponseCtx& resp = *RespCtx;
  if (Except) {
    if (ArmsNetworkCheck(Except)) Client->NetworkChecker.Activate();
    try {
      std::rethrow_exception(Except);
    } catch (const HttpClientError& e) {
      // A status outside 2xx arrives as an exception carrying its response, so the status and
      // headers are still copied below.
      Resp = e.Response();
      resp.ErrorMsg = e.what();
    } catch (const std::exception& e) {
      resp.ErrorMsg = e.what();
    } catch (...) {
      resp.ErrorMsg = "Unknown error";
    }
  }
  if (Resp) {
    resp.Status = Resp->Status();
    resp.Desc = Resp->Description();
    for (const auto& [name, value] : Resp->Headers()) resp.SetHeader(name, value);
    Resp = nullptr;
  }
  // The order matters: no status at all is Except, a 404 is Not2xx although an exception is set,
  // and a 200 whose body broke off is Except.
  if (resp.Status < 100)
    resp.Rcode = ResultCode::Except;
  else if (resp.Status < 200 || resp.Status > 299)
    resp.Rcode = ResultCode::Not2xx;
  else if (Except)
    resp.Rcode = ResultCode::Except;
  else
    resp.Rcode = ResultCode::Succeeded;
  // After an abort the abort's result stands; it is judged by its code alone.
  resp.Report.LocalFailure = Except && !(action && action->IsAbort) && !CountsAgainstHost(Except);
  HttpRequestCtx& ctx = Ctx();
  // Runs before RunAction, so the callback sees neither the abort's code nor TimeFinished.
  if (ctx.FinishCallback) ctx.FinishCallback(resp);
  if (action) RunAction(*action);
}

bool HttpRequest::CountsAgainstHost(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const HttpClientError& e) {
    using platform::net::HttpErrorStatus;
    // These two statuses are not held against the host; every other HTTP client error is.
    return e.Status() != HttpErrorStatus::RequestFailure && e.Status() != HttpErrorStatus::RequestCanceled;
  } catch (...) {
    // Raised on this side: by a check before sending or by a caller's callback.
    return false;
  }
}

bool HttpRequest::ArmsNetworkCheck(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const HttpClientError& e) {
    return platform::net::MayMeanNetworkChange(e.Status());
  } catch (...) {
    return false;
  }
}

void HttpRequest::RunAction(const Action& action) {
  if (action.IsAbort) {
    HttpRequestCtx& ctx = Ctx();
    // An abort that arrives after full success changes nothing. One that cuts a download at half
    // replaces even a 200 with its own code and message.
    const bool completed = RespCtx->Rcode == ResultCode::Succeeded &&
                           ctx.UploadProgress.load(std::memory_order_relaxed) == 1.0f &&
                           ctx.DownloadProgress.load(std::memory_order_relaxed) == 1.0f;
    if (!completed) {
      RespCtx->Rcode = action.Rcode;
      RespCtx->ErrorMsg = action.Msg;
    }
  }
  Finish();
}

void HttpRequest::Finish() {
  ReportCtx& report = RespCtx->Report;
  report.TimeFinished = Timer.Tick();
  if (auto pt = FindHeader(RespCtx->Headers, "process-time"); pt != RespCtx->Headers.end()) {
    report.Rtt = pt->second;
    uint64_t v = 0;
    const std::string_view text = Trim(pt->second);
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // "35" gives 35, while "35ms" gives 0, though Rtt keeps the raw text either way.
    report.TimeProcessed = (ec == std::errc() && p == text.data() + text.size()) ? v : 0;
  }
  Shutdown();
}

// May be called at any point: only a running transfer is affected, and the first abort wins.
void HttpRequest::Abort(ResultCode rcode, std::string_view msg) {
  const Action* expected = &FinishRequest;
  if (Callback.load() != expected) return;
  // Filled in before the exchange publishes it, so OnStepFinish never sees a half-written action.
  abort_.IsAbort = true;
  abort_.Rcode = rcode;
  abort_.Msg.assign(msg);
  if (!Callback.compare_exchange_strong(expected, &abort_)) return;
  // The pending operation fails; the chain ends through OnStepFinish with the abort action.
  if (Req) Req->Abort();
}

void HttpRequest::Clear() {
  Except = nullptr;
  Req.reset();
  Resp = nullptr;
  streamOpen_ = false;
  // Must come before RespCtx is cleared, as the block returns to that response. Upload blocks are
  // skipped, since ownsCursor_ is false for them.
  if (ownsCursor_ && RespCtx) RespCtx->GiveBackBlock(Cursor);
  Cursor = nullptr;
  ownsCursor_ = false;
  RespCtx = nullptr;
  Callback.store(nullptr);
}

}  // namespace NetLib
