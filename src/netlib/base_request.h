// BaseRequest: the abstract base of HttpRequest and UdpRequest.
// A request sits in a running bucket or a pool through its own DlistNode links
// and, independently, in the inbox through its SlistLinker link.
// Thread: Startup and CheckIdle run on the network thread; the steps and
// OnStepFinish on the platform's completion threads (or inline); Shutdown posts
// from wherever the chain ended. Abort runs on the network thread concurrently
// with the steps: the implementation decides with an atomic swap which outcome wins,
// and a second Abort, or an Abort after the chain ended, has no effect.
// Ownership: requests are made by a RequestTransport and pooled by the client.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "netlib/async_exchange.h"
#include "netlib/list/slist_node.h"
#include "netlib/list/slist_queue.h"
#include "netlib/report_ctx.h"
#include "netlib/result_code.h"
#include "netlib/tick_counter.h"

namespace NetLib {

class NetworkClient;
class RemotingBack;

class BaseRequest : public AsyncExchange, public Quolari::List::DlistNode<BaseRequest> {
 public:
  // The request's own clock, synchronised with the engine's on Init.
  TickCounter Timer;
  // Deadlines as Timer values; 0 = none. Written by steps, read by CheckIdle.
  std::atomic<uint64_t> SoftDeadLine{0};
  std::atomic<uint64_t> HardDeadLine{0};
  // The client that runs the request (set by InitRequest).
  NetworkClient* Client = nullptr;
  // Network thread: datagrams carrying this request's id that came once its
  // reply had been matched (duplicates), handed on as unsolicited only after
  // its own response, so a receiver never sees a copy before the answer.
  Quolari::List::SlistQueue<Quolari::List::SlistLinker> HeldDatagrams;

  virtual uint64_t GetMessageId() const noexcept = 0;
  // Network thread, inside Startup: prepares the transfer and returns the first
  // step (may throw; the error ends the request through OnStepFinish).
  virtual StepFn OnStepBefore() = 0;
  virtual void Abort(ResultCode rcode, std::string_view msg) = 0;
  // Leaves the object ready for the next Init (called when it returns to its pool).
  virtual void Clear() = 0;
  virtual ReportCtx& GetReport() = 0;
  // The response context being built (its GetCall() is the request context).
  virtual RemotingBack* GetResponse() const noexcept = 0;

  // Starts the transfer (network thread, from NetworkClient::SendRequest).
  void Startup();
  // Posts the request itself to the network thread once its transfer has ended.
  void Shutdown();
  // Deadline check (network thread, every second).
  void CheckIdle();

 protected:
  // The common part of Init: zero deadlines, sync Timer to the client's clock.
  void InitRequest(NetworkClient& client);
};

}  // namespace NetLib
