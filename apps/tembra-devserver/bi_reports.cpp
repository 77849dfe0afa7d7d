/*
 * Receives report batches over HTTP, keeps them in memory and can fail on purpose. Handle applies
 * the refusing faults and the size cap first, then calls Keep, and only then the faults that
 * withhold an answer, so an identified batch that is sent again after one of those counts as a
 * duplicate. The batch list is guarded by a mutex, while settings and counters are atomics.
 */
#include "bi_reports.h"

#include <chrono>
#include <thread>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

// Gives 0 for a missing or malformed id. Twenty digits can exceed 64 bits: 99999999999999999999
// makes stoull throw, which also ends in 0.
uint64_t MessageIdOf(const httplib::Request& req) {
  const std::string text = req.get_header_value("X-Message-Id");
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 20) return 0;
  try {
    return std::stoull(text);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

bool ParseBiFault(const std::string& text, BiFault& out) {
  static const std::pair<const char*, BiFault> kNames[] = {
      {"none", BiFault::None}, {"fail", BiFault::Fail}, {"refuse", BiFault::Refuse}, {"stall", BiFault::Stall},
      {"drop", BiFault::Drop}};
  for (const auto& [name, fault] : kNames) {
    if (text == name) {
      out = fault;
      return true;
    }
  }
  return false;
}

// The handlers capture this, so the object must outlive the server. Several servers can share one
// object and thus one list.
void BiReports::Install(httplib::Server& server) {
  server.Post("/dotJSON", [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
  server.Get("/dotJSON/batches", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(BatchesJson(), "application/json");
  });
}

void BiReports::Handle(const httplib::Request& req, httplib::Response& res) {
  ++received_;
  // Read once, so a SetFault during the request cannot mix two behaviours.
  const BiFault fault = fault_.load();
  if (fault == BiFault::Fail || fault == BiFault::Refuse) {
    res.status = fault == BiFault::Fail ? 500 : 400;
    res.set_content("{\"code\":" + std::to_string(res.status) + "}", "application/json");
    return;
  }
  if (const size_t cap = maxBodyBytes_.load(); cap != 0 && req.body.size() > cap) {
    ++tooLarge_;
    res.status = 413;
    res.set_content("{\"code\":413}", "application/json");
    return;
  }
  const bool kept = Keep({MessageIdOf(req), req.get_header_value("X-Batch-Id"), req.body, req.get_header_value("Game-Client")});
  if (fault == BiFault::Stall) {
    // The limit and the stop flag are read anew about every 20 ms, so Stop or a shorter stall time
    // ends the wait early.
    for (int waited = 0; waited < stallMs_.load() && !stopping_.load(); waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    res.status = 503;
    return;
  }
  if (fault == BiFault::Drop) {
    // Announces an answer and closes the connection before any of it.
    res.set_content_provider(64, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
    return;
  }
  res.set_content(std::string("{\"code\":0,\"duplicate\":") + (kept ? "false" : "true") + "}", "application/json");
}

bool BiReports::Keep(BiBatch batch) {
  // Search and insertion share one lock, or two copies arriving together could both be kept.
  std::lock_guard lock(mutex_);
  if (!batch.batchId.empty() || batch.messageId != 0) {
    for (const BiBatch& b : batches_) {
      // A batch id decides alone; a message id is compared only with batches that have no batch
      // id. After {7, ""}, a second {7, ""} is a duplicate, but {7, "a-1"} is kept.
      const bool same = batch.batchId.empty() ? b.batchId.empty() && b.messageId == batch.messageId : b.batchId == batch.batchId;
      if (same) {
        ++duplicates_;
        return false;
      }
    }
  }
  batches_.push_back(std::move(batch));
  return true;
}

std::vector<BiBatch> BiReports::Batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

std::string BiReports::BatchesJson() const {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartArray();
  // Batches returns a copy, so the mutex is free while the JSON is written.
  for (const BiBatch& b : Batches()) {
    w.StartObject();
    w.Key("messageId");
    w.Uint64(b.messageId);
    w.Key("batchId");
    w.String(b.batchId.c_str());
    w.Key("body");
    w.String(b.body.data(), static_cast<rapidjson::SizeType>(b.body.size()));
    w.EndObject();
  }
  w.EndArray();
  return {buffer.GetString(), buffer.GetSize()};
}
