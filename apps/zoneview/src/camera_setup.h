// The camera zoneview draws with: loaded after the options, and fitted to
// the size of the photo or video frames it is given.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "groundcam/camera.h"

namespace zoneview {

// The camera of --calibration FILE when given, else of the calibration file
// named by GROUNDCAM_CALIBRATION, else the built-in reference camera.
// Throws std::exception with the loader's message when it cannot be loaded.
// A calibration file read is given to *file when file is not null (the
// built-in camera gives none).
groundcam::Camera load_camera(const std::optional<std::string>& calibration,
                              std::optional<Calibration>* file = nullptr);

// Whether `camera` is the built-in reference camera: the camera the bundled
// sample scene was rendered from and the default zone is laid out for.
bool is_reference_camera(const groundcam::Camera& camera);

// A picture whose size the camera's frame cannot be scaled to.
class SizeMismatch : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Fitted {
  groundcam::Camera camera;  // the camera of a frame of the given size
  bool scaled = false;       // the intrinsics were scaled
  std::string note;          // what was done, for standard error, when scaled
};

// The camera for pictures of width x height pixels. The same camera when the
// size is its frame size; when the aspect ratio is the same (width * frame
// height == height * frame width) the intrinsics are scaled by s = width /
// frame width, the picture's edges kept (the resized picture of
// <groundcam/camera.h>'s Conventions): u0 to (u0 + 0.5) s - 0.5, v0 to
// (v0 - 0.5) s + 0.5, the pixel pitches dx, dy divided by s. Throws
// SizeMismatch naming both sizes otherwise.
Fitted fit_to_size(const groundcam::Camera& camera, int width, int height);

}  // namespace zoneview
