// Host resolution and channel scoring: DnsCache maps every request URL onto a
// ChannelInfo (its configured base addresses, ConfigUri, each with the IP
// addresses its host resolves to, ChannelStatistic), keeps a score on each base
// address and each address, and resolves host names (DemainInfo) in the
// background, refreshing them every two minutes and backing off on failure.
//
// Thread: before NetworkClient::Startup the main thread may call TryAddChannel
// and SetDemainIp; afterwards only the network thread touches the cache, its
// sorted sets and its statistics. A DemainInfo's resolution runs on the
// resolver's thread and touches only that DemainInfo; its result is handed to
// the network thread as a message (OnDemainInfo).
// Ownership: the cache owns every ChannelInfo, ConfigUri, ChannelStatistic and
// DemainInfo it makes. Objects dropped from a configuration (ChangeChannel) or
// from a resolution result are kept until the cache is destroyed, because
// running requests and delivered responses still name them in their reports.
// Failures: an unparsable request URL gives no channel info (null); an
// unparsable configured URL is skipped with a log line; resolution errors are
// kept on the configs (ConfigUri::Except) and retried with back-off.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "netlib/async_exchange.h"
#include "netlib/message_class.h"
#include "netlib/platform_operation.h"
#include "netlib/report_ctx.h"
#include "netlib/result_code.h"
#include "netlib/uri.h"
#include "platform/net/ip_address.h"
#include "platform/net/resolver.h"

namespace NetLib {

class NetworkClient;
class DnsCache;
class ChannelInfo;
class ConfigUri;
class ChannelStatistic;
using platform::net::IpAddress;

// A score with its counters. Higher Score first; equal scores by lower Index.
struct Statistic {
  static constexpr double InitialScore = 0.75;

  explicit Statistic(int32_t index = 0) : Index(index) {}

  double Score = InitialScore;
  int32_t Index = 0;
  uint32_t ConsecutiveFailure = 0;
  uint32_t TotalFailure = 0;
  uint32_t ConsecutiveSuccess = 0;
  uint32_t TotalSuccess = 0;
  uint64_t TotalTimeAverage = 0;  // ms; 0 = none yet

  // < 0 when this one comes first, 0 when equal, > 0 after.
  int CompareTo(const Statistic& other) const noexcept;
  // Counts one outcome that took timeMs.
  void UpdateScore(ResultCode rcode, uint64_t timeMs) noexcept;
  // The score for an average transfer time: 1 at 0 ms down to 0 at 15 s.
  static double ScoreOf(uint64_t averageMs) noexcept;
};

template <class T>
struct ByStatistic {
  bool operator()(const T* a, const T* b) const noexcept { return a->Stat.CompareTo(b->Stat) < 0; }
};

// An address and a port: what one server listens on. Base addresses on one IP
// with different ports are different servers, and bind separately.
struct BindingKey {
  IpAddress Ip;
  int32_t Port = 0;
  bool operator==(const BindingKey&) const noexcept = default;
};
struct BindingKeyHash {
  size_t operator()(const BindingKey& k) const noexcept {
    return std::hash<IpAddress>{}(k.Ip) ^ (static_cast<size_t>(k.Port) * 0x9E3779B97F4A7C15ull);
  }
};
using BindingMap = std::unordered_map<BindingKey, ChannelStatistic*, BindingKeyHash>;

// One resolved address of a configured base address.
class ChannelStatistic {
 public:
  static constexpr uint64_t BindingHoldMs = 120000;

  ChannelStatistic(const IpAddress& ip, int32_t index, ConfigUri& config);

  IpAddress Ip;
  std::string Host;         // the config's authority, sent as the Host value
  Uri BaseUri;              // the config's base address on this IP
  std::string BaseUriText;  // BaseUri as text (the connection group)
  Statistic Stat;
  uint64_t BindingTime = 0;
  bool MarkDelete = false;
  uint64_t LastTickCount = 0;
  ConfigUri* Config;

  // Claims Ip and the base address's port for this channel's host in
  // bindings; false while another host used them within the last 120 s.
  bool BindCheck(uint64_t now, BindingMap& bindings);
  // Whether the connections of this address should be restarted.
  bool NeedRestart(uint64_t now) const noexcept;
  // Whether a ping should check this address.
  bool NeedCheck(uint64_t now) const noexcept;
};

using ChannelSet = std::set<ChannelStatistic*, ByStatistic<ChannelStatistic>>;

// One configured base address of a channel key.
class ConfigUri {
 public:
  static constexpr uint64_t RestartSpacingMs = 8000;

  ConfigUri(Uri baseUri, int32_t index, ChannelInfo& owner);

  Uri BaseUri;
  std::string BaseUriText;
  ChannelSet Channels;  // best first
  Statistic Stat;
  bool Available = false;
  uint32_t PendingCount = 0;
  uint32_t PendingSuccess = 0;
  uint32_t PendingFailure = 0;
  uint64_t RestartTime = 0;
  std::optional<std::string> Except;  // the last resolution error of its host
  // The first ping URL came before any address: its first addresses are pinged at once.
  bool PingOnFirstAddresses = false;
  ChannelInfo* Owner;

  // The best address (UDP), or null.
  ChannelStatistic* GetBestChannel() const noexcept;
  // The best address that passes BindCheck now (HTTP), or null.
  ChannelStatistic* GetBestChannel(BindingMap& bindings);
  // Closes the connections of this base address and of its addresses that
  // need it; at most once per 8 s.
  void RestartSocket(std::string_view msg);
  // Replaces the addresses: those not in channels are marked for deletion.
  void ReloadChannels(const std::vector<ChannelStatistic*>& channels);
};

using ConfigSet = std::set<ConfigUri*, ByStatistic<ConfigUri>>;

struct PingCtx {
  std::string Url;
  std::string Method;
};

// Everything known for one channel key.
class ChannelInfo {
 public:
  ChannelInfo(std::string key, DnsCache& cache) : Key(std::move(key)), Cache(&cache) {}

  std::string Key;
  std::vector<PingCtx> Pings;
  ConfigSet Channels;  // available configs, best first
  std::map<std::string, std::vector<ConfigUri*>> ConfigUris;  // host → configs, in configuration order
  DnsCache* Cache;

  ConfigUri* GetBestConfigUri() const noexcept { return Channels.empty() ? nullptr : *Channels.begin(); }
  // Null when some config has no error; else the last error met; null without configs.
  const std::string* GetExcept() const noexcept;

  // Counts an outcome on report.Config and report.Channel.
  void UpdateScore(ResultCode rcode, std::string_view msg, ReportCtx& report);
  // Gives config the addresses ips (in resolution order).
  void UpdateIpAddress(ConfigUri& config, const std::vector<IpAddress>& ips);
  void RefreshIpAddress(const std::string& host, const std::vector<IpAddress>& ips);
  void MarkDemainExcept(const std::string& host, const std::string& error);
};

// The resolver state of one host name.
class DemainInfo : public AsyncExchange {
 public:
  static constexpr int32_t StateBeforeFresh = 0;
  static constexpr int32_t StateFreshing = 1;
  static constexpr int32_t StateFreshed = 2;
  static constexpr uint64_t RefreshIntervalMs = 120000;
  static constexpr uint64_t BackoffStepMs = 4000;

  DemainInfo(DnsCache& cache, std::string host);
  ~DemainInfo() override;
  int32_t ClassId() const noexcept override { return ToId(MessageClass::DemainInfo); }

  std::string Host;
  // The last result; null before the first and after an error. Written by the
  // resolution, read on the network thread once the DemainInfo was posted.
  std::optional<std::vector<IpAddress>> Ips;
  std::set<std::string> Keys;
  std::atomic<int32_t> State{StateBeforeFresh};
  std::atomic<uint64_t> NextTimeLine{0};
  uint64_t FailureCount = 0;
  // Dropped from the cache while a resolution was running: ignored when it comes back.
  bool Retired = false;

  // Starts a resolution unless one is running.
  void Refresh();
  void OnStepFinish() override;

 private:
  AsyncOperation* Step1();
  AsyncOperation* Step2();
  void FinishResolution();

  DnsCache& cache_;
  std::optional<IpAddress> literal_;
  bool literalDone_ = false;
  PlatformOperation op_;
  std::unique_ptr<platform::net::ResolveQuery> query_;
};

// Posted by any thread to replace the configuration of a loaded URL. The
// network thread frees it after handling.
class ChangeUriConfigCtx : public Quolari::List::SlistLinker {
 public:
  ChangeUriConfigCtx(std::string url, std::vector<std::string> configs)
      : Url(std::move(url)), Configs(std::move(configs)) {}
  int32_t ClassId() const noexcept override { return ToId(MessageClass::ChangeUriConfigCtx); }

  std::string Url;
  std::vector<std::string> Configs;

  // Posts it to the current client and gives it up; false (still the caller's)
  // when there is none.
  bool Notify();
};

class DnsCache {
 public:
  explicit DnsCache(NetworkClient& client);
  ~DnsCache();
  DnsCache(const DnsCache&) = delete;
  DnsCache& operator=(const DnsCache&) = delete;

  std::unordered_map<std::string, DemainInfo*> Demains;
  std::unordered_map<std::string, std::unique_ptr<ChannelInfo>> Channels;
  BindingMap Bindings;

  // Closes the pooled connections of a base address (set by the HTTP transport).
  std::function<void(const std::string& baseUri, std::string_view msg)> CloseConnectionGroup;
  // Queues a ping for a new address of a channel info that has ping URLs
  // (sends it at once when the last argument is true).
  std::function<void(ChannelInfo&, ChannelStatistic&, bool)> QueuePing;

  // The resolver's settings; call before the first host is added.
  void SetResolverOptions(platform::net::ResolverOptions options) { resolverOptions_ = std::move(options); }

  // Finds or makes the channel info of url's key; null configUrls means the
  // one base address equal to the key. Null for an unparsable URL.
  ChannelInfo* TryAddChannel(std::string_view url, const std::vector<std::string>* configUrls);
  // Replaces the configuration of an existing key; an unknown key is ignored.
  void ChangeChannel(std::string_view url, const std::vector<std::string>* configUrls);
  // Counts an HTTP outcome; restarts the connections of a failing config. A
  // report without a channel info and config, or of a LocalFailure, counts nothing.
  void Report(ResultCode rcode, std::string_view msg, ReportCtx& report);
  // Counts a UDP outcome; true when the report's address has failed three
  // times in a row and its UDP channel should be closed.
  bool ReportUdp(ResultCode rcode, std::string_view msg, ReportCtx& report);
  // Seeds the addresses of a known host (texts that do not parse are skipped).
  void SetDemainIp(const std::string& host, const std::vector<std::string>& ips);
  // Closes the pooled connections of config's base address, recording the
  // requests running on it when records are on.
  void CloseServicePoint(ConfigUri& config, std::string_view msg);
  // Every second: refreshes the hosts whose refresh is due.
  void HostCheck();
  // A DemainInfo back from its resolution (network thread).
  void OnDemainInfo(DemainInfo& demain);

  // The channel key of a URL, or empty when it does not parse.
  static std::string KeyOf(std::string_view url);
  static int Similarity(const Uri& a, const Uri& b) noexcept;
  static bool SearchBestIpAddress(ChannelInfo& channelInfo, ConfigUri& config, int& rank,
                                  std::vector<IpAddress>& ips);

  uint64_t Now() const;
  NetworkClient& Client() const noexcept { return client_; }
  platform::net::Resolver& GetResolver();

  // Made here so that they live as long as the cache.
  ConfigUri* NewConfig(Uri baseUri, int32_t index, ChannelInfo& owner);
  ChannelStatistic* NewChannel(const IpAddress& ip, int32_t index, ConfigUri& config);

 private:
  void LoadConfigs(ChannelInfo& info, const std::vector<std::string>& configUrls);
  DemainInfo* NewDemain(const std::string& host);

  NetworkClient& client_;
  std::string keyScratch_;  // the key being looked up, its storage reused
  platform::net::ResolverOptions resolverOptions_;
  std::vector<std::unique_ptr<ConfigUri>> configs_;
  std::vector<std::unique_ptr<ChannelStatistic>> channels_;
  std::vector<std::unique_ptr<DemainInfo>> demains_;  // every DemainInfo made, retired ones too
  std::unique_ptr<platform::net::Resolver> resolver_;  // freed after every DemainInfo's query
};

}  // namespace NetLib
