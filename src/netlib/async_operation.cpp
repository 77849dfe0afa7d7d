/*
 * Records an operation's outcome first and only then calls the armed callback, so the step that
 * runs from it can read the result through End().
 */
#include "netlib/async_operation.h"

#include <stdexcept>
#include <string>

namespace NetLib {

void AsyncOperation::Arm(const AsyncCallback& callback, AsyncOperation* state) noexcept {
  callback_ = callback;
  state_ = state;
  result_ = 0;
  error_ = nullptr;
}

void AsyncOperation::Complete(int64_t result) noexcept {
  result_ = result;
  // The callback is copied to the stack because the chain may re-arm or free this object during
  // the call.
  AsyncCallback cb = callback_;
  if (cb) cb(*this);
}

void AsyncOperation::Fail(std::exception_ptr error) noexcept {
  error_ = std::move(error);
  AsyncCallback cb = callback_;
  if (cb) cb(*this);
}

void AsyncOperation::Fail(std::string_view message) noexcept {
  std::exception_ptr e;
  try {
    e = std::make_exception_ptr(std::runtime_error(std::string(message)));
  } catch (...) {
    e = std::current_exception();
  }
  Fail(std::move(e));
}

int64_t AsyncOperation::End() const {
  if (error_) std::rethrow_exception(error_);
  return result_;
}

}  // namespace NetLib
