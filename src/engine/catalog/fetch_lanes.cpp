#include "engine/catalog/fetch_lanes.h"

#include <algorithm>
#include <atomic>

#include "engine/debug.h"
#include "engine/main_thread.h"
#include "engine/web/host_scores.h"
#include "platform/worker_pool.h"

namespace engine::catalog {
namespace {

void LogFailure(const std::string& message) { Debug::LogError("[Catalog] " + message); }

// A transfer cut or stalled after it wrote bytes into the partial, which the
// next request continues with Range.
bool MovedBytes(const web::WebResult& result) {
  return result.bodyBytes > 0 && (result.status == web::WebStatus::Timeout || result.status == web::WebStatus::ConnectionError);
}

}  // namespace

// One lane: its steps run one at a time (at most one request in flight), on
// the worker that completed its last request. Only `op` belongs to the main
// thread; the progress figures are read from there.
struct FetchLanes::Lane : std::enable_shared_from_this<FetchLanes::Lane> {
  std::shared_ptr<FetchLanes> lanes;
  Operation<bool> op;
  std::atomic<bool> cancelled{false};
  std::vector<BundleInfo> bundles;
  int64_t total = 0;
  size_t index = 0;
  int attempt = 0;      // tries of the current bundle that moved no bytes
  int fetches = 0;      // requests of the current bundle, progressing or not
  bool owning = false;  // holds the current bundle's entry in fetching_ and its partial's claim
  std::string claimed;  // the partial path claimed while owning
  std::string lastError;
  // What Fraction reads on the main thread. A bundle's bytes move from
  // `currentFrom` (and the request in flight) to `finished` in one step, so
  // the figure never goes back while bytes are only being checked.
  mutable std::mutex currentMutex;
  int64_t finished = 0;                      // bytes of the bundles done
  std::shared_ptr<web::WebRequest> current;  // the request in flight, for its bytes
  int64_t currentFrom = 0;                   // bytes of the current bundle's partial before it
  uint64_t generation = 0;                   // of the request in flight

  ~Lane() {
    if (owning) BundleCache::ReleasePartial(claimed);
  }

  float Fraction() const {
    if (total <= 0) return 1;
    std::lock_guard lock(currentMutex);
    const int64_t arriving = currentFrom + (current ? current->BytesReceived() : 0);
    return static_cast<float>(std::min<int64_t>(total, finished + arriving)) / static_cast<float>(total);
  }

  void Cancel() {
    cancelled = true;
    std::lock_guard lock(currentMutex);
    if (current) current->Abort();
  }

  // Ends this lane's claim on the current bundle and wakes those waiting for it.
  void LetGo() {
    if (!owning) return;
    owning = false;
    BundleCache::ReleasePartial(claimed);
    std::vector<std::function<void()>> waiting;
    {
      std::lock_guard lock(lanes->mutex_);
      auto it = lanes->fetching_.find(claimed);
      if (it == lanes->fetching_.end()) return;
      waiting = std::move(it->second);
      lanes->fetching_.erase(it);
    }
    for (auto& w : waiting) w();
  }

  // The end is posted: the operation, and whoever waits on it, live on the main thread.
  void End(bool ok, std::string error) {
    LetGo();
    auto self = shared_from_this();
    MainThread::Post([self, ok, error = std::move(error)]() mutable {
      if (!self->lanes->Alive()) return;  // the catalog is gone: its downloads never finish
      if (ok) self->op.Succeed(true);
      else self->op.Fail(std::move(error), false);
    });
  }

  void BundleDone(int64_t size) {
    std::lock_guard lock(currentMutex);
    finished += size;
    currentFrom = 0;
    current.reset();
  }

  void NextBundle() {
    LetGo();
    ++index;
    attempt = fetches = 0;
    lastError.clear();
    Attempt();
  }

  // Takes the current bundle's entry in fetching_; false when another lane
  // has it (this one then waits and comes back once that one lets go).
  bool Own(const std::string& partial) {
    if (owning) return true;
    std::lock_guard lock(lanes->mutex_);
    if (auto it = lanes->fetching_.find(partial); it != lanes->fetching_.end()) {
      // The waiting entry is what keeps this lane alive meanwhile.
      it->second.push_back([self = shared_from_this()] { self->Attempt(); });
      return false;
    }
    lanes->fetching_[partial];
    owning = true;
    claimed = partial;
    BundleCache::ClaimPartial(claimed);
    return true;
  }

  void Attempt() {
    if (!lanes->Alive()) return LetGo();
    if (cancelled) return End(false, "released");
    if (index == bundles.size()) return End(true, {});
    const BundleInfo& b = bundles[index];
    const BundleCache& cache = lanes->cache_;
    if (cache.IsCached(b)) {
      BundleDone(b.size);
      return NextBundle();
    }
    if (!Own(cache.PartialPath(b))) return;
    const FetchSettings& settings = lanes->settings_;
    if (attempt >= settings.bundleAttempts || fetches >= settings.bundleFetchLimit) {
      std::string message = "bundle " + b.name + " could not be fetched in " + std::to_string(fetches) + " tries: " + lastError;
      LogFailure(message);
      return End(false, message);
    }
    ++attempt;
    ++fetches;
    std::string error;
    if (!cache.PreparePartial(b, error)) {
      LogFailure(error);
      return End(false, error);
    }
    int64_t have = cache.PartialSize(b);
    if (have >= b.size && b.size > 0) {
      // Whole but never moved into place (the run stopped before the rename).
      if (cache.Commit(b, error)) {
        BundleDone(b.size);
        return NextBundle();
      }
      LogFailure(error + "; fetching it again");
      have = 0;
    }
    web::GetOptions options;
    options.toFile = cache.PartialPath(b);
    options.syncFile = false;  // checked by Commit, and again when a run first opens it
    options.rangeStart = have > 0 ? have : -1;
    options.maxFileSize = b.size;  // a longer answer cannot be this bundle: stop it early
    options.connectTimeout = settings.connectTimeout;
    options.stallTimeout = settings.stallTimeout;
    uint64_t mine = 0;
    {
      std::lock_guard lock(currentMutex);
      mine = ++generation;
      current.reset();
      currentFrom = have;
    }
    auto self = shared_from_this();
    auto request = lanes->Fetch(b.location, std::move(options), [self, mine](const web::WebRequest& r) { self->OnFetched(r, mine); });
    // Shown as in flight unless it already ended (and the lane moved on).
    std::lock_guard lock(currentMutex);
    if (generation == mine && !request->IsDone()) current = std::move(request);
  }

  void OnFetched(const web::WebRequest& r, uint64_t mine) {
    {
      std::lock_guard lock(currentMutex);
      // Its bytes stay shown as the partial's until the bundle is checked.
      if (generation == mine) {
        currentFrom += r.BytesReceived();
        current.reset();
      }
    }
    if (!lanes->Alive()) return LetGo();
    if (cancelled) return End(false, "released");
    const BundleInfo& b = bundles[index];
    const BundleCache& cache = lanes->cache_;
    const web::WebResult& result = r.Result();
    if (result.Ok()) {
      std::string error;
      if (cache.Commit(b, error)) {
        BundleDone(b.size);
        return NextBundle();
      }
      lastError = error;
      LogFailure(error + "; the download was discarded and is fetched again");
      return Attempt();
    }
    // A partial that the server will not continue is started over.
    if (result.status == web::WebStatus::BadResume || result.responseCode == 416) cache.DiscardPartial(b);
    lastError = std::string(web::WebStatusName(result.status)) + ": " + result.error;
    LogFailure("cannot fetch bundle " + b.name + " from " + result.url + ": " + lastError);
    if (MovedBytes(result)) --attempt;  // resumed from there: not a try used up
    Attempt();
  }
};

void FetchLanes::SetRequestHook(web::RequestHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

bool FetchLanes::Alive() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

void FetchLanes::Shutdown() {
  std::vector<std::weak_ptr<web::WebRequest>> running;
  {
    std::lock_guard lock(mutex_);
    alive_ = false;
    running.swap(requests_);
  }
  for (auto& weak : running)
    if (auto r = weak.lock()) r->Abort();
}

std::shared_ptr<web::WebRequest> FetchLanes::Fetch(std::string url, web::GetOptions options, web::WebRequest::Completion done) {
  {
    std::lock_guard lock(mutex_);
    options.hook = hook_;
  }
  options.completeOffMainThread = true;
  auto request = web::WebRequest::Get(std::move(url), std::move(options), [done = std::move(done)](const web::WebRequest& r) {
    web::HostScores::Shared().Record(r.Result());
    done(r);
  });
  std::lock_guard lock(mutex_);
  std::erase_if(requests_, [](const auto& weak) { return weak.expired(); });
  if (!alive_) request->Abort();
  else requests_.push_back(request);
  return request;
}

Operation<bool> FetchLanes::StartLane(std::vector<BundleInfo> bundles, std::shared_ptr<Lane>& lane) {
  lane = std::make_shared<Lane>();
  lane->lanes = shared_from_this();
  lane->op = Operation<bool>::Start();
  for (const BundleInfo& b : bundles) lane->total += b.size;
  lane->bundles = std::move(bundles);
  std::weak_ptr<Lane> weak = lane;
  lane->op.SetProgress([weak] {
    auto l = weak.lock();
    return l ? l->Fraction() : 0.0f;
  });
  lane->op.SetOnRelease([weak] {
    if (auto l = weak.lock()) l->Cancel();
  });
  Operation<bool> op = lane->op;
  // The first step runs on a worker too: checking what is cached reads files.
  platform::WorkerPool::Shared().Post([lane] { lane->Attempt(); });
  return op;
}

// The bundles are dealt round-robin to the lanes; the download ends once
// every lane has, and fails when any lane failed.
Operation<bool> FetchLanes::Start(std::vector<BundleInfo> bundles) {
  if (bundles.empty()) {
    auto op = Operation<bool>::Start();
    op.Succeed(true);
    return op;
  }
  const size_t laneCount = std::clamp<size_t>(static_cast<size_t>(std::max(settings_.parallelDownloads, 1)), 1, bundles.size());
  std::vector<std::vector<BundleInfo>> dealt(laneCount);
  for (size_t i = 0; i < bundles.size(); ++i) dealt[i % laneCount].push_back(std::move(bundles[i]));
  if (laneCount == 1) {
    std::shared_ptr<Lane> lane;
    return StartLane(std::move(dealt[0]), lane);
  }
  struct Joined {
    std::vector<Operation<bool>> ops;
    std::vector<std::shared_ptr<Lane>> lanes;  // kept, so a finished lane still counts its bytes
    int64_t total = 0;
    size_t done = 0;
    std::string error;
  };
  auto joined = std::make_shared<Joined>();
  auto op = Operation<bool>::Start();
  for (auto& part : dealt) {
    std::shared_ptr<Lane> lane;
    for (const BundleInfo& b : part) joined->total += b.size;
    joined->ops.push_back(StartLane(std::move(part), lane));
    joined->lanes.push_back(lane);
  }
  op.SetProgress([weak = std::weak_ptr<Joined>(joined)] {
    auto j = weak.lock();
    if (!j || j->total <= 0) return 1.0f;
    double bytes = 0;
    for (const auto& lane : j->lanes) bytes += static_cast<double>(lane->Fraction()) * static_cast<double>(lane->total);
    return static_cast<float>(std::min(1.0, bytes / static_cast<double>(j->total)));
  });
  // Releasing the download releases its lanes, which then stop.
  op.SetOnRelease([joined] {
    for (auto& lane : joined->ops) lane.Release();
  });
  for (auto& lane : joined->ops) {
    lane.OnCompleted([joined, op](Operation<bool> finished) mutable {
      if (!finished.Succeeded() && joined->error.empty()) joined->error = finished.Error();
      if (++joined->done < joined->ops.size()) return;
      if (joined->error.empty()) op.Succeed(true);
      else op.Fail(joined->error, false);
    });
  }
  return op;
}

}  // namespace engine::catalog
