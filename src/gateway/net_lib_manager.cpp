/*
 * Connects requests to the network engine: it makes, signs and pools them, loads the channels
 * behind the virtual service URLs, and returns finished responses to their callbacks. Init must
 * succeed first; it fills the channel table, configures the engine and starts it. Each Step then
 * watches reachability and drains the engine's HTTP and UDP responses through the two response
 * handlers, which run the request's callback, pool the request if the callback allows it, and
 * release the response. Objects belong to the made lists for their whole life, while the pools
 * hold only raw pointers to those free for reuse.
 */
#include "gateway/net_lib_manager.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>
#include <memory>

#include "boot/base/project_config.h"
#include "engine/application.h"
#include "engine/component_registry.h"
#include "engine/player_prefs.h"
#include "gateway/net_lib_extend.h"
#include "gateway/service_channels.h"
#include "netlib/network_client.h"
#include "netlib/uri.h"
#include "platform/log.h"
#include "platform/settings.h"

using NetLib::BufferBlock;
using NetLib::HttpRequestCtx;
using NetLib::HttpResponseCtx;
using NetLib::UdpRequestCtx;
using NetLib::UdpResponseCtx;

namespace {

// Each name completes two settings paths, services.virtual.<role> and services.production.<role>,
// so a role added here needs both.
constexpr const char* kRoles[] = {"bl", "cdn", "sso", "bi", "pay", "ctrl"};
// A signed datagram must leave room in this block for its digest, because UdpSignature appends in
// place and does not grow the block.
constexpr int32_t kDatagramBlockSize = 1024;

const platform::Settings& S() { return platform::Settings::Current(); }

// This string is the key of a role's channel: adding and changing a channel must both build it
// here, or the change misses the entry.
std::string VirtualUrl(const std::string& role) { return S().GetString("services.virtual." + role); }

// A missing path or a value that is not an array gives an empty list, and items that are not
// strings are skipped, so callers test for emptiness rather than for an error.
std::vector<std::string> StringList(const std::string& path) {
  std::vector<std::string> out;
  if (const rapidjson::Value* v = S().Find(path); v && v->IsArray())
    for (const auto& item : v->GetArray())
      if (item.IsString()) out.emplace_back(item.GetString());
  return out;
}

// The host part of a URL (lower case), or empty when it does not parse.
std::string HostOf(const std::string& url) {
  std::optional<NetLib::Uri> uri = NetLib::Uri::Parse(url);
  return uri ? uri->Host : std::string();
}

// "udp://" + the business-logic virtual host: the business-logic datagram service.
std::string DatagramUrl() { return "udp://" + HostOf(VirtualUrl("bl")); }

// Reads the saved choice on each call. SetTestServer does not write this preference, so a switch
// made there lasts past a restart only if the caller saves it.
std::string SelectedTestServer() {
  return engine::PlayerPrefs::GetString(NetLibManager::SelectedServer, "tembra-test-01");
}

std::string TestDomainSuffix() { return S().GetString("services.test.domain_suffix"); }

// The business-logic and datagram channels of a test server: "tembra-test-01"
// is reached through the test domain, datagrams on port 3000 + its number; a
// bare host or address on the fixed development ports.
std::pair<std::string, std::string> TestServerChannels(const std::string& server) {
  // rfind with position 0 can match only at the start, so this is a prefix test.
  if (server.rfind("tembra", 0) != 0) return {"http://" + server + ":7784", "udp://" + server + ":7755"};
  int number = 0;
  // The number is the text between the second dash and the third, or the end. "tembra-test-01" has
  // its second dash at index 11, giving "01", number 1 and port 3001; "tembra-test-12-b" gives
  // port 3012.
  size_t first = server.find('-');
  size_t second = first == std::string::npos ? first : server.find('-', first + 1);
  if (second != std::string::npos) {
    std::string part = server.substr(second + 1, server.find('-', second + 1) - second - 1);
    // Text that does not start with a digit leaves number at 0, and so the port at 3000. Leading
    // zeros are read as decimal.
    std::from_chars(part.data(), part.data() + part.size(), number);
  }
  return {"https://" + server + TestDomainSuffix(), "udp://" + server + TestDomainSuffix() + ":" + std::to_string(3000 + number)};
}

// May be null, so callers test the result before using it.
NetLib::NetworkClient* Client() { return NetLib::NetworkClient::Current(); }

// The first 8 bytes of a datagram, little-endian; 0 for a shorter one.
uint64_t ParseDatagramId(BufferBlock* block) {
  if (!block || block->Bytes < 8) return 0;
  uint64_t id = 0;
  // Starts at the highest byte, so byte 0 ends up lowest whatever the machine's own byte order: 01
  // 02 followed by six zeros gives 0x0201, which is 513.
  for (int i = 7; i >= 0; --i) id = (id << 8) | block->Data[static_cast<size_t>(i)];
  return id;
}

// A released object, or a new one that `made` owns from now on.
template <class T, class Made, class Q>
T* PopOrNew(Q& pool, std::vector<std::unique_ptr<Made>>& made, std::unordered_set<const void*>* pooled = nullptr) {
  // The made list holds pointers to separate heap objects, so its growth never moves an object
  // already handed out.
  if (pool.IsEmpty()) {
    made.push_back(std::make_unique<T>());
    return static_cast<T*>(made.back().get());
  }
  T* item = static_cast<T*>(pool.PopHead());
  // Taking the object out of the set is what lets it be released again; if it stayed there, the
  // next release would be ignored as a duplicate.
  if (pooled) pooled->erase(item);
  return item;
}

}  // namespace

// Everything made goes with the gateway: readers and writers never reach the
// network thread. Requests may still be in flight, or named by a response
// being released, while an engine thread runs; they are then left to it.
NetLibManager::~NetLibManager() {
  // Only the requests need this care. If the engine is no longer running, they are destroyed with
  // the member list after this body ends.
  NetLib::NetworkClient* client = Client();
  if (client && client->RunningState.load() == NetLib::NetworkClient::RunningStateStartup) {
    // Gives up ownership without deleting, so destroying the list cannot free a request the engine
    // still uses.
    for (auto& request : madeRequests_) static_cast<void>(request.release());
    return;
  }
  // UserCtx is a plain pointer, so the callback has to be deleted here, before the request that
  // names it goes.
  for (auto& request : madeRequests_) RequestCallback::Drop(*request);
}

// ---- start-up ----

void NetLibManager::ValidateSettings() { ValidateServiceSettings(S()); }

// Test mode takes one server for most roles and returns early, so ping URLs and fallback addresses
// are set up for production only.
void NetLibManager::LoadServiceTable() {
  ServiceChannels& channels = ServiceChannels::Current();
  if (ProjectConfig::IS_TEST_MODE()) {
    std::string bl = "https://" + SelectedTestServer() + TestDomainSuffix();
    // In test mode "cdn" shares the business-logic server, while "pay" still uses the production
    // list.
    const std::pair<const char*, std::vector<std::string>> table[] = {
        {"bl", {bl}},
        {"cdn", {bl}},
        {"sso", {S().GetString("services.test.sso")}},
        {"bi", {S().GetString("services.test.bi")}},
        {"pay", StringList("services.production.pay")},
        {"ctrl", {S().GetString("services.test.ctrl")}},
    };
    for (const auto& [role, list] : table) channels.TryAddChannel(VirtualUrl(role), list);
    // The datagram service starts on the selected server too, so SetTestServer has a channel to replace.
    channels.TryAddChannel(DatagramUrl(), {TestServerChannels(SelectedTestServer()).second});
    return;
  }
  for (const char* role : kRoles) channels.TryAddChannel(VirtualUrl(role), StringList(std::string("services.production.") + role));
  // The datagram service has production channels only when the settings name them.
  if (std::vector<std::string> udp = StringList("services.production.udp"); !udp.empty())
    channels.TryAddChannel(DatagramUrl(), udp);
  channels.SetPingUrl(VirtualUrl("bl") + "/ping", "GET");
  channels.SetPingUrl(VirtualUrl("bl") + "/postping", "POST");
  // Two production hosts also get fixed addresses, used when resolution fails.
  for (const char* role : {"sso", "bl"}) {
    std::vector<std::string> hosts = StringList(std::string("services.production.") + role);
    std::vector<std::string> ips = StringList(std::string("services.fallback_ipv4.") + role);
    // The fixed addresses belong to the third host of the list, so any list that does not have
    // exactly three hosts gets none.
    if (hosts.size() == 3 && !ips.empty()) channels.SetDemainIp(HostOf(hosts[2]), ips);
  }
}

// Does nothing once it has succeeded. If the engine is gone, initialized_ stays false and Step
// remains idle.
void NetLibManager::Init() {
  if (initialized_) return;
  // Takes the starting state as the baseline, so the first Step raises a check only if
  // reachability has changed since.
  LastNetworkStatus = static_cast<int>(engine::Application::internetReachability());
  // Both response handlers are overwritten here, so a replacement must be installed after Init;
  // ActivateNetworkCheck, by contrast, is kept if already set.
  HttpResponseHandler = [this](HttpResponseCtx* r) { OnHttpResponse(r); };
  UdpResponseHandler = [this](UdpResponseCtx* r) { OnUdpResponse(r); };
  if (!ActivateNetworkCheck) {
    ActivateNetworkCheck = [] {
      if (NetLib::NetworkClient* client = Client()) client->NetworkChecker.Activate();
    };
  }
  OnlineHotfixUrls = StringList("services.hotfix.online");
  OfflineHotfixUrls = StringList("services.hotfix.offline");

  NetLib::NetworkClient* client = NetLib::NetworkClient::Instance();
  if (!client) {
    // The engine has shut down and does not come back: nothing to start.
    platform::Logger::Write(platform::LogType::Error, "[NetLibManager] the network engine has shut down; not initialised");
    return;
  }
  // Channels, the id parser and the starting message id are all in place before Startup, so the
  // engine never runs without them.
  LoadServiceTable();
  ServiceChannels::Current().EnableRecords(false);
  client->SetRestartSocket(true);
  client->SetNetworkCheckInterval(60000);
  client->SetParseMessageId(ParseDatagramId);
  // The low 32 bits persist as a signed integer; read back as unsigned.
  client->SetMessageId(static_cast<int64_t>(static_cast<uint32_t>(engine::PlayerPrefs::GetInt(MessageIdKey, 0))));
  client->Startup();
  // The kernel's link and address notifications raise the same network check
  // as a change of reachability, without waiting for the next frame to notice.
  client->EnableNetworkCheck();
  initialized_ = true;
}

std::string NetLibManager::GetVantixBIUrl() { return VirtualUrl("bi") + "/dotJSON"; }
std::string NetLibManager::GetCheckHotfixUrl() { return VirtualUrl("bl") + "/api/checkupdate"; }

// Replaces the business-logic and datagram channels only; the other roles, "cdn" included, keep
// what LoadServiceTable gave them. Outside test mode the call has no effect.
void NetLibManager::SetTestServer(const std::string& newServer) {
  if (!ProjectConfig::IS_TEST_MODE()) return;
  auto [bl, udp] = TestServerChannels(newServer);
  ServiceChannels::Current().ChangeChannel(VirtualUrl("bl"), {bl});
  ServiceChannels::Current().ChangeChannel(DatagramUrl(), {udp});
}

// ---- signing ----

void NetLibManager::HttpSignature(HttpRequestCtx& reqCtx, const std::string& header, int64_t time,
                                  const std::string& secret, int64_t id, const std::string& addition) {
  // Collects the request as it stands now, so body, headers and compression must be settled first:
  // CompressBody changes the blocks, the content length and a header, all of which are input here.
  Signing::SignatureInput in;
  in.method = reqCtx.Method;
  in.url = reqCtx.Url;
  // In the order the names were first set; headers written into the map
  // directly (without SetHeader) follow in name order.
  for (const std::string& name : reqCtx.HeaderOrder)
    if (auto it = reqCtx.Headers.find(name); it != reqCtx.Headers.end()) in.headers.emplace_back(name, it->second);
  for (const auto& [name, value] : reqCtx.Headers)
    if (std::find(reqCtx.HeaderOrder.begin(), reqCtx.HeaderOrder.end(), name) == reqCtx.HeaderOrder.end())
      in.headers.emplace_back(name, value);
  in.contentLength = reqCtx.ContentLength;
  for (const BufferBlock* b = reqCtx.Bodys.Head; b; b = b->Next) in.bodyBlocks.push_back(b->Valid());
  // A body supplied by a callback is not in the block chain, so signing is told of it separately.
  in.hasReadCallback = static_cast<bool>(reqCtx.ReadCallback);
  std::string value = Signing::HttpSignatureValue(in, header, time, secret, id, addition);
  // Set last, so the value just computed is not part of its own input.
  reqCtx.SetHeader(header, value);
}

// Signs the first block only. The variable bytes carries the payload length in and the length with
// digest out; on failure block->Bytes keeps its old value.
bool NetLibManager::UdpSignature(UdpRequestCtx& reqCtx, std::span<const uint8_t> key) {
  BufferBlock* block = reqCtx.Datagrams;
  if (!block) return false;
  size_t bytes = static_cast<size_t>(block->Bytes);
  if (!Signing::AppendDatagramDigest(block->Data.data(), block->Data.size(), bytes, key)) return false;
  block->Bytes = static_cast<int32_t>(bytes);
  return true;
}

std::vector<uint8_t> NetLibManager::Sha256(std::span<const uint8_t> data, int32_t length) {
  // Clamps length to the data: 10 with 4 bytes hashes 4, and a negative length hashes none.
  size_t n = std::min(data.size(), static_cast<size_t>(std::max(0, length)));
  Signing::Digest d = Signing::Sha256(data.data(), n);
  return {d.begin(), d.end()};
}

std::vector<uint8_t> NetLibManager::HmacSha256(std::span<const uint8_t> key, const std::string& data) {
  Signing::Digest d = Signing::HmacSha256(key, data);
  return {d.begin(), d.end()};
}

// ---- message ids and pools ----

void NetLibManager::FlushRequests() {
  // Waits for the flush before stepping, so the Step below can deliver the responses it left
  // queued. This blocks the calling thread.
  if (NetLib::NetworkClient* client = Client()) {
    if (auto result = client->FlushRequests(true)) result->Wait();
  }
  Step();
}

uint64_t NetLibManager::GenerateMessageId() {
  NetLib::NetworkClient* client = NetLib::NetworkClient::Instance();
  if (!client) return 0;  // no engine any more: no id, and nothing can be sent
  uint64_t id = client->GetMessageId();
  // Saved on every id so that Init resumes from here after a restart. An id whose low half is
  // 0xFFFFFFFE is stored as -2 and read back as 4294967294; the upper 32 bits are not kept.
  engine::PlayerPrefs::SetInt(MessageIdKey, static_cast<int32_t>(static_cast<uint32_t>(id)));
  return id;
}

// The gateway keeps ownership: callers hand the request back through ReleaseHttpRequest and must
// not delete it.
HttpRequestCtx* NetLibManager::CreateHttpRequest(uint64_t messageId, const std::string& url, const std::string& method,
                                                 uint32_t timeoutMs) {
  auto* req = PopOrNew<HttpRequestCtx>(HttpRequestPool, madeRequests_, &pooled_);
  req->MessageId = messageId;
  req->Url = url;
  req->Method = method;
  req->TimeoutMs = timeoutMs;
  return req;
}

HttpRequestCtx* NetLibManager::CreateHttpRequest(const std::string& url, const std::string& method, uint32_t timeoutMs) {
  return CreateHttpRequest(GenerateMessageId(), url, method, timeoutMs);
}

UdpRequestCtx* NetLibManager::CreateUdpRequest(uint64_t messageId, const std::string& url, uint32_t timeoutMs) {
  auto* req = PopOrNew<UdpRequestCtx>(UdpRequestPool, madeRequests_, &pooled_);
  // ReleaseUdpRequest leaves the block attached, so a reused request only needs its length reset
  // to drop the old payload.
  if (req->Datagrams) {
    req->Datagrams->Bytes = 0;
  } else {
    req->Datagrams = new BufferBlock(kDatagramBlockSize);
  }
  req->MessageId = messageId;
  req->Url = url;
  req->TimeoutMs = timeoutMs;
  return req;
}

UdpRequestCtx* NetLibManager::CreateUdpRequest(const std::string& url, uint32_t timeoutMs) {
  return CreateUdpRequest(GenerateMessageId(), url, timeoutMs);
}

void NetLibManager::ReleaseHttpRequest(HttpRequestCtx* req) {
  // A second release (a callback that released its own request and said "pool") is ignored.
  if (!req || !pooled_.insert(req).second) return;
  req->ClearHeaders();
  req->ClearBody();
  req->MaxRetry = 0;
  // When the release comes from inside the request's own callback, Drop only marks it, and Invoke
  // deletes it once the call has returned.
  RequestCallback::Drop(*req);
  req->ContentLength = 0;
  req->BeginCallback = nullptr;
  req->ReadCallback = nullptr;
  req->WriteCallback = nullptr;
  req->FinishCallback = nullptr;
  req->MinBytesPerSec = 0;
  req->UploadProgress = 0;
  req->DownloadProgress = 0;
  req->DownloadSpeed = 0;
  HttpRequestPool.PushTail(req);
}

void NetLibManager::ReleaseUdpRequest(UdpRequestCtx* req) {
  // Inserting into pooled_ doubles as the test for a repeated release; a second entry in the pool
  // would hand one request to two callers.
  if (!req || !pooled_.insert(req).second) return;
  req->MaxRetry = 0;
  RequestCallback::Drop(*req);
  UdpRequestPool.PushTail(req);
}

// Readers and writers are not tracked in pooled_ as requests are, so each must be released exactly
// once.
HttpBufferReader* NetLibManager::CreateHttpReader(HttpResponseCtx* respCtx) {
  auto* r = PopOrNew<HttpBufferReader>(HttpBufferReaderPool, madeHttpReaders_);
  r->Init(respCtx);
  return r;
}

UdpBufferReader* NetLibManager::CreateUdpReader(UdpResponseCtx* respCtx) {
  auto* r = PopOrNew<UdpBufferReader>(UdpBufferReaderPool, madeUdpReaders_);
  r->Init(respCtx);
  return r;
}

HttpBufferWriter* NetLibManager::CreateHttpWriter(HttpRequestCtx* reqCtx, int32_t size) {
  auto* w = PopOrNew<HttpBufferWriter>(HttpBufferWriterPool, madeHttpWriters_);
  w->Init(reqCtx, size);
  return w;
}

UdpBufferWriter* NetLibManager::CreateUdpWriter(UdpRequestCtx* reqCtx) {
  auto* w = PopOrNew<UdpBufferWriter>(UdpBufferWriterPool, madeUdpWriters_);
  w->Init(reqCtx);
  return w;
}

void NetLibManager::ReleaseHttpReader(HttpBufferReader* r) {
  if (!r) return;
  r->Clear();
  HttpBufferReaderPool.PushTail(r);
}
void NetLibManager::ReleaseUdpReader(UdpBufferReader* r) {
  if (!r) return;
  r->Clear();
  UdpBufferReaderPool.PushTail(r);
}
void NetLibManager::ReleaseHttpWriter(HttpBufferWriter* w) {
  if (!w) return;
  w->Clear();
  HttpBufferWriterPool.PushTail(w);
}
void NetLibManager::ReleaseUdpWriter(UdpBufferWriter* w) {
  if (!w) return;
  w->Clear();
  UdpBufferWriterPool.PushTail(w);
}

// ---- delivery ----

void NetLibManager::DiscardHttpRequest(HttpRequestCtx* req) {
  if (!req) return;
  // A request with a callback is answered with a local Abort response, so its owner learns that it
  // ended; one without goes straight to the pool.
  if (RequestCallback::Of(*req, RequestCallback::Kind::Http)) {
    HttpResponseCtx response;
    response.ReqCtx = req;
    response.Rcode = NetLib::ResultCode::Abort;
    response.ErrorMsg = "This request is discarded";
    bool pool = RequestCallback::Invoke(*req, RequestCallback::Kind::Http, response);
    response.ReqCtx = nullptr;  // the request is not the response's to free
    // The callback chose to keep the request, so releasing or resending it is now its owner's job.
    if (!pool) return;
  }
  ReleaseHttpRequest(req);
}

void NetLibManager::ReportErrorResponse(HttpResponseCtx* respCtx) {
  // Changes only the code in the report; the response's own Rcode stays as it was.
  if (respCtx) respCtx->Report.Rcode = NetLib::ResultCode::Except;
}

// A callback that fails is logged by Invoke; the response is released whatever happens.
void NetLibManager::OnHttpResponse(HttpResponseCtx* resp) {
  if (HttpRequestCtx* req = resp->ReqCtx) {
    // Runs before the request's callback, while request and response are both still intact.
    if (BeforeHttpCallback) BeforeHttpCallback(*resp);
    if (RequestCallback::Invoke(*req, RequestCallback::Kind::Http, *resp)) ReleaseHttpRequest(req);
  }
  resp->Release();
}

void NetLibManager::OnUdpResponse(UdpResponseCtx* resp) {
  // A datagram that answers no request has no ReqCtx and goes to the general handler instead, if
  // one is set.
  if (UdpRequestCtx* req = resp->ReqCtx) {
    if (RequestCallback::Invoke(*req, RequestCallback::Kind::Udp, *resp)) ReleaseUdpRequest(req);
  } else if (UdpDatagramsHandler) {
    try {
      UdpDatagramsHandler(*resp);
    } catch (const std::exception& e) {
      LogCallbackFailure(e.what());
    }
  }
  resp->Release();
}

void NetLibManager::Step() {
  if (!initialized_) return;
  int status = static_cast<int>(engine::Application::internetReachability());
  // Loss of the network is recorded without a check. Going 1, 0, 1 therefore raises one check, on
  // the return, because 1 then differs from the stored 0; going 2 to 1 raises one at once.
  if (status == 0) {
    LastNetworkStatus = 0;
  } else if (status != LastNetworkStatus) {
    LastNetworkStatus = status;
    ActivateNetworkCheck();
  }
  // Comes before the responses, whose callbacks may send a request back to the pool and clear its
  // state.
  if (DeliverTransferCallbacks) DeliverTransferCallbacks();
  // Fetched after the hooks above, so the null test reflects whatever they did.
  NetLib::NetworkClient* client = Client();
  if (!client) return;
  // Calls through the member for each response, so a handler replaced meanwhile serves the next
  // one.
  client->HandleHttpResponse([this](HttpResponseCtx* r) { HttpResponseHandler(r); });
  client->HandleUdpResponse([this](UdpResponseCtx* r) { UdpResponseHandler(r); });
}

void NetLibManager::PingCdnChannel() {
  if (ProjectConfig::IS_TEST_MODE()) {
    ServiceChannels::Current().PingCheck(S().GetString("services.test.cdn_ping_file"), "GET", true, 0);
  } else {
    ServiceChannels::Current().PingCheck(VirtualUrl("cdn") + "/ping.txt", "GET", true, 2);
  }
}

std::string NetLibManager::GetNetworkConfig() {
  // A failure here becomes an empty string, so callers need no handler of their own for standard
  // exceptions.
  try {
    return ServiceChannels::Current().GetNetworkConfig();
  } catch (const std::exception&) {
    return {};
  }
}

std::string NetLibManager::GetRecords() {
  std::string out = "[";
  std::vector<std::string> records = ServiceChannels::Current().GetRecords();
  // Records are joined as they are, without quoting or escaping, so each must already be valid
  // JSON. No records give "[]", and two give "[a,b]".
  for (size_t i = 0; i < records.size(); ++i) out.append(i ? "," : "").append(records[i]);
  return out + "]";
}

void NetLibManager::OnDestroy() {
  // Only the registered instance may stop the engine; destroying a duplicate component leaves it
  // running.
  if (Instance.Get() != this || !initialized_) return;
  if (NetLib::NetworkClient* client = Client()) client->Shutdown();
  // Makes Step idle and a repeated OnDestroy harmless.
  initialized_ = false;
}

void RegisterGatewayComponents() { engine::ComponentRegistry::Register<NetLibManager>("NetLibManager"); }
