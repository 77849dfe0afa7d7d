// Downloads the fixture's "Art" label through the slow route of a CdnServer,
// for the kill test. Arguments: content folder, data folder, public key, base URL.
// Exit status 0 when the download succeeded, 1 when it failed, 2 on bad use.
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "engine/catalog/catalog.h"
#include "engine/main_thread.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  engine::catalog::CatalogConfig config;
  config.contentFolder = argv[1];
  config.dataFolder = argv[2];
  config.inPackVersion = "1.0.0";
  config.trust.publicKeyHex = argv[3];
  const std::string base = argv[4];
  engine::catalog::Catalog catalog(config);
  catalog.SetRequestHook([base](engine::web::WebRequestInfo& info) {
    const std::string prefix = "https://content.placeholder/remoteLoadFolder/";
    if (info.url.rfind(prefix, 0) == 0) info.url = base + "/slow/1.0.0/" + info.url.substr(prefix.size());
  });
  if (!catalog.Initialize().Succeeded()) return 1;
  auto download = catalog.DownloadDependencies(std::vector<std::string>{"Art"});
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!download.IsDone() && std::chrono::steady_clock::now() < end) {
    engine::MainThread::Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::_Exit(download.Succeeded() ? 0 : 1);
}
