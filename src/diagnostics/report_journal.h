// The report journal: the error monitor's queue, kept as a file of its own in
// the data folder ("report_journal.bin"), so that an error or event survives a
// kill from the frame that raised it on. Records are appended: a pending error
// line, an event (which takes every pending line before it), a batch (the
// events it carries, fixed before it first leaves), a batch confirmed by the
// service, a batch set aside. Appends are buffered; `Sync` writes them (the
// monitor calls it once per frame, so a kill loses nothing of a frame that
// ended) and has them synced to the device by the journal's own thread, one
// fdatasync for all that was written meanwhile, so a frame never waits for
// the disk; `Sync(true)` waits for the device (before a batch leaves, so its
// identity is never re-formed after a power cut, and on close). Reading stops at a torn last record (a kill mid-append) and skips a
// damaged record in the middle; neither costs the records around it. When the
// file holds mostly confirmed records it is rewritten with the live ones.
//
// Batch identity: every batch has a sequence number, and with the install id
// (128 random bits made once, "install_id" in the same folder) it names the
// batch across installs and resets: "<install id>-<batch seq>". A journal
// that is missing while the install id exists lost the sequence, so a new
// install id is made rather than reusing numbers the service may hold.
//
// Thread: main thread; the device sync runs on a thread the journal owns, over
// a duplicate of its descriptor. Failures to write are logged and retried at
// the next Sync; the queue in memory stays whole either way.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ReportJournal {
 public:
  static constexpr const char* kFileName = "report_journal.bin";
  static constexpr const char* kAsideFileName = "report_journal.aside";
  static constexpr const char* kInstallIdFileName = "install_id";

  struct Batch {
    uint64_t seq = 0;
    uint64_t messageId = 0;
    std::vector<uint64_t> events;
  };

  ReportJournal();
  ReportJournal(const ReportJournal&) = delete;
  ReportJournal& operator=(const ReportJournal&) = delete;
  ~ReportJournal();

  // Opens or creates the journal in `folder` and reads what it holds; false
  // (with an error line) when the file cannot be used: then nothing is kept on disk.
  bool Open(const std::string& folder);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // What the journal holds: lines not yet in an event, unconfirmed events by sequence, their batches.
  const std::vector<std::string>& PendingLines() const { return pendingLines_; }
  const std::map<uint64_t, std::string>& Events() const { return events_; }
  const std::map<uint64_t, Batch>& Batches() const { return batches_; }
  // The batch carrying an event; 0 when none does yet.
  uint64_t BatchOf(uint64_t eventSeq) const;
  uint64_t NextEventSeq() const { return nextEvent_; }
  const std::string& InstallId() const { return installId_; }
  // "<install id>-<batch seq>".
  std::string BatchIdentity(uint64_t batchSeq) const;
  bool Migrated() const { return migrated_; }

  void AppendLine(std::string_view line);
  // Takes every pending line; returns the event's sequence number.
  uint64_t AppendEvent(std::string_view text);
  // Fixes which events go together; returns the batch's sequence number.
  uint64_t AppendBatch(uint64_t messageId, const std::vector<uint64_t>& events);
  // The service kept the batch: its events leave the journal.
  void AppendConfirmed(uint64_t batchSeq);
  // The batch is given up: its events are copied to the aside file (synced) and leave the journal.
  bool SetAside(uint64_t batchSeq);
  // An older install's saved batches were taken over.
  void AppendMigrated();

  // Writes what was appended since the last call and has it synced to the device, at once with `wait`;
  // false when it could not be written (kept for the next call).
  bool Sync(bool wait = false);
  bool Dirty() const { return !out_.empty(); }
  // Bytes of the file, and of the records a rewrite would keep.
  uint64_t FileBytes() const { return fileBytes_ + out_.size(); }
  uint64_t LiveBytes() const { return liveBytes_; }
  // Rewrites the file with the live records when most of it is confirmed; true when it did.
  bool CompactIfWorthIt();

 private:
  class DeviceSync;
  void ResetState();
  void Apply(char type, std::string_view payload);
  void Append(char type, std::string_view payload);
  std::string Snapshot() const;
  bool ReadFile(const std::string& path);
  bool LoadOrMakeInstallId(bool journalExisted);

  std::string folder_, path_;
  int fd_ = -1;
  std::string out_;  // appended, not yet written
  uint64_t fileBytes_ = 0, liveBytes_ = 0;
  std::vector<std::string> pendingLines_;
  std::map<uint64_t, std::string> events_;
  std::map<uint64_t, Batch> batches_;
  std::map<uint64_t, uint64_t> eventBatch_;
  uint64_t nextEvent_ = 1, nextBatch_ = 1;
  bool migrated_ = false;
  bool syncFailed_ = false;
  std::string installId_;
  std::unique_ptr<DeviceSync> deviceSync_;
};

// CRC-32 (IEEE), the records' check; `previous` continues the CRC of the bytes before `data`.
uint32_t ReportJournalCrc(std::string_view data, uint32_t previous = 0);
