#include "engine/object.h"

namespace engine {
namespace {

// Slot index in the low 32 bits, generation in the high 32: a reused slot
// gets a new generation, so stale ids never match a new object.
struct Slot {
  Object* object = nullptr;
  uint32_t generation = 1;
};

struct Registry {
  std::vector<Slot> slots{Slot{}};  // slot 0 unused: id 0 means none
  std::vector<uint32_t> free;
  size_t live = 0;
};

// Never destroyed: objects held by other statics (cached resources) are freed
// during exit, after function-local statics constructed before them.
Registry& Reg() {
  static Registry* registry = new Registry();
  return *registry;
}

}  // namespace

Object::Object() {
  Registry& r = Reg();
  uint32_t index;
  if (!r.free.empty()) {
    index = r.free.back();
    r.free.pop_back();
  } else {
    index = static_cast<uint32_t>(r.slots.size());
    r.slots.push_back({});
  }
  r.slots[index].object = this;
  id_ = (uint64_t{r.slots[index].generation} << 32) | index;
  ++r.live;
}

Object::~Object() {
  Registry& r = Reg();
  uint32_t index = static_cast<uint32_t>(id_);
  r.slots[index].object = nullptr;
  ++r.slots[index].generation;
  r.free.push_back(index);
  --r.live;
}

Object* Object::Find(uint64_t id) {
  Registry& r = Reg();
  uint32_t index = static_cast<uint32_t>(id);
  if (index == 0 || index >= r.slots.size()) return nullptr;
  const Slot& s = r.slots[index];
  return s.generation == static_cast<uint32_t>(id >> 32) ? s.object : nullptr;
}

size_t Object::LiveCount() { return Reg().live; }

}  // namespace engine
