// The fisheye's angle from the axis (projective.h's angle_from_axis, the
// branch-free arc tangent the batches vectorise) against the long double
// arc tangent, in units in the last place of the double result; and the
// fisheye's distorted position in doubles against the same formula in long
// double (the template's own number-type path, std::atan2 on long double).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "groundcam/camera.h"
#include "projective.h"

namespace {

using groundcam::detail::angle_from_axis;
using groundcam::detail::Distortion;
using groundcam::detail::fisheye_distort;

// |got - exact| in units of the last place of the double nearest exact.
double ulps(double got, long double exact) {
  const double near = static_cast<double>(exact);
  const double ulp = std::nextafter(std::fabs(near), std::numeric_limits<double>::infinity()) -
                     std::fabs(near);
  return static_cast<double>(std::fabs(static_cast<long double>(got) - exact) / ulp);
}

constexpr double kBound = 2.0;  // measured: 1.54 at worst (printed by the sweep)

struct Case {
  const char* name;
  double rho, cz;
};

// Each region of the reduction, its edges, and the magnitudes at the ends
// of the double range.
const Case kCases[] = {
    {"tiny_rho", 1e-300, 1.0},
    {"subnormal_rho", 4.9e-324, 1.0},
    {"rho_subnormal_both", 3e-310, 2e-310},
    {"equal", 1.0, 1.0},
    {"equal_huge", 8e307, 8e307},  // both below 2^1023, where lo + hi stays finite
    {"equal_tiny", 1e-300, 1e-300},
    {"near_diagonal", 1.0, 1.0000000000000002},
    {"reduction_edge", 0.66, 1.0},
    {"reduction_edge_above", 0.66000000000000014, 1.0},
    {"ninety", 1.0, 0.0},
    {"ninety_minus_zero", 1.0, -0.0},
    {"past_ninety", 1.0, -1e-9},
    {"behind_diagonal", 1.0, -1.0},
    {"behind_reduction_edge", 0.66, -1.0},
    {"near_pi", 1e-8, -1.0},
    {"pi_tiny_rho", 1e-300, -1.0},
    {"huge_rho", 1e308, 3.0},
    {"huge_cz", 3.0, -1e308},
    {"huge_both", 1.7e308, 0.9e308},
    {"tiny_cz", 1.0, 1e-300},
    {"mixed_scales", 1e200, 1e-200},
};

class ArcTangentCase : public testing::TestWithParam<Case> {};

TEST_P(ArcTangentCase, WithinTwoUlpsOfLongDouble) {
  const Case c = GetParam();
  const long double exact = std::atan2(static_cast<long double>(c.rho), static_cast<long double>(c.cz));
  const double got = angle_from_axis(c.rho, c.cz);
  EXPECT_LE(ulps(got, exact), kBound) << "got " << got << ", exact " << static_cast<double>(exact);
}

INSTANTIATE_TEST_SUITE_P(Regions, ArcTangentCase, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The limits: straight ahead, straight behind, infinite inputs, NaN.
TEST(ArcTangent, Limits) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(angle_from_axis(0.0, 1.0), 0.0);
  EXPECT_EQ(angle_from_axis(0.0, -1.0), std::numbers::pi);
  EXPECT_EQ(angle_from_axis(kInf, 1.0), std::numbers::pi / 2);
  EXPECT_EQ(angle_from_axis(1.0, kInf), 0.0);
  EXPECT_EQ(angle_from_axis(1.0, -kInf), std::numbers::pi);
  EXPECT_TRUE(std::isnan(angle_from_axis(std::nan(""), 1.0)));
  EXPECT_TRUE(std::isnan(angle_from_axis(1.0, std::nan(""))));
}

// Random directions over the whole (0, pi], by bands of the angle that
// cover each region and its edges, magnitudes from 2^-60 to 2^60.
TEST(ArcTangent, SweepWithinTwoUlps) {
  struct Band {
    double from, to;
  };
  const Band bands[] = {{0, 3.14159265358979}, {0, 1e-3},   {0.55, 0.62}, {0.7, 0.9},
                        {1.5, 1.65},           {2.2, 2.6},  {3.1, 3.14159265358979}};
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> scale(-60, 60);
  double worst = 0;
  for (const Band& b : bands) {
    std::uniform_real_distribution<double> angle(b.from, b.to);
    for (int i = 0; i < 200000; ++i) {
      const double t = angle(gen), m = std::exp2(scale(gen));
      const double rho = m * std::sin(t), cz = m * std::cos(t);
      if (!(rho > 0)) continue;
      const long double exact = std::atan2(static_cast<long double>(rho), static_cast<long double>(cz));
      const double e = ulps(angle_from_axis(rho, cz), exact);
      worst = std::fmax(worst, e);
      ASSERT_LE(e, kBound) << "rho " << rho << ", cz " << cz;
    }
  }
  std::printf("angle_from_axis: worst %.3f ulp\n", worst);
}

// The fisheye's distorted position of camera-frame directions in doubles
// against the same formula in long double, relative to the position's
// size: the arc tangent's 2 ulps carried through theta_d / rho.
TEST(FisheyeDistort, DoublesAgainstLongDouble) {
  const Distortion k{-0.05, 0.01, 0, 0, -0.003, 0.0005, 0, 0, groundcam::LensModel::fisheye};
  struct Dir {
    double x, y, z;
  };
  const Dir dirs[] = {{1e-9, 0, 1},     {0.3, -0.2, 1},   {1, 1, 1},    {2, -0.5, 0.1},
                      {1, 0.5, 0},      {0.7, 0.2, -0.4}, {0.01, 0, -1}, {-3, 4, -2},
                      {1e-5, 1e-5, 1e5}, {1e150, 1e150, 1e150}};
  for (const Dir& d : dirs) {
    double xd = 0, yd = 0;
    const double theta = fisheye_distort(k, d.x, d.y, d.z, xd, yd);
    long double xl = 0, yl = 0;
    const long double thetal =
        fisheye_distort<long double>(k, d.x, d.y, d.z, xl, yl);
    EXPECT_LE(ulps(theta, thetal), kBound) << d.x << " " << d.y << " " << d.z;
    const long double size = std::hypot(xl, yl);
    const long double tol = 16 * std::numeric_limits<double>::epsilon() * size;
    EXPECT_LE(std::fabs(xd - xl), tol) << d.x << " " << d.y << " " << d.z;
    EXPECT_LE(std::fabs(yd - yl), tol) << d.x << " " << d.y << " " << d.z;
  }
  // On the axis: the pinhole's 0 and theta 0 in front, pi behind.
  double xd = 1, yd = 1;
  EXPECT_EQ(fisheye_distort(k, 0.0, 0.0, 2.0, xd, yd), 0.0);
  EXPECT_EQ(xd, 0.0);
  EXPECT_EQ(yd, 0.0);
  EXPECT_EQ(fisheye_distort(k, 0.0, 0.0, -2.0, xd, yd), std::numbers::pi);
}

// The batch (on this machine its widest clone) gives the scalar call's
// bits for every ground point of a fisheye looking up by 30 degrees, so
// that much of the ground lies behind its plane: a grid out to 1e6 camera
// heights in every direction, the points under the camera and along its
// axis, the fold, huge and non-finite coordinates.
TEST(FisheyeBatch, ScalarBitsOverTheWholeGround) {
  groundcam::Intrinsics in = groundcam::Intrinsics::from_pixels(300, 300, 640, 480, 1280, 960);
  in.model = groundcam::LensModel::fisheye;
  in.k1 = 0.03;
  in.k2 = -0.008;
  in.k3 = 0.001;
  in.k4 = -0.0001;
  in.roll = 0.1;
  const double H = 2;
  const groundcam::Camera cam =
      groundcam::Camera::from_pose(in, {H, -30 * std::numbers::pi / 180, 0.4, 3, -1});
  std::vector<double> X, Y;
  for (int i = -60; i <= 60; ++i) {
    for (int j = -60; j <= 60; ++j) {
      const double sx = i < 0 ? -1 : 1, sy = j < 0 ? -1 : 1;
      X.push_back(3 + sx * H * std::pow(10.0, std::abs(i) / 10.0 - 1) * (i != 0));
      Y.push_back(-1 + sy * H * std::pow(10.0, std::abs(j) / 10.0 - 1) * (j != 0));
    }
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double extremes[] = {1e300, -1e300, 1e154, 5e-324, kInf, -kInf, std::nan("")};
  for (double e : extremes) {
    X.push_back(e);
    Y.push_back(0);
    X.push_back(3);
    Y.push_back(e);
  }
  std::vector<double> u(X.size()), v(X.size());
  cam.pixels(X, Y, u, v, 1);
  const auto same = [](double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  };
  std::size_t imaged = 0, refused = 0;
  for (std::size_t i = 0; i < X.size(); ++i) {
    const auto [a, b] = cam.pixel(X[i], Y[i]);
    ASSERT_TRUE(same(a, u[i]) && same(b, v[i])) << X[i] << " " << Y[i];
    (std::isnan(a) ? refused : imaged) += 1;
  }
  EXPECT_GT(imaged, 1000u);
  EXPECT_GT(refused, 10u);
}

}  // namespace
