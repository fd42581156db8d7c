#include "zone_drawing.h"

#include <algorithm>
#include <bit>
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

constexpr double kFar = 1 << 20;  // pixels: far beyond any frame, and drawable

// The points of a polyline that can be drawn: finite, and brought within
// kFar of the frame (anything else is a fault of the projection).
std::vector<cv::Point2d> drawable(const std::vector<cv::Point2d>& in) {
  std::vector<cv::Point2d> out;
  out.reserve(in.size());
  for (const auto& p : in) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    out.emplace_back(std::clamp(p.x, -kFar, kFar), std::clamp(p.y, -kFar, kFar));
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
  auto walk = [&](const cv::Point2d& a, const cv::Point2d& b) {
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
  };
  for (int side = 0; side < 4; ++side) walk(corners[side], corners[(side + 1) % 4]);
  // A lens can fold inside the frame: a fisheye's image ends in a circle
  // whose pixels past it see nothing, so the border misses ground that the
  // pixels inside see, out to the fold. Rows and columns across the widened
  // frame, with the last pixel that sees ground at each change, sample the
  // footprint there too. (A pinhole's footprint is its border's: the rows
  // are not walked, and its hull stays that of the border.)
  const groundcam::Intrinsics& in = camera.intrinsics();
  if (in.model != groundcam::LensModel::standard || in.k1 != 0 || in.k2 != 0 || in.p1 != 0 ||
      in.p2 != 0 || in.k3 != 0) {
    for (int i = 1; i < kSamples; ++i) {
      const double t = static_cast<double>(i) / kSamples;
      walk({-mx, -my + (Hh + 2 * my) * t}, {W + mx, -my + (Hh + 2 * my) * t});
      walk({-mx + (W + 2 * mx) * t, -my}, {-mx + (W + 2 * mx) * t, Hh + my});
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
    : size_(size),
      colour_(size, CV_32FC3, cv::Scalar::all(0)),
      alpha_(size, CV_32F, 0.0),
      stroke_(size, CV_8U, cv::Scalar(0)) {}

void Overlay::compose_at(int r, int c, const cv::Scalar& colour, float a) {
  cv::Vec3f& col = colour_.at<cv::Vec3f>(r, c);
  float& alp = alpha_.at<float>(r, c);
  for (int k = 0; k < 3; ++k) col[k] = col[k] * (1 - a) + static_cast<float>(colour[k]) * a;
  alp = alp * (1 - a) + a;
}

void Overlay::compose(const cv::Mat& coverage, cv::Point at, const cv::Scalar& colour,
                      double opacity) {
  for (int r = 0; r < coverage.rows; ++r) {
    const auto* cov = coverage.ptr<std::uint8_t>(r);
    for (int c = 0; c < coverage.cols; ++c) {
      if (cov[c] != 0) {
        compose_at(at.y + r, at.x + c, colour, static_cast<float>(opacity * cov[c] / 255.0));
      }
    }
  }
}

namespace {

// An edge of a filled polygon as the rows see it: the rows first..last
// (pixel centres, whose row r lies at y = r) that it crosses, counting its
// lower end and not its upper one, and where it crosses them.
struct Edge {
  double x0, y0, slope;  // x = x0 + (y - y0) * slope
  int first, last;
  int shape;
};

// The polygons that hold the pixel centres of a stretch of a row: a set of
// indices with membership toggled at a crossing and walked from the top
// (the highest index) down, each in a few word operations: one bit an
// index, and one bit for each word that has any set.
class Holding {
 public:
  explicit Holding(std::size_t n) : words_((n + 63) / 64), summary_((words_.size() + 63) / 64) {}

  void toggle(std::size_t i) {
    const std::size_t w = i / 64;
    words_[w] ^= std::uint64_t{1} << (i % 64);
    const std::uint64_t bit = std::uint64_t{1} << (w % 64);
    summary_[w / 64] = words_[w] != 0 ? summary_[w / 64] | bit : summary_[w / 64] & ~bit;
  }
  // visit(i) for the members from the highest down, while it returns true.
  template <class Visit>
  void from_top(const Visit& visit) const {
    for (std::size_t s = summary_.size(); s-- > 0;) {
      for (std::uint64_t sw = summary_[s]; sw != 0;) {
        const int sb = 63 - std::countl_zero(sw);
        sw &= ~(std::uint64_t{1} << sb);
        const std::size_t w = s * 64 + static_cast<std::size_t>(sb);
        for (std::uint64_t word = words_[w]; word != 0;) {
          const int b = 63 - std::countl_zero(word);
          word &= ~(std::uint64_t{1} << b);
          if (!visit(w * 64 + static_cast<std::size_t>(b))) return;
        }
      }
    }
  }

  void clear() {
    for (std::size_t s = 0; s < summary_.size(); ++s) {
      for (std::uint64_t sw = summary_[s]; sw != 0; sw &= sw - 1) {
        words_[s * 64 + static_cast<std::size_t>(std::countr_zero(sw))] = 0;
      }
      summary_[s] = 0;
    }
  }

 private:
  std::vector<std::uint64_t> words_, summary_;
};

}  // namespace

void Overlay::fills(const std::vector<Fill>& shapes) {
  const int W = size_.width, H = size_.height;
  // Every edge of every polygon, by the first row it crosses.
  std::vector<Edge> edges;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const std::vector<cv::Point2d> o = drawable(shapes[i].outline);
    for (std::size_t k = 0; k < o.size() && o.size() >= 3; ++k) {
      const cv::Point2d p = o[k], q = o[(k + 1) % o.size()];
      if (p.y == q.y) continue;
      const double lo = std::ceil(std::min(p.y, q.y)), hi = std::ceil(std::max(p.y, q.y)) - 1;
      const int first = static_cast<int>(std::clamp(lo, 0.0, static_cast<double>(H)));
      const int last = static_cast<int>(std::clamp(hi, -1.0, H - 1.0));
      if (first > last) continue;
      edges.push_back({p.x, p.y, (q.x - p.x) / (q.y - p.y), first, last, static_cast<int>(i)});
    }
  }
  std::sort(edges.begin(), edges.end(),
            [](const Edge& a, const Edge& b) { return a.first < b.first; });

  // Row by row, the crossings sorted along the row; between two crossings
  // the set of polygons holding the pixel centres is the same, and so is
  // their colour, composed once for the stretch. Polygon i lies over
  // polygon i - 1; composing from the top down stops where what is below
  // can no longer show (under 1/1024 of it), so a pixel under a thousand
  // zones costs what one under twenty does.
  constexpr double kHidden = 1.0 / 1024;
  std::vector<std::size_t> active;
  std::vector<std::pair<int, int>> crossings, sorted;  // column from which on, polygon
  std::vector<std::size_t> column_start;
  Holding holding(shapes.size());
  std::size_t next = 0;
  for (int r = 0; r < H; ++r) {
    if (active.empty() && next < edges.size()) r = std::max(r, edges[next].first);
    if (active.empty() && next >= edges.size()) break;
    while (next < edges.size() && edges[next].first <= r) active.push_back(next++);
    std::erase_if(active, [&](std::size_t e) { return edges[e].last < r; });
    if (active.empty()) continue;
    crossings.clear();
    for (const std::size_t e : active) {
      const Edge& edge = edges[e];
      // The first pixel centre at or right of the crossing: the pixels from
      // there on change sides. Past the last column nothing shows.
      const double from = std::ceil(edge.x0 + (r - edge.y0) * edge.slope);
      if (!(from < W)) continue;
      crossings.emplace_back(from < 0 ? 0 : static_cast<int>(from), edge.shape);
    }
    if (crossings.size() < 256) {
      std::sort(crossings.begin(), crossings.end());
    } else {
      // Many crossings: by column in one counting pass (their order within
      // a column does not matter).
      column_start.assign(static_cast<std::size_t>(W) + 1, 0);
      for (const auto& x : crossings) ++column_start[static_cast<std::size_t>(x.first) + 1];
      for (int c = 0; c < W; ++c) column_start[c + 1] += column_start[c];
      sorted.resize(crossings.size());
      for (const auto& x : crossings) sorted[column_start[static_cast<std::size_t>(x.first)]++] = x;
      crossings.swap(sorted);
    }
    cv::Vec3f premultiplied(0, 0, 0);
    float cover = 0;
    int floor_shape = -1;  // the lowest polygon composed, when the rest is hidden
    auto* col = colour_.ptr<cv::Vec3f>(r);
    auto* alp = alpha_.ptr<float>(r);
    for (std::size_t k = 0; k < crossings.size();) {
      const int c = crossings[k].first;
      bool changed = false;
      for (; k < crossings.size() && crossings[k].first == c; ++k) {
        const int sh = crossings[k].second;
        holding.toggle(static_cast<std::size_t>(sh));
        changed = changed || floor_shape < 0 || sh >= floor_shape;
      }
      if (changed) {
        double T = 1, C[3] = {0, 0, 0};
        floor_shape = -1;
        holding.from_top([&](std::size_t i) {
          const Fill& f = shapes[i];
          for (int ch = 0; ch < 3; ++ch) C[ch] += T * f.opacity * f.colour[ch];
          T *= 1 - f.opacity;
          if (T >= kHidden) return true;
          floor_shape = static_cast<int>(i);
          return false;
        });
        for (int ch = 0; ch < 3; ++ch) premultiplied[ch] = static_cast<float>(C[ch]);
        cover = static_cast<float>(1 - T);
      }
      const int end = k < crossings.size() ? crossings[k].first : W;
      if (cover <= 0) continue;
      for (int x = c; x < end; ++x) {
        col[x] = premultiplied + col[x] * (1 - cover);
        alp[x] = cover + alp[x] * (1 - cover);
      }
    }
    holding.clear();
  }
}

void Overlay::stroke(cv::Point2d a, cv::Point2d b, double half) {
  const int W = size_.width, H = size_.height;
  const double reach = half + 0.5;  // the soft edge ends a half pixel beyond
  if (std::max(a.x, b.x) + reach < 0 || std::min(a.x, b.x) - reach > W - 1 ||
      std::max(a.y, b.y) + reach < 0 || std::min(a.y, b.y) - reach > H - 1) {
    return;
  }
  auto* cov = stroke_.ptr<std::uint8_t>();
  auto mark = [&](int c, int r, double d) {
    const double v = std::min(1.0, reach - d);
    if (v <= 0) return;
    const auto level = static_cast<std::uint8_t>(v * 255 + 0.5);
    const std::size_t i = static_cast<std::size_t>(r) * static_cast<std::size_t>(W) +
                          static_cast<std::size_t>(c);
    if (cov[i] == 0) stroked_.push_back(static_cast<std::uint32_t>(i));
    if (level > cov[i]) cov[i] = level;
  };
  // Along the longer axis, a short run across it: work in proportion to the
  // length, whatever the direction. Between the ends the distance of a
  // pixel centre is its distance from the line; beyond them, from the end.
  const double dx = b.x - a.x, dy = b.y - a.y;
  const bool along_x = std::fabs(dx) >= std::fabs(dy);
  if (!along_x) {
    std::swap(a.x, a.y);
    std::swap(b.x, b.y);
  }
  if (b.x < a.x) std::swap(a, b);
  const int n_along = along_x ? W : H, n_across = along_x ? H : W;
  const double m = b.x > a.x ? (b.y - a.y) / (b.x - a.x) : 0;  // across per along
  const double stretch = std::sqrt(1 + m * m);  // across distance per distance from the line
  const double band = reach * stretch;
  const double lo = std::max(0.0, std::ceil(a.x - reach));
  const double hi = std::min(n_along - 1.0, std::floor(b.x + reach));
  for (int u = static_cast<int>(lo); u <= static_cast<int>(hi); ++u) {
    const bool inside = u >= a.x && u <= b.x;
    const double at = inside ? a.y + (u - a.x) * m : (u < a.x ? a.y : b.y);
    const double v_lo = std::max(0.0, std::ceil(at - band));
    const double v_hi = std::min(n_across - 1.0, std::floor(at + band));
    for (int v = static_cast<int>(v_lo); v <= static_cast<int>(v_hi); ++v) {
      double d = 0;
      if (inside) {
        d = std::fabs(v - at) / stretch;
      } else {
        const cv::Point2d& end = u < a.x ? a : b;
        const double du = u - end.x, dv = v - end.y;
        d = std::sqrt(du * du + dv * dv);
      }
      along_x ? mark(u, v, d) : mark(v, u, d);
    }
  }
}

void Overlay::lines(const std::vector<std::vector<cv::Point2d>>& polylines,
                    const cv::Scalar& colour, int thickness, double opacity) {
  for (const auto& line : polylines) {
    const std::vector<cv::Point2d> p = drawable(line);
    // The width OpenCV's anti-aliased lines of that thickness show.
    const double half = (thickness + 1) / 2.0;
    for (std::size_t k = 0; k + 1 < p.size(); ++k) stroke(p[k], p[k + 1], half);
    if (p.size() == 1) stroke(p[0], p[0], half);
  }
  // Each pixel once, with the most any piece gave it; the scratch is left
  // clear for the next call.
  auto* cov = stroke_.ptr<std::uint8_t>();
  for (const std::uint32_t i : stroked_) {
    const int r = static_cast<int>(i / static_cast<std::uint32_t>(size_.width));
    const int c = static_cast<int>(i % static_cast<std::uint32_t>(size_.width));
    compose_at(r, c, colour, static_cast<float>(opacity * cov[i] / 255.0));
    cov[i] = 0;
  }
  stroked_.clear();
}

void Overlay::text(const std::string& text, cv::Point origin, const cv::Scalar& colour,
                   double scale) {
  // Only the box the text can reach is drawn in.
  int baseline = 0;
  const cv::Size extent = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, 4, &baseline);
  const cv::Rect box = cv::Rect(origin.x - 4, origin.y - extent.height - 4, extent.width + 8,
                                extent.height + baseline + 8) &
                       cv::Rect(cv::Point(0, 0), size_);
  if (box.area() <= 0) return;
  cv::Mat coverage(box.size(), CV_8U, cv::Scalar(0));
  const cv::Point local = origin - box.tl();
  cv::putText(coverage, text, local, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(255), 4,
              cv::LINE_AA);
  compose(coverage, box.tl(), cv::Scalar(20, 20, 20), 0.8);
  coverage.setTo(0);
  cv::putText(coverage, text, local, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(255), 1,
              cv::LINE_AA);
  compose(coverage, box.tl(), colour, 1);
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
  // Clipped on the ground first; then the fills of all zones in one pass,
  // the names over them and the edges last, so that a name never hides an
  // edge: work in proportion to the picture and to the drawn edges, not to
  // the picture times the zones.
  std::vector<Drawn> drawn;
  drawn.reserve(zones.size());
  std::vector<Overlay::Fill> fills;
  for (const auto& z : zones) {
    drawn.push_back(drawn_zone(camera, region, z.zone));
    fills.push_back({drawn.back().outline, cv::Scalar(z.bgr[0], z.bgr[1], z.bgr[2]), 0.3});
  }
  overlay.fills(fills);
  for (std::size_t i = 0; i < zones.size(); ++i) {
    const Drawn& d = drawn[i];
    if (d.outline.empty()) continue;
    const StyledZone& z = zones[i];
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
    overlay.text(z.zone.name(), {x, y}, fills[i].colour);
  }
  for (std::size_t i = 0; i < zones.size(); ++i) {
    if (!drawn[i].outline.empty()) overlay.lines(drawn[i].edges, fills[i].colour, 2);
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
