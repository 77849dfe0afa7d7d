// UdpRoutes for tests: each URL is its own channel key, routed to an address the
// test sets (or to none, or to a resolution error). The channel info, config and
// channel pointers it hands out are tokens the engine never dereferences. It
// counts reports and, like the channel scoring, says when an address has failed
// three times in a row.
// Thread: Find/Best/Report on the network thread; the setters and counters from
// the test thread (guarded by a mutex).
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "netlib/udp_routes.h"

namespace NetLibTest {

class FixedUdpRoutes : public NetLib::UdpRoutes {
 public:
  // Routes url to 127.0.0.1:port (or another address).
  void Route(const std::string& url, uint16_t port, const std::string& ip = "127.0.0.1") {
    std::lock_guard lock(mutex_);
    Entry& e = entries_[url];
    e.Best = NetLib::UdpTarget{Token<NetLib::ChannelStatistic>(&e, 2), *platform::net::IpAddress::Parse(ip), port};
    e.Except.clear();
  }
  // No address yet; with except, every config failed to resolve.
  void Unroute(const std::string& url, const std::string& except = "") {
    std::lock_guard lock(mutex_);
    Entry& e = entries_[url];
    e.Best.reset();
    e.Except = except;
  }

  NetLib::UdpRoute Find(const std::string& url) override {
    std::lock_guard lock(mutex_);
    Entry& e = entries_[url];
    NetLib::UdpRoute r;
    r.Info = Token<NetLib::ChannelInfo>(&e, 0);
    r.Key = url;
    if (e.Best) {
      r.Config = Token<NetLib::ConfigUri>(&e, 1);
      r.Best = e.Best;
    }
    r.Except = e.Except;
    return r;
  }

  std::optional<NetLib::UdpTarget> Best(NetLib::ChannelInfo* info) override {
    std::lock_guard lock(mutex_);
    for (auto& [url, e] : entries_)
      if (Token<NetLib::ChannelInfo>(&e, 0) == info) return e.Best;
    return std::nullopt;
  }

  bool Report(NetLib::ResultCode rcode, std::string_view msg, NetLib::ReportCtx& report) override {
    std::lock_guard lock(mutex_);
    reports_.push_back({rcode, std::string(msg)});
    for (auto& [url, e] : entries_) {
      if (Token<NetLib::ChannelStatistic>(&e, 2) != report.Channel) continue;
      e.ConsecutiveFailures = rcode == NetLib::ResultCode::Succeeded ? 0 : e.ConsecutiveFailures + 1;
      return e.ConsecutiveFailures >= 3;
    }
    return false;
  }

  struct Reported {
    NetLib::ResultCode Rcode;
    std::string Msg;
  };
  std::vector<Reported> Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  struct Entry {
    std::optional<NetLib::UdpTarget> Best;
    std::string Except;
    int ConsecutiveFailures = 0;
    char Tokens[3] = {};
  };
  template <class T>
  static T* Token(Entry* e, int i) {
    return reinterpret_cast<T*>(&e->Tokens[i]);
  }

  std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // node-based: entries never move
  std::vector<Reported> reports_;
};

}  // namespace NetLibTest
