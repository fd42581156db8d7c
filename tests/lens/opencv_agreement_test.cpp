// Roll and distortion against OpenCV itself. For each camera of a table the
// test builds OpenCV's camera matrix, distortion vector, rotation and
// translation from the Camera's own intrinsics and pose, by the conventions
// that camera.h states, and checks that cv::projectPoints and
// cv::undistortPoints see the ground as the Camera does.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "groundcam/camera.h"
#include "lens_cameras.h"

namespace {

using groundcam::Camera;
using lens_test::LensCase;

// OpenCV's camera of a Camera: K, the five coefficients, and the rotation
// and translation that take site-frame ground points (Xw, Yw, 0) into
// OpenCV's camera frame (x right, y down, z along the optical axis).
struct OpenCvCamera {
  cv::Matx33d K;
  cv::Vec<double, 5> dist;
  cv::Matx33d R;
  cv::Vec3d rvec;
  cv::Vec3d tvec;
  cv::Matx33d roll;  // from the unrolled camera's frame to the rolled one's
};

OpenCvCamera opencv_camera(const Camera& cam) {
  const groundcam::Intrinsics& in = cam.intrinsics();
  const groundcam::Pose pose = cam.pose();
  OpenCvCamera o;
  o.K = cv::Matx33d(in.f / in.dx, 0, in.u0,              //
                    0, in.f / in.dy, in.height - in.v0,  //
                    0, 0, 1);
  o.dist = {in.k1, in.k2, in.p1, in.p2, in.k3};
  // The optical axis runs along the ground bearing (cos b, -sin b) and
  // depression d below the horizontal; the picture's right is a quarter
  // turn clockwise of it, seen from above, and its down completes the
  // right-handed frame.
  const double s = std::sin(pose.depression), c = std::cos(pose.depression);
  const cv::Vec3d axis(c * std::cos(pose.bearing), -c * std::sin(pose.bearing), -s);
  const cv::Vec3d right(-std::sin(pose.bearing), -std::cos(pose.bearing), 0);
  const cv::Vec3d down = axis.cross(right);
  const cv::Matx33d base(right[0], right[1], right[2],  //
                         down[0], down[1], down[2],     //
                         axis[0], axis[1], axis[2]);
  // The picture turned counterclockwise on screen (y up) by the roll is the
  // camera's frame turned by -roll about its axis in OpenCV's y-down frame.
  const double cr = std::cos(in.roll), sr = std::sin(in.roll);
  o.roll = cv::Matx33d(cr, sr, 0, -sr, cr, 0, 0, 0, 1);
  o.R = o.roll * base;
  cv::Rodrigues(o.R, o.rvec);
  const cv::Vec3d centre(pose.x0, pose.y0, pose.height);
  o.tvec = -(o.R * centre);
  return o;
}

// Ground points that the camera sees inside its frame, found the way
// OpenCV's frame is defined: random directions (x_n, y_n, 1) of the
// camera's frame, taken back to the world by R and met with the ground,
// kept when they lie ahead of the camera and OpenCV's pixel of them lies in
// the frame.
// The directions stay within twice the frame's distorted reach, inside
// the radius where the table's lenses fold over.
std::vector<cv::Point3d> points_in_view(const Camera& cam, const OpenCvCamera& o,
                                        std::size_t wanted) {
  const groundcam::Pose pose = cam.pose();
  const groundcam::Intrinsics& in = cam.intrinsics();
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> across(-in.width * in.dx / in.f, in.width * in.dx / in.f);
  std::uniform_real_distribution<double> down(-in.height * in.dy / in.f, in.height * in.dy / in.f);
  const cv::Vec3d centre(pose.x0, pose.y0, pose.height);
  std::vector<cv::Point3d> kept;
  std::vector<cv::Point3d> one(1);
  std::vector<cv::Point2d> image;
  for (int tries = 0; kept.size() < wanted && tries < 1000000; ++tries) {
    const cv::Vec3d d = o.R.t() * cv::Vec3d(across(random), down(random), 1);
    if (!(d[2] < 0)) continue;  // the sky
    const double s = -centre[2] / d[2];
    one[0] = cv::Point3d(centre[0] + s * d[0], centre[1] + s * d[1], 0);
    // The camera sees the ground ahead of the point below it only (a line
    // of sight steeper than straight down has no ground point).
    const double ahead = (one[0].x - pose.x0) * std::cos(pose.bearing) -
                         (one[0].y - pose.y0) * std::sin(pose.bearing);
    if (!(ahead > 0)) continue;
    cv::projectPoints(one, o.rvec, o.tvec, o.K, o.dist, image);
    const double u = image[0].x, v = image[0].y;
    if (u >= 0 && u <= in.width && v >= 0 && v <= in.height) kept.push_back(one[0]);
  }
  return kept;
}

class LensAgainstOpenCv : public testing::TestWithParam<LensCase> {};

// Thousands of ground points in view: the Camera's pixel is OpenCV's
// projection (column u, row v counted down: y = height - v).
TEST_P(LensAgainstOpenCv, PixelIsProjectPoints) {
  const Camera cam = GetParam().camera();
  const OpenCvCamera o = opencv_camera(cam);
  const std::vector<cv::Point3d> points = points_in_view(cam, o, 4000);
  ASSERT_EQ(points.size(), 4000u) << "too few ground points in view";
  std::vector<cv::Point2d> image;
  cv::projectPoints(points, o.rvec, o.tvec, o.K, o.dist, image);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto [x, y] = cam.pixel_checked(points[i].x, points[i].y);
    const double ex = std::fabs(x - image[i].x);
    const double ey = std::fabs(y - (cam.height() - image[i].y));
    ASSERT_LE(ex, 1e-9) << "ground point (" << points[i].x << ", " << points[i].y << ")";
    ASSERT_LE(ey, 1e-9) << "ground point (" << points[i].x << ", " << points[i].y << ")";
  }
}

// Undoing the lens is cv::undistortPoints: the ideal pixel that OpenCV
// gives for a pixel (undistorted, unrolled by its rectification R, into
// the same camera matrix) is where the camera without roll and lens sees
// the ground point of that pixel.
TEST_P(LensAgainstOpenCv, GroundPointUndoesAsUndistortPoints) {
  const LensCase& c = GetParam();
  const Camera cam = c.camera();
  const Camera ideal = Camera::from_pose(c.ideal_intrinsics(), cam.pose());
  const OpenCvCamera o = opencv_camera(cam);
  std::vector<cv::Point2d> pixels;
  for (int row = 0; row <= cam.height(); row += 16) {
    for (int col = 0; col <= cam.width(); col += 16) {
      if (cam.sees_ground(col, cam.height() - row)) pixels.emplace_back(col, row);
    }
  }
  ASSERT_GT(pixels.size(), 1000u);
  std::vector<cv::Point2d> undone;
  cv::undistortPoints(pixels, undone, o.K, o.dist, o.roll.t(), o.K,
                      cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS,
                                       1000, 1e-14));
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const double x = pixels[i].x, y = cam.height() - pixels[i].y;
    SCOPED_TRACE("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")");
    const auto [Xw, Yw] = cam.ground_point_checked(x, y);
    const auto [ix, iy] = ideal.pixel_checked(Xw, Yw);
    ASSERT_NEAR(ix, undone[i].x, 1e-9);
    ASSERT_NEAR(iy, cam.height() - undone[i].y, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LensAgainstOpenCv, testing::ValuesIn(lens_test::cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
