// Engine objects and weak references to them.
// Thread: main thread only. Every engine object (scene object, component,
// asset) has a registry slot; a Ref<T> is a weak handle that reads as null once
// the object has been destroyed, so holders never see a dangling pointer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

class Object {
 public:
  Object();
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  uint64_t InstanceId() const { return id_; }
  // True once destruction was requested; the object stays readable until the
  // end of the frame, but no longer receives lifecycle calls.
  bool IsDestroying() const { return destroying_; }

  // The registry lookup behind Ref<T>: null when the id no longer names a live object.
  static Object* Find(uint64_t id);
  static size_t LiveCount();

 protected:
  void MarkDestroying() { destroying_ = true; }
  friend class World;

 private:
  uint64_t id_;
  bool destroying_ = false;
};

template <class T>
class Ref {
 public:
  using element_type = T;  // lets the script bridge hold a Ref as a weak handle

  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* object) : id_(object ? object->InstanceId() : 0), ptr_(object) {}
  template <class U>
  Ref(const Ref<U>& other) : Ref(other.Get()) {}

  // The object, or null when unset or destroyed.
  T* Get() const { return id_ != 0 && Object::Find(id_) ? ptr_ : nullptr; }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  explicit operator bool() const { return Get() != nullptr; }
  bool operator==(const Ref& o) const { return Get() == o.Get(); }
  bool operator==(std::nullptr_t) const { return Get() == nullptr; }
  uint64_t Id() const { return id_; }

 private:
  uint64_t id_ = 0;
  T* ptr_ = nullptr;
};

}  // namespace engine
