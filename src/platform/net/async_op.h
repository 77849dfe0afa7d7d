// The handle of one asynchronous platform operation (an HTTP transfer step, a
// host look-up), in the begin/end style the network engine's step chains use.
//
// Contract shared by every Begin* call of this folder:
// - Begin*(callback, state) starts one operation and returns its handle. The
//   callback runs exactly once with that handle: either inside Begin* before it
//   returns (CompletedSynchronously() is then true), or later on the owner's
//   completion thread. The callback is copied; a small callable (a lambda
//   holding one pointer) is copied without allocating.
// - Two operations of one owner in a row never share a handle, so a caller may
//   tell "the previous step's handle" from "this step's handle" by pointer.
// - End*(handle) is called once the callback has run (from the callback or
//   after it); it returns the result or throws the operation's error.
// - The handle belongs to its owner and stays valid until the owner is
//   released or the next-but-one operation begins.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>

namespace platform::net {

class AsyncOp;
using AsyncCallback = std::function<void(AsyncOp*)>;

class AsyncOp {
 public:
  // The state given to Begin*.
  void* State() const { return state_; }
  bool CompletedSynchronously() const { return synchronous_; }

  // For the owners' implementations.
  void Start(const AsyncCallback& callback, void* state) {
    callback_ = callback;
    state_ = state;
    synchronous_ = false;
    done_ = false;
    bytes_ = 0;
    error_ = nullptr;
  }
  void Succeed(size_t bytes = 0) {
    bytes_ = bytes;
    done_ = true;
  }
  void Fail(std::exception_ptr error) {
    error_ = std::move(error);
    done_ = true;
  }
  void MarkSynchronous() { synchronous_ = true; }
  bool Done() const { return done_; }
  size_t Bytes() const { return bytes_; }
  // Throws the stored error, if any.
  void Check() const {
    if (error_) std::rethrow_exception(error_);
  }
  void Invoke() { callback_(this); }
  void Reset() {
    callback_ = nullptr;
    state_ = nullptr;
    error_ = nullptr;
    done_ = false;
  }

 private:
  AsyncCallback callback_;
  void* state_ = nullptr;
  bool synchronous_ = false;
  bool done_ = false;
  size_t bytes_ = 0;
  std::exception_ptr error_;
};

// Two handles used in turn, so consecutive operations have distinct handles.
class AsyncOpPair {
 public:
  AsyncOp* Next() {
    AsyncOp* op = &ops_[next_];
    next_ ^= 1;
    return op;
  }
  bool Owns(const AsyncOp* op) const { return op == &ops_[0] || op == &ops_[1]; }
  void Reset() {
    ops_[0].Reset();
    ops_[1].Reset();
    next_ = 0;
  }

 private:
  AsyncOp ops_[2];
  int next_ = 0;
};

}  // namespace platform::net
