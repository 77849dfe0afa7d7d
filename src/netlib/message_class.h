// The message classes the network thread dispatches on (Part 3.2's table).
// Every message returns one of these from SlistLinker::ClassId(); a class is a
// role, so a test stand-in for HttpRequest answers MessageClass::HttpRequest.
#pragma once

#include <cstdint>

namespace NetLib {

enum class MessageClass : int32_t {
  None = 0,
  DemainInfo,          // Part 3.5
  HttpRequestCtx,      // Part 3.3
  UdpRequestCtx,       // Part 3.4
  HttpAsyncResult,
  HttpResponseCtx,
  UdpResponseCtx,
  UdpPackage,          // Part 3.4
  HttpRequest,         // Part 3.3
  UdpRequest,          // Part 3.4
  AbortCtx,
  UdpChannel,          // Part 3.4
  NetworkChangeCtx,    // Part 3.6
  FlushAsyncResult,
  NetworkGetIps,       // Part 3.7
  HttpPingCheck,       // Part 3.6
  ChangeUriConfigCtx,  // Part 3.5
  Count
};

constexpr int32_t ToId(MessageClass c) noexcept { return static_cast<int32_t>(c); }
constexpr int32_t kMessageClassCount = ToId(MessageClass::Count);

}  // namespace NetLib
