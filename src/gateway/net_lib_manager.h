// The game's one entry to the network engine: the service table, message ids,
// pooled requests, readers and writers, signing, and the per-frame delivery of
// finished responses to their callbacks.
// Thread: main thread. The network thread never calls in: responses cross
// through the engine's outboxes and are delivered only in the per-frame step.
// Ownership: the gateway owns every request, reader and writer it makes and
// frees them with itself (requests only once no engine thread runs, as the
// engine may still hold them); one handed out is lent to the caller until it is
// sent, released, or delivered and pooled, and never outlives the gateway.
// Once the engine has shut down, Init does nothing and ids are 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "boot/base/singleton.h"
#include "gateway/buffers.h"
#include "gateway/signing.h"
#include "netlib/http_ctx.h"
#include "netlib/list/slist_queue.h"
#include "netlib/udp_ctx.h"

class NetLibManager : public SingletonInSceneDontDestroy<NetLibManager> {
 public:
  static inline const std::string MessageIdKey = "MessageId";
  static inline const std::string SelectedServer = "SelectedServer";
  static inline std::vector<std::string> OnlineHotfixUrls;
  static inline std::vector<std::string> OfflineHotfixUrls;

  Quolari::List::SlistQueue<Quolari::List::SlistLinker> HttpRequestPool;
  Quolari::List::SlistQueue<Quolari::List::SlistLinker> UdpRequestPool;
  Quolari::List::SlistQueue<HttpBufferReader> HttpBufferReaderPool;
  Quolari::List::SlistQueue<UdpBufferReader> UdpBufferReaderPool;
  Quolari::List::SlistQueue<HttpBufferWriter> HttpBufferWriterPool;
  Quolari::List::SlistQueue<UdpBufferWriter> UdpBufferWriterPool;
  int LastNetworkStatus = 0;
  std::function<void(NetLib::HttpResponseCtx*)> HttpResponseHandler;
  std::function<void(NetLib::UdpResponseCtx*)> UdpResponseHandler;
  std::function<void(NetLib::UdpResponseCtx&)> UdpDatagramsHandler;
  // Raises the engine's network-change check; replaceable so tests can count it.
  std::function<void()> ActivateNetworkCheck;
  // Set by the script bindings: hand scripts what transfers queued for their
  // callbacks, at the start of every step and before each HTTP response
  // reaches its callback (given that response), so a transfer's own callbacks
  // come first.
  static inline std::function<void()> DeliverTransferCallbacks;
  static inline std::function<void(NetLib::HttpResponseCtx&)> BeforeHttpCallback;

  ~NetLibManager() override;

  // Loads the service table into the engine, restores the message id and starts the network thread.
  void Init();
  bool Initialized() const { return initialized_; }

  static std::string GetVantixBIUrl();
  static std::string GetCheckHotfixUrl();
  void SetTestServer(const std::string& newServer);
  void SetUdpDatagramsHandler(std::function<void(NetLib::UdpResponseCtx&)> action) { UdpDatagramsHandler = std::move(action); }

  // Signing. HttpSignature throws Signing::UrlError (nothing set) on a bad URL.
  static void HttpSignature(NetLib::HttpRequestCtx& reqCtx, const std::string& header, int64_t time,
                            const std::string& secret, int64_t id, const std::string& addition);
  static bool UdpSignature(NetLib::UdpRequestCtx& reqCtx, std::span<const uint8_t> key);
  static std::vector<uint8_t> Sha256(std::span<const uint8_t> data, int32_t length);
  static std::vector<uint8_t> HmacSha256(std::span<const uint8_t> key, const std::string& data);
  static std::string Hex(std::span<const uint8_t> bytes) { return Signing::Hex(bytes); }

  // Waits until the network thread has flushed every pending request, then runs the per-frame step once.
  void FlushRequests();
  uint64_t GenerateMessageId();

  NetLib::HttpRequestCtx* CreateHttpRequest(uint64_t messageId, const std::string& url, const std::string& method, uint32_t timeoutMs);
  NetLib::HttpRequestCtx* CreateHttpRequest(const std::string& url, const std::string& method, uint32_t timeoutMs);
  NetLib::UdpRequestCtx* CreateUdpRequest(uint64_t messageId, const std::string& url, uint32_t timeoutMs);
  NetLib::UdpRequestCtx* CreateUdpRequest(const std::string& url, uint32_t timeoutMs);
  void ReleaseHttpRequest(NetLib::HttpRequestCtx* reqCtx);
  void ReleaseUdpRequest(NetLib::UdpRequestCtx* reqCtx);

  HttpBufferReader* CreateHttpReader(NetLib::HttpResponseCtx* respCtx);
  UdpBufferReader* CreateUdpReader(NetLib::UdpResponseCtx* respCtx);
  HttpBufferWriter* CreateHttpWriter(NetLib::HttpRequestCtx* reqCtx, int32_t size);
  UdpBufferWriter* CreateUdpWriter(NetLib::UdpRequestCtx* reqCtx);
  void ReleaseHttpReader(HttpBufferReader* reader);
  void ReleaseUdpReader(UdpBufferReader* reader);
  void ReleaseHttpWriter(HttpBufferWriter* writer);
  void ReleaseUdpWriter(UdpBufferWriter* writer);

  // Gives up a request that was never sent: its callback sees Abort.
  void DiscardHttpRequest(NetLib::HttpRequestCtx* reqCtx);
  // Marks the exchange as failed for channel scoring when the response is released.
  static void ReportErrorResponse(NetLib::HttpResponseCtx* respCtx);
  void PingCdnChannel();
  std::string GetNetworkConfig();
  std::string GetRecords();

  void Update() override { Step(); }
  void OnDestroy() override;
  // The per-frame step: reachability, then HTTP and datagram responses in completion order.
  void Step();

  // Throws platform::SettingsError when the service table in the settings is incomplete.
  static void ValidateSettings();

 private:
  void OnHttpResponse(NetLib::HttpResponseCtx* respCtx);
  void OnUdpResponse(NetLib::UdpResponseCtx* respCtx);
  void LoadServiceTable();
  bool initialized_ = false;
  std::unordered_set<const void*> pooled_;  // requests now in a pool
  // Everything made, pooled or lent out.
  std::vector<std::unique_ptr<NetLib::RemotingCall>> madeRequests_;
  std::vector<std::unique_ptr<HttpBufferReader>> madeHttpReaders_;
  std::vector<std::unique_ptr<UdpBufferReader>> madeUdpReaders_;
  std::vector<std::unique_ptr<HttpBufferWriter>> madeHttpWriters_;
  std::vector<std::unique_ptr<UdpBufferWriter>> madeUdpWriters_;
};

void RegisterGatewayComponents();
