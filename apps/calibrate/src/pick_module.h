// --pick: the control points placed by clicking on the photo, in a window.
// It lives in a module of its own with the window backend, loaded only for
// --pick, as the check picture's module is for --photo (check_module.h).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "calibrate.h"

namespace calibrate {

// What the window is given: the photo, the points file to fill in, the
// frame of the intrinsics (the photo must be of its size), and the fit the
// run would make of a table of the placed points (empty, with `why`, when
// it fails or refuses them).
struct PickRequest {
  const std::string& photo;
  const std::string& points;
  int width = 0;
  int height = 0;
  std::function<std::optional<groundcam::FitResult>(const PointsTable& table, std::string& why)>
      fit;
};

enum class PickOutcome : int {
  kWritten = 0,     // Enter: the points file was written with the pixels
  kLeft = 1,        // Esc or the window closed: nothing written
  kBadPhoto = 2,    // the photo cannot be read or is not of the frame's size
  kBadPoints = 3,   // the points file cannot be read or is refused
  kNotWritten = 4,  // the points file cannot be written
  kNoDisplay = 5,   // no window system
};

// The module's entry: the window for the request, its PickOutcome as an
// int; `message` says why on failure.
using PickEntry = int (*)(const PickRequest& request, std::string& message);

inline constexpr const char* kPickModule = "groundcam-calibrate-pick.so";
inline constexpr const char* kPickEntry = "groundcam_calibrate_pick";

}  // namespace calibrate
