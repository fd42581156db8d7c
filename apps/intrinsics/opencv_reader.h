// The reader of OpenCV's calibration files itself, with OpenCV's core
// library: built into a module that the programs load only when they read
// such a file (read_opencv_intrinsics in opencv_intrinsics.h), so that
// their other runs start without OpenCV.
#pragma once

#include <string>

#include "groundcam/camera.h"

namespace groundcam_tools {

// read_opencv_intrinsics's work, as described there.
groundcam::Intrinsics read_opencv_file(const std::string& path);

// The module's entry: read_opencv_file(path) into `out` and true, or false
// with what it threw in `message`.
using OpenCvReaderEntry = bool (*)(const std::string& path, groundcam::Intrinsics& out,
                                   std::string& message);

inline constexpr const char* kOpenCvReaderModule = "groundcam-opencv-reader.so";
inline constexpr const char* kOpenCvReaderEntry = "groundcam_read_opencv_intrinsics";

}  // namespace groundcam_tools
