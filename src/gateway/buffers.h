// Readers and writers of request and response bodies.
// Thread: main thread. A writer appends to a request that the caller still
// holds (not yet sent); a reader reads a response during its callback. They
// are pooled by the gateway: Init binds one to a context, Clear forgets it.
// Readers return none rather than read past the end. A reader or writer bound
// to no context, or to a context without a datagram block, reads and writes
// nothing: zero bytes left, read(0) empty, every other read none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "netlib/http_ctx.h"
#include "netlib/list/slist_node.h"
#include "netlib/udp_ctx.h"

using Bytes = std::vector<uint8_t>;

class HttpBufferWriter : public Quolari::List::SlistNode<HttpBufferWriter> {
 public:
  NetLib::HttpRequestCtx* ReqCtx = nullptr;
  int32_t BufferSize = 0;
  NetLib::BufferBlock* Cursor = nullptr;

  // Appends a first block of `size` bytes (even if nothing is written later).
  void Init(NetLib::HttpRequestCtx* reqCtx, int32_t size);
  // Copies all bytes, adding blocks of BufferSize as they fill. Always true.
  bool write(std::span<const uint8_t> bytes);
  void Clear();
};

class HttpBufferReader : public Quolari::List::SlistNode<HttpBufferReader> {
 public:
  NetLib::HttpResponseCtx* RespCtx = nullptr;
  NetLib::BufferBlock* Cursor = nullptr;
  int64_t TotalRead = 0;
  int32_t ReadBytes = 0;

  void Init(NetLib::HttpResponseCtx* respCtx);
  // The next n bytes; none when n is negative or more than is left.
  std::optional<Bytes> read(int32_t n);
  int32_t GetLeftLength() const;
  bool End() const { return GetLeftLength() <= 0; }
  void Clear();
};

class UdpBufferWriter : public Quolari::List::SlistNode<UdpBufferWriter> {
 public:
  NetLib::UdpRequestCtx* ReqCtx = nullptr;
  int32_t TotalWrite = 0;

  void Init(NetLib::UdpRequestCtx* reqCtx);
  // All or nothing; false when the datagram block has no room.
  bool write(std::span<const uint8_t> bytes);
  // The 8 bytes of id, least significant first; false when the block fills first.
  bool writeMessageId(uint64_t id);
  int32_t GetTotalWrite() const { return TotalWrite; }
  void Clear();
};

class UdpBufferReader : public Quolari::List::SlistNode<UdpBufferReader> {
 public:
  NetLib::UdpResponseCtx* RespCtx = nullptr;
  int32_t TotalRead = 0;

  void Init(NetLib::UdpResponseCtx* respCtx);
  std::optional<Bytes> read(int32_t n);
  // The next 8 bytes as a little-endian id; 0 (nothing read) when fewer than 8 are left.
  uint64_t readMessageId();
  int32_t getLeftBytes() const;
  void Clear();
};
