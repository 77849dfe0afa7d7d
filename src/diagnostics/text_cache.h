// A small set of texts that may forget: a fixed table of slots picked by the
// text's hash, each holding the last text put there. Contains never answers
// yes for a text that was not put (nor dropped by Clear), but may answer no
// for one that was, once another text took its slot. For filters where a
// miss only sends a text the slow way.
// Thread: the owner's (the error monitor guards it with the log's lock).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class TextCache {
 public:
  bool Contains(std::string_view text) const {
    if (size_ == 0) return false;
    const uint64_t hash = Hash(text);
    const Slot& slot = slots_[hash % kSlots];
    return slot.used && slot.hash == hash && slot.text == text;
  }
  void Put(std::string_view text) {
    const uint64_t hash = Hash(text);
    Slot& slot = slots_[hash % kSlots];
    if (!slot.used) ++size_;
    slot.used = true;
    slot.hash = hash;
    slot.text.assign(text);
  }
  void Clear() {
    for (Slot& slot : slots_) slot = Slot{};
    size_ = 0;
  }
  bool empty() const { return size_ == 0; }

 private:
  static constexpr size_t kSlots = 1024;  // a power of two: the modulo is a mask
  static uint64_t Hash(std::string_view text) { return std::hash<std::string_view>{}(text); }
  struct Slot {
    bool used = false;
    uint64_t hash = 0;
    std::string text;
  };
  std::array<Slot, kSlots> slots_{};
  size_t size_ = 0;
};
