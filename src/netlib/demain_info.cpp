// DemainInfo: one host name's resolution as a two-step chain over the
// platform resolver, and the compare-and-swap protocol on State that keeps at
// most one resolution of a host running.
#include <algorithm>
#include <stdexcept>

#include "netlib/dns_cache.h"
#include "netlib/network_client.h"

namespace NetLib {
namespace {
bool SameAddresses(const std::vector<IpAddress>& a, const std::vector<IpAddress>& b) {
  if (a.size() != b.size()) return false;
  return std::all_of(a.begin(), a.end(), [&](const IpAddress& ip) { return std::find(b.begin(), b.end(), ip) != b.end(); });
}

// The host as the resolver takes it: an IPv6 literal without its brackets.
std::string_view BareHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}
}  // namespace

DemainInfo::DemainInfo(DnsCache& cache, std::string host) : Host(std::move(host)), cache_(cache) {
  literal_ = IpAddress::Parse(Host);
}

DemainInfo::~DemainInfo() = default;

void DemainInfo::Refresh() {
  int32_t expected = StateBeforeFresh;
  if (!State.compare_exchange_strong(expected, StateFreshing, std::memory_order_acq_rel)) return;
  if (literal_) {
    if (literalDone_) {
      // A literal never changes: nothing to refresh, now or later.
      NextTimeLine.store(UINT64_MAX);
      State.store(StateBeforeFresh, std::memory_order_release);
      return;
    }
    literalDone_ = true;
    Ips = std::vector<IpAddress>{*literal_};
    State.store(StateFreshed, std::memory_order_relaxed);
    FinishResolution();
    return;
  }
  Except = nullptr;
  OnStepStart(StepOf(&DemainInfo::Step1));
}

AsyncOperation* DemainInfo::Step1() {
  if (!query_) query_ = std::make_unique<platform::net::ResolveQuery>(cache_.GetResolver());
  Step = StepOf(&DemainInfo::Step2);
  AsyncOperation& op = Arm(op_);
  query_->BeginResolve(BareHost(Host), PlatformOperation::Callback(), &op);
  return &op;
}

AsyncOperation* DemainInfo::Step2() {
  PlatformOperation& op = PlatformOperation::Pending(PendingResult.load());
  const std::vector<IpAddress>& found = query_->EndResolve(op.Platform);
  if (found.empty()) throw std::runtime_error("No address for " + Host);
  std::vector<IpAddress> kept = platform::net::KeepPreferredAddresses(found);
  if (!Ips || !SameAddresses(kept, *Ips)) {
    Ips = std::move(kept);
    State.store(StateFreshed, std::memory_order_relaxed);
  }
  return nullptr;
}

void DemainInfo::OnStepFinish() { FinishResolution(); }

void DemainInfo::FinishResolution() {
  if (Except) {
    Ips.reset();
    State.store(StateFreshed, std::memory_order_relaxed);
  }
  if (State.load(std::memory_order_relaxed) == StateFreshed) {
    cache_.Client().Notify(this);  // the network thread takes it from here
    return;
  }
  // The same addresses again: the channels stay as they are.
  NextTimeLine.store(cache_.Now() + RefreshIntervalMs, std::memory_order_relaxed);
  State.store(StateBeforeFresh, std::memory_order_release);
}

}  // namespace NetLib
