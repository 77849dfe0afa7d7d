// EventQueue<T>: the services hub's FIFO of shared event payloads.
// Thread: Enqueue from any number of threads at once; Drain from the main
// thread only. It allocates nothing: each payload carries its own link and a
// reference to itself while it waits (QueuedPayload), and the hand-off is the
// network engine's lock-free FlushQueue.
// Ownership: the queue keeps a waiting payload alive; Drain hands each one
// back as the same shared object it was given.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

#include "netlib/list/flush_queue.h"

namespace Vantix {

template <class T>
class EventQueue;

// The base of every payload type the hub queues. Copies of a payload start
// outside any queue.
template <class T>
class QueuedPayload : public Quolari::List::SlistNode<T> {
 public:
  QueuedPayload() = default;
  QueuedPayload(const QueuedPayload&) : QueuedPayload() {}
  QueuedPayload& operator=(const QueuedPayload&) { return *this; }

 private:
  friend class EventQueue<T>;
  std::shared_ptr<T> waiting_;        // set while queued, so the payload outlives its producer's reference
  std::atomic<bool> queued_{false};   // a payload is in at most one queue at a time
};

template <class T>
class EventQueue {
 public:
  EventQueue() = default;
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;
  ~EventQueue() { Drain([](std::shared_ptr<T>) {}); }

  // False for none, and for a payload that is already waiting in a queue
  // (its link is taken); it is then not queued a second time.
  bool Enqueue(std::shared_ptr<T> payload) {
    if (!payload) return false;
    QueuedPayload<T>& node = *payload;
    if (node.queued_.exchange(true, std::memory_order_acq_rel)) return false;
    T* raw = payload.get();
    node.waiting_ = std::move(payload);
    queue_.ChainQueue(raw);
    return true;
  }

  // Hands every payload to `deliver`, oldest first, until the queue is found
  // empty: payloads enqueued meanwhile are delivered by the same call.
  // Returns how many were delivered. `deliver` must not throw.
  template <class Deliver>
  size_t Drain(Deliver&& deliver) {
    size_t count = 0;
    while (T* node = queue_.Flush()) {
      while (node != nullptr) {
        QueuedPayload<T>& link = *node;
        T* next = link.Next;
        std::shared_ptr<T> payload = std::move(link.waiting_);
        link.Next = nullptr;
        // From here a producer may queue the same payload again.
        link.queued_.store(false, std::memory_order_release);
        deliver(std::move(payload));
        ++count;
        node = next;
      }
    }
    return count;
  }

 private:
  Quolari::List::FlushQueue<T> queue_;
};

}  // namespace Vantix
