// groundcam-calibrate is two parts: the executable reads the command line
// and prints the help (options.cpp, with nothing but the support layer);
// the run module, loaded after, does the work with the fit (and loads the
// check picture's module for --photo, the map module for a run on the map,
// map_part.h; the reader of OpenCV's files for --opencv-intrinsics). --help
// and a usage error start at once.
#pragma once

namespace calibrate {

inline constexpr const char* kRunModule = "groundcam-calibrate-run.so";
inline constexpr const char* kRunEntry = "groundcam_calibrate_main";

}  // namespace calibrate
