// The development server as the build's demo settings describe it, and those
// settings pointed at a running server: for the tests that run the real host
// on the demo content.
#pragma once

#include <string>
#include <utility>

#include "dev_server.h"
#include "platform/settings.h"

namespace test_support {

// A loopback development server with the demo's signing secret and key, its
// delivery hosts serving `hotfixFolder` (the build's demo content unless given).
inline DevServerOptions DemoServerOptions(const std::string& demoSettingsText,
                                          std::string hotfixFolder = std::string(TEMBRA_BINARY_DIR) + "/demo-cdn") {
  const platform::Settings demo = platform::Settings::FromJson(demoSettingsText);
  DevServerOptions o;
  o.secret = demo.GetString("dev_server.secret");
  o.keyId = demo.GetInt("dev_server.key_id");
  o.udpPort = 0;
  o.hotfixFolder = std::move(hotfixFolder);
  return o;
}

// `text` with the placeholders of the server's ports replaced by its ports.
inline std::string WithServerPorts(std::string text, const DevServer& server) {
  const std::pair<std::string, int> ports[] = {
      {"DEV_HTTP_PORT", server.HttpPort()},       {"DEV_UDP_PORT", server.UdpPort()},
      {"DEV_HOTFIX_PORT_0", server.HotfixPort(0)}, {"DEV_HOTFIX_PORT_1", server.HotfixPort(1)},
      {"DEV_HOTFIX_PORT_2", server.HotfixPort(2)}};
  for (const auto& [token, port] : ports)
    for (size_t pos; (pos = text.find(token)) != std::string::npos;) text.replace(pos, token.size(), std::to_string(port));
  return text;
}

}  // namespace test_support
