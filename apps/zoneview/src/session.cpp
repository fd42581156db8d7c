#include "session.h"

#include <fcntl.h>
#include <unistd.h>

#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "groundcam/zones.h"
#include "labels.h"
#include "apps/photo_file.h"
#include "draw_window.h"
#include "apps/picture_view.h"
#include "apps/picture_window.h"
#include "topview.h"
#include "zone_drawing.h"
#include "error_text.h"

namespace zoneview {
namespace {

// Shortest text that reads back the same; a zero is "0" whatever its sign
// (the ground point of a pixel on the axis is at Yw = -0 as often as 0).
std::string num(double v) { return groundcam_internal::num(v + 0.0); }

// A value for the picture: five significant digits.
std::string short_num(double v) {
  // Large values switch to an exponent: 1234.567 gives "1234.6" and 123456 gives "1.2346e+05". The
  // longest result fits the buffer easily.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.5g", v);
  return buf;
}

}  // namespace

void mark_zones(cv::Mat& image, const groundcam::Camera& camera,
                const std::vector<StyledZone>& zones) {
  zone_overlay(camera, zones).apply(image);
}

void print_queries(const groundcam::Camera& camera, const std::vector<StyledZone>& zones,
                   const std::vector<Query>& queries, const groundcam::Site* site) {
  if (queries.empty()) return;
  // Copied in the order of `zones`, because the hits refer to zones by their index in this list
  // and the names are looked up by it below.
  std::vector<groundcam::Zone> plain;
  for (const auto& z : zones) plain.push_back(z.zone);
  std::vector<double> xs, ys;
  for (const auto& q : queries) {
    xs.push_back(q.x);
    ys.push_back(q.y);
  }
  const auto hits = groundcam::locate(camera, plain, xs, ys, 1);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    std::cout << "query x=" << num(xs[i]) << " y=" << num(ys[i]);
    if (!hits[i].sees_ground) {
      std::cout << " horizon\n";
      continue;
    }
    std::cout << " Xw=" << num(hits[i].Xw) << " Yw=" << num(hits[i].Yw);
    if (site != nullptr) {
      try {
        // Both coordinates are computed before anything is printed, so a point outside the
        // projection still gets a complete line with dashes. Other exceptions pass to the caller.
        const groundcam::LatLon ll = site->to_wgs84(hits[i].Xw, hits[i].Yw);
        std::cout << " lat=" << num(ll.lat) << " lon=" << num(ll.lon);
      } catch (const std::domain_error&) {
        std::cout << " lat=- lon=-";  // beyond the projection's domain
      }
    }
    std::cout << " zones=";
    if (hits[i].zones.empty()) std::cout << '-';
    for (std::size_t k = 0; k < hits[i].zones.size(); ++k) {
      std::cout << (k > 0 ? "," : "") << plain[hits[i].zones[k]].name();
    }
    std::cout << '\n';
  }
  std::cout.flush();
}

void write_image_atomically(const std::string& path, const cv::Mat& image) {
  if (const std::string why = apps::save_photo(path, image); !why.empty()) {
    throw std::runtime_error(why);
  }
}

// ---- The window ------------------------------------------------------------

namespace {

struct Measurer {
  const groundcam::Camera& camera;
  const cv::Mat& base;
  cv::Mat view;
  bool height_mode = false;
  bool dirty = true;
  // The first click of a pair: drawing position, pixel frame, ground.
  struct Click {
    cv::Point at;
    double x, y, Xw, Yw;
  };
  std::optional<Click> pending;
  Labels labels{base.size()};
  // What the view shows measured, in order, and who is told when it changes.
  std::vector<Measurement> measured;
  const std::function<void(const std::vector<Measurement>&)>& on_change;

  void record(Measurement m) {
    measured.push_back(std::move(m));
    if (on_change) on_change(measured);
  }

  void clear() {
    view = base.clone();
    pending.reset();
    labels.clear();
    dirty = true;
    if (!measured.empty()) {
      measured.clear();
      if (on_change) on_change(measured);
    }
  }

  // Beside the click: right and above it, else below, else to its left; kept
  // inside the picture and off the labels already there.
  void label(const std::string& text, cv::Point at, const cv::Scalar& colour) {
    int baseline = 0;
    // Measured with thickness 3, that of the black outline drawn below, so that the reserved room
    // covers the outline as well as the coloured text.
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 0.5, 3, &baseline);
    const auto origin = labels.place(
        text, 0.5, 3,
        {at + cv::Point(8, -8), at + cv::Point(8, 8 + size.height),
         at + cv::Point(-8 - size.width, -8), at + cv::Point(-8 - size.width, 8 + size.height)},
        true);
    if (!origin) return;  // larger than the picture
    cv::putText(view, text, *origin, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(0, 0, 0), 3,
                cv::LINE_AA);
    cv::putText(view, text, *origin, cv::FONT_HERSHEY_SIMPLEX, 0.5, colour, 1, cv::LINE_AA);
  }

  // A click at the picture position (col, row): a pixel's centre at 1:1, a
  // fraction of a pixel on a scaled view (camera.h's Conventions).
  void click(double col, double row) {
    const double x = col, y = camera.height() - row;
    const std::string where = std::string("col=").append(num(col)) + " row=" + num(row) +
                              " x=" + num(x) + " y=" + num(y);
    const cv::Point at(static_cast<int>(std::lround(col)), static_cast<int>(std::lround(row)));
    const cv::Scalar yellow(0, 255, 255), cyan(255, 255, 0), grey(160, 160, 160);
    dirty = true;
    if (height_mode && pending) {
      // The top: where its line of sight passes over the foot, on or
      // above the horizon as well.
      double h = 0;
      try {
        h = camera.height_of(pending->x, pending->y, x, y);
      } catch (const std::exception& e) {
        std::cout << "error " << where << " " << e.what() << std::endl;
        pending.reset();
        return;
      }
      std::cout << "height h=" << num(h) << " foot=" << num(pending->x) << ","
                << num(pending->y) << " top=" << num(x) << "," << num(y) << std::endl;
      cv::line(view, pending->at, at, cyan, 2, cv::LINE_AA);
      cv::circle(view, at, 4, cyan, 2, cv::LINE_AA);
      label("h = " + short_num(h) + " ground units", at, cyan);
      record({Measurement::Kind::height, {{pending->Xw, pending->Yw}}, pending->x, pending->y, h});
      pending.reset();
      return;
    }
    if (!camera.sees_ground(x, y)) {
      std::cout << "horizon " << where << std::endl;
      cv::drawMarker(view, at, grey, cv::MARKER_TILTED_CROSS, 12, 2, cv::LINE_AA);
      label("sees no ground", at, grey);
      return;
    }
    const auto [Xw, Yw] = camera.ground_point_checked(x, y);
    std::cout << "point " << where << " Xw=" << num(Xw) << " Yw=" << num(Yw) << std::endl;
    cv::drawMarker(view, at, yellow, cv::MARKER_CROSS, 14, 2, cv::LINE_AA);
    label(std::string("(").append(short_num(Xw)).append(", ").append(short_num(Yw)).append(") ground units"), at, yellow);
    record({Measurement::Kind::point, {{Xw, Yw}}, x, y, 0});
    if (height_mode) {
      pending = Click{at, x, y, Xw, Yw};
      return;
    }
    if (!pending) {
      pending = Click{at, x, y, Xw, Yw};
      return;
    }
    const double d = std::hypot(Xw - pending->Xw, Yw - pending->Yw);
    std::cout << "distance d=" << num(d) << " from=" << num(pending->Xw) << ","
              << num(pending->Yw) << " to=" << num(Xw) << "," << num(Yw) << std::endl;
    cv::line(view, pending->at, at, yellow, 2, cv::LINE_AA);
    label("d = " + short_num(d) + " ground units", (pending->at + at) / 2, yellow);
    record({Measurement::Kind::distance, {{pending->Xw, pending->Yw}, {Xw, Yw}}, pending->x,
            pending->y, d});
    pending.reset();
  }
};

// The window: the picture through its view (scaled to fit the screen,
// zoomed, moved), and where the pointer is on it.
struct Shown {
  Measurer& m;
  apps::PictureView view;
  apps::PictureRenderer renderer;
  std::optional<cv::Point2d> pointer;
  bool help = false;
};

void on_mouse(int event, int col, int row, int, void* data) {
  auto* s = static_cast<Shown*>(data);
  const bool over = s->view.in_area({col, row});
  if (event == cv::EVENT_MOUSEMOVE) {
    s->pointer = over ? std::optional<cv::Point2d>(cv::Point2d(col, row)) : std::nullopt;
    return;
  }
  if (event != cv::EVENT_LBUTTONDOWN || !over) return;
  const cv::Point2d p = s->view.to_image({static_cast<double>(col), static_cast<double>(row)});
  s->m.click(p.x, p.y);
}

// The keys of the measuring window, as the help overlay lists them.
constexpr const char* kMeasureKeys[] = {
    "left click  a point; a second: the distance",
    "h           height mode: the foot, then the top",
    "c           clear the marks",
    "+ / -       zoom in / out about the pointer",
    "1           one screen pixel a photo pixel",
    "0 or f      the whole photo",
    "arrows      move the view",
    "s           save the view",
    "Esc or q    close",
    "?           show or hide this help",
};

// Saves the view with its marks. A failure is reported and swallowed so that the window and its
// measurements stay open; standard output is flushed first to keep the two streams in order.
void save_view(const cv::Mat& view, const Options& opt) {
  const std::string path = opt.save ? *opt.save : "zoneview-view.png";
  try {
    write_image_atomically(path, view);
    std::cout << "saved " << path << std::endl;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "zoneview: cannot save the view to '" << path << "': " << e.what()
              << std::endl;
  }
}

}  // namespace

void show_window(const std::string& title, const cv::Mat& image,
                 const groundcam::Camera& camera, const Options& opt,
                 const std::function<void(const std::vector<Measurement>&)>& on_change) {
  Measurer m{camera,       image, image.clone(), false, true, std::nullopt, Labels(image.size()),
             {},           on_change};
  // A picture larger than the screen is shown scaled to fit it.
  Shown shown{m, apps::PictureView(image.size(), window_room()), {}, std::nullopt};
  cv::namedWindow(title, cv::WINDOW_AUTOSIZE);
  if (opt.measure) cv::setMouseCallback(title, on_mouse, &shown);
  for (;;) {
    if (m.dirty) {
      cv::Mat out = shown.renderer.render(m.view, shown.view);
      if (shown.help) {
        std::vector<std::pair<std::string, cv::Scalar>> keys = {{"Keys", cv::Scalar(0, 200, 255)}};
        for (const char* k : kMeasureKeys) keys.push_back({k, cv::Scalar(255, 255, 255)});
        draw_panel(out, keys, {out.cols / 4, out.rows / 3});
      }
      cv::imshow(title, out);
      m.dirty = false;
    }
    const int key = cv::waitKeyEx(opt.measure ? 30 : 0);
    if (key < 0) {
      if (!opt.measure || apps::window_gone(title)) break;
      continue;
    }
    // The view keys (zoom, 1:1, fit, pan) about the pointer, else the
    // area's centre.
    const cv::Point2d about = shown.pointer ? *shown.pointer
                                            : cv::Point2d(shown.view.area().width / 2.0,
                                                          shown.view.area().height / 2.0);
    if (opt.measure && shown.view.handle_key(key, about)) {
      m.dirty = true;
      continue;
    }
    const int k = key & 0xFF;
    if (k == 27 || k == 'q') break;
    if (opt.measure && k == '?') {
      shown.help = !shown.help;
      m.dirty = true;
      continue;
    }
    if (k == 'c') {
      m.clear();
      if (opt.measure) std::cout << "clear" << std::endl;
    } else if (k == 's') {
      save_view(m.view, opt);
    } else if (opt.measure && k == 'h') {
      m.height_mode = !m.height_mode;
      m.pending.reset();
      std::cout << "mode " << (m.height_mode ? "height" : "distance") << std::endl;
    } else if (!opt.measure) {
      break;  // the default mode: any other key closes, as it always did
    }
  }
  cv::destroyAllWindows();
}

}  // namespace zoneview

namespace zoneview {

void write_top_view(const std::string& path, const cv::Mat& photo,
                    const groundcam::Camera& camera, const std::vector<StyledZone>& zones,
                    const TopViewFrame& frame, unsigned threads) {
  // The view is rendered completely before the write begins, so an exception while rendering
  // leaves an existing file at `path` untouched.
  write_image_atomically(path, render_top_view(photo, camera, zones, frame, threads));
}

}  // namespace zoneview
