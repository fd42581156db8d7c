// The window of --draw-zone: a zone drawn by clicking its vertices on the
// picture, kept by the caller on Enter.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/zones.h"
#include "labels.h"

namespace zoneview {

// The keys of the drawing window, as --help and the help overlay list them.
inline constexpr const char* kDrawKeys[] = {
    "left click  add a vertex (a pixel that sees ground)",
    "Backspace   remove the last vertex",
    "Enter       close the zone and write it",
    "Esc         leave without writing",
    "+ / -       zoom in / out about the pointer",
    "1           one screen pixel a photo pixel",
    "0 or f      the whole photo",
    "arrows      move the view",
    "s           save the view",
    "?           show or hide this help",
};

// The most a window's picture may be on this screen: the screen less the
// window's frame and the backend's bars (apps::screen_size's fallback when
// the window system does not say).
cv::Size window_room();

// Shows `image` (a picture of `camera`, of its frame size) in the window
// `title` for the zone `name` to be drawn on it in `bgr`: scaled to fit the
// screen when it is larger, zoomed and moved by the keys, every click taken
// to the picture's own position (apps::PictureView), a fraction of a pixel when
// the view is scaled. On Enter with a
// polygon that is a zone, `keep(zone)` is called: it writes the zone or
// throws std::exception with the reason, which the window shows (the
// drawing goes on: Backspace to mend it, Esc to give up); s saves the view
// as shown, without the help, to `save_path`. Prints one line an event on
// standard output:
//   vertex N col=C row=R x=X y=Y Xw=XW Yw=YW
//   horizon col=C row=R x=X y=Y        (sees no ground: no vertex)
//   undo N                             (N vertices left)
//   refused REASON                     (Enter on a polygon that is no zone)
//   saved FILE                         (s)
//   cancelled                          (Esc, or the window closed)
// True when the zone was kept, false when cancelled.
bool draw_zone_window(const std::string& title, const cv::Mat& image,
                      const groundcam::Camera& camera, const std::string& name,
                      const std::array<std::uint8_t, 3>& bgr,
                      const std::function<void(const groundcam::Zone&)>& keep,
                      const std::string& save_path);

}  // namespace zoneview
