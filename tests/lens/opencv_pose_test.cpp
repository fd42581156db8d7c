// The exchange with OpenCV: a Camera's exported K, distortion, rvec and
// tvec make cv::projectPoints give the Camera's pixels; a pose OpenCV finds
// (cv::solvePnP) becomes the Camera that sees what OpenCV sees; and the
// ground-to-image homography, both ways. On a table of poses: steep,
// straight down, level, looking up, every quadrant of the bearing, rolled,
// with and without a lens, away from the site origin.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "groundcam/camera.h"
#include "groundcam/opencv_pose.h"

namespace {

using groundcam::Camera;
using groundcam::Intrinsics;
using groundcam::Pose;

double deg(double d) { return d * std::numbers::pi / 180; }

// Roll sits beside the pose because Camera takes it from Intrinsics; intrinsics_of copies it
// there.
struct PoseCase {
  const char* name;
  Pose pose;
  double roll;
  bool lens;
};

// Each pose reads height, depression, bearing, x0, y0, angles in radians; the short rows leave x0
// and y0 at their defaults. The two rows at depression pi / 2 are the ones whose bearing and roll
// are not compared separately below.
const PoseCase kCases[] = {
    {"steep", {6, deg(62), deg(35)}, 0, false},
    {"straight_down", {12, std::numbers::pi / 2, 0}, deg(20), false},
    {"straight_down_lens", {12, std::numbers::pi / 2, 0}, 0, true},
    {"level_rolled", {2.5, 0, deg(-100), 30, -4}, deg(7), true},
    {"looking_up", {3, deg(-12), deg(170)}, deg(-3), false},
    {"shallow_offset", {4, deg(9), deg(-160), -250, 1200}, 0, true},
    {"bearing_pi", {7, deg(30), std::numbers::pi, 5, 5}, deg(2), true},
    {"rolled_half_turn_near", {5, deg(40), deg(-45)}, deg(179), false},
    {"rolled_negative", {9, deg(75), deg(120), 1e4, -3e4}, deg(-35), true},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const PoseCase& c, std::ostream* os) { *os << c.name; }

// One 1920 x 1080 camera serves all cases, so they differ only in pose, roll and whether the five
// distortion terms are set.
Intrinsics intrinsics_of(const PoseCase& c) {
  Intrinsics in = Intrinsics::from_pixels(1100, 1080, 955.5, 541.25, 1920, 1080);
  in.roll = c.roll;
  if (c.lens) {
    in.k1 = -0.21;
    in.k2 = 0.06;
    in.p1 = 0.0007;
    in.p2 = -0.0004;
    in.k3 = -0.01;
  }
  return in;
}

cv::Matx33d K_of(const groundcam::OpenCvCamera& o) {
  return cv::Matx33d(o.K[0], o.K[1], o.K[2], o.K[3], o.K[4], o.K[5], o.K[6], o.K[7], o.K[8]);
}

// Ground points the camera sees, from pixels spread over its frame.
std::vector<cv::Point3d> seen_ground(const Camera& cam) {
  // An 11 by 8 grid inside the frame, at most 88 points; on 1920 x 1080 the first pixel is (160,
  // 120). Pixels that see no ground come back non-finite and are dropped, so a level or upward
  // camera yields fewer points.
  std::vector<cv::Point3d> out;
  for (int i = 1; i < 12; ++i)
    for (int j = 1; j < 9; ++j) {
      const auto [X, Y] = cam.ground_point(cam.width() * i / 12.0, cam.height() * j / 9.0);
      if (std::isfinite(X) && std::isfinite(Y)) out.emplace_back(X, Y, 0);
    }
  return out;
}

class Exchange : public ::testing::TestWithParam<PoseCase> {};

TEST_P(Exchange, ProjectPointsWithTheExportedPoseGivesTheCamerasPixels) {
  const Camera cam = Camera::from_pose(intrinsics_of(GetParam()), GetParam().pose);
  const groundcam::OpenCvCamera o = groundcam::to_opencv(cam);
  const auto ground = seen_ground(cam);
  // Without a minimum count, a camera that saw no ground would pass the loops below without
  // comparing anything.
  ASSERT_GE(ground.size(), 20u);
  std::vector<cv::Point2d> px;
  cv::projectPoints(ground, cv::Vec3d(o.rvec[0], o.rvec[1], o.rvec[2]),
                    cv::Vec3d(o.tvec[0], o.tvec[1], o.tvec[2]), K_of(o),
                    cv::Vec<double, 5>(o.dist[0], o.dist[1], o.dist[2], o.dist[3], o.dist[4]), px);
  for (std::size_t i = 0; i < ground.size(); ++i) {
    const auto [x, y] = cam.pixel(ground[i].x, ground[i].y);
    EXPECT_NEAR(px[i].x, x, 1e-9) << i;
    // OpenCV counts rows down from the top, Camera counts y up from the bottom: with height 1080,
    // y = 300 is row 780.
    EXPECT_NEAR(px[i].y, cam.height() - y, 1e-9) << i;
  }
  // Back: the same camera.
  const Camera back = groundcam::from_opencv(o);
  for (const cv::Point3d& g : ground) {
    const auto [x, y] = cam.pixel(g.x, g.y);
    const auto [bx, by] = back.pixel(g.x, g.y);
    EXPECT_NEAR(bx, x, 1e-9);
    EXPECT_NEAR(by, y, 1e-9);
  }
  const Pose p = cam.pose(), b = back.pose();
  EXPECT_NEAR(b.height, p.height, 1e-12 * p.height);
  // The tolerance is relative for large offsets and absolute near zero: x0 = 10000 allows 1e-8, x0
  // = 0 allows 1e-12.
  EXPECT_NEAR(b.x0, p.x0, 1e-12 * std::max(1.0, std::fabs(p.x0)));
  EXPECT_NEAR(b.y0, p.y0, 1e-12 * std::max(1.0, std::fabs(p.y0)));
  EXPECT_NEAR(b.depression, p.depression, 1e-12);
  // Looking straight down, bearing and roll both turn the picture about the same vertical axis, so
  // only their combination is determined and the split may come back differently. The pixel
  // comparison above still covers those cases.
  if (p.depression < deg(89)) {
    // remainder brings the difference into [-pi, pi], so a bearing of pi returned as -pi counts as
    // equal.
    EXPECT_NEAR(std::remainder(b.bearing - p.bearing, 2 * std::numbers::pi), 0, 1e-12);
    EXPECT_NEAR(std::remainder(back.intrinsics().roll - cam.intrinsics().roll,
                               2 * std::numbers::pi), 0, 1e-12);
  }
}

// A pose OpenCV finds from ground points and their pixels becomes the
// Camera that sees them there.
TEST_P(Exchange, SolvePnPResultBecomesTheCamera) {
  const Camera cam = Camera::from_pose(intrinsics_of(GetParam()), GetParam().pose);
  const groundcam::OpenCvCamera o = groundcam::to_opencv(cam);
  const auto ground = seen_ground(cam);
  std::vector<cv::Point2d> px;
  for (const cv::Point3d& g : ground) {
    const auto [x, y] = cam.pixel(g.x, g.y);
    px.emplace_back(x, cam.height() - y);
  }
  const cv::Vec<double, 5> dist(o.dist[0], o.dist[1], o.dist[2], o.dist[3], o.dist[4]);
  // Ground points relative to their centre, as one would hand them to
  // OpenCV; the world frame is then moved back.
  cv::Point3d centre(0, 0, 0);
  // The mean of the points; their z is 0, so the shifted points stay in the plane z = 0.
  for (const auto& g : ground) centre += g;
  centre *= 1.0 / static_cast<double>(ground.size());
  std::vector<cv::Point3d> local;
  for (const auto& g : ground) local.push_back(g - centre);
  cv::Vec3d rvec, tvec;
  ASSERT_TRUE(cv::solvePnP(local, px, K_of(o), dist, rvec, tvec, false, cv::SOLVEPNP_ITERATIVE));
  // Refines rvec and tvec in place, starting from the solvePnP result, so it has to run second.
  cv::solvePnPRefineLM(local, px, K_of(o), dist, rvec, tvec);
  cv::Matx33d R;
  cv::Rodrigues(rvec, R);
  // The fit gives R (P - centre) + tvec, which equals R P + (tvec - R centre); the bracket is the
  // translation for unshifted ground points.
  const cv::Vec3d t = tvec - R * cv::Vec3d(centre.x, centre.y, centre.z);
  // Starting from a copy of o keeps K, distortion and frame size; only the pose is replaced by the
  // fitted one.
  groundcam::OpenCvCamera found = o;
  found.rvec = {rvec[0], rvec[1], rvec[2]};
  found.tvec = {t[0], t[1], t[2]};
  const Camera fitted = groundcam::from_opencv(found);
  for (std::size_t i = 0; i < ground.size(); ++i) {
    const auto [x, y] = fitted.pixel(ground[i].x, ground[i].y);
    // Looser than the 1e-9 of the direct exchange, because this pose comes from an iterative fit.
    EXPECT_NEAR(x, px[i].x, 1e-6);
    EXPECT_NEAR(cam.height() - y, px[i].y, 1e-6);
  }
}

// The homography maps the ground onto the undistorted pixels, and gives
// the camera back.
TEST_P(Exchange, HomographyBothWays) {
  const Camera cam = Camera::from_pose(intrinsics_of(GetParam()), GetParam().pose);
  const groundcam::OpenCvCamera o = groundcam::to_opencv(cam);
  const auto H = groundcam::ground_to_image_homography(cam);
  const auto ground = seen_ground(cam);
  std::vector<cv::Point2d> ideal;
  // Passing no distortion gives the pinhole pixels, the only ones a homography can reproduce when
  // the case has a lens.
  cv::projectPoints(ground, cv::Vec3d(o.rvec[0], o.rvec[1], o.rvec[2]),
                    cv::Vec3d(o.tvec[0], o.tvec[1], o.tvec[2]), K_of(o), cv::noArray(), ideal);
  for (std::size_t i = 0; i < ground.size(); ++i) {
    const double X = ground[i].x, Y = ground[i].y;
    // H is stored row by row and acts on (X, Y, 1), since the ground has Z = 0. A positive w for
    // points in front of the camera pins down the sign of the exported H and keeps the divisions
    // valid.
    const double w = H[6] * X + H[7] * Y + H[8];
    ASSERT_GT(w, 0);
    EXPECT_NEAR((H[0] * X + H[1] * Y + H[2]) / w, ideal[i].x, 1e-9);
    EXPECT_NEAR((H[3] * X + H[4] * Y + H[5]) / w, ideal[i].y, 1e-9);
  }
  // Any scale and sign of H is the same camera.
  for (double scale : {1.0, -3.5e-4, 2e3}) {
    SCOPED_TRACE(scale);
    std::array<double, 9> Hs = H;
    // A common factor cancels in the division by w, but the negative one makes w negative for
    // visible points, so camera_from_homography must settle the sign itself.
    for (double& v : Hs) v *= scale;
    // H carries no distortion, so the lens comes from the intrinsics passed in; the comparison
    // below is on distorted pixels again.
    const Camera back = groundcam::camera_from_homography(cam.intrinsics(), Hs);
    for (const cv::Point3d& g : ground) {
      const auto [x, y] = cam.pixel(g.x, g.y);
      const auto [bx, by] = back.pixel(g.x, g.y);
      EXPECT_NEAR(bx, x, 1e-8);
      EXPECT_NEAR(by, y, 1e-8);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Exchange, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST, run once on the steep case without a lens rather than over the table.
TEST(Exchange, RefusalsNameTheValue) {
  const Camera cam = Camera::from_pose(intrinsics_of(kCases[0]), kCases[0].pose);
  const groundcam::OpenCvCamera good = groundcam::to_opencv(cam);
  struct Refusal {
    const char* what;
    void (*change)(groundcam::OpenCvCamera&);
    const char* message;
  };
  // Each entry spoils a valid export. With rvec zero, R is the identity and the camera centre is
  // -t, so tvec (0, 0, 5) puts it at z = -5, under the ground.
  const Refusal cases[] = {
      {"skew", [](auto& o) { o.K[1] = 0.5; }, "K[0][1] = 0.5"},
      {"nan", [](auto& o) { o.rvec[1] = NAN; }, "rvec[1] = nan is not a finite number"},
      {"negative fx", [](auto& o) { o.K[0] = -1100; }, "fx = K[0][0] = -1100 must be positive"},
      {"below the ground", [](auto& o) { o.rvec = {0, 0, 0}; o.tvec = {0, 0, 5}; },
       "does not stand above the ground"},
      {"no frame", [](auto& o) { o.width = 0; }, "the frame size 0 x 1080"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy per case keeps one change from leaking into the next.
    groundcam::OpenCvCamera o = good;
    c.change(o);
    try {
      (void)groundcam::from_opencv(o);
      // Reached only when from_opencv returns normally; an exception of another type escapes the
      // catch and fails the test too.
      ADD_FAILURE() << "not refused";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // The second row is twice the first and the third is zero, so the matrix has rank one and its
  // first two columns are parallel: no rotation can be built from them.
  EXPECT_THROW((void)groundcam::camera_from_homography(cam.intrinsics(), {1, 2, 3, 2, 4, 6, 0, 0, 0}),
               std::invalid_argument);
}

}  // namespace
