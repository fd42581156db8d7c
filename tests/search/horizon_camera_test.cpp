// The search with a camera whose horizon row, y = 703.53515684535216, lies
// inside the frame. The rows above it see no ground; their residuals are
// those of the mirrored points and the search takes them like any other.
#include <gtest/gtest.h>

#include <cstddef>

#include "groundcam/groundcam.h"
#include "straightforward_scan.h"

namespace {

constexpr double kHorizonRow = 703.53515684535216;

// The line through the mirrored point of a sample above the horizon.
TEST(AboveTheHorizon, MirroredPointsAreFoundNotRejected) {
  const double x = 500 * (1280.0 / 999), y = 900 * (960.0 / 999);
  ASSERT_GT(y, kHorizonRow);
  const auto [Xw, Yw] =
      groundcam::calc_distance(x, y, groundcam::alpha, groundcam::beta);
  for (const auto& [found, want] :
       {std::pair{groundcam::calc_zeros_xto0(Xw),
                  straightforward::search(Xw, groundcam::equations_xto0)},
        std::pair{groundcam::calc_zeros_yto0(Yw),
                  straightforward::search(Yw, groundcam::equations_yto0)}}) {
    EXPECT_EQ(found, want);
    std::size_t above = 0;
    for (double fy : found.second) above += fy > kHorizonRow;
    EXPECT_GT(above, 0u);
  }
}

}  // namespace
