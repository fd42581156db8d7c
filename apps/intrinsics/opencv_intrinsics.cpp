#include "opencv_intrinsics.h"

#include "groundcam/lensfiles.h"

#include <numbers>
#include <string>

#include "model/model.h"

namespace groundcam_tools {

groundcam::Intrinsics read_opencv_intrinsics(const std::string& path,
                                             const groundcam::lensfiles::ReadOptions& options) {
  // The format by the file's content (OpenCV's, ROS', Kalibr's, COLMAP's),
  // each read by its own parser, none of them OpenCV's: a model the file
  // names and the camera does not implement is refused by its name, never
  // read as another.
  namespace lf = groundcam::lensfiles;
  return lf::read(lf::detect(path), path, options);
}

std::string calibration_text(const groundcam::Intrinsics& in, const FilePose& pose,
                             const std::string& origin) {
  constexpr double kRadian = std::numbers::pi / 180;
  Calibration c;
  c.u0 = in.u0;
  c.v0 = in.v0;
  c.f = in.f;
  c.dx = in.dx;
  c.dy = in.dy;
  c.width = in.width;
  c.height = in.height;
  c.roll = in.roll;
  c.k1 = in.k1;
  c.k2 = in.k2;
  c.p1 = in.p1;
  c.p2 = in.p2;
  c.k3 = in.k3;
  c.k4 = in.k4;
  c.k5 = in.k5;
  c.k6 = in.k6;
  c.lens = in.model;
  c.H = pose.height;
  c.depression = pose.depression * kRadian;
  c.bearing = pose.bearing * kRadian;
  c.x0 = pose.x0;
  c.y0 = pose.y0;
  return c.to_text(origin);
}

}  // namespace groundcam_tools
