// Whole frames against OpenCV itself. For each camera of the table, every
// other pixel of a 640 x 480 frame is undistorted by cv::undistortPoints and
// its line of sight, taken into the ground frame by the rotation of
// opencv_view.h, is met with the ground plane: where that ray goes down the
// Camera must give the same ground point, where it does not the Camera must
// give NaN. Ground to pixel, the Camera must give what cv::projectPoints
// gives for every ground point in front of the camera, and NaN for points
// behind it. The table holds the cameras that an angle chain cannot serve:
// steep ones whose lower frame sees behind the point below them, straight
// down, level, and looking slightly up, each bare and with a lens and roll.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "groundcam/camera.h"
#include "opencv_view.h"

namespace {

using groundcam::Camera;
using groundcam::Intrinsics;
using groundcam::Pose;
using projective_test::OpenCvView;

constexpr double kDegree = std::numbers::pi / 180;

// OpenCV's calibration of the camera: focal lengths, principal point with
// rows down, frame; slightly non-square pixels and an off-centre principal
// point, so that a swapped axis or a flipped row shows.
constexpr double kFx = 500, kFy = 512, kCx = 318.6, kCy = 244.3;
constexpr int kWidth = 640, kHeight = 480;

// A moderate lens: barrel, tangential terms, a small roll.
struct Lens {
  double roll, k1, k2, p1, p2, k3;
};
constexpr Lens kLens{7 * kDegree, -0.12, 0.03, 8e-4, -5e-4, -3e-3};

struct FrameCase {
  const char* name;
  double depression;
  double bearing;
  bool lens;
  bool behind_nadir;  // the lower frame sees ground behind the point below
  bool sky;           // part of the frame sees no ground
};

void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.name << " (depression " << c.depression << ", bearing " << c.bearing
      << (c.lens ? ", lens" : "") << ")";
}

const FrameCase kCases[] = {
    {"steep_60", 60 * kDegree, 0.4, false, false, false},
    {"steep_60_lens", 60 * kDegree, 0.4, true, false, false},
    {"steep_80", 80 * kDegree, -2.2, false, true, false},
    {"steep_80_lens", 80 * kDegree, -2.2, true, true, false},
    {"straight_down", std::numbers::pi / 2, 1.1, false, true, false},
    {"straight_down_lens", std::numbers::pi / 2, 1.1, true, true, false},
    {"level", 0, std::numbers::pi, false, false, true},
    {"level_lens", 0, std::numbers::pi, true, false, true},
    {"upward_5", -5 * kDegree, -0.7, false, false, true},
    {"upward_5_lens", -5 * kDegree, -0.7, true, false, true},
};

Intrinsics intrinsics_of(const FrameCase& c) {
  Intrinsics in = Intrinsics::from_pixels(kFx, kFy, kCx, kCy, kWidth, kHeight);
  if (c.lens) {
    in.roll = kLens.roll;
    in.k1 = kLens.k1;
    in.k2 = kLens.k2;
    in.p1 = kLens.p1;
    in.p2 = kLens.p2;
    in.k3 = kLens.k3;
  }
  return in;
}

Pose pose_of(const FrameCase& c) { return {3.5, c.depression, c.bearing, 12.25, -4.5}; }

OpenCvView view_of(const FrameCase& c) {
  return projective_test::opencv_view(projective_test::camera_matrix(kFx, kFy, kCx, kCy),
                                      intrinsics_of(c), pose_of(c));
}

// What OpenCV and the plane say a pixel sees.
struct Sight {
  double x, y;  // the pixel, product frame (y up)
  bool meets;   // the ray goes down: it meets the ground in front
  bool near_horizon;
  cv::Vec3d P;  // its ground point, when it meets
  double distance;  // |P - C|
};

// A ray this close to level (|w_z| / |w| below it) is held to neither side:
// the undistortion's last digits alone decide whether it goes down, and its
// ground point, a hundred thousand heights away or more, moves with them.
constexpr double kLevelBand = 1e-5;

// The centres of every other pixel, undistorted by OpenCV and met with the
// ground.
std::vector<Sight> frame_sights(const OpenCvView& o) {
  std::vector<cv::Point2d> image;
  for (int row = 0; row < kHeight; row += 2) {
    for (int col = 0; col < kWidth; col += 2) image.emplace_back(col + 0.5, row + 0.5);
  }
  std::vector<cv::Point2d> normalised;
  cv::undistortPoints(image, normalised, o.K, o.dist, cv::noArray(), cv::noArray(),
                      cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 200,
                                       1e-12));
  // The truth must be converged: the lens applied to OpenCV's direction
  // lands back on the pixel.
  std::vector<cv::Point3d> directions;
  for (const cv::Point2d& n : normalised) directions.emplace_back(n.x, n.y, 1);
  std::vector<cv::Point2d> back;
  cv::projectPoints(directions, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), o.K, o.dist, back);
  std::vector<Sight> sights;
  sights.reserve(image.size());
  const cv::Matx33d Rt = o.R.t();
  std::size_t unsettled = 0;
  for (std::size_t i = 0; i < image.size(); ++i) {
    if (!(cv::norm(back[i] - image[i]) < 1e-9) && unsettled++ < 5) {
      ADD_FAILURE() << "cv::undistortPoints did not settle at (" << image[i].x << ", "
                    << image[i].y << ")";
    }
    const cv::Vec3d w = Rt * cv::Vec3d(normalised[i].x, normalised[i].y, 1);
    Sight s{image[i].x, kHeight - image[i].y, w[2] < 0, false, {}, 0};
    s.near_horizon = std::fabs(w[2]) < kLevelBand * cv::norm(w);
    if (s.meets) {
      const double t = -o.centre[2] / w[2];
      s.P = o.centre + t * w;
      s.distance = t * cv::norm(w);
    }
    sights.push_back(s);
  }
  EXPECT_EQ(unsettled, 0u);
  return sights;
}

std::string at(double x, double y) {
  std::ostringstream s;
  s.precision(17);
  s << "(" << x << ", " << y << ")";
  return s.str();
}

std::string sci(double v) {
  std::ostringstream s;
  s.precision(3);
  s << v;
  return s.str();
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

class OpenCvFrame : public testing::TestWithParam<FrameCase> {
 protected:
  OpenCvFrame()
      : cam_(Camera::from_pose(intrinsics_of(GetParam()), pose_of(GetParam()))),
        view_(view_of(GetParam())),
        sights_(frame_sights(view_)) {}

  // Ahead of the point below the camera, along the axis's ground trace.
  double ahead(const cv::Vec3d& P) const {
    const Pose p = cam_.pose();
    return (P[0] - p.x0) * std::cos(p.bearing) - (P[1] - p.y0) * std::sin(p.bearing);
  }

  const Camera cam_;
  const OpenCvView view_;
  const std::vector<Sight> sights_;
};

// Every pixel whose ray meets the ground gets that ground point to 1e-9 of
// its distance from the camera; every pixel whose ray does not is NaN.
TEST_P(OpenCvFrame, GroundPointIsUndistortPointsAndTheRay) {
  const FrameCase& c = GetParam();
  std::size_t seen = 0, sky = 0, behind = 0, undecided = 0, unanswered = 0, answered_sky = 0;
  double worst = 0;
  std::string worst_at = "none";
  for (const Sight& s : sights_) {
    if (s.near_horizon) {
      ++undecided;
      continue;
    }
    const auto [X, Y] = cam_.ground_point(s.x, s.y);
    if (!s.meets) {
      ++sky;
      if (!(std::isnan(X) && std::isnan(Y))) {
        if (answered_sky++ < 5) {
          ADD_FAILURE() << "pixel " << at(s.x, s.y) << " sees no ground, got " << at(X, Y);
        }
      }
      continue;
    }
    ++seen;
    if (ahead(s.P) < 0) ++behind;
    if (std::isnan(X) || std::isnan(Y)) {
      if (unanswered++ < 5) {
        ADD_FAILURE() << "pixel " << at(s.x, s.y) << " sees the ground at "
                      << at(s.P[0], s.P[1]) << " but gets NaN";
      }
      continue;
    }
    const double e = std::hypot(X - s.P[0], Y - s.P[1]) / s.distance;
    if (!(e <= worst)) {
      worst = e;
      worst_at = "pixel " + at(s.x, s.y) + ": " + at(X, Y) + " against " + at(s.P[0], s.P[1]);
    }
  }
  EXPECT_EQ(unanswered, 0u);
  EXPECT_EQ(answered_sky, 0u);
  EXPECT_LE(worst, 1e-9) << worst_at;
  // The frame is what the case says it is.
  EXPECT_GT(seen, sights_.size() / 10);
  EXPECT_EQ(sky > 0, c.sky) << sky << " pixels see no ground";
  EXPECT_EQ(behind > 0, c.behind_nadir) << behind << " pixels see behind the nadir";
  EXPECT_LE(undecided, sights_.size() / 1000);
  RecordProperty("worst_relative_error", sci(worst));
}

// Ground to pixel: the frame's ground points, and a spread of points all
// round the camera out to a hundred heights, projected by OpenCV.
TEST_P(OpenCvFrame, PixelIsProjectPoints) {
  const FrameCase& c = GetParam();
  std::vector<cv::Point3d> in_front;
  for (const Sight& s : sights_) {
    if (s.meets && !s.near_horizon) in_front.emplace_back(s.P[0], s.P[1], 0);
  }
  const std::size_t from_frame = in_front.size();
  // Without a lens every point in front has an image, inside the frame or
  // not; with one, only the frame's own points are sure to lie inside the
  // lens's field, so the spread is used for the points behind alone.
  std::vector<cv::Point3d> behind;
  const cv::Vec3d axis(view_.R(2, 0), view_.R(2, 1), view_.R(2, 2));
  for (double radius : {0.3, 1.0, 3.0, 10.0, 100.0}) {
    for (int k = 0; k < 48; ++k) {
      const double angle = (k + 0.25) * std::numbers::pi / 24;
      const double r = radius * view_.centre[2];
      const cv::Vec3d P(view_.centre[0] + r * std::cos(angle),
                        view_.centre[1] + r * std::sin(angle), 0);
      const cv::Vec3d v = P - view_.centre;
      const double depth = axis.dot(v) / cv::norm(v);
      if (depth < -1e-6) behind.emplace_back(P[0], P[1], 0);
      // Points almost beside the camera image far outside any frame, where
      // the depth's rounding decides the pixel.
      if (!c.lens && depth > 1e-3) in_front.emplace_back(P[0], P[1], 0);
    }
  }
  ASSERT_GT(from_frame, 1000u);
  std::vector<cv::Point2d> image;
  cv::projectPoints(in_front, cv::Mat(view_.R), view_.tvec, view_.K, view_.dist, image);
  double worst = 0;
  std::string worst_at = "none";
  for (std::size_t i = 0; i < in_front.size(); ++i) {
    const auto [x, y] = cam_.pixel(in_front[i].x, in_front[i].y);
    const double u = image[i].x, v = kHeight - image[i].y;
    // Inside the frame to a fixed part of a pixel; outside it relative to
    // the pixel's distance from the principal point.
    const double scale = std::max(1.0, std::hypot(u - kCx, v - (kHeight - kCy)) / kWidth);
    const double e = std::max(std::fabs(x - u), std::fabs(y - v)) / scale;
    if (!(e <= worst)) {
      worst = e;
      worst_at = "ground point " + at(in_front[i].x, in_front[i].y) + ": " + at(x, y) +
                 " against " + at(u, v);
    }
  }
  EXPECT_LE(worst, 1e-10) << worst_at;
  // Nothing is behind a straight-down camera: all the ground lies below it.
  if (c.depression < std::numbers::pi / 2) {
    ASSERT_GT(behind.size(), 10u);
  }
  for (const cv::Point3d& P : behind) {
    const auto [x, y] = cam_.pixel(P.x, P.y);
    EXPECT_TRUE(std::isnan(x) && std::isnan(y))
        << "ground point " << at(P.x, P.y) << " is behind the camera, got " << at(x, y);
  }
  RecordProperty("worst_pixel_error", sci(worst));
}

// The batches give the scalar calls' bits on the same frame, on one thread
// and on all of them.
TEST_P(OpenCvFrame, BatchesAreTheScalarCalls) {
  std::vector<double> xs, ys, Xs, Ys;
  for (const Sight& s : sights_) {
    xs.push_back(s.x);
    ys.push_back(s.y);
    // Every pixel's ground point where it has one, else a point two
    // heights behind the point below the camera (behind a level or upward
    // camera: no image).
    const double back = 2 * view_.centre[2];
    const Pose p = cam_.pose();
    const cv::Vec3d P = s.meets ? s.P
                                : cv::Vec3d(p.x0 - back * std::cos(p.bearing),
                                            p.y0 + back * std::sin(p.bearing), 0);
    Xs.push_back(P[0]);
    Ys.push_back(P[1]);
  }
  const std::size_t n = xs.size();
  for (unsigned threads : {1u, 0u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<double> X(n), Y(n), x(n), y(n);
    cam_.ground_points(xs, ys, X, Y, threads);
    cam_.pixels(Xs, Ys, x, y, threads);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto [sX, sY] = cam_.ground_point(xs[i], ys[i]);
      const auto [sx, sy] = cam_.pixel(Xs[i], Ys[i]);
      const bool same = same_bits(X[i], sX) && same_bits(Y[i], sY) && same_bits(x[i], sx) &&
                        same_bits(y[i], sy);
      if (!same && differ++ < 5) {
        ADD_FAILURE() << "element " << i << ": pixel " << at(xs[i], ys[i]) << " batch "
                      << at(X[i], Y[i]) << " scalar " << at(sX, sY) << "; ground point "
                      << at(Xs[i], Ys[i]) << " batch " << at(x[i], y[i]) << " scalar "
                      << at(sx, sy);
      }
    }
    EXPECT_EQ(differ, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OpenCvFrame, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
