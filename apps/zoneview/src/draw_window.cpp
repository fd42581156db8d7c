#include "draw_window.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "apps/photo_file.h"
#include "error_text.h"
#include "picture_view.h"
#include "window_system.h"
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
    if (!(std::fabs(p.x) < kFar && std::fabs(p.y) < kFar)) {
      flush();
      continue;
    }
    run.emplace_back(static_cast<int>(std::lround(p.x * kScale)),
                     static_cast<int>(std::lround(p.y * kScale)));
  }
  flush();
}

struct Drawing {
  ZoneSketch sketch;
  const cv::Mat& base;
  cv::Scalar colour;
  PictureView view;
  cv::Mat shown;                     // view.render(base), for the view as it is
  bool view_changed = true;
  std::optional<cv::Point2d> pointer;  // over the picture, window pixels
  std::string message;               // the last refusal, until the next change
  bool help = false;
  bool dirty = true;

  void print_click(const char* what, double col, double row) const {
    std::cout << what << " col=" << num(col) << " row=" << num(row) << " x=" << num(col)
              << " y=" << num(sketch.camera().height() - row);
  }

  void click(cv::Point2d at) {
    const cv::Point2d p = view.to_picture(at);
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
      case ZoneSketch::Added::repeated:
      case ZoneSketch::Added::outside:
      case ZoneSketch::Added::finished:
        break;
    }
  }

  // Zooms about the pointer, or about the window's middle without one.
  void zoom(double factor, bool exact = false) {
    const cv::Point2d about =
        pointer ? *pointer : cv::Point2d(view.window().width / 2.0, view.window().height / 2.0);
    if (exact) {
      view.zoom_to(factor, about);
    } else {
      view.zoom(factor, about);
    }
    view_changed = true;
  }

  std::vector<cv::Point2d> on_window(const std::vector<cv::Point2d>& points) const {
    std::vector<cv::Point2d> out;
    out.reserve(points.size());
    for (const cv::Point2d& p : points) out.push_back(view.to_window(p));
    return out;
  }

  cv::Mat render() {
    if (view_changed) {
      shown = view.render(base);
      view_changed = false;
    }
    cv::Mat out = shown.clone();
    for (const auto& edge : sketch.edges()) draw_polyline(out, on_window(edge), colour, 2);
    if (pointer && sketch.state() == ZoneSketch::State::drawing) {
      const cv::Point2d p = view.to_picture(*pointer);
      draw_polyline(out, on_window(sketch.edge_to(p.x, p.y)), colour, 1);
    }
    const auto& vs = sketch.vertices();
    for (std::size_t i = 0; i < vs.size(); ++i) {
      const cv::Point2d w = view.to_window({vs[i].col, vs[i].row});
      if (!(std::fabs(w.x) < kFar && std::fabs(w.y) < kFar)) continue;
      const cv::Point at(static_cast<int>(std::lround(w.x * kScale)),
                         static_cast<int>(std::lround(w.y * kScale)));
      cv::circle(out, at, (i == 0 ? 6 : 4) << kShift, cv::Scalar(0, 0, 0), 3, cv::LINE_AA,
                 kShift);
      cv::circle(out, at, (i == 0 ? 6 : 4) << kShift, colour, 1, cv::LINE_AA, kShift);
    }
    const cv::Scalar white(255, 255, 255), amber(0, 200, 255);
    std::string zoom_text;
    if (view.scale() != 1 || view.fit_scale() != 1) {
      char buf[32];
      std::snprintf(buf, sizeof buf, " (view %.3g:1)", view.scale());
      zoom_text = buf;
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
  const cv::Size w = d->view.window();
  const bool over = col >= 0 && row >= 0 && col < w.width && row < w.height;
  if (event == cv::EVENT_MOUSEMOVE) {
    d->pointer = over ? std::optional<cv::Point2d>(cv::Point2d(col, row)) : std::nullopt;
    d->dirty = true;
  } else if (event == cv::EVENT_LBUTTONDOWN && over) {
    d->click({static_cast<double>(col), static_cast<double>(row)});
  }
}

bool window_gone(const std::string& title) {
  try {
    return cv::getWindowProperty(title, cv::WND_PROP_VISIBLE) < 1;
  } catch (const cv::Exception&) {
    return true;
  }
}

}  // namespace

// The arrow keys as the window backends give them to waitKeyEx: Qt's key
// codes, then X's key symbols (GTK).
int arrow_key(int key) {
  switch (key) {
    case 0x1000012: case 0xff51: return 0;  // left
    case 0x1000013: case 0xff52: return 1;  // up
    case 0x1000014: case 0xff53: return 2;  // right
    case 0x1000015: case 0xff54: return 3;  // down
    default: return -1;
  }
}

cv::Size window_room(cv::Size picture) {
  const auto [w, h] = screen_size();
  if (w <= 0 || h <= 0) return picture;
  return {std::max(w - kFrameWidth, 64), std::max(h - kFrameHeight, 64)};
}

bool draw_zone_window(const std::string& title, const cv::Mat& image,
                      const groundcam::Camera& camera, const std::string& name,
                      const std::array<std::uint8_t, 3>& bgr,
                      const std::function<void(const groundcam::Zone&)>& keep,
                      const std::string& save_path) {
  // A picture larger than the screen is shown scaled to fit, with room for
  // the window's frame and bars.
  const cv::Size room = window_room(image.size());
  Drawing d{ZoneSketch(camera, name), image, cv::Scalar(bgr[0], bgr[1], bgr[2]),
            PictureView(image.size(), room), cv::Mat(), true, std::nullopt, {}, false, true};
  cv::namedWindow(title, cv::WINDOW_AUTOSIZE);
  cv::setMouseCallback(title, on_mouse, &d);
  bool kept = false;
  for (;;) {
    if (d.dirty) {
      cv::imshow(title, d.render());
      d.dirty = false;
    }
    const int key = cv::waitKeyEx(30);
    if (key < 0) {
      if (window_gone(title)) break;
      continue;
    }
    d.dirty = true;
    if (const int a = arrow_key(key); a >= 0) {
      // A quarter of the window a press.
      const cv::Size w = d.view.window();
      const double step_x = w.width / 4.0, step_y = w.height / 4.0;
      d.view.pan(a == 0 ? -step_x : a == 2 ? step_x : 0, a == 1 ? -step_y : a == 3 ? step_y : 0);
      d.view_changed = true;
      continue;
    }
    const int k = key & 0xFF;
    if (k == 27) break;
    if (k == '+' || k == '=') {
      d.zoom(2);
    } else if (k == '-') {
      d.zoom(0.5);
    } else if (k == '0') {
      d.view.fit();
      d.view_changed = true;
    } else if (k == '1') {
      d.zoom(1, true);
    } else if (k == '?') {
      d.help = !d.help;
    } else if (k == 's') {
      const bool help = d.help;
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
