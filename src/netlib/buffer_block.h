// BufferBlock: one block of a body chain.
// Thread: not thread-safe; one thread uses a block at a time.
// Ownership: a block made with a size owns a new zeroed array; a block made over
// a caller's array never copies it — it shares a shared_ptr, or, for the span
// form, the caller keeps the array alive for as long as the block is in use.
// Blocks in a chain (SlistQueue<BufferBlock>) belong to whoever holds the chain.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "netlib/list/slist_node.h"

namespace NetLib {

class BufferBlock : public Quolari::List::SlistNode<BufferBlock> {
 public:
  // A new zeroed array of size bytes; Bytes = 0.
  explicit BufferBlock(int32_t size);
  // A new array of size bytes left uninitialised, for a block about to be
  // filled (downloads); Bytes = 0.
  struct ForOverwrite {};
  BufferBlock(int32_t size, ForOverwrite);
  // A block and its size bytes of storage in one allocation, left
  // uninitialised, for a block about to be filled (downloads); Bytes = 0.
  // Freed with delete like any other block.
  static BufferBlock* NewForOverwrite(int32_t size);
  // Every block goes back through the plain global form, which also frees
  // the single allocation of NewForOverwrite (block and storage together).
  static void operator delete(void* p) noexcept { ::operator delete(p); }

  // Shares the caller's array; bytes of it are valid.
  BufferBlock(std::shared_ptr<std::vector<uint8_t>> data, int32_t bytes);
  // Wraps the caller's storage without owning it.
  BufferBlock(std::span<uint8_t> data, int32_t bytes);

  BufferBlock(const BufferBlock&) = delete;
  BufferBlock& operator=(const BufferBlock&) = delete;

  // The storage; Data.size() is the block's capacity.
  std::span<uint8_t> Data;
  // Number of valid bytes at the start of Data.
  int32_t Bytes = 0;

  int32_t Avail() const noexcept { return static_cast<int32_t>(Data.size()) - Bytes; }

  // All or nothing: false (and nothing written) when bytes does not fit in Avail().
  bool Write(std::span<const uint8_t> bytes) noexcept;
  // False when the block is full.
  bool Write(uint8_t byte) noexcept;

  // The valid bytes.
  std::span<const uint8_t> Valid() const noexcept { return Data.first(static_cast<size_t>(Bytes)); }

 private:
  std::shared_ptr<void> owner_;
};

}  // namespace NetLib
