// The gateway's view of the network engine's channel set-up: adding the
// service table, ping addresses, fallback addresses, records, channel changes,
// pings and the diagnostic texts. One implementation speaks to the engine; tests
// install a recording one.
// Thread: main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

class ServiceChannels {
 public:
  virtual ~ServiceChannels() = default;
  static ServiceChannels& Current();
  static void Install(std::unique_ptr<ServiceChannels> channels);

  virtual void TryAddChannel(const std::string& virtualUrl, const std::vector<std::string>& baseUrls) = 0;
  virtual void SetPingUrl(const std::string& url, const std::string& method) = 0;
  virtual void SetDemainIp(const std::string& host, const std::vector<std::string>& ipv4) = 0;
  // Starts request records: failures only, or every request when `all`.
  virtual void EnableRecords(bool all) = 0;
  // Replaces the channels of a virtual address (posted to the network thread).
  virtual void ChangeChannel(const std::string& virtualUrl, const std::vector<std::string>& baseUrls) = 0;
  virtual void PingCheck(const std::string& url, const std::string& method, bool noDelay, int state) = 0;
  // Throws on failure; the gateway turns that into an empty text.
  virtual std::string GetNetworkConfig() = 0;
  virtual std::vector<std::string> GetRecords() = 0;
};

// The network engine's channel cache, pings, records and network description
// (the default).
std::unique_ptr<ServiceChannels> MakeEngineServiceChannels();

namespace platform {
class Settings;
}

// Refuses a service table of the wrong type or shape with a SettingsError
// naming the key: the six virtual addresses ("http://" + a host name), three
// http or https base addresses per production service, udp addresses for the
// datagram service, the test-mode entries (required in test mode), the
// fallback IPv4 addresses and the remote-content base addresses. An explicit
// port must be a number from 1 to 65535 (udp addresses need one): a
// placeholder left in place of a port is refused with the port text named.
void ValidateServiceSettings(const platform::Settings& settings);
