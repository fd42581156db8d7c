// The one thread runner: every element once whatever the thread count, and
// an error in any block reaching the caller instead of ending the process.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "blocks.h"

namespace {

TEST(Blocks, EveryElementOnceOnAnyThreadCount) {
  for (const std::size_t n : {0u, 1u, 5u, 16384u, 100001u}) {
    for (const unsigned threads : {0u, 1u, 3u, 64u}) {
      std::vector<int> seen(n, 0);
      groundcam::detail::in_blocks(
          n, threads,
          [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) ++seen[i];
          },
          1000);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i], 1) << n << " " << threads << " " << i;
    }
  }
}

TEST(Blocks, AnErrorInABlockReachesTheCallerAfterAllHaveEnded) {
  std::atomic<int> done{0};
  EXPECT_THROW(groundcam::detail::run_blocks(40, 8,
                                             [&](std::size_t b) {
                                               ++done;
                                               if (b == 17) throw std::domain_error("block 17");
                                             }),
               std::domain_error);
  EXPECT_EQ(done.load(), 40);
}

// "All threads" are the CPUs the process may run on: a thread held to one
// CPU (as taskset or a container holds a process) runs a large batch asked
// on all threads in one block, not in a block per CPU of the machine
// queued on that one.
TEST(Blocks, AllThreadsMeansTheCpusTheProcessMayRunOn) {
  std::thread held([] {
    cpu_set_t one;
    CPU_ZERO(&one);
    ASSERT_EQ(sched_getaffinity(0, sizeof one, &one), 0);
    int first = 0;
    while (!CPU_ISSET(first, &one)) ++first;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(groundcam::detail::usable_threads(), 1u);
    std::mutex m;
    std::set<std::thread::id> ran_on;
    groundcam::detail::in_blocks(1u << 20, 0, [&](std::size_t, std::size_t) {
      const std::lock_guard lock(m);
      ran_on.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(ran_on.size(), 1u);
  });
  held.join();
}

}  // namespace
