// Request records and the client's recording operations.
#include "netlib/record.h"

#include "netlib/http_ctx.h"
#include "netlib/network_client.h"
#include "netlib/record_ctx.h"
#include "platform/json_escape.h"

namespace NetLib {

// JSON text -----------------------------------------------------------------------

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  platform::AppendJsonEscaped(out, text);
  out.push_back('"');
}

std::string SpacedControlChars(std::string_view text) {
  std::string s(text);
  for (char& ch : s)
    if (ch >= 0x01 && ch <= 0x1F) ch = ' ';
  return s;
}

namespace {
// Expects out to start with the opening brace: a size of 1 means no member has been written yet,
// so only later keys get a comma. The key is not escaped and must be a plain literal.
void Key(std::string& out, const char* key) {
  if (out.size() > 1) out.push_back(',');
  out.push_back('"');
  out += key;
  out += "\":";
}
void Field(std::string& out, const char* key, std::string_view value) {
  Key(out, key);
  AppendJsonString(out, value);
}
template <class N>
void Number(std::string& out, const char* key, N value) {
  Key(out, key);
  out += std::to_string(value);
}
}  // namespace

std::string RequestRecordJson(const RequestRecord& r) {
  std::string out = "{";
  Field(out, "Key", r.Key);
  Field(out, "Url", r.Url);
  Field(out, "Host", r.Host);
  Field(out, "Result", ResultCodeName(r.Result));
  // Replacing control characters first makes a line break in the error text appear as a space in
  // the record, not as an \n escape.
  Field(out, "Error", SpacedControlChars(r.Error));
  Number(out, "MessageId", r.MessageId);
  Number(out, "UploadBytes", r.UploadBytes);
  Number(out, "DownloadBytes", r.DownloadBytes);
  Number(out, "ResponseTime", r.ResponseTime);
  Number(out, "ProcessTime", r.ProcessTime);
  Number(out, "ContentLength", r.ContentLength);
  Field(out, "RTT", r.Rtt);
  out.push_back('}');
  return out;
}

// The commas inside the array are placed by index, since Key's size test only works for members:
// ids 7 and 9 give "MessageIds":[7,9], and no ids give [].
std::string RestartRecordJson(std::string_view url, const std::vector<uint64_t>& messageIds, std::string_view reason) {
  std::string out = "{";
  Field(out, "Url", url);
  Key(out, "MessageIds");
  out.push_back('[');
  for (size_t i = 0; i < messageIds.size(); ++i) {
    if (i) out.push_back(',');
    out += std::to_string(messageIds[i]);
  }
  out.push_back(']');
  Field(out, "Reason", reason);
  out.push_back('}');
  return out;
}

// The store ---------------------------------------------------------------------------

void DeleteRecords(RecordCtx* head) noexcept {
  while (head) {
    // Next has to be read before the delete, as it lives inside the record being freed.
    RecordCtx* next = head->Next;
    delete head;
    head = next;
  }
}

// Frees the records nobody collected before the queue itself. No thread may still be pushing or
// flushing by now, because nothing here waits for them.
RecordStore::~RecordStore() {
  if (Queue* q = queue_.load()) {
    DeleteRecords(q->Flush());
    delete q;
  }
}

// Racing callers may each build a queue, but the compare-exchange publishes just one. On failure
// it loads the winner's pointer into expected, so the loser frees its own queue and returns the
// shared one.
RecordStore::Queue* RecordStore::Enable() {
  if (Queue* q = Get()) return q;
  auto* fresh = new Queue();
  Queue* expected = nullptr;
  if (queue_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;  // another thread enabled it first
  return expected;
}

// The client's recording -----------------------------------------------------------------

void NetworkClient::EnableRecords(bool isAll) {
  // Set before the queue is published, so a thread that sees a new queue also sees this choice.
  // Later calls still change the flag, although the queue stays the same.
  RecordAll.store(isAll);
  Records.Enable();
}

RecordCtx* NetworkClient::GetRecords() {
  RecordStore::Queue* q = Records.Get();
  return q ? q->Flush() : nullptr;
}

void NetworkClient::Record(ResultCode rcode, std::string_view error, uint64_t msgId, const ReportCtx& report,
                           int64_t length) {
  RecordStore::Queue* q = Records.Get();
  // Building the JSON is skipped when nobody would collect it: failures need only the queue,
  // successes need RecordAll as well.
  if (!q || (rcode == ResultCode::Succeeded && !RecordAll.load())) return;
  RequestRecord r;
  r.Key = report.Reporter ? report.Reporter->Key : std::string();
  r.Url = report.GetRealUri();
  r.Host = report.GetHost();
  r.Result = rcode;
  r.Error = std::string(error);
  r.MessageId = msgId;
  r.UploadBytes = report.UploadBytes;
  r.DownloadBytes = report.DownloadBytes;
  // A request that never recorded its end reports 0 rather than a wrapped difference.
  r.ResponseTime = report.TimeFinished >= report.TimeStarted ? report.TimeFinished - report.TimeStarted : 0;
  r.ProcessTime = report.TimeProcessed;
  r.ContentLength = length;
  r.Rtt = report.Rtt;
  auto* record = new RecordCtx();
  record->Record = RequestRecordJson(r);
  q->ChainQueue(record);
}

// Collects the ids of running requests whose report points at this very config, compared by
// address. It therefore has to run while those requests are still in their buckets; when none
// match, no record is made.
void NetworkClient::RecordRestart(const ConfigUri& config, std::string_view reason) {
  RecordStore::Queue* q = Records.Get();
  if (!q) return;
  std::vector<uint64_t> ids;
  for (auto& bucket : RunningRequests)
    for (BaseRequest* r = bucket.Head; r; r = Quolari::List::detail::NextOf(r))
      if (r->GetReport().Config == &config) ids.push_back(r->GetMessageId());
  if (ids.empty()) return;
  auto* record = new RecordCtx();
  record->Record = RestartRecordJson(config.BaseUriText, ids, reason);
  q->ChainQueue(record);
}

void NetworkClient::AddRecord(BaseRequest& req, ResultCode rc) {
  // Tested here as well as in Record, so that nothing is read from the response while recording is
  // off.
  if (!Records.Get()) return;
  RemotingBack* resp = req.GetResponse();
  int64_t length = 0;  // UDP requests record no content length
  // The class check makes the cast valid; a response without a call leaves the length at 0.
  if (req.ClassId() == ToId(MessageClass::HttpRequest))
    if (auto* call = static_cast<HttpRequestCtx*>(resp->GetCall())) length = call->ContentLength;
  Record(rc, resp->ErrorMsg, req.GetMessageId(), req.GetReport(), length);
}

}  // namespace NetLib
