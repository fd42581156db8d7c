/*
 * Chooses the camera from an explicit file, the environment or the built-in values, and adapts it
 * to the size of a picture. Loading comes first, since fitting takes the loaded camera and returns
 * a new one with the same pose and rescaled intrinsics. Sizes of another shape are refused by an
 * exception.
 */
#include "camera_setup.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "model/model.h"

namespace zoneview {

groundcam::Camera load_camera(const std::optional<std::string>& calibration,
                              std::optional<Calibration>* file) {
  // The file is read once (it may be a pipe), for the camera and for what
  // else it holds (its site).
  const auto from = [file](const std::string& path) {
    Calibration c = Calibration::from_file(path);
    groundcam::Camera camera = groundcam::Camera::from_calibration(c, path);
    // Handed over only once the camera has accepted the values, so a failed load leaves the
    // caller's object untouched.
    if (file != nullptr) *file = std::move(c);
    return camera;
  };
  if (calibration) return from(*calibration);
  // The variable's file is read as --calibration's is: every calibration
  // file the programs write (roll, a lens, any depression) loads.
  if (const char* env = std::getenv(Model::kCalibrationVariable); env != nullptr && *env) {
    return from(env);
  }
  const Model model;  // throws naming the file
  try {
    return groundcam::Camera(model);
  } catch (const std::invalid_argument& e) {
    // Values the camera refuses: say which file gave them.
    const char* file = std::getenv("GROUNDCAM_CALIBRATION");
    if (file == nullptr) throw;
    throw std::invalid_argument("calibration '" + std::string(file) + "': " + e.what());
  }
}

// Compares exactly, without a tolerance: a file that holds the same values counts as the
// reference, and the smallest difference does not.
bool is_reference_camera(const groundcam::Camera& camera) {
  const groundcam::Camera reference(Model::reference());
  const groundcam::Intrinsics a = camera.intrinsics(), b = reference.intrinsics();
  const groundcam::Pose p = camera.pose(), q = reference.pose();
  return a.u0 == b.u0 && a.v0 == b.v0 && a.f == b.f && a.dx == b.dx && a.dy == b.dy &&
         a.width == b.width && a.height == b.height && a.roll == b.roll && a.k1 == b.k1 &&
         a.k2 == b.k2 && a.p1 == b.p1 && a.p2 == b.p2 && a.k3 == b.k3 &&
         p.height == q.height && p.depression == q.depression && p.bearing == q.bearing &&
         p.x0 == q.x0 && p.y0 == q.y0;
}

Fitted fit_to_size(const groundcam::Camera& camera, int width, int height) {
  const int fw = camera.width(), fh = camera.height();
  if (width == fw && height == fh) return {camera, false, {}};
  const std::string sizes = std::to_string(width) + " x " + std::to_string(height);
  const std::string frame = std::to_string(fw) + " x " + std::to_string(fh);
  // Cross products avoid rounding, and 64 bits avoid overflow: 1280 x 720 fits 1920 x 1080 as both
  // give 1382400. Sizes of zero are tested first because 0 x 0 would pass the comparison.
  if (width <= 0 || height <= 0 ||
      static_cast<std::int64_t>(width) * fh != static_cast<std::int64_t>(height) * fw) {
    throw SizeMismatch("the picture is " + sizes + " pixels, the camera's frame " + frame +
                       ": not the same aspect ratio, so the calibration does not fit it "
                       "(crop or resize it to the frame's shape)");
  }
  const double s = static_cast<double>(width) / fw;
  groundcam::Intrinsics in = camera.intrinsics();
  // Scaling is done from the picture's edge, half a pixel from the first centre. At s = 0.5, u0 =
  // 959.5 gives 479.5, and v0 = 540.5 gives 270.5.
  in.u0 = (in.u0 + 0.5) * s - 0.5;
  in.v0 = (in.v0 - 0.5) * s + 0.5;
  in.dx = in.dx / s;
  in.dy = in.dy / s;
  in.width = width;
  in.height = height;
  return {groundcam::Camera::from_pose(in, camera.pose()), true,
          "the picture is " + sizes + " pixels, the camera's frame " + frame +
              ": the camera is scaled to it"};
}

}  // namespace zoneview
