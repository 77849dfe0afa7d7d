#include "gateway/service_channels.h"

#include "engine/debug.h"
#include "netlib/dns_cache.h"
#include "netlib/network_client.h"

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
  void SetPingUrl(const std::string& url, const std::string& method) override {
    NotYet("ping " + method + " " + url);
  }
  void EnableRecords(bool enabled) override {
    if (enabled) NotYet("request records");
  }
  void PingCheck(const std::string& url, const std::string&, bool, int) override { NotYet("ping check " + url); }
  std::string GetNetworkConfig() override { return {}; }
  std::vector<std::string> GetRecords() override { return {}; }

 private:
  void NotYet(const std::string& what) {
    if (warned_) return;
    warned_ = true;
    engine::Debug::LogWarning("[NetLibManager] not offered by the network engine yet: " + what);
  }
  bool warned_ = false;
};

}  // namespace

ServiceChannels& ServiceChannels::Current() {
  if (!Slot()) Slot() = MakeEngineServiceChannels();
  return *Slot();
}

void ServiceChannels::Install(std::unique_ptr<ServiceChannels> channels) { Slot() = std::move(channels); }

std::unique_ptr<ServiceChannels> MakeEngineServiceChannels() { return std::make_unique<EngineServiceChannels>(); }
