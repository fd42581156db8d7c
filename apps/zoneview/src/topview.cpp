#include "topview.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "groundcam/top_view.h"
#include "labels.h"
#include "zone_drawing.h"

namespace zoneview {
namespace {

using groundcam::GroundPoint;

std::string label_num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// 1, 2 or 5 times a power of ten, the largest not above `v`.
double nice_step(double v) {
  const double p = std::pow(10.0, std::floor(std::log10(v)));
  for (const double m : {5.0, 2.0, 1.0})
    if (m * p <= v) return m * p;
  return p;
}

cv::Point fixed(const cv::Point2d& p) {
  auto clampd = [](double v) { return std::clamp(v, -1e6, 1e6); };
  return {static_cast<int>(std::lround(clampd(p.x) * 16)),
          static_cast<int>(std::lround(clampd(p.y) * 16))};
}

std::vector<GroundPoint> extent_polygon(const TopViewFrame& f) {
  return {{f.xmin, f.ymin}, {f.xmax, f.ymin}, {f.xmax, f.ymax}, {f.xmin, f.ymax}};
}

std::vector<cv::Point> drawn(const TopViewFrame& f, const std::vector<GroundPoint>& poly) {
  std::vector<cv::Point> out;
  for (const auto& g : poly) out.push_back(fixed(f.at(g.Xw, g.Yw)));
  return out;
}

void outlined_text(cv::Mat& img, const std::string& text, cv::Point origin, double scale,
                   const cv::Scalar& colour) {
  cv::putText(img, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0, 0, 0), 3,
              cv::LINE_AA);
  cv::putText(img, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, colour, 1, cv::LINE_AA);
}

}  // namespace

TopViewFrame top_view_frame(const groundcam::Camera& camera,
                            const std::optional<std::array<double, 4>>& extent,
                            const std::optional<double>& resolution) {
  TopViewFrame f{};
  if (extent) {
    f.xmin = (*extent)[0];
    f.xmax = (*extent)[1];
    f.ymin = (*extent)[2];
    f.ymax = (*extent)[3];
  } else {
    auto seen = visible_ground(camera, 0, kDefaultCutDepression);
    if (seen.empty()) throw std::invalid_argument("the camera sees no ground to show");
    const groundcam::Pose pose = camera.pose();
    seen.push_back({pose.x0, pose.y0});
    f.xmin = f.xmax = seen.front().Xw;
    f.ymin = f.ymax = seen.front().Yw;
    for (const auto& g : seen) {
      f.xmin = std::min(f.xmin, g.Xw);
      f.xmax = std::max(f.xmax, g.Xw);
      f.ymin = std::min(f.ymin, g.Yw);
      f.ymax = std::max(f.ymax, g.Yw);
    }
    const double pad = std::max(f.xmax - f.xmin, f.ymax - f.ymin) / 20;
    f.xmin -= pad;
    f.xmax += pad;
    f.ymin -= pad;
    f.ymax += pad;
  }
  const double span_x = f.xmax - f.xmin, span_y = f.ymax - f.ymin;
  if (!std::isfinite(span_x) || !std::isfinite(span_y)) {
    throw std::invalid_argument("the extent's width or height exceeds the double range");
  }
  f.resolution = resolution ? *resolution : std::max(span_x, span_y) / kDefaultSide;
  auto refuse = [](const std::string& why) {
    throw std::invalid_argument(why + "; choose another --extent or --resolution");
  };
  if (!(f.resolution > 0)) refuse("the extent is too small to draw at any resolution");
  const double w = std::ceil(span_x / f.resolution), h = std::ceil(span_y / f.resolution);
  const std::string size = label_num(w) + " x " + label_num(h) + " pixels";
  // Every side at least a pixel, none longer than the resampling takes.
  if (!(w >= 1 && h >= 1)) refuse("the view would be " + size + ", less than a pixel high or wide");
  if (!(w * h <= kMaxPixels)) {
    throw std::invalid_argument("the view would be " + size +
                                ", more than the limit of 100 megapixels; choose a "
                                "coarser --resolution or a smaller --extent");
  }
  if (w > kMaxSide || h > kMaxSide) {
    refuse("the view would be " + size + ", more than " + std::to_string(kMaxSide) +
           " pixels on a side");
  }
  // Ground positions a pixel apart must stay apart in doubles, and the grid
  // must count its lines: within 2^40 pixels of the site origin there are
  // twelve bits to spare below a pixel. That holds for all the view places:
  // the extent, the camera and the ground it sees.
  double reach = std::max({std::fabs(f.xmin), std::fabs(f.xmax), std::fabs(f.ymin),
                           std::fabs(f.ymax)});
  const groundcam::Pose pose = camera.pose();
  std::vector<GroundPoint> placed = visible_ground(camera, 0);
  placed.push_back({pose.x0, pose.y0});
  for (const GroundPoint& g : placed) reach = std::max({reach, std::fabs(g.Xw), std::fabs(g.Yw)});
  if (!(reach / f.resolution <= kMaxReach)) {
    refuse("the extent, the camera or the ground it sees lies " + label_num(reach) +
           " ground units from the site origin, " + label_num(reach / f.resolution) +
           " pixels at this resolution: beyond 2^40 pixels, points a pixel apart cannot be "
           "told apart");
  }
  f.width = static_cast<int>(w);
  f.height = static_cast<int>(h);
  return f;
}

cv::Mat remap_ground(const cv::Mat& photo, const groundcam::Camera& camera,
                     const TopViewFrame& f, unsigned threads) {
  groundcam::TopViewMaps m = groundcam::top_view_maps(
      camera, {f.xmin, f.xmax, f.ymin, f.ymax}, f.resolution, threads);
  if (m.width != f.width || m.height != f.height) {
    throw std::logic_error("the top view's maps do not have the frame's size");
  }
  // The maps are the photo's (column, row), pixel centres at whole values,
  // as cv::remap samples them.
  const cv::Mat map_x(m.height, m.width, CV_32F, m.map_x.data());
  const cv::Mat map_y(m.height, m.width, CV_32F, m.map_y.data());
  cv::Mat out;
  cv::remap(photo, out, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, kUnseen);
  return out;
}

cv::Mat render_top_view(const cv::Mat& photo, const groundcam::Camera& camera,
                        const std::vector<StyledZone>& zones, const TopViewFrame& f,
                        unsigned threads) {
  cv::Mat img = remap_ground(photo, camera, f, threads);
  const auto box = extent_polygon(f);
  const double span = std::max(f.xmax - f.xmin, f.ymax - f.ymin);

  // Labels are placed last, the ones that matter most first, each where it
  // stays inside the picture and off the others (grid labels that find no
  // room are left out).
  struct Label {
    std::string text;
    std::vector<cv::Point> at;  // places to try, in order
    double scale;
    cv::Scalar colour;
    bool always;
  };
  std::vector<Label> wanted, grid_labels;

  // The grid: lines at a round step, labelled at the left and top edges.
  const double step = nice_step(span / 6);
  const cv::Scalar grid(235, 235, 235);
  for (double k = std::ceil(f.xmin / step); k * step <= f.xmax; k += 1) {
    const double x = k * step + 0.0;  // + 0.0: no "-0" label
    const double c = f.at(x, 0).x;
    cv::line(img, fixed({c, -0.5}), fixed({c, f.height - 0.5}), grid, 1, cv::LINE_AA, 4);
    grid_labels.push_back({label_num(x), {{static_cast<int>(c) + 3, 16}}, 0.45, grid, false});
  }
  for (double k = std::ceil(f.ymin / step); k * step <= f.ymax; k += 1) {
    const double y = k * step + 0.0;
    const double r = f.at(0, y).y;
    cv::line(img, fixed({-0.5, r}), fixed({f.width - 0.5, r}), grid, 1, cv::LINE_AA, 4);
    grid_labels.push_back({label_num(y), {{3, static_cast<int>(r) - 4}}, 0.45, grid, false});
  }

  // The zones: translucent fill, outline, name.
  for (const auto& z : zones) {
    const Clipped c = clip_to_convex(z.zone.vertices(), box);
    if (c.vertices.size() < 3) continue;
    const cv::Scalar colour(z.bgr[0], z.bgr[1], z.bgr[2]);
    const std::vector<std::vector<cv::Point>> poly{drawn(f, c.vertices)};
    const cv::Rect bounds = cv::boundingRect(poly[0]);
    const cv::Rect roi = cv::Rect(bounds.x / 16 - 2, bounds.y / 16 - 2, bounds.width / 16 + 5,
                                  bounds.height / 16 + 5) &
                         cv::Rect(0, 0, img.cols, img.rows);
    if (roi.area() > 0) {
      cv::Mat layer = img(roi).clone();
      std::vector<std::vector<cv::Point>> local = poly;
      for (auto& p : local[0]) p -= cv::Point(roi.x * 16, roi.y * 16);
      cv::fillPoly(layer, local, colour, cv::LINE_AA, 4);
      cv::addWeighted(layer, 0.3, img(roi), 0.7, 0, img(roi));
    }
    // The zone's own edges, as far as they run inside the view.
    const std::size_t n = c.vertices.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (!c.original[i]) continue;
      const auto& p = c.vertices[i];
      const auto& q = c.vertices[(i + 1) % n];
      cv::line(img, fixed(f.at(p.Xw, p.Yw)), fixed(f.at(q.Xw, q.Yw)), colour, 2, cv::LINE_AA,
               4);
    }
    // The name beside the topmost point inside the view.
    const auto top_vertex = *std::max_element(
        c.vertices.begin(), c.vertices.end(),
        [](const GroundPoint& a, const GroundPoint& b) { return a.Yw < b.Yw; });
    const cv::Point top = fixed(f.at(top_vertex.Xw, top_vertex.Yw)) / 16;
    wanted.push_back({z.zone.name(), {top + cv::Point(6, -6), top + cv::Point(6, 18)}, 0.55,
                      colour, false});
  }

  // The field of view: the frame's footprint up to the drawing's far limit,
  // and the camera's position with lines to the near corners.
  const cv::Scalar fov(0, 215, 255);
  const groundcam::Pose pose = camera.pose();
  auto footprint = visible_ground(camera, 0);
  if (footprint.size() >= 3) {
    const Clipped c = clip_to_convex(footprint, box);
    if (c.vertices.size() >= 3) {
      cv::polylines(img, std::vector<std::vector<cv::Point>>{drawn(f, c.vertices)}, true, fov,
                    1, cv::LINE_AA, 4);
    }
    // The view's edges from the camera to the footprint's two nearest corners.
    const double ax = std::cos(pose.bearing), ay = -std::sin(pose.bearing);
    std::sort(footprint.begin(), footprint.end(), [&](const GroundPoint& a, const GroundPoint& b) {
      return (a.Xw - pose.x0) * ax + (a.Yw - pose.y0) * ay <
             (b.Xw - pose.x0) * ax + (b.Yw - pose.y0) * ay;
    });
    for (int k : {0, 1}) {
      cv::line(img, fixed(f.at(pose.x0, pose.y0)),
               fixed(f.at(footprint[k].Xw, footprint[k].Yw)), fov, 1, cv::LINE_AA, 4);
    }
  }
  const cv::Point2d o = f.at(pose.x0, pose.y0);
  cv::circle(img, fixed(o), 6 * 16, cv::Scalar(0, 0, 0), 3, cv::LINE_AA, 4);
  cv::circle(img, fixed(o), 6 * 16, fov, 2, cv::LINE_AA, 4);
  const cv::Point label = fixed(o) / 16;  // clamped: the camera may be far outside
  const bool camera_shown = cv::Rect(0, 0, img.cols, img.rows).contains(label);
  if (camera_shown) {
    wanted.push_back({"camera", {label + cv::Point(11, 5), label + cv::Point(-64, 5),
                                 label + cv::Point(-27, 24), label + cv::Point(-27, -10)},
                      0.5, fov, false});
  }

  // The scale bar, bottom left, and which way the axes run.
  const double bar = nice_step(span / 5);
  const int bar_px = static_cast<int>(std::lround(bar / f.resolution));
  const cv::Point b0(12, img.rows - 16), b1(12 + bar_px, img.rows - 16);
  cv::rectangle(img, b0 - cv::Point(2, 6), b1 + cv::Point(2, 2), cv::Scalar(0, 0, 0),
                cv::FILLED);
  cv::rectangle(img, b0 - cv::Point(0, 4), b1, cv::Scalar(255, 255, 255), cv::FILLED);

  Labels labels(img.size());
  labels.reserve(cv::Rect(b0 - cv::Point(2, 6), b1 + cv::Point(3, 3)));
  if (camera_shown) labels.reserve(cv::Rect(label - cv::Point(8, 8), cv::Size(17, 17)));
  const cv::Scalar white(255, 255, 255);
  // The scale bar's length, with its unit: ground units, the unit of the
  // camera height.
  const std::string bar_text = label_num(bar) + " ground units";
  std::vector<Label> first = {
      {bar_text, {{b1.x + 8, b1.y + 2}, {b0.x, b0.y - 12}}, 0.5, white, true},
      {"+Yw ^  +Xw >", {{img.cols - 130, img.rows - 12}}, 0.5, white, false}};
  for (const std::vector<Label>* group : {&first, &wanted, &grid_labels}) {
    for (const Label& l : *group) {
      if (const auto at = labels.place(l.text, l.scale, 3, l.at, l.always)) {
        outlined_text(img, l.text, *at, l.scale, l.colour);
      }
    }
  }
  return img;
}

}  // namespace zoneview
