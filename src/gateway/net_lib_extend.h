// Request extensions offered to scripts as members of the request and response
// types: the completion callback, file download and upload, body compression
// and whole-body copies.
// Thread: main thread, before the request is sent; the download and upload
// callbacks then run where the network engine calls them, on one request's
// own file. File errors are thrown from those callbacks, which the engine
// turns into a failed exchange.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "netlib/http_ctx.h"
#include "netlib/udp_ctx.h"

void LogCallbackFailure(const char* what);

// The completion callback kept in a request's UserCtx. It returns false to
// keep the request (to resend or release later) instead of pooling it.
struct RequestCallback {
  enum class Kind { Http, Udp };
  Kind kind;
  std::function<bool(NetLib::HttpResponseCtx&)> http;
  std::function<bool(NetLib::UdpResponseCtx&)> udp;
  bool calling = false;  // running: a Drop meanwhile is deferred to the end of the call
  bool dropped = false;

  // The callback of a request, when it has one of that kind.
  static RequestCallback* Of(const NetLib::RemotingCall& call, Kind kind);
  // Deletes the request's callback (after its call, when it is running) and clears UserCtx.
  static void Drop(NetLib::RemotingCall& call);
  // Calls the request's callback with the response; a callback that throws is
  // logged and counts as "pool the request". Returns whether to pool it.
  template <class Resp>
  static bool Invoke(NetLib::RemotingCall& call, Kind kind, Resp& response);
};

template <class Resp>
bool RequestCallback::Invoke(NetLib::RemotingCall& call, Kind kind, Resp& response) {
  RequestCallback* cb = Of(call, kind);
  if (!cb) return true;
  cb->calling = true;
  bool pool = true;
  try {
    if constexpr (std::is_same_v<Resp, NetLib::HttpResponseCtx>) {
      pool = cb->http(response);
    } else {
      pool = cb->udp(response);
    }
  } catch (const std::exception& e) {
    LogCallbackFailure(e.what());
  } catch (...) {
    LogCallbackFailure("unknown exception");
  }
  cb->calling = false;
  if (cb->dropped) delete cb;
  return pool;
}

class NetLibExtend {
 public:
  static void SetCallback(NetLib::HttpRequestCtx& reqCtx, std::function<bool(NetLib::HttpResponseCtx&)> callback);
  static void SetCallback(NetLib::UdpRequestCtx& reqCtx, std::function<bool(NetLib::UdpResponseCtx&)> callback);
  // The body is written to filePath + ".part" and moved onto filePath once it
  // has arrived whole with a 2xx answer; otherwise the part is removed and
  // filePath is left as it was. A path holding a NUL fails the exchange
  // (Except) before anything is sent, as it does for an upload.
  static void SetDownloadFile(NetLib::HttpRequestCtx& reqCtx, const std::string& filePath);
  static void SetUploadFile(NetLib::HttpRequestCtx& reqCtx, const std::string& filePath);
  // Compresses the body with "deflate" (raw) or "gzip" (any case); false and
  // nothing changed when already encoded, empty, or the method is unknown.
  static bool CompressBody(NetLib::HttpRequestCtx& reqCtx, const std::string& method);
  static std::vector<uint8_t> GetBody(const NetLib::HttpRequestCtx& reqCtx);
  static std::vector<uint8_t> GetBody(const NetLib::HttpResponseCtx& respCtx);
  // `length` bytes copied from the chain in order; bytes past its end stay zero.
  static std::vector<uint8_t> GetData(const NetLib::BufferBlock* first, int64_t length);
};
