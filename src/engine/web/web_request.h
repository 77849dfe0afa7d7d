// The engine's web requests over the platform's libcurl client, whose
// completion is seen on the main thread: a GET (into memory or a file), a GET
// whose body is decoded as a PNG or JPEG image into a texture on the worker
// pool, and a PUT.
//
// Thread: Get, GetTexture, Put, Abort, IsDone, Result and TakeTexture on the
// main thread only (a request that completes off the main thread: see
// GetOptions::completeOffMainThread). The transfer
// runs on the client's driver thread (bytes are written to memory or to the
// target file there); the finished request is handed to the main thread
// through MainThread::Post, and `onDone` runs during that drain. Time limits
// are watched on a thread of their own, whether frames run or not.
// Ownership: Get returns a shared handle; a request keeps itself alive until
// its completion has run, so dropping the handle early is safe.
// Certificates: the server certificate and host name are always checked
// against the system roots (plus the optional extra CA file of the client's
// options); there is no switch to turn the check off.
// Failures never throw: they are reported in the result.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/asset.h"
#include "platform/net/http_client.h"

namespace engine::web {

using Header = std::pair<std::string, std::string>;

// What a request hook sees and may change before the request goes out.
struct WebRequestInfo {
  std::string url;
  std::vector<Header> headers;
};
using RequestHook = std::function<void(WebRequestInfo&)>;

struct GetOptions {
  std::vector<Header> headers;
  // Anything but an https:// address fails with ConnectionError before
  // anything is sent.
  bool httpsOnly = false;
  // The whole exchange is given up after this long; 0 means no limit.
  std::chrono::milliseconds timeout{0};
  // Connecting (TCP and TLS) is given up after this long; 0: the client's limit.
  std::chrono::milliseconds connectTimeout{0};
  // The exchange is given up when no byte arrives for this long, counted from
  // the start and from every header and body byte since: a dead host fails
  // fast while a slow transfer that keeps receiving is never cut. 0: no limit.
  std::chrono::milliseconds stallTimeout{0};
  // Asks for the body from this byte on (a resumed download); < 0: the whole body.
  int64_t rangeStart = -1;
  // Write the body into this file instead of memory. With rangeStart, a 206
  // answer appends to the file's first rangeStart bytes, a 200 answer
  // rewrites it from the start. The file is synced before completion unless
  // syncFile is false (a caller that checks and syncs the file itself).
  std::string toFile;
  bool syncFile = true;
  // Bodies kept in memory longer than this fail with TooLarge.
  size_t maxMemoryBody = 64u << 20;
  // A target file that would grow past this many bytes fails with TooLarge; < 0: no limit.
  int64_t maxFileSize = -1;
  // Runs once, on the calling thread, before the request is made.
  RequestHook hook;
  // Get only: the request completes on the worker pool instead of the main
  // thread, and `onDone` runs there, so a chain of requests (a download lane)
  // goes on without waiting for a frame. `onDone` must then touch nothing of
  // the main thread's; Abort stays safe from any thread.
  bool completeOffMainThread = false;
  // GetTexture: an image whose header names more pixels than this fails with
  // TooLarge before any pixel memory is taken, and as soon as the header has
  // arrived: the rest of the body is not downloaded.
  ImageBudget imageBudget;
};

enum class WebStatus {
  InProgress,
  Success,
  HttpError,        // the server answered with a status outside 2xx
  ConnectionError,  // name, connect, TLS, certificate or transfer failure
  Timeout,
  Aborted,
  FileError,        // the target file could not be written
  TooLarge,
  BadResume,        // a 206 answer that does not start where asked
  DecodeError,      // GetTexture: the body is not a PNG or JPEG image, or is damaged
};
const char* WebStatusName(WebStatus status);

struct WebResult {
  WebStatus status = WebStatus::InProgress;
  int responseCode = 0;  // 0 when no response arrived
  std::string url;       // as sent, after the hook
  std::string error;     // empty on success
  std::vector<Header> headers;
  std::string body;      // memory bodies only
  int64_t bodyBytes = 0; // bytes of this response's body
  bool resumed = false;  // a 206 answer continued the target file

  bool Ok() const { return status == WebStatus::Success; }
};

class WebRequest : public std::enable_shared_from_this<WebRequest> {
 public:
  using Completion = std::function<void(const WebRequest&)>;

  // Starts a GET; `onDone` (may be empty) runs on the main thread once it ends.
  static std::shared_ptr<WebRequest> Get(std::string url, GetOptions options, Completion onDone = {});
  // A GET whose body (in memory, never a file) is decoded as a PNG or JPEG on
  // the worker pool; the request is done, and `onDone` runs, once the texture
  // is made on the main thread. A body that is no image, or a damaged one,
  // fails with DecodeError, an image beyond options.imageBudget with TooLarge
  // (the response code stays the server's). The body itself is not kept.
  static std::shared_ptr<WebRequest> GetTexture(std::string url, GetOptions options, Completion onDone = {});
  // Sends `body` with PUT (Content-Type application/octet-stream unless the
  // options' headers name one); the answer's body is kept in memory.
  static std::shared_ptr<WebRequest> Put(std::string url, std::string body, GetOptions options, Completion onDone = {});

  bool IsDone() const { return done_.load(); }
  const WebResult& Result() const { return result_; }
  // Body bytes received so far by this response (any thread).
  int64_t BytesReceived() const { return received_.load(); }
  // Ends the request; it completes with Aborted unless it already finished.
  void Abort();
  // GetTexture: the decoded texture, handed over once (null before success
  // or after it was taken). The caller owns it (Resources::Adopt it to keep it).
  std::unique_ptr<engine::Texture2D> TakeTexture() { return std::move(texture_); }

  ~WebRequest();

  struct Impl;   // the driver-thread side
  struct Limits; // its time limits, watched on a thread of their own

 private:
  WebRequest() = default;
  static std::shared_ptr<WebRequest> Start(std::string method, std::string url, std::string body, GetOptions options,
                                           Completion onDone, bool decodeImage = false);
  void Complete();
  void PostCompletion();
  void DecodeTexture();
  void FinishDecode(DecodedImage image);
  void MarkDone();
  void FailBeforeStart(WebStatus status, std::string error);

  WebResult result_;
  Completion onDone_;
  std::atomic<bool> done_{false};
  bool offMainThread_ = false;
  std::mutex abortMutex_;  // orders Abort against the end of the transfer
  bool decodeImage_ = false;
  ImageBudget imageBudget_;
  std::unique_ptr<engine::Texture2D> texture_;
  bool abortAsked_ = false;
  std::atomic<int64_t> received_{0};
  std::unique_ptr<Impl> impl_;
};

// The client every engine web request uses. Configure before the first
// request (options from the settings: see HttpClientOptions::FromSettings);
// later calls replace the client for requests made after them.
void ConfigureClient(platform::net::HttpClientOptions options);
platform::net::HttpClient& Client();

}  // namespace engine::web
