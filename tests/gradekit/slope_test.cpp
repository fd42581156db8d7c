// Projected slope with the worked-example camera (ground unit: metre):
// u0 = 640, v0 = 480, dx = dy = 0.003, f = 4, H = 1.5, alpha = 0.6, beta = 0.2.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include "gradekit/gradekit.h"
#include "groundcam/groundcam.h"

namespace {

constexpr double kAlpha = 0.6;
constexpr double kBeta = 0.2;
constexpr double kInf = std::numeric_limits<double>::infinity();
// tan of the double nearest pi/2: the slope of a point straight ahead.
constexpr double kStraightAhead = 1.633123935319537e16;

double bearing(double alpha, double beta) {
  return std::atan(1 / (std::tan(alpha) * std::tan(beta)));
}

// k = cot(epsilon) / sin(seta), from the bearing of the point right of the
// axis direction, in long double.
long double reference_k(double alpha, double beta, double Xw, double Yw) {
  const long double ta = std::tan(static_cast<long double>(alpha));
  const long double tb = std::tan(static_cast<long double>(beta));
  const long double gamma = std::atan(1 / (ta * tb));
  const long double seta = std::atan(1 / std::sqrt(tb * tb + 1 / (ta * ta)));
  const long double ahead = Xw * std::cos(gamma) - Yw * std::sin(gamma);
  const long double right = -Xw * std::sin(gamma) - Yw * std::cos(gamma);
  return ahead / (right * std::sin(seta));
}

// The ground point at `ahead` along the axis direction and `right` to its
// right, built with the bearing as the library computes it.
struct Ground {
  double Xw, Yw;
};
Ground from_axis_frame(double alpha, double beta, double ahead, double right) {
  const double g = bearing(alpha, beta);
  return {ahead * std::cos(g) - right * std::sin(g), -ahead * std::sin(g) - right * std::cos(g)};
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// ---- Worked values ---------------------------------------------------------

// From the worked pixels: epsilon = +-0.1777579 and seta = 0.5955689 give
// k = cot(epsilon) / sin(seta) = +-9.9223737.
TEST(WorkedSlope, PixelsRightAndLeftOfThePrincipalColumn) {
  struct {
    double x, y, k;
  } const cases[] = {{800, 100, 9.9223737}, {480, 100, -9.9223737}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pixel (" << c.x << ", " << c.y << ")");
    EXPECT_NEAR(gradekit::get_k(kAlpha, kBeta, c.x, c.y), c.k, 1e-5);
    const auto [Xw, Yw] = groundcam::calc_distance(c.x, c.y, kAlpha, kBeta);
    EXPECT_NEAR(gradekit::get_k2(kAlpha, kBeta, Xw, Yw), c.k, 1e-5);
  }
}

// A point on the axis line: v is zero and the slope is tan(pi/2), finite,
// whatever the signs of the zeros. v = +0 gives tanlamda = -0 ahead of O
// (u > 0) and +0 behind it; with denormal coordinates both products of v
// underflow, to -0 (so v = -0, tanlamda = +0) or to +0.
TEST(WorkedSlope, PointsOnTheAxisLineGiveTanOfHalfPi) {
  const double g = bearing(kAlpha, kBeta);
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct {
    const char* what;
    double Xw, Yw;
  } const cases[] = {
      {"ahead, v = +0", std::cos(g), -std::sin(g)},
      {"behind, v = +0", -std::cos(g), std::sin(g)},
      {"far ahead", 1e6 * std::cos(g), 1e6 * -std::sin(g)},
      {"v = -0, u > 0", -0.0, -tiny},
      {"v = +0 underflowing, u < 0", 0.0, tiny},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(gradekit::get_k2(kAlpha, kBeta, c.Xw, c.Yw), kStraightAhead);
  }
}

// ---- Properties --------------------------------------------------------------

struct Angles {
  double alpha, beta;
};

void PrintTo(const Angles& a, std::ostream* os) {
  *os << "alpha " << a.alpha << ", beta " << a.beta;
}

// Each property over camera angles other than the loaded ones: the slope
// operations must use the angles they are given.
class SlopeProperty : public testing::TestWithParam<Angles> {
 protected:
  // Points by (ahead, right): every side of O, steep and shallow bearings.
  static constexpr struct {
    double ahead, right;
  } kPoints[] = {{3, 1}, {2, -0.5}, {-4, 1.5}, {-1, -2}, {0.2, 5}, {10, 0.01}};

  // Rounding bound for k: v is a sum of terms of the size of the point, so
  // near the axis line its relative error grows as |ahead / right|.
  static double tolerance(double k, double ahead, double right) {
    return 1e-14 * std::fabs(k) * (1 + std::fabs(ahead / right));
  }
};

TEST_P(SlopeProperty, MatchesCotangentOverSine) {
  const auto [alpha, beta] = GetParam();
  for (const auto& p : kPoints) {
    const Ground g = from_axis_frame(alpha, beta, p.ahead, p.right);
    SCOPED_TRACE(testing::Message() << "ground (" << g.Xw << ", " << g.Yw << ")");
    const double k = gradekit::get_k2(alpha, beta, g.Xw, g.Yw);
    const double want = static_cast<double>(reference_k(alpha, beta, g.Xw, g.Yw));
    EXPECT_NEAR(k, want, tolerance(want, p.ahead, p.right));
  }
}

// Only the direction from O counts: t * P has the slope of P for any t != 0.
TEST_P(SlopeProperty, ScalingThePointKeepsTheSlope) {
  const auto [alpha, beta] = GetParam();
  for (const auto& p : kPoints) {
    const Ground g = from_axis_frame(alpha, beta, p.ahead, p.right);
    const double k = gradekit::get_k2(alpha, beta, g.Xw, g.Yw);
    for (double t : {1e-6, 0.5, 3.0, 1e6, -1.0, -0.25, -1e5}) {
      SCOPED_TRACE(testing::Message() << "ground (" << g.Xw << ", " << g.Yw << ") scaled by " << t);
      EXPECT_NEAR(gradekit::get_k2(alpha, beta, t * g.Xw, t * g.Yw), k,
                  tolerance(k, p.ahead, p.right));
    }
  }
}

// Mirroring the point in the axis line flips the sign of the slope.
TEST_P(SlopeProperty, MirroringThePointFlipsTheSign) {
  const auto [alpha, beta] = GetParam();
  for (const auto& p : kPoints) {
    SCOPED_TRACE(testing::Message() << "ahead " << p.ahead << ", right " << p.right);
    const Ground g = from_axis_frame(alpha, beta, p.ahead, p.right);
    const Ground m = from_axis_frame(alpha, beta, p.ahead, -p.right);
    const double k = gradekit::get_k2(alpha, beta, g.Xw, g.Yw);
    EXPECT_NEAR(gradekit::get_k2(alpha, beta, m.Xw, m.Yw), -k, tolerance(k, p.ahead, p.right));
    // Right of the axis, ahead of O, the image line leans right: k > 0.
    EXPECT_EQ(k > 0, (p.ahead > 0) == (p.right > 0));
  }
}

// get_k is get_k2 of the point that calc_distance gives, to the bit.
TEST_P(SlopeProperty, PixelSlopeIsGroundSlopeOfItsPoint) {
  const auto [alpha, beta] = GetParam();
  for (double x : {0.0, 100.5, 639.0, 640.0, 641.0, 1279.75, 1280.0}) {
    for (double y : {0.0, 1.0, 250.25, 480.0, 959.0, 960.0}) {
      SCOPED_TRACE(testing::Message() << "pixel (" << x << ", " << y << ")");
      const auto [Xw, Yw] = groundcam::calc_distance(x, y, alpha, beta);
      EXPECT_EQ(bits(gradekit::get_k(alpha, beta, x, y)),
                bits(gradekit::get_k2(alpha, beta, Xw, Yw)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SlopeProperty,
                         testing::Values(Angles{kAlpha, kBeta}, Angles{1.19, 1.048},
                                         Angles{-0.4, 0.9}, Angles{0.3, -1.3}, Angles{2.5, 0.7}),
                         [](const auto& info) { return "angles" + std::to_string(info.index); });

// ---- Failures ----------------------------------------------------------------

enum class Op { kPixel, kGround };
enum class Kind { kDomain, kOverflow };

struct Failure {
  const char* what;
  Op op;
  double alpha, beta, p, q;  // the point: pixel (x, y) or ground (Xw, Yw)
  Kind kind;
  const char* mentions;  // a piece of the message
};

void PrintTo(const Failure& c, std::ostream* os) { *os << c.what; }

class FailingSlope : public testing::TestWithParam<Failure> {};

TEST_P(FailingSlope, ThrowsTheDocumentedError) {
  const Failure c = GetParam();
  const auto call = [&] {
    return c.op == Op::kPixel ? gradekit::get_k(c.alpha, c.beta, c.p, c.q)
                              : gradekit::get_k2(c.alpha, c.beta, c.p, c.q);
  };
  try {
    const double k = call();
    ADD_FAILURE() << "no error, k = " << k;
  } catch (const std::domain_error& e) {
    EXPECT_EQ(c.kind, Kind::kDomain) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
  } catch (const std::overflow_error& e) {
    EXPECT_EQ(c.kind, Kind::kOverflow) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
  }
}

// The ground point across the axis, (sin gamma, cos gamma), has u exactly 0.
const double kAcross[] = {std::sin(bearing(kAlpha, kBeta)), std::cos(bearing(kAlpha, kBeta))};

INSTANTIATE_TEST_SUITE_P(
    Table, FailingSlope,
    testing::Values(
        Failure{"alpha_zero", Op::kGround, 0, kBeta, 1, 1, Kind::kDomain,
                "division by zero: gamma"},
        Failure{"beta_zero", Op::kGround, kAlpha, 0, 1, 1, Kind::kDomain,
                "tan(alpha) * tan(beta) is 0"},
        Failure{"alpha_negative_zero", Op::kGround, -0.0, kBeta, 1, 1, Kind::kDomain,
                "tan(alpha) * tan(beta) is 0"},
        // The product of the tangents is not 0, but tan(alpha)^2 underflows.
        Failure{"alpha_tiny", Op::kGround, 1e-170, 1.0, 1, 1, Kind::kDomain,
                "division by zero: seta: tan(alpha)^2 is 0"},
        Failure{"foot_point", Op::kGround, kAlpha, kBeta, 0, 0, Kind::kDomain, "u is 0"},
        Failure{"across_the_axis", Op::kGround, kAlpha, kBeta, kAcross[0], kAcross[1],
                Kind::kDomain, "u is 0"},
        Failure{"alpha_infinite", Op::kGround, kInf, kBeta, 1, 1, Kind::kDomain,
                "tan(alpha) of an infinite angle: alpha = inf"},
        Failure{"beta_minus_infinite", Op::kGround, kAlpha, -kInf, 1, 1, Kind::kDomain,
                "tan(beta) of an infinite angle: beta = -inf"},
        // groundcam gives no error for an infinite angle, only not-a-number;
        // the angles are checked before the pixel goes to calc_distance.
        Failure{"pixel_alpha_infinite", Op::kPixel, kInf, kBeta, 800, 100, Kind::kDomain,
                "infinite angle"},
        Failure{"pixel_beta_zero", Op::kPixel, kAlpha, 0, 800, 100, Kind::kDomain,
                "tan(alpha) * tan(beta) is 0"},
        // calc_distance's own error, unchanged.
        Failure{"pixel_far_outside", Op::kPixel, kAlpha, kBeta, 1e160, 100, Kind::kOverflow, "MP"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
