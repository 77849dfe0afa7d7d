// Events with added and removed handlers.
// Thread: the thread that owns the event (main thread for engine objects).
// Handlers added or removed while the event is raised take effect on the next raise;
// a handler removed during a raise is not called if it has not run yet.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace engine {

template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  // Returns an id for Remove.
  int Add(Handler handler) {
    int id = nextId_++;
    handlers_.push_back({id, std::make_shared<Handler>(std::move(handler))});
    return id;
  }
  void Remove(int id) {
    std::erase_if(handlers_, [id](const Entry& e) { return e.id == id; });
  }
  void RemoveAll() { handlers_.clear(); }
  bool Empty() const { return handlers_.empty(); }
  size_t Count() const { return handlers_.size(); }

  void Invoke(Args... args) {
    std::vector<Entry> current = handlers_;
    for (const Entry& e : current) {
      bool stillThere = false;
      for (const Entry& h : handlers_) stillThere |= h.id == e.id;
      if (stillThere) (*e.handler)(args...);
    }
  }

 private:
  struct Entry {
    int id;
    std::shared_ptr<Handler> handler;
  };
  std::vector<Entry> handlers_;
  int nextId_ = 1;
};

}  // namespace engine
