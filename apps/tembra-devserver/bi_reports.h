// The data-and-BI service of the development server ("/dotJSON"): keeps every
// report batch it receives, once per identity: the "X-Batch-Id" header (an
// install id and the batch's sequence, unique across installs), or the
// "X-Message-Id" header for a client that sends no batch identity. It can be
// told to misbehave after it has read the body, so that delivery guarantees
// can be watched: answer 500 without keeping the batch, refuse it with 400,
// keep it and answer nothing (stall), or keep it and drop the connection
// mid-answer; and to refuse bodies over a size with 413.
// Thread: handlers run on the server's threads; every other member from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

enum class BiFault {
  None,   // keeps the batch and answers {"code":0}
  Fail,   // answers 500 and keeps nothing
  Stall,  // keeps the batch and answers nothing until the server stops or the stall time passes
  Drop,   // keeps the batch, sends the headers of an answer and closes the connection
  Refuse, // answers 400 and keeps nothing
};
// "none", "fail", "refuse", "stall", "drop"; false for anything else.
bool ParseBiFault(const std::string& text, BiFault& out);

struct BiBatch {
  uint64_t messageId = 0;  // 0: the request named none
  std::string batchId;     // "X-Batch-Id"; empty: the request named none
  std::string body;
  std::string clientHeader;  // "Game-Client"
};

class BiReports {
 public:
  // Installs POST /dotJSON, and GET /dotJSON/batches (the kept batches as a JSON array).
  void Install(httplib::Server& server);
  void SetFault(BiFault fault) { fault_ = fault; }
  // Bodies larger than this are answered 413 and not kept; 0: any size.
  void SetMaxBodyBytes(size_t bytes) { maxBodyBytes_ = bytes; }
  // How long a stalled answer waits at most (30 s unless told).
  void SetStallMs(int ms) { stallMs_ = ms; }
  BiFault Fault() const { return fault_.load(); }
  // Ends stalled answers at once (the server is stopping).
  void Stop() { stopping_ = true; }

  // Kept batches in the order they first arrived; each message id once.
  std::vector<BiBatch> Batches() const;
  // Requests received, duplicates and failures included.
  int Received() const { return received_.load(); }
  // Requests refused with 413.
  int TooLarge() const { return tooLarge_.load(); }
  // Requests whose identity was already kept.
  int Duplicates() const { return duplicates_.load(); }
  std::string BatchesJson() const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);
  // Keeps the batch unless its identity is kept already; false for a duplicate.
  bool Keep(BiBatch batch);

  std::atomic<BiFault> fault_{BiFault::None};
  std::atomic<bool> stopping_{false};
  std::atomic<int> received_{0}, duplicates_{0}, tooLarge_{0};
  std::atomic<size_t> maxBodyBytes_{0};
  std::atomic<int> stallMs_{30000};
  mutable std::mutex mutex_;
  std::vector<BiBatch> batches_;
};
