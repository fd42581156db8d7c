// The pose fit against synthetic truth: cameras of both units, steep and
// shallow, every quadrant of bearing, with and without a site offset.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fit_chain.h"
#include "fit_support.h"
#include "groundcam/fit.h"

namespace {

using fit_support::deg;
using groundcam::Camera;
using groundcam::ControlPoint;
using groundcam::FitOptions;
using groundcam::FitResult;
using groundcam::Intrinsics;
using groundcam::Pose;

// One camera of the table with the values its fit is asked for. Height, depression and bearing are
// fitted for each row; fit_position adds x0 and y0, and fit_focal adds f, so a row has 3 to 6
// fitted values. Lengths in pose carry whatever unit the row uses, so tolerances on them have to
// scale with the height.
struct Case {
  const char* name;
  Intrinsics in;
  Pose pose;
  int points;
  bool fit_position;
  bool fit_focal;
};

// The focal length over the pixel pitch is 6 / 0.003 = 2000 pixels, with the principal point in
// the middle of the 1280 by 960 frame.
const Intrinsics kCm{640, 480, 6, 0.003, 0.003, 1280, 960};
const Intrinsics kMetre = fit_support::metre_intrinsics();
// The principal point is off the centre here: (955, 545) against (960, 540) for a 1920 by 1080
// frame.
const Intrinsics kWide = Intrinsics::from_pixels(1100, 1100, 955, 545, 1920, 1080);

// A pose lists height, depression, bearing, then x0 and y0, which stay at their defaults where
// they are left out. Bearing pi lies where an angle wraps to -pi. The last row puts the site
// offset at 250000 against a height of 6000, about 42 times as far, which tests the conditioning
// of the position. The names become test names, so they must be unique and made of letters, digits
// and underscores.
const Case kCases[] = {
    {"reference_cm", kCm, {600, 0.5116582, 0.2267398}, 12, false, false},
    {"steep_metre", kMetre, {8, deg(70), deg(35)}, 6, false, false},
    {"shallow_metre", kMetre, {3.5, deg(9), deg(-120)}, 20, false, false},
    {"cm_second_quadrant_offset", kCm, {420, deg(40), deg(150), 1250, -830}, 15, true, false},
    {"metre_third_quadrant_offset", kMetre, {5, deg(25), deg(-160), -40, 12.5}, 25, true, false},
    {"bearing_pi", kMetre, {6, deg(33), std::numbers::pi}, 10, false, false},
    {"bearing_minus_quarter", kCm, {900, deg(55), deg(-90)}, 8, false, false},
    {"wide_frame_focal", kWide, {7, deg(28), deg(80)}, 30, false, true},
    {"focal_and_position", kMetre, {12, deg(45), deg(-30), 300, 200}, 40, true, true},
    {"shallow_cm_offset", kCm, {250, deg(6), deg(100), -500, 500}, 30, true, false},
    {"millimetre_far_offset_focal", kCm, {6000, deg(38), deg(-75), 250000, -90000}, 24, true, true},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// without it a failing case is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Empty on purpose: the three TEST_P bodies below build what they need from GetParam(), and each
// runs once for every row of kCases.
class SyntheticFit : public ::testing::TestWithParam<Case> {};

// Sets just the choice of fitted values. pixel_sigma keeps its default, so a test that adds noise
// and checks std must set it itself.
FitOptions options_of(const Case& c) {
  FitOptions o;
  o.fit_position = c.fit_position;
  o.fit_focal = c.fit_focal;
  o.fit_roll = false;  // a level camera: the roll held at 0
  return o;
}

// Noisy pixels: every fitted value within 4 of its standard deviations of
// the truth, and the RMS what the noise and the degrees of freedom give.
TEST_P(SyntheticFit, NoisyPixelsGiveTheTruthWithinFourSigma) {
  const Case& c = GetParam();
  const Camera truth = Camera::from_pose(c.in, c.pose);
  for (double sigma : {0.3, 1.5}) {
    SCOPED_TRACE("sigma " + std::to_string(sigma));
    // Seeded again inside the loop, so both noise levels start from the same generator state and
    // neither depends on what the other drew.
    std::mt19937_64 rng(1234);
    const auto pts = fit_support::scene(truth, c.points, sigma, rng);
    FitOptions o = options_of(c);
    // The fit must be told the noise that was really added, or the comparison with r.std below
    // would measure the wrong sigma.
    o.pixel_sigma = sigma;
    const FitResult r = groundcam::fit_pose(c.in, pts, o);
    ASSERT_TRUE(r.converged);
    EXPECT_FALSE(r.ambiguous);
    const std::size_t n = r.names.size();
    // An assertion rather than an expectation, because n is the stride of the flat matrices
    // indexed below. A row fitting position and focal length gives 3 + 2 + 1 = 6.
    ASSERT_EQ(n, 3u + (c.fit_position ? 2 : 0) + (c.fit_focal ? 1 : 0));
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(r.names[i]);
      EXPECT_GT(r.std[i], 0);
      EXPECT_LE(std::fabs(fit_support::error_of(r, truth, i)), 4 * r.std[i]);
      // The matrices are n by n, flattened, with entry (i, j) at i * n + j; for n = 3 the diagonal
      // is at 0, 4 and 8.
      EXPECT_NEAR(r.correlation[i * n + i], 1, 1e-12);
      for (std::size_t j = 0; j < n; ++j) {
        EXPECT_LE(std::fabs(r.correlation[i * n + j]), 1 + 1e-12);
        // Symmetry is demanded exactly, with no tolerance, so the two halves may not differ even
        // by rounding.
        EXPECT_EQ(r.covariance[i * n + j], r.covariance[j * n + i]);
      }
    }
    // Each point gives two residuals and each fitted value uses up one degree of freedom. For 6
    // points and 3 values, dof is 12 - 3 = 9 and the expected RMS is sigma * sqrt(9 / 12) = 0.87
    // sigma; at sigma 0.3 that is 0.26, and 0.13 to 0.39 passes.
    const double dof = 2.0 * c.points - static_cast<double>(n);
    const double expected = sigma * std::sqrt(dof / (2.0 * c.points));
    EXPECT_GT(r.rms_per_coordinate, 0.5 * expected);
    EXPECT_LT(r.rms_per_coordinate, 1.5 * expected);
    EXPECT_TRUE(r.outliers.empty());
    ASSERT_EQ(r.residuals.size(), pts.size());
    ASSERT_EQ(r.ground_errors.size(), pts.size());
  }
}

// Exact pixels: the pose comes back to 1e-9 relative.
TEST_P(SyntheticFit, ExactPixelsGiveThePoseBack) {
  const Case& c = GetParam();
  const Camera truth = Camera::from_pose(c.in, c.pose);
  std::mt19937_64 rng(99);
  const auto pts = fit_support::scene(truth, c.points, 0, rng);
  const FitResult r = groundcam::fit_pose(c.in, pts, options_of(c));
  ASSERT_TRUE(r.converged);
  for (std::size_t i = 0; i < r.names.size(); ++i) {
    SCOPED_TRACE(r.names[i]);
    const double t = fit_support::truth_of(truth, r.names[i]);
    // The first letter picks out x0 and y0, whose truth may be 0 and which are lengths, so the
    // camera height is their floor. With x0 = 1250 and height 420 the tolerance is 1.25e-6. The
    // other values use a floor of 1, which for an angle of 0.5 means 1e-9 radians.
    const double scale = r.names[i][0] == 'x' || r.names[i][0] == 'y'
                             ? std::max(std::fabs(t), c.pose.height)
                             : std::max(std::fabs(t), 1.0);
    EXPECT_LE(std::fabs(fit_support::error_of(r, truth, i)), 1e-9 * scale);
  }
  EXPECT_LT(r.rms, 1e-7);
  // A ground error is a length in the unit of the pose, so its limit grows with the height: 6e-5
  // at height 600.
  for (double g : r.ground_errors) EXPECT_LT(g, 1e-7 * c.pose.height);
}

// The residual the fit minimises is Camera::pixel's: at the solution the
// differentiable chain and the Camera agree for every point.
TEST_P(SyntheticFit, MinimisedResidualIsTheCamerasPixel) {
  const Case& c = GetParam();
  const Camera truth = Camera::from_pose(c.in, c.pose);
  std::mt19937_64 rng(7);
  const auto pts = fit_support::scene(truth, c.points, 0.5, rng);
  const FitResult r = groundcam::fit_pose(c.in, pts, options_of(c));
  // The parameters are taken from the fitted camera, not from the truth, since the agreement has
  // to hold at the solution. Their order is the one project() reads them in.
  const Pose p = r.camera.pose();
  const double params[] = {p.height, p.depression, p.bearing, p.x0, p.y0,
                           r.camera.intrinsics().f};
  // Just the principal point and the pixel pitches are fixed; f travels in params because it can
  // be a fitted value.
  const groundcam::fit_detail::Fixed fixed{c.in.u0, c.in.v0, c.in.dx, c.in.dy};
  for (std::size_t i = 0; i < pts.size(); ++i) {
    double x, y;
    groundcam::fit_detail::project(params, fixed, pts[i].Xw, pts[i].Yw, &x, &y);
    const auto [cx, cy] = r.camera.pixel(pts[i].Xw, pts[i].Yw);
    EXPECT_NEAR(x, cx, 1e-9);
    EXPECT_NEAR(y, cy, 1e-9);
    // The sign is model minus measured, and the x residual of point i sits at 2 * i. This limit is
    // tighter than the two above because it compares against the Camera's own pixel.
    EXPECT_NEAR(r.residuals_xy[2 * i], cx - pts[i].x, 1e-12);
  }
}

// The generator labels each instance with its row's name instead of an index, so a failure can be
// found in the table directly.
INSTANTIATE_TEST_SUITE_P(Cameras, SyntheticFit, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two gross outliers among 20 points: with the robust loss the pose stays
// within 4 sigma and both are named.
TEST(RobustFit, TwoGrossOutliersAreNamedAndDoNotMoveThePose) {
  const Camera truth = Camera::from_pose(kMetre, {6, deg(35), deg(20), 10, -5});
  std::mt19937_64 rng(2024);
  auto pts = fit_support::scene(truth, 20, 0.5, rng);
  // The shifts are 60 / 0.5 = 120 and 45 / 0.5 = 90 sigma, one in x and one in y, far beyond what
  // the noise can produce.
  pts[4].x += 60;
  pts[13].y -= 45;
  FitOptions o;
  o.fit_position = true;
  o.pixel_sigma = 0.5;
  o.robust = 2.0;
  const FitResult r = groundcam::fit_pose(kMetre, pts, o);
  ASSERT_TRUE(r.converged);
  // Compared as a vector, so the indices must come in ascending order and no good point may be
  // listed beside them.
  EXPECT_EQ(r.outliers, (std::vector<std::size_t>{4, 13}));
  for (std::size_t i = 0; i < r.names.size(); ++i) {
    SCOPED_TRACE(r.names[i]);
    EXPECT_LE(std::fabs(fit_support::error_of(r, truth, i)), 4 * r.std[i]);
  }
  // The outliers must keep nearly their whole shift as residual: a pose pulled towards them would
  // shrink it. The 10 and 5 pixels of slack leave room for the noise and the small error of the
  // fit.
  EXPECT_GT(r.residuals[4], 50);
  EXPECT_GT(r.residuals[13], 40);
}

// Three points: no homography, the scan alone starts the fit.
TEST(FewPoints, ThreePointsFitByTheScan) {
  const Camera truth = Camera::from_pose(kCm, {600, deg(30), deg(-45)});
  std::mt19937_64 rng(3);
  const auto pts = fit_support::scene(truth, 3, 0, rng);
  const FitResult r = groundcam::fit_pose(kCm, pts);
  ASSERT_TRUE(r.converged);
  EXPECT_NEAR(r.camera.pose().height, 600, 1e-6);
  EXPECT_NEAR(r.camera.pose().depression, deg(30), 1e-9);
  EXPECT_NEAR(r.camera.pose().bearing, deg(-45), 1e-9);
}

// Three points close together seen from afar: two quite different poses
// explain them about equally well, and the result says so instead of
// picking one silently.
TEST(Ambiguity, TwoPosesThatFitAlikeAreReported) {
  // A control point is the pixel x, y followed by the ground Xw, Yw. The three pixels span about 3
  // columns and 33 rows, and the ground points 0.22 by 0.13, at about 7.6 from the origin.
  const std::vector<ControlPoint> pts{
      {698.56501927544969, 186.55974219513709, 6.4876098327110467, 3.9407603338621864},
      {700.43226653863906, 153.89097458888185, 6.2803497422518397, 3.8070931811475739},
      {701.30589475179499, 186.51155228949372, 6.5031592095972188, 3.9354815098402689}};
  const FitResult r = groundcam::fit_pose(kMetre, pts);
  ASSERT_TRUE(r.ambiguous);
  // Must stop the test when it fails, as the alternative is dereferenced on the next line.
  ASSERT_TRUE(r.alternative.has_value());
  const Pose a = r.camera.pose(), b = r.alternative->pose();
  // The two poses have to be really different, not two stopping points of one minimum.
  EXPECT_GT(std::fabs(a.depression - b.depression), deg(10));
  EXPECT_GT(std::fabs(a.height - b.height), 1);
  // Both see every point close to where it was measured.
  for (const ControlPoint& q : pts) {
    const auto [x, y] = r.alternative->pixel(q.Xw, q.Yw);
    EXPECT_LT(std::hypot(x - q.x, y - q.y), 3);
  }

  // With well spread points the same camera is not ambiguous.
  const Camera truth = Camera::from_pose(kMetre, {5, deg(25), deg(-33)});
  std::mt19937_64 rng(8);
  EXPECT_FALSE(groundcam::fit_pose(kMetre, fit_support::scene(truth, 8, 1, rng)).ambiguous);
}

// A known height is held, and left out of the fitted values.
TEST(KnownHeight, IsHeldFixed) {
  const Camera truth = Camera::from_pose(kMetre, {4.5, deg(22), deg(60)});
  std::mt19937_64 rng(5);
  const auto pts = fit_support::scene(truth, 8, 0.4, rng);
  FitOptions o;
  // Setting a height takes it out of the unknowns; it then appears in held and held_values instead
  // of names.
  o.height = 4.5;
  const FitResult r = groundcam::fit_pose(kMetre, pts, o);
  // The defaults fit the site position and the roll with 8 points.
  EXPECT_EQ(r.names, (std::vector<std::string>{"depression", "bearing", "x0", "y0", "roll"}));
  EXPECT_EQ(r.held, (std::vector<std::string>{"height"}));
  EXPECT_EQ(r.held_values, (std::vector<double>{4.5}));
  // Exact equality: a held value has to come back unchanged, not merely close.
  EXPECT_EQ(r.camera.pose().height, 4.5);
}

// Evidence without a survey: upright objects of known height, known ground
// distances and horizon points, alone with a known height and together
// without one.
TEST(OtherEvidence, FixHeightAndDepression) {
  // The bearing is 0 and is not checked below: turning the camera about the vertical changes
  // neither object heights, nor distances, nor the horizon, so this evidence cannot fix it.
  const Camera truth = Camera::from_pose(kMetre, {5, deg(18), 0});
  std::vector<groundcam::UprightObject> objects;
  const double foot[][2] = {{300, 120}, {800, 260}, {1000, 400}, {500, 520}, {640, 60}};
  const double heights[] = {1.8, 1.7, 2.5, 1.75, 3.0};
  for (int i = 0; i < 5; ++i) {
    const auto [X, Y] = truth.ground_point(foot[i][0], foot[i][1]);
    // The top of a pole of that height: the row where the pole's top is seen.
    double lo = foot[i][1], hi = truth.horizon_y();
    // Far more halvings than a double can resolve: after roughly 55 the bracket is down to
    // neighbouring values and further rounds change nothing.
    for (int k = 0; k < 200; ++k) {
      const double mid = (lo + hi) / 2;
      (truth.height_of(foot[i][0], foot[i][1], foot[i][0], mid) < heights[i] ? lo : hi) = mid;
    }
    (void)X;
    (void)Y;
    objects.push_back({foot[i][0], foot[i][1], foot[i][0], lo, heights[i], 0.02});
  }
  const std::vector<groundcam::HorizonPoint> horizon{{100, truth.horizon_y(), 1},
                                                     {1200, truth.horizon_y(), 1}};
  // A tape across the near ground and a car's length further out.
  std::vector<groundcam::GroundDistance> distances;
  for (const auto& [a, b] : {std::pair{std::pair{200.0, 80.0}, std::pair{1100.0, 140.0}},
                             std::pair{std::pair{500.0, 500.0}, std::pair{700.0, 520.0}}}) {
    const auto [X1, Y1] = truth.ground_point(a.first, a.second);
    const auto [X2, Y2] = truth.ground_point(b.first, b.second);
    distances.push_back(
        {a.first, a.second, b.first, b.second, std::hypot(X1 - X2, Y1 - Y2), 0.01});
  }
  struct Evidence {
    const char* what;
    bool objects, horizon, height, distances;
  };
  // The horizon gives an angle but no length, so it needs a known height, an object or a distance
  // to set the scale. Objects carry their own heights and can do without the rest.
  for (const Evidence e : {Evidence{"objects, known height", true, false, true, false},
                           Evidence{"horizon, known height", false, true, true, false},
                           Evidence{"objects and horizon", true, true, false, false},
                           Evidence{"objects alone", true, false, false, false},
                           Evidence{"distances, known height", false, false, true, true},
                           Evidence{"distances and horizon", false, true, false, true}}) {
    SCOPED_TRACE(e.what);
    FitOptions o;
    if (e.objects) o.objects = objects;
    if (e.horizon) o.horizon = horizon;
    if (e.distances) o.distances = distances;
    if (e.height) o.height = 5;
    // With no control points there is no position to fit, and the evidence in the options alone
    // must carry the fit.
    const FitResult r = groundcam::fit_pose(kMetre, {}, o);
    EXPECT_NEAR(r.camera.pose().depression, deg(18), 1e-8);
    EXPECT_NEAR(r.camera.pose().height, 5, 1e-6);
    EXPECT_EQ(r.names.front(), e.height ? "depression" : "height");
  }
}

// Each refusal says what to fix; those the input shows are plain
// invalid_argument, those only the fit shows FitFailed.
TEST(Refusals, EachSaysWhatToFix) {
  const Camera truth = Camera::from_pose(kMetre, {6, deg(35), deg(20)});
  std::mt19937_64 rng(11);
  const auto good = fit_support::scene(truth, 8, 0.5, rng);
  // The message is a fragment that what() must contain, not the whole text; fit_failed says which
  // exception type is due.
  struct Refusal {
    const char* what;
    std::vector<ControlPoint> pts;
    FitOptions options;
    Intrinsics in;
    const char* message;
    bool fit_failed;
  };
  // Works on a copy of good, so each case breaks one thing and leaves the points of the others
  // intact.
  auto with = [&](auto change) {
    auto p = good;
    change(p);
    return p;
  };
  FitOptions bad_sigma;
  bad_sigma.pixel_sigma = 0;
  FitOptions bad_height;
  bad_height.height = -2;
  Intrinsics zero_f = kMetre;
  zero_f.f = 0;
  const double nan = std::nan("");
  const std::vector<Refusal> cases{
      {"two points", {good[0], good[1]}, {}, kMetre, "give at least 3", false},
      {"too few residuals", {good[0], good[1], good[2]}, [] {
         // Three points give 6 residuals against height, depression, bearing, x0, y0 and f. Equal
         // counts are refused too, as no degree of freedom is left.
         FitOptions o;
         o.fit_position = o.fit_focal = true;
         return o;
       }(), kMetre, "too few to fit 6 values", false},
      {"duplicate ground point", with([](auto& p) { p[5].Xw = p[2].Xw; p[5].Yw = p[2].Yw; }), {},
       kMetre, "control point 2 and control point 5 have the same ground point", false},
      {"duplicate pixel", with([](auto& p) { p[6].x = p[1].x; p[6].y = p[1].y; }), {}, kMetre,
       "control point 1 and control point 6 have the same pixel", false},
      {"duplicate ground point at signed zeros", with([](auto& p) {
         // 0.0 and -0.0 compare equal but differ in their bits, so a duplicate check working on
         // bit patterns would miss this pair.
         p[4].Xw = 0.0;
         p[7].Xw = -0.0;
         p[7].Yw = p[4].Yw;
       }), {}, kMetre, "control point 4 and control point 7 have the same ground point", false},
      {"two duplicates: the smaller ground point named", with([](auto& p) {
         // Points 1 and 6 share (100, 3), points 2 and 5 share (-50, 7). The pair with the smaller
         // ground point is expected, not the one with the lowest index, which keeps the message
         // deterministic.
         p[1].Xw = p[6].Xw = 100;
         p[1].Yw = p[6].Yw = 3;
         p[5].Xw = p[2].Xw = -50;
         p[5].Yw = p[2].Yw = 7;
       }), {}, kMetre, "control point 2 and control point 5 have the same ground point", false},
      {"collinear", with([](auto& p) {
         // The points are distinct but all on Y = 2 X - 7: i = 0 gives (3, -1) and i = 1 gives (4,
         // 1). So the duplicate check does not catch them first.
         for (std::size_t i = 0; i < p.size(); ++i) {
           p[i].Xw = 3.0 + i;
           p[i].Yw = 2.0 * i - 1;
         }
       }), {}, kMetre, "lie on one line", false},
      {"nan pixel", with([&](auto& p) { p[3].y = nan; }), {}, kMetre,
       "control point 3: y = nan is not a finite number", false},
      {"infinite ground", with([](auto& p) { p[0].Xw = INFINITY; }), {}, kMetre,
       "control point 0: Xw = inf", false},
      {"pixel sigma", good, bad_sigma, kMetre, "pixel_sigma = 0 must be positive", false},
      {"known height", good, bad_height, kMetre, "known camera height = -2 must be positive", false},
      {"intrinsics", good, {}, zero_f, "f = 0", false},
      {"no evidence", {}, {}, kMetre, "no evidence", false},
      {"position without points", {}, [] {
         // The horizon points count as evidence, so the refusal here is about x0 and y0, which a
         // horizon cannot locate.
         FitOptions o;
         o.fit_position = true;
         o.horizon = {{1, 2, 1}, {3, 2, 1}};
         return o;
       }(), kMetre, "needs control points", false},
      {"pixel above the horizon", with([&](auto& p) { p[7].y = truth.horizon_y() + 200; }),
       [] {
         // Whether a pixel lies above the horizon is known only once there is a fitted pose, hence
         // FitFailed for this case.
         FitOptions o;
         o.robust = 2;
         return o;
       }(),
       kMetre, "control point 7: pixel", true},
      {"horizon alone", {}, [] {
         FitOptions o;
         o.horizon = {{10, 1500, 1}, {600, 1501, 1}};
         return o;
       }(), kMetre, "horizon points alone do not determine the camera height", false},
      {"distance between one pixel", {}, [] {
         // The first distance is valid and the second joins (10, 20) to itself, which shows that
         // the message counts from 0.
         FitOptions o;
         o.height = 5;
         o.distances = {{10, 20, 300, 40, 2, 0.1}, {10, 20, 10, 20, 2, 0.1}};
         return o;
       }(), kMetre, "ground distance 1: its two pixels are the same", false},
      {"not determined", {}, [] {
         // Three horizon points outnumber the two values, so counting does not reveal the problem.
         // Doubling f while halving tan(depression) leaves the horizon row where it is, and only
         // the fit can notice that.
         FitOptions o;
         o.height = 5;
         o.fit_focal = true;  // the horizon row gives only f tan(depression)
         o.horizon = {{10, 1500, 1}, {600, 1501, 1}, {1200, 1499, 1}};
         return o;
       }(), kMetre, "the points do not determine depression, f", true},
      {"does not converge", good, [] {
         FitOptions o;
         o.max_iterations = 1;
         return o;
       }(), kMetre, "did not converge in 1 iterations", true},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      (void)groundcam::fit_pose(c.in, c.pts, c.options);
      // Not fatal, so the remaining cases are still tried after one that is wrongly accepted.
      ADD_FAILURE() << "not refused";
    } catch (const groundcam::FitFailed& e) {
      // The type is checked as well as the text: an input error reported as FitFailed fails here
      // even if its message matches.
      EXPECT_TRUE(c.fit_failed) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    } catch (const std::invalid_argument& e) {
      EXPECT_FALSE(c.fit_failed) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
