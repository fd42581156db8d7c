// Pixel to ground through a lens starts from the camera's table of
// undistorted directions, which reaches an eighth of the frame past each of
// its sides; pixels it does not settle (outside it, next to the lens's fold)
// take Newton's iteration from the pixel itself. Where the two paths meet,
// the answers must be as exact as anywhere else, the batch must be the
// scalar call bit for bit, and the refusals must stay.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "groundcam/camera.h"
#include "lens_cameras.h"

namespace {

using groundcam::Camera;
using groundcam::Intrinsics;
using groundcam::LensModel;
using lens_test::kDegree;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The cameras: the lens tests' own, a rational lens and a fisheye.
std::vector<std::pair<std::string, Camera>> cameras() {
  std::vector<std::pair<std::string, Camera>> c;
  for (const lens_test::LensCase& l : lens_test::cases()) c.emplace_back(l.name, l.camera());
  Intrinsics r = lens_test::wide(5 * kDegree, 1.8, 0.9, 0.001, -0.0008, 0.05);
  r.model = LensModel::rational;
  r.k4 = 2.1;
  r.k5 = 1.4;
  r.k6 = 0.2;
  c.emplace_back("rational", Camera::from_pose(r, {4.5, 45 * kDegree, 20 * kDegree}));
  Intrinsics f = lens_test::wide(5 * kDegree, 0.03, -0.008, 0, 0, 0.001);
  f.model = LensModel::fisheye;
  f.f = 1.8;
  f.k4 = -0.0001;
  c.emplace_back("fisheye", Camera::from_pose(f, {4.5, 80 * kDegree, 20 * kDegree}));
  return c;
}

// For each pixel: the batch gives the scalar call's bits; an answer leads
// back to the pixel through pixel() (the forward model, no table) within
// 1e-9 pixels; a pixel without an answer is refused by the checked call.
// Returns how many have an answer.
std::size_t check_pixels(const Camera& cam, const std::vector<double>& x,
                         const std::vector<double>& y) {
  const std::size_t n = x.size();
  std::vector<double> Xw(n), Yw(n);
  cam.ground_points(x, y, Xw, Yw, 1);
  std::size_t answered = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string at = "pixel (" + std::to_string(x[i]) + ", " + std::to_string(y[i]) + ")";
    const auto [X, Y] = cam.ground_point(x[i], y[i]);
    EXPECT_TRUE(same_bits(X, Xw[i]) && same_bits(Y, Yw[i])) << at;
    if (std::isnan(X)) {
      EXPECT_ANY_THROW(cam.ground_point_checked(x[i], y[i])) << at;
      continue;
    }
    ++answered;
    const auto [bx, by] = cam.pixel(X, Y);
    EXPECT_NEAR(bx, x[i], 1e-9) << at;
    EXPECT_NEAR(by, y[i], 1e-9) << at;
  }
  return answered;
}

// Pixels on both sides of each of the table's four edges, from a pixel's
// half to a ten-millionth of one away and on the edge itself, along the
// whole edge.
TEST(LensTable, PixelsAcrossTheTableEdgesAreExactAndTheBatchIsTheScalarCall) {
  for (const auto& [name, cam] : cameras()) {
    SCOPED_TRACE(name);
    const double w = cam.width(), h = cam.height();
    std::vector<double> x, y;
    for (const double d : {-0.5, -1e-7, 0.0, 1e-7, 0.5}) {
      for (int k = 0; k <= 64; ++k) {
        const double along_x = -w / 8 + k * (1.25 * w / 64);
        const double along_y = -h / 8 + k * (1.25 * h / 64);
        for (const double edge : {-w / 8, 9 * w / 8}) {
          x.push_back(edge + d);
          y.push_back(along_y);
        }
        for (const double edge : {-h / 8, 9 * h / 8}) {
          x.push_back(along_x);
          y.push_back(edge + d);
        }
      }
    }
    EXPECT_GT(check_pixels(cam, x, y), 0u);
  }
}

// The start undoes the radial terms by a polynomial and the tangential
// ones by fixed-point steps, whose error grows with the tangential terms'
// size times their slope: with terms twenty times an ordinary lens's (and a lens
// whose radial inverse the polynomial follows), every pixel of the frame,
// the principal point among them, still has its exact answer, through the
// table or through the iteration from the pixel.
TEST(LensTable, StrongTangentialTermsStillGiveEveryPixelItsExactAnswer) {
  for (const double p : {0.02, -0.03}) {
    SCOPED_TRACE(p);
    const Intrinsics in = lens_test::wide(5 * kDegree, -0.12, 0.03, p, -0.75 * p, -0.003);
    const Camera cam = Camera::from_pose(in, {4.5, 80 * kDegree, 20 * kDegree});
    std::vector<double> x{in.u0}, y{in.v0};
    for (int i = 0; i <= 40; ++i) {
      for (int j = 0; j <= 30; ++j) {
        x.push_back(i * (in.width / 40.0));
        y.push_back(j * (in.height / 30.0));
      }
    }
    EXPECT_EQ(check_pixels(cam, x, y), x.size());
  }
}

// The start runs in single precision: a pixel beyond the float's range
// (and one at the edge of it) must not slip through the start's range test
// as a wrong answer; batch and scalar agree, and what has no answer is
// refused. (The lens-free camera does not start from the table.)
TEST(LensTable, PixelsBeyondTheStartsSinglePrecisionRangeAreServedAsBefore) {
  for (const auto& [name, cam] : cameras()) {
    if (name == "roll_only") continue;
    SCOPED_TRACE(name);
    std::vector<double> x, y;
    for (const double far : {3.3e38, 3.5e38, 1e39, 1e300}) {
      for (const double s : {-1.0, 1.0}) {
        x.push_back(s * far);
        y.push_back(cam.height() / 2);
        x.push_back(cam.width() / 2);
        y.push_back(s * far);
      }
    }
    check_pixels(cam, x, y);
  }
}

// A barrel lens whose largest radius (0.49690 at the radius 0.74536
// without the lens, where r (1 - 0.6 r^2) turns back) lies inside the frame
// and its table: along the principal point's row and column, pixels inside
// it have their direction, those past it none.
TEST(LensTable, TheFoldInsideTheTableIsRefusedAsBefore) {
  const Intrinsics in = lens_test::wide(0, -0.6, 0, 0, 0, 0);
  const Camera cam = Camera::from_pose(in, {3, 30 * kDegree, 0});
  const double top = std::sqrt(1 / 1.8) * (1 - 0.6 / 1.8);  // r (1 - 0.6 r^2) at its top
  const double f = in.f / in.dx;  // pixels per unit of the normalised radius
  std::vector<double> x, y, radius;
  for (int k = -200; k <= 200; ++k) {
    const double r = top * (1 + k * 1e-5);
    for (const double s : {-1.0, 1.0}) {
      x.push_back(in.u0 + s * r * f);  // along the row
      y.push_back(in.v0 + 0.25);
      radius.push_back(std::hypot(s * r * f, 0.25) / f);
      x.push_back(in.u0 + 0.25);  // down the column (y grows up), below the horizon
      y.push_back(in.v0 - r * f);
      radius.push_back(std::hypot(0.25, r * f) / f);
    }
  }
  check_pixels(cam, x, y);
  std::size_t inside = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const bool answered = !std::isnan(cam.ground_point(x[i], y[i]).first);
    if (radius[i] > top * (1 + 1e-6)) {
      EXPECT_FALSE(answered) << "radius " << radius[i] << " past the largest " << top;
    } else if (radius[i] < top * (1 - 1e-4)) {
      EXPECT_TRUE(answered) << "radius " << radius[i] << " inside the largest " << top;
      ++inside;
    }
  }
  EXPECT_GT(inside, 100u);
}

// A fisheye's table undoes its lens by polynomials (theta of the radius,
// the direction's cosine and sine) where they follow it over the frame and
// its margin, with one Newton step or more, and by theta at nodes where
// they do not (theta steepening towards the largest radius just past the
// frame, or the largest radius inside it). On each kind of lens every
// pixel of the frame and its margin, the principal point among them, has
// its exact answer or is refused, and the batch is the scalar call.
struct FisheyeCase {
  const char* name;
  // The focal length and the principal point's row from the top, in pixels.
  double f_px, cy, k1, k2, k3, k4, depression_deg;
};

TEST(LensTable, FisheyesOfEveryKindGiveEveryPixelItsExactAnswer) {
  const FisheyeCase cases[] = {
      // Corners 92 degrees from the axis at the margin: one step.
      {"ordinary", 600, 478.25, 0.03, -0.008, 0.001, -0.0001, 89},
      // Corners at 125 degrees: two steps.
      {"wide", 450, 480, 0.03, -0.008, 0.001, -0.0001, 80},
      // The largest radius (150 degrees) just past the margin's corners:
      // theta steepens there beyond the polynomial.
      {"near_the_largest_radius", 420, 480, 0.03, -0.008, 0.001, -0.0001, 80},
      // The largest radius inside the frame: pixels past it have none.
      {"largest_radius_inside", 300, 480, 0.03, -0.008, 0.001, -0.0001, 80},
      // No largest radius short of pi; 139 degrees at the margin's corners.
      {"to_pi", 450, 260, -0.05, 0.01, 0, 0, 70},
  };
  for (const FisheyeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Intrinsics in = Intrinsics::from_pixels(c.f_px, c.f_px, 640, c.cy, 1280, 960);
    in.model = LensModel::fisheye;
    in.roll = 5 * kDegree;
    in.k1 = c.k1;
    in.k2 = c.k2;
    in.k3 = c.k3;
    in.k4 = c.k4;
    const Camera cam = Camera::from_pose(in, {4.5, c.depression_deg * kDegree, 20 * kDegree});
    std::vector<double> x{in.u0}, y{in.v0};
    for (int i = 0; i <= 64; ++i) {
      for (int j = 0; j <= 48; ++j) {
        x.push_back(-160 + i * (1600.0 / 64));
        y.push_back(-120 + j * (1200.0 / 48));
      }
    }
    EXPECT_GT(check_pixels(cam, x, y), x.size() / 4);
    EXPECT_FALSE(std::isnan(cam.ground_point(in.u0, in.v0).first));
  }
}

// A fisheye tilted up by 60 degrees sees the ground below it at angles
// past 90 degrees from its axis (behind the camera's plane). Down the column of the principal
// point, the pixel at distorted radius t sees the direction theta with
// theta_d(theta) = t (found here by halving in long double), at elevation
// 60 degrees - theta, which meets the ground at X = H cot(-elevation). The
// lenses: one whose largest radius lies inside the frame (theta at the
// table's nodes), and one whose polynomials follow it to 139 degrees.
TEST(LensTable, FisheyePastNinetyDegreesMeetsTheGroundWhereTheGeometrySays) {
  struct Case {
    double f_px, cy, k1, k2, k3, k4, last_deg, step_deg;
  };
  for (const Case& c : {Case{300, 480, 0.03, -0.008, 0.001, -0.0001, 140, 0.7},
                        Case{450, 260, -0.05, 0.01, 0, 0, 108, 0.25}}) {
    SCOPED_TRACE(c.f_px);
    Intrinsics in = Intrinsics::from_pixels(c.f_px, c.f_px, 640, c.cy, 1280, 960);
    in.model = LensModel::fisheye;
    in.k1 = c.k1;
    in.k2 = c.k2;
    in.k3 = c.k3;
    in.k4 = c.k4;
    const double H = 2;
    const Camera cam = Camera::from_pose(in, {H, -60 * kDegree, 0});
    const auto theta_d = [&](long double t) {
      const long double s = t * t;
      return t * (1 + s * (in.k1 + s * (in.k2 + s * (in.k3 + s * in.k4))));
    };
    std::vector<double> x, y, truth;
    for (double deg = 91; deg <= c.last_deg; deg += c.step_deg) {
      const long double theta = deg * std::numbers::pi_v<long double> / 180;
      const long double t = theta_d(theta);
      x.push_back(640);
      y.push_back(static_cast<double>(in.v0 - c.f_px * t));
      // The direction of the pixel as it was rounded to a double.
      const long double t_px = (in.v0 - static_cast<long double>(y.back())) / c.f_px;
      long double lo = 0, hi = 150 * std::numbers::pi_v<long double> / 180;
      for (int i = 0; i < 200; ++i) {
        const long double mid = (lo + hi) / 2;
        (theta_d(mid) < t_px ? lo : hi) = mid;
      }
      const long double e = 60 * std::numbers::pi_v<long double> / 180 - lo;
      truth.push_back(static_cast<double>(H * std::cos(e) / -std::sin(e)));
    }
    EXPECT_EQ(check_pixels(cam, x, y), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      const auto [X, Y] = cam.ground_point(x[i], y[i]);
      const double distance = std::hypot(truth[i], H);
      EXPECT_NEAR(X, truth[i], 1e-9 * distance) << "row " << y[i];
      EXPECT_NEAR(Y, 0, 1e-9 * distance) << "row " << y[i];
    }
  }
}

// The table is made on first use, which may come from many threads at once
// on copies of one camera: each gets the answers of a camera used from one
// thread (ThreadSanitizer runs this).
TEST(LensTable, FirstUseFromManyThreadsAtOnceGivesOneThreadsAnswers) {
  for (const auto& [name, made] : cameras()) {
    const Camera alone = made;  // shares the table with `made`, not yet made
    std::vector<double> x, y;
    for (int i = 0; i < 64; ++i) {
      x.push_back(40.0 + 19.0 * i);
      y.push_back(30.0 + 13.0 * i);
    }
    const Camera fresh = Camera::from_pose(made.intrinsics(), made.pose());
    std::vector<std::vector<double>> got(8, std::vector<double>(2 * x.size()));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t) {
      threads.emplace_back([&, t, copy = fresh] {
        for (std::size_t i = 0; i < x.size(); ++i) {
          const auto [X, Y] = copy.ground_point(x[i], y[i]);
          got[t][2 * i] = X;
          got[t][2 * i + 1] = Y;
        }
      });
    }
    for (std::thread& th : threads) th.join();
    for (std::size_t i = 0; i < x.size(); ++i) {
      const auto [X, Y] = alone.ground_point(x[i], y[i]);
      for (const auto& g : got) {
        ASSERT_TRUE(same_bits(g[2 * i], X) && same_bits(g[2 * i + 1], Y)) << name << " " << i;
      }
    }
  }
}

}  // namespace
