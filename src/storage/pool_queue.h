// Pools of reusable objects for the relational store: an intrusive first-in
// first-out queue of idle objects (linked through their own `Next` field, so
// queuing never allocates) and the storage that owns every object a pool made.
//
// Objects are never freed while the process runs: a stale pointer kept by a
// script after release still points at a live (recycled) object, never at freed
// memory. `InPool` makes a second release of the same object harmless.
// Thread: main thread only; no locking.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

namespace SQLiteHelper {

template <typename T>
class PoolQueue {
 public:
  bool Empty() const { return Head == nullptr; }

  void Push(T* item) {
    item->Next = nullptr;
    if (Tail) {
      Tail->Next = item;
    } else {
      Head = item;
    }
    Tail = item;
    ++Count;
  }

  T* PopHead() {
    T* item = Head;
    if (!item) return nullptr;
    Head = static_cast<T*>(item->Next);
    if (!Head) Tail = nullptr;
    item->Next = nullptr;
    --Count;
    return item;
  }

  T* Head = nullptr;
  T* Tail = nullptr;
  int32_t Count = 0;
};

// The idle objects of one type and ownership of all it ever made.
template <typename T>
class ObjectPool {
 public:
  T* Take() {
    T* item = idle_.PopHead();
    if (!item) {
      owned_.push_back(std::make_unique<T>());
      item = owned_.back().get();
    }
    item->InPool = false;
    return item;
  }

  // Returns a cleared object; false when it was already in the pool.
  bool Give(T* item) {
    if (item->InPool) return false;
    item->InPool = true;
    idle_.Push(item);
    return true;
  }

  int32_t IdleCount() const { return idle_.Count; }
  size_t MadeCount() const { return owned_.size(); }

 private:
  PoolQueue<T> idle_;
  std::deque<std::unique_ptr<T>> owned_;
};

}  // namespace SQLiteHelper
