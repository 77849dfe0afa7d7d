// Event<Args...>: a list of handlers called in the order they were added.
// Engine objects raise them (Button::onClick); scripts reach the same type
// through the bridge with obj.Event:Add(fn) / :Remove(fn).
// Thread: one thread per event (the main thread for everything the scripts see).
// Handlers may add or remove handlers, or clear the event, while it is being
// raised: a handler added during Invoke is first called by the next Invoke, a
// removed one is not called again, not even later in the current Invoke.
// An exception thrown by a handler stops that Invoke and reaches its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace engine {

// Identifies a handler by where it came from, for removal by value: a script
// function is keyed by its interpreter (owner) and its identity (id).
struct HandlerKey {
  const void* owner = nullptr;
  const void* id = nullptr;
  bool operator==(const HandlerKey&) const = default;
  bool Empty() const { return owner == nullptr && id == nullptr; }
};

template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;
  using HandlerId = int;

  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Adds a handler; an empty handler is ignored and gets id 0.
  HandlerId Add(Handler handler, HandlerKey key = {}) {
    if (!handler) return 0;
    auto entry = std::make_unique<Entry>();
    entry->id = nextId_++;
    entry->key = key;
    entry->handler = std::move(handler);
    entries_.push_back(std::move(entry));
    return entries_.back()->id;
  }

  // Removes the handler with this id; false when there is none.
  bool Remove(HandlerId id) {
    for (auto& entry : entries_) {
      if (!entry->removed && entry->id == id) return Drop(*entry);
    }
    return false;
  }

  // Removes the most recently added handler with this key, as removing a
  // delegate removes its last occurrence; false when there is none.
  bool Remove(const HandlerKey& key) {
    if (key.Empty()) return false;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (!(*it)->removed && (*it)->key == key) return Drop(**it);
    }
    return false;
  }

  // Removes every handler whose key names this owner (an interpreter that
  // went away, for example); returns how many were removed.
  size_t RemoveOwnedBy(const void* owner) {
    if (owner == nullptr) return 0;
    size_t count = 0;
    for (auto& entry : entries_) {
      if (!entry->removed && entry->key.owner == owner) {
        entry->removed = true;
        ++count;
      }
    }
    CompactIfIdle();
    return count;
  }

  void Clear() {
    for (auto& entry : entries_) entry->removed = true;
    CompactIfIdle();
  }
  void RemoveAll() { Clear(); }

  size_t Count() const {
    size_t count = 0;
    for (const auto& entry : entries_) count += entry->removed ? 0 : 1;
    return count;
  }
  bool Empty() const { return Count() == 0; }

  void Invoke(Args... args) {
    InvokeScope scope(*this);
    const size_t count = entries_.size();
    for (size_t i = 0; i < count; ++i) {
      // Entries live on the heap, so a handler that adds handlers (and grows
      // the vector) does not move the one that is running.
      Entry* entry = entries_[i].get();
      if (!entry->removed) entry->handler(args...);
    }
  }

 private:
  struct Entry {
    HandlerId id = 0;
    HandlerKey key;
    Handler handler;
    bool removed = false;
  };

  // Compacts the list once the outermost Invoke ends, even by an exception.
  struct InvokeScope {
    explicit InvokeScope(Event& e) : event(e) { ++event.invoking_; }
    ~InvokeScope() {
      --event.invoking_;
      event.CompactIfIdle();
    }
    Event& event;
  };

  // Callers return right after dropping, so the erase never disturbs a loop.
  bool Drop(Entry& entry) {
    entry.removed = true;
    CompactIfIdle();
    return true;
  }

  // Removed entries stay in place while any Invoke runs: the running handler
  // must not be destroyed under it.
  void CompactIfIdle() {
    if (invoking_ != 0) return;
    std::erase_if(entries_, [](const std::unique_ptr<Entry>& e) { return e->removed; });
  }

  std::vector<std::unique_ptr<Entry>> entries_;
  HandlerId nextId_ = 1;
  int invoking_ = 0;
};

}  // namespace engine
