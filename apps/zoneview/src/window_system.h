// Finding the window system before OpenCV's window backend is asked for a
// window.
#pragma once

#include <string>

namespace zoneview {

// Why no window can be opened, or an empty text when one can. OpenCV's
// window backend ends the whole process when it cannot reach its window
// system, so this is asked first. With no platform chosen through
// QT_QPA_PLATFORM, the X display named by DISPLAY must accept a connection.
// A platform without a real display (offscreen, minimal) is no display: its
// window could never get a key press. Any other chosen platform is started
// once in a child process, which may fail or be killed in its place.
std::string window_system_problem();

}  // namespace zoneview
