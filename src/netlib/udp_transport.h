// UdpChannelTransport: UDP requests over real connected sockets.
//
// It places UDP request contexts: the routes give the URL's channel info, best
// config and best address; a request goes out only on a connected channel of
// that key pointing at that address, otherwise it waits (the engine's placement
// budget retries it every second). It keeps the open channels (UdpChannels, one
// per channel key), matches replies to running requests, counts the outcomes
// of requests that expect a reply, and checks and closes the channels for the
// client.
//
// Thread: network thread only, except the constructor and destructor.
// Ownership: the caller owns the transport and the routes; both must outlive
// the client's network thread. Set it with NetworkClient::SetUdpTransport.
#pragma once

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include "netlib/request_transport.h"
#include "netlib/result_code.h"
#include "netlib/udp_routes.h"

namespace NetLib {

class UdpChannel;
class UdpRequest;
class UdpRequestCtx;

class UdpChannelTransport : public RequestTransport {
 public:
  explicit UdpChannelTransport(UdpRoutes& routes) : routes_(routes) {}
  ~UdpChannelTransport() override;

  PlaceResult Place(NetworkClient& client, RemotingCall& call) override;
  bool MatchResponse(NetworkClient& client, BaseRequest& req, UdpPackage& package) override;

  // The channel of key when it is connected to channel's address; otherwise
  // null, after creating, replacing (closed) or redirecting (other address) it.
  UdpChannel* CreateUdpChannel(NetworkClient& client, const std::string& url, const std::string& key, ChannelInfo* info,
                               const UdpTarget& channel);
  UdpRequest* CreateUdpRequest(NetworkClient& client, UdpChannel& udp, UdpRequestCtx& reqCtx, ChannelInfo* info,
                               ConfigUri* config, ChannelStatistic* stat);
  // A closed or overdue channel: rebuilt on its key's best address, if any.
  void CheckUdpChannel(NetworkClient& client, UdpChannel& channel);
  // The handler of a channel that closed itself: as CheckUdpChannel, except that
  // a channel that never connected is left to the one-second check, so that an
  // address that cannot be connected to is retried once a second, not in a loop.
  void OnChannelClosed(NetworkClient& client, UdpChannel& channel);
  // Every second: CheckIdle on each channel, CheckUdpChannel for those that fail it.
  void UdpChannelsCheck(NetworkClient& client);
  // Closes every channel (each posts itself and is rebuilt by its handler, except
  // in Clear mode). In Clear mode waits until every receive loop has ended.
  void CloseUdpChannels(NetworkClient& client);
  // Counts a finished request's outcome; closes its channel after three
  // consecutive failures of its address.
  void ReportOutcome(BaseRequest& req, ResultCode rcode);
  // Counts the receiver's verdict on a delivered response (report.Rcode), with
  // the same three-failure rule for the channel of its key.
  void ReportVerdict(NetworkClient& client, ReportCtx& report);

  // Open channels by channel key.
  std::unordered_map<std::string, UdpChannel*> UdpChannels;

  // Retired channels still receiving after their replacement (network thread).
  size_t LingeringChannels() const noexcept { return lingering_.size(); }
  // Receive loops still running, and channels made so far (any thread).
  int32_t LiveLoops() const noexcept { return liveLoops_.load(); }
  int32_t ChannelsMade() const noexcept { return channelsMade_.load(); }

 private:
  UdpChannel* NewChannel(NetworkClient& client, const std::string& url, const std::string& key, ChannelInfo* info,
                         const UdpTarget& channel);
  // Closes a channel whose address failed: retired, it keeps receiving the
  // replies of its running requests until their deadlines.
  void RetireChannel(NetworkClient& client, UdpChannel& channel);
  // Gives up the table's reference of a replaced channel (kept while it lingers).
  void DropReplaced(UdpChannel* channel);
  // Ends the linger of retired channels whose time is over (all with `all`).
  void EndLingers(uint64_t now, bool all);

  UdpRoutes& routes_;
  std::atomic<int32_t> liveLoops_{0};
  std::atomic<int32_t> channelsMade_{0};
  std::vector<std::string> keys_;  // snapshot for the one-second check, reused
  std::vector<UdpChannel*> lingering_;  // replaced, still receiving; one reference each
};

}  // namespace NetLib
