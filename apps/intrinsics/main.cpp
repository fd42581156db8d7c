// groundcam-intrinsics: writes the calibration file of a camera from the
// intrinsics that OpenCV's chessboard calibration saved (YAML or XML of
// cv::FileStorage) and the pose given on the command line.
//
// Exit status: 0 written; 1 the OpenCV file is unreadable or refused; 2 bad
// command line; 3 the calibration file cannot be written.
#include <signal.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "groundcam/camera.h"
#include "apps/temporary_file.h"
#include "opencv_intrinsics.h"
#include "error_text.h"

namespace {

constexpr const char* kUsage =
    "usage: groundcam-intrinsics --height H --depression DEG --bearing DEG "
    "[--x0 X --y0 Y] [--force] OPENCV_FILE CALIBRATION_FILE";

constexpr const char* kHelp =
    "Writes the calibration file of a camera (the format that\n"
    "groundcam::Camera::from_file reads) from the intrinsics that OpenCV's\n"
    "chessboard calibration saved with cv::FileStorage, and the camera's pose.\n"
    "\n"
    "OPENCV_FILE (YAML or XML) must hold image_width, image_height, the 3 x 3\n"
    "camera_matrix and 4 or 5 distortion_coefficients (k1, k2, p1, p2[, k3]),\n"
    "as OpenCV's calibration sample writes them. The rational, thin-prism\n"
    "and tilted-sensor terms of the 8, 12 and 14 value models are not\n"
    "modelled: such a file is refused unless all of them are 0.\n"
    "\n"
    "The pose is not in OpenCV's file and must be given:\n"
    "  --height H        camera height above the ground, in the ground unit\n"
    "                    (the unit of every ground coordinate)\n"
    "  --depression DEG  optical axis below the horizontal, degrees, -90 to 90\n"
    "  --bearing DEG     ground direction of the optical axis, degrees, -180\n"
    "                    to 180: the axis runs along (cos b, -sin b)\n"
    "  --x0 X, --y0 Y    site position of the point below the camera\n"
    "                    (default 0, 0)\n"
    "  --force           replace CALIBRATION_FILE if it exists (a regular file;\n"
    "                    a link has the file it names replaced, a device, FIFO\n"
    "                    or folder is refused)\n"
    "  --help            this text\n"
    "\n"
    "The file gets roll = 0; edit it (degrees) if the camera is not level.\n"
    "Pixel rows count up from the bottom edge there: v0 = image_height - cy.\n"
    "The file is written whole or not at all (a temporary file, checked by\n"
    "loading it, then renamed), and never replaces an existing file without\n"
    "--force.\n"
    "\n"
    "Exit status: 0 written, 1 OpenCV file unreadable or refused, 2 bad\n"
    "command line, 3 calibration file not written.\n";

using groundcam_internal::num;  // shortest text that reads back the same

struct BadCommandLine : std::runtime_error {
  using std::runtime_error::runtime_error;
};

double number(std::string_view option, std::string_view text) {
  double v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || text.empty() || !std::isfinite(v)) {
    throw BadCommandLine(std::string(option) + " takes a finite decimal number, not '" +
                         std::string(text) + "'");
  }
  return v;
}

struct Options {
  std::optional<double> height, depression, bearing;
  double x0 = 0, y0 = 0;
  bool force = false;
  bool help = false;
  std::vector<std::string> files;
};

Options parse(int argc, char** argv) {
  Options o;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (options_done || a.empty() || a[0] != '-' || a == "-") {
      o.files.emplace_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--height" || a == "--depression" || a == "--bearing" || a == "--x0" ||
               a == "--y0") {
      if (i + 1 >= argc) throw BadCommandLine(std::string(a) + " needs a value");
      const double v = number(a, argv[++i]);
      if (a == "--height") o.height = v;
      if (a == "--depression") o.depression = v;
      if (a == "--bearing") o.bearing = v;
      if (a == "--x0") o.x0 = v;
      if (a == "--y0") o.y0 = v;
    } else {
      throw BadCommandLine("unknown option '" + std::string(a) + "'");
    }
  }
  return o;
}

int fail(int status, const std::string& message) {
  std::cerr << "groundcam-intrinsics: " << message << std::endl;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past a file size limit fails (EFBIG) and is reported, as on a
  // full disk, instead of ending the program.
  signal(SIGXFSZ, SIG_IGN);
  Options o;
  try {
    o = parse(argc, argv);
    if (o.help) {
      std::cout << kUsage << "\n\n" << kHelp;
      return 0;
    }
    if (o.files.size() != 2) {
      throw BadCommandLine("expected the OpenCV file and the calibration file, got " +
                           std::to_string(o.files.size()) + " file names");
    }
    for (const char* name : {"--height", "--depression", "--bearing"}) {
      const bool given = name[2] == 'h' ? o.height.has_value()
                         : name[2] == 'd' ? o.depression.has_value()
                                          : o.bearing.has_value();
      if (!given) throw BadCommandLine(std::string(name) + " is missing: the pose must be given");
    }
  } catch (const BadCommandLine& e) {
    return fail(2, std::string(e.what()) + "; " + kUsage);
  }
  const std::string& source = o.files[0];
  const std::string& target = o.files[1];

  groundcam::Intrinsics in{};
  try {
    in = groundcam_tools::read_opencv_intrinsics(source);
  } catch (const std::exception& e) {
    return fail(1, e.what());
  }

  // The pose must make a camera with these intrinsics.
  if (!(*o.depression >= -90 && *o.depression <= 90)) {
    return fail(2, "--depression " + num(*o.depression) +
                       ": give the optical axis's angle below the horizontal in degrees, "
                       "from -90 (straight up) to 90 (straight down)");
  }
  if (!(*o.bearing > -180 && *o.bearing <= 180)) {
    return fail(2, "--bearing " + num(*o.bearing) +
                       ": give the bearing in degrees from -180 (exclusive) to 180");
  }
  if (!(*o.height > 0)) {
    return fail(2, "--height " + num(*o.height) +
                       ": the camera must stand above the ground (a positive height)");
  }
  constexpr double kRadian = std::numbers::pi / 180;
  const groundcam_tools::FilePose pose{*o.height, *o.depression, *o.bearing, o.x0, o.y0};
  try {
    groundcam::Camera::from_pose(in, {pose.height, pose.depression * kRadian,
                                      pose.bearing * kRadian, pose.x0, pose.y0});
  } catch (const std::invalid_argument& e) {
    return fail(2, std::string(e.what()) + " (from the command line or '" + source + "')");
  }

  std::error_code ec;
  if (!o.force && std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
    return fail(3, "'" + target + "' exists; give --force to replace it");
  }
  const std::string text = groundcam_tools::calibration_text(
      in, pose, "Written by groundcam-intrinsics from '" + source + "'.");
  try {
    apps::write_file_atomically(target, text, [](const std::string& written) {
      groundcam::Camera::from_file(written);
    });
  } catch (const std::exception& e) {
    return fail(3, e.what());
  }
  std::cout << "groundcam-intrinsics: wrote '" << target << "' from '" << source << "'"
            << std::endl;
  return 0;
}
