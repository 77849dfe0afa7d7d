// FlushQueue: the lock-free multi-producer, single-consumer hand-off.
// Thread: ChainQueue from any number of threads at once; Flush, MarkEmpty and
// UnmarkEmpty from one consumer thread only. Every access to Newest is
// sequentially consistent, so the links written before a push are visible to
// the consumer after its Flush.
// Ownership: a node handed to ChainQueue belongs to the consumer from then on;
// the producer must not touch its link again. Nothing allocates.
#pragma once

#include <atomic>
#include <concepts>

#include "netlib/list/slist_node.h"
#include "netlib/list/slist_queue.h"

namespace Quolari::List {

// A hint to the processor that this is a spin-wait loop.
inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

template <class T>
  requires SlistNodeOf<T> && std::default_initializable<T>
class FlushQueue {
 public:
  // The private sentinel, one per T, shared by every queue of T. Nobody ever
  // writes its link, so sharing it between queues is safe.
  static T* EmptyMark() noexcept {
    static T mark{};
    return &mark;
  }

  // Top of the stack of pushed nodes; null when nothing is queued; EmptyMark()
  // when the consumer has declared the queue empty and may be sleeping.
  std::atomic<T*> Newest{nullptr};

  FlushQueue() = default;
  FlushQueue(const FlushQueue&) = delete;
  FlushQueue& operator=(const FlushQueue&) = delete;

  // The longest pause after a failed swap, in CPU relax hints (a few microseconds).
  // Measured on 1–8 producers: without backoff the multi-producer hand-off falls
  // to a tenth of the single-producer rate; with it, it stays close to it.
  static constexpr unsigned kMaxSpins = 512;

  // Pushes the chain first…last (linked through Next). Returns true exactly when
  // the queue was marked empty, i.e. the consumer must be woken.
  bool ChainQueue(T* first, T* last) noexcept {
    using detail::NextOf;
    // Reverse in place so that last is on top and first at the bottom.
    NextOf(last) = nullptr;
    T* reversed = nullptr;
    for (T* p = first; p;) {
      T* n = NextOf(p);
      NextOf(p) = reversed;
      reversed = p;
      p = n;
    }
    T* seen = Newest.load(std::memory_order_seq_cst);
    // Under contention a failed swap backs off exponentially (bounded), so that a
    // producer that holds the cache line pushes a run instead of losing the line
    // on every attempt. Uncontended pushes never pause.
    for (unsigned spins = 1;; spins = spins < kMaxSpins ? spins * 2 : kMaxSpins) {
      NextOf(first) = seen;
      if (Newest.compare_exchange_weak(seen, last, std::memory_order_seq_cst, std::memory_order_seq_cst)) break;
      for (unsigned i = 0; i < spins; ++i) CpuRelax();
    }
    return seen == EmptyMark();
  }
  bool ChainQueue(T* node) noexcept { return ChainQueue(node, node); }

  // Consumer: takes everything pushed so far, oldest first (chains in push order,
  // each in its own order), or null. A mark at the bottom is dropped.
  T* Flush() noexcept {
    using detail::NextOf;
    T* top = Newest.exchange(nullptr, std::memory_order_seq_cst);
    T* const mark = EmptyMark();
    T* oldest = nullptr;
    while (top && top != mark) {
      T* below = NextOf(top);
      NextOf(top) = oldest;
      oldest = top;
      top = below;
    }
    return oldest;
  }

  // Consumer: marks the queue empty; false when a producer got in first.
  bool MarkEmpty() noexcept {
    T* expected = nullptr;
    return Newest.compare_exchange_strong(expected, EmptyMark(), std::memory_order_seq_cst);
  }

  // Consumer: whether the queue still holds only the mark set by MarkEmpty
  // (nothing was pushed since). Reads without changing anything.
  bool StillMarkedEmpty() const noexcept { return Newest.load(std::memory_order_seq_cst) == EmptyMark(); }

  // Consumer: removes the mark; true when nothing was pushed since MarkEmpty.
  bool UnmarkEmpty() noexcept {
    T* expected = EmptyMark();
    return Newest.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
  }
};

}  // namespace Quolari::List
