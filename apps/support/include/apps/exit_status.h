// The exit statuses of every program of the project, one table for all, and
// the one way a program reports the failure that ends it.
#pragma once

#include <string_view>

namespace apps {

enum ExitStatus : int {
  kDone = 0,
  kBadInput = 1,       // an input file (photo, points, detections) cannot be read or is refused
  kUsage = 2,          // the command line cannot be understood
  kNoAnswer = 3,       // the inputs are good but have no answer: a line not in the frame, a fit that fails
  kCannotWrite = 4,    // an output file cannot be written
  kNoDisplay = 5,      // no window system to show the window on
  kSizeMismatch = 6,   // the photo or video is not of the camera frame's aspect ratio
  kBadVideo = 7,       // the video cannot be read
  kBadZoneFile = 8,    // the zone file is refused
  kBroken = 70,        // the installation is broken: a part of the program is missing
  kBadCamera = 78,     // the camera (calibration or intrinsics file) cannot be loaded or is refused
};

// The table above as the programs' --help shows it.
inline constexpr std::string_view kExitStatusTable =
    "Exit status:\n"
    "  0   done\n"
    "  1   an input file (photo, points, detections) cannot be read or is refused\n"
    "  2   the command line cannot be understood\n"
    "  3   no answer on these inputs (a zone line not in the frame, a fit that fails)\n"
    "  4   an output file cannot be written\n"
    "  5   no window system to show the window on (use --no-window)\n"
    "  6   the photo or video is not of the camera frame's aspect ratio\n"
    "  7   the video cannot be read\n"
    "  8   the zone file is refused\n"
    "  70  the installation is broken (a part of the program is missing)\n"
    "  78  the camera (calibration or intrinsics file) cannot be loaded or is refused\n";

// Writes "PROGRAM: MESSAGE" as one line on standard error (after flushing
// standard output, so the line comes last) and returns `status`, for
// `return fail(...)` from main. A message ending in a newline is not given
// a second one.
int fail(std::string_view program, ExitStatus status, std::string_view message);

}  // namespace apps
