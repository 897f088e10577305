// The queue the simulated bridges and the USB layer stream their bytes through:
// in every mix of pushes, appends, pops and clears it hands the items back in
// the order they went in, across its compactions.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "base/fifo_queue.h"

namespace tvn {
namespace {

void ExpectSame(const FifoQueue<uint32_t>& q, const std::deque<uint32_t>& ref) {
  ASSERT_EQ(q.size(), ref.size());
  ASSERT_EQ(q.empty(), ref.empty());
  ASSERT_EQ(static_cast<size_t>(q.end() - q.begin()), ref.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    ASSERT_EQ(q[i], ref[i]) << "at " << i;
  }
  if (!ref.empty()) {
    ASSERT_EQ(q.front(), ref.front());
  }
}

TEST(FifoQueue, KeepsOrderThroughEveryMixOfOperations) {
  // Long runs that never drain cross the compaction point many times; short
  // ones drain and restart; the big appends are the USB layer's read-back.
  struct Case {
    const char* what;
    int pushWeight, appendWeight, popWeight, clearWeight;
    size_t maxAppend;
  } cases[] = {
      {"mostly pushes, never drained", 6, 1, 4, 0, 64},
      {"pops keep up, drains often", 3, 1, 6, 0, 8},
      {"big appends, small pops", 1, 3, 6, 0, 300},
      {"with clears", 5, 1, 5, 1, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937 rng(7);
    FifoQueue<uint32_t> q;
    std::deque<uint32_t> ref;
    uint32_t next = 0;
    std::discrete_distribution<int> op({double(c.pushWeight), double(c.appendWeight), double(c.popWeight),
                                        double(c.clearWeight)});
    for (int step = 0; step < 20000; ++step) {
      switch (op(rng)) {
        case 0:
          q.push_back(next);
          ref.push_back(next++);
          break;
        case 1: {
          std::vector<uint32_t> block(std::uniform_int_distribution<size_t>(0, c.maxAppend)(rng));
          for (auto& v : block) v = next++;
          q.append(block.data(), block.data() + block.size());
          ref.insert(ref.end(), block.begin(), block.end());
          break;
        }
        case 2: {
          if (ref.empty()) break;
          size_t n = std::uniform_int_distribution<size_t>(1, std::min<size_t>(ref.size(), 70))(rng);
          for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(q[i], ref[i]);
          }
          q.pop_front(n);
          ref.erase(ref.begin(), ref.begin() + static_cast<std::ptrdiff_t>(n));
          break;
        }
        default:
          q.clear();
          ref.clear();
      }
      if (step % 997 == 0) ExpectSame(q, ref);
    }
    ExpectSame(q, ref);
  }
}

TEST(FifoQueue, FrontIsWritableAndDrainingEmptiesIt) {
  FifoQueue<uint32_t> q;
  q.push_back(1);
  q.push_back(2);
  q.front() = 5;
  EXPECT_EQ(q[0], 5u);
  q.pop_front(2);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.begin(), q.end());
  q.push_back(9);
  EXPECT_EQ(q.front(), 9u);
  EXPECT_EQ(q.size(), 1u);
}

}  // namespace
}  // namespace tvn
