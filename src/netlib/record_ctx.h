// Request records: one JSON object per failed (or, when asked, every) request
// and per connection restart, made on the network thread and collected on the
// main thread through a lock-free FlushQueue.
// Thread: RecordStore::Enable from any thread; Get from any thread; pushing
// from the network thread, flushing from one collecting thread (the main one).
// Ownership: the store owns its queue and every record still in it; records
// returned by a flush belong to the caller, who frees them with DeleteRecords.
#pragma once

#include <atomic>
#include <string>

#include "netlib/list/flush_queue.h"
#include "netlib/list/slist_node.h"

namespace NetLib {

struct RecordCtx : Quolari::List::SlistNode<RecordCtx> {
  std::string Record;  // one JSON object
};

// Frees a chain of records linked through Next.
void DeleteRecords(RecordCtx* head) noexcept;

// The queue of records: null until recording is enabled, then kept for good.
class RecordStore {
 public:
  using Queue = Quolari::List::FlushQueue<RecordCtx>;

  RecordStore() = default;
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;
  ~RecordStore();

  // The queue, or null while recording is off.
  Queue* Get() const noexcept { return queue_.load(std::memory_order_acquire); }
  // Creates the queue once; later calls return the same one.
  Queue* Enable();

 private:
  std::atomic<Queue*> queue_{nullptr};
};

}  // namespace NetLib
