// The search against the straightforward scan, bit for bit, for whichever
// camera the program was loaded with: lines through pixels spread over the
// frame (corners, centre, odd positions) for both twins, and lines that miss
// the frame.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "groundcam/groundcam.h"
#include "straightforward_scan.h"

namespace {

struct Twin {
  const char* name;
  straightforward::Result (*search)(double);
  straightforward::Residual residual;
  bool x_line;  // Xw = val, else Yw = val
};

void PrintTo(const Twin& t, std::ostream* os) { *os << t.name; }

const Twin kTwins[] = {
    {"xto0", groundcam::calc_zeros_xto0, groundcam::equations_xto0, true},
    {"yto0", groundcam::calc_zeros_yto0, groundcam::equations_yto0, false},
};

// Pixels whose ground lines are searched; the corners are grid samples.
const std::pair<double, double> kPixels[] = {
    {0, 0}, {1280, 960}, {0, 960}, {1280, 0}, {640, 480}, {333.3, 777.7},
};

void expect_same_search(const Twin& twin, double val) {
  SCOPED_TRACE(std::string(twin.name) + " val = " + std::to_string(val));
  const auto want = straightforward::search(val, twin.residual);
  const auto got = twin.search(val);
  ASSERT_EQ(got.first.size(), got.second.size());
  EXPECT_EQ(got.first, want.first);
  EXPECT_EQ(got.second, want.second);
}

class SameAsStraightforward : public testing::TestWithParam<Twin> {};

TEST_P(SameAsStraightforward, OnLinesThroughPixelsOfTheFrame) {
  const Twin twin = GetParam();
  for (const auto& [x, y] : kPixels) {
    SCOPED_TRACE("line through pixel (" + std::to_string(x) + ", " +
                 std::to_string(y) + ")");
    const auto [Xw, Yw] =
        groundcam::calc_distance(x, y, groundcam::alpha, groundcam::beta);
    expect_same_search(twin, twin.x_line ? Xw : Yw);
  }
}

TEST_P(SameAsStraightforward, LinesMissingTheFrameGiveNothing) {
  const Twin twin = GetParam();
  for (double val : {1e7, -1e7}) {
    const auto got = twin.search(val);
    EXPECT_TRUE(got.first.empty());
    EXPECT_TRUE(got.second.empty());
    expect_same_search(twin, val);
  }
}

INSTANTIATE_TEST_SUITE_P(Twins, SameAsStraightforward,
                         testing::ValuesIn(kTwins),
                         [](const auto& info) { return info.param.name; });

}  // namespace
