// How accurate pixel to ground is, measured against the geometry itself.
//
// For each camera of a table (no lens: the first version's angle chain has
// none) the ground point of every pixel of a grid over the frame, and of
// rows a hair below the horizon and either side of the nadir, is
// evaluated in quadruple precision straight from the ray-plane model of
// camera.h's conventions, on the very doubles the camera holds. Against it
// stand the Camera's ground_point and the angle chain of the library-level
// free function calc_distance (the loaded camera's row calls that function
// itself; the other rows run the same chain on their own values).
//
// The error of a ground point is its distance from the true point over the
// true slant distance from the camera. The Camera must be no less accurate
// than the chain, camera by camera, over the pixels where the chain has an
// answer (lines of sight between level and straight down): its largest
// error at most the chain's, or both within a few units in the last place.
// Beyond that it has to answer for its whole view: past the nadir too, and
// NaN just above the horizon.
#include <gtest/gtest.h>
#include <quadmath.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "chain.h"
#include "groundcam/camera.h"
#include "groundcam/groundcam.h"

namespace {

using groundcam::Camera;
using groundcam::Intrinsics;
using groundcam::Pose;
using Quad = __float128;

constexpr double kDegree = std::numbers::pi / 180;
constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Errors this small are the rounding of the result itself.
constexpr double kFewUlps = 4 * kEps;

// ---- The geometry in quadruple precision --------------------------------

// The camera's axes in the ground frame (Xw, Yw, Z up), for depression s
// and bearing g: the optical axis, the picture's right (the axis's ground
// trace turned a quarter clockwise, seen from above) and the picture's
// down (completing the right-handed frame right, down, axis).
struct QuadAxes {
  Quad a[3], r[3], d[3];
};

QuadAxes axes_of(double depression, double bearing) {
  const Quad s = depression, g = bearing;
  const Quad cs = cosq(s), ss = sinq(s), cg = cosq(g), sg = sinq(g);
  QuadAxes m;
  m.a[0] = cs * cg;
  m.a[1] = -cs * sg;
  m.a[2] = -ss;
  m.r[0] = -sg;
  m.r[1] = -cg;
  m.r[2] = 0;
  // d = a x r
  m.d[0] = m.a[1] * m.r[2] - m.a[2] * m.r[1];
  m.d[1] = m.a[2] * m.r[0] - m.a[0] * m.r[2];
  m.d[2] = m.a[0] * m.r[1] - m.a[1] * m.r[0];
  return m;
}

struct TruePoint {
  bool meets;       // the line of sight goes down
  bool chain_side;  // its vertical angle lies strictly between level and straight down
  Quad X, Y;        // where it meets the ground (x0 = y0 = 0)
  Quad slant;       // distance from the camera centre
};

// The line of sight of pixel (x, y) runs along x_n r + y_n d + a with
// x_n = (x - u0) dx / f, y_n = (v0 - y) dy / f, from C = (0, 0, H).
TruePoint true_point(const Intrinsics& in, const Pose& p, const QuadAxes& m, double x,
                     double y) {
  const Quad xn = (Quad(x) - in.u0) * in.dx / in.f;
  const Quad yn = (Quad(in.v0) - y) * in.dy / in.f;
  Quad w[3];
  for (int i = 0; i < 3; ++i) w[i] = xn * m.r[i] + yn * m.d[i] + m.a[i];
  TruePoint t{};
  t.meets = w[2] < 0;
  // The vertical plane through the axis sees this row at the depression
  // s + atan(y_n): the chain's angle, defined strictly inside (0, pi/2).
  const Quad vertical = Quad(p.depression) + atanq(yn);
  t.chain_side = vertical > 0 && vertical < acosq(Quad(0));
  if (t.meets) {
    const Quad k = Quad(p.height) / -w[2];
    t.X = k * w[0];
    t.Y = k * w[1];
    t.slant = k * sqrtq(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  }
  return t;
}

double error_of(std::pair<double, double> got, const TruePoint& t) {
  if (!std::isfinite(got.first) || !std::isfinite(got.second)) return kInf;
  const Quad ex = Quad(got.first) - t.X, ey = Quad(got.second) - t.Y;
  return static_cast<double>(sqrtq(ex * ex + ey * ey) / t.slant);
}

// ---- The cameras ----------------------------------------------------------

struct Row {
  std::string name;
  Intrinsics in;
  Pose pose;
  bool loaded = false;  // the library's loaded camera, through calc_distance
};

Intrinsics lens_free(double u0, double v0, double f, double dx, double dy, int w = 1280,
                     int h = 960) {
  return {u0, v0, f, dx, dy, w, h};
}

std::vector<Row> rows() {
  const Camera loaded = groundcam::loaded_camera();
  const Intrinsics centred = lens_free(641.5, 478.25, 2.4, 0.003, 0.003);
  return {
      {"loaded_calc_distance", loaded.intrinsics(), loaded.pose(), true},
      {"reference_cm", lens_free(640, 480, 6, 0.003, 0.003), {600, 0.5116582, 0.2267398}},
      {"steep_60", centred, {4.5, 60 * kDegree, -2.5}},
      {"steep_80", centred, {3, 80 * kDegree, 1.9}},
      {"near_straight_down", centred, {2, std::numbers::pi / 2 - 1e-3, 0.7}},
      {"straight_down", centred, {2, std::numbers::pi / 2, -1.2}},
      {"shallow_far_tele", lens_free(640.5, 480.5, 12, 0.003, 0.003), {1.5, 2 * kDegree, 0.3}},
      // Rows 1e-8 pixel below the horizon: the depth's terms cancel to
      // the last bits, where the camera's compensated depth matters.
      {"grazing_far", lens_free(639.75, 481.1, 4, 0.003, 0.003), {0.05, 0.2 * kDegree, -0.9}},
      {"level", centred, {1.2, 0, 2.8}},
      {"upward_3", centred, {1.6, -3 * kDegree, -0.4}},
      {"off_centre_principal", lens_free(150.25, 800.5, 3.6, 0.003, 0.003), {8, 4 * kDegree, -2.9}},
      // Unequal pixel pitch: the depth's row term carries dy / f.
      {"nonsquare", lens_free(655.3, 470.8, 4, 0.003, 0.0042), {2.2, 12 * kDegree, 0.9}},
      {"nonsquare_wide_steep", lens_free(612.4, 505.6, 1.8, 0.0045, 0.003),
       {5.5, 72 * kDegree, 3.1}},
  };
}

// ---- The pixels -----------------------------------------------------------

enum class Kind { kGrid, kHorizon, kNadir };

struct Pixel {
  double x, y;
  Kind kind;
};

// A 65 x 49 grid over the frame, edges included; then, wherever they cross
// the frame, rows a hair below the horizon (where the ground runs off to
// infinity) and a hair either side of the nadir row (where the ground
// point passes under the camera). The hairs run from half a pixel down to
// 1e-8 pixel in even steps of their logarithm, 400 rows of 4 columns each
// at the horizon: a row's error is one draw of the roundings, and it takes
// many rows for the largest of them to mean something.
std::vector<Pixel> pixels_of(const Row& row, std::vector<Pixel>& above_horizon) {
  const Intrinsics& in = row.in;
  std::vector<Pixel> px;
  for (int j = 0; j <= 48; ++j) {
    for (int i = 0; i <= 64; ++i) {
      px.push_back({in.width * i / 64.0, in.height * j / 48.0, Kind::kGrid});
    }
  }
  const auto hair = [](int k, int n) { return 0.5 * std::pow(2e-8, k / (n - 1.0)); };
  // Columns spread over the frame, a different four for each row.
  const auto column = [&](int k, int j) {
    const double t = j + std::fmod(k * 0.6180339887498949, 1.0);
    return in.width * t / 4;
  };
  const Quad s = row.pose.depression;
  const Quad fy = Quad(in.f) / in.dy;
  // The horizon: y_n = -tan s. The nadir: y_n = 1 / tan s.
  const Quad horizon = Quad(in.v0) + fy * tanq(s);
  if (row.pose.depression < std::numbers::pi / 2 && horizon >= 0 && horizon <= in.height) {
    constexpr int kRows = 400;
    for (int k = 0; k < kRows; ++k) {
      for (int j = 0; j < 4; ++j) {
        const double x = column(k, j);
        px.push_back({x, static_cast<double>(horizon - hair(k, kRows)), Kind::kHorizon});
        above_horizon.push_back({x, static_cast<double>(horizon + hair(k, kRows)), Kind::kHorizon});
      }
    }
  }
  if (row.pose.depression > 0) {
    const Quad nadir = Quad(in.v0) - fy / tanq(s);
    if (nadir >= 0 && nadir <= in.height) {
      constexpr int kRows = 100;
      for (int k = 0; k < kRows; ++k) {
        for (int j = 0; j < 4; ++j) {
          const double x = column(k, j);
          px.push_back({x, static_cast<double>(nadir + hair(k, kRows)), Kind::kNadir});
          px.push_back({x, static_cast<double>(nadir - hair(k, kRows)), Kind::kNadir});
        }
      }
    }
  }
  return px;
}

// Near the horizon a ground point's relative error is mostly an error of
// its distance along the ray, which a shift of the pixel's row would cause:
// the error as that shift, in units of the last place of the row, says how
// much of the input's own precision the computation lost.
double row_shift_ulps(const Intrinsics& in, const QuadAxes& m, double x, double y,
                      double relative_error) {
  const Quad xn = (Quad(x) - in.u0) * in.dx / in.f;
  const Quad yn = (Quad(in.v0) - y) * in.dy / in.f;
  const Quad k = Quad(in.dy) / in.f;  // dy_n / d(-y)
  Quad w[3], dw[3];
  for (int i = 0; i < 3; ++i) {
    w[i] = xn * m.r[i] + yn * m.d[i] + m.a[i];
    dw[i] = -k * m.d[i];
  }
  // slant = H |w| / -w_z
  const Quad ww = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
  const Quad dlog = (w[0] * dw[0] + w[1] * dw[1] + w[2] * dw[2]) / ww - dw[2] / w[2];
  const double shift = relative_error / static_cast<double>(fabsq(dlog));
  const double ulp = std::nextafter(std::fabs(y), kInf) - std::fabs(y);
  return shift / ulp;
}

// ---- The first version's chain ----------------------------------------------

// calc_distance's steps, on a camera's own values.
std::pair<double, double> chain_point(const Row& row, double x, double y) {
  const Intrinsics& in = row.in;
  try {
    if (row.loaded) return groundcam::calc_distance(x, y, groundcam::alpha, groundcam::beta);
    const groundcam::detail::Ray ray =
        groundcam::detail::pixel_ray(x, y, in.u0, in.v0, in.dx, in.dy, in.f);
    return groundcam::detail::ground_point(x, y, ray, {row.pose.bearing, row.pose.depression},
                                           in.f, row.pose.height);
  } catch (const std::exception&) {
    return {kInf, kInf};  // no answer
  }
}

Camera camera_of(const Row& row) {
  return row.loaded ? groundcam::loaded_camera() : Camera::from_pose(row.in, row.pose);
}

std::string fmt(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2e", v);
  return b;
}

std::string at(double x, double y) {
  char b[64];
  std::snprintf(b, sizeof b, "pixel (%.17g, %.17g)", x, y);
  return b;
}

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name << ": u0 " << row.in.u0 << " v0 " << row.in.v0 << " f " << row.in.f << " dx "
      << row.in.dx << " dy " << row.in.dy << " H " << row.pose.height << " depression "
      << row.pose.depression << " bearing " << row.pose.bearing;
}

class AccuracyTable : public testing::TestWithParam<Row> {};

// Per camera: the largest error of the Camera and of the chain over the
// pixels where the chain answers, the Camera's largest error over its whole
// view (pixels past the nadir included) and over the plain grid, and at the
// horizon both errors as shifts of the row. The line printed is the row of
// the accuracy table.
TEST_P(AccuracyTable, CameraIsNoLessAccurateThanTheChain) {
  const Row& row = GetParam();
  const Camera cam = camera_of(row);
  const QuadAxes m = axes_of(row.pose.depression, row.pose.bearing);
  std::vector<Pixel> above;
  const std::vector<Pixel> px = pixels_of(row, above);
  std::size_t common = 0, view = 0, unanswered = 0;
  double cam_max = 0, chain_max = 0, view_max = 0, grid_max = 0;
  double cam_shift = 0, chain_shift = 0;
  std::string cam_worst = "none", chain_worst = "none", view_worst = "none";
  for (const Pixel& p : px) {
    const TruePoint t = true_point(row.in, row.pose, m, p.x, p.y);
    const auto got = cam.ground_point(p.x, p.y);
    if (!t.meets) {
      EXPECT_TRUE(std::isnan(got.first) && std::isnan(got.second))
          << at(p.x, p.y) << " sees no ground";
      continue;
    }
    if (std::isnan(got.first) && unanswered++ < 5) {
      ADD_FAILURE() << at(p.x, p.y) << " sees the ground but gets NaN";
    }
    const double e = error_of(got, t);
    ++view;
    if (!(e <= view_max)) {
      view_max = e;
      view_worst = at(p.x, p.y);
    }
    if (p.kind == Kind::kGrid) grid_max = std::max(grid_max, e);
    if (!t.chain_side) continue;
    ++common;
    const double c = error_of(chain_point(row, p.x, p.y), t);
    if (!(e <= cam_max)) {
      cam_max = e;
      cam_worst = at(p.x, p.y);
    }
    if (!(c <= chain_max)) {
      chain_max = c;
      chain_worst = at(p.x, p.y);
    }
    if (p.kind == Kind::kHorizon) {
      cam_shift = std::max(cam_shift, row_shift_ulps(row.in, m, p.x, p.y, e));
      chain_shift = std::max(chain_shift, row_shift_ulps(row.in, m, p.x, p.y, c));
    }
  }
  for (const Pixel& p : above) {
    ASSERT_FALSE(true_point(row.in, row.pose, m, p.x, p.y).meets);
    const auto [X, Y] = cam.ground_point(p.x, p.y);
    EXPECT_TRUE(std::isnan(X) && std::isnan(Y))
        << at(p.x, p.y) << " lies above the horizon, got (" << X << ", " << Y << ")";
  }
  const bool horizon = !above.empty();
  std::printf("%-22s chain pixels %4zu  camera %s  chain %s  (%.3g x)  view pixels %4zu "
              "max %s  grid max %s  horizon row ulps: camera %s chain %s\n",
              row.name.c_str(), common, fmt(cam_max).c_str(), fmt(chain_max).c_str(),
              cam_max / chain_max, view, fmt(view_max).c_str(), fmt(grid_max).c_str(),
              horizon ? fmt(cam_shift).c_str() : "-", horizon ? fmt(chain_shift).c_str() : "-");
  ASSERT_GT(common, 1000u);
  EXPECT_EQ(unanswered, 0u);
  EXPECT_LE(cam_max, std::max(chain_max, kFewUlps))
      << "the Camera is less accurate than the chain: worst at " << cam_worst << " ("
      << cam_max << "), the chain's worst at " << chain_worst << " (" << chain_max << ")";
  // The whole frame's grid, at least half a pixel from the horizon.
  EXPECT_LE(grid_max, 1e-12) << "worst in the view at " << view_worst;
  // At the horizon the Camera gives the exact ground point of a pixel
  // within one unit in the last place of the row it was given.
  EXPECT_LE(cam_shift, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Cameras, AccuracyTable, testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

// The chain above is the free function's: on the loaded camera the steps
// give calc_distance's bits, so that what the other rows measure is what
// calc_distance would give on those cameras.
TEST(FirstChain, TheStepsAreCalcDistance) {
  const Camera loaded = groundcam::loaded_camera();
  Row steps{"steps", loaded.intrinsics(), loaded.pose(), false};
  const groundcam::detail::Angles a = groundcam::detail::axis_angles(groundcam::alpha,
                                                                     groundcam::beta);
  ASSERT_EQ(a.seta, steps.pose.depression);
  ASSERT_EQ(a.gamma, steps.pose.bearing);
  for (int j = 0; j <= 48; ++j) {
    for (int i = 0; i <= 64; ++i) {
      const double x = steps.in.width * i / 64.0 + 0.3, y = steps.in.height * j / 48.0 + 0.7;
      const auto [X, Y] = chain_point(steps, x, y);
      const auto [fX, fY] = groundcam::calc_distance(x, y, groundcam::alpha, groundcam::beta);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(X), std::bit_cast<std::uint64_t>(fX));
      ASSERT_EQ(std::bit_cast<std::uint64_t>(Y), std::bit_cast<std::uint64_t>(fY));
    }
  }
}

}  // namespace
