// The covariance a fitted camera carries: the Camera's closed-form ground
// point derivatives against finite differences of cameras made with the
// values moved, and its propagation against the fit's own (Ceres's
// automatic derivatives), with and without a lens, the focal length and
// the roll fitted or held.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fit_support.h"
#include "groundcam/fit.h"

namespace {

using groundcam::Camera;
using groundcam::FitOptions;
using groundcam::Intrinsics;
using groundcam::Pose;

using Calibration = ::Calibration;

// The principal point lies off the frame centre, dy differs slightly from dx, and the last six
// values, which metre_intrinsics leaves unset, are all non-zero here, so an omitted term shows up
// as a mismatch. With dx = 1 the focal length is counted in pixels.
Intrinsics barrel() {
  return {641.3, 481.3, 812.4, 1.0, 1.002, 1280, 960, 0.05, -0.28, 0.09, 0.0007, -0.0004, -0.012};
}

// fit_focal matters only to the tests that run a fit. The Jacobian test checks the derivatives by
// all seven values for every case.
struct Case {
  const char* name;
  Intrinsics in;
  Pose pose;
  bool fit_focal;
};

// The table is a function-local static: it is built on the first call, and the returned reference
// stays valid while the tests run.
const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"plain", fit_support::metre_intrinsics(), {6, fit_support::deg(30), 0.4, 2, -3}, false},
      {"plain_focal", fit_support::metre_intrinsics(), {6, fit_support::deg(35), -2.5, 0, 0}, true},
      {"lens_roll", barrel(), {7.5, fit_support::deg(25), 1.1, -4, 9}, false},
      {"lens_focal", barrel(), {5, fit_support::deg(40), -0.3, 1, 1}, true},
  };
  return c;
}

// Camera with one of the kPoseValueNames moved by h.
Camera moved(const Camera& c, int k, double h) {
  Intrinsics in = c.intrinsics();
  Pose p = c.pose();
  // The order of these pointers is the column order of GroundJacobian::pose: index 0 is the
  // height, 5 the focal length, 6 the roll. Swapping two entries would compare a derivative with
  // the wrong column. They point into the local copies, so the caller's camera is not touched.
  double* v[] = {&p.height, &p.depression, &p.bearing, &p.x0, &p.y0, &in.f, &in.roll};
  *v[k] += h;
  return Camera::from_pose(in, p);
}

TEST(CameraCovariance, JacobianMatchesFiniteDifferences) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Camera cam = Camera::from_pose(c.in, c.pose);
    // Only the first pair needs its type spelled out; it fixes the element type for the braces
    // after it. One pixel is near the middle column and two are towards the sides, where lens and
    // roll have more effect.
    for (const auto& [x, y] : {std::pair{640.0, 200.0}, {100.0, 50.0}, {1200.0, 400.0}}) {
      groundcam::GroundJacobian j;
      ASSERT_TRUE(cam.ground_jacobian(x, y, j));
      const auto g = cam.ground_point(x, y);
      // Exact equality is meant: the point returned with the derivatives must be the very one
      // ground_point gives.
      EXPECT_EQ(j.X, g.first);
      EXPECT_EQ(j.Y, g.second);
      // The tolerances grow with the ground distance from the camera's site position, because the
      // derivatives grow with range too.
      const double scale = std::hypot(g.first - c.pose.x0, g.second - c.pose.y0);
      // Central differences; the steps keep truncation and rounding near 1e-7.
      for (int k = 0; k < 7; ++k) {
        // Height and focal length get steps in proportion to their size, the others a fixed 1e-6.
        // In the plain case that is 6e-5 for the height of 6 and 6e-4 for f = 6; for the lens with
        // f = 812.4 it is about 0.081.
        const double h = k == 5 ? 1e-4 * c.in.f : (k == 0 ? 1e-5 * c.pose.height : 1e-6);
        const auto a = moved(cam, k, h).ground_point(x, y);
        const auto b = moved(cam, k, -h).ground_point(x, y);
        // Row 0 of the Jacobian is X and row 1 is Y; the column is the value that was moved.
        EXPECT_NEAR(j.pose[0][k], (a.first - b.first) / (2 * h), 1e-6 * scale) << k;
        EXPECT_NEAR(j.pose[1][k], (a.second - b.second) / (2 * h), 1e-6 * scale) << k;
      }
      // This step is in pixels. Column 0 of j.pixel is the derivative by x, column 1 by y.
      const double h = 1e-4;
      const auto ax = cam.ground_point(x + h, y), bx = cam.ground_point(x - h, y);
      const auto ay = cam.ground_point(x, y + h), by = cam.ground_point(x, y - h);
      EXPECT_NEAR(j.pixel[0][0], (ax.first - bx.first) / (2 * h), 1e-6 * scale);
      EXPECT_NEAR(j.pixel[1][0], (ax.second - bx.second) / (2 * h), 1e-6 * scale);
      EXPECT_NEAR(j.pixel[0][1], (ay.first - by.first) / (2 * h), 1e-6 * scale);
      EXPECT_NEAR(j.pixel[1][1], (ay.second - by.second) / (2 * h), 1e-6 * scale);
    }
    groundcam::GroundJacobian j;
    // Rows count upwards, so this row of about 10960 is far above the horizon. Here
    // ground_jacobian reports that by returning false, where ground_covariance throws.
    EXPECT_FALSE(cam.ground_jacobian(640, 959.9 + 1e4, j));
  }
}

TEST(CameraCovariance, FittedCameraPropagatesAsTheFit) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Camera truth = Camera::from_pose(c.in, c.pose);
    std::mt19937_64 rng(99);
    const auto pts = fit_support::scene(truth, 25, 0.7, rng);
    FitOptions o;
    o.fit_focal = c.fit_focal;
    // The same 0.7 serves three times: as the scene's noise, as the fit's pixel sigma and as the
    // argument to the camera's error bars below. The two propagations are comparable only while
    // the last two agree.
    o.pixel_sigma = 0.7;
    const auto r = groundcam::fit_pose(c.in, pts, o);
    // This must be an ASSERT, since the next lines dereference the pointer.
    ASSERT_NE(r.camera.covariance(), nullptr);
    EXPECT_EQ(r.camera.covariance()->names, r.names);
    EXPECT_EQ(r.camera.covariance()->matrix, r.covariance);
    for (const auto& [x, y] : {std::pair{640.0, 200.0}, {100.0, 50.0}, {1200.0, 400.0}}) {
      const auto want = r.ground_covariance(x, y);
      const auto got = r.camera.ground_covariance(x, y, 0.7);
      // The four numbers are a 2 x 2 matrix in row order, with the variances of X and Y at 0 and
      // 3. The tolerance is relative to their sum, so a covariance term near zero is not held to
      // its own tiny size.
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-7 * (want[0] + want[3])) << i;
    }
    const double want = r.distance_std(100, 150, 1100, 300);
    EXPECT_NEAR(r.camera.distance_std(100, 150, 1100, 300, 0.7), want, 1e-7 * want);
  }
}

TEST(CameraCovariance, RefusalsAndCamerasWithout) {
  const Camera cam = Camera::from_pose(fit_support::metre_intrinsics(), {6, 0.5, 0.3});
  EXPECT_EQ(cam.covariance(), nullptr);
  try {
    (void)cam.ground_covariance(640, 200, 1);
    // FAIL() returns from the test and does not throw by default, so the handler below does not
    // swallow it.
    FAIL() << "no throw";
  } catch (const std::logic_error& e) {
    // std::invalid_argument and std::domain_error also derive from std::logic_error, so the
    // message is what pins down the reason.
    EXPECT_NE(std::string(e.what()).find("carries no covariance"), std::string::npos) << e.what();
  }
  EXPECT_THROW((void)cam.distance_std(1, 2, 3, 4, 1), std::logic_error);
  struct Bad {
    groundcam::PoseCovariance c;
    const char* says;
  };
  // Each entry breaks one rule: known names, in the fixed order, without repeats, and a symmetric
  // n x n matrix of finite numbers with no negative variance. Two names need 4 numbers, so the
  // fourth entry with 3 is refused.
  const std::vector<Bad> bad = {
      {{{"height", "tilt"}, {1, 0, 0, 1}}, "'tilt' is not a fitted value"},
      {{{"bearing", "height"}, {1, 0, 0, 1}}, "out of order"},
      {{{"height", "height"}, {1, 0, 0, 1}}, "repeated"},
      {{{"height", "x0"}, {1, 0, 0}}, "the matrix needs 4"},
      {{{"height", "x0"}, {1, 0.5, 0.2, 1}}, "not symmetric"},
      {{{"height"}, {-1}}, "negative"},
      {{{"height"}, {NAN}}, "not a finite number"},
  };
  for (const Bad& b : bad) {
    try {
      (void)cam.with_covariance(b.c);
      // ADD_FAILURE records the miss and lets the loop go on to the remaining entries.
      ADD_FAILURE() << b.says;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
    }
  }
  // The variances 0.01 and 0.04 are standard deviations of 0.1 in height and 0.2 in x0, with no
  // correlation between them.
  const Camera with = cam.with_covariance({{"height", "x0"}, {0.01, 0, 0, 0.04}});
  // A pixel above the horizon says so; a negative pixel sigma is refused.
  EXPECT_THROW((void)with.ground_covariance(640, 5000, 1), std::domain_error);
  EXPECT_THROW((void)with.ground_covariance(640, 200, -1), std::invalid_argument);
  // Only the height and x0 are uncertain: X moves with both, Y with the
  // height alone.
  groundcam::GroundJacobian j;
  ASSERT_TRUE(with.ground_jacobian(640, 200, j));
  // A pixel sigma of 0 is accepted and leaves only the share that comes from the pose.
  const auto c = with.ground_covariance(640, 200, 0);
  // X moves one for one with x0, so its variance of 0.04 is added unchanged; the height's 0.01 is
  // multiplied by the squared derivative.
  EXPECT_NEAR(c[0], 0.01 * j.pose[0][0] * j.pose[0][0] + 0.04, 1e-12);
  EXPECT_NEAR(c[3], 0.01 * j.pose[1][0] * j.pose[1][0], 1e-12);
}

}  // namespace

namespace {

// A fitted camera's calibration file carries its covariance: read back,
// the camera gives the same error bars, and the file is a fixed point of
// reading and writing. A file without it gives a camera without error bars.
TEST(CameraCovariance, TheCalibrationFileCarriesIt) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Camera truth = Camera::from_pose(c.in, c.pose);
    std::mt19937_64 rng(5);
    FitOptions o;
    o.fit_focal = c.fit_focal;
    const auto r = groundcam::fit_pose(c.in, fit_support::scene(truth, 20, 0.5, rng), o);
    const std::string text = r.camera.calibration().to_text("fitted");
    EXPECT_NE(text.find("cov_height_height = "), std::string::npos) << text;
    // The case name in the path keeps the cases from sharing a file.
    const std::string path = testing::TempDir() + "/covariance-" + c.name + ".cfg";
    {
      std::FILE* f = std::fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
    const Camera back = Camera::from_file(path);
    ASSERT_NE(back.covariance(), nullptr);
    EXPECT_EQ(back.covariance()->names, r.names);
    // Bit equality requires the text to carry enough digits for each double to be read back
    // unchanged.
    EXPECT_EQ(back.covariance()->matrix, r.covariance);  // to the bit
    EXPECT_EQ(back.calibration().to_text("fitted"), text);
    const auto a = back.ground_covariance(700, 300, 0.5), b = r.camera.ground_covariance(700, 300, 0.5);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], 1e-9 * (b[0] + b[3]));
    std::remove(path.c_str());
  }
}

TEST(CameraCovariance, MalformedCovarianceSettingsAreRefused) {
  // This head is a complete, valid calibration, so a refusal below is due to the covariance lines
  // appended to it.
  const std::string head =
      "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 6\nH = 6\ndepression = 30\nbearing = 10\n";
  struct Bad {
    const char* text;
    const char* says;
  };
  // Only one spelling of each pair is known, the earlier name first: cov_height_x0 exists,
  // cov_x0_height does not. Once two variances are given, the covariance between them must be
  // given as well, even if it is zero.
  for (const Bad& b : std::vector<Bad>{
           {"cov_height_height = -1\n", "is a variance and cannot be negative"},
           {"cov_height_height = 1\ncov_x0_x0 = 1\n", "'cov_height_x0' is missing"},
           {"cov_height_tilt = 1\n", "unknown name 'cov_height_tilt'"},
           {"cov_x0_height = 1\n", "unknown name 'cov_x0_height'"},
           {"cov_f_f = 1\ncov_f_f = 2\n", "is set twice"},
           {"cov_f_f = nan\n", "not a finite number"}}) {
    try {
      (void)Calibration::from_text(head + b.text, "'c.cfg'");
      ADD_FAILURE() << b.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
    }
  }
  // The pairs in any order; the matrix symmetric.
  const Calibration c = Calibration::from_text(
      head + "cov_x0_y0 = 0.25\ncov_y0_y0 = 4\ncov_x0_x0 = 1\n", "'c.cfg'");
  // The names come out in the fixed order, not in the order of the lines, and the single 0.25
  // fills both off-diagonal places.
  EXPECT_EQ(c.covariance_names, (std::vector<std::string>{"x0", "y0"}));
  EXPECT_EQ(c.covariance, (std::vector<double>{1, 0.25, 0.25, 4}));
  // Without it: no covariance, and the error bars say so.
  EXPECT_TRUE(Calibration::from_text(head, "'c.cfg'").covariance.empty());
  // Each spoiled copy starts from the valid c, so to_text meets one fault at a time: first names
  // out of order, then 3 numbers for 2 names.
  Calibration bad = c;
  bad.covariance_names = {"y0", "x0"};
  EXPECT_THROW((void)bad.to_text(), std::invalid_argument);
  bad = c;
  bad.covariance.pop_back();
  EXPECT_THROW((void)bad.to_text(), std::invalid_argument);
}

}  // namespace
