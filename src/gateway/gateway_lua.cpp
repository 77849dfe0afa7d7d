// What scripts see of the gateway and the network engine's contexts: the
// gateway's pooled requests, readers and writers, signing, and the request
// extensions, called as members of the request and response types.
// Contexts are pooled and never freed while the process runs, so scripts hold
// them as borrowed pointers; a response is valid only inside its callback.
#include <functional>
#include <string>

#include "gateway/gateway_lua.h"
#include "gateway/net_lib_extend.h"
#include "gateway/net_lib_manager.h"
#include "lua/bridge/lua_bridge.h"
#include "lua/host/engine_handles.h"
#include "netlib/result_code.h"

namespace {

using NetLib::HttpRequestCtx;
using NetLib::HttpResponseCtx;
using NetLib::ResultCode;
using NetLib::UdpRequestCtx;
using NetLib::UdpResponseCtx;

void BindContexts(lua_State* L) {
  lua::Enum<ResultCode>(L, "NetLib.ResultCode")
      .Value("Succeeded", ResultCode::Succeeded)
      .Value("Not2xx", ResultCode::Not2xx)
      .Value("Abort", ResultCode::Abort)
      .Value("Timeout", ResultCode::Timeout)
      .Value("Unavailable", ResultCode::Unavailable)
      .Value("Except", ResultCode::Except)
      .Value("Unknown", ResultCode::Unknown);
  lua::Class<NetLib::RemotingCall>(L, "NetLib.RemotingCall")
      .Property("MessageId", &NetLib::RemotingCall::MessageId)
      .Property("Url", &NetLib::RemotingCall::Url)
      .Property("MaxRetry", &NetLib::RemotingCall::MaxRetry)
      .Property("TimeoutMs", &NetLib::RemotingCall::TimeoutMs)
      .Method("Send", &NetLib::RemotingCall::Send)
      .Method("Abort", &NetLib::RemotingCall::Abort);
  lua::Class<NetLib::RemotingBack>(L, "NetLib.RemotingBack")
      .Property("Rcode", &NetLib::RemotingBack::Rcode)
      .Property("ErrorMsg", &NetLib::RemotingBack::ErrorMsg);
  lua::Class<HttpRequestCtx>(L, "NetLib.HttpRequestCtx")
      .Base<NetLib::RemotingCall>()
      .Property("Method", &HttpRequestCtx::Method)
      .Property("ContentLength", &HttpRequestCtx::ContentLength)
      .Property("MinBytesPerSec", &HttpRequestCtx::MinBytesPerSec)
      .Property("UploadProgress", [](const HttpRequestCtx& r) { return r.UploadProgress.load(); })
      .Property("DownloadProgress", [](const HttpRequestCtx& r) { return r.DownloadProgress.load(); })
      .Property("DownloadSpeed", [](const HttpRequestCtx& r) { return r.DownloadSpeed.load(); })
      .Method("SetHeader", &HttpRequestCtx::SetHeader)
      .Method("GetHeader", &HttpRequestCtx::GetHeader)
      .Method("HasHeader", &HttpRequestCtx::HasHeader)
      .Method("SetCallback", [](HttpRequestCtx& r, std::function<bool(HttpResponseCtx*)> fn) {
        NetLibExtend::SetCallback(r, [fn = std::move(fn)](HttpResponseCtx& resp) { return fn(&resp); });
      })
      .Method("SetDownloadFile", &NetLibExtend::SetDownloadFile)
      .Method("SetUploadFile", &NetLibExtend::SetUploadFile)
      .Method("CompressBody", &NetLibExtend::CompressBody)
      .Method("GetBody", [](const HttpRequestCtx& r) { return NetLibExtend::GetBody(r); });
  lua::Class<HttpResponseCtx>(L, "NetLib.HttpResponseCtx")
      .Base<NetLib::RemotingBack>()
      .Property("Status", &HttpResponseCtx::Status)
      .Property("Desc", &HttpResponseCtx::Desc)
      .Property("ContentLength", &HttpResponseCtx::ContentLength)
      .Property("ReqCtx", [](const HttpResponseCtx& r) { return r.ReqCtx; })
      .Method("GetHeader", &HttpResponseCtx::GetHeader)
      .Method("GetBody", [](const HttpResponseCtx& r) { return NetLibExtend::GetBody(r); });
  lua::Class<UdpRequestCtx>(L, "NetLib.UdpRequestCtx")
      .Base<NetLib::RemotingCall>()
      .Method("SetCallback", [](UdpRequestCtx& r, std::function<bool(UdpResponseCtx*)> fn) {
        NetLibExtend::SetCallback(r, [fn = std::move(fn)](UdpResponseCtx& resp) { return fn(&resp); });
      });
  lua::Class<UdpResponseCtx>(L, "NetLib.UdpResponseCtx")
      .Base<NetLib::RemotingBack>()
      .Property("Channel", &UdpResponseCtx::Channel)
      .Property("ReqCtx", [](const UdpResponseCtx& r) { return r.ReqCtx; });
}

void BindBuffers(lua_State* L) {
  lua::Class<HttpBufferWriter>(L, "HttpBufferWriter")
      .Method("write", [](HttpBufferWriter& w, const std::vector<uint8_t>& bytes) { return w.write(bytes); })
      .Method("Clear", &HttpBufferWriter::Clear);
  lua::Class<HttpBufferReader>(L, "HttpBufferReader")
      .Method("read", &HttpBufferReader::read)
      .Method("GetLeftLength", &HttpBufferReader::GetLeftLength)
      .Method("End", &HttpBufferReader::End)
      .Method("Clear", &HttpBufferReader::Clear);
  lua::Class<UdpBufferWriter>(L, "UdpBufferWriter")
      .Method("write", [](UdpBufferWriter& w, const std::vector<uint8_t>& bytes) { return w.write(bytes); })
      .Method("writeMessageId", &UdpBufferWriter::writeMessageId)
      .Method("GetTotalWrite", &UdpBufferWriter::GetTotalWrite)
      .Method("Clear", &UdpBufferWriter::Clear);
  lua::Class<UdpBufferReader>(L, "UdpBufferReader")
      .Method("read", &UdpBufferReader::read)
      .Method("readMessageId", &UdpBufferReader::readMessageId)
      .Method("getLeftBytes", &UdpBufferReader::getLeftBytes)
      .Method("Clear", &UdpBufferReader::Clear);
}

void BindManager(lua_State* L) {
  using M = NetLibManager;
  lua::Class<M>(L, "NetLibManager")
      .Base<engine::Component>()
      .StaticProperty("Instance", [] { return M::Instance.Get(); })
      .StaticProperty("MessageIdKey", [] { return M::MessageIdKey; })
      .StaticProperty("SelectedServer", [] { return M::SelectedServer; })
      .StaticVariable("OnlineHotfixUrls", &M::OnlineHotfixUrls)
      .StaticVariable("OfflineHotfixUrls", &M::OfflineHotfixUrls)
      .Property("LastNetworkStatus", &M::LastNetworkStatus)
      .Static("GetVantixBIUrl", &M::GetVantixBIUrl)
      .Static("GetCheckHotfixUrl", &M::GetCheckHotfixUrl)
      .Method("SetTestServer", &M::SetTestServer)
      .Method("SetUdpDatagramsHandler", [](M& m, std::function<void(UdpResponseCtx*)> fn) {
        m.SetUdpDatagramsHandler([fn = std::move(fn)](UdpResponseCtx& r) { fn(&r); });
      })
      .Static("HttpSignature", &M::HttpSignature)
      .Static("UdpSignature", [](UdpRequestCtx& r, const std::vector<uint8_t>& key) { return M::UdpSignature(r, key); })
      .Static("Sha256", [](const std::vector<uint8_t>& data, int32_t length) { return M::Sha256(data, length); })
      .Static("HmacSha256", [](const std::vector<uint8_t>& key, const std::string& data) { return M::HmacSha256(key, data); })
      .Static("Hex", [](const std::vector<uint8_t>& bytes) { return M::Hex(bytes); })
      .Method("FlushRequests", &M::FlushRequests)
      .Method("GenerateMessageId", &M::GenerateMessageId)
      .Method("CreateHttpRequest", lua::Overload<HttpRequestCtx*(uint64_t, const std::string&, const std::string&, uint32_t)>(&M::CreateHttpRequest))
      .Method("CreateHttpRequest", lua::Overload<HttpRequestCtx*(const std::string&, const std::string&, uint32_t)>(&M::CreateHttpRequest))
      .Method("CreateUdpRequest", lua::Overload<UdpRequestCtx*(uint64_t, const std::string&, uint32_t)>(&M::CreateUdpRequest))
      .Method("CreateUdpRequest", lua::Overload<UdpRequestCtx*(const std::string&, uint32_t)>(&M::CreateUdpRequest))
      .Method("ReleaseHttpRequest", &M::ReleaseHttpRequest)
      .Method("ReleaseUdpRequest", &M::ReleaseUdpRequest)
      .Method("CreateHttpReader", &M::CreateHttpReader)
      .Method("CreateUdpReader", &M::CreateUdpReader)
      .Method("CreateHttpWriter", &M::CreateHttpWriter)
      .Method("CreateUdpWriter", &M::CreateUdpWriter)
      .Method("ReleaseHttpReader", &M::ReleaseHttpReader)
      .Method("ReleaseUdpReader", &M::ReleaseUdpReader)
      .Method("ReleaseHttpWriter", &M::ReleaseHttpWriter)
      .Method("ReleaseUdpWriter", &M::ReleaseUdpWriter)
      .Method("DiscardHttpRequest", &M::DiscardHttpRequest)
      .Static("ReportErrorResponse", &M::ReportErrorResponse)
      .Method("PingCdnChannel", &M::PingCdnChannel)
      .Method("GetNetworkConfig", &M::GetNetworkConfig)
      .Method("GetRecords", &M::GetRecords);
}

void BindGateway(lua_State* L) {
  BindContexts(L);
  BindBuffers(L);
  BindManager(L);
}

}  // namespace

void RegisterGatewayLua() { lua::AddBindings(&BindGateway); }
