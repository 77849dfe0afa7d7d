// LuaManager::HttpGet against loopback servers: the body of a success, and an
// empty answer for an untrusted certificate or an error status.
#include <gtest/gtest.h>

#include "lua/host/lua_manager.h"
#include "platform/log.h"
#include "support/loopback_http_server.h"
#include "support/test_ca.h"

namespace {

using tembra::test::LoopbackHttpServer;
using tembra::test::LoopbackServerOptions;

class HttpGetTest : public ::testing::Test {
 protected:
  HttpGetTest() { platform::Logger::SetConsoleEnabled(false); }
};

TEST_F(HttpGetTest, ReturnsTheBodyAndSendsTheTextContentType) {
  LoopbackHttpServer server;
  server.Raw().Get("/dev/tool.lua", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content("return '" + request.get_header_value("Content-Type") + "'", "text/plain");
  });
  server.Start();
  EXPECT_EQ(LuaManager::HttpGet(server.BaseUrl() + "/dev/tool.lua"), "return 'text/html;charset=UTF-8'");
}

TEST_F(HttpGetTest, FailuresAreEmptyAnswers) {
  LoopbackHttpServer plain;
  plain.Start();
  // A server whose certificate no standard authority signed.
  tembra::test::TestCertificate cert = tembra::test::TestCa::Shared().Issue({"127.0.0.1"});
  LoopbackServerOptions tlsOptions;
  tlsOptions.tls = true;
  tlsOptions.certFile = cert.certFile;
  tlsOptions.keyFile = cert.keyFile;
  LoopbackHttpServer tls(tlsOptions);
  tls.Start();
  const std::string urls[] = {plain.BaseUrl() + "/status/404", plain.BaseUrl() + "/status/500",
                              tls.BaseUrl() + "/bytes/16", "http://127.0.0.1:1/unreachable.lua"};
  for (const std::string& url : urls) EXPECT_EQ(LuaManager::HttpGet(url), "") << url;
  EXPECT_EQ(tls.RequestCount(), 0);  // the handshake failed before any request
}

}  // namespace
