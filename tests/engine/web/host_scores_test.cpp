/*
 * Checks how hosts are ranked by their past answers: the tests feed addresses or hand-built
 * results into a HostScores, then read back the order of a list of base addresses or a single
 * score. Scores belong to the origin (scheme, host and port), so an address with another path
 * still counts for its base in kHosts. Nothing is sent over the network.
 */
#include "engine/web/host_scores.h"

#include <gtest/gtest.h>

#include "engine/web/web_request.h"

namespace {

using engine::web::HostScores;
using engine::web::WebResult;
using engine::web::WebStatus;

const std::vector<std::string> kHosts = {"http://a:1/hotfix", "http://b:1/hotfix", "http://c:1/hotfix"};

TEST(HostScoresTest, OriginsIgnoreThePathAndNeedAHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8080/hotfix/2.7.5/a.zip", "http://127.0.0.1:8080"},
      {"https://cdn.example/x?y", "https://cdn.example"},
      {"http://[::1]:99", "http://[::1]:99"},
      {"http:///path", ""},
      {"no scheme", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(HostScores::OriginOf(url), origin) << url;
}

TEST(HostScoresTest, FailedHostsRankLastAndEqualScoresKeepTheirOrder) {
  HostScores scores;
  EXPECT_EQ(scores.Ranked(kHosts), (std::vector<size_t>{0, 1, 2}));
  scores.RecordFailure("http://a:1/hotfix/2.7.5/catalog.hash");
  EXPECT_EQ(scores.Ranked(kHosts), (std::vector<size_t>{1, 2, 0}));
  // Earned credit does not outweigh a fresh failure: b falls below c, which never failed.
  for (int i = 0; i < 5; ++i) scores.RecordSuccess("http://b:1/x");
  scores.RecordFailure("http://b:1/x");
  // c has no failure and leads. b may stand no higher than a, because a tie goes to the earlier
  // index.
  EXPECT_EQ(scores.Ranked(kHosts), (std::vector<size_t>{2, 0, 1}));
  // A host that answers again climbs back step by step.
  scores.RecordSuccess("http://a:1/y");
  scores.RecordSuccess("http://a:1/y");
  // Two successes must lift a from below zero to at least c's 0; a tie is enough, as index 0 comes
  // before index 2.
  EXPECT_EQ(scores.Ranked(kHosts), (std::vector<size_t>{0, 2, 1}));
  scores.Clear();
  EXPECT_EQ(scores.Ranked(kHosts), (std::vector<size_t>{0, 1, 2}));
}

TEST(HostScoresTest, OnlyAnswersThatBlameTheHostCountAgainstIt) {
  const struct {
    WebStatus status;
    int code;
    int score;
  } cases[] = {
      {WebStatus::Success, 200, 1},         {WebStatus::Timeout, 0, -1},  {WebStatus::ConnectionError, 0, -1},
      {WebStatus::HttpError, 503, -1},      {WebStatus::HttpError, 404, 0}, {WebStatus::FileError, 200, 0},
      {WebStatus::BadResume, 206, 0},       {WebStatus::Aborted, 0, 0},
  };
  for (const auto& c : cases) {
    // A new object per case, so the score is the effect of one result.
    HostScores scores;
    WebResult result;
    result.status = c.status;
    result.responseCode = c.code;
    result.url = kHosts[1] + "/f";
    scores.Record(result);
    EXPECT_EQ(scores.Score(kHosts[1]), c.score) << engine::web::WebStatusName(c.status) << " " << c.code;
  }
}

}  // namespace
