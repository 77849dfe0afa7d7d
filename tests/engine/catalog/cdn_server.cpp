#include "engine/catalog/cdn_server.h"

#include <map>
#include <memory>

#include "engine/catalog/catalog_fixture.h"
#include "platform/files.h"

namespace tembra::test {

CdnServer::CdnServer(std::string cdnFolder) : folder_(std::move(cdnFolder)) {
  server_.Raw().Get(R"(/(good|bad|slow|ignore-range|hang|rate-\d+|cut-\d+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string mode = req.matches[1], path = req.matches[2];
    const std::string range = req.get_header_value("Range");
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({mode, path, range});
    }
    if (mode == "hang") {
      server_.StallFor(30000);
      res.status = 503;
      return;
    }
    auto body = std::make_shared<std::string>();
    if (path.find("..") != std::string::npos || !platform::ReadTextFile(folder_ + "/" + path, *body)) {
      res.status = 404;
      return;
    }
    if (mode == "bad" && !body->empty()) (*body)[body->size() / 2] ^= 0x01;
    size_t start = 0;
    if (mode != "ignore-range" && range.rfind("bytes=", 0) == 0) start = std::stoul(range.substr(6));
    if (start > body->size()) {
      res.status = 416;
      return;
    }
    res.status = start > 0 ? 206 : 200;
    if (start > 0)
      res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(body->size() - 1) + "/" +
                                          std::to_string(body->size()));
    // Chunked: the server library leaves the body as given, Range and all.
    const bool slow = mode == "slow";
    const size_t rate = mode.rfind("rate-", 0) == 0 ? std::stoul(mode.substr(5)) : 0;
    const size_t cut = mode.rfind("cut-", 0) == 0 ? std::stoul(mode.substr(4)) : 0;
    // A rate sends a twentieth of a second's bytes every 50 ms.
    const size_t piece = slow ? 8192 : rate > 0 ? std::max<size_t>(rate / 20, 1) : body->size();
    res.set_chunked_content_provider("application/octet-stream", [this, body, start, slow, rate, cut, piece](size_t offset, httplib::DataSink& sink) {
      if (cut > 0 && offset >= cut) return false;  // drops the connection mid-answer
      size_t at = start + offset;
      size_t n = std::min<size_t>(piece, body->size() - at);
      if (cut > 0) n = std::min(n, cut - offset);
      if (n > 0) sink.write(body->data() + at, n);
      if (at + n >= body->size()) sink.done();
      else if (slow && server_.StallFor(3)) return false;
      else if (rate > 0 && server_.StallFor(50)) return false;
      return true;
    });
  });
}

std::vector<CdnRequest> CdnServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void CdnServer::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

engine::web::RequestHook CdnServer::Hook(std::function<std::string(int repeat)> mode) {
  // Called from the download lanes' workers as well as the test's thread.
  struct Counts {
    std::mutex mutex;
    std::map<std::string, int> byUrl;
  };
  auto counts = std::make_shared<Counts>();
  std::string base = BaseUrl();
  return [counts, base, mode](engine::web::WebRequestInfo& info) {
    const std::string prefix = std::string(kPrefix) + "/remoteLoadFolder/";
    if (info.url.rfind(prefix, 0) != 0) return;
    std::lock_guard lock(counts->mutex);
    int repeat = counts->byUrl[info.url]++;
    info.url = base + "/" + mode(repeat) + "/1.0.0/" + info.url.substr(prefix.size());
  };
}

}  // namespace tembra::test
