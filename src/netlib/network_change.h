// NetworkChangeCtx: the client's single network-change message. Activate arms
// it and posts it; the network thread then cuts every request, waits until all
// have ended, closes the UDP channels and restarts the HTTP connections
// (NetworkClient::PrepareSocketClose / CheckSocketClose), and frees it again.
// Thread: Activate from any thread; the rest on the network thread.
// Ownership: a member of its client (NetworkClient::NetworkChecker).
#pragma once

#include <atomic>
#include <cstdint>

#include "netlib/list/slist_node.h"
#include "netlib/message_class.h"

namespace NetLib {

class NetworkClient;

class NetworkChangeCtx : public Quolari::List::SlistLinker {
 public:
  explicit NetworkChangeCtx(NetworkClient* owner) : Owner(owner) {}
  int32_t ClassId() const noexcept override { return ToId(MessageClass::NetworkChangeCtx); }

  // 0 = idle, 1 = a network change is being handled.
  std::atomic<int32_t> State{0};
  NetworkClient* Owner;

  // Reports a possible network change; only the caller that arms the checker
  // (State 0 → 1) posts it, so at most one is in flight. True when it posted.
  bool Activate();
};

}  // namespace NetLib
