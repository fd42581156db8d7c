#include "photo.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

namespace zoneview {
namespace {

// Standard error pointed at /dev/null for the lifetime of the object: the
// image decoders print their complaints there directly.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

// A JPEG stream starts with the start-of-image marker FF D8 and ends with
// the end-of-image marker FF D9. Inside entropy-coded data a byte FF is
// always followed by 00 or a restart marker, so the last start-of-scan
// marker (FF DA) must be followed by an end-of-image marker; an embedded
// thumbnail brings its own pair, before the main scan.
bool jpeg_is_cut_short(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char head[2] = {};
  if (!in.read(head, 2) || static_cast<unsigned char>(head[0]) != 0xFF ||
      static_cast<unsigned char>(head[1]) != 0xD8) {
    return false;  // not a JPEG: left to the decoders
  }
  const std::vector<unsigned char> data(std::istreambuf_iterator<char>(in),
                                        {});
  bool complete = false;  // an end-of-image marker after the last scan
  for (std::size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] != 0xFF) continue;
    if (data[i + 1] == 0xDA) complete = false;
    if (data[i + 1] == 0xD9) complete = true;
  }
  return !complete;
}

}  // namespace

cv::Mat read_photo(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  if (jpeg_is_cut_short(path)) return {};
  QuietStderr quiet;
  try {
    return cv::imread(path);
  } catch (const cv::Exception&) {
    // imread throws, rather than failing, for a header that claims more
    // pixels than OpenCV accepts (CV_IO_MAX_IMAGE_PIXELS) or a size it
    // cannot allocate; to the user that file is as unreadable as any other.
    return {};
  }
}

std::string builtin_photo_path() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path bin = ec ? std::filesystem::path(".")
                                       : exe.parent_path();
  return (bin / ".." / "share" / "groundcam" / "sample-scene.png")
      .lexically_normal()
      .string();
}

std::string window_system_problem() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && *platform != '\0' &&
      std::string_view(platform).substr(0, 3) != "xcb") {
    return {};  // another platform was chosen on purpose
  }
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return "DISPLAY is not set";
  const std::string unreachable =
      "the display '" + std::string(display) + "' cannot be reached";
  // Xlib comes with OpenCV's window backend; ask it the way the backend
  // will, without building against its headers.
  void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (xlib == nullptr) return unreachable + " (no libX11.so.6)";
  using OpenDisplay = void* (*)(const char*);
  using CloseDisplay = int (*)(void*);
  const auto open_display =
      reinterpret_cast<OpenDisplay>(dlsym(xlib, "XOpenDisplay"));
  const auto close_display =
      reinterpret_cast<CloseDisplay>(dlsym(xlib, "XCloseDisplay"));
  bool reachable = false;
  if (open_display != nullptr && close_display != nullptr) {
    if (void* connection = open_display(nullptr)) {
      reachable = true;
      close_display(connection);
    }
  }
  dlclose(xlib);
  return reachable ? std::string() : unreachable;
}

}  // namespace zoneview
