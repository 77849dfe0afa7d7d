// Small blocks of memory recycled by size, for the records a load makes and
// drops every time (task frames, catalog operations, the asset store's
// instance records): once a thread has freed one of a size, the next of that
// size comes from its free list instead of the heap.
//
// Thread: any. Each thread keeps its own free lists; a block joins the lists
// of the thread that frees it. A list keeps at most kKeptPerSize blocks (the
// rest go back to the heap), sizes above kLargestPooled are not pooled, and a
// thread's lists go back to the heap when the thread ends. Under
// AddressSanitizer nothing is kept, so a use after free is still reported.
//
// Reuse happens only after Free: memory handed out again is never reachable
// through whoever freed it, as long as they did not keep a pointer past Free.
#pragma once

#include <cstddef>

namespace engine {

namespace block_pool {

inline constexpr std::size_t kSizeStep = 64;
inline constexpr std::size_t kLargestPooled = 2048;
inline constexpr int kKeptPerSize = 32;

// At least `bytes`, aligned for any fundamental type; throws std::bad_alloc.
void* Allocate(std::size_t bytes);
// `bytes` as given to Allocate; null is ignored.
void Free(void* block, std::size_t bytes) noexcept;
// Blocks this thread keeps for reuse now.
std::size_t KeptBlocks();

}  // namespace block_pool

// A standard allocator over the block pool (shared_ptr control blocks, map
// nodes, small vectors). Every instance is interchangeable with every other.
template <class T>
struct PoolAllocator {
  using value_type = T;
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "the pool's blocks have the heap's alignment");

  PoolAllocator() noexcept = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit

  T* allocate(std::size_t n) { return static_cast<T*>(block_pool::Allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { block_pool::Free(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const PoolAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace engine
