// Pixel to ground with the worked-example camera (ground unit: metre):
// u0 = 640, v0 = 480, dx = dy = 0.003, f = 4, H = 1.5, alpha = 0.6, beta = 0.2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include "groundcam/groundcam.h"
#include "process.h"

namespace {

constexpr double kAlpha = 0.6;
constexpr double kBeta = 0.2;

// The axis angles, written out independently of the library.
double bearing() { return std::atan(1 / (std::tan(kAlpha) * std::tan(kBeta))); }
double depression() {
  const double tb = std::tan(kBeta), ta = std::tan(kAlpha);
  return std::atan(1 / std::sqrt(tb * tb + 1 / (ta * ta)));
}

TEST(LoadedCamera, HoldsTheCalibrationFileValues) {
  EXPECT_EQ(groundcam::u0, 640);
  EXPECT_EQ(groundcam::v0, 480);
  EXPECT_EQ(groundcam::dx, 0.003);
  EXPECT_EQ(groundcam::dy, 0.003);
  EXPECT_EQ(groundcam::f, 4);
  EXPECT_EQ(groundcam::H, 1.5);
  EXPECT_EQ(groundcam::alpha, 0.6);
  EXPECT_EQ(groundcam::beta, 0.2);
  EXPECT_EQ(groundcam::model.H, groundcam::H);
}

TEST(WorkedExample, AxisAngles) {
  EXPECT_NEAR(bearing(), 1.4329939, 5e-8);
  EXPECT_NEAR(depression(), 0.5955689, 5e-8);
}

struct Worked {
  double x, y, Xw, Yw;
};

void PrintTo(const Worked& w, std::ostream* os) {
  *os << "pixel (" << w.x << ", " << w.y << ")";
}

class WorkedPixel : public testing::TestWithParam<Worked> {};

TEST_P(WorkedPixel, GivesTheWorkedGroundPoint) {
  const Worked w = GetParam();
  const auto [Xw, Yw] = groundcam::calc_distance(w.x, w.y, kAlpha, kBeta);
  EXPECT_NEAR(Xw, w.Xw, 5e-8);
  EXPECT_NEAR(Yw, w.Yw, 5e-8);
}

INSTANTIATE_TEST_SUITE_P(Table, WorkedPixel,
                         testing::Values(Worked{640, 480, 0.3040651, -2.1925439},
                                         Worked{800, 100, -0.0510250, -1.2763698},
                                         Worked{480, 100, 0.3964367, -1.2143152}),
                         [](const auto& info) {
                           return "x" + std::to_string(int(info.param.x)) + "_y" +
                                  std::to_string(int(info.param.y));
                         });

// At the principal pixel every offset vanishes: the point lies at OM along the
// axis direction, to the bit.
TEST(Geometry, PrincipalPixelLiesOnTheAxisAtOM) {
  const double OM = groundcam::H / std::tan(depression());
  EXPECT_NEAR(OM, 2.2135276, 5e-8);
  const auto [Xw, Yw] = groundcam::calc_distance(640, 480, kAlpha, kBeta);
  EXPECT_EQ(Xw, OM * std::cos(bearing()));
  EXPECT_EQ(Yw, -OM * std::sin(bearing()));
}

// A pixel of the principal column sees the ground line through O in the axis
// direction, at the distance OM of its row.
TEST(Geometry, PrincipalColumnLiesOnTheAxisLine) {
  for (double y : {0.0, 100.0, 479.5, 960.0, 1300.0}) {
    SCOPED_TRACE(y);
    const double eta = std::atan(-(y - 480) * 0.003 / 4);
    const double OM = 1.5 / std::tan(depression() + eta);
    const auto [Xw, Yw] = groundcam::calc_distance(640, y, kAlpha, kBeta);
    EXPECT_EQ(Xw, OM * std::cos(bearing()));
    EXPECT_EQ(Yw, -OM * std::sin(bearing()));
  }
}

// Pixels at equal distances left and right of u0 on one row see points that
// are mirror images in the axis line: equal distance from O, equal component
// along the axis direction, opposite component across it.
TEST(Geometry, MirrorPixelsSeeMirrorPoints) {
  const double ax = std::cos(bearing()), ay = -std::sin(bearing());
  for (double y : {0.0, 100.0, 700.0}) {
    for (double off : {1.0, 160.0, 640.0}) {
      SCOPED_TRACE(testing::Message() << "y " << y << " offset " << off);
      const auto [X1, Y1] = groundcam::calc_distance(640 + off, y, kAlpha, kBeta);
      const auto [X2, Y2] = groundcam::calc_distance(640 - off, y, kAlpha, kBeta);
      const double scale = std::hypot(X1, Y1);
      EXPECT_NEAR(std::hypot(X1, Y1), std::hypot(X2, Y2), 1e-14 * scale);
      EXPECT_NEAR(X1 * ax + Y1 * ay, X2 * ax + Y2 * ay, 1e-14 * scale);
      EXPECT_NEAR(X1 * ay - Y1 * ax, -(X2 * ay - Y2 * ax), 1e-14 * scale);
      // Right of the principal column lies clockwise of the axis, seen from
      // above.
      EXPECT_GT(X1 * ay - Y1 * ax, 0);
    }
  }
}

// Above the horizon row (y > 1383.54 here) the line of sight rises; the
// result is the point of that line mirrored in the horizontal plane, which
// lies in front of the camera at H / tan(|seta + eta|).
TEST(Geometry, AboveTheHorizonGivesTheMirroredPoint) {
  const long double seta = depression(), gamma = bearing();
  for (double x : {640.0, 900.0, 100.0}) {
    for (double y : {1400.0, 2000.0, 5000.0}) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
      const long double Xp = (x - 640) * 0.003L, Yp = (480 - y) * 0.003L;
      const long double angle = std::fabs(seta + std::atan(Yp / 4));
      const long double OM = 1.5L / std::tan(angle);
      const long double MP = 1.5L * Xp / (std::sqrt(16 + Yp * Yp) * std::sin(angle));
      const long double d = std::hypot(OM, MP);
      const long double bearing_of_P = gamma + std::atan(MP / OM);
      const auto [Xw, Yw] = groundcam::calc_distance(x, y, kAlpha, kBeta);
      EXPECT_NEAR(Xw, static_cast<double>(d * std::cos(bearing_of_P)), 1e-12 * d);
      EXPECT_NEAR(Yw, static_cast<double>(-d * std::sin(bearing_of_P)), 1e-12 * d);
    }
  }
}

// Nothing but a zero divisor and an overflowing square is rejected.
TEST(Failures, NonFiniteInputIsNotRejected) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto [Xw, Yw] = groundcam::calc_distance(nan, 100, kAlpha, kBeta);
  EXPECT_TRUE(std::isnan(Xw));
  EXPECT_TRUE(std::isnan(Yw));
  EXPECT_NO_THROW(groundcam::calc_distance(800, 100, nan, kBeta));
}

struct Failure {
  const char* what;
  double x, y, alpha, beta;
  bool overflow;           // std::overflow_error, else std::domain_error
  const char* mentions;    // a piece of the message
};

void PrintTo(const Failure& c, std::ostream* os) { *os << c.what; }

class FailingCall : public testing::TestWithParam<Failure> {};

TEST_P(FailingCall, ThrowsTheDocumentedError) {
  const Failure c = GetParam();
  try {
    groundcam::calc_distance(c.x, c.y, c.alpha, c.beta);
    ADD_FAILURE() << "no error";
  } catch (const std::domain_error& e) {
    EXPECT_FALSE(c.overflow) << e.what();
    EXPECT_NE(std::string(e.what()).find("division by zero"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
  } catch (const std::overflow_error& e) {
    EXPECT_TRUE(c.overflow) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailingCall,
    testing::Values(
        Failure{"alpha0", 800, 100, 0, kBeta, false, "gamma"},
        Failure{"beta0", 800, 100, kAlpha, 0, false, "gamma"},
        Failure{"negzero", 800, 100, -0.0, kBeta, false, "tan(alpha) * tan(beta)"},
        Failure{"hugeX", 1e160, 100, kAlpha, kBeta, true, "MP"},
        Failure{"hugeY", 800, -1e160, kAlpha, kBeta, true, "Yp"}),
    [](const auto& info) { return std::string(info.param.what); });

// Failures that need another camera run in a program of their own.
struct CameraFailure {
  const char* camera;
  double x, y;
  const char* mentions;
};

void PrintTo(const CameraFailure& c, std::ostream* os) { *os << c.camera; }

class FailingCamera : public testing::TestWithParam<CameraFailure> {};

TEST_P(FailingCamera, ReportsDivisionByZero) {
  const CameraFailure c = GetParam();
  char x[32], y[32];
  std::snprintf(x, sizeof x, "%.17g", c.x);
  std::snprintf(y, sizeof y, "%.17g", c.y);
  const auto r = testing_support::run(
      {RANGING_PROBE, x, y, "0.6", "0.2"},
      {{"GROUNDCAM_CALIBRATION",
        std::string(TEST_CAMERAS "/") + c.camera}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.rfind("domain_error: division by zero", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(c.mentions), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailingCamera,
    testing::Values(CameraFailure{"zero-focal.cfg", 800, 100, "f is 0"},
                    CameraFailure{"zero-height.cfg", 800, 100, "OM is 0"},
                    // v0 + f * tan(seta) / dy, where sin(seta + eta) is 0.
                    CameraFailure{"horizon-row.cfg", 800, 703.53515684535216,
                                  "horizon row"}),
    [](const auto& info) {
      std::string name = info.param.camera;
      return name.substr(0, name.find('-')) + "_" +
             name.substr(name.find('-') + 1, name.find('.') - name.find('-') - 1);
    });

TEST(FailingCamera, RowsBesideTheHorizonAreDefined) {
  const double row = 703.53515684535216;
  for (double y : {std::nextafter(row, 0.0), std::nextafter(row, 1e9)}) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", y);
    const auto r = testing_support::run(
        {RANGING_PROBE, "800", text, "0.6", "0.2"},
        {{"GROUNDCAM_CALIBRATION",
          std::string(TEST_CAMERAS "/") + "horizon-row.cfg"}});
    EXPECT_EQ(r.status, 0) << text << ": " << r.out;
  }
}

}  // namespace
