/*
 * Drives the request lifecycle from scripted plans instead of real transfers. The transport reads
 * the plan from the call's UserCtx, picks the attempt's outcome and sets up a new or pooled
 * request with a response. The request starts one operation per planned step, and each completion
 * leads back to the step function until it returns null or throws. Abort and finish compete for
 * one atomic state, and the winner decides the response's result.
 */
#include "support/test_request.h"

namespace NetLibTest {

// CompletionThread ----------------------------------------------------------

CompletionThread::CompletionThread() : thread_([this] { Run(); }) {}

// Run returns only once the queue is empty, so the join waits until operations already posted have
// been completed, delays included.
CompletionThread::~CompletionThread() {
  {
    std::lock_guard l(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void CompletionThread::Post(AsyncOperation* op, std::chrono::milliseconds delay, bool fail) {
  {
    std::lock_guard l(mutex_);
    items_.push_back({std::chrono::steady_clock::now() + delay, op, fail});
  }
  cv_.notify_all();
}

void CompletionThread::Run() {
  std::unique_lock l(mutex_);
  for (;;) {
    if (items_.empty()) {
      if (stop_) return;
      cv_.wait(l);
      continue;
    }
    // Items run in posting order, not by due time: behind a front item due in 60 ms, one posted
    // with no delay waits too.
    Item it = items_.front();
    if (std::chrono::steady_clock::now() < it.due) {
      cv_.wait_until(l, it.due);
      continue;
    }
    items_.pop_front();
    // Completing an operation can continue the request's chain on this thread, and its next step
    // may call Post, which takes the same mutex.
    l.unlock();
    if (it.fail)
      it.op->Fail("transfer failed");
    else
      it.op->Complete(1);
    l.lock();
  }
}

// TestRequest -------------------------------------------------------------------

void TestRequest::Init(NetLib::NetworkClient& client, NetLib::RemotingCall& call, NetLib::RemotingBack& resp,
                       TestPlan* plan, ResultCode planned) {
  // A pooled request still carries its last run's step index and state, so both are reset here
  // before it starts again.
  InitRequest(client);
  call_ = &call;
  resp_ = &resp;
  plan_ = plan;
  planned_ = planned;
  index_ = 0;
  state_.store(0);
  never_.store(nullptr);
  resp.Report.Reset(call.Url, nullptr, nullptr, nullptr);
  if (udp_)
    static_cast<NetLib::UdpResponseCtx&>(resp).ReqCtx = static_cast<NetLib::UdpRequestCtx*>(&call);
  else
    static_cast<NetLib::HttpResponseCtx&>(resp).ReqCtx = static_cast<NetLib::HttpRequestCtx*>(&call);
}

NetLib::AsyncExchange::StepFn TestRequest::OnStepBefore() {
  if (plan_->ThrowInBefore) throw std::runtime_error("bad header");
  const uint64_t now = Timer.Tick();
  resp_->Report.TimeStarted = now;
  {
    std::lock_guard l(plan_->Mutex);
    plan_->StartTicks.push_back(now);
  }
  // A zero timeout sets no deadline. Otherwise it is absolute on the request's own 64-bit tick:
  // started at 10000 with TimeoutMs 1500, it is 11500.
  if (call_->TimeoutMs) HardDeadLine.store(now + call_->TimeoutMs);
  if (plan_->SoftDeadlineMs) SoftDeadLine.store(now + plan_->SoftDeadlineMs);
  return StepOf(&TestRequest::StepRun);
}

AsyncOperation* TestRequest::StepRun() {
  if (AsyncOperation* prev = PendingResult.load()) prev->End();  // finish the previous step (may throw)
  if (state_.load() != 0) return nullptr;                           // aborted: end the chain
  if (index_ >= plan_->Steps.size()) return nullptr;
  const Op mode = plan_->Steps[index_];
  {
    std::lock_guard l(plan_->Mutex);
    plan_->StepThreads.push_back(std::this_thread::get_id());
  }
  // Two operations alternate (steps 0, 1, 2 use slots 0, 1, 0), so the one just ended is not
  // re-armed while it is still the pending result.
  AsyncOperation& op = Arm(ops_[index_ % 2]);
  ++index_;
  switch (mode) {
    case Op::Sync:
      op.Complete(1);
      break;
    case Op::Thread:
      completer_->Post(&op, plan_->Delay, false);
      break;
    case Op::ThreadFail:
      completer_->Post(&op, plan_->Delay, true);
      break;
    case Op::Never:
      // Store first, then check the state; Abort sets the state first, then takes the pointer.
      // Whichever order the threads run in, one of them sees the operation, and the exchange lets
      // only one fail it.
      never_.store(&op);
      // An abort that came before the store must still cancel the operation.
      if (state_.load() == 1)
        if (AsyncOperation* o = never_.exchange(nullptr)) o->Fail("cancelled");
      break;
  }
  return &op;
}

void TestRequest::Abort(ResultCode rcode, std::string_view msg) {
  if (state_.load() != 0 || plan_->IgnoreAbort) return;  // already aborted or finished
  // Written before the swap, so a finish that finds state 1 reads the code and message already
  // set.
  abortCode_ = rcode;
  abortMsg_.assign(msg);
  int running = 0;
  if (!state_.compare_exchange_strong(running, 1)) return;
  // Only a Never operation is cut short. Others complete normally, and the next StepRun sees the
  // state and ends the chain.
  if (AsyncOperation* o = never_.exchange(nullptr)) o->Fail("cancelled");
}

void TestRequest::OnStepFinish() {
  plan_->Finishes.fetch_add(1);
  int running = 0;
  // When the abort won, its code and message stand even if Except holds the "cancelled" failure.
  if (state_.compare_exchange_strong(running, 2)) {
    if (Except) {
      resp_->Rcode = ResultCode::Except;
      resp_->ErrorMsg = NetLib::ExceptionMessage(Except);
    } else {
      resp_->Rcode = planned_;
      resp_->ErrorMsg.clear();
    }
  } else {
    resp_->Rcode = abortCode_;
    resp_->ErrorMsg = abortMsg_;
  }
  resp_->Report.TimeFinished = Timer.Tick();
  Shutdown();
}

void TestRequest::Clear() {
  Except = nullptr;
  call_ = nullptr;
  resp_ = nullptr;
  plan_ = nullptr;
}

// TestTransport -----------------------------------------------------------------

NetLib::PlaceResult TestTransport::Place(NetLib::NetworkClient& client, NetLib::RemotingCall& call) {
  // Counts deferred and failed placements too, while the plan's Attempts counts only real ones.
  Places.fetch_add(1);
  switch (PlaceMode.load()) {
    case Mode::Wait:
      return NetLib::PlaceResult::Wait();
    case Mode::Fail:
      return NetLib::PlaceResult::Failed("host not found");
    case Mode::Place:
      break;
  }
  auto* plan = static_cast<TestPlan*>(call.UserCtx);
  static TestPlan defaultPlan;
  if (!plan) plan = &defaultPlan;
  const int attempt = plan->Attempts.fetch_add(1);
  ResultCode planned = ResultCode::Succeeded;
  // Attempts count from 0 and stop at the last entry: with {Except, Succeeded}, attempt 0 gets
  // Except, attempts 1 and 2 get Succeeded.
  if (!plan->Outcomes.empty())
    planned = plan->Outcomes[std::min<size_t>(static_cast<size_t>(attempt), plan->Outcomes.size() - 1)];

  auto& pool = udp_ ? client.UdpRequestPool : client.HttpRequestPool;
  TestRequest* req;
  if (pool.IsEmpty()) {
    req = new TestRequest(udp_, completer_);
    Created.fetch_add(1);
  } else {
    req = static_cast<TestRequest*>(pool.PopHead());
  }
  NetLib::RemotingBack* resp = udp_ ? static_cast<NetLib::RemotingBack*>(client.NewUdpResponse())
                                    : static_cast<NetLib::RemotingBack*>(client.NewHttpResponse());
  req->Init(client, call, *resp, plan, planned);
  {
    std::lock_guard l(mutex_);
    placed_.push_back(&call);
  }
  return NetLib::PlaceResult::Placed(req);
}

}  // namespace NetLibTest
