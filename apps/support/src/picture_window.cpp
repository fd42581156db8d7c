/*
 * Tells in words why no window can be shown here, finds the screen's size, and runs one OpenCV
 * window that shows pictures and collects mouse events. An empty answer from
 * window_system_problem() means that no obstacle was found; it asks Xlib directly, or tries the
 * backend in a child process when QT_QPA_PLATFORM names more than plain xcb. In PictureWindow,
 * OpenCV calls on_mouse() while it handles events, which fills events_, and take_mouse_events()
 * empties it. So wait_key() has to run for clicks to arrive.
 */
#include "apps/picture_window.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/highgui.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

namespace apps {
namespace {

// How long a chosen window platform may take to start in the trial.
constexpr std::chrono::seconds kPlatformStartLimit{5};

// Platforms that run without any screen a user could see or type on.
bool has_no_display(std::string_view name) {
  return name == "offscreen" || name == "minimal" || name == "minimalegl";
}

// Xlib, opened for a question and closed after, without building against
// its headers: the window backend links it anyway.
struct Xlib {
  Xlib() : handle(dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL)) {}
  ~Xlib() {
    if (handle != nullptr) dlclose(handle);
  }
  Xlib(const Xlib&) = delete;
  Xlib& operator=(const Xlib&) = delete;
  template <class F>
  F get(const char* name) const {
    // Without the library every lookup gives null, as does a name the library lacks, so callers
    // need only test the pointers. F must match the C function's signature: nothing checks the
    // cast.
    return handle == nullptr ? nullptr : reinterpret_cast<F>(dlsym(handle, name));
  }
  void* handle;
};

std::string x_display_problem() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return "DISPLAY is not set";
  const std::string unreachable = "the display '" + std::string(display) + "' cannot be reached";
  // Lives to the end of the function, so the library stays loaded while the pointers taken from it
  // are called.
  const Xlib x;
  if (x.handle == nullptr) return unreachable + " (no libX11.so.6)";
  const auto open_display = x.get<void* (*)(const char*)>("XOpenDisplay");
  const auto close_display = x.get<int (*)(void*)>("XCloseDisplay");
  bool reachable = false;
  if (open_display != nullptr && close_display != nullptr) {
    if (void* connection = open_display(nullptr)) {
      reachable = true;
      close_display(connection);
    }
  }
  return reachable ? std::string() : unreachable;
}

// Starts the window backend in a child process, which opens and closes a
// window: the backend aborts a process that cannot start its platform.
bool platform_starts() {
  // The child inherits a copy of any text still buffered in stdio; emptied before the fork, it
  // cannot come out twice.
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
    cv::namedWindow("trial", cv::WINDOW_AUTOSIZE);
    cv::destroyAllWindows();
    // Ends the child without running the exit handlers and static destructors it inherited. Status
    // 0 is reached only when the window calls came back.
    _exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + kPlatformStartLimit;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) break;
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      // SIGKILL cannot be caught, so the blocking wait ends soon; it reaps the child, which would
      // otherwise stay a zombie.
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child that aborted was ended by a signal: WIFEXITED is false and the platform counts as
  // unable to start.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string window_system_problem() {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  if (chosen == nullptr || *chosen == '\0') return x_display_problem();
  // "name:options;fallback:options": the names Qt will try, in order.
  const std::string_view platform = chosen;
  std::vector<std::string_view> names;
  // For "xcb:opt;offscreen" (17 characters) the first entry ends at 7 and gives "xcb"; the second
  // starts at 8, finds no ';', is cut at 17 and gives "offscreen"; start becomes 18 and the loop
  // ends.
  for (std::size_t start = 0; start <= platform.size();) {
    const std::size_t end = std::min(platform.find(';', start), platform.size());
    const std::string_view entry = platform.substr(start, end - start);
    names.push_back(entry.substr(0, entry.find(':')));
    start = end + 1;
  }
  if (names.size() == 1 && names[0] == "xcb") return x_display_problem();
  if (std::all_of(names.begin(), names.end(), has_no_display)) {
    return "the window platform '" + std::string(platform) + "' (QT_QPA_PLATFORM) has no display";
  }
  if (!platform_starts()) {
    return "the window platform '" + std::string(platform) + "' (QT_QPA_PLATFORM) cannot start";
  }
  return {};
}

bool window_gone(const std::string& title) {
  try {
    return cv::getWindowProperty(title, cv::WND_PROP_VISIBLE) < 1;
  } catch (const cv::Exception&) {
    return true;
  }
}

cv::Size screen_size() {
  const cv::Size fallback(1280, 1024);
  const Xlib x;
  const auto open_display = x.get<void* (*)(const char*)>("XOpenDisplay");
  const auto close_display = x.get<int (*)(void*)>("XCloseDisplay");
  const auto default_screen = x.get<int (*)(void*)>("XDefaultScreen");
  const auto width = x.get<int (*)(void*, int)>("XDisplayWidth");
  const auto height = x.get<int (*)(void*, int)>("XDisplayHeight");
  if (!open_display || !close_display || !default_screen || !width || !height) return fallback;
  void* connection = open_display(nullptr);
  if (connection == nullptr) return fallback;
  const int screen = default_screen(connection);
  const cv::Size size(width(connection, screen), height(connection, screen));
  close_display(connection);
  return size.width > 0 && size.height > 0 ? size : fallback;
}

PictureWindow::PictureWindow(std::string title) : title_(std::move(title)) {
  try {
    cv::namedWindow(title_, cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL);
    // OpenCV keeps the raw `this`, so the object must stay at one address until the destructor
    // detaches it.
    cv::setMouseCallback(title_, &PictureWindow::on_mouse, this);
  } catch (const cv::Exception& e) {
    throw std::runtime_error("cannot open the window '" + title_ + "': " + e.what());
  }
}

PictureWindow::~PictureWindow() {
  try {
    // Detached first: the waitKey() calls below still handle events, which must not reach an
    // object being destroyed.
    cv::setMouseCallback(title_, nullptr, nullptr);
    cv::destroyWindow(title_);
    // The backend closes the window as it handles its events.
    for (int i = 0; i < 5; ++i) cv::waitKey(1);
  } catch (const cv::Exception&) {
    // Already gone with its close button.
  }
}

void PictureWindow::show(const cv::Mat& picture) { cv::imshow(title_, picture); }

int PictureWindow::wait_key(int milliseconds) { return cv::waitKeyEx(milliseconds); }

std::vector<MouseEvent> PictureWindow::take_mouse_events() { return std::exchange(events_, {}); }

bool PictureWindow::closed() const {
  try {
    return cv::getWindowProperty(title_, cv::WND_PROP_VISIBLE) < 1;
  } catch (const cv::Exception&) {
    return true;
  }
}

void PictureWindow::on_mouse(int event, int x, int y, int flags, void* self) {
  static_cast<PictureWindow*>(self)->events_.push_back({event, {x, y}, flags});
}

}  // namespace apps
