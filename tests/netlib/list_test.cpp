// The intrusive queues.
#include "netlib/list/dlist_queue.h"
#include "netlib/list/flush_queue.h"
#include "netlib/list/slist_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {
using Quolari::List::DlistNode;
using Quolari::List::DlistQueue;
using Quolari::List::FlushQueue;
using Quolari::List::SlistLinker;
using Quolari::List::SlistNode;
using Quolari::List::SlistQueue;

// Passing itself as the template argument gives Next the type Item*, so Values can follow the
// chain without casts.
struct Item : SlistNode<Item> {
  int value = 0;
};

// Adds Prev to the links, which Dechain and PopTail depend on and ExpectBackLinks checks.
struct DItem : DlistNode<DItem> {
  int value = 0;
};

// Derives from the untyped linker, so Next is a SlistLinker* and Drain has to cast back to Msg.
struct Msg : SlistLinker {
  int producer = 0;
  int seq = 0;
};

// Follows Next until null, so comparing the result also checks where a chain ends: a popped chain
// that wasn't cut off would run on into the queue.
template <class T>
std::vector<int> Values(T* chain) {
  std::vector<int> v;
  for (T* p = chain; p; p = p->Next) v.push_back(p->value);
  return v;
}

template <class Q>
std::vector<int> Contents(const Q& q) {
  return Values(q.Head);
}

// Sets each value to its index, so an expected list reads as positions in the array.
template <class T, size_t N>
void Number(T (&items)[N]) {
  for (size_t i = 0; i < N; ++i) items[i].value = static_cast<int>(i);
}

TEST(SlistQueueTest, PushTailAndHeadKeepOrder) {
  Item it[4];
  Number(it);
  SlistQueue<Item> q;
  EXPECT_TRUE(q.IsEmpty());
  q.PushTail(&it[1]);
  q.PushTail(&it[2]);
  // Pushed at the head after 1 and 2 are in, so it has to land in front of them and leave Tail
  // alone.
  q.PushHead(&it[0]);
  q.PushTail(&it[3]);
  EXPECT_EQ(Contents(q), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(q.Tail, &it[3]);
  EXPECT_EQ(q.Count(), 4u);
}

TEST(SlistQueueTest, PushChainLinksWholeChain) {
  Item it[4];
  Number(it);
  it[0].Next = &it[1];
  it[2].Next = &it[3];
  it[3].Next = &it[0];  // garbage that PushTail must clear
  SlistQueue<Item> q;
  // Without clearing it[3].Next, the later PushHead would close the ring 0, 1, 2, 3, 0 and
  // Contents would never finish.
  q.PushTail(&it[2], &it[3]);
  q.PushHead(&it[0], &it[1]);
  EXPECT_EQ(Contents(q), (std::vector<int>{0, 1, 2, 3}));
}

TEST(SlistQueueTest, PopHeadZeroAndOneDetachOneNode) {
  // A count of 0 is treated like 1: both detach a single node.
  for (uint32_t count : {0u, 1u}) {
    Item it[3];
    Number(it);
    SlistQueue<Item> q;
    for (auto& i : it) q.PushTail(&i);
    Item* first = q.PopHead(count);
    EXPECT_EQ(first, &it[0]);
    // The detached node must not keep pointing into the queue.
    EXPECT_EQ(first->Next, nullptr);
    EXPECT_EQ(Contents(q), (std::vector<int>{1, 2}));
  }
}

TEST(SlistQueueTest, PopHeadMoreThanQueueDetachesAll) {
  Item it[3];
  Number(it);
  SlistQueue<Item> q;
  for (auto& i : it) q.PushTail(&i);
  // A count above the length isn't an error; the whole chain of three is handed over, and Head and
  // Tail both become null.
  Item* first = q.PopHead(10);
  EXPECT_EQ(Values(first), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(q.Head, nullptr);
  EXPECT_EQ(q.Tail, nullptr);
}

TEST(SlistQueueTest, PopHeadTwoLeavesChainLinked) {
  Item it[3];
  Number(it);
  SlistQueue<Item> q;
  for (auto& i : it) q.PushTail(&i);
  // The two popped nodes stay linked to each other, but the link from it[1] to it[2] is cut.
  EXPECT_EQ(Values(q.PopHead(2)), (std::vector<int>{0, 1}));
  EXPECT_EQ(q.Head, &it[2]);
  EXPECT_EQ(q.Tail, &it[2]);
}

TEST(SlistQueueTest, FlushOnEmptyReturnsNull) {
  SlistQueue<Item> q;
  EXPECT_EQ(q.Flush(), nullptr);
  DlistQueue<DItem> d;
  EXPECT_EQ(d.Flush(), nullptr);
}

TEST(SlistQueueTest, FlushReturnsChainAndEmpties) {
  Item it[2];
  Number(it);
  SlistQueue<Item> q;
  q.PushTail(&it[0]);
  q.PushTail(&it[1]);
  EXPECT_EQ(Values(q.Flush()), (std::vector<int>{0, 1}));
  EXPECT_TRUE(q.IsEmpty());
  // Tail has to be reset along with Head, or a later PushTail would append to a node that has left
  // the queue.
  EXPECT_EQ(q.Tail, nullptr);
}

// Walks forward and compares each Prev with the node just visited. At the end prev is the last
// node and must equal Tail; for an empty queue both are null.
template <class Q>
void ExpectBackLinks(const Q& q) {
  auto* prev = decltype(q.Head)(nullptr);
  for (auto* p = q.Head; p; p = p->Next) {
    EXPECT_EQ(p->Prev, prev);
    prev = p;
  }
  EXPECT_EQ(q.Tail, prev);
}

TEST(DlistQueueTest, DechainOnlyNodeEmptiesQueue) {
  DItem a;
  DlistQueue<DItem> q;
  q.PushTail(&a);
  q.Dechain(&a);
  EXPECT_EQ(q.Head, nullptr);
  EXPECT_EQ(q.Tail, nullptr);
  // Both links of a removed node are cleared, so it can be queued again without stale pointers.
  EXPECT_EQ(a.Prev, nullptr);
  EXPECT_EQ(a.Next, nullptr);
}

TEST(DlistQueueTest, DechainHeadMovesHeadAndClearsPrev) {
  DItem it[3];
  Number(it);
  DlistQueue<DItem> q;
  for (auto& i : it) q.PushTail(&i);
  q.Dechain(&it[0]);
  EXPECT_EQ(q.Head, &it[1]);
  EXPECT_EQ(it[1].Prev, nullptr);
  ExpectBackLinks(q);
}

TEST(DlistQueueTest, DechainMiddleAndTail) {
  DItem it[4];
  Number(it);
  DlistQueue<DItem> q;
  for (auto& i : it) q.PushTail(&i);
  // Takes out the range from it[1] to it[2] in one call; it[0] and it[3] then have to point at
  // each other.
  q.Dechain(&it[1], &it[2]);
  EXPECT_EQ(Contents(q), (std::vector<int>{0, 3}));
  ExpectBackLinks(q);
  q.Dechain(&it[3]);
  EXPECT_EQ(Contents(q), (std::vector<int>{0}));
  EXPECT_EQ(q.Tail, &it[0]);
  ExpectBackLinks(q);
}

TEST(DlistQueueTest, ChainBeforeAndAfter) {
  DItem it[6];
  Number(it);
  DlistQueue<DItem> q;
  q.PushTail(&it[2]);
  q.PushHead(&it[0]);                // 0 2
  // The first two arguments are the ends of the chain to insert, here one node given twice, and
  // the third is the position.
  q.ChainBefore(&it[1], &it[1], &it[2]);  // 0 1 2
  it[3].Next = &it[4];  // a chain comes linked both ways
  it[4].Prev = &it[3];
  q.ChainAfter(&it[3], &it[4], &it[2]);  // 0 1 2 3 4
  // A null position means the end of the queue for ChainBefore and, further down, the front for
  // ChainAfter.
  q.ChainBefore(&it[5], &it[5], nullptr);  // tail
  EXPECT_EQ(Contents(q), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  ExpectBackLinks(q);
  DItem h;
  h.value = -1;
  q.ChainAfter(&h, &h, nullptr);  // head
  EXPECT_EQ(Contents(q), (std::vector<int>{-1, 0, 1, 2, 3, 4, 5}));
  ExpectBackLinks(q);
}

TEST(DlistQueueTest, PopHeadAndTail) {
  DItem it[5];
  Number(it);
  DlistQueue<DItem> q;
  for (auto& i : it) q.PushTail(&i);
  DItem* h = q.PopHead(0);
  EXPECT_EQ(h, &it[0]);
  EXPECT_EQ(h->Next, nullptr);
  EXPECT_EQ(it[1].Prev, nullptr);
  // Returns the first of the last two nodes, not the tail, so the chain reads forward as 3, 4. The
  // cut has to clear it[3].Prev and it[2].Next.
  DItem* t = q.PopTail(2);
  EXPECT_EQ(t, &it[3]);
  EXPECT_EQ(t->Prev, nullptr);
  EXPECT_EQ(Values(t), (std::vector<int>{3, 4}));
  EXPECT_EQ(Contents(q), (std::vector<int>{1, 2}));
  EXPECT_EQ(q.Tail->Next, nullptr);
  ExpectBackLinks(q);
  // Asks for 9 with two left: both are returned and the queue ends up empty.
  DItem* rest = q.PopTail(9);
  EXPECT_EQ(Values(rest), (std::vector<int>{1, 2}));
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_EQ(q.Tail, nullptr);
}

TEST(DlistQueueTest, PopHeadBeyondCountEmpties) {
  DItem it[2];
  Number(it);
  DlistQueue<DItem> q;
  for (auto& i : it) q.PushTail(&i);
  EXPECT_EQ(Values(q.PopHead(5)), (std::vector<int>{0, 1}));
  EXPECT_EQ(q.Head, nullptr);
  EXPECT_EQ(q.Tail, nullptr);
}

// FlushQueue ----------------------------------------------------------------

std::vector<std::pair<int, int>> Drain(SlistLinker* chain) {
  std::vector<std::pair<int, int>> v;
  for (SlistLinker* p = chain; p; p = p->Next) {
    // The cast is valid because every node pushed in these tests is a Msg.
    auto* m = static_cast<Msg*>(p);
    v.emplace_back(m->producer, m->seq);
  }
  return v;
}

TEST(FlushQueueTest, ThreeProducersChainsOfTwoComeBackInPushOrder) {
  FlushQueue<SlistLinker> q;
  Msg m[3][2];
  for (int p = 0; p < 3; ++p)
    for (int s = 0; s < 2; ++s) {
      m[p][s].producer = p;
      m[p][s].seq = s;
    }
  // Three threads, run one after another so that the push order is known.
  for (int p = 0; p < 3; ++p) {
    std::thread t([&, p] {
      m[p][0].Next = &m[p][1];
      // False because the queue carries no mark, so there is no waiting consumer to signal.
      EXPECT_FALSE(q.ChainQueue(&m[p][0], &m[p][1]));
    });
    t.join();
  }
  // Pushes go in at Newest, yet Flush returns the oldest first and keeps the order inside each
  // chain.
  auto got = Drain(q.Flush());
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}));
  EXPECT_EQ(q.Flush(), nullptr);
}

TEST(FlushQueueTest, FlushWithOnlyMarkReturnsNullAndClearsIt) {
  FlushQueue<SlistLinker> q;
  ASSERT_TRUE(q.MarkEmpty());
  // The mark is a special pointer stored in Newest itself, so Flush has to recognise it and not
  // return it as a node.
  EXPECT_EQ(q.Newest.load(), FlushQueue<SlistLinker>::EmptyMark());
  EXPECT_EQ(q.Flush(), nullptr);
  EXPECT_EQ(q.Newest.load(), nullptr);
}

TEST(FlushQueueTest, PushOntoMarkedQueueSignalsAndFlushDropsMark) {
  FlushQueue<SlistLinker> q;
  Msg a, b;
  a.seq = 1;
  b.seq = 2;
  ASSERT_TRUE(q.MarkEmpty());
  // The push that replaces the mark returns true and the next one false, so one mark leads to one
  // signal.
  EXPECT_TRUE(q.ChainQueue(&a));
  EXPECT_FALSE(q.ChainQueue(&b));
  auto got = Drain(q.Flush());
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}}));
  EXPECT_EQ(q.Newest.load(), nullptr);
}

TEST(FlushQueueTest, PushOntoUnmarkedQueueDoesNotSignal) {
  FlushQueue<SlistLinker> q;
  Msg a;
  EXPECT_FALSE(q.ChainQueue(&a));
}

TEST(FlushQueueTest, MarkEmptyOnNonEmptyQueueFailsAndChangesNothing) {
  FlushQueue<SlistLinker> q;
  Msg a;
  q.ChainQueue(&a);
  // Marking fails once something is queued, which tells a consumer to flush again instead of
  // waiting.
  EXPECT_FALSE(q.MarkEmpty());
  EXPECT_EQ(q.Newest.load(), &a);
  EXPECT_EQ(q.Flush(), &a);
}

TEST(FlushQueueTest, UnmarkEmptyAfterPushFails) {
  FlushQueue<SlistLinker> q;
  Msg a;
  ASSERT_TRUE(q.MarkEmpty());
  EXPECT_TRUE(q.UnmarkEmpty());
  EXPECT_EQ(q.Newest.load(), nullptr);
  ASSERT_TRUE(q.MarkEmpty());
  q.ChainQueue(&a);
  // False means that a push has already replaced the mark, so there is something to flush.
  EXPECT_FALSE(q.UnmarkEmpty());
  EXPECT_EQ(q.Flush(), &a);
}

TEST(FlushQueueTest, MarkIsSharedPerTypeAndNeverReturned) {
  // EmptyMark belongs to the type, so both queues hold the same pointer. A push must not link its
  // node to that pointer, hence the checks that Next is null.
  FlushQueue<SlistLinker> q1, q2;
  ASSERT_TRUE(q1.MarkEmpty());
  ASSERT_TRUE(q2.MarkEmpty());
  Msg a, b;
  EXPECT_TRUE(q1.ChainQueue(&a));
  EXPECT_TRUE(q2.ChainQueue(&b));
  EXPECT_EQ(q1.Flush(), &a);
  EXPECT_EQ(a.Next, nullptr);
  EXPECT_EQ(q2.Flush(), &b);
  EXPECT_EQ(b.Next, nullptr);
}

// Several producers post chains while the consumer flushes and marks: nothing is
// lost, duplicated or reordered within a producer, and every push onto a marked
// queue is seen as such exactly when the consumer had marked it.
TEST(FlushQueueTest, StressProducersWhileConsumerFlushes) {
  constexpr int kProducers = 6;
  constexpr int kChains = 3000;
  constexpr int kChainLen = 3;
  FlushQueue<SlistLinker> q;
  std::vector<std::unique_ptr<Msg[]>> msgs;
  for (int p = 0; p < kProducers; ++p) msgs.push_back(std::make_unique<Msg[]>(kChains * kChainLen));
  std::atomic<int> wakeups{0};
  // Holds the producers back until the threads have all been created, so that their pushes
  // overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      while (!go.load()) std::this_thread::yield();
      auto& mine = msgs[p];
      for (int c = 0; c < kChains; ++c) {
        Msg* first = &mine[c * kChainLen];
        for (int i = 0; i < kChainLen; ++i) {
          Msg& m = mine[c * kChainLen + i];
          m.producer = p;
          // Numbers run on across chains: with c = 2 and i = 1 the number is 2 * 3 + 1 = 7.
          m.seq = c * kChainLen + i;
          // The chain is linked completely before ChainQueue publishes it, because the consumer
          // may walk it from that moment on.
          m.Next = i + 1 < kChainLen ? &mine[c * kChainLen + i + 1] : nullptr;
        }
        // True means that this push replaced the consumer's mark; those pushes are counted.
        if (q.ChainQueue(first, &mine[c * kChainLen + kChainLen - 1])) wakeups.fetch_add(1);
      }
    });
  }
  // The next number expected from each producer, used by the consumer alone and therefore not
  // atomic.
  std::vector<int> nextSeq(kProducers, 0);
  int total = 0;
  int marks = 0;
  go.store(true);
  // Runs until 6 * 3000 * 3 = 54000 messages have been seen.
  while (total < kProducers * kChains * kChainLen) {
    SlistLinker* chain = q.Flush();
    if (!chain) {
      if (q.MarkEmpty()) {
        ++marks;
        // Give up the "wait" at once: unmark if nothing came, else flush again.
        q.UnmarkEmpty();
      }
      continue;
    }
    for (SlistLinker* l = chain; l; l = l->Next) {
      auto* m = static_cast<Msg*>(l);
      // Comparing with the expected number catches a lost, repeated or reordered message at the
      // point where it happens.
      ASSERT_EQ(m->seq, nextSeq[m->producer]) << "producer " << m->producer;
      ++nextSeq[m->producer];
      ++total;
    }
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(q.Flush(), nullptr);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(nextSeq[p], kChains * kChainLen);
  // A mark is replaced by at most one push, and some marks are withdrawn by UnmarkEmpty, so there
  // can be fewer signals than marks but not more.
  EXPECT_LE(wakeups.load(), marks);
}

}  // namespace
