/*
 * Keeps a small bounded score per origin and sorts addresses by it. Record turns a finished
 * request into RecordSuccess or RecordFailure, or ignores it, and Ranked reads the scores back
 * through Score. The map is guarded by mutex_, taken separately for each call, and addresses
 * without an origin are neither stored nor penalised.
 */
#include "engine/web/host_scores.h"

#include <algorithm>
#include <numeric>

#include "engine/web/web_request.h"

namespace engine::web {

HostScores& HostScores::Shared() {
  static HostScores scores;
  return scores;
}

std::string HostScores::OriginOf(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const size_t end = url.find_first_of("/?#", scheme + 3);
  // Without a path, query or fragment end is npos, and substr then takes the whole address.
  std::string_view origin = url.substr(0, end);
  if (origin.size() == scheme + 3) return {};
  return std::string(origin);
}

// A success lifts a host a step at a time up to kBest; a failure puts it below
// every host that has not failed since, whatever it earned before.
void HostScores::RecordSuccess(std::string_view url) {
  std::string origin = OriginOf(url);
  if (origin.empty()) return;
  std::lock_guard lock(mutex_);
  int& score = scores_[origin];
  score = std::min(score + 1, kBest);
}

void HostScores::RecordFailure(std::string_view url) {
  std::string origin = OriginOf(url);
  if (origin.empty()) return;
  std::lock_guard lock(mutex_);
  int& score = scores_[origin];
  // A score of 2 drops straight to -1, a score of -3 to -4, and -8 stays there.
  score = std::max(std::min(score, 0) - 1, kWorst);
}

void HostScores::Record(const WebResult& result) {
  switch (result.status) {
    case WebStatus::Success: return RecordSuccess(result.url);
    case WebStatus::Timeout:
    case WebStatus::ConnectionError: return RecordFailure(result.url);
    case WebStatus::HttpError:
      if (result.responseCode >= 500) RecordFailure(result.url);
      return;
    default: return;
  }
}

int HostScores::Score(std::string_view url) const {
  const std::string origin = OriginOf(url);
  std::lock_guard lock(mutex_);
  auto it = scores_.find(origin);
  return it == scores_.end() ? 0 : it->second;
}

std::vector<size_t> HostScores::Ranked(const std::vector<std::string>& urls) const {
  // Scores are read once before sorting, so a record made by another thread meanwhile cannot
  // change the comparison halfway.
  std::vector<int> scores;
  for (const auto& url : urls) scores.push_back(Score(url));
  std::vector<size_t> order(urls.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  return order;
}

void HostScores::Clear() {
  std::lock_guard lock(mutex_);
  scores_.clear();
}

}  // namespace engine::web
