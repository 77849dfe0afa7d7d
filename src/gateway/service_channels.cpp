#include "gateway/service_channels.h"

#include "netlib/dns_cache.h"
#include "netlib/health_check.h"
#include "netlib/network_client.h"
#include "netlib/record_ctx.h"

namespace {

std::unique_ptr<ServiceChannels>& Slot() {
  static std::unique_ptr<ServiceChannels> channels;
  return channels;
}

class EngineServiceChannels : public ServiceChannels {
 public:
  // Loaded before the engine starts: the cache belongs to the main thread until then.
  void TryAddChannel(const std::string& virtualUrl, const std::vector<std::string>& baseUrls) override {
    NetLib::NetworkClient::Instance()->LoadUriConfig(virtualUrl, &baseUrls);
  }
  void SetDemainIp(const std::string& host, const std::vector<std::string>& ipv4) override {
    NetLib::NetworkClient::Instance()->SetDemainIp(host, ipv4);
  }
  // Afterwards changes travel to the network thread as a message.
  void ChangeChannel(const std::string& virtualUrl, const std::vector<std::string>& baseUrls) override {
    auto* change = new NetLib::ChangeUriConfigCtx(virtualUrl, baseUrls);
    if (!change->Notify()) delete change;
  }
  // Before the engine starts, like the channels it pings.
  void SetPingUrl(const std::string& url, const std::string& method) override {
    NetLib::NetworkClient::Instance()->SetPingUrl(url, method);
  }
  // Recording, once on, stays on; `all` adds successful requests.
  void EnableRecords(bool all) override { NetLib::NetworkClient::Instance()->EnableRecords(all); }
  // Any time: the network thread pings url's addresses of the family `state` selects.
  void PingCheck(const std::string& url, const std::string& method, bool noDelay, int state) override {
    auto* check = new NetLib::HttpPingCheck(url, method, state, noDelay);
    if (!check->Notify()) delete check;
  }
  std::string GetNetworkConfig() override { return NetLib::NetworkClient::GetNetworkConfig(); }
  std::vector<std::string> GetRecords() override {
    std::vector<std::string> texts;
    NetLib::NetworkClient* client = NetLib::NetworkClient::Current();
    NetLib::RecordCtx* head = client ? client->GetRecords() : nullptr;
    for (NetLib::RecordCtx* r = head; r; r = r->Next) texts.push_back(r->Record);
    NetLib::DeleteRecords(head);
    return texts;
  }
};

}  // namespace

ServiceChannels& ServiceChannels::Current() {
  if (!Slot()) Slot() = MakeEngineServiceChannels();
  return *Slot();
}

void ServiceChannels::Install(std::unique_ptr<ServiceChannels> channels) { Slot() = std::move(channels); }

std::unique_ptr<ServiceChannels> MakeEngineServiceChannels() { return std::make_unique<EngineServiceChannels>(); }
