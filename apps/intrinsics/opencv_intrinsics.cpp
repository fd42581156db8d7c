#include "opencv_intrinsics.h"

#include <numbers>
#include <string>

#include "apps/module.h"
#include "model/model.h"
#include "opencv_reader.h"

namespace groundcam_tools {

groundcam::Intrinsics read_opencv_intrinsics(const std::string& path) {
  const auto read = reinterpret_cast<OpenCvReaderEntry>(
      apps::module_function(kOpenCvReaderModule, kOpenCvReaderEntry));
  groundcam::Intrinsics in{};
  std::string message;
  if (!read(path, in, message)) throw std::runtime_error(message);
  return in;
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
  c.H = pose.height;
  c.depression = pose.depression * kRadian;
  c.bearing = pose.bearing * kRadian;
  c.x0 = pose.x0;
  c.y0 = pose.y0;
  return c.to_text(origin);
}

}  // namespace groundcam_tools
