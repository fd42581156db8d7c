#include "zones.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <opencv2/imgproc.hpp>
#include <utility>

namespace zoneview {
namespace {

using groundcam::GroundPoint;

double orient(const GroundPoint& a, const GroundPoint& b, const GroundPoint& c) {
  return (b.Xw - a.Xw) * (c.Yw - a.Yw) - (b.Yw - a.Yw) * (c.Xw - a.Xw);
}

double signed_area2(const std::vector<GroundPoint>& p) {
  double s = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const GroundPoint& a = p[i];
    const GroundPoint& b = p[(i + 1) % p.size()];
    s += a.Xw * b.Yw - b.Xw * a.Yw;
  }
  return s;
}

cv::Point2d projected(const groundcam::Camera& camera, const GroundPoint& g) {
  const auto [x, y] = camera.pixel(g.Xw, g.Yw);
  return drawing_point(x, y, camera.height());
}

// Distance of p from the line through a and b (from a when they coincide).
double off_line(const cv::Point2d& p, const cv::Point2d& a, const cv::Point2d& b) {
  const cv::Point2d d = b - a;
  const double len = std::hypot(d.x, d.y);
  if (len == 0) return std::hypot(p.x - a.x, p.y - a.y);
  return std::fabs(d.x * (p.y - a.y) - d.y * (p.x - a.x)) / len;
}

void refine(const groundcam::Camera& camera, GroundPoint a, GroundPoint b, cv::Point2d pa,
            cv::Point2d pb, double tolerance, int depth, std::vector<cv::Point2d>& out) {
  const GroundPoint m{(a.Xw + b.Xw) / 2, (a.Yw + b.Yw) / 2};
  const cv::Point2d pm = projected(camera, m);
  if (depth < 24 && off_line(pm, pa, pb) > tolerance) {
    refine(camera, a, m, pa, pm, tolerance, depth + 1, out);
    refine(camera, m, b, pm, pb, tolerance, depth + 1, out);
    return;
  }
  out.push_back(pb);
}

constexpr int kShift = 4;  // sub-pixel bits of the drawing positions
constexpr double kOne = 1 << kShift;
constexpr double kFar = 1 << 20;  // pixels: far beyond any frame, and drawable

std::vector<std::vector<cv::Point>> fixed_point(const std::vector<std::vector<cv::Point2d>>& in) {
  std::vector<std::vector<cv::Point>> out;
  for (const auto& line : in) {
    std::vector<cv::Point> l;
    l.reserve(line.size());
    for (const auto& p : line) {
      // Drawn points lie in the widened frame; anything else is a fault of
      // the projection, kept out of the integer conversion.
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      l.emplace_back(static_cast<int>(std::lround(std::clamp(p.x, -kFar, kFar) * kOne)),
                     static_cast<int>(std::lround(std::clamp(p.y, -kFar, kFar) * kOne)));
    }
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace

namespace {

// The convex hull of points, counterclockwise (Andrew's monotone chain).
std::vector<GroundPoint> hull_of(std::vector<GroundPoint> p) {
  std::sort(p.begin(), p.end(), [](const GroundPoint& a, const GroundPoint& b) {
    return a.Xw < b.Xw || (a.Xw == b.Xw && a.Yw < b.Yw);
  });
  if (p.size() < 3) return p;
  std::vector<GroundPoint> h(2 * p.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && orient(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && orient(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
    h[k++] = p[i - 1];
  }
  h.resize(k - 1);
  return h;
}

}  // namespace

std::vector<GroundPoint> visible_ground(const groundcam::Camera& camera, double margin,
                                        double far_depression) {
  const double W = camera.width(), Hh = camera.height();
  const groundcam::Pose pose = camera.pose();
  const double H = std::fabs(pose.height);
  // Ground lines across the axis's ground trace are seen as lines parallel
  // to the horizon. Between the near line (just in front of the camera's
  // own plane: behind the point below the camera for a steep camera) and
  // the far line (seen far_depression below the horizontal) everything is
  // in front of the camera and below the horizon.
  const double ax = std::cos(pose.bearing), ay = -std::sin(pose.bearing);
  const double nx = -ay, ny = ax;
  const double d_far = H / std::tan(far_depression);
  // A ground point at distance `along` on the trace has depth
  // along cos(s) + H sin(s); the near line keeps it above H / 1000.
  const double cs = std::cos(pose.depression), ss = std::sin(pose.depression);
  const double in_front = (H * (1e-3 - ss)) / cs;
  const double d_near = cs > 0 && in_front > -d_far ? in_front : -d_far;
  auto ground_at = [&](double along, double across) {
    return GroundPoint{pose.x0 + along * ax + across * nx, pose.y0 + along * ay + across * ny};
  };
  std::vector<GroundPoint> strip = {ground_at(d_near, -1e3 * d_far), ground_at(d_far, -1e3 * d_far),
                                    ground_at(d_far, 1e3 * d_far), ground_at(d_near, 1e3 * d_far)};
  if (signed_area2(strip) < 0) std::reverse(strip.begin(), strip.end());

  // The ground seen along the border of the widened frame: samples, and
  // where the border passes from pixels that see ground to pixels that do
  // not (the horizon, straight down, where a lens folds), the last pixel
  // that does, found by halving. Their hull is the frame's footprint (for a
  // pinhole camera exactly; a lens bends its edges a little).
  const double mx = margin * W, my = margin * Hh;
  const cv::Point2d corners[] = {{-mx, -my}, {W + mx, -my}, {W + mx, Hh + my}, {-mx, Hh + my}};
  auto seen = [&](const cv::Point2d& p, GroundPoint& g) {
    if (!camera.sees_ground(p.x, p.y)) return false;
    try {
      const auto [Xw, Yw] = camera.ground_point_checked(p.x, p.y);
      g = {Xw, Yw};
      return std::isfinite(Xw) && std::isfinite(Yw);
    } catch (const std::exception&) {
      return false;
    }
  };
  constexpr int kSamples = 64;  // per side
  std::vector<GroundPoint> points;
  for (int side = 0; side < 4; ++side) {
    const cv::Point2d a = corners[side], b = corners[(side + 1) % 4];
    bool prev = false;
    for (int k = 0; k <= kSamples; ++k) {
      const double t = static_cast<double>(k) / kSamples;
      GroundPoint g{};
      const bool now = seen(a + (b - a) * t, g);
      if (now) points.push_back(g);
      if (k > 0 && now != prev) {
        double lo = (k - 1.0) / kSamples, hi = t;  // lo sees ground iff prev
        for (int i = 0; i < 50; ++i) {
          const double mid = lo + (hi - lo) / 2;
          GroundPoint gm{};
          (seen(a + (b - a) * mid, gm) == prev ? lo : hi) = mid;
        }
        GroundPoint edge{};
        if (seen(a + (b - a) * (prev ? lo : hi), edge)) points.push_back(edge);
      }
      prev = now;
    }
  }
  const auto hull = hull_of(points);
  if (hull.size() < 3) return {};
  return clip_to_convex(hull, strip).vertices;
}

Clipped clip_to_convex(const std::vector<GroundPoint>& polygon,
                       const std::vector<GroundPoint>& region) {
  Clipped cur{polygon, std::vector<bool>(polygon.size(), true)};
  if (region.size() < 3) return {};
  for (std::size_t k = 0; k < region.size() && !cur.vertices.empty(); ++k) {
    const GroundPoint& c = region[k];
    const GroundPoint& d = region[(k + 1) % region.size()];
    Clipped next;
    const std::size_t n = cur.vertices.size();
    for (std::size_t i = 0; i < n; ++i) {
      const GroundPoint& p = cur.vertices[i];
      const GroundPoint& q = cur.vertices[(i + 1) % n];
      const bool edge = cur.original[i];
      const double op = orient(c, d, p), oq = orient(c, d, q);
      const bool p_in = op >= 0, q_in = oq >= 0;
      auto crossing = [&] {
        const double t = op / (op - oq);
        return GroundPoint{p.Xw + (q.Xw - p.Xw) * t, p.Yw + (q.Yw - p.Yw) * t};
      };
      if (p_in) {
        next.vertices.push_back(p);
        next.original.push_back(edge);
        if (!q_in) {
          next.vertices.push_back(crossing());
          next.original.push_back(false);  // runs along the region's edge
        }
      } else if (q_in) {
        next.vertices.push_back(crossing());
        next.original.push_back(edge);
      }
    }
    cur = std::move(next);
  }
  if (cur.vertices.size() < 3) return {};
  return cur;
}

std::vector<cv::Point2d> project_segment(const groundcam::Camera& camera, GroundPoint a,
                                         GroundPoint b, double tolerance) {
  // Eight even pieces first, so that no bend between samples goes unseen.
  constexpr int kPieces = 8;
  std::vector<cv::Point2d> out{projected(camera, a)};
  GroundPoint from = a;
  cv::Point2d p_from = out.front();
  for (int i = 1; i <= kPieces; ++i) {
    const double t = static_cast<double>(i) / kPieces;
    const GroundPoint to =
        i == kPieces ? b : GroundPoint{a.Xw + (b.Xw - a.Xw) * t, a.Yw + (b.Yw - a.Yw) * t};
    const cv::Point2d p_to = projected(camera, to);
    refine(camera, from, to, p_from, p_to, tolerance, 0, out);
    from = to;
    p_from = p_to;
  }
  return out;
}

// ---- Overlay -----------------------------------------------------------------

Overlay::Overlay(cv::Size size)
    : size_(size), colour_(size, CV_32FC3, cv::Scalar::all(0)), alpha_(size, CV_32F, 0.0) {}

void Overlay::compose(const cv::Mat& coverage, const cv::Scalar& colour, double opacity) {
  const cv::Rect box = cv::boundingRect(coverage);
  for (int r = box.y; r < box.y + box.height; ++r) {
    const auto* cov = coverage.ptr<std::uint8_t>(r);
    auto* col = colour_.ptr<cv::Vec3f>(r);
    auto* alp = alpha_.ptr<float>(r);
    for (int c = box.x; c < box.x + box.width; ++c) {
      if (cov[c] == 0) continue;
      const float a = static_cast<float>(opacity * cov[c] / 255.0);
      for (int k = 0; k < 3; ++k) {
        col[c][k] = col[c][k] * (1 - a) + static_cast<float>(colour[k]) * a;
      }
      alp[c] = alp[c] * (1 - a) + a;
    }
  }
}

void Overlay::fill(const std::vector<std::vector<cv::Point2d>>& polygons, const cv::Scalar& colour,
                   double opacity) {
  cv::Mat coverage(size_, CV_8U, cv::Scalar(0));
  cv::fillPoly(coverage, fixed_point(polygons), cv::Scalar(255), cv::LINE_AA, kShift);
  compose(coverage, colour, opacity);
}

void Overlay::lines(const std::vector<std::vector<cv::Point2d>>& polylines,
                    const cv::Scalar& colour, int thickness, double opacity) {
  cv::Mat coverage(size_, CV_8U, cv::Scalar(0));
  cv::polylines(coverage, fixed_point(polylines), false, cv::Scalar(255), thickness, cv::LINE_AA,
                kShift);
  compose(coverage, colour, opacity);
}

void Overlay::text(const std::string& text, cv::Point origin, const cv::Scalar& colour,
                   double scale) {
  cv::Mat coverage(size_, CV_8U, cv::Scalar(0));
  cv::putText(coverage, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(255), 4,
              cv::LINE_AA);
  compose(coverage, cv::Scalar(20, 20, 20), 0.8);
  coverage.setTo(0);
  cv::putText(coverage, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(255), 1,
              cv::LINE_AA);
  compose(coverage, colour, 1);
}

void Overlay::finish() {
  index_.clear();
  keep_.clear();
  add_.clear();
  for (int r = 0; r < size_.height; ++r) {
    const auto* col = colour_.ptr<cv::Vec3f>(r);
    const auto* alp = alpha_.ptr<float>(r);
    for (int c = 0; c < size_.width; ++c) {
      if (alp[c] <= 0) continue;
      index_.push_back(static_cast<std::uint32_t>(r * size_.width + c));
      keep_.push_back(static_cast<std::uint16_t>(std::lround(256 * (1 - alp[c]))));
      for (int k = 0; k < 3; ++k) {
        add_.push_back(static_cast<std::uint16_t>(std::lround(256 * col[c][k])));
      }
    }
  }
}

void Overlay::apply(cv::Mat& frame) const {
  CV_Assert(frame.type() == CV_8UC3 && frame.size() == size_ && frame.isContinuous());
  std::uint8_t* px = frame.data;
  const std::size_t n = index_.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = px + 3 * static_cast<std::size_t>(index_[i]);
    const unsigned keep = keep_[i];
    for (int k = 0; k < 3; ++k) {
      const unsigned v = (p[k] * keep + add_[3 * i + k] + 128) >> 8;
      p[k] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
  }
}

// ---- Zones -------------------------------------------------------------------

namespace {

struct Drawn {
  std::vector<cv::Point2d> outline;             // the closed boundary
  std::vector<std::vector<cv::Point2d>> edges;  // visible parts of its edges
};

Drawn drawn_zone(const groundcam::Camera& camera, const std::vector<GroundPoint>& region,
                 const groundcam::Zone& zone) {
  Drawn d;
  const Clipped clipped = clip_to_convex(zone.vertices(), region);
  const std::size_t n = clipped.vertices.size();
  if (n < 3) return d;
  // Start at the beginning of an edge run, so that runs come out whole.
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (clipped.original[i] && !clipped.original[(i + n - 1) % n]) {
      start = i;
      break;
    }
  }
  bool in_run = false;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = (start + k) % n;
    const auto piece = project_segment(camera, clipped.vertices[i], clipped.vertices[(i + 1) % n]);
    d.outline.insert(d.outline.end(), piece.begin(), piece.end() - 1);
    if (clipped.original[i]) {
      if (!in_run) d.edges.emplace_back(1, piece.front());
      d.edges.back().insert(d.edges.back().end(), piece.begin() + 1, piece.end());
      in_run = true;
    } else {
      in_run = false;
    }
  }
  return d;
}

}  // namespace

std::vector<std::vector<std::vector<cv::Point2d>>> zone_outlines(
    const groundcam::Camera& camera, const std::vector<StyledZone>& zones) {
  const auto region = visible_ground(camera);
  std::vector<std::vector<std::vector<cv::Point2d>>> out;
  for (const auto& z : zones) out.push_back(drawn_zone(camera, region, z.zone).edges);
  return out;
}

Overlay zone_overlay(const groundcam::Camera& camera, const std::vector<StyledZone>& zones) {
  const cv::Size size(camera.width(), camera.height());
  Overlay overlay(size);
  const auto region = visible_ground(camera);
  for (const auto& z : zones) {
    const Drawn d = drawn_zone(camera, region, z.zone);
    if (d.outline.empty()) continue;
    const cv::Scalar colour(z.bgr[0], z.bgr[1], z.bgr[2]);
    overlay.fill({d.outline}, colour, 0.3);
    // The name just below the topmost visible point, inside the frame.
    const auto top = *std::min_element(d.outline.begin(), d.outline.end(),
                                       [](const auto& a, const auto& b) { return a.y < b.y; });
    int baseline = 0;
    const cv::Size text =
        cv::getTextSize(z.zone.name(), cv::FONT_HERSHEY_SIMPLEX, 0.6, 4, &baseline);
    const int x =
        static_cast<int>(std::clamp(top.x + 6, 2.0, std::max(2.0, size.width - text.width - 2.0)));
    const int y =
        static_cast<int>(std::clamp(top.y + text.height + 8, text.height + 2.0,
                                    std::max(text.height + 2.0, size.height - baseline - 2.0)));
    overlay.text(z.zone.name(), {x, y}, colour);
    // The edges last: a name never hides them.
    overlay.lines(d.edges, colour, 2);
  }
  overlay.finish();
  return overlay;
}

StyledZone rectangle_zone(const std::array<double, 4>& zone) {
  return {
      groundcam::Zone(
          "zone", {{zone[0], zone[1]}, {zone[2], zone[1]}, {zone[2], zone[3]}, {zone[0], zone[3]}}),
      {0, 0, 255}};
}

}  // namespace zoneview
