/*
 * Starts a request's step chain, posts its end back to the client and turns passed deadlines into
 * aborts.
 */
#include "netlib/base_request.h"

#include "netlib/network_client.h"

namespace NetLib {

void BaseRequest::InitRequest(NetworkClient& client) {
  Client = &client;
  SoftDeadLine.store(0, std::memory_order_relaxed);
  HardDeadLine.store(0, std::memory_order_relaxed);
  Timer.Sync(client.GetTickCount());
}

void BaseRequest::Startup() {
  StepFn first = nullptr;
  try {
    first = OnStepBefore();
  } catch (...) {
    Except = std::current_exception();
  }
  // A failed OnStepBefore leaves no step to run, so the chain is ended here without entering the
  // step loop.
  if (Except) {
    OnStepFinish();
    return;
  }
  OnStepStart(first);
}

void BaseRequest::Shutdown() { Client->Notify(this); }

void BaseRequest::CheckIdle() {
  const uint64_t now = Timer.Tick();
  const uint64_t hard = HardDeadLine.load(std::memory_order_relaxed);
  const uint64_t soft = SoftDeadLine.load(std::memory_order_relaxed);
  // When both deadlines have passed, the hard one decides the message.
  if (hard && hard < now)
    Abort(ResultCode::Timeout, "Timeout");
  else if (soft && soft < now)
    Abort(ResultCode::Timeout, "LowSpeed");
}

}  // namespace NetLib
