// One report request: its message id (0 = not yet assigned) and its events,
// each an event object in JSON text. Its JSON form, kept in player
// preferences, is {"messageId":N,"messageList":["...",...]} without blanks.
// Thread: any; plain values.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

struct ReqData {
  uint64_t messageId = 0;
  std::vector<std::string> messageList;
  // The report journal's names for it (not part of the JSON form): the batch's
  // sequence number (0 while the events are not a batch yet) and each event's.
  uint64_t batchSeq = 0;
  std::vector<uint64_t> eventSeqs;

  std::string ToJson() const;
  // An empty text reads back as id 0 with no list; throws ReqDataError on anything malformed.
  static ReqData FromJson(const std::string& text);
};

class ReqDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The saved batches of forced sends: one batch is written as its ReqData
// object, several as an array of them, none as the empty text. Reading takes
// either form; throws ReqDataError on anything malformed.
std::string SavedBatchesToJson(const std::vector<ReqData>& batches);
std::vector<ReqData> SavedBatchesFromJson(const std::string& text);

// Confirmed message ids as {"id":true,...}; reading throws ReqDataError on anything malformed.
std::string MessageIdsToJson(const std::map<uint64_t, bool>& ids);
std::map<uint64_t, bool> MessageIdsFromJson(const std::string& text);

// The request body of a report: {"data":[events...],"c_time":N,"token":"..."},
// the events inserted as they are; empty when there are no events.
void AppendRequestBody(std::string& out, const std::vector<std::string>& events, int64_t cTime, const std::string& token);
