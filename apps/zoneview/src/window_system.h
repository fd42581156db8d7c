// Finding the window system before OpenCV's window backend is asked for a
// window.
#pragma once

#include <string>
#include <utility>

namespace zoneview {

// Why no window can be opened, or an empty text when one can. OpenCV's
// window backend ends the whole process when it cannot reach its window
// system, so this is asked first. With no platform chosen through
// QT_QPA_PLATFORM, the X display named by DISPLAY must accept a connection.
// A platform without a real display (offscreen, minimal) is no display: its
// window could never get a key press. Any other chosen platform is started
// once in a child process, which may fail or be killed in its place.
std::string window_system_problem();

// The size of the X screen DISPLAY names (width, height in pixels), or
// {0, 0} when there is none to ask (another window platform, no display).
std::pair<int, int> screen_size();

}  // namespace zoneview
