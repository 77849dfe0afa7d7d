#include "engine/block_pool.h"

#include <new>

namespace engine::block_pool {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooling = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif
#else
constexpr bool kPooling = true;
#endif

constexpr std::size_t kSizes = kLargestPooled / kSizeStep;

struct FreeBlock {
  FreeBlock* next;
};

// Trivially destructible, so it stays readable while the thread's other
// objects are destroyed; `closed` turns pooling off from the drain on.
struct Lists {
  FreeBlock* head[kSizes];
  int count[kSizes];
  bool closed;
};
thread_local constinit Lists t_lists{};

// Gives the thread's kept blocks back to the heap when the thread ends.
struct Drain {
  ~Drain() {
    t_lists.closed = true;
    for (std::size_t size = 0; size < kSizes; ++size) {
      while (FreeBlock* block = t_lists.head[size]) {
        t_lists.head[size] = block->next;
        ::operator delete(block);
      }
      t_lists.count[size] = 0;
    }
  }
};
thread_local Drain t_drain;

bool Pooled(std::size_t bytes) { return kPooling && bytes != 0 && bytes <= kLargestPooled; }
// The index of the size a block of `bytes` is kept under (every block of it has the size's full length).
std::size_t SizeIndex(std::size_t bytes) { return (bytes - 1) / kSizeStep; }

}  // namespace

void* Allocate(std::size_t bytes) {
  if (!Pooled(bytes)) return ::operator new(bytes);
  const std::size_t size = SizeIndex(bytes);
  if (FreeBlock* block = t_lists.head[size]) {
    t_lists.head[size] = block->next;
    --t_lists.count[size];
    return block;
  }
  return ::operator new((size + 1) * kSizeStep);
}

void Free(void* block, std::size_t bytes) noexcept {
  if (!block) return;
  if (!Pooled(bytes) || t_lists.closed) return ::operator delete(block);
  const std::size_t size = SizeIndex(bytes);
  if (t_lists.count[size] >= kKeptPerSize) return ::operator delete(block);
  (void)&t_drain;  // the thread's first kept block arranges the drain at its end
  auto* kept = static_cast<FreeBlock*>(block);
  kept->next = t_lists.head[size];
  t_lists.head[size] = kept;
  ++t_lists.count[size];
}

std::size_t KeptBlocks() {
  std::size_t kept = 0;
  for (int count : t_lists.count) kept += static_cast<std::size_t>(count);
  return kept;
}

}  // namespace engine::block_pool
