// The rational and fisheye lens models against OpenCV itself. Each camera of
// the tables is put together in OpenCV's terms by the rotation of
// tests/projective/opencv_view.h (elementary turns read off camera.h's
// conventions), its camera matrix and its coefficients as they stand:
//   - ground to pixel: Camera::pixel is cv::fisheye::projectPoints (points in
//     front of the camera plane) or cv::projectPoints with the eight
//     coefficients of the rational model; OpenCV's fisheye divides by the
//     depth, so the points that a fisheye sees behind its plane are held
//     against the model's formula evaluated in quadruple precision from the
//     same rotation;
//   - pixel to ground: the ground point of a pixel is where the ray of
//     cv::fisheye::undistortPoints (cv::undistortPoints) meets the ground;
//   - round trips over whole frames, the fold refused both ways, the
//     batches and the top view the scalar calls' bits.
#include <gtest/gtest.h>
#include <quadmath.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "groundcam/camera.h"
#include "groundcam/opencv_pose.h"
#include "groundcam/top_view.h"
#include "opencv_view.h"

namespace {

using groundcam::Camera;
using groundcam::Intrinsics;
using groundcam::LensModel;
using groundcam::Pose;
using projective_test::OpenCvView;

constexpr double kDegree = std::numbers::pi / 180;

struct WideCase {
  const char* name;
  double fx, fy, cx, cy;  // OpenCV's camera matrix, rows down
  int width, height;
  LensModel model;
  double k[8];  // rational: k1 k2 p1 p2 k3 k4 k5 k6; fisheye: k1 k2 k3 k4
  double roll;
  Pose pose;
  double fov;  // fisheye: the largest angle from the axis the frame sees, degrees

  Intrinsics intrinsics() const {
    Intrinsics in = Intrinsics::from_pixels(fx, fy, cx, cy, width, height);
    in.model = model;
    in.roll = roll;
    if (model == LensModel::fisheye) {
      in.k1 = k[0];
      in.k2 = k[1];
      in.k3 = k[2];
      in.k4 = k[3];
    } else {
      in.k1 = k[0];
      in.k2 = k[1];
      in.p1 = k[2];
      in.p2 = k[3];
      in.k3 = k[4];
      in.k4 = k[5];
      in.k5 = k[6];
      in.k6 = k[7];
    }
    return in;
  }
  Camera camera() const { return Camera::from_pose(intrinsics(), pose); }
  OpenCvView view() const {
    return projective_test::opencv_view(projective_test::camera_matrix(fx, fy, cx, cy),
                                        intrinsics(), pose);
  }
  cv::Mat distortion() const {
    const int n = model == LensModel::fisheye ? 4 : 8;
    return cv::Mat(1, n, CV_64F, const_cast<double*>(k)).clone();
  }
};

void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

// Strong fisheyes: 1280 x 960 frames with focal lengths near 360 pixels see
// 100 degrees and more from the axis across the frame (a field of view over
// 200 degrees), steep, straight down, level and looking up, with roll.
// Rational lenses as OpenCV's calibration gives them with its rational
// flag: numerator and denominator both strong.
const WideCase kCases[] = {
    {"fisheye_steep_roll", 360, 362.5, 641.3, 478.9, 1280, 960, LensModel::fisheye,
     {0.03, -0.008, 0.001, -0.0001}, 15 * kDegree, {5, 70 * kDegree, 35 * kDegree, 3, -2}, 120},
    {"fisheye_straight_down", 355, 355, 640.5, 480.5, 1280, 960, LensModel::fisheye,
     {-0.02, 0.003, 0, 0}, -25 * kDegree, {4, std::numbers::pi / 2, -1.2, -7.5, 11}, 120},
    {"fisheye_level", 370, 368, 633.1, 484.2, 1280, 960, LensModel::fisheye,
     {0.012, -0.004, 0.0006, 0}, 4 * kDegree, {3, 0, 2.6, 0, 0}, 115},
    {"fisheye_upward", 365, 365, 640, 480, 1280, 960, LensModel::fisheye,
     {0.02, -0.002, 0, 0}, -8 * kDegree, {6, -20 * kDegree, -0.3, 100, 50}, 115},
    {"fisheye_equidistant_tilted", 400, 400, 960.5, 540.5, 1920, 1080, LensModel::fisheye,
     {0, 0, 0, 0}, 30 * kDegree, {8, 50 * kDegree, 3.0, 0, 0}, 160},
    {"rational_wide_roll", 610, 605, 652.4, 471.8, 1280, 960, LensModel::rational,
     {1.8, 0.9, 0.001, -0.0008, 0.05, 2.1, 1.4, 0.2}, 10 * kDegree, {4.5, 30 * kDegree, 0.7},
     0},
    {"rational_steep", 800, 800, 641.5, 478.25, 1280, 960, LensModel::rational,
     {-0.22, 0.05, 0.0005, 0.0004, -0.004, 0.05, -0.01, 0.001}, -20 * kDegree,
     {7, 80 * kDegree, -2.1, 20, 30}, 0},
};

bool fisheye(const WideCase& c) { return c.model == LensModel::fisheye; }

// The fisheye's pixel of a ground point, in quadruple precision: the
// camera-frame point R (P - C), its angle from the axis by atan2, theta_d,
// and the camera matrix; OpenCV's rows down turned to the product's y up.
cv::Point2d quad_fisheye_pixel(const WideCase& c, const OpenCvView& o, const cv::Vec3d& P) {
  using Q = __float128;
  Q v[3], p[3];
  for (int i = 0; i < 3; ++i) v[i] = Q(P[i]) - Q(o.centre[i]);
  for (int i = 0; i < 3; ++i) {
    p[i] = Q(o.R(i, 0)) * v[0] + Q(o.R(i, 1)) * v[1] + Q(o.R(i, 2)) * v[2];
  }
  const Q rho = sqrtq(p[0] * p[0] + p[1] * p[1]);
  const Q theta = atan2q(rho, p[2]);
  const Q t2 = theta * theta;
  const Q td = theta * (1 + t2 * (Q(c.k[0]) + t2 * (Q(c.k[1]) + t2 * (Q(c.k[2]) + t2 * Q(c.k[3])))));
  const Q u = Q(c.fx) * (td * p[0] / rho) + Q(c.cx);
  const Q row = Q(c.fy) * (td * p[1] / rho) + Q(c.cy);
  return {static_cast<double>(u), static_cast<double>(Q(c.height) - row)};
}

// Ground points the camera sees: directions spread over the camera's view
// (fisheye: angles from the axis up to the case's field, all round; rational:
// the frame's normalised reach), taken to the world by the rotation and met
// with the ground.
std::vector<cv::Point3d> ground_points_in_view(const WideCase& c, const OpenCvView& o,
                                               std::size_t wanted) {
  std::mt19937_64 random(20261224);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<cv::Point3d> kept;
  for (int tries = 0; kept.size() < wanted && tries < 1000000; ++tries) {
    cv::Vec3d d;
    if (fisheye(c)) {
      const double theta = unit(random) * c.fov * kDegree;
      const double phi = unit(random) * 2 * std::numbers::pi;
      d = cv::Vec3d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                    std::cos(theta));
    } else {
      d = cv::Vec3d((unit(random) - 0.5) * 2 * c.width / c.fx,
                    (unit(random) - 0.5) * 2 * c.height / c.fy, 1);
    }
    const cv::Vec3d w = o.R.t() * d;
    if (!(w[2] < -0.02 * cv::norm(w))) continue;  // the sky and the horizon
    const double s = -o.centre[2] / w[2];
    kept.emplace_back(o.centre[0] + s * w[0], o.centre[1] + s * w[1], 0);
  }
  return kept;
}

class WideAgainstOpenCv : public testing::TestWithParam<WideCase> {};

// Camera::pixel is OpenCV's projection in front of the camera plane and the
// quadruple-precision formula behind it, to 1e-9 pixels.
TEST_P(WideAgainstOpenCv, PixelIsProjectPoints) {
  const WideCase& c = GetParam();
  const Camera cam = c.camera();
  const OpenCvView o = c.view();
  const std::vector<cv::Point3d> points = ground_points_in_view(c, o, 4000);
  ASSERT_EQ(points.size(), 4000u);
  cv::Vec3d rvec;
  cv::Rodrigues(o.R, rvec);
  std::vector<cv::Point2d> image;
  if (fisheye(c)) {
    cv::fisheye::projectPoints(points, image, rvec, o.tvec, o.K, c.distortion());
  } else {
    cv::projectPoints(points, rvec, o.tvec, o.K, c.distortion(), image);
  }
  std::size_t behind_plane = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const cv::Vec3d P(points[i].x, points[i].y, 0);
    const double depth = (o.R * (P - o.centre))[2];
    cv::Point2d truth(image[i].x, c.height - image[i].y);
    if (depth <= 0) {
      ASSERT_TRUE(fisheye(c));
      ++behind_plane;
      truth = quad_fisheye_pixel(c, o, P);
    } else if (fisheye(c)) {
      // OpenCV and the quadruple-precision formula agree where both hold.
      const cv::Point2d q = quad_fisheye_pixel(c, o, P);
      ASSERT_NEAR(q.x, truth.x, 1e-9);
      ASSERT_NEAR(q.y, truth.y, 1e-9);
    }
    SCOPED_TRACE("ground point (" + std::to_string(P[0]) + ", " + std::to_string(P[1]) + ")");
    const auto [x, y] = cam.pixel_checked(P[0], P[1]);
    ASSERT_NEAR(x, truth.x, 1e-9);
    ASSERT_NEAR(y, truth.y, 1e-9);
  }
  // The fisheyes tilted down see the ground behind their plane.
  if (fisheye(c) && c.pose.depression > 0.5 && c.pose.depression < 1.5) {
    EXPECT_GT(behind_plane, 100u);
  }
}

// The ground point of each pixel is where OpenCV's undistorted ray meets
// the ground, to 1e-9 of the distance (over the sine of the ray's angle
// below the horizon, which is how a direction's rounding moves the point).
// OpenCV's fisheye undoes theta_d up to pi / 2 only: pixels past it are
// left to the round trips.
TEST_P(WideAgainstOpenCv, GroundPointIsUndistortPointsAndTheRay) {
  const WideCase& c = GetParam();
  const Camera cam = c.camera();
  const OpenCvView o = c.view();
  std::vector<cv::Point2d> pixels;
  for (int row = 0; row <= c.height; row += 8) {
    for (int col = 0; col <= c.width; col += 8) {
      const double xd = (col - c.cx) / c.fx, yd = (row - c.cy) / c.fy;
      if (fisheye(c) && std::hypot(xd, yd) > 1.4) continue;
      pixels.emplace_back(col, row);
    }
  }
  std::vector<cv::Point2d> undone;
  const cv::TermCriteria exact(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 200, 1e-15);
  if (fisheye(c)) {
    cv::fisheye::undistortPoints(pixels, undone, o.K, c.distortion(), cv::noArray(),
                                 cv::noArray(), exact);
  } else {
    cv::undistortPoints(pixels, undone, o.K, c.distortion(), cv::noArray(), cv::noArray(), exact);
  }
  std::size_t compared = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const cv::Vec3d w = o.R.t() * cv::Vec3d(undone[i].x, undone[i].y, 1);
    const double x = pixels[i].x, y = c.height - pixels[i].y;
    const double slope = -w[2] / cv::norm(w);
    if (slope < 0.03 && slope > -0.03) continue;  // next to the horizon
    const auto [X, Y] = cam.ground_point(x, y);
    SCOPED_TRACE("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")");
    if (slope < 0) {
      EXPECT_TRUE(std::isnan(X) && std::isnan(Y));
      continue;
    }
    const double s = -o.centre[2] / w[2];
    const double dist = s * cv::norm(w);
    ASSERT_NEAR(X, o.centre[0] + s * w[0], 1e-9 * dist / slope);
    ASSERT_NEAR(Y, o.centre[1] + s * w[1], 1e-9 * dist / slope);
    ++compared;
  }
  EXPECT_GT(compared, 1000u);
}

// Every fourth pixel of the whole frame: where it sees the ground, the
// pixel of its ground point is the pixel to 1e-9; where it does not, it has
// no ground point and sees_ground says so.
TEST_P(WideAgainstOpenCv, RoundTripsOverTheWholeFrame) {
  const WideCase& c = GetParam();
  const Camera cam = c.camera();
  std::size_t seen = 0, unseen = 0;
  for (int row = 0; row <= c.height; row += 4) {
    for (int col = 0; col <= c.width; col += 4) {
      const double x = col, y = c.height - row;
      const auto [X, Y] = cam.ground_point(x, y);
      EXPECT_EQ(cam.sees_ground(x, y), !std::isnan(X)) << x << ", " << y;
      if (std::isnan(X)) {
        ++unseen;
        continue;
      }
      ++seen;
      const auto [u, v] = cam.pixel(X, Y);
      ASSERT_NEAR(u, x, 1e-9) << "pixel (" << x << ", " << y << ")";
      ASSERT_NEAR(v, y, 1e-9) << "pixel (" << x << ", " << y << ")";
    }
  }
  EXPECT_GT(seen, 10000u);
  // A level or upward camera's upper frame sees the sky.
  if (c.pose.depression < 0.1) {
    EXPECT_GT(unseen, 1000u);
  }
}

// The batches give the scalar calls' bits, and the top view's maps the
// pixels of its cells.
TEST_P(WideAgainstOpenCv, BatchesAndTopViewAreTheScalarCalls) {
  const WideCase& c = GetParam();
  const Camera cam = c.camera();
  std::vector<double> x, y;
  for (int row = 0; row <= c.height; row += 10) {
    for (int col = 0; col <= c.width; col += 10) {
      x.push_back(col + 0.25);
      y.push_back(row + 0.75);
    }
  }
  std::vector<double> X(x.size()), Y(x.size()), u(x.size()), v(x.size());
  cam.ground_points(x, y, X, Y, 3);
  cam.pixels(X, Y, u, v, 3);
  const auto same = [](double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  };
  for (std::size_t i = 0; i < x.size(); ++i) {
    const auto g = cam.ground_point(x[i], y[i]);
    ASSERT_TRUE(same(g.first, X[i]) && same(g.second, Y[i])) << i;
    const auto p = cam.pixel(X[i], Y[i]);
    ASSERT_TRUE(same(p.first, u[i]) && same(p.second, v[i])) << i;
  }
  const Pose pose = cam.pose();
  const groundcam::GroundExtent e{pose.x0 - 3 * pose.height, pose.x0 + 3 * pose.height,
                                  pose.y0 - 3 * pose.height, pose.y0 + 3 * pose.height};
  const double cell = pose.height / 40;
  const groundcam::TopViewMaps m = groundcam::top_view_maps(cam, e, cell, 2);
  std::size_t inside = 0;
  for (int r = 0; r < m.height; ++r) {
    for (int k = 0; k < m.width; ++k) {
      const auto [px, py] = cam.pixel(e.xmin + (k + 0.5) * cell, e.ymax - (r + 0.5) * cell);
      const std::size_t i = static_cast<std::size_t>(r) * m.width + k;
      if (!(std::fabs(px) <= groundcam::kTopViewFar && std::fabs(py) <= groundcam::kTopViewFar)) {
        ASSERT_EQ(m.map_x[i], groundcam::kTopViewUnseen);
        continue;
      }
      ASSERT_EQ(m.map_x[i], static_cast<float>(px));
      ASSERT_EQ(m.map_y[i], static_cast<float>(c.height - py));
      ++inside;
    }
  }
  EXPECT_GT(inside, 100u);
}

INSTANTIATE_TEST_SUITE_P(Table, WideAgainstOpenCv, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The fold, the horizon, the refusals --------------------------------------

// A fisheye whose theta_d turns back at about 150 degrees: directions
// inside see, the pixels past the largest radius inside have no direction,
// directions past the fold have no pixel.
TEST(WideAngleFold, FisheyeFoldIsRefusedBothWays) {
  Intrinsics in = Intrinsics::from_pixels(300, 300, 640, 480, 1280, 960);
  in.model = LensModel::fisheye;
  in.k1 = 0.03;
  in.k2 = -0.008;
  in.k3 = 0.001;
  in.k4 = -0.0001;
  // theta_d(theta) and its largest value, by scanning the formula.
  const auto td = [&](double t) {
    const double s = t * t;
    return t * (1 + s * (in.k1 + s * (in.k2 + s * (in.k3 + s * in.k4))));
  };
  double fold = 0, top = 0;
  for (double t = 0; t < std::numbers::pi; t += 1e-5) {
    if (td(t) < top) break;
    top = td(t);
    fold = t;
  }
  ASSERT_GT(fold, 140 * kDegree);
  ASSERT_LT(fold, 160 * kDegree);
  // Tilted up by 60 degrees, the camera sees the ground below and behind it
  // at angles past 90 degrees from its axis: in the vertical plane of the
  // axis, a direction at angle phi from it points at elevation 60 - phi
  // degrees (backward past -90) and meets the ground at X = 2 cot(-elevation).
  const Camera up = Camera::from_pose(in, {2, -60 * kDegree, 0});
  // Down the picture from the principal point, a pixel just inside the
  // largest radius sees the ground (next to straight below); one past it is
  // refused.
  const auto inside = up.ground_point(640, 480 - 300 * (top - 1e-6));
  EXPECT_FALSE(std::isnan(inside.first)) << "the direction just inside the fold sees the ground";
  EXPECT_TRUE(std::isnan(up.ground_point(640, 480 - 300 * (top + 1e-6)).first));
  EXPECT_THROW(up.ground_point_checked(640, 480 - 300 * (top + 1e-6)), std::domain_error);
  const auto ground_at = [](double phi) {
    const double e = 60 * kDegree - phi;
    return 2 * std::cos(e) / -std::sin(e);
  };
  const double beyond = ground_at(fold + 3 * kDegree), within = ground_at(fold - 25 * kDegree);
  ASSERT_LT(beyond, 0);  // behind the point below the camera
  EXPECT_TRUE(std::isnan(up.pixel(beyond, 0).first));
  EXPECT_THROW(up.pixel_checked(beyond, 0), std::domain_error);
  const auto [x, y] = up.pixel_checked(within, 0);
  const auto [X, Y] = up.ground_point_checked(x, y);
  EXPECT_NEAR(X, within, 1e-9);
  EXPECT_NEAR(Y, 0, 1e-9);
}

// A rational lens whose radial image r N / D turns back at r = 2.163 with
// the largest radius 0.99720 (found by scanning the formula): a pixel past
// that radius has no direction, a direction past the fold no pixel.
TEST(WideAngleFold, RationalFoldIsRefusedBothWays) {
  Intrinsics in = Intrinsics::from_pixels(800, 800, 640, 480, 1280, 960);
  in.model = LensModel::rational;
  in.k1 = -0.25;
  in.k2 = 0.05;
  in.k3 = -0.004;
  in.k4 = 0.05;
  in.k5 = -0.01;
  in.k6 = 0.001;
  const auto radial = [&](double r) {
    const double s = r * r;
    return r * (1 + s * (in.k1 + s * (in.k2 + s * in.k3))) /
           (1 + s * (in.k4 + s * (in.k5 + s * in.k6)));
  };
  double fold = 0, top = 0;
  for (double r = 0; r < 4; r += 1e-6) {
    if (radial(r) < top) break;
    top = radial(r);
    fold = r;
  }
  ASSERT_NEAR(fold, 2.163, 1e-3);
  // Straight down from 1 up: the direction (x_n, 0) meets the ground at
  // (x_n, 0) from the point below, seen right of the principal point.
  const Camera cam = Camera::from_pose(in, {1, std::numbers::pi / 2, 0});
  EXPECT_FALSE(std::isnan(cam.ground_point(640 + 800 * (top - 1e-7), 480).first));
  EXPECT_TRUE(std::isnan(cam.ground_point(640 + 800 * (top + 1e-7), 480).first));
  EXPECT_THROW(cam.ground_point_checked(640 + 800 * (top + 1e-7), 480), std::domain_error);
  const auto at = [&](double xn) {
    // The picture's right of a straight-down camera of bearing 0 is -Yw.
    return cam.pixel(0, -xn);
  };
  EXPECT_FALSE(std::isnan(at(fold - 1e-3).first));
  EXPECT_NEAR(at(fold - 1e-3).first, 640 + 800 * radial(fold - 1e-3), 1e-9);
  EXPECT_TRUE(std::isnan(at(fold + 1e-3).first));
  EXPECT_THROW(cam.pixel_checked(0, -(fold + 1e-3)), std::domain_error);
}

// The fisheye's horizon: just below the row horizon_y(x) gives the pixel
// sees the ground, just above it the sky.
TEST(WideAngleHorizon, FisheyeHorizonSeparatesGroundAndSky) {
  for (const WideCase& c : kCases) {
    if (!fisheye(c) || c.pose.depression > 1.5) continue;
    SCOPED_TRACE(c.name);
    const Camera cam = c.camera();
    std::size_t checked = 0;
    for (double x = 100; x < c.width - 100; x += 60) {
      double h = 0;
      try {
        h = cam.horizon_y(x);
      } catch (const std::domain_error&) {
        continue;
      }
      EXPECT_TRUE(cam.sees_ground(x, h - 1e-3)) << x;
      EXPECT_FALSE(cam.sees_ground(x, h + 1e-3)) << x;
      ++checked;
    }
    EXPECT_GT(checked, 5u);
  }
}

// Coefficients the model does not have are refused by name.
TEST(WideAngleRefusals, CoefficientsOfAnotherModelAreRefused) {
  const auto refused = [](Intrinsics in, const std::string& name) {
    try {
      Camera::from_pose(in, {3, 0.5, 0.2});
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(name + " = "), std::string::npos) << e.what();
      return;
    }
    ADD_FAILURE() << name << " accepted";
  };
  const Intrinsics base = Intrinsics::from_pixels(800, 800, 640, 480, 1280, 960);
  Intrinsics in = base;
  in.k5 = 0.1;
  refused(in, "k5");  // the standard model
  in = base;
  in.model = LensModel::fisheye;
  in.p2 = 0.001;
  refused(in, "p2");
  in = base;
  in.model = LensModel::fisheye;
  in.k6 = 0.001;
  refused(in, "k6");
  in = base;
  in.model = LensModel::rational;
  in.k4 = std::nan("");
  refused(in, "k4");
  in = base;
  in.model = static_cast<LensModel>(7);
  EXPECT_THROW(Camera::from_pose(in, {3, 0.5, 0.2}), std::invalid_argument);
  // A fisheye without coefficients is the equidistant lens, not the pinhole.
  in = base;
  in.model = LensModel::fisheye;
  EXPECT_TRUE(Camera::from_pose(in, {3, 0.5, 0.2}).has_lens());
  EXPECT_STREQ(groundcam::lens_model_name(LensModel::rational), "rational");
}

}  // namespace

namespace {

// The iso-line search runs through the lens: every point found for
// Xw = val has its ground point within the search's tolerance of the line,
// through a fisheye also where it sees past 90 degrees from its axis.
TEST(WideAngleSearch, FoundPointsLieOnTheLine) {
  for (const WideCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Camera cam = c.camera();
    const auto [X0, Y0] = cam.ground_point(c.width / 2.0, c.height / 4.0);  // below the middle
    ASSERT_FALSE(std::isnan(X0));
    groundcam::SearchOptions o;
    o.samples = 300;
    o.threads = 2;
    const auto [xs, ys] = cam.search_x(X0, o);
    ASSERT_GT(xs.size(), 3u);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const auto [X, Y] = cam.ground_point(xs[i], ys[i]);
      EXPECT_LT(std::fabs(X - X0), std::sqrt(o.tolerance)) << xs[i] << ", " << ys[i];
    }
  }
}

}  // namespace

namespace {

// The exchange with OpenCV carries the model: to_opencv's values in
// cv::fisheye::projectPoints (cv::projectPoints with eight coefficients)
// give the Camera's pixels, and from_opencv gives the camera back.
TEST(WideAngleExchange, ToOpenCvAndBack) {
  for (const WideCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Camera cam = c.camera();
    const groundcam::OpenCvCamera o = groundcam::to_opencv(cam);
    ASSERT_EQ(o.model, c.model);
    const OpenCvView view = c.view();
    std::vector<cv::Point3d> points = ground_points_in_view(c, view, 200);
    std::vector<cv::Point3d> front;
    for (const cv::Point3d& p : points) {
      if ((view.R * (cv::Vec3d(p.x, p.y, 0) - view.centre))[2] > 0) front.push_back(p);
    }
    const cv::Matx33d K(o.K.data());
    const cv::Vec3d rvec(o.rvec.data()), tvec(o.tvec.data());
    std::vector<cv::Point2d> image;
    if (c.model == LensModel::fisheye) {
      cv::fisheye::projectPoints(front, image, rvec, tvec, K,
                                 cv::Vec4d(o.dist[0], o.dist[1], o.dist[2], o.dist[3]));
    } else {
      const std::vector<double> d{o.dist[0], o.dist[1], o.dist[2], o.dist[3], o.dist[4],
                                  o.dist_rational[0], o.dist_rational[1], o.dist_rational[2]};
      cv::projectPoints(front, rvec, tvec, K, d, image);
    }
    for (std::size_t i = 0; i < front.size(); ++i) {
      const auto [x, y] = cam.pixel(front[i].x, front[i].y);
      ASSERT_NEAR(x, image[i].x, 1e-9);
      ASSERT_NEAR(y, c.height - image[i].y, 1e-9);
    }
    const Camera back = groundcam::from_opencv(o);
    const Intrinsics& a = back.intrinsics();
    const Intrinsics b = cam.intrinsics();
    EXPECT_EQ(a.model, b.model);
    for (const auto& [got, want] : {std::pair{a.k1, b.k1}, {a.k2, b.k2}, {a.k3, b.k3},
                                    {a.k4, b.k4}, {a.k5, b.k5}, {a.k6, b.k6}, {a.p1, b.p1},
                                    {a.p2, b.p2}}) {
      EXPECT_EQ(got, want);
    }
    for (const auto& P : front) {
      const auto p = back.pixel(P.x, P.y), q = cam.pixel(P.x, P.y);
      ASSERT_NEAR(p.first, q.first, 1e-9);
      ASSERT_NEAR(p.second, q.second, 1e-9);
    }
  }
  // A term the model does not have is refused.
  groundcam::OpenCvCamera o = groundcam::to_opencv(kCases[0].camera());
  o.dist[4] = 0.01;
  EXPECT_THROW(groundcam::from_opencv(o), std::invalid_argument);
  o = groundcam::to_opencv(kCases[0].camera());
  o.model = LensModel::standard;
  o.dist_rational = {0.1, 0, 0};
  EXPECT_THROW(groundcam::from_opencv(o), std::invalid_argument);
}

}  // namespace
