// FlushQueue hand-off throughput: 1, 4 and 8 producers to one consumer, against
// moodycamel::ConcurrentQueue and boost::lockfree::queue in the same process.
// Each producer pushes single nodes (as the engine posts messages); the consumer
// takes everything until it has seen them all.
#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <boost/lockfree/queue.hpp>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench_harness.h"
#include "netlib/list/flush_queue.h"

namespace {
using Quolari::List::FlushQueue;
using Quolari::List::SlistNode;

// FlushQueue links the nodes through the Next they inherit, while the other two queues carry
// pointers to them. A node can therefore wait in only one FlushQueue at a time.
struct Node : SlistNode<Node> {
  uint64_t value = 0;
};

constexpr size_t kTotal = 1'200'000;  // items per run (divisible by 1, 4 and 8)
constexpr int kRuns = 5;

// Starts the producers together and runs the consumer on this thread.
template <class Produce, class Consume>
void Run(int producers, Produce produce, Consume consume) {
  // Producers report in and spin until go is set, so none starts pushing while others are still
  // being created. The callers time the whole of Run, so thread creation and joining count for all
  // three queues alike.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> ts;
  for (int p = 0; p < producers; ++p)
    ts.emplace_back([&, p] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) {
      }
      produce(p);
    });
  while (ready.load() != producers) {
  }
  go.store(true, std::memory_order_release);
  consume();
  // The threads hold references to this function's locals and to the caller's queue, so they must
  // end before either goes away.
  for (auto& t : ts) t.join();
}

double Ours(int producers, std::vector<Node>& nodes) {
  FlushQueue<Node> q;
  const size_t per = kTotal / producers;
  uint64_t sum = 0;
  double s = netbench::Seconds([&] {
    Run(
        producers,
        [&](int p) {
          // Each producer owns a separate slice. With 4 producers per is 300,000, and producer 2
          // pushes nodes 600,000 to 899,999.
          Node* base = nodes.data() + p * per;
          for (size_t i = 0; i < per; ++i) q.ChainQueue(base + i);
        },
        [&] {
          size_t seen = 0;
          while (seen < per * producers) {
            // Flush hands over a chain, or null when nothing is waiting, in which case the outer
            // loop spins and asks again.
            for (Node* n = q.Flush(); n; n = n->Next) {
              sum += n->value;
              ++seen;
            }
          }
        });
  });
  // Using sum keeps the compiler from dropping the reads. The values 0 to 1,199,999 add up to
  // 719,999,400,000, so nothing is printed.
  if (sum == 42) std::puts("");
  return s;
}

double Moodycamel(int producers, std::vector<Node>& nodes) {
  moodycamel::ConcurrentQueue<Node*> q;
  const size_t per = kTotal / producers;
  uint64_t sum = 0;
  double s = netbench::Seconds([&] {
    Run(
        producers,
        [&](int p) {
          moodycamel::ProducerToken tok(q);
          Node* base = nodes.data() + p * per;
          for (size_t i = 0; i < per; ++i) q.enqueue(tok, base + i);
        },
        [&] {
          size_t seen = 0;
          Node* buf[256];
          while (seen < per * producers) {
            // Takes up to 256 pointers at once and returns 0 when it finds none, so seen grows
            // only by what arrived.
            size_t n = q.try_dequeue_bulk(buf, 256);
            for (size_t i = 0; i < n; ++i) sum += buf[i]->value;
            seen += n;
          }
        });
  });
  if (sum == 42) std::puts("");
  return s;
}

double Boost(int producers, std::vector<Node>& nodes) {
  // Preallocates 65,536 internal nodes. A push beyond that may allocate more, and the producer
  // retries if it fails.
  boost::lockfree::queue<Node*> q(1 << 16);
  const size_t per = kTotal / producers;
  uint64_t sum = 0;
  double s = netbench::Seconds([&] {
    Run(
        producers,
        [&](int p) {
          Node* base = nodes.data() + p * per;
          for (size_t i = 0; i < per; ++i)
            while (!q.push(base + i)) {
            }
        },
        [&] {
          size_t seen = 0;
          Node* n;
          while (seen < per * producers)
            if (q.pop(n)) {
              sum += n->value;
              ++seen;
            }
        });
  });
  if (sum == 42) std::puts("");
  return s;
}

}  // namespace

int main() {
  std::vector<Node> nodes(kTotal);
  // The same nodes serve every run, which works because each run drains its queue and joins its
  // producers before the next begins.
  for (size_t i = 0; i < kTotal; ++i) nodes[i].value = i;
  std::printf("FlushQueue hand-off, %zu single-node pushes per run, best of %d (Mitems/s)\n", kTotal, kRuns);
  for (int producers : {1, 4, 8}) {
    double ours = 1e30, mc = 1e30, bq = 1e30;
    for (int r = 0; r < kRuns; ++r) {
      // The three queues take turns within each round, so a slow spell on the machine is less
      // likely to hit just one.
      ours = std::min(ours, Ours(producers, nodes));
      mc = std::min(mc, Moodycamel(producers, nodes));
      bq = std::min(bq, Boost(producers, nodes));
    }
    // Turns seconds into millions of items per second: 1.2 million items in 0.03 s gives 40 M/s.
    const double m = kTotal / 1e6;
    const std::string name = "FlushQueue " + std::to_string(producers) + " producer" + (producers > 1 ? "s" : "");
    netbench::ReportRate(name, m / ours, "boost::lockfree::queue", m / bq, "M/s");
    netbench::ReportRate(name, m / ours, "moodycamel::ConcurrentQueue", m / mc, "M/s");
  }
  return 0;
}
