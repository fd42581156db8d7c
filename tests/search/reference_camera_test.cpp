// The search with the product's reference camera (ground unit: centimetre):
// the zone lines of the overlay program and the edges of the grid.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

#include "groundcam/groundcam.h"
#include "straightforward_scan.h"

namespace {

using straightforward::Result;

struct ZoneLine {
  const char* name;
  Result (*search)(double);
  straightforward::Residual residual;
  double val;
};

void PrintTo(const ZoneLine& l, std::ostream* os) { *os << l.name; }

class ZoneLineSearch : public testing::TestWithParam<ZoneLine> {};

TEST_P(ZoneLineSearch, SameAsStraightforwardAndCrossesTheFrame) {
  const ZoneLine line = GetParam();
  const Result want = straightforward::search(line.val, line.residual);
  const Result got = line.search(line.val);
  EXPECT_FALSE(got.first.empty());
  EXPECT_EQ(got.first, want.first);
  EXPECT_EQ(got.second, want.second);
}

INSTANTIATE_TEST_SUITE_P(
    Zone, ZoneLineSearch,
    testing::Values(ZoneLine{"Xw922", groundcam::calc_zeros_xto0,
                             groundcam::equations_xto0, 922},
                    ZoneLine{"Yw0", groundcam::calc_zeros_yto0,
                             groundcam::equations_yto0, 0},
                    ZoneLine{"Xw1162", groundcam::calc_zeros_xto0,
                             groundcam::equations_xto0, 1162},
                    ZoneLine{"YwMinus480", groundcam::calc_zeros_yto0,
                             groundcam::equations_yto0, -480}),
    [](const auto& info) { return info.param.name; });

bool contains(const Result& r, double x, double y) {
  for (std::size_t i = 0; i < r.first.size(); ++i)
    if (r.first[i] == x && r.second[i] == y) return true;
  return false;
}

// The four corners are samples: the line through the ground point of a
// corner finds that corner exactly. For the top corners the row just before
// lies centimetres away on the ground, outside the tolerance, so the corner
// is not thinned away; the bottom corners start their columns.
TEST(GridEdges, CornersAreSampledExactly) {
  const double below_top = 998 * (960.0 / 999);
  struct Corner {
    double x, y;
  };
  for (const Corner c :
       {Corner{0, 0}, Corner{1280, 960}, Corner{0, 960}, Corner{1280, 0}}) {
    SCOPED_TRACE("corner (" + std::to_string(c.x) + ", " + std::to_string(c.y) +
                 ")");
    const auto [Xw, Yw] =
        groundcam::calc_distance(c.x, c.y, groundcam::alpha, groundcam::beta);
    if (c.y == 960) {
      ASSERT_GT(groundcam::equations_xto0(c.x, below_top, Xw), 0.001);
      ASSERT_GT(groundcam::equations_yto0(c.x, below_top, Yw), 0.001);
    }
    EXPECT_TRUE(contains(groundcam::calc_zeros_xto0(Xw), c.x, c.y));
    EXPECT_TRUE(contains(groundcam::calc_zeros_yto0(Yw), c.x, c.y));
  }
}

}  // namespace
