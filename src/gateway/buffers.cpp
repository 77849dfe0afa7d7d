/*
 * Copies bytes into request bodies and out of response bodies. An HTTP body is a chain of blocks:
 * the writer fills the block at Cursor and adds new ones at the tail, and the reader follows Next
 * from the head. A UDP body is a single datagram block, which the reader walks by a running count.
 * Init binds each of them to a context before use, and Clear drops the pointers without freeing
 * any block.
 */
#include "gateway/buffers.h"

#include <algorithm>
#include <atomic>

using NetLib::BufferBlock;

namespace {

// The network thread may read a chain while the main thread appends to it:
// the filled count is published after the bytes it covers.
void PublishBytes(BufferBlock* block, int32_t bytes) {
  // Pairs with the acquire load in FilledBytes: a thread that sees the new count also sees the
  // bytes copied before it.
  std::atomic_ref<int32_t>(block->Bytes).store(bytes, std::memory_order_release);
}

int32_t FilledBytes(const BufferBlock* block) {
  return std::atomic_ref<int32_t>(const_cast<BufferBlock*>(block)->Bytes).load(std::memory_order_acquire);
}

}  // namespace

// ---- HttpBufferWriter ----

void HttpBufferWriter::Init(NetLib::HttpRequestCtx* reqCtx, int32_t size) {
  ReqCtx = reqCtx;
  // At least 1, because blocks without room would make write add new ones forever.
  BufferSize = std::max<int32_t>(1, size);
  Cursor = nullptr;
  if (!ReqCtx) return;  // bound to nothing: writes are dropped
  Cursor = new BufferBlock(BufferSize);
  ReqCtx->Bodys.PushTail(Cursor);
}

bool HttpBufferWriter::write(std::span<const uint8_t> bytes) {
  if (!ReqCtx || !Cursor) return true;
  while (!bytes.empty()) {
    if (Cursor->Avail() == 0) {
      auto* block = new BufferBlock(BufferSize);
      ReqCtx->Bodys.PushTail(block);
      Cursor = block;
    }
    // Writing 10 bytes to a fresh writer with blocks of 4 takes pieces of 4, 4 and 2, so the chain
    // ends with three blocks and ContentLength grows by 10.
    size_t piece = std::min(bytes.size(), static_cast<size_t>(Cursor->Avail()));
    std::copy_n(bytes.begin(), piece, Cursor->Data.begin() + Cursor->Bytes);
    ReqCtx->ContentLength += static_cast<int64_t>(piece);
    PublishBytes(Cursor, Cursor->Bytes + static_cast<int32_t>(piece));
    bytes = bytes.subspan(piece);
  }
  return true;
}

void HttpBufferWriter::Clear() {
  ReqCtx = nullptr;
  Cursor = nullptr;
  BufferSize = 0;
}

// ---- HttpBufferReader ----

void HttpBufferReader::Init(NetLib::HttpResponseCtx* respCtx) {
  RespCtx = respCtx;
  Cursor = respCtx ? respCtx->Bodys.Head : nullptr;
  ReadBytes = 0;
  TotalRead = 0;
}

int32_t HttpBufferReader::GetLeftLength() const {
  if (!RespCtx) return 0;
  // Counts against the announced ContentLength, not against the bytes present in the chain.
  return static_cast<int32_t>(RespCtx->ContentLength - TotalRead);
}

std::optional<Bytes> HttpBufferReader::read(int32_t n) {
  if (n < 0 || n > GetLeftLength()) return std::nullopt;
  Bytes out(static_cast<size_t>(n));
  size_t filled = 0;
  while (filled < out.size() && Cursor) {
    int32_t inBlock = FilledBytes(Cursor) - ReadBytes;
    // This block is used up, so go on to the next; at the end of the chain Cursor becomes null and
    // the loop stops.
    if (inBlock <= 0) {
      Cursor = Cursor->Next;
      ReadBytes = 0;
      continue;
    }
    size_t piece = std::min(out.size() - filled, static_cast<size_t>(inBlock));
    std::copy_n(Cursor->Data.begin() + ReadBytes, piece, out.begin() + static_cast<long>(filled));
    filled += piece;
    ReadBytes += static_cast<int32_t>(piece);
    TotalRead += static_cast<int64_t>(piece);
  }
  // A chain shorter than its ContentLength yields what it has, never stale bytes.
  out.resize(filled);
  return out;
}

void HttpBufferReader::Clear() {
  RespCtx = nullptr;
  Cursor = nullptr;
  ReadBytes = 0;
  TotalRead = 0;
}

// ---- UdpBufferWriter ----

void UdpBufferWriter::Init(NetLib::UdpRequestCtx* reqCtx) {
  ReqCtx = reqCtx;
  TotalWrite = 0;
}

bool UdpBufferWriter::write(std::span<const uint8_t> bytes) {
  if (!ReqCtx || !ReqCtx->Datagrams || !ReqCtx->Datagrams->Write(bytes)) return false;
  TotalWrite += static_cast<int32_t>(bytes.size());
  return true;
}

bool UdpBufferWriter::writeMessageId(uint64_t id) {
  if (!ReqCtx || !ReqCtx->Datagrams) return false;
  for (int i = 0; i < 8; ++i) {
    // An id of 258 (0x0102) goes out as 2, 1 and six zeros.
    if (!ReqCtx->Datagrams->Write(static_cast<uint8_t>(id >> (8 * i)))) return false;
  }
  TotalWrite += 8;
  return true;
}

void UdpBufferWriter::Clear() {
  ReqCtx = nullptr;
  TotalWrite = 0;
}

// ---- UdpBufferReader ----

void UdpBufferReader::Init(NetLib::UdpResponseCtx* respCtx) {
  RespCtx = respCtx;
  TotalRead = 0;
}

int32_t UdpBufferReader::getLeftBytes() const {
  if (!RespCtx || !RespCtx->Datagrams) return 0;
  return std::max(0, RespCtx->Datagrams->Bytes - TotalRead);
}

std::optional<Bytes> UdpBufferReader::read(int32_t n) {
  if (n < 0 || n > getLeftBytes()) return std::nullopt;
  // A response without a datagram (a timed-out request) has nothing to read.
  if (n == 0) return Bytes();
  const uint8_t* start = RespCtx->Datagrams->Data.data() + TotalRead;
  TotalRead += n;
  return Bytes(start, start + n);
}

uint64_t UdpBufferReader::readMessageId() {
  if (getLeftBytes() < 8) return 0;
  const uint8_t* p = RespCtx->Datagrams->Data.data() + TotalRead;
  uint64_t id = 0;
  // Starts at the last byte so that p[0] ends up lowest, the reverse of writeMessageId: 2, 1 and
  // six zeros give 258 again.
  for (int i = 7; i >= 0; --i) id = (id << 8) | p[i];
  TotalRead += 8;
  return id;
}

void UdpBufferReader::Clear() {
  RespCtx = nullptr;
  TotalRead = 0;
}
