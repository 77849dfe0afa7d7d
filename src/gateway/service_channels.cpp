#include "gateway/service_channels.h"

#include "engine/debug.h"

namespace {

std::unique_ptr<ServiceChannels>& Slot() {
  static std::unique_ptr<ServiceChannels> channels;
  return channels;
}

class LoggingServiceChannels : public ServiceChannels {
 public:
  void TryAddChannel(const std::string& virtualUrl, const std::vector<std::string>& baseUrls) override {
    engine::Debug::Log(engine::Format("[NetLibManager] service {0}: {1} channels", virtualUrl, baseUrls.size()));
  }
  void SetPingUrl(const std::string&, const std::string&) override {}
  void SetDemainIp(const std::string&, const std::vector<std::string>&) override {}
  void EnableRecords(bool) override {}
  void ChangeChannel(const std::string& virtualUrl, const std::vector<std::string>& baseUrls) override {
    TryAddChannel(virtualUrl, baseUrls);
  }
  void PingCheck(const std::string&, const std::string&, bool, int) override {}
  std::string GetNetworkConfig() override { return {}; }
  std::vector<std::string> GetRecords() override { return {}; }
};

}  // namespace

ServiceChannels& ServiceChannels::Current() {
  if (!Slot()) Slot() = MakeLoggingServiceChannels();
  return *Slot();
}

void ServiceChannels::Install(std::unique_ptr<ServiceChannels> channels) { Slot() = std::move(channels); }

std::unique_ptr<ServiceChannels> MakeLoggingServiceChannels() { return std::make_unique<LoggingServiceChannels>(); }
