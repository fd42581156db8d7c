// The intrinsics of another tool's calibration file, read into a
// groundcam::Intrinsics, and the calibration file of <model/model.h>
// written from them. Shared by the programs that take such a file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/lensfiles.h"

namespace groundcam_tools {

// Reads `path`: OpenCV's FileStorage (YAML, XML or JSON), ROS camera_info,
// Kalibr's camchain or COLMAP's cameras.txt, told apart by their content,
// as groundcam::lensfiles reads them (`options`: the model of an OpenCV
// file that names none, the camera of a file of several). The lens model
// is the file's: standard, rational or fisheye.
// Throws std::runtime_error naming the file and the problem, and naming
// the model when it is one the Camera does not implement.
groundcam::Intrinsics read_opencv_intrinsics(
    const std::string& path, const groundcam::lensfiles::ReadOptions& options = {});

// The words of --model: the lens models as the calibration file names them.
inline const std::vector<std::string> kLensModelNames = {"standard", "rational", "fisheye"};

// The reading options of the command line's --model (one of
// kLensModelNames; the caller's option has checked it) and --camera, with
// the refusals that ask for them naming those options.
groundcam::lensfiles::ReadOptions read_options(const std::optional<std::string>& model,
                                               const std::optional<std::string>& camera);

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
