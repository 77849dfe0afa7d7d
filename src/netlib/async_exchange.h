// AsyncExchange: a chain of asynchronous platform operations with an exactly-once
// continuation. Base of HttpRequest, UdpRequest, UdpChannel, DemainInfo.
//
// Thread: the step loop runs on whichever thread continues the chain — the one
// that started a step whose operation completed at once, or the platform's
// completion thread. The compare-and-swap on PendingResult decides which one, so
// every step runs exactly once and OnStepFinish exactly once per chain.
// Failure: an error thrown by a step is caught, stored in Except and ends the
// chain through OnStepFinish; it never escapes to the thread.
#pragma once

#include <atomic>
#include <exception>
#include <string>

#include "netlib/async_operation.h"
#include "netlib/list/slist_node.h"

namespace NetLib {

class AsyncExchange : public Quolari::List::SlistLinker {
 public:
  // A step starts one operation and returns its handle, or null when the chain is over.
  using StepFn = AsyncOperation* (AsyncExchange::*)();

  AsyncExchange() noexcept;

  // Binds a step of a derived class: Step = StepOf(&MyRequest::OnStepSend).
  template <class T>
  static StepFn StepOf(AsyncOperation* (T::*fn)()) noexcept {
    return static_cast<StepFn>(fn);
  }

  // The completion callback handed to every operation; bound once to OnStepComplete.
  AsyncCallback GeneicCallback;
  // The next step.
  StepFn Step = nullptr;
  // The handle of the step in flight; changed only by compare-and-swap.
  std::atomic<AsyncOperation*> PendingResult{nullptr};
  // The error that ended the chain, or null.
  std::exception_ptr Except;

  // Sets Step and runs the step loop.
  void OnStepStart(StepFn step);
  // The step loop.
  void PerformStep();
  // The completion callback.
  void OnStepComplete(AsyncOperation& op);

  // Called exactly once when a chain ends (on the thread that ended it).
  virtual void OnStepFinish() = 0;

 protected:
  // For a step: arms op with GeneicCallback and the current PendingResult as state.
  AsyncOperation& Arm(AsyncOperation& op) noexcept;
};

// The message of an exception_ptr ("" for null, "Unknown error" for a non-std error).
std::string ExceptionMessage(const std::exception_ptr& e);

}  // namespace NetLib
