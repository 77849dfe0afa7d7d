// A loopback delivery host for the catalog tests: serves the fixture's
// delivery folder under /<mode>/<version>/<file>, where the mode is
//   good          the file, honouring "Range: bytes=N-" with a 206
//   bad           the file with one byte changed (a damaged copy)
//   slow          as good, in 8 KiB pieces a few milliseconds apart
//   ignore-range  the whole file with a 200, whatever Range asks
//   hang          accepts and never answers (until the server stops)
//   rate-N        as good, at about N bytes a second (a piece every 50 ms)
//   cut-N         as good, but every answer is dropped after N body bytes
// and records every request. Thread: construct and Start on the test
// thread; the record may be read from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/web/web_request.h"
#include "support/loopback_http_server.h"

namespace tembra::test {

struct CdnRequest {
  std::string mode, path, range;
};

class CdnServer {
 public:
  explicit CdnServer(std::string cdnFolder);
  void Start() { server_.Start(); }
  std::string BaseUrl() const { return server_.BaseUrl(); }
  std::vector<CdnRequest> Requests() const;
  void ClearRequests();

  // A request hook that sends every remote catalog address to this server,
  // with the mode chosen from how often the same address was asked for before.
  engine::web::RequestHook Hook(std::function<std::string(int repeat)> mode);

 private:
  std::string folder_;
  mutable std::mutex mutex_;
  std::vector<CdnRequest> requests_;
  // Last, so it is destroyed first: its handlers stop before the record goes.
  LoopbackHttpServer server_;
};

}  // namespace tembra::test
