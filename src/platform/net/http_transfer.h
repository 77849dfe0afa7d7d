// One HTTP/1.1 exchange over the client's pooled connections, driven as a
// chain of asynchronous steps:
//   [BeginGetRequestStream → BeginWrite… → CloseRequestStream] →
//   BeginGetResponse → BeginRead… (0 bytes = end of body).
//
// Threads: configure (Set*) from one thread before the first Begin*. Begin*/End*
// may be called from any thread, one operation at a time (a second Begin*
// while one is pending throws std::logic_error). Callbacks run on the client's
// driver thread, or inside Begin* when the result is already at hand (see
// async_op.h). Abort and Progress may be called from any thread at any time.
// Ownership: HttpClient::NewTransfer hands out an HttpTransferPtr; dropping it
// returns the transfer to the client. Drop it only after the last callback has
// run (or from inside it); a pending operation of a dropped transfer is
// cancelled without calling its callback. References returned by
// EndGetResponse live as long as the transfer.
// Failures: End* throws HttpClientError (http_error.h). A status outside
// 200-299 is a ProtocolError that carries the response, unless
// SetAcceptAnyStatus(true). Response bodies labelled gzip or deflate are
// decoded before they reach BeginRead.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/async_op.h"
#include "platform/net/http_error.h"

namespace platform::net {

class HttpClient;

// The status line and headers of the final response (after redirects).
class HttpResponse {
 public:
  int Status() const { return status_; }
  // The status line's reason phrase, e.g. "Not Found".
  const std::string& Description() const { return description_; }
  // Every header in arrival order; names as the server spelled them.
  std::span<const std::pair<std::string, std::string>> Headers() const { return {headers_.data(), headerCount_}; }
  // The first header of that name, compared without case; empty when absent.
  std::string_view GetHeader(std::string_view name) const;
  // The declared Content-Length, -1 when absent (chunked or closed-delimited).
  int64_t ContentLength() const { return contentLength_; }

 private:
  friend class HttpTransfer;
  void Clear();

  void AddHeader(std::string_view name, std::string_view value);

  int status_ = 0;
  std::string description_;
  // Entries past headerCount_ are kept only so their strings' buffers are
  // reused by the next response: a pooled transfer then allocates nothing.
  std::vector<std::pair<std::string, std::string>> headers_;
  size_t headerCount_ = 0;
  int64_t contentLength_ = -1;
};

struct HttpTransferProgress {
  int64_t uploadedBytes = 0;    // request-body bytes handed to the connection
  int64_t downloadedBytes = 0;  // decoded response-body bytes received
};

class HttpTransfer {
 public:
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // --- Configuration (before the first Begin*) ---
  // A method, Host value, header name or header value holding CR, LF or NUL
  // is refused with std::invalid_argument (it would smuggle header lines), and
  // so is a method or header name that is not an HTTP token (RFC 9110 tchar).
  void SetMethod(std::string_view method);  // "GET" unless set
  // Connect to the URL's address but present `authority` ("name" or
  // "name:port") as the Host header, the TLS server name and the name the
  // server certificate must match. The URL's host is then normally an IP.
  void SetHost(std::string_view authority);
  // Connect to `ip` (an IP literal in URL form, IPv6 in brackets) on the URL's
  // port instead of looking the URL's host up: libcurl never resolves it. The
  // URL's host stays the Host header, the TLS server name, the certificate's
  // name and the connection group. Refused (std::invalid_argument) when `ip`
  // is not an IP literal.
  void SetConnectAddress(std::string_view ip);
  // A request header line; an empty value sends the header with no value.
  void SetHeader(std::string_view name, std::string_view value);
  // Asks for bytes start…end inclusive; end < 0 means to the end of the body.
  void SetRange(int64_t start, int64_t end = -1);
  void SetKeepAlive(bool keepAlive);            // on unless set
  void SetFollowRedirects(bool follow);         // on unless set
  // Gives up connecting (TCP and TLS) after this long; 0: the client's connectTimeout.
  void SetConnectTimeout(std::chrono::milliseconds timeout) { connectTimeout_ = timeout; }
  void SetAcceptAnyStatus(bool accept);         // off: non-2xx is an error
  // 0: no body (default); > 0: exactly that many bytes; -1: chunked, length unknown.
  void SetBodyLength(int64_t length);

  // --- Asynchronous steps ---
  // Completes once the connection is up and the server may receive the body.
  AsyncOp* BeginGetRequestStream(const AsyncCallback& callback, void* state);
  void EndGetRequestStream(AsyncOp* op);
  // `data` is not copied: it must stay valid until the write completes.
  AsyncOp* BeginWrite(const uint8_t* data, size_t size, const AsyncCallback& callback, void* state);
  void EndWrite(AsyncOp* op);
  // Ends the request body (for a chunked body: sends the last chunk).
  void CloseRequestStream();
  // Completes once the final response's headers have arrived.
  AsyncOp* BeginGetResponse(const AsyncCallback& callback, void* state);
  const HttpResponse& EndGetResponse(AsyncOp* op);
  // Reads up to `capacity` decoded body bytes into `buffer`, which must stay
  // valid until the read completes. EndRead returns 0 at the end of the body.
  AsyncOp* BeginRead(uint8_t* buffer, size_t capacity, const AsyncCallback& callback, void* state);
  size_t EndRead(AsyncOp* op);
  // Copies up to `capacity` body bytes that have already arrived into `buffer`
  // at once, without an operation; 0 when none are at hand (BeginRead then
  // waits for more, or reports the end or the failure). Not while an operation
  // is pending.
  size_t ReadBuffered(uint8_t* buffer, size_t capacity);
  // Where the other ReadBuffered puts bytes: Room() is the free space to fill
  // next (empty: stop), Filled(n) tells that n bytes of it were written. A
  // sink must not call into the transfer.
  class BufferSink {
   public:
    virtual std::span<uint8_t> Room() = 0;
    virtual void Filled(size_t bytes) = 0;

   protected:
    ~BufferSink() = default;
  };
  // Copies every body byte already at hand into the sink's rooms, one after
  // the other, under one lock (a body taken in many small pieces pays for
  // one, not for each); returns the bytes copied. Not while an operation is
  // pending.
  size_t ReadBuffered(BufferSink& sink);

  // Stops the exchange: a pending operation fails with RequestCanceled (on
  // the driver thread), later ones fail at once. Does nothing once the
  // exchange has ended.
  void Abort();

  HttpTransferProgress Progress() const;
  // The URL the transfer was made for.
  const std::string& Url() const { return url_; }

 private:
  friend class HttpClient;
  friend struct HttpTransferRelease;
  enum class OpKind { None, RequestStream, Write, Response, Read };

  explicit HttpTransfer(HttpClient& client);
  ~HttpTransfer();
  bool Open(std::string_view url);  // false: not an http(s) URL
  void ResetForReuse();

  // Driver-thread side (http_client.cpp calls these).
  void OnDone(int curlCode);
  void OnFailed(std::exception_ptr error);
  int DesiredPauseMask();  // -1: nothing to change
  // For SetHost: fills curlUrl_ and connectTo_; false when no redirection is needed.
  bool ComposeCurlUrl();
  // For SetConnectAddress: fills connectTo_; false when the URL does not split.
  bool ComposeConnectTo();
  void ApplyOptions();

  AsyncOp* BeginOp(OpKind kind, const AsyncCallback& callback, void* state);
  size_t EndOp(AsyncOp* op);
  bool TryFinishPendingLocked();
  void CompletePendingAsyncLocked();
  size_t TakeBufferedLocked(uint8_t* buffer, size_t capacity);
  void RequestUnpauseLocked();
  std::exception_ptr ErrorForCurlCode(int code) const;

  static size_t OnHeaderLine(char* data, size_t size, size_t count, void* self);
  static size_t OnBodyData(char* data, size_t size, size_t count, void* self);
  static size_t OnUploadData(char* data, size_t size, size_t count, void* self);
  void ParseHeaderLine(std::string_view line);
  // Whether following `location` would make libcurl look a name up: its host
  // is a name, and not the host and port this transfer has an address for.
  bool RedirectNeedsLookup(std::string_view location) const;

  HttpClient& client_;
  void* easy_ = nullptr;        // CURL*
  void* headerList_ = nullptr;  // curl_slist*
  void* connectToList_ = nullptr;
  char errorBuffer_[256] = {};

  // Configuration.
  std::string url_;
  std::string groupKey_;  // "scheme://host:port" of url_
  std::string method_ = "GET";
  std::string host_;
  std::string connectIp_;
  std::vector<std::string> headerLines_;
  size_t headerCount_ = 0;
  std::string curlUrl_, connectTo_;
  const std::string* sentUrl_ = &url_;  // the URL libcurl was given (url_ or curlUrl_)
  int64_t rangeStart_ = -1, rangeEnd_ = -1;
  std::chrono::milliseconds connectTimeout_{0};
  int64_t bodyLength_ = 0;
  bool keepAlive_ = true, followRedirects_ = true, acceptAnyStatus_ = false;
  bool hasAcceptEncoding_ = false, hasExpect_ = false;

  // Exchange state, guarded by mutex_.
  mutable std::mutex mutex_;
  AsyncOpPair ops_;
  AsyncOp* pending_ = nullptr;
  OpKind pendingKind_ = OpKind::None;
  bool submitted_ = false;       // handed to the driver
  bool inMulti_ = false;         // driver thread only
  bool done_ = false;
  bool aborted_ = false;
  std::exception_ptr doneError_;
  // Upload.
  bool streamReady_ = false, bodyClosed_ = false, sendPaused_ = false;
  const uint8_t* writeData_ = nullptr;
  size_t writeSize_ = 0, writeOffset_ = 0;
  bool writePending_ = false;
  // Response.
  HttpResponse response_;
  bool headersComplete_ = false;
  bool sawLocation_ = false;
  bool redirectRefused_ = false;  // a redirect that would need a name lookup
  // Download: bytes received before anyone asked for them, capped.
  std::vector<uint8_t> received_;
  size_t receivedOffset_ = 0;
  bool recvPaused_ = false;
  uint8_t* readBuffer_ = nullptr;
  size_t readCapacity_ = 0;

  std::atomic<int64_t> uploaded_{0}, downloaded_{0};
  void* group_ = nullptr;  // the driver's connection group while in the multi
  bool queued_ = false;    // driver thread: waiting in its group for a free connection
};

// Splits "host[:port]" (the host may be a bracketed IPv6 literal).
void SplitAuthority(std::string_view authority, std::string_view& host, std::string_view& port);

struct HttpTransferRelease {
  void operator()(HttpTransfer* transfer) const;
};
using HttpTransferPtr = std::unique_ptr<HttpTransfer, HttpTransferRelease>;

}  // namespace platform::net
