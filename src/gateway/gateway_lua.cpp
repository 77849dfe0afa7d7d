// What scripts see of the gateway and the network engine's contexts: the
// gateway's pooled requests, readers and writers, signing, and the request
// extensions, called as members of the request and response types.
// Contexts are pooled and never freed while the process runs, so scripts hold
// them as borrowed pointers; a response is valid only inside its callback.
// Body blocks are freed with their context, so scripts never hold one that a
// context owns: reading a context's block gives a copy, and a script's own
// block (Host.BufferBlock(size)) is copied when a context takes it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway/gateway_lua.h"
#include "gateway/net_lib_extend.h"
#include "gateway/net_lib_manager.h"
#include "gateway/transfer_callbacks_lua.h"
#include "lua/bridge/engine_handles.h"
#include "lua/bridge/lua_bridge.h"
#include "netlib/result_code.h"

namespace {

using NetLib::BufferBlock;
using NetLib::HttpRequestCtx;
using NetLib::HttpResponseCtx;
using NetLib::ResultCode;
using NetLib::UdpRequestCtx;
using NetLib::UdpResponseCtx;

using BlockBytes = std::vector<uint8_t>;

// The largest block or whole body a script may ask for in one array.
constexpr int64_t kMaxScriptBodyBytes = int64_t{256} << 20;

// A block of the script's own over a copy of `block`'s storage, or null.
std::shared_ptr<BufferBlock> CopyBlock(const BufferBlock* block) {
  // A null block gives a null copy, so a script reading the Cursor of a writer with no current
  // block, or the Datagrams of a context that has none, gets null and no error.
  if (block == nullptr) return nullptr;
  // The whole storage is copied, not just the valid part, so the copy keeps the block's capacity:
  // storage of 1024 bytes with 10 valid becomes another 1024 with Bytes at 10. The link to the
  // next block is not passed on.
  auto data = std::make_shared<BlockBytes>(block->Data.begin(), block->Data.end());
  return std::make_shared<BufferBlock>(std::move(data), block->Bytes);
}

// A copy of the script's bytes for a block to wrap, `length` of them valid.
std::shared_ptr<BlockBytes> Wrapped(const BlockBytes& bytes, int32_t length, const char* what) {
  // A length equal to the size is allowed: 10 bytes accept 0 to 10, while -1 and 11 throw. Callers
  // evaluate this as an argument of AppendBody or SetData, so a bad length throws before the
  // request is touched.
  if (length < 0 || static_cast<size_t>(length) > bytes.size()) {
    throw lua::ArgError(std::string(what) + ": length must be between 0 and the size of the bytes");
  }
  // `bytes` is only borrowed for the call, while the block goes on using its storage, hence a
  // shared copy. Bytes past `length` are copied too; the caller passes `length` on separately as
  // the valid count.
  return std::make_shared<BlockBytes>(bytes);
}

// The valid bytes of each block of a body, in order.
std::vector<BlockBytes> Chunks(const BufferBlock* first) {
  std::vector<BlockBytes> chunks;
  // Only the first Bytes of each block are taken, never its spare capacity: two 8-byte blocks
  // holding 4 and 3 valid bytes give arrays of 4 and 3. An empty block still gives an empty array,
  // so the division into blocks stays visible. This relies on Bytes never exceeding the size of
  // Data.
  for (const BufferBlock* b = first; b; b = b->Next) chunks.emplace_back(b->Data.begin(), b->Data.begin() + b->Bytes);
  return chunks;
}

// Replaces a request's body with one block per chunk; none empties it.
void SetChunks(HttpRequestCtx& r, const std::optional<std::vector<BlockBytes>>& chunks) {
  // Summed in 64 bits, so that many large chunks cannot wrap the total and slip under the limit.
  int64_t total = 0;
  if (chunks) {
    for (const BlockBytes& chunk : *chunks) total += static_cast<int64_t>(chunk.size());
  }
  // Checked before ClearBody, so a refused body leaves the request's old one in place. The limit
  // of 268435456 bytes also keeps the size of each chunk within int32_t for the cast below.
  if (total > kMaxScriptBodyBytes) {
    throw lua::ArgError("HttpRequestCtx.Bodys: the body must be at most " + std::to_string(kMaxScriptBodyBytes) + " bytes");
  }
  // Clearing comes before the test for none, so none and an empty list both leave the request
  // without a body.
  r.ClearBody();
  if (!chunks) return;
  // Each chunk gets storage of its own, because the blocks outlive the script's list, which is
  // only borrowed here.
  for (const BlockBytes& chunk : *chunks) r.AppendBody(std::make_shared<BlockBytes>(chunk), static_cast<int32_t>(chunk.size()));
}

// A script's completion callback and datagram handler, kept so that reading
// the field gives the script its own function back.
struct ScriptHttpCallback {
  // A named type rather than a lambda, because std::function::target needs the exact type to find
  // the script's function again in UserCtxOf.
  lua::LuaFunction function;
  // The script gets the address of the response, not a copy, so it must not keep it after
  // returning. Its boolean result goes back to whoever delivers the response.
  bool operator()(HttpResponseCtx& response) const { return function.Call<bool>(&response); }
};
struct ScriptUdpCallback {
  // Looked up only in the callback's `udp` function, as ScriptHttpCallback is in `http`; the
  // request's kind decides which of the two is asked.
  lua::LuaFunction function;
  bool operator()(UdpResponseCtx& response) const { return function.Call<bool>(&response); }
};
struct ScriptDatagramsHandler {
  // Unlike the two callbacks above, this one belongs to the manager and not to a request, and it
  // returns nothing. DatagramsHandlerOf finds it again by its type.
  lua::LuaFunction function;
  void operator()(UdpResponseCtx& response) const { function.Call(&response); }
};

// None leaves the request without a callback, so its delivery pools it.
void SetScriptCallback(HttpRequestCtx& r, const lua::LuaFunction& fn) {
  // An empty function must not be wrapped: the wrapper itself would count as a callback and then
  // call nothing. Dropping also removes a callback set earlier.
  if (!fn) return RequestCallback::Drop(r);
  NetLibExtend::SetCallback(r, ScriptHttpCallback{fn});
}
void SetScriptCallback(UdpRequestCtx& r, const lua::LuaFunction& fn) {
  // The same rule as for HTTP requests: none removes the callback instead of storing an empty one.
  if (!fn) return RequestCallback::Drop(r);
  NetLibExtend::SetCallback(r, ScriptUdpCallback{fn});
}

// UserCtx holds the gateway's completion callback: a script reads back its
// own function (none for a host callback) and sets a function or none.
lua::LuaFunction UserCtxOf(const NetLib::RemotingCall& call) {
  // The kind is asked first, because it tells which of the two std::function members, `http` or
  // `udp`, is the one to look into.
  if (const RequestCallback* cb = RequestCallback::Of(call, RequestCallback::Kind::Http)) {
    // target returns null when the function holds another type, as it does for a callback set by
    // C++ code; control then falls through to the empty result at the end.
    if (const auto* f = cb->http.target<ScriptHttpCallback>()) return f->function;
  } else if (const RequestCallback* cb = RequestCallback::Of(call, RequestCallback::Kind::Udp)) {
    if (const auto* f = cb->udp.target<ScriptUdpCallback>()) return f->function;
  }
  // Reached when there is no callback of either kind, and when there is one that no script set. A
  // script cannot tell the two apart.
  return {};
}

void SetUserCtx(NetLib::RemotingCall& call, const lua::LuaFunction& fn) {
  // The dynamic type picks the overload, so assigning UserCtx on the base type has the same effect
  // as calling SetCallback on the concrete request.
  if (auto* http = dynamic_cast<HttpRequestCtx*>(&call)) return SetScriptCallback(*http, fn);
  if (auto* udp = dynamic_cast<UdpRequestCtx*>(&call)) return SetScriptCallback(*udp, fn);
  // For any other kind of call a function is refused, since no overload could store it, but none
  // is accepted and simply drops what is there.
  if (fn) throw lua::ArgError("RemotingCall.UserCtx: not a request the gateway delivers");
  RequestCallback::Drop(call);
}

void BindReport(lua_State* L) {
  using NetLib::ReportCtx;
  // Times, byte counts, Url and Rtt are bound through getters alone, so scripts read them but have
  // no setter to change them.
  lua::Class<ReportCtx>(L, "NetLib.ReportCtx")
      .Property("Rcode", &ReportCtx::Rcode)
      .Property("TimeStarted", [](const ReportCtx& r) { return r.TimeStarted; })
      .Property("TimeConnected", [](const ReportCtx& r) { return r.TimeConnected; })
      .Property("TimeUploaded", [](const ReportCtx& r) { return r.TimeUploaded; })
      .Property("TimeResponse", [](const ReportCtx& r) { return r.TimeResponse; })
      .Property("TimeDownloaded", [](const ReportCtx& r) { return r.TimeDownloaded; })
      .Property("TimeFinished", [](const ReportCtx& r) { return r.TimeFinished; })
      .Property("TimeProcessed", [](const ReportCtx& r) { return r.TimeProcessed; })
      .Property("UploadBytes", [](const ReportCtx& r) { return r.UploadBytes; })
      .Property("DownloadBytes", [](const ReportCtx& r) { return r.DownloadBytes; })
      .Property("Url", [](const ReportCtx& r) { return r.Url; })
      .Property("Rtt", [](const ReportCtx& r) { return r.Rtt; })
      .Method("GetRealUri", &ReportCtx::GetRealUri)
      .Method("GetHost", &ReportCtx::GetHost)
      .Method("CheckChannel", &ReportCtx::CheckChannel);
}

void BindBufferBlock(lua_State* L) {
  // New has two forms, told apart by their arguments: a size for an empty block, or bytes with a
  // valid count. Both return a shared_ptr, so the block lives as long as the script holds it,
  // whatever happens to any request.
  lua::Class<BufferBlock>(L, "NetLib.BufferBlock")
      .Static("New", [](int32_t size) {
        // The limit is tested before the block is made, so a script's number cannot ask for more
        // than 268435456 bytes at once. Zero is allowed.
        if (size < 0 || size > kMaxScriptBodyBytes) {
          throw lua::ArgError("BufferBlock: the size must be between 0 and " + std::to_string(kMaxScriptBodyBytes));
        }
        return std::make_shared<BufferBlock>(size);
      })
      .Static("New", [](const BlockBytes& data, int32_t bytes) {
        // The count may be smaller than the array: 16 bytes with a count of 4 make a block of
        // capacity 16 of which 4 are valid.
        if (bytes < 0 || static_cast<size_t>(bytes) > data.size()) {
          throw lua::ArgError("BufferBlock: bytes must be between 0 and the size of the data");
        }
        return std::make_shared<BufferBlock>(std::make_shared<BlockBytes>(data), bytes);
      })
      .Property("Next", [](const BufferBlock& b) { return CopyBlock(b.Next); })
      .Property("Data", [](const BufferBlock& b) { return BlockBytes(b.Data.begin(), b.Data.end()); })
      .Property("Bytes", [](const BufferBlock& b) { return b.Bytes; },
                [](BufferBlock& b, int32_t bytes) {
                  // This bound is what code that reads a block relies on: an end computed as
                  // Data.begin() + Bytes, as in Chunks, would otherwise lie past the storage.
                  if (bytes < 0 || bytes > static_cast<int32_t>(b.Data.size())) {
                    throw lua::ArgError("BufferBlock.Bytes must be between 0 and the block's capacity");
                  }
                  b.Bytes = bytes;
                })
      .Method("Avail", &BufferBlock::Avail)
      .Method("Write", [](BufferBlock& b, const BlockBytes& bytes) { return b.Write(bytes); })
      .Method("Write", [](BufferBlock& b, int64_t byte) {
        // The parameter is wider than a byte so that an out-of-range value arrives whole and is
        // refused. Taken as uint8_t, 256 would turn into 0 and be written without notice.
        if (byte < 0 || byte > 255) throw lua::ArgError("BufferBlock:Write expects bytes or one byte value (0-255)");
        return b.Write(static_cast<uint8_t>(byte));
      });
}

void BindContexts(lua_State* L) {
  lua::Enum<ResultCode>(L, "NetLib.ResultCode")
      .Value("Succeeded", ResultCode::Succeeded)
      .Value("Not2xx", ResultCode::Not2xx)
      .Value("Abort", ResultCode::Abort)
      .Value("Timeout", ResultCode::Timeout)
      .Value("Unavailable", ResultCode::Unavailable)
      .Value("Except", ResultCode::Except)
      .Value("Unknown", ResultCode::Unknown);
  // What HTTP and datagram requests share is bound here once, ahead of the two classes that name
  // this one as their base.
  lua::Class<NetLib::RemotingCall>(L, "NetLib.RemotingCall")
      .Property("MessageId", &NetLib::RemotingCall::MessageId)
      .Property("Url", &NetLib::RemotingCall::Url)
      .Property("MaxRetry", &NetLib::RemotingCall::MaxRetry)
      .Property("TimeoutMs", &NetLib::RemotingCall::TimeoutMs)
      .Property("UserCtx", &UserCtxOf, &SetUserCtx)
      .Method("Send", [](NetLib::RemotingCall& call) {
        // An HTTP request has its body prepared before it is sent; any other call goes straight to
        // Send. Code that sends a script's HTTP request by another path has to keep this step.
        if (auto* http = dynamic_cast<HttpRequestCtx*>(&call)) transfer_lua::PrepareBody(*http);
        return call.Send();
      })
      .Method("Abort", &NetLib::RemotingCall::Abort);
  BindReport(L);
  // Release goes through transfer_lua rather than straight to the response. Report returns an
  // address inside the response, so a script must not use it once the response is gone.
  lua::Class<NetLib::RemotingBack>(L, "NetLib.RemotingBack")
      .Property("Rcode", &NetLib::RemotingBack::Rcode)
      .Property("ErrorMsg", &NetLib::RemotingBack::ErrorMsg)
      // The response's own record, valid as long as the response.
      .Property("Report", [](NetLib::RemotingBack& r) { return &r.Report; })
      .Method("Release", &transfer_lua::ReleaseResponse);
  // Headers and Bodys are returned by value: changing the returned table leaves the request as it
  // was, so use SetHeader, or assign Bodys, which replaces the whole body. Progress and speed are
  // loaded anew on each read, so a script follows a transfer by reading the property again.
  lua::Class<HttpRequestCtx>(L, "NetLib.HttpRequestCtx")
      .Base<NetLib::RemotingCall>()
      .Property("Method", &HttpRequestCtx::Method)
      .Property("ContentLength", &HttpRequestCtx::ContentLength)
      .Property("MinBytesPerSec", &HttpRequestCtx::MinBytesPerSec)
      .Property("UploadProgress", [](const HttpRequestCtx& r) { return r.UploadProgress.load(); })
      .Property("DownloadProgress", [](const HttpRequestCtx& r) { return r.DownloadProgress.load(); })
      .Property("DownloadSpeed", [](const HttpRequestCtx& r) { return r.DownloadSpeed.load(); })
      .Property("Headers", [](const HttpRequestCtx& r) { return r.Headers; })
      .Property("Bodys", [](const HttpRequestCtx& r) { return Chunks(r.Bodys.Head); }, &SetChunks)
      .Method("SetHeader", &HttpRequestCtx::SetHeader)
      .Method("GetHeader", &HttpRequestCtx::GetHeader)
      .Method("HasHeader", &HttpRequestCtx::HasHeader)
      .Method("AppendBody", [](HttpRequestCtx& r, const BufferBlock& block) {
        // The request takes over the raw pointer and frees the block with its body. That is why a
        // new block is made: the script's own is held by a shared_ptr and would otherwise have two
        // owners.
        r.AppendBody(new BufferBlock(std::make_shared<BlockBytes>(block.Data.begin(), block.Data.end()), block.Bytes));
      })
      .Method("AppendBody", [](HttpRequestCtx& r, const BlockBytes& bytes, int32_t length) {
        // Wrapped checks the length and copies the bytes; only the first `length` of them count as
        // body.
        r.AppendBody(Wrapped(bytes, length, "AppendBody"), length);
      })
      .Method("AppendBody", [](HttpRequestCtx& r, const BlockBytes& bytes) {
        r.AppendBody(std::make_shared<BlockBytes>(bytes), static_cast<int32_t>(bytes.size()));
      })
      .Method("SetCallback", lua::Overload<void(HttpRequestCtx&, const lua::LuaFunction&)>(&SetScriptCallback))
      .Method("SetDownloadFile", &NetLibExtend::SetDownloadFile)
      .Method("SetUploadFile", &NetLibExtend::SetUploadFile)
      .Method("CompressBody", &NetLibExtend::CompressBody)
      .Method("GetBody", [](const HttpRequestCtx& r) { return NetLibExtend::GetBody(r); });
  // Headers and Bodys are copies, so a script may keep them after its callback has returned,
  // unlike the response itself. ReqCtx is a borrowed pointer to the pooled request.
  lua::Class<HttpResponseCtx>(L, "NetLib.HttpResponseCtx")
      .Base<NetLib::RemotingBack>()
      .Property("Status", &HttpResponseCtx::Status)
      .Property("Desc", &HttpResponseCtx::Desc)
      .Property("Headers", [](const HttpResponseCtx& r) { return r.Headers; })
      .Property("Bodys", [](const HttpResponseCtx& r) { return Chunks(r.Bodys.Head); })
      .Property("ContentLength", &HttpResponseCtx::ContentLength)
      .Property("ReqCtx", [](const HttpResponseCtx& r) { return r.ReqCtx; })
      .Method("GetHeader", &HttpResponseCtx::GetHeader)
      .Method("GetBody", [](const HttpResponseCtx& r) { return NetLibExtend::GetBody(r); });
  // Datagrams gives a copy, so writing into it does not alter what will be sent; SetData is the
  // way to change that.
  lua::Class<UdpRequestCtx>(L, "NetLib.UdpRequestCtx")
      .Base<NetLib::RemotingCall>()
      .Property("Datagrams", [](const UdpRequestCtx& r) { return CopyBlock(r.Datagrams); })
      .Method("SetData", [](UdpRequestCtx& r, const BlockBytes& bytes) { r.SetData(std::make_shared<BlockBytes>(bytes)); })
      .Method("SetData", [](UdpRequestCtx& r, const BlockBytes& bytes, int32_t length) {
        // The same check as in AppendBody: for 100 bytes and a length of 60, all 100 are copied
        // and 60 are marked valid.
        r.SetData(Wrapped(bytes, length, "SetData"), length);
      })
      .Method("SetCallback", lua::Overload<void(UdpRequestCtx&, const lua::LuaFunction&)>(&SetScriptCallback));
  // The copied datagram block stays usable after the callback, when the response itself no longer
  // is.
  lua::Class<UdpResponseCtx>(L, "NetLib.UdpResponseCtx")
      .Base<NetLib::RemotingBack>()
      .Property("Channel", &UdpResponseCtx::Channel)
      .Property("Datagrams", [](const UdpResponseCtx& r) { return CopyBlock(r.Datagrams); })
      .Property("ReqCtx", [](const UdpResponseCtx& r) { return r.ReqCtx; });
}

// The request extensions, also reachable as statics of NetLibExtend.
void BindExtensions(lua_State* L) {
  // These take the request or response as first argument, so NetLibExtend.SetCallback(r, f) and
  // r:SetCallback(f) run the same function. A change to SetScriptCallback therefore affects both
  // ways of calling.
  lua::Class<NetLibExtend>(L, "NetLibExtend")
      .Static("SetCallback", lua::Overload<void(HttpRequestCtx&, const lua::LuaFunction&)>(&SetScriptCallback))
      .Static("SetCallback", lua::Overload<void(UdpRequestCtx&, const lua::LuaFunction&)>(&SetScriptCallback))
      .Static("SetDownloadFile", &NetLibExtend::SetDownloadFile)
      .Static("SetUploadFile", &NetLibExtend::SetUploadFile)
      .Static("CompressBody", &NetLibExtend::CompressBody)
      .Static("GetBody", [](const HttpRequestCtx& r) { return NetLibExtend::GetBody(r); })
      .Static("GetBody", [](const HttpResponseCtx& r) { return NetLibExtend::GetBody(r); })
      .Static("GetData", [](const BufferBlock* first, int64_t length) {
        // The length comes straight from the script, so it is limited before GetData sees it, with
        // the same limit as for a block or a whole body.
        if (length < 0 || length > kMaxScriptBodyBytes) {
          throw lua::ArgError("NetLibExtend.GetData: length must be between 0 and " + std::to_string(kMaxScriptBodyBytes));
        }
        return NetLibExtend::GetData(first, length);
      });
}

void BindBuffers(lua_State* L) {
  // The fields have getters only; their state changes through Init, write and Clear. Cursor is a
  // copy, because the block belongs to the request: a script can look at it but cannot write to
  // the body through it.
  lua::Class<HttpBufferWriter>(L, "HttpBufferWriter")
      .Property("Next", [](const HttpBufferWriter& w) { return w.Next; })
      .Property("ReqCtx", [](const HttpBufferWriter& w) { return w.ReqCtx; })
      .Property("BufferSize", [](const HttpBufferWriter& w) { return w.BufferSize; })
      .Property("Cursor", [](const HttpBufferWriter& w) { return CopyBlock(w.Cursor); })
      .Method("Init", &HttpBufferWriter::Init)
      .Method("write", [](HttpBufferWriter& w, const std::vector<uint8_t>& bytes) { return w.write(bytes); })
      .Method("Clear", &HttpBufferWriter::Clear);
  // Scripts must test what read returns. With 10 bytes left, read(4) succeeds twice and the third
  // call gives none, as only 2 are left; asking for at most GetLeftLength gets the rest.
  lua::Class<HttpBufferReader>(L, "HttpBufferReader")
      .Property("Next", [](const HttpBufferReader& r) { return r.Next; })
      .Property("RespCtx", [](const HttpBufferReader& r) { return r.RespCtx; })
      .Property("Cursor", [](const HttpBufferReader& r) { return CopyBlock(r.Cursor); })
      .Property("TotalRead", [](const HttpBufferReader& r) { return r.TotalRead; })
      .Property("ReadBytes", [](const HttpBufferReader& r) { return r.ReadBytes; })
      .Method("Init", &HttpBufferReader::Init)
      .Method("read", &HttpBufferReader::read)
      .Method("GetLeftLength", &HttpBufferReader::GetLeftLength)
      .Method("End", &HttpBufferReader::End)
      .Method("Clear", &HttpBufferReader::Clear);
  // Scripts should check the results of write and writeMessageId: a datagram has one block of
  // fixed room, whereas the HTTP writer adds blocks as it needs them.
  lua::Class<UdpBufferWriter>(L, "UdpBufferWriter")
      .Property("Next", [](const UdpBufferWriter& w) { return w.Next; })
      .Property("ReqCtx", [](const UdpBufferWriter& w) { return w.ReqCtx; })
      .Property("TotalWrite", [](const UdpBufferWriter& w) { return w.TotalWrite; })
      .Method("Init", &UdpBufferWriter::Init)
      .Method("write", [](UdpBufferWriter& w, const std::vector<uint8_t>& bytes) { return w.write(bytes); })
      .Method("writeMessageId", &UdpBufferWriter::writeMessageId)
      .Method("GetTotalWrite", &UdpBufferWriter::GetTotalWrite)
      .Method("Clear", &UdpBufferWriter::Clear);
  // A result of 0 from readMessageId can mean an id of 0 or too few bytes, so check getLeftBytes
  // for at least 8 first. The lowest byte comes first: 01 02 followed by six zero bytes reads as
  // 513.
  lua::Class<UdpBufferReader>(L, "UdpBufferReader")
      .Property("Next", [](const UdpBufferReader& r) { return r.Next; })
      .Property("RespCtx", [](const UdpBufferReader& r) { return r.RespCtx; })
      .Property("TotalRead", [](const UdpBufferReader& r) { return r.TotalRead; })
      .Method("Init", &UdpBufferReader::Init)
      .Method("read", &UdpBufferReader::read)
      .Method("readMessageId", &UdpBufferReader::readMessageId)
      .Method("getLeftBytes", &UdpBufferReader::getLeftBytes)
      .Method("Clear", &UdpBufferReader::Clear);
}

lua::LuaFunction DatagramsHandlerOf(const NetLibManager& m) {
  // Null both when no handler is set and when the handler was set by C++ code; the script reads an
  // empty function in either case.
  const auto* f = m.UdpDatagramsHandler.target<ScriptDatagramsHandler>();
  return f ? f->function : lua::LuaFunction();
}

void SetDatagramsHandler(NetLibManager& m, const lua::LuaFunction& fn) {
  // Wrapping an empty function would give the manager a handler that looks set and then calls
  // nothing. Passing nullptr leaves its std::function empty, so that a test for a handler fails as
  // it should.
  if (fn) {
    m.SetUdpDatagramsHandler(ScriptDatagramsHandler{fn});
  } else {
    m.SetUdpDatagramsHandler(nullptr);
  }
}

void BindManager(lua_State* L) {
  using M = NetLibManager;
  // Instance is looked up on each read, so scripts should read it again rather than keep it. The
  // create calls have one form with a message id and one without, told apart by their arguments.
  // Readers, writers and requests come from pools: after releasing one, a script must drop its
  // reference, since the same object may be handed out again.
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
      .Method("Init", &M::Init)
      .Method("SetTestServer", &M::SetTestServer)
      .Property("UdpDatagramsHandler", &DatagramsHandlerOf, &SetDatagramsHandler)
      .Method("SetUdpDatagramsHandler", &SetDatagramsHandler)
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
  // Blocks and contexts are bound first, then the extensions, buffers and manager whose functions
  // take or return them. A new class used as a base belongs ahead of the classes that name it.
  BindBufferBlock(L);
  BindContexts(L);
  transfer_lua::Bind(L);
  BindExtensions(L);
  BindBuffers(L);
  BindManager(L);
}

}  // namespace

void RegisterGatewayLua() {
  // InstallDelivery needs no Lua state and runs at once. BindGateway does need one, so only its
  // address is handed over here, for the bridge to call with a state.
  transfer_lua::InstallDelivery();
  lua::AddBindings(&BindGateway);
}
