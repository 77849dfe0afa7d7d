/*
 * Each way of making a block points Data at its storage; owner_ is set too where the block shares
 * or owns that storage through a shared_ptr. The two Write overloads then append at Bytes and move
 * it forward, so the filled part is a prefix of Data.
 */
#include "netlib/buffer_block.h"

#include <cstring>
#include <new>

namespace NetLib {

BufferBlock::BufferBlock(int32_t size) {
  size_t n = size > 0 ? static_cast<size_t>(size) : 0;
  auto storage = std::make_shared<uint8_t[]>(n);  // value-initialised: zeroed
  Data = std::span<uint8_t>(storage.get(), n);
  owner_ = std::move(storage);
}

BufferBlock::BufferBlock(int32_t size, ForOverwrite) {
  size_t n = size > 0 ? static_cast<size_t>(size) : 0;
  auto storage = std::make_shared_for_overwrite<uint8_t[]>(n);
  Data = std::span<uint8_t>(storage.get(), n);
  owner_ = std::move(storage);
}

BufferBlock* BufferBlock::NewForOverwrite(int32_t size) {
  const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
  // The object and its n bytes sit back to back, so owner_ stays empty and the storage goes with
  // the block's own memory.
  void* memory = ::operator new(sizeof(BufferBlock) + n);
  auto* storage = static_cast<uint8_t*>(memory) + sizeof(BufferBlock);
  return new (memory) BufferBlock(std::span<uint8_t>(storage, n), 0);
}

BufferBlock::BufferBlock(std::shared_ptr<std::vector<uint8_t>> data, int32_t bytes) : Bytes(bytes) {
  // Data points into the vector's current array, so growing that vector later could leave Data
  // dangling.
  if (data) Data = std::span<uint8_t>(data->data(), data->size());
  owner_ = std::move(data);
}

BufferBlock::BufferBlock(std::span<uint8_t> data, int32_t bytes) : Data(data), Bytes(bytes) {}

bool BufferBlock::Write(std::span<const uint8_t> bytes) noexcept {
  if (bytes.size() > static_cast<size_t>(Avail())) return false;
  // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
  if (!bytes.empty()) std::memcpy(Data.data() + Bytes, bytes.data(), bytes.size());
  Bytes += static_cast<int32_t>(bytes.size());
  return true;
}

bool BufferBlock::Write(uint8_t byte) noexcept {
  if (Avail() <= 0) return false;
  Data[static_cast<size_t>(Bytes++)] = byte;
  return true;
}

}  // namespace NetLib
