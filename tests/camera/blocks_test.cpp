// The one thread runner: every element once whatever the thread count, and
// an error in any block reaching the caller instead of ending the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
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

}  // namespace
