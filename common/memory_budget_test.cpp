#include "common/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace th02 {
namespace {

using namespace std::chrono_literals;

TEST(MemoryBudget, LeasesHoldWhatTheyAskWithinTheBudget) {
  memory_budget budget(100);
  memory_lease a(&budget);
  a.hold(60);
  EXPECT_EQ(a.held(), 60u);
  a.hold(20);  // less: given back at once
  EXPECT_EQ(a.held(), 20u);
  a.release();
  memory_lease b(&budget);
  b.hold(500);  // more than the whole budget: all of it
  EXPECT_EQ(b.held(), 100u);
  {
    memory_lease none;  // without a budget nothing is held, nothing waits
    none.hold(1000);
    EXPECT_EQ(none.held(), 0u);
  }
}

// A lease that waits holds nothing meanwhile, and asks are served in
// turn: a large one is not passed over by small ones asked after it.
TEST(MemoryBudget, WaitersHoldNothingAndAreServedInTurn) {
  memory_budget budget(100);
  memory_lease small(&budget);
  small.hold(30);
  memory_lease large(&budget);
  large.hold(10);
  std::atomic<bool> large_served{false};
  std::thread grower([&] {
    large.hold(100);  // gives back its 10 first, then waits for 100
    large_served = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(large_served);
  std::atomic<bool> late_served{false};
  std::thread late([&] {
    memory_lease after(&budget);
    after.hold(10);  // would fit now, but the large ask came first
    late_served = true;
    after.release();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(late_served);
  small.release();
  grower.join();
  EXPECT_TRUE(large_served);
  EXPECT_EQ(large.held(), 100u);
  EXPECT_FALSE(late_served);
  large.release();
  late.join();
  EXPECT_TRUE(late_served);
}

// Many workers growing and shrinking their leases at random never stall,
// and never hold more than the budget all together.
TEST(MemoryBudget, WorkersNeverDeadlockNorOverspend) {
  memory_budget budget(1000);
  std::atomic<long> in_use{0};
  std::atomic<long> most{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 16; ++w) {
    workers.emplace_back([&, w] {
      memory_lease lease(&budget);
      unsigned state = static_cast<unsigned>(w) * 2654435761u + 1;
      for (int i = 0; i < 2000; ++i) {
        state = state * 1103515245u + 12345u;
        const std::size_t ask = (state >> 8) % 1200;
        in_use -= static_cast<long>(lease.held());
        lease.hold(ask);
        const long now = in_use += static_cast<long>(lease.held());
        long seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
      }
      in_use -= static_cast<long>(lease.held());
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_LE(most.load(), 1000);
  EXPECT_EQ(in_use.load(), 0);
}

}  // namespace
}  // namespace th02
