// OpenCV's camera for a groundcam camera's intrinsics and pose: the camera
// matrix, the five distortion coefficients, and the rotation and
// translation that take ground points (Xw, Yw, 0) of the site frame into
// OpenCV's camera frame (x right, y down, z along the optical axis).
//
// The rotation is put together from elementary turns, each read off the
// conventions of camera.h, so that it owes nothing to the library's own
// closed-form axes:
//   - a level camera of bearing 0 looks along +Xw; its picture's right is
//     -Yw (seen from above, a quarter turn clockwise of the axis) and its
//     picture's down is -Z;
//   - the bearing turns the whole rig about Z so that the axis's ground
//     trace is (cos b, -sin b): a turn by -b, which the world-to-camera
//     rotation takes as Rz(+b) on the right;
//   - the depression pitches the axis down toward the picture's down
//     direction: a turn about the camera's own x axis by +s;
//   - the roll turns the picture counterclockwise on screen (y up), that is
//     the camera frame by -roll about its own z axis (y down).
#pragma once

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "groundcam/camera.h"

namespace projective_test {

struct OpenCvView {
  cv::Matx33d K;
  cv::Vec<double, 5> dist;
  cv::Matx33d R;     // ground frame to camera frame
  cv::Vec3d tvec;    // -R C
  cv::Vec3d centre;  // C = (x0, y0, H)
};

inline cv::Matx33d turn(double x, double y, double z) {
  cv::Matx33d m;
  cv::Rodrigues(cv::Vec3d(x, y, z), m);
  return m;
}

// fx, fy, cx, cy in OpenCV's terms: rows counted down from the top edge.
inline cv::Matx33d camera_matrix(double fx, double fy, double cx, double cy) {
  return {fx, 0, cx, 0, fy, cy, 0, 0, 1};
}

inline OpenCvView opencv_view(const cv::Matx33d& K, const groundcam::Intrinsics& in,
                              const groundcam::Pose& pose) {
  OpenCvView o;
  o.K = K;
  o.dist = {in.k1, in.k2, in.p1, in.p2, in.k3};
  const cv::Matx33d level(0, -1, 0,  //
                          0, 0, -1,  //
                          1, 0, 0);
  o.R = turn(0, 0, -in.roll) * turn(pose.depression, 0, 0) * level *
        turn(0, 0, pose.bearing);
  o.centre = cv::Vec3d(pose.x0, pose.y0, pose.height);
  o.tvec = -(o.R * o.centre);
  return o;
}

// The camera matrix of a groundcam camera, from its own intrinsics.
inline OpenCvView opencv_view(const groundcam::Intrinsics& in, const groundcam::Pose& pose) {
  return opencv_view(camera_matrix(in.f / in.dx, in.f / in.dy, in.u0, in.height - in.v0), in,
                     pose);
}

}  // namespace projective_test
