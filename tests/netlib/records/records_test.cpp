// Request and restart records: which requests leave one, their exact JSON, and
// collection by the main thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netlib/dns_cache.h"
#include "netlib/record.h"
#include "netlib/record_ctx.h"
#include "netlib/udp_channel.h"
#include "netlib/udp_ctx.h"
#include "netlib/udp_request.h"
#include "netlib/uri.h"
#include "support/engine_fixture.h"

namespace NetLibTest {
namespace {

using NetLib::ResultCode;

// GetRecords hands the chain over to the caller, which must free it with DeleteRecords. The texts
// are copied out first, and head is kept because r has run to null by then. A null chain gives an
// empty vector.
std::vector<std::string> Collect(NetLib::NetworkClient& client) {
  std::vector<std::string> out;
  NetLib::RecordCtx* head = client.GetRecords();
  for (NetLib::RecordCtx* r = head; r; r = r->Next) out.push_back(r->Record);
  NetLib::DeleteRecords(head);
  return out;
}

TEST(RequestRecordJson, KeysInOrderControlCharactersSpacedAndStringsEscaped) {
  NetLib::RequestRecord r;
  r.Key = "https://svc.example:443/";
  r.Url = "https://10.0.0.1:443/api\\v1?q=\"x\"";
  r.Host = "svc.example";
  r.Result = ResultCode::Timeout;
  r.Error = "first line\nsecond \"quoted\"\ttab";
  // The largest 64-bit value would print as -1 if it passed through a signed type, while
  // DownloadBytes below must really print as -1.
  r.MessageId = 18446744073709551615ull;
  r.UploadBytes = 12;
  r.DownloadBytes = -1;
  r.ResponseTime = 1500;
  r.ProcessTime = 20;
  r.ContentLength = 3;
  r.Rtt = "0.020";
  // Error is treated differently from the other strings: its newline and tab become spaces, and
  // only then are its quotes escaped. Rtt is already text, so "RTT" is a quoted string and not a
  // number.
  EXPECT_EQ(NetLib::RequestRecordJson(r),
            "{\"Key\":\"https://svc.example:443/\",\"Url\":\"https://10.0.0.1:443/api\\\\v1?q=\\\"x\\\"\","
            "\"Host\":\"svc.example\",\"Result\":\"Timeout\",\"Error\":\"first line second \\\"quoted\\\" tab\","
            "\"MessageId\":18446744073709551615,\"UploadBytes\":12,\"DownloadBytes\":-1,\"ResponseTime\":1500,"
            "\"ProcessTime\":20,\"ContentLength\":3,\"RTT\":\"0.020\"}");
}

TEST(RequestRecordJson, ControlCharactersOutsideTheErrorAreEscaped) {
  std::string out;
  NetLib::AppendJsonString(out, std::string("a\x01" "b\nc\x7f" "\xc3\xa9", 8));
  EXPECT_EQ(out, "\"a\\u0001b\\nc\x7f\xc3\xa9\"");
  // The explicit length of 4 keeps the final zero byte in both strings. 0x01 and 0x1f turn into
  // spaces, the space stays, and the zero byte is left as it is.
  EXPECT_EQ(NetLib::SpacedControlChars(std::string("\x01\x1f\x20\x00", 4)), std::string(" \x20\x20\x00", 4));
}

TEST(RestartRecordJson, ListsTheIdsInOrder) {
  EXPECT_EQ(NetLib::RestartRecordJson("https://svc.example/", {3, 11}, "The network has changed"),
            "{\"Url\":\"https://svc.example/\",\"MessageIds\":[3,11],\"Reason\":\"The network has changed\"}");
  // A restart without ids still prints an empty array, so the key is present either way.
  EXPECT_EQ(NetLib::RestartRecordJson("u", {}, "r"), "{\"Url\":\"u\",\"MessageIds\":[],\"Reason\":\"r\"}");
}

class RecordsTest : public EngineTest {};

TEST_F(RecordsTest, OnlyFailuresAreRecordedUnlessAllAreAskedFor) {
  struct Case {
    bool All;
    ResultCode Outcome;
    bool Recorded;
  };
  const Case cases[] = {{false, ResultCode::Succeeded, false},
                        {false, ResultCode::Not2xx, true},
                        {true, ResultCode::Succeeded, true}};
  Start();
  uint64_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Outcome));
    // The setting is changed while the client runs and must apply to the next request.
    client->EnableRecords(c.All);
    // Answers from the previous case would otherwise satisfy the wait for one answer below.
    http_answers.clear();
    Http(id, Plan({Op::Thread}, {c.Outcome}))->Send();
    ASSERT_TRUE(WaitHttpAnswers(1));
    // Records are read as soon as the answer has arrived, so a request's record must be available
    // no later than its answer. Collecting also empties the list for the next case.
    const std::vector<std::string> records = Collect(*client);
    ASSERT_EQ(records.size(), c.Recorded ? 1u : 0u);
    if (c.Recorded) {
      const std::string url = "https://svc.example/api/" + std::to_string(id);
      // Only the start of the record is compared, since times and sizes follow. The comma after
      // the id ends the number, so id 2 cannot match 20.
      EXPECT_EQ(records[0].find("{\"Key\":\"\",\"Url\":\"" + url + "\",\"Host\":\"\",\"Result\":\"" +
                                NetLib::ResultCodeName(c.Outcome) + "\",\"Error\":\"\",\"MessageId\":" +
                                std::to_string(id) + ","),
                0u)
          << records[0];
    }
    ++id;
  }
}

TEST_F(RecordsTest, RecordsAreReturnedOnceInTheOrderMade) {
  EXPECT_EQ(client->GetRecords(), nullptr);  // recording off
  client->EnableRecords(false);
  Start();
  // Not2xx counts as a failure, so these leave records even though successes are not asked for.
  for (uint64_t id = 1; id <= 3; ++id) Http(id, Plan({Op::Sync}, {ResultCode::Not2xx}))->Send();
  ASSERT_TRUE(WaitHttpAnswers(3));
  const std::vector<std::string> first = Collect(*client);
  ASSERT_EQ(first.size(), 3u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_NE(first[i].find("\"MessageId\":" + std::to_string(i + 1) + ","), std::string::npos) << first[i];
  // The first collection took the whole chain, so a second one finds nothing.
  EXPECT_EQ(client->GetRecords(), nullptr);
}

// A config's restart names the requests running on it; with none, no record.
TEST(RestartRecord, NamesTheRequestsRunningOnTheConfig) {
  NetLib::NetworkClient client;  // never started: this thread acts as the network thread
  client.EnableRecords(false);
  NetLib::ChannelInfo info("https://127.0.0.1:8443/", client.DnsCacher);
  NetLib::ConfigUri config(*NetLib::Uri::Parse("https://127.0.0.1:8443/"), 0, info);
  // Both configs share one ChannelInfo, and the requests below share one channel, so only the
  // config pointer can tell which requests a restart concerns.
  NetLib::ConfigUri other(*NetLib::Uri::Parse("https://127.0.0.2:8443/"), 1, info);

  client.RecordRestart(config, "Too high failure rate");
  EXPECT_TRUE(Collect(client).empty());

  std::atomic<int32_t> loops{0};
  NetLib::UdpTarget target{nullptr, *platform::net::IpAddress::Parse("127.0.0.1"), 9};
  auto* channel = new NetLib::UdpChannel(client, "udp://a:9", "udp://a:9/", &info, target, loops);
  NetLib::UdpRequestCtx ctxs[3];
  NetLib::UdpResponseCtx resps[3];
  NetLib::UdpRequest reqs[3];
  NetLib::ConfigUri* configs[3] = {&config, &other, &config};
  // The low three bits choose the list: 17 and 9 both go to list 1, and 18 to list 2. The record
  // must therefore pick by config across lists and keep the order within one.
  const uint64_t ids[3] = {17, 18, 9};
  for (int i = 0; i < 3; ++i) {
    ctxs[i].MessageId = ids[i];
    reqs[i].Init(client, *channel, ctxs[i], resps[i], &info, configs[i], nullptr);
    client.RunningRequests[ids[i] & 7].PushTail(&reqs[i]);
  }
  client.RecordRestart(config, "Too high failure rate");
  const std::vector<std::string> records = Collect(client);
  ASSERT_EQ(records.size(), 1u);
  // 18 runs on the other config and is left out. 17 stands before 9 because it was queued first;
  // the ids are not sorted.
  EXPECT_EQ(records[0], "{\"Url\":\"" + config.BaseUriText +
                            "\",\"MessageIds\":[17,9],\"Reason\":\"Too high failure rate\"}");
  // The lists link the local request objects themselves, so each is unlinked before it is cleared
  // and goes out of scope; the client is destroyed after them and would otherwise hold dangling
  // pointers. The channel is released last, once no request uses it.
  for (int i = 0; i < 3; ++i) {
    client.RunningRequests[ids[i] & 7].Dechain(&reqs[i]);
    reqs[i].Clear();
  }
  channel->Release();
}

}  // namespace
}  // namespace NetLibTest
