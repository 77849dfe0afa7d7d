// SlistQueue: a singly linked FIFO of caller-owned nodes.
// Thread: not thread-safe; one thread uses an instance at a time.
// Ownership: the queue never allocates or frees; nodes belong to whoever pushed
// them until they are popped or flushed.
#pragma once

#include <concepts>
#include <cstdint>

#include "netlib/list/slist_node.h"

namespace Quolari::List {

template <class T>
concept SlistNodeOf = std::derived_from<T, SlistNode<T>>;

template <SlistNodeOf T>
class SlistQueue {
 public:
  T* Head = nullptr;
  T* Tail = nullptr;

  bool IsEmpty() const noexcept { return Head == nullptr; }

  // Appends the chain first…last, already linked through Next.
  void PushTail(T* first, T* last) noexcept {
    detail::NextOf(last) = nullptr;
    if (Tail)
      detail::NextOf(Tail) = first;
    else
      Head = first;
    Tail = last;
  }
  void PushTail(T* node) noexcept { PushTail(node, node); }

  // Prepends the chain first…last, already linked through Next.
  void PushHead(T* first, T* last) noexcept {
    detail::NextOf(last) = Head;
    Head = first;
    if (!Tail) Tail = last;
  }
  void PushHead(T* node) noexcept { PushHead(node, node); }

  // Detaches up to count nodes (0 and 1 mean one) from the front; they stay
  // linked to each other and the last one's Next is null. The queue must not be empty.
  T* PopHead(uint32_t count = 1) noexcept {
    T* first = Head;
    T* last = first;
    for (uint32_t i = 1; i < count && detail::NextOf(last); ++i) last = detail::NextOf(last);
    Head = detail::NextOf(last);
    detail::NextOf(last) = nullptr;
    if (!Head) Tail = nullptr;
    return first;
  }

  // Takes the whole chain (still linked), leaving the queue empty.
  T* Flush() noexcept {
    T* first = Head;
    Head = Tail = nullptr;
    return first;
  }

  // Walks the list: O(n).
  uint32_t Count() const noexcept {
    uint32_t n = 0;
    for (T* p = Head; p; p = detail::NextOf(p)) ++n;
    return n;
  }
};

}  // namespace Quolari::List
