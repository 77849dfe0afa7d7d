#include "netlib/async_exchange.h"

#include <stdexcept>

namespace NetLib {

AsyncExchange::AsyncExchange() noexcept {
  GeneicCallback.Invoke = [](void* target, AsyncOperation& op) {
    static_cast<AsyncExchange*>(target)->OnStepComplete(op);
  };
  GeneicCallback.Target = this;
}

AsyncOperation& AsyncExchange::Arm(AsyncOperation& op) noexcept {
  op.Arm(GeneicCallback, PendingResult.load(std::memory_order_seq_cst));
  return op;
}

void AsyncExchange::OnStepStart(StepFn step) {
  Step = step;
  PerformStep();
}

void AsyncExchange::PerformStep() {
  try {
    while (Step) {
      AsyncOperation* const p = PendingResult.load(std::memory_order_seq_cst);
      AsyncOperation* const h = (this->*Step)();
      if (!h) break;
      if (h == p) throw std::logic_error("[AsyncExchange] a step returned the handle of the step before it");
      AsyncOperation* expected = p;
      // Success: the operation is still running and its completion will continue.
      if (PendingResult.compare_exchange_strong(expected, h, std::memory_order_seq_cst)) return;
      // Failure: the completion already claimed the handle; continue here.
    }
  } catch (...) {
    Except = std::current_exception();
  }
  Step = nullptr;
  PendingResult.store(nullptr, std::memory_order_seq_cst);
  OnStepFinish();
}

void AsyncExchange::OnStepComplete(AsyncOperation& op) {
  AsyncOperation* expected = op.AsyncState();
  // Success: the starter has not published the handle yet and will continue.
  if (PendingResult.compare_exchange_strong(expected, &op, std::memory_order_seq_cst)) return;
  PerformStep();
}

std::string ExceptionMessage(const std::exception_ptr& e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace NetLib
