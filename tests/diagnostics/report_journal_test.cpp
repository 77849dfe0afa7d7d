// The report journal on a real data folder: what is read back after a reopen
// (the next start), torn and damaged records, the rewrite, the install id.
#include "diagnostics/report_journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored, which matters because the tests cut and patch the journal
// by byte offset. A file that can't be opened reads as an empty string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("tembra_journal_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed leaves its folder behind, and a later process may get the same id, so
    // old contents are cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path File() const { return dir_ / ReportJournal::kFileName; }
  std::string ReadIdFile() const { return ReadAll(dir_ / ReportJournal::kInstallIdFileName); }
  fs::path dir_;
};

TEST_F(JournalTest, WhatWasSyncedIsReadBackAndOnlyConfirmedBatchesLeave) {
  uint64_t e1, e2, e3, b1, b2;
  {
    // The inner block ends this journal before the second one opens the same folder, as a new
    // start would.
    ReportJournal j;
    ASSERT_TRUE(j.Open(dir_.string()));
    j.AppendLine("****\nline a\n");
    j.AppendLine("****\nline b\n");
    e1 = j.AppendEvent("{\"msg\":\"a and b\"}");
    e2 = j.AppendEvent("{\"msg\":\"bi\"}");
    e3 = j.AppendEvent("{\"msg\":\"third\"}");
    b1 = j.AppendBatch(7, {e1, e2});
    b2 = j.AppendBatch(8, {e3});
    j.AppendConfirmed(b1);
    j.AppendLine("****\npending\n");
    ASSERT_TRUE(j.Sync());
  }
  ReportJournal j;
  ASSERT_TRUE(j.Open(dir_.string()));
  // Three lines were appended, and only the one with no event after it is still pending.
  EXPECT_EQ(j.PendingLines(), std::vector<std::string>{"****\npending\n"});
  // Confirming b1 takes both of its events, e1 and e2, with it; e3 stays because b2 was not
  // confirmed.
  ASSERT_EQ(j.Events().size(), 1u);
  EXPECT_EQ(j.Events().at(e3), "{\"msg\":\"third\"}");
  EXPECT_EQ(j.BatchOf(e3), b2);
  // The message id is the caller's number (7 and 8 here) and is stored beside the batch's own
  // sequence, which AppendBatch returns.
  EXPECT_EQ(j.Batches().at(b2).messageId, 8u);
  // 0 means that the event is in no batch, as for e1, which left with its confirmed batch.
  EXPECT_EQ(j.BatchOf(e1), 0u);
  // Sequences go on after the last one used, confirmed or not.
  EXPECT_EQ(j.NextEventSeq(), e3 + 1);
  EXPECT_GT(j.AppendBatch(0, {e3}), b2);
}

TEST_F(JournalTest, ATornLastRecordIsIgnoredAndTheRecordsBeforeItKept) {
  std::string before;
  {
    ReportJournal j;
    ASSERT_TRUE(j.Open(dir_.string()));
    j.AppendEvent("{\"msg\":\"kept\"}");
    ASSERT_TRUE(j.Sync());
    // Taken between the two syncs, so its size is the offset at which the second event's record
    // begins.
    before = ReadAll(File());
    j.AppendEvent("{\"msg\":\"torn by the kill\"}");
    ASSERT_TRUE(j.Sync());
  }
  const std::string whole = ReadAll(File());
  // Records are added at the end, so the growth between the two syncs is the length of the last
  // record.
  const size_t last = whole.size() - before.size();
  // Cut inside the length, inside the check, just after the type, and one byte short of the end.
  for (size_t keep : {size_t{2}, size_t{6}, size_t{9}, last - 1}) {
    SCOPED_TRACE(keep);
    // Each round starts again from the whole file, so the event appended in the round before is
    // gone. The temporary stream closes at the end of this statement, before the journal opens the
    // file.
    std::ofstream(File(), std::ios::binary | std::ios::trunc) << whole.substr(0, before.size() + keep);
    {
      ReportJournal j;
      ASSERT_TRUE(j.Open(dir_.string()));
      ASSERT_EQ(j.Events().size(), 1u);
      EXPECT_EQ(j.Events().begin()->second, "{\"msg\":\"kept\"}");
      // The torn end is cut off, so what is appended now is read back after it.
      j.AppendEvent("{\"msg\":\"after the restart\"}");
    }
    // The event was appended without a Sync, so the end of the journal's scope must be enough to
    // get it into the file. Two events here show that the torn bytes did not swallow the new
    // record.
    ReportJournal again;
    ASSERT_TRUE(again.Open(dir_.string()));
    ASSERT_EQ(again.Events().size(), 2u);
    EXPECT_EQ(again.Events().rbegin()->second, "{\"msg\":\"after the restart\"}");
  }
}

TEST_F(JournalTest, ADamagedRecordInTheMiddleCostsOnlyItself) {
  {
    ReportJournal j;
    ASSERT_TRUE(j.Open(dir_.string()));
    j.AppendEvent("{\"msg\":\"first\"}");
    j.AppendEvent("{\"msg\":\"DAMAGED\"}");
    j.AppendEvent("{\"msg\":\"last\"}");
  }
  std::string data = ReadAll(File());
  // One letter changes and the length stays the same, so the next record still begins where it
  // did; only the content no longer matches its check.
  data[data.find("DAMAGED")] = 'X';
  std::ofstream(File(), std::ios::binary | std::ios::trunc) << data;
  ReportJournal j;
  ASSERT_TRUE(j.Open(dir_.string()));
  ASSERT_EQ(j.Events().size(), 2u);
  EXPECT_EQ(j.Events().begin()->second, "{\"msg\":\"first\"}");
  EXPECT_EQ(j.Events().rbegin()->second, "{\"msg\":\"last\"}");
}

TEST_F(JournalTest, AFileOfMostlyConfirmedRecordsIsRewrittenWithTheLiveOnes) {
  const std::string text(1000, 'x');
  uint64_t liveEvent = 0, liveBatch = 0;
  ReportJournal j;
  ASSERT_TRUE(j.Open(dir_.string()));
  for (int i = 0; i < 400; ++i) {
    const uint64_t e = j.AppendEvent(text);
    const uint64_t b = j.AppendBatch(i, {e});
    // One batch out of 400 is never confirmed; it and its event are all that the rewrite has to
    // keep, besides the pending line.
    if (i == 123) {
      liveEvent = e;
      liveBatch = b;
    } else {
      j.AppendConfirmed(b);
    }
  }
  j.AppendLine("****\nstill gathering\n");
  ASSERT_TRUE(j.Sync());
  const uint64_t grown = fs::file_size(File());
  // The last number used belongs to a confirmed event that the rewrite drops. The counter must
  // survive all the same: going on from the live event, the 124th of 400, would hand out used
  // numbers again.
  const uint64_t nextEvent = j.NextEventSeq();
  ASSERT_TRUE(j.CompactIfWorthIt());
  // The file had grown past 400 × 1000 = 400,000 bytes, and a twentieth of that is 20,000, ample
  // for one live event of 1000 bytes and its batch. Multiplying avoids the rounding of a division.
  EXPECT_LT(fs::file_size(File()) * 20, grown);
  EXPECT_FALSE(j.CompactIfWorthIt());  // nothing more to gain
  // Appended after the rewrite, this line shows that the open journal goes on writing to the new
  // file and not to the one it replaced.
  j.AppendLine("****\nafter the rewrite\n");
  j.Close();

  ReportJournal back;
  ASSERT_TRUE(back.Open(dir_.string()));
  ASSERT_EQ(back.Events().size(), 1u);
  EXPECT_EQ(back.Events().at(liveEvent), text);
  EXPECT_EQ(back.BatchOf(liveEvent), liveBatch);
  EXPECT_EQ(back.Batches().at(liveBatch).messageId, 123u);
  EXPECT_EQ(back.PendingLines(), (std::vector<std::string>{"****\nstill gathering\n", "****\nafter the rewrite\n"}));
  EXPECT_EQ(back.NextEventSeq(), nextEvent);
}

TEST_F(JournalTest, AnEventMovedIntoASmallerBatchLeavesTheOneItWasIn) {
  ReportJournal j;
  ASSERT_TRUE(j.Open(dir_.string()));
  const uint64_t a = j.AppendEvent("{\"a\":\"1\"}"), b = j.AppendEvent("{\"b\":\"2\"}");
  const uint64_t whole = j.AppendBatch(1, {a, b});
  // An event belongs to one batch at a time, the latest that names it. Once a and b have both
  // moved, the first batch is empty and must be gone after a reopen, although it was never
  // confirmed.
  const uint64_t left = j.AppendBatch(2, {a});
  const uint64_t right = j.AppendBatch(3, {b});
  // Confirming the left half removes a alone; b stays, waiting in the right half.
  j.AppendConfirmed(left);
  j.Close();
  ReportJournal back;
  ASSERT_TRUE(back.Open(dir_.string()));
  EXPECT_FALSE(back.Batches().contains(whole));
  ASSERT_EQ(back.Events().size(), 1u);
  EXPECT_EQ(back.BatchOf(b), right);
}

TEST_F(JournalTest, ABatchSetAsideIsKeptInTheAsideFileAndLeavesTheJournal) {
  ReportJournal j;
  ASSERT_TRUE(j.Open(dir_.string()));
  const uint64_t e = j.AppendEvent("{\"msg\":\"refused\"}");
  const uint64_t b = j.AppendBatch(5, {e});
  ASSERT_TRUE(j.SetAside(b));
  j.Close();
  // Each event set aside is one line: the batch's identity, a space and the event's text. The
  // identity is asked for after Close, so it must not depend on the open file.
  EXPECT_EQ(ReadAll(dir_ / ReportJournal::kAsideFileName), j.BatchIdentity(b) + " {\"msg\":\"refused\"}\n");
  ReportJournal back;
  ASSERT_TRUE(back.Open(dir_.string()));
  // The event must leave together with its batch; left without one, it could be put in a new batch
  // and sent again.
  EXPECT_TRUE(back.Events().empty());
}

TEST_F(JournalTest, TheInstallIdIsMadeOnceAndMadeAgainWhenTheSequenceIsLost) {
  std::string first;
  {
    ReportJournal j;
    ASSERT_TRUE(j.Open(dir_.string()));
    first = j.InstallId();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
    // The identity is the install id, a dash and the batch number; no batch 12 has to exist for
    // it.
    EXPECT_EQ(j.BatchIdentity(12), first + "-12");
  }
  EXPECT_EQ(ReadIdFile(), first + "\n");
  {
    ReportJournal j;
    ASSERT_TRUE(j.Open(dir_.string()));
    EXPECT_EQ(j.InstallId(), first);
  }
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"the journal is gone: its batch numbers would start again",
       [&] { fs::remove(File()); }},
      {"the id file is unreadable", [&] { std::ofstream(dir_ / ReportJournal::kInstallIdFileName) << "not an id"; }},
  };
  // The cases run one after the other on the same folder, so each new id is compared with the one
  // the case before left there.
  std::string previous = first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    ReportJournal j;
    ASSERT_TRUE(j.Open(dir_.string()));
    // A lost journal starts its batch numbers again, so under the old id a new batch 1 would carry
    // the identity of an earlier one. A new id keeps the two apart.
    EXPECT_NE(j.InstallId(), previous);
    EXPECT_EQ(j.InstallId().size(), 32u);
    EXPECT_EQ(ReadIdFile(), j.InstallId() + "\n");
    previous = j.InstallId();
  }
  // Another install's folder has another id.
  const fs::path other = dir_ / "other";
  // Made inside the test's folder, so TearDown removes it too.
  fs::create_directories(other);
  ReportJournal j;
  ASSERT_TRUE(j.Open(other.string()));
  EXPECT_NE(j.InstallId(), previous);
}

TEST_F(JournalTest, AFolderThatCannotBeWrittenLeavesTheJournalClosed) {
  // A plain file in the folder's place makes Open fail for every user, while missing write
  // permission would not stop root.
  std::ofstream(dir_ / "a file") << "not a folder";
  ReportJournal j;
  EXPECT_FALSE(j.Open((dir_ / "a file").string()));
  EXPECT_FALSE(j.IsOpen());
  EXPECT_TRUE(j.Sync());  // nothing to write to: not an error that repeats
}

}  // namespace
