// zoneview: marks a rectangle of ground on a photo of the camera.
//
// The zone's four border lines (Xw = 922, Yw = 0, Xw = 1162, Yw = -480 by
// default) are found in the image by groundcam's iso-line search; their found
// points are printed, one x list and one y list per line, and each line is
// drawn in red from its first to its last point. The photo is then shown in
// the window "image" until a key is pressed.
//
// Exit status: 0 done; 1 the photo cannot be read (or is above the size
// limit); 2 bad command line; 3 a zone line was not found or its search
// failed; 4 the marked photo could not be saved; 5 no window system to show
// the window on. The camera parameters
// are loaded with groundcam before main runs; if that fails the process ends
// with status 78 and one line from the library.
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <charconv>
#include <cmath>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "groundcam/groundcam.h"
#include "options.h"
#include "photo.h"

namespace zoneview {
namespace {

enum Status : int {
  kDone = 0,
  kUnreadablePhoto = 1,
  kBadCommandLine = 2,
  kLineNotFound = 3,
  kSaveFailed = 4,
  kNoWindowSystem = 5,
};

constexpr const char* kUnreadableMessage = "Error: 无法读取图像，请检查路径！";
constexpr const char* kWindowTitle = "image";
constexpr int kFrameHeight = 960;  // rows are flipped against the frame
const cv::Scalar kRed(0, 0, 255);  // blue-green-red order
constexpr int kThickness = 1;

// Drawing positions are ints; a search point is a grid sample inside the
// frame, so anything this far out is a fault, reported as one.
constexpr double kDrawableLimit = 1 << 30;

std::string num(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// "[a, b, c]", each number in its shortest form that reads back the same.
std::string format_list(const std::vector<double>& values) {
  std::string s = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) s += ", ";
    s += num(values[i]);
  }
  return s + "]";
}

// v truncated toward zero, checked to be a finite value that fits first.
int truncated(double v, const char* name) {
  if (!std::isfinite(v) || std::fabs(v) >= kDrawableLimit) {
    throw std::out_of_range("point coordinate " + std::string(name) + " = " +
                            num(v) + " cannot be drawn");
  }
  return static_cast<int>(v);
}

// A search point (x, y), y up from the bottom edge, as a drawing position
// (column, row), rows down from the top: truncate first, then flip.
cv::Point drawing_position(double x, double y) {
  return {truncated(x, "x"), kFrameHeight - truncated(y, "y")};
}

struct ZoneLine {
  bool constant_xw;  // Xw = value, else Yw = value
  double value;
  std::string name() const {
    return std::string(constant_xw ? "Xw" : "Yw") + " = " + num(value);
  }
};

int fail(Status status, const std::string& message) {
  std::cout.flush();
  std::cerr << "zoneview: " << message << std::endl;
  return status;
}

int draw_lines(const std::string& img_path, const Options& opt) {
  cv::Mat image;
  try {
    image = read_photo(img_path);
  } catch (const PhotoTooLarge& e) {
    return fail(kUnreadablePhoto, e.what());
  }
  if (image.empty()) {
    std::cout.flush();
    std::cerr << kUnreadableMessage << std::endl;
    return kUnreadablePhoto;
  }

  const ZoneLine lines[] = {{true, opt.zone[0]},
                            {false, opt.zone[1]},
                            {true, opt.zone[2]},
                            {false, opt.zone[3]}};
  for (const ZoneLine& line : lines) {
    std::pair<std::vector<double>, std::vector<double>> found;
    try {
      found = line.constant_xw ? groundcam::calc_zeros_xto0(line.value)
                               : groundcam::calc_zeros_yto0(line.value);
    } catch (const std::exception& e) {
      return fail(kLineNotFound, line.name() + ": the search failed: " + e.what());
    }
    const auto& [x_zero, y_zero] = found;
    std::cout << format_list(x_zero) << '\n' << format_list(y_zero) << '\n';
    if (x_zero.size() != y_zero.size()) {
      return fail(kLineNotFound,
                  line.name() + ": the search gave " +
                      std::to_string(x_zero.size()) + " x values but " +
                      std::to_string(y_zero.size()) + " y values");
    }
    if (x_zero.empty()) {
      return fail(kLineNotFound,
                  line.name() + ": no point found, the line does not cross "
                                "the 1280 x 960 frame");
    }
    try {
      const cv::Point point1 = drawing_position(x_zero.front(), y_zero.front());
      const cv::Point point2 = drawing_position(x_zero.back(), y_zero.back());
      cv::line(image, point1, point2, kRed, kThickness);
    } catch (const std::exception& e) {
      return fail(kLineNotFound, line.name() + ": " + e.what());
    }
  }
  std::cout.flush();

  if (opt.save) {
    // The photo read may be the target itself: it is replaced only by a
    // whole new file.
    if (const std::string why = save_photo(*opt.save, image); !why.empty()) {
      return fail(kSaveFailed, "cannot save the marked photo to '" +
                                   *opt.save + "': " + why);
    }
  }
  if (!opt.window) return kDone;

  if (const std::string problem = window_system_problem(); !problem.empty()) {
    return fail(kNoWindowSystem, "cannot show the window: " + problem +
                                     "; run with --no-window (and --save FILE "
                                     "to keep the marked photo)");
  }
  cv::imshow(kWindowTitle, image);
  cv::waitKey(0);
  cv::destroyAllWindows();
  return kDone;
}

void print_help() {
  std::cout
      << kUsage << "\n\n"
      << "Marks the zone between the ground lines Xw = XW1, Yw = YW1, Xw = XW2 and\n"
         "Yw = YW2 (default 922, 0, 1162, -480) on a photo of the camera: prints\n"
         "the x list and the y list of the points found for each line, draws each\n"
         "line in red and shows the photo in the window \"image\" until a key is\n"
         "pressed.\n\n"
         "  PHOTO          the photo (default: the bundled sample scene,\n"
         "                 " << builtin_photo_path() << ")\n"
         "  --save FILE    also write the marked photo to FILE; the extension\n"
         "                 chooses the format (.png, .jpg, ...)\n"
         "  --no-window    show no window (scripts, machines without a display)\n"
         "  --zone XW1,YW1,XW2,YW2\n"
         "                 the four zone values, in ground units\n"
         "  --help         this text\n\n"
         "The camera is the built-in reference camera, or the calibration file\n"
         "named by GROUNDCAM_CALIBRATION.\n\n"
         "Exit status: 0 done, 1 photo unreadable or above 100 megapixels, 2 bad\n"
         "command line, 3 a zone line not found or its search failed, 4 marked\n"
         "photo not saved, 5 no display, 78 camera parameters not loaded.\n";
}

}  // namespace
}  // namespace zoneview

int main(int argc, char** argv) {
  using namespace zoneview;
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  Options opt;
  try {
    opt = parse_options(std::vector<std::string_view>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::cerr << "zoneview: " << e.what() << "; " << kUsage << std::endl;
    return kBadCommandLine;
  }
  if (opt.help) {
    print_help();
    return kDone;
  }
  try {
    return draw_lines(opt.photo ? *opt.photo : builtin_photo_path(), opt);
  } catch (const std::exception& e) {
    return fail(kLineNotFound, e.what());
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define ZONEVIEW_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZONEVIEW_LEAK_CHECKED 1
#endif
#endif

#if defined(ZONEVIEW_LEAK_CHECKED)
// Under LeakSanitizer: the window stack (Qt, D-Bus, fontconfig, Xlib, GLib)
// keeps allocations for the life of the process and never frees them. Those
// are not this program's leaks; its own are still reported.
extern "C" __attribute__((visibility("default"), used)) const char*
__lsan_default_suppressions() {
  return "leak:libQt5\n"
         "leak:libdbus-1.so\n"
         "leak:libfontconfig.so\n"
         "leak:libX11.so\n"
         "leak:libxcb\n"
         "leak:libglib-2.0.so\n";
}
#endif
