#include "gateway/service_channels.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <optional>
#include <initializer_list>
#include <string_view>

#include "netlib/dns_cache.h"
#include "netlib/health_check.h"
#include "netlib/network_client.h"
#include "netlib/record_ctx.h"
#include "netlib/uri.h"
#include "platform/settings.h"

namespace {

// Holds the one shared instance. Being a local static, it is built on first call, so it does not
// depend on the initialisation order of other files' globals.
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
    // A message that Notify accepts is no longer ours to touch; only a refused one is deleted
    // here, otherwise it would leak.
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
    // The constructor takes state before noDelay, the reverse of this method's parameters. An int
    // and a bool convert silently, so a swap would still compile.
    auto* check = new NetLib::HttpPingCheck(url, method, state, noDelay);
    if (!check->Notify()) delete check;
  }
  std::string GetNetworkConfig() override { return NetLib::NetworkClient::GetNetworkConfig(); }
  std::vector<std::string> GetRecords() override {
    std::vector<std::string> texts;
    // Without a client there is nothing to read: head stays null, the loop is skipped and the
    // result is empty.
    NetLib::NetworkClient* client = NetLib::NetworkClient::Current();
    NetLib::RecordCtx* head = client ? client->GetRecords() : nullptr;
    // The texts are copied out first, because the list is deleted as a whole just below.
    for (NetLib::RecordCtx* r = head; r; r = r->Next) texts.push_back(r->Record);
    NetLib::DeleteRecords(head);
    return texts;
  }
};

}  // namespace

// The returned reference dies with the next Install, so fetch it anew for each use instead of
// keeping it.
ServiceChannels& ServiceChannels::Current() {
  if (!Slot()) Slot() = MakeEngineServiceChannels();
  return *Slot();
}

// Destroys the previous object. Installing null empties the slot, and the next Current builds the
// engine-backed one again.
void ServiceChannels::Install(std::unique_ptr<ServiceChannels> channels) { Slot() = std::move(channels); }

std::unique_ptr<ServiceChannels> MakeEngineServiceChannels() { return std::make_unique<EngineServiceChannels>(); }

// ---- settings of the service table ----

namespace {

// Each role needs both a services.virtual and a services.production entry; adding one here makes
// both keys mandatory.
constexpr const char* kRoles[] = {"bl", "cdn", "sso", "bi", "pay", "ctrl"};

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// "scheme://host[:port][rest]" with one of `schemes`, a non-empty host and a
// port the network engine can use (the scheme's default or a number from 1
// to 65535; udp has no default); with `hostOnly`, nothing may follow the host
// and port. A placeholder left in place of a port is refused here rather than
// skipped later by the engine, which would leave the service unreachable.
bool IsUrl(std::string_view text, std::initializer_list<std::string_view> schemes, bool hostOnly = false) {
  NetLib::UriView parts;
  if (!NetLib::Uri::Split(text, parts) || parts.Port <= 0) return false;
  bool known = false;
  for (std::string_view scheme : schemes) known = known || SameLetters(parts.Scheme, scheme);
  if (!known || (hostOnly && !parts.Rest.empty())) return false;
  // No user part and no blanks in the authority.
  std::string_view authority = text.substr(text.find("://") + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  return authority.find_first_of("@ \t\r\n") == std::string_view::npos;
}

// The port text of a URL whose explicit port is not a number from 1 to 65535
// (a placeholder such as DEV_HTTP_PORT), or nothing. Only the port is quoted
// back: the rest of an address may carry what should not be printed.
std::optional<std::string_view> BadPort(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  size_t hostEnd = authority.front() == '[' ? authority.find(']') : 0;
  size_t colon = hostEnd == std::string_view::npos ? std::string_view::npos : authority.find(':', hostEnd);
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view port = authority.substr(colon + 1);
  if (port.empty()) return std::nullopt;  // the scheme's default
  int value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535) return std::nullopt;
  return port.substr(0, 40);
}

// The rule, and why the first address with an unusable port broke it.
std::string WithPortReason(const char* rule, const std::vector<std::string>& urls) {
  for (const std::string& url : urls)
    if (std::optional<std::string_view> port = BadPort(url))
      return std::string(rule) + "; \"" + std::string(*port) + "\" is not a port number from 1 to 65535";
  return rule;
}

bool IsIpv4(const std::string& text) {
  in_addr address{};
  // inet_pton returns 1 only for a complete dotted address, so host names and shortened forms
  // fail.
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

void CheckUrl(const platform::Settings& s, const std::string& key, bool required,
              std::initializer_list<std::string_view> schemes, const char* rule) {
  std::optional<std::string> url = required ? s.RequireString(key) : s.OptionalString(key);
  if (url && !IsUrl(*url, schemes)) s.Refuse(key, WithPortReason(rule, {*url}));
}

// A list of `count` URLs (any number above zero when count is 0).
void CheckUrlList(const platform::Settings& s, const std::string& key, bool required, size_t count,
                  std::initializer_list<std::string_view> schemes, const char* rule) {
  std::optional<std::vector<std::string>> list = required ? s.RequireStringList(key) : s.OptionalStringList(key);
  if (!list) return;
  bool shaped = count ? list->size() == count : !list->empty();
  for (const std::string& url : *list) shaped = shaped && IsUrl(url, schemes);
  if (!shaped) s.Refuse(key, WithPortReason(rule, *list));
}

}  // namespace

void ValidateServiceSettings(const platform::Settings& s) {
  const std::initializer_list<std::string_view> web = {"http", "https"};
  for (const char* role : kRoles) {
    std::string key = std::string("services.virtual.") + role;
    if (std::string url = s.RequireString(key); !IsUrl(url, {"http"}, true))
      s.Refuse(key, WithPortReason("must be an http URL of a virtual host (http://name)", {url}));
    CheckUrlList(s, std::string("services.production.") + role, true, 3, web, "must list three http or https base addresses");
  }
  CheckUrlList(s, "services.production.udp", false, 0, {"udp"}, "must list udp:// addresses");

  bool testMode = s.OptionalBool("IS_TEST_MODE").value_or(false);
  if (std::optional<std::string> suffix = testMode ? s.RequireString("services.test.domain_suffix")
                                                   : s.OptionalString("services.test.domain_suffix");
      suffix && (suffix->size() < 2 || suffix->front() != '.' || suffix->find_first_of("/:@ ") != std::string::npos))
    s.Refuse("services.test.domain_suffix", "must be a host-name suffix starting with a dot");
  for (const char* role : {"sso", "bi", "ctrl"})
    CheckUrl(s, std::string("services.test.") + role, testMode, web, "must be an http or https base address");
  CheckUrl(s, "services.test.cdn_ping_file", testMode, web, "must be an http or https URL");

  for (const char* role : {"sso", "bl"}) {
    std::string key = std::string("services.fallback_ipv4.") + role;
    std::optional<std::vector<std::string>> ips = s.OptionalStringList(key);
    bool shaped = !ips || !ips->empty();
    for (const std::string& ip : ips.value_or(std::vector<std::string>{})) shaped = shaped && IsIpv4(ip);
    if (!shaped) s.Refuse(key, "must list IPv4 addresses");
  }
  CheckUrlList(s, "services.hotfix.online", false, 3, web, "must list three http or https base addresses");
  CheckUrlList(s, "services.hotfix.offline", false, 1, web, "must list one http or https base address");
}
