// UDP request and response contexts and the received-datagram message (the
// data; channels and UdpRequest live in udp_channel.h and udp_request.h).
// Ownership: a context owns its Datagrams block and frees it with itself (a
// response also on release); a UdpPackage hands its block on to the response.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "netlib/buffer_block.h"
#include "netlib/messages.h"

namespace NetLib {

class UdpRequestCtx : public RemotingCall {
 public:
  UdpRequestCtx() = default;
  ~UdpRequestCtx() override;
  int32_t ClassId() const noexcept override { return ToId(MessageClass::UdpRequestCtx); }

  // Bytes 0…Bytes of Datagrams->Data form the datagram.
  BufferBlock* Datagrams = nullptr;

  // Wraps the caller's array in a new block without copying (replaces the old one).
  void SetData(std::shared_ptr<std::vector<uint8_t>> bytes);
  void SetData(std::shared_ptr<std::vector<uint8_t>> bytes, int32_t length);
};

class UdpResponseCtx : public RemotingBack {
 public:
  UdpResponseCtx() = default;
  ~UdpResponseCtx() override;
  int32_t ClassId() const noexcept override { return ToId(MessageClass::UdpResponseCtx); }
  RemotingCall* GetCall() const noexcept override { return ReqCtx; }
  void Clear() override;

  std::string Channel;               // URL of the channel (or of the request)
  BufferBlock* Datagrams = nullptr;  // the received datagram, or null
  UdpRequestCtx* ReqCtx = nullptr;   // null for an unsolicited datagram
};

class UdpPackage : public Quolari::List::SlistLinker {
 public:
  ~UdpPackage() override;
  int32_t ClassId() const noexcept override { return ToId(MessageClass::UdpPackage); }

  std::string Channel;
  BufferBlock* Datagrams = nullptr;
};

}  // namespace NetLib
