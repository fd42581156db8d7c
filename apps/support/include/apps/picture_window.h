// A window of OpenCV's window backend for a picture view (picture_view.h):
// the thin part that needs a display. Nothing here decides what a key or a
// click does.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace apps {

// Why no window can be opened, or an empty text when one can. The window
// backend ends the whole process when it cannot reach its window system, so
// this is asked first: with no platform chosen through QT_QPA_PLATFORM, the
// X display named by DISPLAY must accept a connection; a platform without a
// real display (offscreen, minimal) is no display; any other chosen platform
// is started once in a child process, which may fail in its place.
std::string window_system_problem();

// The size of the screen the window opens on (the X display's default
// screen), or 1280 x 1024 when the window system does not say.
cv::Size screen_size();

// Whether the window `title` is gone: closed by its window manager's button
// (or never opened).
bool window_gone(const std::string& title);

// One mouse event as the window backend reports it: cv::EVENT_* and
// cv::EVENT_FLAG_*; (x, y) the window pixel.
struct MouseEvent {
  int event = 0;
  cv::Point at;
  int flags = 0;
};

// A window titled `title`, its size that of the pictures shown (no toolbar,
// no status bar: window pixel (x, y) is the shown picture's pixel (x, y)).
// Mouse events queue until taken. Not copyable; closed when it goes.
// Throws std::runtime_error when the window backend cannot open it.
class PictureWindow {
 public:
  explicit PictureWindow(std::string title);
  ~PictureWindow();
  PictureWindow(const PictureWindow&) = delete;
  PictureWindow& operator=(const PictureWindow&) = delete;

  void show(const cv::Mat& picture);
  // The key pressed within `milliseconds` (cv::waitKeyEx's code, -1 for
  // none); the window's events are handled meanwhile.
  int wait_key(int milliseconds);
  // The mouse events since the last call, oldest first.
  std::vector<MouseEvent> take_mouse_events();
  // The user closed the window (its close button).
  bool closed() const;

 private:
  static void on_mouse(int event, int x, int y, int flags, void* self);
  std::string title_;
  std::vector<MouseEvent> events_;
};

}  // namespace apps
