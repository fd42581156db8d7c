// Column memory: blocks of every size usable over their whole length, the
// large ones on 2 MiB boundaries, each freed without touching its
// neighbours; columns that grow across the threshold keep their values;
// sizes beyond memory refused as std::bad_alloc.
#include <groundcam/column_memory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <vector>

namespace {

constexpr std::size_t kHuge = std::size_t{1} << 21;

TEST(ColumnMemory, BlocksOfEverySizeAreWholeAlignedAndApart) {
  // Around the size where blocks become mappings of their own, and above.
  const std::size_t sizes[] = {1,         4096,      2 * kHuge - 1, 2 * kHuge,
                               2 * kHuge + 1, 8029152, 3 * kHuge + 17};
  struct Block {
    unsigned char* p;
    std::size_t bytes;
  };
  std::vector<Block> blocks;
  for (const std::size_t bytes : sizes) {
    auto* p = static_cast<unsigned char*>(groundcam::allocate_column(bytes));
    ASSERT_NE(p, nullptr);
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    EXPECT_EQ(at % alignof(std::max_align_t), 0u) << bytes;
    if (bytes >= 2 * kHuge) {
      EXPECT_EQ(at % kHuge, 0u) << bytes;
    }
    std::memset(p, static_cast<int>(bytes % 251), bytes);
    blocks.push_back({p, bytes});
  }
  // Every block keeps its own bytes (no two overlap), and freeing one
  // leaves the others whole.
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    for (std::size_t j = k; j < blocks.size(); ++j) {
      const Block& b = blocks[j];
      const auto fill = static_cast<unsigned char>(b.bytes % 251);
      ASSERT_TRUE(std::all_of(b.p, b.p + b.bytes, [&](unsigned char c) { return c == fill; }))
          << "block of " << b.bytes << " bytes, after freeing " << k << " blocks";
    }
    groundcam::free_column(blocks[k].p, blocks[k].bytes);
  }
  groundcam::free_column(nullptr, 8029152);  // nothing, as delete of nullptr
}

TEST(ColumnMemory, ColumnsKeepTheirValuesAsTheyGrowMoveAndCopy) {
  groundcam::Column<double> c;
  for (int i = 0; i < 1'000'000; ++i) c.push_back(i * 0.5);  // reallocated across the threshold
  groundcam::Column<double> copy = c;
  const groundcam::Column<double> moved = std::move(c);
  ASSERT_EQ(moved.size(), 1'000'000u);
  for (std::size_t i = 0; i < moved.size(); ++i) {
    ASSERT_EQ(moved[i], static_cast<double>(i) * 0.5) << i;
    ASSERT_EQ(copy[i], moved[i]) << i;
  }
  copy.resize(10);
  copy.shrink_to_fit();  // back to operator new
  EXPECT_EQ(copy.back(), 4.5);
  groundcam::Column<std::int64_t> ids(3'000'000);
  std::iota(ids.begin(), ids.end(), std::int64_t{7});
  EXPECT_EQ(ids.front(), 7);
  EXPECT_EQ(ids.back(), 3'000'006);
}

TEST(ColumnMemory, SizesBeyondMemoryAreRefused) {
  const std::size_t most = std::numeric_limits<std::size_t>::max();
  for (const std::size_t bytes : {most, most - kHuge, most / 2}) {
    EXPECT_THROW(groundcam::allocate_column(bytes), std::bad_alloc) << bytes;
  }
  groundcam::ColumnAllocator<double> a;
  EXPECT_THROW(static_cast<void>(a.allocate(most / 4)), std::bad_alloc);
}

}  // namespace
