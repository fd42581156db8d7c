// groundcam-intrinsics: writes the calibration file of a camera from the
// intrinsics that OpenCV's chessboard calibration saved (YAML or XML of
// cv::FileStorage) and the pose given on the command line. Exit statuses:
// the shared table (<apps/exit_status.h>).
#include <cmath>
#include <filesystem>
#include <iostream>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "groundcam/camera.h"
#include "apps/command_line.h"
#include "apps/exit_status.h"
#include "apps/module.h"
#include "apps/temporary_file.h"
#include "opencv_intrinsics.h"
#include "error_text.h"

namespace {

constexpr const char* kProgram = "groundcam-intrinsics";

constexpr const char* kUsage =
    "usage: groundcam-intrinsics --height H --depression DEG --bearing DEG "
    "[--x0 X --y0 Y] [--model standard|rational|fisheye] [--camera NAME|ID] [--force] "
    "OPENCV_FILE CALIBRATION_FILE";

constexpr const char* kHelp =
    "Writes the calibration file of a camera (the format that\n"
    "groundcam::Camera::from_file reads) from the intrinsics that OpenCV's\n"
    "chessboard calibration saved with cv::FileStorage, and the camera's pose.\n"
    "\n"
    "OPENCV_FILE is OpenCV's FileStorage (YAML, XML or JSON: image_width,\n"
    "image_height, the 3 x 3 camera_matrix and 4, 5 or 8\n"
    "distortion_coefficients, the standard or rational model), or the\n"
    "calibration file of ROS (camera_info: plumb_bob, rational_polynomial,\n"
    "equidistant), Kalibr (camchain: pinhole with radtan or equidistant) or\n"
    "COLMAP (cameras.txt), told apart by its content; its lens model is\n"
    "kept. The thin-prism and tilted-sensor terms of the 12 and 14 value\n"
    "models are not modelled: such a file is refused unless all of them are\n"
    "0, and so is a model the camera does not implement, by its name.\n"
    "  --model standard|rational|fisheye\n"
    "                    the lens model of an OpenCV file that names none: the\n"
    "                    file of cv::fisheye::calibrate (4 values in a column)\n"
    "                    needs --model fisheye; a file that names another model\n"
    "                    is refused\n"
    "  --camera NAME|ID  the camera of a file of several: Kalibr's name (cam0,\n"
    "                    cam1, ...), COLMAP's camera id; a camera not in the file\n"
    "                    is refused naming the file's cameras\n"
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
    "Numbers are finite decimals (2.5, -1e-3, +7); each option is given once.\n"
    "Exit statuses as in every program of the package: 78 for an OpenCV file\n"
    "that cannot be read or is refused, 4 when the calibration file is not\n"
    "written (it exists and --force is not given, or the write fails).\n"
    "\n";

using groundcam_internal::num;  // shortest text that reads back the same

// What parse() hands to main(). With `help` set the other fields may be unset, so main() has to
// test it before it dereferences the pose values.
struct Options {
  // Empty until given. The three options are required, so after a parse without --help they hold
  // values and can be dereferenced.
  std::optional<double> height, depression, bearing;
  double x0 = 0, y0 = 0;
  groundcam::lensfiles::ReadOptions read;  // --model, --camera
  bool force = false;
  bool help = false;
  std::string source, target;
};

// The command line by the rules every program shares. Throws
// apps::UsageError.
Options parse(int argc, char** argv) {
  Options o;
  apps::CommandLine cl(kProgram, "Writes a calibration file from OpenCV's intrinsics");
  CLI::App& app = cl.app();
  // Taken as optionals first and turned into Options' plain values after the read, where an option
  // not given becomes its default.
  std::optional<double> x0, y0;
  std::optional<std::string> model, camera;
  cl.number("--height", o.height, "camera height")->required();
  cl.number("--depression", o.depression, "depression, degrees")->required();
  cl.number("--bearing", o.bearing, "bearing, degrees")->required();
  cl.number("--x0", x0, "site position x");
  cl.number("--y0", y0, "site position y");
  // The choice is limited to kLensModelNames because read_options() compares the word with the
  // model names and would leave the model unset, without an error, for one it does not know.
  cl.choice("--model", model, groundcam_tools::kLensModelNames, "the lens model of the file");
  cl.word("--camera", camera, "NAME|ID", "the camera of a file of several");
  cl.flag("--force", o.force, "replace CALIBRATION_FILE");
  app.add_option("OPENCV_FILE", o.source, "OpenCV's file")->required();
  app.add_option("CALIBRATION_FILE", o.target, "the calibration file to write")->required();
  try {
    // argv[0], the program's name, is left out.
    cl.read(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const apps::HelpRequested&) {
    // Returns before the checks below, which dereference the pose: --help has to work without the
    // required options.
    o.help = true;
    return o;
  }
  o.read = groundcam_tools::read_options(model, camera);
  o.x0 = x0.value_or(0);
  o.y0 = y0.value_or(0);
  // The pose must make a camera.
  if (!(*o.depression >= -90 && *o.depression <= 90)) {
    throw apps::UsageError("--depression " + num(*o.depression) +
                           ": give the optical axis's angle below the horizontal in degrees, "
                           "from -90 (straight up) to 90 (straight down)");
  }
  // -180 and 180 are the same direction; only 180 is accepted, so each direction has a single
  // value.
  if (!(*o.bearing > -180 && *o.bearing <= 180)) {
    throw apps::UsageError("--bearing " + num(*o.bearing) +
                           ": give the bearing in degrees from -180 (exclusive) to 180");
  }
  // Zero is refused as well as negative heights.
  if (!(*o.height > 0)) {
    throw apps::UsageError("--height " + num(*o.height) +
                           ": the camera must stand above the ground (a positive height)");
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  using apps::fail;
  // A write past a file size limit fails (EFBIG) and is reported, as on a
  // full disk; a signal removes the temporary file of a write not done.
  apps::prepare_for_temporary_files();
  // Declared outside the try block because the rest of main() uses it. The stages after it run in
  // a fixed order: command line, source file, pose, target. The target is not touched until
  // everything before it has been accepted.
  Options o;
  try {
    o = parse(argc, argv);
  } catch (const apps::UsageError& e) {
    // UsageError is the only type caught here; it carries what parse() found wrong, and the
    // pointer to --help is added for each of them.
    return fail(kProgram, apps::kUsage,
                std::string(e.what()) + "; see '" + kProgram + " --help'");
  }
  // Asked-for help goes to standard output and ends with apps::kDone, unlike a usage error, which
  // goes through fail().
  if (o.help) {
    std::cout << kUsage << "\n\n" << kHelp << apps::kExitStatusTable << std::flush;
    return apps::kDone;
  }
  const std::string& source = o.source;
  const std::string& target = o.target;

  groundcam::Intrinsics in{};
  // Any exception of the reader, whether the file cannot be read or its model is refused, ends in
  // the one status kBadCamera.
  try {
    in = groundcam_tools::read_opencv_intrinsics(source, o.read);
  } catch (const std::exception& e) {
    return fail(kProgram, apps::kBadCamera, e.what());
  }

  constexpr double kRadian = std::numbers::pi / 180;
  // The pose stays in degrees, as the calibration file states it; radians are made only for the
  // call to from_pose. A depression of 30 is passed as about 0.5236, while FilePose keeps 30.
  const groundcam_tools::FilePose pose{*o.height, *o.depression, *o.bearing, o.x0, o.y0};
  try {
    // The camera built here is dropped: the call is made for its exception, which shows that
    // intrinsics and pose do not make a camera before anything is written. Either input can be the
    // cause, so the message names both the command line and the source file.
    groundcam::Camera::from_pose(in, {pose.height, pose.depression * kRadian,
                                      pose.bearing * kRadian, pose.x0, pose.y0});
  } catch (const std::invalid_argument& e) {
    return fail(kProgram, apps::kUsage,
                std::string(e.what()) + " (from the command line or '" + source + "')");
  }

  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // existing and needs --force. The error_code form does not throw: if the status cannot be found
  // out, exists() is false and the program goes on to the write, whose own failure is reported
  // below.
  if (!o.force && std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
    return fail(kProgram, apps::kCannotWrite, "'" + target + "' exists; give --force to replace it");
  }
  // Builds the camera again from the same intrinsics and pose, this time for its text. They have
  // passed from_pose above, so a refusal has already been dealt with by now. The origin line
  // records which file the intrinsics came from.
  const std::string text = groundcam_tools::calibration_text(
      in, pose, "Written by groundcam-intrinsics from '" + source + "'.");
  try {
    // The callback loads the written file as a user of it would. The Camera is dropped; what
    // counts is that from_file throws on a file it cannot take, which ends in the catch below as a
    // failed write instead of a success message.
    apps::write_file_atomically(target, text, [](const std::string& written) {
      groundcam::Camera::from_file(written);
    });
  } catch (const std::exception& e) {
    // A failed write and a failed check of the written text share the status of a target that
    // exists without --force.
    return fail(kProgram, apps::kCannotWrite, e.what());
  }
  // Reached only after the write has returned without an exception, so the message can be taken as
  // proof that the target was written.
  std::cout << "groundcam-intrinsics: wrote '" << target << "' from '" << source << "'"
            << std::endl;
  return apps::kDone;
}
