// Ground to pixel and object height with the worked-example camera (ground
// unit: metre): u0 = 640, v0 = 480, dx = dy = 0.003, f = 4, H = 1.5,
// alpha = 0.6, beta = 0.2; and its failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "projection_camera.h"
#include "groundcam/groundcam.h"
#include "process.h"

namespace {

using projection_test::axis_angles;
using projection_test::CvCamera;
using Pixel = std::pair<std::int64_t, std::int64_t>;

constexpr double kAlpha = 0.6;
constexpr double kBeta = 0.2;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(WorkedExample, IsTheLoadedCamera) {
  ASSERT_EQ(groundcam::u0, 640);
  ASSERT_EQ(groundcam::v0, 480);
  ASSERT_EQ(groundcam::dx, 0.003);
  ASSERT_EQ(groundcam::dy, 0.003);
  ASSERT_EQ(groundcam::f, 4);
  ASSERT_EQ(groundcam::H, 1.5);
}

TEST(WorkedExample, GroundPointInFront) {
  EXPECT_EQ(groundcam::calc_distance2(1, -2, kAlpha, kBeta), Pixel(272, 452));
  // The untruncated pixel, from the independent OpenCV model.
  const cv::Point2d p = CvCamera(kAlpha, kBeta).project(1, -2);
  EXPECT_NEAR(p.x, 272.2437997, 5e-8);
  EXPECT_NEAR(p.y, 452.5844507, 5e-8);
}

// (-1, 2) lies behind the camera: its bearing relative to the axis is about
// -3.467, below -pi, and only a floored modulo brings that to pi - 3.467 > 0;
// a truncating remainder would keep it negative and give column 272.
TEST(WorkedExample, GroundPointBehindGetsTheMirroredColumn) {
  EXPECT_EQ(groundcam::calc_distance2(-1, 2, kAlpha, kBeta), Pixel(1007, 452));
  // Its mirror image in the line through O across the axis, in front.
  const auto a = axis_angles(kAlpha, kBeta);
  const double hx = std::cos(a.gamma), hy = -std::sin(a.gamma);
  const double along = -1 * hx + 2 * hy;
  const cv::Point2d p =
      CvCamera(kAlpha, kBeta).project(-1 - 2 * along * hx, 2 - 2 * along * hy);
  EXPECT_NEAR(p.x, 1007.7562003, 5e-8);
  EXPECT_NEAR(p.x - 640, 640 - 272.2437997, 5e-8);  // mirrored about u0
}

TEST(WorkedExample, Height) {
  EXPECT_NEAR(groundcam::calc_height(640, 100, 640, 200, kAlpha, kBeta), 0.1988244,
              5e-8);
  EXPECT_NEAR(groundcam::calc_height(640, 200, 640, 100, kAlpha, kBeta), -0.2292055,
              5e-8);
}

// The angles passed are used, not the loaded ones: exchanging them changes
// seta and so the height.
TEST(WorkedExample, HeightUsesTheAnglesPassed) {
  const double swapped = groundcam::calc_height(640, 100, 640, 200, kBeta, kAlpha);
  EXPECT_GT(std::fabs(swapped - 0.1988244), 1e-3);
  const auto a = axis_angles(kBeta, kAlpha);
  const double eta = std::atan((480 - 100) * 0.003 / 4);
  const double eta1 = std::atan((480 - 200) * 0.003 / 4);
  EXPECT_NEAR(swapped, 1.5 * (1 - std::tan(a.seta + eta1) / std::tan(a.seta + eta)),
              1e-12);
}

// tan(beta) = 0 is no failure for the height: seta is then |alpha| (for
// alpha within a quarter turn), and gamma, which would divide by it, is not
// needed.
TEST(WorkedExample, HeightWithBetaZero) {
  for (double alpha : {0.6, -0.6}) {
    SCOPED_TRACE(alpha);
    const double s = std::fabs(alpha);
    const double eta = std::atan((480 - 100) * 0.003 / 4);
    const double eta1 = std::atan((480 - 200) * 0.003 / 4);
    EXPECT_NEAR(groundcam::calc_height(640, 100, 640, 200, alpha, 0),
                1.5 * (1 - std::tan(s + eta1) / std::tan(s + eta)), 1e-12);
  }
}

// ---- Failures, in this process ----------------------------------------------

enum class Kind { domain, overflow };

struct Failure {
  const char* what;
  double Xw, Yw, alpha, beta;
  Kind kind;
  const char* mentions;  // a piece of the message
};

void PrintTo(const Failure& c, std::ostream* os) { *os << c.what; }

template <typename Call>
void expect_failure(Call call, Kind kind, const std::string& mentions) {
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const std::domain_error& e) {
    EXPECT_EQ(kind, Kind::domain) << e.what();
    EXPECT_NE(std::string(e.what()).find(mentions), std::string::npos) << e.what();
  } catch (const std::overflow_error& e) {
    EXPECT_EQ(kind, Kind::overflow) << e.what();
    EXPECT_NE(std::string(e.what()).find(mentions), std::string::npos) << e.what();
  }
}

class FailingProjection : public testing::TestWithParam<Failure> {};

TEST_P(FailingProjection, ThrowsTheDocumentedError) {
  const Failure c = GetParam();
  expect_failure([&] { groundcam::calc_distance2(c.Xw, c.Yw, c.alpha, c.beta); },
                 c.kind, c.mentions);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailingProjection,
    testing::Values(
        Failure{"alpha_zero", 1, -2, 0, kBeta, Kind::domain, "tan(alpha)^2 is 0"},
        Failure{"alpha_minus_zero", 1, -2, -0.0, kBeta, Kind::domain, "tan(alpha)"},
        Failure{"beta_zero", 1, -2, kAlpha, 0, Kind::domain,
                "tan(alpha) * tan(beta) is 0"},
        Failure{"point_below_camera", 0, 0, kAlpha, kBeta, Kind::domain,
                "the point below the camera"},
        Failure{"point_below_camera_negative_zero", -0.0, 0.0, kAlpha, kBeta,
                Kind::domain, "OM is 0"},
        // Its square underflows: d and OM are 0 although the point is not O.
        Failure{"point_next_to_O", 1e-200, 0, kAlpha, kBeta, Kind::domain, "OM is 0"},
        Failure{"Xw_nan", kNan, -2, kAlpha, kBeta, Kind::domain,
                "of ground point (nan, -2) is not finite"},
        Failure{"Yw_infinite", 1, kInf, kAlpha, kBeta, Kind::domain, "not finite"},
        Failure{"Xw_square", 1e155, -2, kAlpha, kBeta, Kind::overflow,
                "Xw^2 with Xw = 1e+155"},
        Failure{"Yw_square", 1, -1e200, kAlpha, kBeta, Kind::overflow, "Yw^2"},
        Failure{"sum_of_squares", 1e154, 1e154, kAlpha, kBeta, Kind::overflow,
                "Xw^2 + Yw^2"}),
    [](const auto& info) { return std::string(info.param.what); });

// A foot on the horizon row (depression exactly 0; beta moved by a few ulps
// to have such a row) has no distance.
TEST(FailingHeight, FootOnTheHorizonRow) {
  const projection_test::Horizon h = projection_test::exact_horizon(kAlpha, kBeta);
  ASSERT_FALSE(std::isnan(h.y)) << "no row is exactly horizontal";
  EXPECT_NEAR(h.y, 1383.54, 0.01);
  expect_failure([&] { groundcam::calc_height(640, h.y, 640, 200, h.alpha, h.beta); },
                 Kind::domain, "the foot lies on the horizon row");
  // Just beside it the foot is defined; above it OM is negative and the
  // height is computed all the same.
  for (double y : {h.y - 1e-9, h.y + 1e-9}) {
    EXPECT_TRUE(std::isfinite(groundcam::calc_height(640, y, 640, 200, h.alpha, h.beta)));
  }
}

TEST(FailingHeight, AlphaWithZeroTangent) {
  for (double alpha : {0.0, -0.0}) {
    SCOPED_TRACE(alpha);
    expect_failure([&] { groundcam::calc_height(640, 100, 640, 200, alpha, kBeta); },
                   Kind::domain, "tan(alpha)^2 is 0");
  }
}

// ---- Failures that need another camera -------------------------------------
// Each case writes the worked-example camera with one value changed and runs
// a small program linked against the library on it.

// The ground point on the axis line at distance 2 whose bearing is gamma to
// the bit: epsilon is exactly 0 and x is exactly u0, whatever u0 is.
std::pair<double, double> on_the_axis() {
  const double gamma = axis_angles(kAlpha, kBeta).gamma;
  const double Xw = 2 * std::cos(gamma);
  double Yw = -2 * std::sin(gamma);
  for (int i = 0; i < 64 && std::atan2(-Yw, Xw) != gamma; ++i) {
    Yw = std::nextafter(Yw, std::atan2(-Yw, Xw) > gamma ? 1e300 : -1e300);
  }
  return {Xw, Yw};
}

std::string text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string camera_with(const std::string& what, const std::string& name,
                        const std::string& value) {
  std::ifstream in(std::string(TEST_CAMERAS) + "/worked-example.cfg");
  std::ostringstream out;
  bool replaced = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + " =", 0) == 0) {
      line = name + " = " + value;
      replaced = true;
    }
    out << line << "\n";
  }
  EXPECT_TRUE(replaced) << name;
  const std::string path = testing::TempDir() + "projection-" + what + ".cfg";
  std::ofstream(path) << out.str();
  return path;
}

struct CameraCase {
  const char* what;
  const char* name;   // the camera value changed ...
  const char* value;  // ... to this
  const char* op;     // "distance2" at the ground point, "height" rows 100, 200
  bool axis;          // distance2 at the point on the axis line, else (1, -2)
  const char* out;       // start of the program's output
  const char* mentions;  // and a piece of it
};

void PrintTo(const CameraCase& c, std::ostream* os) { *os << c.what; }

class OtherCamera : public testing::TestWithParam<CameraCase> {};

TEST_P(OtherCamera, GivesTheDocumentedOutcome) {
  const CameraCase c = GetParam();
  ASSERT_EQ(std::atan2(-on_the_axis().second, on_the_axis().first),
            axis_angles(kAlpha, kBeta).gamma);
  std::vector<std::string> argv{PROJECTION_PROBE, c.op};
  if (std::string(c.op) == "distance2") {
    const auto [Xw, Yw] = c.axis ? on_the_axis() : std::pair{1.0, -2.0};
    argv.insert(argv.end(), {text(Xw), text(Yw)});
  } else {
    argv.insert(argv.end(), {"640", "100", "640", "200"});
  }
  argv.insert(argv.end(), {text(kAlpha), text(kBeta)});
  const auto r = testing_support::run(
      argv, {{"GROUNDCAM_CALIBRATION", camera_with(c.what, c.name, c.value)}});
  const bool ok = std::string(c.out).find("_error: ") == std::string::npos;
  EXPECT_EQ(r.status, ok ? 0 : 1) << r.out << r.err;
  EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out << r.err;
  EXPECT_NE(r.out.find(c.mentions), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OtherCamera,
    testing::Values(
        CameraCase{"zero_height", "H", "0", "distance2", false,
                   "domain_error: division by zero: Xp = ", "H is 0"},
        CameraCase{"zero_dx", "dx", "0", "distance2", false,
                   "domain_error: division by zero: x = Xp / dx + u0", "dx is 0"},
        CameraCase{"zero_dy", "dy", "0", "distance2", false,
                   "domain_error: division by zero: y = -Yp / dy + v0", "dy is 0"},
        CameraCase{"zero_focal_height", "f", "0", "height", false,
                   "domain_error: division by zero: eta = atan(Yp / f)", "f is 0"},
        // So fine a pitch that the pixel leaves the range of std::int64_t:
        // x = -367.76 * 0.003 / 1e-20, y = -27.42 * 0.003 / 1e-21.
        CameraCase{"fine_dx", "dx", "1e-20", "distance2", false,
                   "overflow_error: pixel x = -1103268600883",
                   "lies outside the range of std::int64_t"},
        CameraCase{"fine_dy", "dy", "1e-21", "distance2", false,
                   "overflow_error: pixel y = -822466477601",
                   "lies outside the range of std::int64_t"},
        CameraCase{"subnormal_dy", "dy", "5e-324", "distance2", false,
                   "domain_error: pixel y = -inf", "is not finite"},
        // On the axis line x is u0 exactly: the edges of std::int64_t.
        CameraCase{"u0_largest_below_2p63", "u0", "9223372036854774784", "distance2",
                   true, "9223372036854774784 ", " "},
        CameraCase{"u0_2p63", "u0", "9223372036854775808", "distance2", true,
                   "overflow_error: pixel x = 9223372036854775808",
                   "lies outside the range of std::int64_t"},
        CameraCase{"u0_minus_2p63", "u0", "-9223372036854775808", "distance2", true,
                   "-9223372036854775808 ", " "},
        CameraCase{"u0_below_minus_2p63", "u0", "-9223372036854777856", "distance2",
                   true, "overflow_error: pixel x = -9223372036854777856",
                   "lies outside the range of std::int64_t"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
