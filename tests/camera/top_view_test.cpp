// The top view's maps: each cell's ground point through the camera, in the
// image libraries' rows-down pixels, the same on any number of threads, and
// the views that cannot be made refused before any work.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include "groundcam/camera.h"
#include "groundcam/top_view.h"

namespace {

using groundcam::Camera;
using groundcam::GroundExtent;
using groundcam::kTopViewUnseen;
using groundcam::top_view_maps;

constexpr double kDegree = std::numbers::pi / 180;

Camera steep(bool lens) {
  groundcam::Intrinsics in = groundcam::Intrinsics::from_pixels(600, 610, 322.5, 241.25, 640, 480);
  if (lens) {
    in.k1 = -0.12;
    in.k2 = 0.03;
    in.p1 = 8e-4;
    in.roll = 4 * kDegree;
  }
  return Camera::from_pose(in, {3, 70 * kDegree, 25 * kDegree, 1.5, -2});
}

TEST(TopViewMaps, EachCellIsThePixelOfItsCentre) {
  for (const bool lens : {false, true}) {
    SCOPED_TRACE(lens ? "lens" : "no lens");
    const Camera cam = steep(lens);
    // Ground all round the point below the camera: behind it too.
    const GroundExtent e{-4, 7, -8, 3};
    const double res = 0.05;
    const auto m = top_view_maps(cam, e, res, 3);
    ASSERT_EQ(m.width, 220);
    ASSERT_EQ(m.height, 220);
    std::size_t seen = 0, unseen = 0;
    for (int r = 0; r < m.height; r += 7) {
      for (int c = 0; c < m.width; c += 7) {
        const double Xw = e.xmin + (c + 0.5) * res, Yw = e.ymax - (r + 0.5) * res;
        const auto [x, y] = cam.pixel(Xw, Yw);
        const std::size_t i = static_cast<std::size_t>(r) * m.width + c;
        // No pixel, or one far outside any photo.
        if (std::isnan(x) || std::fabs(x) > groundcam::kTopViewFar ||
            std::fabs(cam.height() - y) > groundcam::kTopViewFar) {
          EXPECT_EQ(m.map_x[i], kTopViewUnseen);
          EXPECT_EQ(m.map_y[i], kTopViewUnseen);
          ++unseen;
          continue;
        }
        // Floats: within their rounding of the pixel.
        EXPECT_NEAR(m.map_x[i], x, 1e-4 + 1e-7 * std::fabs(x)) << Xw << ", " << Yw;
        EXPECT_NEAR(m.map_y[i], cam.height() - y, 1e-4 + 1e-7 * std::fabs(y)) << Xw << ", " << Yw;
        ++seen;
      }
    }
    EXPECT_GT(seen, 100u);
    if (lens) {
      EXPECT_GT(unseen, 0u);  // past the lens's fold
    }
    EXPECT_EQ(top_view_maps(cam, e, res, 1).map_x, m.map_x);
    EXPECT_EQ(top_view_maps(cam, e, res, 0).map_y, m.map_y);
  }
}

// Maps made again into the storage of a larger view are the fresh maps;
// a refused view leaves the maps as they were.
TEST(TopViewMaps, ReusedMapsAreTheFreshMaps) {
  const Camera cam = steep(false);
  groundcam::TopViewMaps m = top_view_maps(cam, {-10, 10, -10, 10}, 0.05);
  top_view_maps(cam, {-4, 7, -8, 3}, 0.1, m);
  const auto fresh = top_view_maps(cam, {-4, 7, -8, 3}, 0.1);
  EXPECT_EQ(m.width, fresh.width);
  EXPECT_EQ(m.height, fresh.height);
  EXPECT_EQ(m.map_x, fresh.map_x);
  EXPECT_EQ(m.map_y, fresh.map_y);
  EXPECT_THROW(top_view_maps(cam, {1, 0, 0, 1}, 0.1, m), std::invalid_argument);
  EXPECT_EQ(m.map_x, fresh.map_x);
}

TEST(TopViewMaps, GroundBehindTheCameraIsUnseen) {
  const Camera cam = Camera::from_pose(
      groundcam::Intrinsics::from_pixels(600, 600, 320, 240, 640, 480), {3, 20 * kDegree, 0});
  // The axis runs along +Xw: ground at negative Xw lies behind the camera.
  const auto m = top_view_maps(cam, {-30, -20, -5, 5}, 0.5);
  for (std::size_t i = 0; i < m.map_x.size(); ++i) {
    ASSERT_EQ(m.map_x[i], kTopViewUnseen);
    ASSERT_EQ(m.map_y[i], kTopViewUnseen);
  }
}

TEST(TopViewMaps, ViewsThatCannotBeMadeAreRefusedNamingTheValue) {
  const Camera cam = steep(false);
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Bad {
    GroundExtent e;
    double res;
    const char* says;
  };
  for (const Bad& b : {Bad{{0, 1, 0, 1}, 0, "resolution = 0"},
                       Bad{{0, 1, 0, 1}, -1, "resolution = -1"},
                       Bad{{0, 1, 0, 1}, inf, "resolution = inf"},
                       Bad{{1, 0, 0, 1}, 0.1, "is empty"},
                       Bad{{0, 1, 2, 2}, 0.1, "is empty"},
                       Bad{{0, inf, 0, 1}, 0.1, "not a finite number"},
                       Bad{{-1e308, 1e308, 0, 1}, 1, "exceeds the double range"},
                       Bad{{0, 1e5, 0, 1e5}, 1, "more than the limit"}}) {
    try {
      (void)top_view_maps(cam, b.e, b.res);
      ADD_FAILURE() << "accepted: " << b.says;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
