#include "draw_window.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "apps/photo_file.h"
#include "error_text.h"
#include "zone_sketch.h"

namespace zoneview {
namespace {

// Shortest text that reads back the same; -0 as 0.
std::string num(double v) { return groundcam_internal::num(v + 0.0); }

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

// Lines of text on a dark translucent band at the top-left: white text on
// it reads on a bright sky and on a night scene alike.
void draw_panel(cv::Mat& view, const std::vector<std::pair<std::string, cv::Scalar>>& lines,
                cv::Point at) {
  constexpr double kFontScale = 0.55;
  constexpr int kLineHeight = 22, kPad = 8;
  int width = 0;
  for (const auto& [text, colour] : lines) {
    int baseline = 0;
    width = std::max(width,
                     cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, kFontScale, 1, &baseline).width);
  }
  const cv::Rect band =
      cv::Rect(at.x, at.y, width + 2 * kPad, static_cast<int>(lines.size()) * kLineHeight + kPad) &
      cv::Rect(0, 0, view.cols, view.rows);
  if (band.empty()) return;
  cv::Mat region = view(band);
  region.convertTo(region, -1, 0.3, 0);  // darkened to 30 %
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const cv::Point origin(at.x + kPad, at.y + kLineHeight * static_cast<int>(i + 1) - 4);
    cv::putText(view, lines[i].first, origin, cv::FONT_HERSHEY_SIMPLEX, kFontScale,
                cv::Scalar(0, 0, 0), 3, cv::LINE_AA);
    cv::putText(view, lines[i].first, origin, cv::FONT_HERSHEY_SIMPLEX, kFontScale,
                lines[i].second, 1, cv::LINE_AA);
  }
}

struct Drawing {
  ZoneSketch sketch;
  const cv::Mat& base;
  cv::Scalar colour;
  std::optional<cv::Point> pointer;  // over the picture
  std::string message;               // the last refusal, until the next change
  bool help = false;
  bool dirty = true;

  void print_click(const char* what, double col, double row) const {
    std::cout << what << " col=" << num(col) << " row=" << num(row) << " x=" << num(col)
              << " y=" << num(sketch.camera().height() - row);
  }

  void click(int col, int row) {
    const ZoneSketch::Added a = sketch.add(col, row);
    dirty = true;
    switch (a) {
      case ZoneSketch::Added::added: {
        const auto& v = sketch.vertices().back();
        std::cout << "vertex " << sketch.vertices().size();
        print_click("", col, row);
        std::cout << " Xw=" << num(v.Xw) << " Yw=" << num(v.Yw) << std::endl;
        message.clear();
        break;
      }
      case ZoneSketch::Added::no_ground:
        print_click("horizon", col, row);
        std::cout << std::endl;
        message = "that pixel sees no ground: a vertex must be on the ground";
        break;
      case ZoneSketch::Added::repeated:
      case ZoneSketch::Added::outside:
      case ZoneSketch::Added::finished:
        break;
    }
  }

  cv::Mat render() const {
    cv::Mat view = base.clone();
    for (const auto& edge : sketch.edges()) draw_polyline(view, edge, colour, 2);
    if (pointer && sketch.state() == ZoneSketch::State::drawing) {
      draw_polyline(view, sketch.edge_to(pointer->x, pointer->y), colour, 1);
    }
    const auto& vs = sketch.vertices();
    for (std::size_t i = 0; i < vs.size(); ++i) {
      const cv::Point at(static_cast<int>(std::lround(vs[i].col * kScale)),
                         static_cast<int>(std::lround(vs[i].row * kScale)));
      cv::circle(view, at, (i == 0 ? 6 : 4) << kShift, cv::Scalar(0, 0, 0), 3, cv::LINE_AA,
                 kShift);
      cv::circle(view, at, (i == 0 ? 6 : 4) << kShift, colour, 1, cv::LINE_AA, kShift);
    }
    const cv::Scalar white(255, 255, 255), amber(0, 200, 255);
    std::vector<std::pair<std::string, cv::Scalar>> lines = {
        {"Zone '" + sketch.name() + "': " + std::to_string(vs.size()) +
             " vertices. Click to add; Backspace removes the last; Enter closes and writes; "
             "Esc leaves; ? help",
         white}};
    if (!message.empty()) lines.push_back({message, amber});
    draw_panel(view, lines, {0, 0});
    if (help) {
      std::vector<std::pair<std::string, cv::Scalar>> keys = {{"Keys", amber}};
      for (const char* k : kDrawKeys) keys.push_back({k, white});
      draw_panel(view, keys, {view.cols / 4, view.rows / 3});
    }
    return view;
  }
};

void on_mouse(int event, int col, int row, int, void* data) {
  auto* d = static_cast<Drawing*>(data);
  const bool over = col >= 0 && row >= 0 && col < d->base.cols && row < d->base.rows;
  if (event == cv::EVENT_MOUSEMOVE) {
    d->pointer = over ? std::optional<cv::Point>(cv::Point(col, row)) : std::nullopt;
    d->dirty = true;
  } else if (event == cv::EVENT_LBUTTONDOWN && over) {
    d->click(col, row);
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

bool draw_zone_window(const std::string& title, const cv::Mat& image,
                      const groundcam::Camera& camera, const std::string& name,
                      const std::array<std::uint8_t, 3>& bgr,
                      const std::function<void(const groundcam::Zone&)>& keep,
                      const std::string& save_path) {
  Drawing d{ZoneSketch(camera, name), image, cv::Scalar(bgr[0], bgr[1], bgr[2]),
            std::nullopt, {}, false, true};
  cv::namedWindow(title, cv::WINDOW_AUTOSIZE);
  cv::setMouseCallback(title, on_mouse, &d);
  bool kept = false;
  for (;;) {
    if (d.dirty) {
      cv::imshow(title, d.render());
      d.dirty = false;
    }
    const int key = cv::waitKey(30);
    if (key < 0) {
      if (window_gone(title)) break;
      continue;
    }
    const int k = key & 0xFF;
    d.dirty = true;
    if (k == 27) break;
    if (k == '?') {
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
