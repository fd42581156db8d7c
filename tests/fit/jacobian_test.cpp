// The control points' derivatives in plain doubles (fit_jacobian.h) against
// automatic differentiation of the Camera's forward function itself, on a
// table of cameras: with and without lens, roll, site position and focal
// length among the fitted values; and their residuals against the forward
// function in doubles, to the bit.
#include <gtest/gtest.h>

#include <ceres/jet.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fit_chain.h"
#include "fit_jacobian.h"
#include "fit_support.h"
#include "groundcam/fit.h"

namespace {

namespace fd = groundcam::fit_detail;
using fit_support::deg;
using groundcam::ControlPoint;

// One camera and the choice of fitted values. roll is the angle the camera really has and fit_roll
// whether it gets a column in the Jacobian; a roll that is not 0 may also be held.
struct JacobianCase {
  std::string name;
  groundcam::LensModel model;
  bool lens;      // distortion coefficients not 0
  double roll;    // radians
  bool fit_roll;
  bool position;  // x0, y0 fitted
  bool focal;     // f fitted
  double height, depression, bearing, x0, y0;
};

std::ostream& operator<<(std::ostream& os, const JacobianCase& c) { return os << c.name; }

// The fixed part of the camera as the fit forms it from its intrinsics.
fd::Fixed fixed_of(const JacobianCase& t) {
  // Principal point and pixel pitches; the rest is filled in below, and f is left to the parameter
  // vector.
  fd::Fixed c{641.3, 478.9, 0.0037, 0.0037};
  c.model = t.model;
  if (t.lens && t.model == groundcam::LensModel::rational) {
    c.k1 = 1.8, c.k2 = 0.9, c.p1 = 0.001, c.p2 = -0.0008, c.k3 = 0.05;
    c.k4 = 2.1, c.k5 = 1.4, c.k6 = 0.2;
  } else if (t.lens) {
    c.k1 = -0.2871, c.k2 = 0.0932, c.p1 = 0.00071, c.p2 = -0.00042, c.k3 = -0.0128;
  }
  c.distorted = t.lens;
  // A fitted roll needs the rolled path even at an angle of 0, because the derivative by roll does
  // not vanish there.
  c.rolled = t.fit_roll || t.roll != 0;
  // Comes after the model and the coefficients are set, since lens_of reads them from c.
  c.fold_r2 = groundcam::detail::first_fold(fd::lens_of(c, 1));
  return c;
}

class PlainJacobian : public ::testing::TestWithParam<JacobianCase> {};

TEST_P(PlainJacobian, MatchesAutomaticDerivativesOfTheForwardFunction) {
  const JacobianCase& t = GetParam();
  const fd::Fixed c = fixed_of(t);
  const double f = 3.0;
  const double p[fd::kParams] = {t.height, t.depression, t.bearing, t.x0, t.y0, f, t.roll};
  // Maps column j of the Jacobian to a parameter slot. Columns follow this order, so with focal
  // and roll but no position the slots are height, depression, bearing, f, roll.
  std::vector<int> index{fd::kHeight, fd::kDepression, fd::kBearing};
  if (t.position) index.insert(index.end(), {fd::kX0, fd::kY0});
  if (t.focal) index.push_back(fd::kFocal);
  if (t.fit_roll) index.push_back(fd::kRoll);
  const int n = static_cast<int>(index.size());

  // Ground points under pixels spread over the frame.
  std::vector<ControlPoint> pts;
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> ux(40, 1240), uy(40, 920);
  // Pixels that do not see the ground are drawn again, so a camera whose frame reaches above the
  // horizon still ends up with 40 points.
  while (pts.size() < 40) {
    const double x = ux(rng), y = uy(rng);
    if (!fd::sees_ground(p, c, x, y, 1e-3)) continue;
    double X, Y;
    fd::ground(p, c, x, y, &X, &Y);
    // The measured pixel is moved off the projected one so that the residuals are not 0: about
    // -0.3 / 0.7 = -0.43 in x and 0.2 / 0.7 = 0.29 in y. A wrong sign or a lost weight then shows.
    pts.push_back({x + 0.3, y - 0.2, X, Y});
  }
  const double weight = 1 / 0.7;
  std::vector<double> r(2 * pts.size()), J(2 * pts.size() * static_cast<std::size_t>(n));
  ASSERT_TRUE(fd::control_residuals(p, c, pts, weight, index.data(), n, r.data(), J.data()));

  using Jet = ceres::Jet<double, fd::kParams>;
  Jet pj[fd::kParams];
  // Seeds parameter k with derivative 1 in slot k, so v[k] of a result is its partial derivative
  // by that parameter. All slots are seeded, and index picks the columns later.
  for (int k = 0; k < fd::kParams; ++k) pj[k] = Jet(p[k], k);
  std::vector<double> want(J.size());
  std::vector<double> column(static_cast<std::size_t>(n), 0.0);  // largest |entry|
  for (std::size_t i = 0; i < pts.size(); ++i) {
    double x, y;
    ASSERT_TRUE(fd::project(p, c, pts[i].Xw, pts[i].Yw, &x, &y));
    // Bitwise equality depends on the order of operations: subtract first, then multiply by the
    // weight.
    EXPECT_EQ(r[2 * i], (x - pts[i].x) * weight) << "point " << i;
    EXPECT_EQ(r[2 * i + 1], (y - pts[i].y) * weight) << "point " << i;
    Jet jx, jy;
    // The ground coordinates enter as constants with zero derivatives, since they are not fitted.
    ASSERT_TRUE(fd::project(pj, c, Jet(pts[i].Xw), Jet(pts[i].Yw), &jx, &jy));
    for (std::size_t j = 0; j < column.size(); ++j) {
      const auto k = static_cast<std::size_t>(index[j]);
      // Rows alternate x and y, n entries each: with n = 5, point 3 and column 2, the x entry is
      // at 32 and the y entry at 37.
      want[2 * i * column.size() + j] = jx.v[k] * weight;
      want[(2 * i + 1) * column.size() + j] = jy.v[k] * weight;
      column[j] = std::max({column[j], std::fabs(jx.v[k] * weight), std::fabs(jy.v[k] * weight)});
    }
  }
  double worst = 0;
  for (std::size_t e = 0; e < J.size(); ++e) {
    // Undoes that layout: for e = 37 and n = 5, column 2 and row 7, which is point 3, y.
    const std::size_t j = e % column.size();
    // Relative to the entry, with a floor at a millionth of the column's
    // largest where an entry passes through 0.
    const double scale = std::max(std::fabs(want[e]), 1e-6 * column[j]);
    worst = std::max(worst, std::fabs(J[e] - want[e]) / scale);
    EXPECT_LE(std::fabs(J[e] - want[e]), 1e-9 * scale)
        << "point " << e / column.size() / 2 << (e / column.size() % 2 == 0 ? " x" : " y")
        << " by value " << index[j] << ": " << J[e] << " against " << want[e];
  }
  std::ostringstream text;
  text << std::scientific << worst;
  // Goes into the test report and does not affect the verdict. Scientific notation keeps an error
  // such as 1e-12 from printing as 0.000000.
  RecordProperty("worst_relative_error", text.str());
}

// The instantiated suite is called Cameras/PlainJacobian, so this plain test does not use the
// fixture of that name.
TEST(PlainJacobian, FisheyeIsLeftToAutomaticDerivatives) {
  fd::Fixed c{640, 480, 0.003, 0.003};
  c.model = groundcam::LensModel::fisheye;
  c.distorted = true;
  EXPECT_FALSE(fd::has_plain_jacobian(c));
  const double p[fd::kParams] = {5, 0.6, 0.1, 0, 0, 1.1, 0};
  const std::vector<ControlPoint> pts{{600, 300, 3, 1}};
  const int index[1] = {fd::kHeight};
  double r[2], J[2];
  // A caller has to ask has_plain_jacobian first: an unsupported lens is an exception, not a false
  // return.
  EXPECT_THROW(fd::control_residuals(p, c, pts, 1, index, 1, r, J), std::logic_error);
}

using groundcam::LensModel;
// The last row looks 85 degrees down, so the nadir is 5 degrees below the axis, while the lowest
// sampled rows reach about 28 degrees below it, lens aside: some points lie behind the camera's
// foot.
INSTANTIATE_TEST_SUITE_P(
    Cameras, PlainJacobian,
    ::testing::Values(
        JacobianCase{"pinhole_three_values", LensModel::standard, false, 0, false, false, false, 4.5,
                     deg(35), deg(20), 0, 0},
        JacobianCase{"pinhole_position_focal", LensModel::standard, false, 0, false, true, true, 12,
                     deg(20), deg(-140), 250, -120},
        JacobianCase{"pinhole_roll_fitted", LensModel::standard, false, deg(4), true, true, false,
                     4.5, deg(35), deg(20), 3, -2},
        JacobianCase{"pinhole_roll_held", LensModel::standard, false, deg(-7), false, false, true,
                     6, deg(50), deg(95), 0, 0},
        JacobianCase{"barrel_three_values", LensModel::standard, true, 0, false, false, false, 4.5,
                     deg(35), deg(20), 0, 0},
        JacobianCase{"barrel_six_values", LensModel::standard, true, deg(4), true, true, false, 4.5,
                     deg(35), deg(20), 3, -2},
        JacobianCase{"barrel_all_values", LensModel::standard, true, deg(-3), true, true, true, 8,
                     deg(60), deg(170), -40, 15},
        JacobianCase{"rational_all_values", LensModel::rational, true, deg(2), true, true, true, 3,
                     deg(28), deg(-60), 1, 2},
        JacobianCase{"steep_past_the_nadir", LensModel::standard, true, 0, true, true, false, 10,
                     deg(85), deg(10), 0, 0}),
    [](const ::testing::TestParamInfo<JacobianCase>& i) { return i.param.name; });

}  // namespace
