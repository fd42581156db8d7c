/*
 * Runs an event loop in which a polygon is clicked out on a picture, then hands it to the caller's
 * callback. Mouse events reach one Drawing through the pointer registered with the window; they
 * change its pointer or sketch and mark it dirty, and the loop repaints before it waits for the
 * next key. Points pass through the view both ways: window to picture for a click, picture to
 * window for drawing. The sketch must be closed before its zone is taken, and is reopened when the
 * callback throws.
 */
#include "draw_window.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "apps/photo_file.h"
#include "error_text.h"
#include "apps/picture_view.h"
#include "apps/picture_window.h"
#include "zone_sketch.h"

namespace zoneview {
namespace {

// Shortest text that reads back the same; -0 as 0.
std::string num(double v) { return groundcam_internal::num(v + 0.0); }

// What a window takes beyond its picture: its frame, and the backend's
// tool and status bars.
constexpr int kFrameWidth = 40, kFrameHeight = 140;

// Sub-pixel drawing: positions in sixteenths of a pixel.
constexpr int kShift = 4;
// A coordinate of 10.3 becomes lround(164.8) = 165 sixteenths, drawn at 10.3125.
constexpr double kScale = 1 << kShift;
// Farther out than this a point is off any picture: the line is cut there
// rather than the position overflowing an int.
constexpr double kFar = 1e6;

void draw_polyline(cv::Mat& view, const std::vector<cv::Point2d>& points,
                   const cv::Scalar& colour, int thickness) {
  std::vector<cv::Point> run;
  auto flush = [&] {
    if (run.size() >= 2) cv::polylines(view, run, false, colour, thickness, cv::LINE_AA, kShift);
    run.clear();
  };
  for (const cv::Point2d& p : points) {
    // Written as !(a < b) so that a NaN, which fails every comparison, also cuts the line. Points
    // A, B, far, C, D give the lines A-B and C-D, with nothing drawn across the gap. Below the
    // limit, 1e6 * 16 = 16,000,000 fits an int.
    if (!(std::fabs(p.x) < kFar && std::fabs(p.y) < kFar)) {
      flush();
      continue;
    }
    run.emplace_back(static_cast<int>(std::lround(p.x * kScale)),
                     static_cast<int>(std::lround(p.y * kScale)));
  }
  flush();
}

// draw_zone_window fills this by position in a braced list, so a member added or moved here must
// be added or moved there too. `base` is a reference: the caller's picture must outlive the
// Drawing.
struct Drawing {
  ZoneSketch sketch;
  const cv::Mat& base;
  cv::Scalar colour;
  apps::PictureView view;
  apps::PictureRenderer renderer;
  cv::Mat shown;                     // base through the view, as it is
  bool view_changed = true;
  std::optional<cv::Point2d> pointer;  // over the picture, window pixels
  std::string message;               // the last refusal, until the next change
  bool help = false;
  bool dirty = true;

  // Rows count down and y counts up: with a height of 1080, row 100.5 prints y=979.5. The line is
  // left open, since a vertex still has its ground point to add; the caller ends it.
  void print_click(const char* what, double col, double row) const {
    std::cout << what << " col=" << num(col) << " row=" << num(row) << " x=" << num(col)
              << " y=" << num(sketch.camera().height() - row);
  }

  void click(cv::Point2d at) {
    const cv::Point2d p = view.to_image(at);
    const ZoneSketch::Added a = sketch.add(p.x, p.y);
    dirty = true;
    switch (a) {
      case ZoneSketch::Added::added: {
        const auto& v = sketch.vertices().back();
        std::cout << "vertex " << sketch.vertices().size();
        print_click("", p.x, p.y);
        std::cout << " Xw=" << num(v.Xw) << " Yw=" << num(v.Yw) << std::endl;
        message.clear();
        break;
      }
      case ZoneSketch::Added::no_ground:
        print_click("horizon", p.x, p.y);
        std::cout << std::endl;
        message = "that pixel sees no ground: a vertex must be on the ground";
        break;
      // These outcomes print nothing and leave an earlier message standing.
      case ZoneSketch::Added::repeated:
      case ZoneSketch::Added::outside:
      case ZoneSketch::Added::finished:
        break;
    }
  }

  // Zooms about the pointer, or about the window's middle without one.
  // The view keys (zoom, 1:1, fit, pan) about the pointer, else the area's
  // centre; true when `key` is one.
  bool view_key(int key) {
    const cv::Point2d about =
        pointer ? *pointer : cv::Point2d(view.area().width / 2.0, view.area().height / 2.0);
    if (!view.handle_key(key, about)) return false;
    view_changed = true;
    return true;
  }

  std::vector<cv::Point2d> on_window(const std::vector<cv::Point2d>& points) const {
    std::vector<cv::Point2d> out;
    out.reserve(points.size());
    for (const cv::Point2d& p : points) out.push_back(view.to_window(p));
    return out;
  }

  cv::Mat render() {
    if (view_changed) {
      shown = renderer.render(base, view);
      view_changed = false;
    }
    // Overlays go on a copy. Drawn on `shown` itself, the line that follows the pointer would
    // leave a trail, because `shown` is rebuilt only when the view changes.
    cv::Mat out = shown.clone();
    for (const auto& edge : sketch.edges()) draw_polyline(out, on_window(edge), colour, 2);
    if (pointer && sketch.state() == ZoneSketch::State::drawing) {
      const cv::Point2d p = view.to_image(*pointer);
      draw_polyline(out, on_window(sketch.edge_to(p.x, p.y)), colour, 1);
    }
    const auto& vs = sketch.vertices();
    for (std::size_t i = 0; i < vs.size(); ++i) {
      const cv::Point2d w = view.to_window({vs[i].col, vs[i].row});
      if (!(std::fabs(w.x) < kFar && std::fabs(w.y) < kFar)) continue;
      const cv::Point at(static_cast<int>(std::lround(w.x * kScale)),
                         static_cast<int>(std::lround(w.y * kScale)));
      // The radius is in sixteenths too: 6 << 4 is 96, six pixels. A wide black ring under a thin
      // coloured one keeps the mark visible on any background, and the first vertex is the larger.
      cv::circle(out, at, (i == 0 ? 6 : 4) << kShift, cv::Scalar(0, 0, 0), 3, cv::LINE_AA,
                 kShift);
      cv::circle(out, at, (i == 0 ? 6 : 4) << kShift, colour, 1, cv::LINE_AA, kShift);
    }
    const cv::Scalar white(255, 255, 255), amber(0, 200, 255);
    std::string zoom_text;
    // Level 1 reads "2:1" and level -2 reads "1:4". The text is left out only when the view is at
    // 1:1 and the whole picture fits at 1:1 as well.
    if (view.level() != 0 || view.fit_level() != 0) {
      const int level = view.level();
      zoom_text = " (view " +
                  (level >= 0 ? std::to_string(1 << level) + ":1" : "1:" + std::to_string(1 << -level)) +
                  ")";
    }
    std::vector<std::pair<std::string, cv::Scalar>> lines = {
        {"Zone '" + sketch.name() + "': " + std::to_string(vs.size()) +
             " vertices. Click to add; Backspace removes the last; Enter closes and writes; "
             "Esc leaves; ? help" + zoom_text,
         white}};
    if (!message.empty()) lines.push_back({message, amber});
    draw_panel(out, lines, {0, 0});
    if (help) {
      std::vector<std::pair<std::string, cv::Scalar>> keys = {{"Keys", amber}};
      for (const char* k : kDrawKeys) keys.push_back({k, white});
      draw_panel(out, keys, {out.cols / 4, out.rows / 3});
    }
    return out;
  }
};

void on_mouse(int event, int col, int row, int, void* data) {
  auto* d = static_cast<Drawing*>(data);
  const bool over = d->view.in_area({col, row});
  if (event == cv::EVENT_MOUSEMOVE) {
    d->pointer = over ? std::optional<cv::Point2d>(cv::Point2d(col, row)) : std::nullopt;
    d->dirty = true;
  } else if (event == cv::EVENT_LBUTTONDOWN && over) {
    d->click({static_cast<double>(col), static_cast<double>(row)});
  }
}

}  // namespace

// A 1920 x 1080 screen leaves 1880 x 940. The floor of 64 keeps both sides positive on a tiny
// screen.
cv::Size window_room() {
  const cv::Size screen = apps::screen_size();
  return {std::max(screen.width - kFrameWidth, 64), std::max(screen.height - kFrameHeight, 64)};
}

bool draw_zone_window(const std::string& title, const cv::Mat& image,
                      const groundcam::Camera& camera, const std::string& name,
                      const std::array<std::uint8_t, 3>& bgr,
                      const std::function<void(const groundcam::Zone&)>& keep,
                      const std::string& save_path) {
  // A picture larger than the screen is shown scaled to fit, with room for
  // the window's frame and bars.
  Drawing d{ZoneSketch(camera, name), image, cv::Scalar(bgr[0], bgr[1], bgr[2]),
            apps::PictureView(image.size(), window_room()), {}, cv::Mat(), true, std::nullopt,
            {}, false, true};
  cv::namedWindow(title, cv::WINDOW_AUTOSIZE);
  // The window keeps the address of the local `d`, so `d` must stay in place until the window is
  // destroyed.
  cv::setMouseCallback(title, on_mouse, &d);
  bool kept = false;
  for (;;) {
    if (d.dirty) {
      cv::imshow(title, d.render());
      d.dirty = false;
    }
    // HighGUI delivers mouse events while it waits here. The 30 ms limit lets a click be
    // repainted, and a closed window noticed, without a key press.
    const int key = cv::waitKeyEx(30);
    if (key < 0) {
      if (apps::window_gone(title)) break;
      continue;
    }
    d.dirty = true;
    // The view gets the full key code, before the mask below cuts it to the low byte that the
    // plain keys are compared with.
    if (d.view_key(key)) continue;
    const int k = key & 0xFF;
    if (k == 27) break;
    if (k == '?') {
      d.help = !d.help;
    } else if (k == 's') {
      const bool help = d.help;
      // The help is hidden only for the saved rendering and restored whether or not the save
      // succeeds.
      d.help = false;
      if (const std::string why = apps::save_photo(save_path, d.render()); why.empty()) {
        std::cout << "saved " << save_path << std::endl;
      } else {
        d.message = "cannot save the view to '" + save_path + "': " + why;
        std::cout.flush();
        std::cerr << "zoneview: " << d.message << std::endl;
      }
      d.help = help;
    } else if (k == 8) {
      if (d.sketch.remove_last()) {
        d.message.clear();
        std::cout << "undo " << d.sketch.vertices().size() << std::endl;
      }
    } else if (k == 13 || k == 10) {
      std::string why;
      if (!d.sketch.close(&why)) {
        d.message = why + ": Backspace removes the last vertex";
        std::cout << "refused " << why << std::endl;
        continue;
      }
      try {
        keep(d.sketch.zone());
        kept = true;
        break;
      } catch (const std::exception& e) {
        // A closed sketch has to be reopened here, or the vertices could not be mended after the
        // callback's refusal.
        d.sketch.reopen();
        d.message = e.what();
        std::cout << "refused " << e.what() << std::endl;
      }
    }
  }
  if (!kept) {
    d.sketch.cancel();
    std::cout << "cancelled" << std::endl;
  }
  cv::destroyAllWindows();
  return kept;
}

}  // namespace zoneview
