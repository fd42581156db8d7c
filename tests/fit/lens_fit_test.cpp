// The pose fit of a camera with a lens: the distortion known, the roll
// known or fitted. Synthetic truth through Camera's full model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fit_chain.h"
#include "fit_support.h"
#include "groundcam/fit.h"

namespace {

using fit_support::deg;
using groundcam::Camera;
using groundcam::FitOptions;
using groundcam::FitResult;
using groundcam::Intrinsics;
using groundcam::Pose;

// A wide-angle camera with strong barrel distortion and tangential terms,
// as a chessboard calibration gives it (the bundled sample's lens).
Intrinsics barrel(double roll) {
  // The focal lengths differ slightly and the principal point sits about 1.3 px off the centre
  // (640, 480), so a fit that mixed up the axes or assumed a centred lens would miss the truth.
  Intrinsics in = Intrinsics::from_pixels(812.4375, 810.8125, 641.2890625, 478.6640625, 1280, 960);
  in.k1 = -0.2871;
  in.k2 = 0.0932;
  in.p1 = 0.00071;
  in.p2 = -0.00042;
  in.k3 = -0.0128;
  in.roll = roll;
  return in;
}

// A strong fisheye (about 100 degrees from the axis at the frame's sides)
// and a rational lens, as OpenCV's calibrations give them.
Intrinsics fisheye(double roll) {
  // Half the frame's width over the focal length, 640 / 360, is a distorted angle of 1.78 rad or
  // about 102 degrees. The coefficients bring the true angle to about 98, past the camera's plane.
  Intrinsics in = Intrinsics::from_pixels(360, 362.5, 641.3, 478.9, 1280, 960);
  in.model = groundcam::LensModel::fisheye;
  in.k1 = 0.03;
  in.k2 = -0.008;
  in.k3 = 0.001;
  in.k4 = -0.0001;
  in.roll = roll;
  return in;
}

Intrinsics rational(double roll) {
  Intrinsics in = Intrinsics::from_pixels(610, 605, 652.4, 471.8, 1280, 960);
  // The radial factor is a quotient: k1, k2, k3 act in the numerator and k4, k5, k6 in the
  // denominator. At a squared radius of 1 it is 3.75 / 4.7, about 0.80, although each coefficient
  // alone is large.
  in.model = groundcam::LensModel::rational;
  in.k1 = 1.8;
  in.k2 = 0.9;
  in.p1 = 0.001;
  in.p2 = -0.0008;
  in.k3 = 0.05;
  in.k4 = 2.1;
  in.k5 = 1.4;
  in.k6 = 0.2;
  in.roll = roll;
  return in;
}

Intrinsics rolled(double roll) {
  Intrinsics in = fit_support::metre_intrinsics();
  in.roll = roll;
  return in;
}

// One camera and what is to be fitted of it. A pose that gives x0 and y0 needs fit_position set,
// because the tests hand fit_pose only the intrinsics, the points and the options, so the true
// position would be unknown to it.
struct Case {
  const char* name;
  Intrinsics truth;  // the camera's intrinsics, roll included
  Pose pose;
  int points;
  bool fit_roll;
  bool fit_position;
  bool fit_focal;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"barrel_level", barrel(0), {4.5, deg(30), deg(20)}, 20, false, false, false},
    {"barrel_known_roll", barrel(deg(7)), {6, deg(40), deg(-135)}, 16, false, false, false},
    {"barrel_fitted_roll", barrel(deg(-12)), {5, deg(25), deg(100)}, 24, true, false, false},
    {"barrel_level_fitted_roll", barrel(0), {8, deg(35), deg(-60)}, 12, true, true, false},
    {"barrel_roll_position_focal", barrel(deg(20)), {7, deg(32), deg(170), 40, -25}, 30, true, true,
     true},
    // The benchmark's problem: the six values fitted by default on 54 points,
    // a scan of the depression whose low end images points past the lens's
    // fold.
    {"barrel_roll_position_54", barrel(deg(4)), {4.5, deg(35), deg(20), 3, -2}, 54, true, true,
     false},
    // Tilted steeply, the fisheye sees ground points behind its plane.
    {"fisheye_steep", fisheye(deg(10)), {5, deg(65), deg(30), 2, -1}, 24, false, true, false},
    {"fisheye_fitted_roll", fisheye(0), {4, deg(40), deg(-120)}, 20, true, false, false},
    {"rational_known_roll", rational(deg(-6)), {4.5, deg(30), deg(50)}, 16, false, false, false},
    {"roll_only_fitted", rolled(deg(-25)), {3.5, deg(18), deg(60)}, 15, true, false, false},
    {"roll_only_known", rolled(deg(4)), {12, deg(55), deg(-10), -300, 120}, 10, false, true, false},
};

class LensFit : public ::testing::TestWithParam<Case> {
 protected:
  // What the user knows: the lens, and the roll unless it is fitted.
  static Intrinsics known(const Case& c) {
    Intrinsics in = c.truth;
    // A roll that is to be fitted is withheld, so the true value cannot reach the result through
    // the input.
    if (c.fit_roll) in.roll = 0;
    return in;
  }
  static FitOptions options(const Case& c) {
    FitOptions o;
    o.fit_roll = c.fit_roll;
    o.fit_position = c.fit_position;
    o.fit_focal = c.fit_focal;
    return o;
  }
};

TEST_P(LensFit, ExactPixelsGiveThePoseBack) {
  const Case& c = GetParam();
  const Camera truth = Camera::from_pose(c.truth, c.pose);
  std::mt19937_64 rng(31);
  // A sigma of 0 gives pixels without noise, so what error remains comes from the solver and from
  // rounding.
  const auto pts = fit_support::scene(truth, c.points, 0, rng);
  const FitResult r = groundcam::fit_pose(known(c), pts, options(c));
  ASSERT_TRUE(r.converged);
  EXPECT_FALSE(r.ambiguous);
  // The roll is reported once when it is fitted and is absent when it is known; the loops below
  // rely on names holding fitted parameters only.
  EXPECT_EQ(std::count(r.names.begin(), r.names.end(), "roll"), c.fit_roll ? 1 : 0);
  for (std::size_t i = 0; i < r.names.size(); ++i) {
    SCOPED_TRACE(r.names[i]);
    const double t = fit_support::truth_of(truth, r.names[i]);
    // Positions are judged against the larger of their own size and the camera's height, other
    // parameters against at least 1. For x0 = 40 at height 7 the tolerance is 4e-8; for x0 = 0 at
    // height 8 it is 8e-9 rather than zero.
    const double scale = r.names[i][0] == 'x' || r.names[i][0] == 'y'
                             ? std::max(std::fabs(t), c.pose.height)
                             : std::max(std::fabs(t), 1.0);
    EXPECT_LE(std::fabs(fit_support::error_of(r, truth, i)), 1e-9 * scale);
  }
  EXPECT_LT(r.rms, 1e-7);
  for (double g : r.ground_errors) EXPECT_LT(g, 1e-7 * c.pose.height);
  // The fitted camera carries the lens as given and the roll as fitted.
  const Intrinsics& got = r.camera.intrinsics();
  // Exact equality is meant: the coefficients are inputs that the fit does not adjust, so they
  // must come back bit for bit.
  EXPECT_EQ(got.k1, c.truth.k1);
  EXPECT_EQ(got.k2, c.truth.k2);
  EXPECT_EQ(got.p1, c.truth.p1);
  EXPECT_EQ(got.p2, c.truth.p2);
  EXPECT_EQ(got.k3, c.truth.k3);
  EXPECT_EQ(got.k4, c.truth.k4);
  EXPECT_EQ(got.k6, c.truth.k6);
  EXPECT_EQ(got.model, c.truth.model);
  // A known roll must be returned unchanged, while a fitted one can only be close, which the last
  // check covers for both.
  if (!c.fit_roll) {
    EXPECT_EQ(got.roll, c.truth.roll);
  }
  EXPECT_NEAR(got.roll, c.truth.roll, 1e-9);
}

TEST_P(LensFit, NoisyPixelsGiveTheTruthWithinFourSigma) {
  const Case& c = GetParam();
  const Camera truth = Camera::from_pose(c.truth, c.pose);
  for (double sigma : {0.3, 1.5}) {
    SCOPED_TRACE("sigma " + std::to_string(sigma));
    // Seeding inside the loop starts both noise levels from the same random sequence, so they do
    // not depend on the order in which they run.
    std::mt19937_64 rng(4321);
    const auto pts = fit_support::scene(truth, c.points, sigma, rng);
    FitOptions o = options(c);
    // The fit is told the noise the points were really given, so that its stated deviations can be
    // compared with the actual errors.
    o.pixel_sigma = sigma;
    const FitResult r = groundcam::fit_pose(known(c), pts, o);
    ASSERT_TRUE(r.converged);
    for (std::size_t i = 0; i < r.names.size(); ++i) {
      SCOPED_TRACE(r.names[i]);
      EXPECT_GT(r.std[i], 0);
      EXPECT_LE(std::fabs(fit_support::error_of(r, truth, i)), 4 * r.std[i]);
    }
    // Each point gives two residuals and each fitted parameter uses up one degree of freedom. With
    // 24 points and 4 parameters dof is 44, so at sigma 0.3 the expected rms is 0.3 * sqrt(44 /
    // 48), about 0.287, and the accepted range about 0.144 to 0.431.
    const double dof = 2.0 * c.points - static_cast<double>(r.names.size());
    const double expected = sigma * std::sqrt(dof / (2.0 * c.points));
    EXPECT_GT(r.rms_per_coordinate, 0.5 * expected);
    EXPECT_LT(r.rms_per_coordinate, 1.5 * expected);
    // The propagation runs through the lens too.
    const auto cov = r.ground_covariance(640, 200);
    // Entries 0 and 3 are the diagonal of the 2 x 2 covariance, the variances of X and Y.
    EXPECT_GT(cov[0], 0);
    EXPECT_GT(cov[3], 0);
    EXPECT_GT(r.distance_std(200, 150, 1000, 250), 0);
    EXPECT_GT(r.height_std(640, 150, 640, 400), 0);
  }
}

// The residual minimised is Camera::pixel's full model: at the solution
// the differentiable chain and the fitted Camera agree for every point.
TEST_P(LensFit, MinimisedResidualIsTheCamerasPixel) {
  const Case& c = GetParam();
  const Camera truth = Camera::from_pose(c.truth, c.pose);
  std::mt19937_64 rng(17);
  const auto pts = fit_support::scene(truth, c.points, 0.5, rng);
  const FitResult r = groundcam::fit_pose(known(c), pts, options(c));
  const Pose p = r.camera.pose();
  const Intrinsics& in = r.camera.intrinsics();
  const double params[] = {p.height, p.depression, p.bearing, p.x0, p.y0, in.f, in.roll};
  groundcam::fit_detail::Fixed fixed{in.u0, in.v0, in.dx, in.dy, in.k1, in.k2, in.p1, in.p2, in.k3};
  fixed.k4 = in.k4;
  fixed.k5 = in.k5;
  fixed.k6 = in.k6;
  fixed.model = in.model;
  fixed.rolled = true;
  fixed.distorted = in.k1 != 0;
  fixed.fold_r2 = groundcam::detail::first_fold(groundcam::fit_detail::lens_of(fixed, 1));
  for (std::size_t i = 0; i < pts.size(); ++i) {
    double x, y;
    groundcam::fit_detail::project(params, fixed, pts[i].Xw, pts[i].Yw, &x, &y);
    const auto [cx, cy] = r.camera.pixel(pts[i].Xw, pts[i].Yw);
    EXPECT_NEAR(x, cx, 1e-9);
    EXPECT_NEAR(y, cy, 1e-9);
    EXPECT_NEAR(r.residuals_xy[2 * i], cx - pts[i].x, 1e-12);
    // And back: the chain's ground point of the measured pixel is the
    // Camera's.
    double X, Y;
    groundcam::fit_detail::ground(params, fixed, pts[i].x, pts[i].y, &X, &Y);
    const auto [gX, gY] = r.camera.ground_point(pts[i].x, pts[i].y);
    EXPECT_NEAR(X, gX, 1e-9 * c.pose.height);
    EXPECT_NEAR(Y, gY, 1e-9 * c.pose.height);
    // The reported ground error is the Camera's ground point's.
    EXPECT_NEAR(r.ground_errors[i], std::hypot(gX - pts[i].Xw, gY - pts[i].Yw),
                1e-9 * c.pose.height);
  }
}

// The case names become the ends of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cameras, LensFit, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Ignoring a lens that is there costs pixels; a fitted roll of a level
// camera stays 0 within its uncertainty.
TEST(LensFitMisc, TheLensMattersAndALevelCameraFitsNoRoll) {
  const Intrinsics in = barrel(deg(9));
  const Camera truth = Camera::from_pose(in, {5, deg(30), deg(45)});
  std::mt19937_64 rng(5);
  const auto pts = fit_support::scene(truth, 20, 0, rng);
  Intrinsics no_lens = in;
  no_lens.roll = no_lens.k1 = no_lens.k2 = no_lens.p1 = no_lens.p2 = no_lens.k3 = 0;
  // The pixels carry no noise, so an rms above 1 px can only come from the missing lens and roll.
  EXPECT_GT(groundcam::fit_pose(no_lens, pts).rms, 1);

  const Camera level = Camera::from_pose(barrel(0), {5, deg(30), deg(45)});
  std::mt19937_64 noise(6);
  const auto noisy = fit_support::scene(level, 20, 0.5, noise);
  FitOptions o;
  o.fit_roll = true;
  o.pixel_sigma = 0.5;
  const FitResult r = groundcam::fit_pose(barrel(0), noisy, o);
  // The next check reads the last value and deviation as those of the roll, so its place in names
  // is asserted first. The true roll is 0, which makes the fitted value itself the error.
  ASSERT_EQ(r.names.back(), "roll");
  EXPECT_LE(std::fabs(r.values.back()), 4 * r.std.back());
}

// Upright objects and ground distances through the lens: as Camera's
// height_of and ground_point give them, alone with a known height and
// beside control points.
TEST(LensFitMisc, ObjectsAndDistancesGoThroughTheLens) {
  const Intrinsics in = barrel(deg(-8));
  const Camera truth = Camera::from_pose(in, {5, deg(27), 0});
  std::vector<groundcam::UprightObject> objects;
  const double foot[][2] = {{300, 120}, {800, 260}, {1000, 400}, {500, 520}, {640, 60}};
  const double heights[] = {1.8, 1.7, 2.5, 1.75, 3.0};
  for (int i = 0; i < 5; ++i) {
    double lo = foot[i][1], hi = foot[i][1] + 600;
    for (int k = 0; k < 200; ++k) {
      // Bisection for the top pixel, with y growing upwards: a height too small raises lo,
      // otherwise hi comes down. For the first foot the bracket is 120 to 720 and the first trial
      // is 420. The top may lie above the frame.
      const double mid = (lo + hi) / 2;
      (truth.height_of(foot[i][0], foot[i][1], foot[i][0], mid) < heights[i] ? lo : hi) = mid;
    }
    objects.push_back({foot[i][0], foot[i][1], foot[i][0], lo, heights[i], 0.02});
  }
  std::vector<groundcam::GroundDistance> distances;
  for (const auto& [a, b] : {std::pair{std::pair{200.0, 80.0}, std::pair{1100.0, 140.0}},
                             std::pair{std::pair{500.0, 500.0}, std::pair{700.0, 520.0}}}) {
    const auto [X1, Y1] = truth.ground_point(a.first, a.second);
    const auto [X2, Y2] = truth.ground_point(b.first, b.second);
    distances.push_back({a.first, a.second, b.first, b.second, std::hypot(X1 - X2, Y1 - Y2), 0.01});
  }
  {
    SCOPED_TRACE("objects and distances, known height");
    FitOptions o;
    o.objects = objects;
    o.distances = distances;
    o.height = 5;
    const FitResult r = groundcam::fit_pose(in, {}, o);
    // Object heights and ground distances stay the same when the scene is turned or shifted on the
    // ground, so they say nothing of bearing or position. The depression is the pose value they
    // can settle.
    EXPECT_NEAR(r.camera.pose().depression, deg(27), 1e-8);
    EXPECT_EQ(r.camera.intrinsics().roll, in.roll);
  }
  {
    SCOPED_TRACE("beside control points, the roll fitted");
    std::mt19937_64 rng(9);
    const auto pts = fit_support::scene(truth, 10, 0, rng);
    FitOptions o;
    o.objects = objects;
    o.distances = distances;
    o.fit_roll = true;
    Intrinsics known = in;
    known.roll = 0;
    const FitResult r = groundcam::fit_pose(known, pts, o);
    ASSERT_TRUE(r.converged);
    EXPECT_NEAR(r.camera.pose().height, 5, 1e-8);
    EXPECT_NEAR(r.camera.pose().depression, deg(27), 1e-9);
    EXPECT_NEAR(r.camera.intrinsics().roll, in.roll, 1e-9);
  }
}

// Refusals particular to the lens.
TEST(LensFitMisc, RefusesWhatTheLensCannotTake) {
  const Intrinsics in = barrel(0);
  const Camera truth = Camera::from_pose(in, {5, deg(30), deg(45)});
  std::mt19937_64 rng(8);
  auto pts = fit_support::scene(truth, 8, 0, rng);
  {
    FitOptions o;
    o.horizon = {{100, 900, 1}};
    // A plain try block rather than EXPECT_THROW, because the wording is checked too; coming back
    // without an exception has to be reported by hand.
    try {
      (void)groundcam::fit_pose(in, pts, o);
      ADD_FAILURE() << "not refused";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("horizon points are taken only"), std::string::npos)
          << e.what();
    }
    FitOptions rolled_fit;
    rolled_fit.fit_roll = true;
    rolled_fit.horizon = o.horizon;
    EXPECT_THROW((void)groundcam::fit_pose(fit_support::metre_intrinsics(), pts, rolled_fit),
                 std::invalid_argument);
  }
  // Far outside the frame the lens folds over: no undistorted pixel.
  pts[3].x = 1e4;
  // The index must match the message expected below, which counts from zero: pts[3] is "control
  // point 3".
  pts[3].y = -8e3;
  try {
    (void)groundcam::fit_pose(in, pts);
    ADD_FAILURE() << "not refused";
  } catch (const groundcam::FitFailed& e) {
    ADD_FAILURE() << "a refusal of the input, not a failed fit: " << e.what();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("control point 3: the lens distortion cannot be undone"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
