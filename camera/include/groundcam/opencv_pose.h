// A Camera as OpenCV's pinhole model holds it, and back: the camera matrix
// K, the five distortion coefficients, and the pose (rvec, tvec) of the
// world in the camera, with the ground as the world's Z = 0 plane; and the
// ground-to-image homography. Plain arrays: this library does not depend on
// OpenCV, and the values go to cv::projectPoints, cv::solvePnP's results
// come from it as they are.
//
// Frames
//   World   the site frame (Xw, Yw) with Z up: a ground point is (Xw, Yw, 0)
//           (right-handed: seen from above, +Yw is a quarter turn
//           counterclockwise from +Xw).
//   Camera  OpenCV's: x to the right in the picture, y down it, z along
//           the optical axis. Its rows in the world frame are the rolled
//           camera's axes r', d', a of <groundcam/camera.h>: R = [r'; d';
//           a], t = -R C with C = (x0, y0, H) the camera's centre.
//   Pixels  OpenCV's (column, row), as the Pixel frame of
//           <groundcam/camera.h>'s Conventions relates them to this
//           product's (x, y) and intrinsics.
#pragma once

#include <array>

#include "groundcam/camera.h"
#include "groundcam/camera_export.h"

namespace groundcam {

struct OpenCvCamera {
  std::array<double, 9> K{};     // camera matrix, row-major: fx 0 cx / 0 fy cy / 0 0 1
  std::array<double, 5> dist{};  // k1, k2, p1, p2, k3; fisheye: cv::fisheye's k1..k4, 0
  std::array<double, 3> dist_rational{};  // rational: k4, k5, k6 (dist's 6th to 8th)
  LensModel model = LensModel::standard;  // which of OpenCV's functions take dist
  std::array<double, 3> rvec{};  // world-to-camera rotation, Rodrigues vector (radians)
  std::array<double, 3> tvec{};  // world-to-camera translation, ground unit
  int width = 0;                 // frame size, pixels
  int height = 0;
};

// The camera's K, distortion and pose. Never throws (every Camera has
// them).
GROUNDCAM_CAMERA_EXPORT OpenCvCamera to_opencv(const Camera& camera);

// The Camera of OpenCV's values: intrinsics as Intrinsics::from_pixels
// gives them (f = fx, dx = 1, dy = fx / fy), the distortion as it is (of
// values.model: dist_rational for the rational model; dist's first four,
// the fifth 0, for the fisheye), and
// depression, bearing, roll, height and site position from the pose. A
// straight-down camera's bearing is 0, its turn all roll.
// Throws std::invalid_argument naming the value when a value is not
// finite, K is not of the form above (a skew or a last row other than 0 0
// 1), fx or fy is not positive, the frame size is not positive, a term the
// model does not have is not 0 (dist_rational of the standard model, dist's
// fifth of the fisheye), or the
// camera's centre does not stand above the ground (Z = 0); and for what
// Camera::from_pose refuses.
GROUNDCAM_CAMERA_EXPORT Camera from_opencv(const OpenCvCamera& values);

// The ground-to-image homography of the camera without its distortion,
// row-major: K [r1 r2 t], mapping (Xw, Yw, 1) to w (column, row, 1) in
// OpenCV's pixels, w > 0 in front of the camera. (For a camera with a lens
// it maps the ground to the undistorted pixels, as cv::undistortPoints with
// P = K gives them.)
GROUNDCAM_CAMERA_EXPORT std::array<double, 9> ground_to_image_homography(const Camera& camera);

// The camera of these intrinsics (their principal point, focal length,
// pitch, frame and distortion; their roll replaced) whose ground-to-image
// homography is H (any scale, either sign): its rotation and centre
// decomposed with K, the nearest rotation taken.
// Throws std::invalid_argument when a value of H is not finite, H is
// singular, or it puts the camera's centre on or below the ground; and for
// what Camera::from_pose refuses.
GROUNDCAM_CAMERA_EXPORT Camera camera_from_homography(const Intrinsics& intrinsics,
                                                      const std::array<double, 9>& H);

}  // namespace groundcam
