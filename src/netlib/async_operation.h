// The platform's asynchronous operations as the engine sees them.
//
// This is the interface HTTP, UDP and host resolution implement over the
// platform. An AsyncOperation is the handle of one
// pending operation (the "pending-operation handle" of the step loop):
//
//   starter (a step of an AsyncExchange, any thread):
//     AsyncOperation& op = Arm(myOp);      // binds GeneicCallback and PendingResult
//     platform.StartSomething(..., op);    // must end with op.Complete()/op.Fail()
//     return &op;
//   platform (its completion thread, or inline inside StartSomething):
//     op.Complete(bytes) or op.Fail(error) — exactly once, and as its last touch
//     of op (the chain may reuse or free op as soon as the callback returns)
//   the following step:
//     int64_t n = static_cast<MyOp*>(PendingResult.load())->End();  // rethrows a failure
//
// Rules: a step must return a handle different from the one in PendingResult when
// it was called (alternate two operation objects, or use one per kind of step);
// a derived operation may carry more results than the 64-bit value.
#pragma once

#include <cstdint>
#include <exception>
#include <string_view>

namespace NetLib {

class AsyncOperation;

// A completion callback: a function and its target, copied into every operation.
struct AsyncCallback {
  void (*Invoke)(void* target, AsyncOperation& op) = nullptr;
  void* Target = nullptr;

  explicit operator bool() const noexcept { return Invoke != nullptr; }
  void operator()(AsyncOperation& op) const { Invoke(Target, op); }
};

class AsyncOperation {
 public:
  AsyncOperation() = default;
  AsyncOperation(const AsyncOperation&) = delete;
  AsyncOperation& operator=(const AsyncOperation&) = delete;
  virtual ~AsyncOperation() = default;

  // Starter: binds the completion callback and the state, clears the outcome.
  void Arm(const AsyncCallback& callback, AsyncOperation* state) noexcept;

  // The state given to Arm: the PendingResult the starter saw.
  AsyncOperation* AsyncState() const noexcept { return state_; }

  // Platform: records a successful outcome and calls the callback.
  void Complete(int64_t result = 0) noexcept;
  // Platform: records a failure and calls the callback.
  void Fail(std::exception_ptr error) noexcept;
  void Fail(std::string_view message) noexcept;

  // The following step: the result, or the failure rethrown.
  int64_t End() const;
  bool Failed() const noexcept { return static_cast<bool>(error_); }

 private:
  AsyncCallback callback_;
  AsyncOperation* state_ = nullptr;
  int64_t result_ = 0;
  std::exception_ptr error_;
};

}  // namespace NetLib
