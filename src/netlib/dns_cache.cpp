// DnsCache: channel keys, configurations, scores, bindings and the host check.
// The resolution of one host (DemainInfo) is in demain_info.cpp.
#include "netlib/dns_cache.h"

#include <algorithm>
#include <cctype>

#include "netlib/network_client.h"
#include "platform/log.h"

namespace NetLib {
namespace {
void LogWarning(const std::string& msg) { platform::Logger::Write(platform::LogType::Warning, msg); }

std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values other than EOF, hence the unsigned char parameter.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// substr clamps to the length of s, so an s shorter than prefix compares unequal instead of
// failing.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Changes an element's score while it is out of its sorted set; puts it back
// only when it was there.
// The node is moved out and back, so a score update allocates nothing.
template <class Set, class T, class F>
void Resort(Set& set, T* item, F&& change) {
  // The set is ordered by Score and Index, so changing a score in place would break its order.
  // extract also finds the item by those two values, not by pointer, and therefore has to run
  // before change(). An item outside the set still gets its change.
  auto node = set.extract(item);
  change();
  if (!node.empty()) set.insert(std::move(node));
}
}  // namespace

// Statistic ---------------------------------------------------------------------

int Statistic::CompareTo(const Statistic& other) const noexcept {
  // The result is 0 only when Score and Index both match, and a std::set would then take the two
  // as duplicates. Within one set the Index values must therefore differ.
  if (Score > other.Score) return -1;
  if (Score < other.Score) return 1;
  if (Index < other.Index) return -1;
  if (Index > other.Index) return 1;
  return 0;
}

double Statistic::ScoreOf(uint64_t avg) noexcept {
  const double a = static_cast<double>(avg);
  // The pieces meet at their limits, so the score falls without jumps: 1000 ms gives 0.75, 3000 ms
  // 0.5, 7000 ms 0.25 and 15000 ms 0. The slope halves from piece to piece, so differences between
  // fast channels weigh more.
  if (avg <= 1000) return (4000 - a) / 4000;
  if (avg <= 3000) return (7000 - a) / 8000;
  if (avg <= 7000) return (11000 - a) / 16000;
  if (avg <= 15000) return (15000 - a) / 32000;
  return 0;
}

void Statistic::UpdateScore(ResultCode rcode, uint64_t t) noexcept {
  switch (rcode) {
    case ResultCode::Succeeded: {
      // A streak is added to its total only when the opposite outcome ends it, so the totals leave
      // out the streak still running.
      TotalFailure += ConsecutiveFailure;
      ConsecutiveFailure = 0;
      const uint64_t n = ++ConsecutiveSuccess;
      const uint64_t avg = TotalTimeAverage;
      // The new time weighs 1/n, n being the length of the success streak. With n = 3, an average
      // of 400 and a time of 1000 give 400 + 600 / 3 = 600; an average of 1000 and a time of 400
      // give 400 + 600 * 2 / 3 = 800. The first success after a failure has n = 1 and replaces the
      // average. Two branches keep the unsigned differences from wrapping.
      if (avg == 0)
        TotalTimeAverage = t;
      else if (avg < t)
        TotalTimeAverage = avg + (t - avg) / n;
      else if (avg > t)
        TotalTimeAverage = t + (avg - t) * (n - 1) / n;
      // The score is set afresh from the average, so one success wipes out the cuts made by
      // earlier failures.
      Score = ScoreOf(TotalTimeAverage);
      return;
    }
    case ResultCode::Not2xx:
    case ResultCode::Timeout:
    case ResultCode::Except:
      // This runs before the score is cut, so the TotalSuccess test below also sees the success
      // streak that has just ended.
      TotalSuccess += ConsecutiveSuccess;
      ConsecutiveSuccess = 0;
      ++ConsecutiveFailure;
      break;
    default:  // Abort, Unavailable, Unknown say nothing about the channel
      return;
  }
  if (rcode == ResultCode::Not2xx) {
    // Repeated bad statuses cut harder: with earlier successes, 0.75 goes to 0.5, then 0.25, then
    // about 0.083. Without any success the second one already divides by 3.
    if (ConsecutiveFailure == 1)
      Score /= 1.5;
    else if (ConsecutiveFailure == 2 && TotalSuccess != 0)
      Score *= 0.5;
    else
      Score /= 3;
  } else if (rcode == ResultCode::Timeout) {
    // A nonzero average means that some transfer has succeeded before, so a timeout costs such a
    // channel less than one that has never worked.
    if (TotalTimeAverage != 0)
      Score *= 0.5;
    else
      Score /= 3;
  } else {
    Score /= 3;
  }
}

// ChannelStatistic ----------------------------------------------------------------

ChannelStatistic::ChannelStatistic(const IpAddress& ip, int32_t index, ConfigUri& config)
    : Ip(ip), Host(config.BaseUri.Authority()), BaseUri(config.BaseUri), Stat(index), Config(&config) {
  // Only the address in BaseUri changes to the IP; Host has already taken the authority from the
  // config, so the original name is not lost.
  BaseUri.Host = ip.ToUriHost();
  BaseUri.Rest.clear();
  BaseUri.Rest.push_back('/');
  BaseUriText = BaseUri.ToString();
}

bool ChannelStatistic::BindCheck(uint64_t now, BindingMap& bindings) {
  // try_emplace either claims a free address and port for this channel or returns the current
  // holder without replacing it.
  auto [it, inserted] = bindings.try_emplace(BindingKey{Ip, BaseUri.Port}, this);
  ChannelStatistic* bound = it->second;
  if (inserted || bound == this) {
    BindingTime = now;
    return true;
  }
  // Another channel of the same host may share the claim. The holder stays in the map and its time
  // is renewed, which keeps other hosts out for longer.
  if (bound->Host == Host) {
    bound->BindingTime = now;
    return true;
  }
  // A foreign claim lapses only after more than BindingHoldMs without use: one last used at 10000
  // still blocks at 130000 and can be taken over at 130001.
  if (now - bound->BindingTime <= BindingHoldMs) return false;
  it->second = this;
  BindingTime = now;
  return true;
}

bool ChannelStatistic::NeedRestart(uint64_t now) const noexcept {
  // With both streaks at zero no outcome has been counted yet, so there is nothing to judge the
  // connections by.
  if (Stat.ConsecutiveFailure == 0 && Stat.ConsecutiveSuccess == 0) return false;
  const uint64_t since = now - LastTickCount;
  // 100 s: the HTTP client's idle lifetime of pooled connections.
  if (since >= 100000) return false;
  // A failing address qualifies at once, a working one only when its last report is at least 10 s
  // old. At 5 s a success streak gives false, at 12 s true, and from 100 s on both give false.
  return Stat.ConsecutiveSuccess == 0 || since >= 10000;
}

bool ChannelStatistic::NeedCheck(uint64_t now) const noexcept {
  if (MarkDelete) return false;
  // An address is worth a ping when it is failing, has no success streak, or has had no report for
  // more than 30 s.
  return Stat.ConsecutiveFailure != 0 || Stat.ConsecutiveSuccess == 0 || now - LastTickCount > 30000;
}

// ConfigUri -----------------------------------------------------------------------

ConfigUri::ConfigUri(Uri baseUri, int32_t index, ChannelInfo& owner)
    : BaseUri(std::move(baseUri)), Stat(index), Owner(&owner) {
  BaseUri.Rest.clear();
  BaseUri.Rest.push_back('/');
  BaseUriText = BaseUri.ToString();
}

// UpdateIpAddress first takes the channels it keeps out of the set, which is why whatever is left
// here counts as gone. Calling this with channels still in the set would mark them for deletion as
// well.
void ConfigUri::ReloadChannels(const std::vector<ChannelStatistic*>& channels) {
  // What is still in the set was not resolved again: it leaves the config.
  for (ChannelStatistic* gone : Channels) gone->MarkDelete = true;
  Channels.clear();
  // The set sorts on insertion, so each Stat.Index must have its final value by now.
  Channels.insert(channels.begin(), channels.end());
}

ChannelStatistic* ConfigUri::GetBestChannel() const noexcept { return Channels.empty() ? nullptr : *Channels.begin(); }

ChannelStatistic* ConfigUri::GetBestChannel(BindingMap& bindings) {
  const uint64_t now = Owner->Cache->Now();
  // BindCheck does more than test: the first channel to pass has its claim made or renewed, and
  // the ones after it are not touched.
  for (ChannelStatistic* c : Channels)
    if (c->BindCheck(now, bindings)) return c;
  return nullptr;
}

void ConfigUri::RestartSocket(std::string_view msg) {
  DnsCache& cache = *Owner->Cache;
  const uint64_t now = cache.Now();
  if (now - RestartTime < RestartSpacingMs) return;
  // The time is noted before anything is closed, so further failure reports within
  // RestartSpacingMs return above.
  RestartTime = now;
  cache.CloseServicePoint(*this, msg);
  // Calling an empty std::function throws, so the hook is tested before the loop;
  // CloseServicePoint makes the same test for itself.
  if (!cache.CloseConnectionGroup) return;
  for (ChannelStatistic* c : Channels)
    if (c->NeedRestart(now)) cache.CloseConnectionGroup(c->BaseUriText, msg);
}

// ChannelInfo -----------------------------------------------------------------------

const std::string* ChannelInfo::GetExcept() const noexcept {
  const std::string* last = nullptr;
  for (const auto& [host, configs] : ConfigUris)
    for (const ConfigUri* c : configs) {
      // One config without an error is enough to report none, since that host may still give a
      // usable address.
      if (!c->Except) return nullptr;
      // The pointer leads into the config's own Except and is good only until that is reset or
      // replaced.
      last = &*c->Except;
    }
  return last;
}

void ChannelInfo::UpdateScore(ResultCode rcode, std::string_view msg, ReportCtx& report) {
  // Config is dereferenced unchecked; Report and ReportUdp call CheckChannel before they come
  // here.
  ConfigUri& config = *report.Config;
  ChannelStatistic* channel = report.Channel;
  uint64_t time = report.TimeFinished - report.TimeStarted;
  // Processing time does not count as transfer time: started at 1000, finished at 1500 and 200
  // spent processing gives 300. The test keeps the unsigned subtraction from wrapping.
  if (report.TimeProcessed < time) time -= report.TimeProcessed;

  // A missing IPv6 route concerns this one address, so the config keeps its score and counters
  // while the address alone drops to 0.
  const bool deadRoute = rcode == ResultCode::Except && !msg.empty() && channel && channel->Ip.IsV6() &&
                         Lower(msg).find("no route to host") != std::string::npos;
  if (!deadRoute) {
    ++config.PendingCount;
    if (rcode == ResultCode::Succeeded)
      ++config.PendingSuccess;
    else
      ++config.PendingFailure;
    Resort(Channels, &config, [&] { config.Stat.UpdateScore(rcode, time); });
  }
  // A channel marked for deletion has left its config's set, so its statistics no longer affect
  // any choice.
  if (!channel || channel->MarkDelete) return;
  Resort(channel->Config->Channels, channel, [&] {
    if (deadRoute)
      channel->Stat.Score = 0;
    else
      channel->Stat.UpdateScore(rcode, time);
  });
  channel->LastTickCount = Cache->Now();
}

void ChannelInfo::UpdateIpAddress(ConfigUri& config, const std::vector<IpAddress>& ips) {
  config.Except.reset();
  if (!config.Available) {
    config.Available = true;
    // A config enters the sorted set with its first address list, and GetBestConfigUri cannot
    // return it before that.
    Channels.insert(&config);
  }
  std::vector<ChannelStatistic*> kept;
  kept.reserve(ips.size());
  for (size_t i = 0; i < ips.size(); ++i) {
    auto same = std::find_if(config.Channels.begin(), config.Channels.end(),
                             [&](const ChannelStatistic* c) { return c->Ip == ips[i]; });
    if (same != config.Channels.end()) {
      ChannelStatistic* c = *same;
      // The channel leaves the set before its Index changes, because Index is part of the set's
      // order. It keeps its score and counters across the refresh; only its rank among equal
      // scores follows the new resolution order.
      config.Channels.erase(same);
      c->Stat.Index = static_cast<int32_t>(i);
      kept.push_back(c);
      continue;
    }
    // The same address twice in one result: keep the first.
    if (std::any_of(kept.begin(), kept.end(), [&](const ChannelStatistic* c) { return c->Ip == ips[i]; })) continue;
    ChannelStatistic* c = Cache->NewChannel(ips[i], static_cast<int32_t>(i), config);
    kept.push_back(c);
    // Only addresses new to this config reach this line, so a refresh that brings back known ones
    // queues no pings.
    if (!Pings.empty() && Cache->QueuePing) Cache->QueuePing(*this, *c, config.PingOnFirstAddresses);
  }
  // Cleared after the loop, so that all addresses of the first list see the same flag.
  config.PingOnFirstAddresses = false;
  config.ReloadChannels(kept);
}

void ChannelInfo::RefreshIpAddress(const std::string& host, const std::vector<IpAddress>& ips) {
  auto it = ConfigUris.find(host);
  if (it == ConfigUris.end()) return;
  for (ConfigUri* c : it->second) UpdateIpAddress(*c, ips);
}

void ChannelInfo::MarkDemainExcept(const std::string& host, const std::string& error) {
  auto it = ConfigUris.find(host);
  if (it == ConfigUris.end()) return;
  // Only the error text is stored: addresses from an earlier resolution stay in the config and can
  // still be chosen.
  for (ConfigUri* c : it->second) c->Except = error;
}

// DnsCache --------------------------------------------------------------------------

void DnsCache::CloseServicePoint(ConfigUri& config, std::string_view msg) {
  // The running requests on this config are recorded before their connections go.
  client_.RecordRestart(config, msg);
  if (CloseConnectionGroup) CloseConnectionGroup(config.BaseUriText, msg);
}

DnsCache::DnsCache(NetworkClient& client) : client_(client) {}

DnsCache::~DnsCache() {
  // Every query goes before the resolver it uses.
  Demains.clear();
  // Members are destroyed in reverse order of declaration, which would free resolver_ before
  // demains_; clearing by hand turns that round.
  demains_.clear();
  resolver_.reset();
}

uint64_t DnsCache::Now() const { return client_.GetTickCount(); }

platform::net::Resolver& DnsCache::GetResolver() {
  // Made on first use from the options as they stand then; later calls return the same resolver.
  if (!resolver_) resolver_ = std::make_unique<platform::net::Resolver>(resolverOptions_);
  return *resolver_;
}

ConfigUri* DnsCache::NewConfig(Uri baseUri, int32_t index, ChannelInfo& owner) {
  // The vector holds pointers, so its growth moves those and not the objects, and the raw pointers
  // handed out stay valid.
  configs_.push_back(std::make_unique<ConfigUri>(std::move(baseUri), index, owner));
  return configs_.back().get();
}

ChannelStatistic* DnsCache::NewChannel(const IpAddress& ip, int32_t index, ConfigUri& config) {
  channels_.push_back(std::make_unique<ChannelStatistic>(ip, index, config));
  return channels_.back().get();
}

DemainInfo* DnsCache::NewDemain(const std::string& host) {
  demains_.push_back(std::make_unique<DemainInfo>(*this, host));
  return demains_.back().get();
}

std::string DnsCache::KeyOf(std::string_view url) {
  std::string key;
  Uri::AppendChannelKey(url, key);
  return key;
}

int DnsCache::Similarity(const Uri& a, const Uri& b) noexcept {
  // Schemes are kept in lower case, so equal text is equal ignoring case.
  const bool schemes = a.Scheme == b.Scheme;
  const bool ports = a.Port == b.Port;
  // The scheme outweighs the port. On a shared port, http and https give 2 because one begins with
  // the other, and unrelated schemes give 1; when both scheme and port differ the result is 0.
  if (schemes) return ports ? 4 : 3;
  if (!ports) return 0;
  return StartsWith(a.Scheme, b.Scheme) || StartsWith(b.Scheme, a.Scheme) ? 2 : 1;
}

// Returns true when the caller should stop searching, which does not mean that addresses were
// found: rank and ips carry the best match so far from one call to the next.
bool DnsCache::SearchBestIpAddress(ChannelInfo& channelInfo, ConfigUri& config, int& rank,
                                   std::vector<IpAddress>& ips) {
  auto it = channelInfo.ConfigUris.find(config.BaseUri.Host);
  if (it == channelInfo.ConfigUris.end()) return false;
  for (ConfigUri* other : it->second) {
    if (!other->Available) {
      // Its host is still being resolved (or failed): wait for that result.
      if (other->Except) config.Except = other->Except;
      return true;
    }
    const int similarity = Similarity(other->BaseUri, config.BaseUri);
    // Only a strictly better match replaces the list, so the first of equal matches wins. A rank
    // of 4 cannot be beaten and ends the search.
    if (similarity > rank) {
      rank = similarity;
      ips.clear();
      for (const ChannelStatistic* c : other->Channels) ips.push_back(c->Ip);
      if (rank == 4) return true;
    }
  }
  return false;
}

ChannelInfo* DnsCache::TryAddChannel(std::string_view url, const std::vector<std::string>* configUrls) {
  keyScratch_.clear();
  if (!Uri::AppendChannelKey(url, keyScratch_)) return nullptr;
  // A known key comes back as it is and configUrls is ignored; ChangeChannel is the way to replace
  // a configuration.
  if (auto it = Channels.find(keyScratch_); it != Channels.end()) return it->second.get();
  const std::string key = keyScratch_;
  // The entry goes into Channels before its configs are loaded, so that a second config on the
  // same host can find the first one's addresses through the key.
  auto [it, inserted] = Channels.emplace(key, std::make_unique<ChannelInfo>(key, *this));
  ChannelInfo& info = *it->second;
  if (configUrls)
    LoadConfigs(info, *configUrls);
  else
    LoadConfigs(info, {key});
  return &info;
}

void DnsCache::LoadConfigs(ChannelInfo& info, const std::vector<std::string>& configUrls) {
  for (size_t i = 0; i < configUrls.size(); ++i) {
    auto base = Uri::Parse(configUrls[i]);
    if (!base) {
      LogWarning("[DnsCache] config URL skipped, not a URL: " + configUrls[i]);
      continue;
    }
    // The index is the position in configUrls, so a skipped URL leaves a gap, and on equal scores
    // the earlier URL is preferred.
    ConfigUri* config = NewConfig(std::move(*base), static_cast<int32_t>(i), info);
    const std::string& host = config->BaseUri.Host;
    info.ConfigUris[host].push_back(config);
    auto found = Demains.find(host);
    if (found == Demains.end()) {
      DemainInfo* demain = NewDemain(host);
      // The key is registered before Refresh starts, because OnDemainInfo hands out results by
      // walking Keys. For a literal address Refresh posts its result within the call.
      demain->Keys.insert(info.Key);
      Demains.emplace(host, demain);
      demain->Refresh();
      continue;
    }
    DemainInfo& demain = *found->second;
    // Starting at -1 lets even a similarity of 0 supply addresses. If it is still -1 after the
    // search, the config stays unavailable until a result for the host arrives.
    int rank = -1;
    std::vector<IpAddress> ips;
    for (const std::string& k : demain.Keys) {
      auto ch = Channels.find(k);
      if (ch != Channels.end() && SearchBestIpAddress(*ch->second, *config, rank, ips)) break;
    }
    demain.Keys.insert(info.Key);
    if (rank >= 0) info.UpdateIpAddress(*config, ips);
  }
}

void DnsCache::ChangeChannel(std::string_view url, const std::vector<std::string>* configUrls) {
  auto it = Channels.find(KeyOf(url));
  if (it == Channels.end()) return;
  ChannelInfo& info = *it->second;
  for (const auto& [host, configs] : info.ConfigUris) {
    auto d = Demains.find(host);
    if (d == Demains.end()) continue;
    DemainInfo* demain = d->second;
    // The key leaves each of its old hosts first; a host that no other key uses is dropped from
    // Demains, so using it again below makes a new DemainInfo.
    demain->Keys.erase(info.Key);
    if (demain->Keys.empty()) {
      // A resolution may still be running and post it back: it stays allocated.
      demain->Retired = true;
      Demains.erase(d);
    }
  }
  // Walking only the available configs is enough, since a config has no addresses before
  // UpdateIpAddress makes it available.
  for (ConfigUri* config : info.Channels) {
    for (ChannelStatistic* c : config->Channels) c->MarkDelete = true;
    config->Channels.clear();
  }
  // These hold plain pointers; the configs themselves stay in configs_, where older reports can
  // still reach them.
  info.ConfigUris.clear();
  info.Channels.clear();
  if (configUrls)
    LoadConfigs(info, *configUrls);
  else
    LoadConfigs(info, {info.Key});
}

void DnsCache::Report(ResultCode rcode, std::string_view msg, ReportCtx& report) {
  if (!report.CheckChannel() || report.LocalFailure) return;
  report.Reporter->UpdateScore(rcode, msg, report);
  ConfigUri& config = *report.Config;
  // The score update has already run, so the outcome being reported is part of this streak.
  if (config.Stat.ConsecutiveFailure < 3 || !client_.CanRestartSocket()) return;
  // RestartSocket limits its own rate, but the lookup below is tried either way; Refresh returns
  // at once when a resolution is already under way.
  config.RestartSocket("Too many consecutive failures");
  auto d = Demains.find(config.BaseUri.Host);
  if (d == Demains.end()) return;
  // A host whose lookups fail keeps its back-off: more failed requests are no
  // reason to ask its DNS server again sooner.
  DemainInfo& demain = *d->second;
  if (demain.FailureCount == 0 || demain.NextTimeLine.load(std::memory_order_acquire) <= Now()) demain.Refresh();
}

bool DnsCache::ReportUdp(ResultCode rcode, std::string_view msg, ReportCtx& report) {
  if (!report.CheckChannel()) return false;
  report.Reporter->UpdateScore(rcode, msg, report);
  // The streak tested is that of the single address, not of the config as in Report, and the
  // closing is left to the caller.
  return report.Channel && report.Channel->Stat.ConsecutiveFailure >= 3;
}

void DnsCache::SetDemainIp(const std::string& host, const std::vector<std::string>& ips) {
  const std::string name = Lower(host);
  auto d = Demains.find(name);
  if (d == Demains.end()) {
    LogWarning("[DnsCache] SetDemainIp for a host no URL uses: " + host);
    return;
  }
  std::vector<IpAddress> parsed;
  for (const std::string& text : ips) {
    if (auto ip = IpAddress::Parse(text))
      parsed.push_back(*ip);
    else
      LogWarning("[DnsCache] SetDemainIp: not an IP address: " + text);
  }
  // An empty list would make UpdateIpAddress drop every address the host has, so input with
  // nothing usable changes nothing.
  if (parsed.empty()) return;
  // The seeds go to the configs and not into the DemainInfo's Ips, so the next successful result
  // that OnDemainInfo delivers replaces them.
  for (const std::string& key : d->second->Keys)
    if (auto ch = Channels.find(key); ch != Channels.end()) ch->second->RefreshIpAddress(name, parsed);
}

void DnsCache::HostCheck() {
  const uint64_t now = Now();
  // NextTimeLine starts at 0, so a host is due from the start. One still being resolved may come
  // up again here, and Refresh then does nothing.
  for (auto& [host, demain] : Demains)
    if (demain->NextTimeLine.load(std::memory_order_acquire) <= now) demain->Refresh();
}

void DnsCache::OnDemainInfo(DemainInfo& demain) {
  // Refresh starts only from StateBeforeFresh, so without this store the host would never be
  // looked up again.
  demain.State.store(DemainInfo::StateBeforeFresh, std::memory_order_release);
  if (demain.Retired) return;
  const uint64_t now = Now();
  if (demain.Except) {
    std::string error = ExceptionMessage(demain.Except);
    demain.Except = nullptr;
    for (const std::string& key : demain.Keys)
      if (auto ch = Channels.find(key); ch != Channels.end()) ch->second->MarkDemainExcept(demain.Host, error);
    ++demain.FailureCount;
    // The count is raised first, so the waits run 4 s, 8 s, 12 s and so on, reaching the 120 s
    // limit at the 30th failure in a row.
    demain.NextTimeLine.store(now + std::min<uint64_t>(DemainInfo::BackoffStepMs * demain.FailureCount,
                                                       DemainInfo::RefreshIntervalMs));
    return;
  }
  if (demain.Ips)
    for (const std::string& key : demain.Keys)
      if (auto ch = Channels.find(key); ch != Channels.end()) ch->second->RefreshIpAddress(demain.Host, *demain.Ips);
  // One success ends the back-off, and the next failure starts again at 4 s.
  demain.FailureCount = 0;
  demain.NextTimeLine.store(now + DemainInfo::RefreshIntervalMs);
}

// ChangeUriConfigCtx -------------------------------------------------------------

bool ChangeUriConfigCtx::Notify() {
  NetworkClient* c = NetworkClient::Current();
  if (!c) return false;
  // Once posted, the object may be freed by the network thread at any moment, so no member may be
  // used after this call.
  c->Notify(this);
  return true;
}

}  // namespace NetLib
