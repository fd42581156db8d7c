// The check picture lives in a module of its own with the image library
// (OpenCV's image codecs and drawing, some 260 shared libraries), loaded
// only when a picture is drawn: a run without --photo starts without them.
// The program finds the module in its module folder (<apps/module.h>).
#pragma once

#include <string>

#include "calibrate.h"

namespace calibrate {

// What draw_check is given.
struct CheckRequest {
  const std::string& photo;
  const std::string& save;
  const groundcam::FitResult& fit;
  const PointsTable& table;
  const std::string& unit;
};

enum class CheckOutcome : int {
  kDrawn = 0,
  kBadPhoto = 1,    // the photo cannot be read or has another frame size
  kNotWritten = 2,  // the picture cannot be encoded or written
};

// The module's entry: draw_check for the request, its CheckOutcome as an
// int; on failure `message` says why, as draw_check's exception did.
using DrawCheckEntry = int (*)(const CheckRequest& request, std::string& message);

inline constexpr const char* kCheckModule = "groundcam-calibrate-check.so";
inline constexpr const char* kCheckEntry = "groundcam_calibrate_draw_check";

}  // namespace calibrate
