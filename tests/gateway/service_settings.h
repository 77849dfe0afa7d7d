// Settings whose service table points every business service at one loopback
// development server (and, when given, its datagram port).
#pragma once

#include <string>

inline std::string LoopbackServiceSettings(int httpPort, int udpPort = -1) {
  std::string dev = "\"http://127.0.0.1:" + std::to_string(httpPort) + "\"";
  std::string list = "[" + dev + "," + dev + "," + dev + "]";
  std::string production;
  for (const char* role : {"bl", "cdn", "sso", "bi", "pay", "ctrl"})
    production += std::string(production.empty() ? "" : ",") + "\"" + role + "\":" + list;
  if (udpPort >= 0) production += ",\"udp\":[\"udp://127.0.0.1:" + std::to_string(udpPort) + "\"]";
  return R"({"GAME_TOKEN":"abcdef","USER_ID_KEY":"uid","services":{
    "virtual":{"bl":"http://bl.svc","cdn":"http://cdn.svc","sso":"http://sso.svc","bi":"http://bi.svc","pay":"http://pay.svc","ctrl":"http://ctrl.svc"},
    "production":{)" + production + "}}}";
}
