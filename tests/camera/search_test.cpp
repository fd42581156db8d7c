// The search of a Camera finds exactly the samples that the plain scan of
// its own public residual finds, thinned the plain way, on cameras that see
// their whole view: steep ones whose lower frame lies behind the point
// below them, straight down, level, looking up, rolled, off-centre.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "groundcam/camera.h"

namespace {

using groundcam::Camera;
using groundcam::SearchOptions;
using groundcam::SearchResult;

constexpr double kDegree = std::numbers::pi / 180;

// The options' grid: k times the step, the last sample exactly the extent.
std::vector<double> grid(double extent, int samples) {
  std::vector<double> r;
  const double step = extent / (samples - 1);
  for (int k = 0; k < samples - 1; ++k) r.push_back(k * step);
  r.push_back(extent);
  return r;
}

bool close(double a, double kept) { return std::fabs(a - kept) <= 1 + 0.00001 * std::fabs(kept); }

// Every sample whose residual is below the tolerance (a residual that
// overflows or has no ground point is not), then each against every kept
// one.
SearchResult plain_search(const Camera& cam, bool x_line, double val, const SearchOptions& o) {
  std::vector<std::pair<double, double>> accepted, kept;
  for (double x : grid(cam.width(), o.samples)) {
    for (double y : grid(cam.height(), o.samples)) {
      double r;
      try {
        r = x_line ? cam.residual_x(x, y, val) : cam.residual_y(x, y, val);
      } catch (const std::overflow_error&) {
        continue;
      }
      if (r < o.tolerance) accepted.emplace_back(x, y);
    }
  }
  for (const auto& a : accepted) {
    bool near = false;
    for (const auto& k : kept) near = near || (close(a.first, k.first) && close(a.second, k.second));
    if (!near) kept.push_back(a);
  }
  SearchResult out;
  for (const auto& k : kept) {
    out.first.push_back(k.first);
    out.second.push_back(k.second);
  }
  return out;
}

struct SearchCase {
  const char* name;
  groundcam::Intrinsics in;
  groundcam::Pose pose;
  std::vector<double> x_values, y_values;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

groundcam::Intrinsics pinhole(double roll = 0) {
  groundcam::Intrinsics in = groundcam::Intrinsics::from_pixels(500, 520, 331.5, 236.25, 640, 480);
  in.roll = roll;
  return in;
}

class CameraSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(CameraSearch, IsThePlainScanOfItsResidual) {
  const SearchCase& c = GetParam();
  const Camera cam = Camera::from_pose(c.in, c.pose);
  std::size_t found_points = 0;
  for (const SearchOptions o : {SearchOptions{300, 0.001, 1}, SearchOptions{300, 0.05, 4},
                                SearchOptions{97, 2.0, 1}}) {
    for (const bool x_line : {true, false}) {
      for (const double val : x_line ? c.x_values : c.y_values) {
        SCOPED_TRACE(testing::Message() << (x_line ? "Xw = " : "Yw = ") << val << ", samples "
                                        << o.samples << ", tolerance " << o.tolerance);
        const SearchResult found = x_line ? cam.search_x(val, o) : cam.search_y(val, o);
        EXPECT_EQ(found, plain_search(cam, x_line, val, o));
        found_points += found.first.size();
      }
    }
  }
  EXPECT_GT(found_points, 0u);
}

// Values picked so that most lines cross the frame, some densely (a wide
// tolerance), some not at all; the site position shifts them all.
INSTANTIATE_TEST_SUITE_P(
    Table, CameraSearch,
    testing::Values(
        SearchCase{"steep_past_the_nadir", pinhole(), {4, 80 * kDegree, 20 * kDegree, 3, -1},
                   {3, 2, 4.5, 100}, {-1, 0, -2.2}},
        SearchCase{"straight_down", pinhole(), {6, std::numbers::pi / 2, -60 * kDegree},
                   {0, 1.5, -2}, {0, 2, -1}},
        SearchCase{"level", pinhole(), {1.5, 0, 0}, {5, 20, 1000}, {0, 1, -3}},
        SearchCase{"looking_up", pinhole(), {1.5, -5 * kDegree, 0}, {10, 30}, {0, 2}},
        SearchCase{"rolled", pinhole(7 * kDegree), {5, 35 * kDegree, 120 * kDegree, 10, 20},
                   {8, 5, 2}, {25, 30}},
        SearchCase{"steep_rolled", pinhole(-20 * kDegree), {3, 75 * kDegree, 0}, {0, 1}, {0, -0.5}}),
    [](const auto& info) { return std::string(info.param.name); });

// The default grid of 1000 x 1000 on the frame the product's zone lines
// were made for, past the nadir of a steep camera.
TEST(CameraSearch, DefaultGridOnASteepCamera) {
  const Camera cam = Camera::from_pose(
      groundcam::Intrinsics::from_pixels(900, 900, 640, 480, 1280, 960), {5, 70 * kDegree, 0});
  for (const double val : {0.0, 1.0, -0.5}) {
    SCOPED_TRACE(val);
    const SearchResult found = cam.search_x(val);
    EXPECT_FALSE(found.first.empty());
    EXPECT_EQ(found, plain_search(cam, true, val, {}));
  }
}

}  // namespace
