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

groundcam::lensfiles::ReadOptions read_options(const std::optional<std::string>& model,
                                               const std::optional<std::string>& camera) {
  groundcam::lensfiles::ReadOptions o;
  o.model_option = "--model ";
  o.camera_option = "--camera ";
  if (camera) o.camera = *camera;
  if (model) {
    for (const auto m : {groundcam::LensModel::standard, groundcam::LensModel::rational,
                         groundcam::LensModel::fisheye}) {
      if (*model == groundcam::lens_model_name(m)) o.model = m;
    }
  }
  return o;
}

std::string calibration_text(const groundcam::Intrinsics& in, const FilePose& pose,
                             const std::string& origin) {
  constexpr double kRadian = std::numbers::pi / 180;
  return groundcam::Camera::from_pose(in, {pose.height, pose.depression * kRadian,
                                           pose.bearing * kRadian, pose.x0, pose.y0})
      .calibration()
      .to_text(origin);
}

}  // namespace groundcam_tools
