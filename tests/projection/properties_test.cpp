// Ground to pixel and object height on whatever camera the test runs with:
// properties that hold for any camera, and an independent OpenCV model of
// the same camera.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "projection_camera.h"
#include "groundcam/groundcam.h"

namespace {

using projection_test::Angles;
using projection_test::axis_angles;
using projection_test::CvCamera;
using projection_test::depression;
using projection_test::kFrameHeight;
using projection_test::kFrameWidth;
using Pixel = std::pair<std::int64_t, std::int64_t>;

const double kAlpha = groundcam::alpha;
const double kBeta = groundcam::beta;

std::string show(double x, double y) {
  std::ostringstream s;
  s.precision(17);
  s << "(" << x << ", " << y << ")";
  return s.str();
}

// Seen from the camera's side: in front (line of sight below the horizontal,
// not past the vertical).
bool sees_ground_in_front(double y, const Angles& a) {
  const double s = depression(y, a);
  return s > 0 && s < std::numbers::pi / 2;
}

// Reflection in the ground line through O perpendicular to the axis
// direction h = (cos gamma, -sin gamma): the part along h changes sign.
std::pair<double, double> mirrored(std::pair<double, double> P, const Angles& a) {
  const double hx = std::cos(a.gamma), hy = -std::sin(a.gamma);
  const double along = P.first * hx + P.second * hy;
  return {P.first - 2 * along * hx, P.second - 2 * along * hy};
}

double along_axis(std::pair<double, double> P, const Angles& a) {
  return P.first * std::cos(a.gamma) - P.second * std::sin(a.gamma);
}

// Pixel centres, so that the truncation of a value within rounding of the
// pixel is never in doubt. Every pixel of the frame whose line of sight meets
// the ground in front of the camera comes back.
TEST(RoundTrip, EveryPixelCentreBelowTheHorizonComesBack) {
  const Angles a = axis_angles(kAlpha, kBeta);
  std::vector<std::string> wrong;
  bool any = false;
  for (int j = 0; j < int(kFrameHeight); ++j) {
    const double y = j + 0.5;
    if (!sees_ground_in_front(y, a)) continue;
    for (int i = 0; i < int(kFrameWidth); ++i) {
      const double x = i + 0.5;
      any = true;
      const auto [Xw, Yw] = groundcam::calc_distance(x, y, kAlpha, kBeta);
      const Pixel p = groundcam::calc_distance2(Xw, Yw, kAlpha, kBeta);
      if (p != Pixel{i, j} && wrong.size() < 10) {
        wrong.push_back(show(x, y) + " -> " + show(Xw, Yw) + " -> " +
                        show(double(p.first), double(p.second)));
      }
    }
  }
  EXPECT_TRUE(any) << "no row of the frame lies below the horizon";
  EXPECT_TRUE(wrong.empty()) << testing::PrintToString(wrong);
}

// Truncation is toward zero, and nothing is clipped to the frame.
struct Truncation {
  const char* what;
  double x, y;        // pixel sent through calc_distance
  std::int64_t X, Y;  // what calc_distance2 gives back
};

void PrintTo(const Truncation& c, std::ostream* os) { *os << c.what; }

class TruncatedPixel : public testing::TestWithParam<Truncation> {};

TEST_P(TruncatedPixel, ComesBackTruncatedTowardZero) {
  const Truncation c = GetParam();
  ASSERT_TRUE(sees_ground_in_front(c.y, axis_angles(kAlpha, kBeta)));
  const auto [Xw, Yw] = groundcam::calc_distance(c.x, c.y, kAlpha, kBeta);
  EXPECT_EQ(groundcam::calc_distance2(Xw, Yw, kAlpha, kBeta), Pixel(c.X, c.Y));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TruncatedPixel,
    testing::Values(Truncation{"x_7_9", 7.9, 100.5, 7, 100},
                    Truncation{"x_minus_0_5", -0.5, 100.5, 0, 100},
                    Truncation{"y_7_9", 300.5, 7.9, 300, 7},
                    Truncation{"y_minus_0_5", 300.5, -0.5, 300, 0},
                    Truncation{"left_of_frame", -300.5, 100.5, -300, 100},
                    Truncation{"right_below_frame", 2000.5, -150.25, 2000, -150},
                    Truncation{"far_left_below", -1000.75, -700.5, -1000, -700}),
    [](const auto& info) { return std::string(info.param.what); });

// A point behind the camera is not rejected: it gets the pixel of its mirror
// image in the ground line through O perpendicular to the axis direction.
TEST(BehindTheCamera, GivesThePixelOfTheMirrorImage) {
  const Angles a = axis_angles(kAlpha, kBeta);
  for (int j = 20; j < int(kFrameHeight); j += 120) {
    const double y = j + 0.5;
    if (!sees_ground_in_front(y, a)) continue;
    for (int i = 10; i < int(kFrameWidth); i += 150) {
      const double x = i + 0.5;
      SCOPED_TRACE(show(x, y));
      const auto P = groundcam::calc_distance(x, y, kAlpha, kBeta);
      const auto Q = mirrored(P, a);
      ASSERT_GT(along_axis(P, a), 0);
      ASSERT_LT(along_axis(Q, a), 0);
      EXPECT_EQ(groundcam::calc_distance2(Q.first, Q.second, kAlpha, kBeta),
                Pixel(i, j));
    }
  }
}

// A line of sight steeper than vertical meets the ground behind O (found
// here with the OpenCV model); that point does not give its pixel back but
// the pixel of its mirror image, higher up in the image.
TEST(BehindTheCamera, SteeperThanVerticalIsNotGivenBack) {
  const Angles a = axis_angles(kAlpha, kBeta);
  const CvCamera cam(kAlpha, kBeta);
  // Rows below this one look past the vertical.
  const double vertical =
      groundcam::v0 - groundcam::f / (groundcam::dy * std::tan(a.seta));
  for (double dxp : {-300.0, 0.0, 200.0}) {
    const double x = groundcam::u0 + dxp + 0.5, y = std::floor(vertical) - 400.5;
    SCOPED_TRACE(show(x, y));
    ASSERT_GT(depression(y, a), std::numbers::pi / 2);
    const cv::Point2d G = cam.ground(x, y);
    ASSERT_LT(along_axis({G.x, G.y}, a), 0);
    const Pixel back = groundcam::calc_distance2(G.x, G.y, kAlpha, kBeta);
    EXPECT_NE(back, Pixel(std::int64_t(x), std::int64_t(y)));
    EXPECT_GT(back.second, std::int64_t(vertical));
    const auto Q = mirrored({G.x, G.y}, a);
    EXPECT_EQ(back, groundcam::calc_distance2(Q.first, Q.second, kAlpha, kBeta));
  }
}

// On the ground line through O in the axis direction epsilon is exactly 0:
// the negating branch runs with MP = 0 and the column is u0 itself.
TEST(AxisLine, EpsilonExactlyZeroGivesThePrincipalColumn) {
  const Angles a = axis_angles(kAlpha, kBeta);
  const CvCamera cam(kAlpha, kBeta);
  for (double d : {0.25 * groundcam::H, 2 * groundcam::H, 30 * groundcam::H}) {
    const double Xw = d * std::cos(a.gamma);
    double Yw = -d * std::sin(a.gamma);
    // Nudge Yw until the bearing atan2(-Yw, Xw) equals gamma to the bit.
    for (int i = 0; i < 64 && std::atan2(-Yw, Xw) != a.gamma; ++i) {
      Yw = std::nextafter(Yw, std::atan2(-Yw, Xw) > a.gamma ? 1e300 : -1e300);
    }
    SCOPED_TRACE(show(Xw, Yw));
    ASSERT_EQ(std::atan2(-Yw, Xw) - a.gamma, 0.0);
    const Pixel p = groundcam::calc_distance2(Xw, Yw, kAlpha, kBeta);
    EXPECT_EQ(p.first, std::int64_t(groundcam::u0));
    const double y = cam.project(Xw, Yw).y;
    EXPECT_NEAR(double(p.second), std::trunc(y), 0.5) << "OpenCV row " << y;
  }
}

// The same camera as an OpenCV pose. Ground points are chosen so that
// OpenCV sees them a hair inside a pixel, kOffset from its lower or its upper
// edge; the truncated pixel can then only be that pixel if calc_distance2
// agrees with OpenCV to better than kOffset before its truncation. Angles
// other than the loaded ones are used as passed.
constexpr double kOffset = 1e-6;  // pixels

struct AnglesCase {
  const char* what;
  double alpha, beta;  // NaN: the loaded value
};

void PrintTo(const AnglesCase& c, std::ostream* os) { *os << c.what; }

class AgainstOpenCV : public testing::TestWithParam<AnglesCase> {};

TEST_P(AgainstOpenCV, AgreesToWellUnderAPixel) {
  const AnglesCase c = GetParam();
  const double alpha = std::isnan(c.alpha) ? kAlpha : c.alpha;
  const double beta = std::isnan(c.beta) ? kBeta : c.beta;
  const Angles a = axis_angles(alpha, beta);
  const CvCamera cam(alpha, beta);
  ASSERT_NEAR(cam.determinant(), 1, 1e-12);
  bool any = false;
  for (int j = 0; j < int(kFrameHeight); j += 37) {
    for (int i = 0; i < int(kFrameWidth); i += 53) {
      for (double off : {kOffset, 1 - kOffset}) {
        const double x = i + off, y = j + off;
        if (!sees_ground_in_front(y, a)) continue;
        SCOPED_TRACE(show(x, y));
        const cv::Point2d G = cam.ground(x, y);
        ASSERT_GT(cam.depth(G.x, G.y), 0);
        const cv::Point2d seen = cam.project(G.x, G.y);
        ASSERT_NEAR(seen.x, x, 1e-9);
        ASSERT_NEAR(seen.y, y, 1e-9);
        any = true;
        EXPECT_EQ(groundcam::calc_distance2(G.x, G.y, alpha, beta), Pixel(i, j))
            << "ground point " << show(G.x, G.y);
      }
    }
  }
  EXPECT_TRUE(any);
}

// Test names are fixed before the camera is known: the loaded angles are
// looked up when the case runs.
constexpr double kLoaded = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, AgainstOpenCV,
    testing::Values(AnglesCase{"loaded_angles", kLoaded, kLoaded},
                    AnglesCase{"steeper", 0.9, 0.5},
                    AnglesCase{"negative_alpha", -0.7, 0.4},
                    AnglesCase{"shallow", 0.3, 0.25}),
    [](const auto& info) { return std::string(info.param.what); });

// An upright object of known height Z standing on the ground, imaged by the
// OpenCV camera: calc_height of its foot and top pixels gives Z back, also
// off the principal column (the rows do not depend on the lateral offset).
// Z = H puts the top on the horizon row, Z > H above it, Z < 0 below the foot.
TEST(Height, MeasuresAnUprightObjectSeenByOpenCV) {
  const double H = groundcam::H;
  for (const auto& [alpha, beta] : {std::pair{kAlpha, kBeta}, std::pair{0.9, 0.5}}) {
    const Angles a = axis_angles(alpha, beta);
    const CvCamera cam(alpha, beta);
    for (double yb = 10.5; yb < kFrameHeight; yb += 150) {
      if (!sees_ground_in_front(yb, a)) continue;
      for (double xb = 20.25; xb < kFrameWidth; xb += 310) {
        const cv::Point2d G = cam.ground(xb, yb);
        for (double Z : {0.1 * H, 0.6 * H, H, 1.8 * H, -0.4 * H}) {
          SCOPED_TRACE(testing::Message() << "foot " << show(xb, yb) << " Z " << Z
                                          << " angles " << alpha << ", " << beta);
          if (cam.depth(G.x, G.y, Z) <= 0) continue;  // top behind the camera
          const cv::Point2d top = cam.project(G.x, G.y, Z);
          EXPECT_NEAR(groundcam::calc_height(xb, yb, top.x, top.y, alpha, beta), Z,
                      1e-9 * H);
        }
      }
    }
  }
}

TEST(Height, EqualRowsGiveZero) {
  const Angles a = axis_angles(kAlpha, kBeta);
  for (double y : {-500.0, 0.0, 99.5, groundcam::v0, 700.25, 899.0}) {
    if (!sees_ground_in_front(y, a)) continue;
    SCOPED_TRACE(y);
    EXPECT_NEAR(groundcam::calc_height(300, y, 900, y, kAlpha, kBeta), 0,
                4 * std::numeric_limits<double>::epsilon() * groundcam::H);
  }
}

// The line of sight to a top on the horizon row does not fall at all. (The
// angles are passed, so beta may be moved by a few ulps to have such a row.)
TEST(Height, TopOnTheHorizonRowGivesHExactly) {
  const projection_test::Horizon h = projection_test::exact_horizon(kAlpha, kBeta);
  ASSERT_FALSE(std::isnan(h.y)) << "no row is exactly horizontal";
  ASSERT_NEAR(h.beta, kBeta, 1e-12);
  const Angles a = axis_angles(h.alpha, h.beta);
  for (double yb : {0.0, 250.5, 640.0}) {
    if (!sees_ground_in_front(yb, a)) continue;
    SCOPED_TRACE(yb);
    EXPECT_EQ(groundcam::calc_height(640, yb, 640, h.y, h.alpha, h.beta), groundcam::H);
    EXPECT_GT(groundcam::calc_height(640, yb, 640, h.y + 5, h.alpha, h.beta),
              groundcam::H);
  }
}

// Only the rows enter; the columns are not even looked at.
TEST(Height, ColumnsDoNotMatter) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double want = groundcam::calc_height(640, 100, 640, 200, kAlpha, kBeta);
  const std::pair<double, double> columns[] = {
      {0, 0}, {1280, -40}, {-1e9, 3e7}, {nan, inf}, {-inf, nan}};
  for (const auto& [xb, xt] : columns) {
    SCOPED_TRACE(show(xb, xt));
    EXPECT_EQ(groundcam::calc_height(xb, 100, xt, 200, kAlpha, kBeta), want);
  }
}

// The distance OM always comes from the foot's row: exchanging foot and top
// scales the height by -OM(new foot) / OM(old foot), not by -1. OM is read
// off calc_distance on the principal column.
TEST(Height, ExchangingFootAndTopIsNotJustASignChange) {
  const auto OM = [](double y) {
    const auto [Xw, Yw] = groundcam::calc_distance(groundcam::u0, y, kAlpha, kBeta);
    return std::hypot(Xw, Yw);
  };
  const std::pair<double, double> rows[] = {{100, 200}, {0, 400.5}, {-300, 50}};
  for (const auto& [y1, y2] : rows) {
    SCOPED_TRACE(show(y1, y2));
    const double up = groundcam::calc_height(0, y1, 0, y2, kAlpha, kBeta);
    const double down = groundcam::calc_height(0, y2, 0, y1, kAlpha, kBeta);
    EXPECT_GT(up, 0);
    EXPECT_LT(down, 0);
    EXPECT_GT(std::fabs(up + down), 1e-3 * std::fabs(up));
    EXPECT_NEAR(down, -up * OM(y2) / OM(y1), 1e-12 * std::fabs(down));
  }
}

}  // namespace
