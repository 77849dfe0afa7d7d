// DlistQueue: a doubly linked FIFO of caller-owned nodes with O(1) removal
// from the middle.
// Thread: not thread-safe; one thread uses an instance at a time.
// Ownership: the queue never allocates or frees.
#pragma once

#include <concepts>
#include <cstdint>

#include "netlib/list/slist_node.h"

namespace Quolari::List {

template <class T>
concept DlistNodeOf = std::derived_from<T, DlistNode<T>>;

template <DlistNodeOf T>
class DlistQueue {
 public:
  T* Head = nullptr;
  T* Tail = nullptr;

  bool IsEmpty() const noexcept { return Head == nullptr; }

  // A chain first…last handed to ChainBefore/ChainAfter/Push* is already linked
  // both ways inside; only its ends are joined to the queue.

  // Inserts first…last in front of exist, or at the tail when exist is null.
  void ChainBefore(T* first, T* last, T* exist) noexcept {
    using detail::NextOf;
    using detail::PrevOf;
    NextOf(last) = exist;
    T* pred;
    if (exist) {
      pred = PrevOf(exist);
      PrevOf(exist) = last;
    } else {
      pred = Tail;
      Tail = last;
    }
    PrevOf(first) = pred;
    if (pred)
      NextOf(pred) = first;
    else
      Head = first;
  }

  // Inserts first…last behind exist, or at the head when exist is null.
  void ChainAfter(T* first, T* last, T* exist) noexcept {
    using detail::NextOf;
    using detail::PrevOf;
    PrevOf(first) = exist;
    T* succ;
    if (exist) {
      succ = NextOf(exist);
      NextOf(exist) = first;
    } else {
      succ = Head;
      Head = first;
    }
    NextOf(last) = succ;
    if (succ)
      PrevOf(succ) = last;
    else
      Tail = last;
  }

  // Unlinks first…last and joins its neighbours.
  void Dechain(T* first, T* last) noexcept {
    using detail::NextOf;
    using detail::PrevOf;
    T* pred = PrevOf(first);
    T* succ = NextOf(last);
    if (pred)
      NextOf(pred) = succ;
    else
      Head = succ;
    if (succ)
      PrevOf(succ) = pred;
    else
      Tail = pred;
    PrevOf(first) = nullptr;
    NextOf(last) = nullptr;
  }
  void Dechain(T* node) noexcept { Dechain(node, node); }

  void PushTail(T* first, T* last) noexcept { ChainBefore(first, last, nullptr); }
  void PushTail(T* node) noexcept { ChainBefore(node, node, nullptr); }
  void PushHead(T* first, T* last) noexcept { ChainAfter(first, last, nullptr); }
  void PushHead(T* node) noexcept { ChainAfter(node, node, nullptr); }

  // Detaches up to count nodes (0 and 1 mean one) from the front. Not empty.
  T* PopHead(uint32_t count = 1) noexcept {
    using detail::NextOf;
    using detail::PrevOf;
    T* first = Head;
    T* last = first;
    for (uint32_t i = 1; i < count && NextOf(last); ++i) last = NextOf(last);
    Head = NextOf(last);
    NextOf(last) = nullptr;
    if (Head)
      PrevOf(Head) = nullptr;
    else
      Tail = nullptr;
    return first;
  }

  // Detaches up to count nodes (0 and 1 mean one) from the back and returns the
  // front-most of them; its Next chain runs to the old tail. Not empty.
  T* PopTail(uint32_t count = 1) noexcept {
    using detail::NextOf;
    using detail::PrevOf;
    T* first = Tail;
    for (uint32_t i = 1; i < count && PrevOf(first); ++i) first = PrevOf(first);
    Tail = PrevOf(first);
    if (Tail)
      NextOf(Tail) = nullptr;
    else
      Head = nullptr;
    PrevOf(first) = nullptr;
    return first;
  }

  T* Flush() noexcept {
    T* first = Head;
    Head = Tail = nullptr;
    return first;
  }

  uint32_t Count() const noexcept {
    uint32_t n = 0;
    for (T* p = Head; p; p = detail::NextOf(p)) ++n;
    return n;
  }
};

}  // namespace Quolari::List
