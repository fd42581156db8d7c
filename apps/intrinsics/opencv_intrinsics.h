// The intrinsics that OpenCV's chessboard calibration writes (the YAML or
// XML file of cv::FileStorage in the layout of OpenCV's calibration
// sample), read into a groundcam::Intrinsics, and the calibration file of
// <model/model.h> written from them. Shared by the programs that take such
// a file; OpenCV stays out of the libraries.
#pragma once

#include <functional>
#include <string>

#include "groundcam/camera.h"

namespace groundcam_tools {

// Reads `path`, a file written by cv::FileStorage (YAML, XML or JSON, by its
// content) with at least:
//   image_width, image_height   whole numbers of pixels, 1 to 1048576
//   camera_matrix               3 x 3 [fx 0 cx; 0 fy cy; 0 0 1], fx, fy > 0
//   distortion_coefficients     4 or 5 values (k1, k2, p1, p2[, k3]), as a
//                               row or a column; 8, 12 or 14 values only
//                               when every value past the fifth is 0
// The Intrinsics are Intrinsics::from_pixels(fx, fy, cx, cy, width, height)
// with the coefficients as they stand and no roll.
// OpenCV itself is loaded with the reader's module on the first call.
// Throws apps::ModuleMissing (<apps/module.h>) when that module is not
// installed, and std::runtime_error naming the file and the problem: the file
// cannot be read or parsed, a key is missing, a matrix has the wrong shape
// or a value that is not a finite number, the camera matrix has skew or a
// last row other than (0, 0, 1), or the distortion has the 8, 12 or 14
// values of OpenCV's rational, thin-prism and tilted-sensor models with an
// extra term not 0 (the Camera does not model those terms).
groundcam::Intrinsics read_opencv_intrinsics(const std::string& path);

// The pose as the calibration file states it: height in the ground unit,
// depression and bearing in degrees, the site position of the point below
// the camera.
struct FilePose {
  double height;
  double depression;
  double bearing;
  double x0 = 0;
  double y0 = 0;
};

// The text of a calibration file for the intrinsics and the pose, with
// `origin` in its first comment line. Every value is written in its
// shortest exact form, so the file reads back to the same doubles.
std::string calibration_text(const groundcam::Intrinsics& intrinsics,
                             const FilePose& pose, const std::string& origin);

}  // namespace groundcam_tools
