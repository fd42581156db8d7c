// A chessboard on the ground seen steeply by a wide camera, so steeply that
// the lower frame sees the board behind the point under the camera. The
// corners' pixels come from cv::projectPoints (OpenCV's camera of the true
// pose, opencv_view.h) with a little seeded noise; fit_pose must recover
// the pose, and the fitted camera must measure every corner, those behind
// the nadir included, back onto the board within what the noise allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "groundcam/camera.h"
#include "groundcam/fit.h"
#include "opencv_view.h"

namespace {

using groundcam::Camera;
using groundcam::ControlPoint;
using groundcam::FitOptions;
using groundcam::FitResult;
using groundcam::Intrinsics;
using groundcam::Pose;

constexpr double kDegree = std::numbers::pi / 180;
constexpr double kSigma = 0.2;  // pixel noise, each coordinate

// A wide 640 x 480 camera: about 63 x 50 degrees.
Intrinsics wide() { return Intrinsics::from_pixels(520, 518, 321.3, 243.8, 640, 480); }

Intrinsics wide_lens(double roll) {
  Intrinsics in = wide();
  in.roll = roll;
  in.k1 = -0.18;
  in.k2 = 0.05;
  in.p1 = 6e-4;
  in.p2 = -4e-4;
  in.k3 = -0.006;
  return in;
}

struct BoardCase {
  const char* name;
  Intrinsics truth;  // roll and lens included
  Pose pose;
  bool fit_roll;     // the roll is fitted from 0, not known
};

void PrintTo(const BoardCase& c, std::ostream* os) { *os << c.name; }

const BoardCase kCases[] = {
    {"steep_78", wide(), {2.2, 78 * kDegree, 2.4, 1.3, -0.8}, false},
    {"steep_80_lens_fitted_roll", wide_lens(3 * kDegree), {1.6, 80 * kDegree, -0.6, -4.2, 7.5},
     true},
    {"steep_75_lens_known_roll", wide_lens(-5 * kDegree), {3.1, 75 * kDegree, -2.9, 0.4, 0.25},
     false},
};

// The board's inner corners: 13 x 10 at a spacing of 0.064 heights, turned
// 20 degrees from the axis's ground trace, centred 0.18 heights ahead of
// the point below the camera. The view reaches about 0.2 heights behind
// that point, so the board's near rows lie behind it.
std::vector<cv::Point3d> board(const Pose& p) {
  const double q = 0.064 * p.height;
  const double along = p.bearing + 20 * kDegree;
  const cv::Vec2d u(std::cos(along), -std::sin(along));  // the board's rows
  const cv::Vec2d v(-u[1], u[0]);                        // its columns
  const cv::Vec2d centre = cv::Vec2d(p.x0, p.y0) +
                           0.18 * p.height * cv::Vec2d(std::cos(p.bearing), -std::sin(p.bearing));
  std::vector<cv::Point3d> corners;
  for (int j = 0; j < 10; ++j) {
    for (int i = 0; i < 13; ++i) {
      const cv::Vec2d g = centre + (i - 6) * q * u + (j - 4.5) * q * v;
      corners.emplace_back(g[0], g[1], 0);
    }
  }
  return corners;
}

class BoardFit : public testing::TestWithParam<BoardCase> {};

TEST_P(BoardFit, RecoversThePoseAndMeasuresEveryCorner) {
  const BoardCase& c = GetParam();
  const Camera truth = Camera::from_pose(c.truth, c.pose);
  const projective_test::OpenCvView o = projective_test::opencv_view(c.truth, c.pose);
  const std::vector<cv::Point3d> corners = board(c.pose);
  std::vector<cv::Point2d> image;
  cv::projectPoints(corners, cv::Mat(o.R), o.tvec, o.K, o.dist, image);

  // The corners in the frame, their pixels measured with noise (y up).
  std::mt19937_64 rng(20240611);
  std::normal_distribution<double> noise(0, kSigma);
  std::vector<ControlPoint> points;
  std::size_t behind = 0;
  const double w = c.truth.width, h = c.truth.height;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const double col = image[i].x, row = image[i].y;
    if (!(col > 2 && col < w - 2 && row > 2 && row < h - 2)) continue;
    const double ahead = (corners[i].x - c.pose.x0) * std::cos(c.pose.bearing) -
                         (corners[i].y - c.pose.y0) * std::sin(c.pose.bearing);
    if (ahead < 0) ++behind;
    const double dx = noise(rng), dy = noise(rng);
    points.push_back({col + dx, h - row + dy, corners[i].x, corners[i].y});
  }
  ASSERT_GE(points.size(), 60u);
  ASSERT_GE(behind, 15u) << "the board must reach behind the point below the camera";

  Intrinsics known = c.truth;
  if (c.fit_roll) known.roll = 0;
  FitOptions opt;
  opt.fit_position = true;
  opt.fit_roll = c.fit_roll;
  opt.pixel_sigma = kSigma;
  const FitResult r = groundcam::fit_pose(known, points, opt);
  ASSERT_TRUE(r.converged);
  EXPECT_FALSE(r.ambiguous);
  EXPECT_TRUE(r.outliers.empty());

  // Each fitted value within four of its standard deviations of the truth,
  // and those deviations what a 0.2-pixel noise on a board this size gives.
  // Seen steeply, a fitted roll and the bearing turn the picture almost
  // alike about the axis, and share their uncertainty.
  const double turn_std = (c.fit_roll ? 0.3 : 0.02) * kDegree;
  const Pose fitted = r.camera.pose();
  struct Value {
    const char* name;
    double fitted, truth, largest_std;
  };
  std::vector<Value> values = {
      {"height", fitted.height, c.pose.height, 2e-3 * c.pose.height},
      {"depression", fitted.depression, c.pose.depression, 0.05 * kDegree},
      {"bearing", fitted.bearing, c.pose.bearing, turn_std},
      {"x0", fitted.x0, c.pose.x0, 2e-3 * c.pose.height},
      {"y0", fitted.y0, c.pose.y0, 2e-3 * c.pose.height},
  };
  if (c.fit_roll) {
    values.push_back({"roll", r.camera.intrinsics().roll, c.truth.roll, turn_std});
  }
  ASSERT_EQ(r.names.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Value& v = values[i];
    SCOPED_TRACE(v.name);
    ASSERT_EQ(r.names[i], v.name);
    const double error = std::remainder(v.fitted - v.truth, 2 * std::numbers::pi);
    EXPECT_LE(std::fabs(error), 4 * r.std[i]) << "fitted " << v.fitted << ", true " << v.truth;
    EXPECT_LE(r.std[i], v.largest_std);
  }
  const double dof = 2.0 * points.size() - static_cast<double>(values.size());
  const double expected = kSigma * std::sqrt(dof / (2.0 * points.size()));
  EXPECT_GT(r.rms_per_coordinate, 0.7 * expected);
  EXPECT_LT(r.rms_per_coordinate, 1.3 * expected);

  // Every corner: the fitted camera sees it within the noise of its
  // measured pixel, and measures that pixel back to the corner within the
  // ground the noise spans there (behind the nadir as well as ahead).
  for (const ControlPoint& p : points) {
    SCOPED_TRACE("corner (" + std::to_string(p.Xw) + ", " + std::to_string(p.Yw) + ")");
    const auto [x, y] = r.camera.pixel(p.Xw, p.Yw);
    EXPECT_LE(std::hypot(x - p.x, y - p.y), 4 * kSigma * std::numbers::sqrt2);
    // Ground per pixel at this corner, on the true camera.
    const auto [X0, Y0] = truth.ground_point(p.x, p.y);
    const auto [X1, Y1] = truth.ground_point(p.x + 1, p.y);
    const auto [X2, Y2] = truth.ground_point(p.x, p.y + 1);
    const double per_pixel = std::max(std::hypot(X1 - X0, Y1 - Y0), std::hypot(X2 - X0, Y2 - Y0));
    const auto [X, Y] = r.camera.ground_point(p.x, p.y);
    ASSERT_FALSE(std::isnan(X)) << "the measured pixel (" << p.x << ", " << p.y
                                << ") sees no ground";
    EXPECT_LE(std::hypot(X - p.Xw, Y - p.Yw), 4 * kSigma * std::numbers::sqrt2 * per_pixel);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BoardFit, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
