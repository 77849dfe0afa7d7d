// Link types of the intrusive queues.
// Thread: a node is in at most one queue per link and is touched by whoever
// owns that queue; the link types themselves hold no synchronisation.
#pragma once

#include <cstdint>

namespace Quolari::List {

// The singly linked node of T: one link, `Next`. A class that wants to sit in an
// SlistQueue/FlushQueue of T derives from SlistNode<T> (CRTP). A class can have
// two independent links by deriving from SlistNode of two different T; the queues
// always reach the link through the base of their own T, so the names never clash.
template <class T>
struct SlistNode {
  T* Next = nullptr;
};

// The doubly linked node of T: SlistNode<T> plus `Prev`.
template <class T>
struct DlistNode : SlistNode<T> {
  T* Prev = nullptr;
};

// The common base of every message that crosses a thread in the network engine.
// It has one link (`Next`), a virtual destructor (queues and pools drop their
// contents through it) and the class number the network engine dispatches on
// (NetLib::MessageClass; 0 = none). Messages are not copyable: a copy would
// share the original's place in a queue.
class SlistLinker : public SlistNode<SlistLinker> {
 public:
  SlistLinker() = default;
  SlistLinker(const SlistLinker&) = delete;
  SlistLinker& operator=(const SlistLinker&) = delete;
  virtual ~SlistLinker() = default;

  // The message class used for dispatch; constant for the object's lifetime.
  virtual int32_t ClassId() const noexcept { return 0; }
};

namespace detail {
template <class T>
inline T*& NextOf(T* node) noexcept {
  return static_cast<SlistNode<T>*>(node)->Next;
}
template <class T>
inline T*& PrevOf(T* node) noexcept {
  return static_cast<DlistNode<T>*>(node)->Prev;
}
}  // namespace detail

}  // namespace Quolari::List
