#include "window_system.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dlfcn.h>

#include <opencv2/highgui.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace zoneview {
namespace {

// How long a chosen window platform may take to start in the trial.
constexpr std::chrono::seconds kPlatformStartLimit{5};

// Platforms that run without any screen a user could see or type on.
bool has_no_display(std::string_view name) {
  return name == "offscreen" || name == "minimal" || name == "minimalegl";
}

// The X display named by DISPLAY accepts a connection: asked through Xlib
// the way the window backend will, without building against its headers.
std::string x_display_problem() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return "DISPLAY is not set";
  const std::string unreachable =
      "the display '" + std::string(display) + "' cannot be reached";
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

// Starts the window backend in a child process, which opens and closes a
// window: the backend aborts the process that cannot start its platform, so
// it is better that process is not this one. True when the child managed.
bool platform_starts() {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    cv::namedWindow("zoneview", cv::WINDOW_AUTOSIZE);
    cv::destroyAllWindows();
    _exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + kPlatformStartLimit;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) break;
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::pair<int, int> screen_size() {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  if (chosen != nullptr && *chosen != '\0' && std::string_view(chosen) != "xcb") return {0, 0};
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return {0, 0};
  void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (xlib == nullptr) return {0, 0};
  using OpenDisplay = void* (*)(const char*);
  using CloseDisplay = int (*)(void*);
  using OfDisplay = int (*)(void*);
  using OfScreen = int (*)(void*, int);
  const auto open_display = reinterpret_cast<OpenDisplay>(dlsym(xlib, "XOpenDisplay"));
  const auto close_display = reinterpret_cast<CloseDisplay>(dlsym(xlib, "XCloseDisplay"));
  const auto default_screen = reinterpret_cast<OfDisplay>(dlsym(xlib, "XDefaultScreen"));
  const auto width = reinterpret_cast<OfScreen>(dlsym(xlib, "XDisplayWidth"));
  const auto height = reinterpret_cast<OfScreen>(dlsym(xlib, "XDisplayHeight"));
  std::pair<int, int> size{0, 0};
  if (open_display && close_display && default_screen && width && height) {
    if (void* connection = open_display(nullptr)) {
      const int screen = default_screen(connection);
      size = {width(connection, screen), height(connection, screen)};
      close_display(connection);
    }
  }
  dlclose(xlib);
  return size;
}

std::string window_system_problem() {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  if (chosen == nullptr || *chosen == '\0') return x_display_problem();
  // "name:options;fallback:options": the names Qt will try, in order.
  const std::string_view platform = chosen;
  std::vector<std::string_view> names;
  for (std::size_t start = 0; start <= platform.size();) {
    const std::size_t end = std::min(platform.find(';', start), platform.size());
    const std::string_view entry = platform.substr(start, end - start);
    names.push_back(entry.substr(0, entry.find(':')));
    start = end + 1;
  }
  if (names.size() == 1 && names[0] == "xcb") return x_display_problem();
  if (std::all_of(names.begin(), names.end(), has_no_display)) {
    return "the window platform '" + std::string(platform) +
           "' (QT_QPA_PLATFORM) has no display";
  }
  if (!platform_starts()) {
    return "the window platform '" + std::string(platform) +
           "' (QT_QPA_PLATFORM) cannot start";
  }
  return {};
}

}  // namespace zoneview
