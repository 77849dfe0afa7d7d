// How the hosts of this run have answered, for choosing where the next
// request goes: a host whose requests timed out or failed is tried after the
// hosts that answer, so one dead host of several costs one wait for the whole
// run, not one per request. Hosts are told apart by origin (scheme, host and
// port); the path of an address does not count. The scores live as long as
// the process and start even for every host.
// Thread: any (one mutex).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace engine::web {

struct WebResult;

class HostScores {
 public:
  // The process's scores.
  static HostScores& Shared();

  void RecordSuccess(std::string_view url);
  void RecordFailure(std::string_view url);
  // Records what a finished request says of its host: a success, a failure
  // (no answer in time, a broken connection, a server error), or nothing
  // (answers that blame the request or the local side: 4xx, file errors).
  void Record(const WebResult& result);
  // Indexes of `urls`, best host first; equal scores keep the given order.
  std::vector<size_t> Ranked(const std::vector<std::string>& urls) const;
  int Score(std::string_view url) const;
  void Clear();

  // "scheme://host:port" of an address ("" when it has no host).
  static std::string OriginOf(std::string_view url);

 private:
  static constexpr int kBest = 2, kWorst = -8;
  mutable std::mutex mutex_;
  std::map<std::string, int, std::less<>> scores_;
};

}  // namespace engine::web
