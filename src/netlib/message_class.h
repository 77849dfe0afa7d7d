// The message classes the network thread dispatches on.
// Every message returns one of these from SlistLinker::ClassId(); a class is a
// role, so a test stand-in for HttpRequest answers MessageClass::HttpRequest.
#pragma once

#include <cstdint>

namespace NetLib {

enum class MessageClass : int32_t {
  None = 0,
  DemainInfo,
  HttpRequestCtx,
  UdpRequestCtx,
  HttpAsyncResult,
  HttpResponseCtx,
  UdpResponseCtx,
  UdpPackage,
  HttpRequest,
  UdpRequest,
  AbortCtx,
  UdpChannel,
  NetworkChangeCtx,
  FlushAsyncResult,
  NetworkGetIps,
  HttpPingCheck,
  ChangeUriConfigCtx,
  Count
};

constexpr int32_t ToId(MessageClass c) noexcept { return static_cast<int32_t>(c); }
constexpr int32_t kMessageClassCount = ToId(MessageClass::Count);

}  // namespace NetLib
