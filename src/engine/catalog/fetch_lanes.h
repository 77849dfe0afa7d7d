// The download lanes of a catalog. The bundles of one download are dealt to
// up to `parallelDownloads` lanes; each lane fetches its bundles one after
// another off the main thread: its request completes on the worker pool,
// where the bundle is checked (size, SHA-256) and moved into the cache, and
// the lane's next request starts at once, whether frames run or not. The main
// thread sees only the download's progress and its end, posted to it.
//
// A bundle is tried up to `bundleAttempts` times without progress (a try that
// moved bytes is resumed with Range without counting), at most
// `bundleFetchLimit` times in all, every try through the request hook again.
// Two downloads that need the same bundle fetch it once: the second waits for
// the first to be done with it.
//
// Thread: Start and the operations it returns on the main thread; the request
// hook is called on a worker for every bundle request, so it must be safe to
// call from any thread. Shutdown (the catalog's end) aborts what runs, and
// downloads still running then never finish.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/catalog/bundle_cache.h"
#include "engine/catalog/catalog_data.h"
#include "engine/catalog/catalog_operation.h"
#include "engine/web/web_request.h"

namespace engine::catalog {

struct FetchSettings {
  std::chrono::milliseconds connectTimeout{0}, stallTimeout{0};
  int bundleAttempts = 3;
  int bundleFetchLimit = 64;
  int parallelDownloads = 4;
};

class FetchLanes : public std::enable_shared_from_this<FetchLanes> {
 public:
  FetchLanes(FetchSettings settings, BundleCache cache) : settings_(settings), cache_(std::move(cache)) {}

  void SetRequestHook(web::RequestHook hook);
  // Fetches every bundle that is not cached yet; PercentComplete() is the
  // fraction of the bundles' bytes that arrived. Fails when any bundle failed.
  Operation<bool> Start(std::vector<BundleInfo> bundles);
  void Shutdown();
  // A request through the hook that completes on a worker (`done` runs
  // there), scores its host and is aborted by Shutdown.
  std::shared_ptr<web::WebRequest> Fetch(std::string url, web::GetOptions options, web::WebRequest::Completion done);

 private:
  struct Lane;
  Operation<bool> StartLane(std::vector<BundleInfo> bundles, std::shared_ptr<Lane>& lane);
  bool Alive() const;

  const FetchSettings settings_;
  const BundleCache cache_;
  mutable std::mutex mutex_;
  bool alive_ = true;
  web::RequestHook hook_;
  std::vector<std::weak_ptr<web::WebRequest>> requests_;  // in flight, aborted by Shutdown
  // Bundles being fetched, by partial path, with what waits for each.
  std::map<std::string, std::vector<std::function<void()>>, std::less<>> fetching_;
};

}  // namespace engine::catalog
