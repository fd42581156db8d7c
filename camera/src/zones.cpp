// Zones on the ground: checked simple polygons, point-in-polygon, and the
// zones under a pixel.
#include "groundcam/zones.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>
#include "error_text.h"

namespace groundcam {
namespace {

using groundcam_internal::num;  // shortest text that reads back the same

std::string point_text(const GroundPoint& p) { return num(p.Xw) + "," + num(p.Yw); }

// Twice the signed area of the triangle a, b, c: positive when c lies to
// the left of the line from a to b.
double orient(const GroundPoint& a, const GroundPoint& b, const GroundPoint& c) {
  return (b.Xw - a.Xw) * (c.Yw - a.Yw) - (b.Yw - a.Yw) * (c.Xw - a.Xw);
}

int sign(double v) { return (v > 0) - (v < 0); }

// p lies on the segment a-b, given that it lies on its line.
bool within(const GroundPoint& a, const GroundPoint& b, const GroundPoint& p) {
  return std::fmin(a.Xw, b.Xw) <= p.Xw && p.Xw <= std::fmax(a.Xw, b.Xw) &&
         std::fmin(a.Yw, b.Yw) <= p.Yw && p.Yw <= std::fmax(a.Yw, b.Yw);
}

// Segments a-b and c-d share at least one point.
bool segments_meet(const GroundPoint& a, const GroundPoint& b, const GroundPoint& c,
                   const GroundPoint& d) {
  const int o1 = sign(orient(a, b, c)), o2 = sign(orient(a, b, d));
  const int o3 = sign(orient(c, d, a)), o4 = sign(orient(c, d, b));
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;  // a proper crossing
  if (o1 == 0 && within(a, b, c)) return true;
  if (o2 == 0 && within(a, b, d)) return true;
  if (o3 == 0 && within(c, d, a)) return true;
  if (o4 == 0 && within(c, d, b)) return true;
  return false;
}

}  // namespace

Zone::Zone(std::string name, std::vector<GroundPoint> vertices)
    : name_(std::move(name)), vertices_(std::move(vertices)) {
  const std::string who = "zone '" + name_ + "': ";
  const std::size_t n = vertices_.size();
  if (n < 3) {
    throw std::invalid_argument(who + "needs at least 3 vertices, got " + std::to_string(n));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const GroundPoint& p = vertices_[i];
    if (!std::isfinite(p.Xw) || !std::isfinite(p.Yw)) {
      throw std::invalid_argument(who + "vertex " + std::to_string(i + 1) + " (" +
                                  point_text(p) + ") is not finite");
    }
  }
  // Every product of the checks below is of coordinate differences: they
  // must stay in the double range for the signs to mean anything.
  double area2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const GroundPoint& a = vertices_[i];
    const GroundPoint& b = vertices_[(i + 1) % n];
    if (a.Xw == b.Xw && a.Yw == b.Yw) {
      throw std::invalid_argument(who + "vertices " + std::to_string(i + 1) + " and " +
                                  std::to_string((i + 1) % n + 1) + " are the same point (" +
                                  point_text(a) + ")");
    }
    const double term = a.Xw * b.Yw - b.Xw * a.Yw;
    area2 += term;
    if (!std::isfinite(term) || !std::isfinite(area2)) {
      throw std::overflow_error(who + "vertex " + point_text(a) +
                                " is too large: the area exceeds the double range");
    }
  }
  bool on_one_line = true;
  for (std::size_t k = 2; k < n && on_one_line; ++k) {
    on_one_line = orient(vertices_[0], vertices_[1], vertices_[k]) == 0;
  }
  if (on_one_line) {
    throw std::invalid_argument(who + "the zone has no area (its vertices lie on one line)");
  }
  // Every product below is of coordinate differences within the zone's
  // bounding box: when twice the box's area and its squared diagonal stay
  // in the double range, so do they all, and their signs mean something.
  double xmin = vertices_[0].Xw, xmax = xmin, ymin = vertices_[0].Yw, ymax = ymin;
  std::size_t far = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const GroundPoint& p = vertices_[i];
    xmin = std::fmin(xmin, p.Xw);
    xmax = std::fmax(xmax, p.Xw);
    ymin = std::fmin(ymin, p.Yw);
    ymax = std::fmax(ymax, p.Yw);
    if (std::fmax(std::fabs(p.Xw), std::fabs(p.Yw)) >
        std::fmax(std::fabs(vertices_[far].Xw), std::fabs(vertices_[far].Yw))) {
      far = i;
    }
  }
  const double ex = xmax - xmin, ey = ymax - ymin;
  if (!std::isfinite(2 * (ex * ey)) || !std::isfinite(ex * ex + ey * ey)) {
    throw std::overflow_error(who + "vertices near " + point_text(vertices_[far]) +
                              " are too large to check the edges");
  }
  // Which edges meet: only edges whose spans in x overlap can, so the edges
  // are swept in the order of their left ends, each tested against those
  // still open (their right end not left of its left end). The pair
  // reported is the first in the order of the edges' numbers, as a test of
  // every pair would find it.
  struct Span {
    double lo, hi;
    std::size_t edge;
  };
  std::vector<Span> spans(n);
  for (std::size_t i = 0; i < n; ++i) {
    const GroundPoint& a = vertices_[i];
    const GroundPoint& b = vertices_[(i + 1) % n];
    spans[i] = {std::fmin(a.Xw, b.Xw), std::fmax(a.Xw, b.Xw), i};
  }
  std::sort(spans.begin(), spans.end(), [](const Span& u, const Span& v) {
    return u.lo < v.lo || (u.lo == v.lo && u.edge < v.edge);
  });
  auto meet = [&](std::size_t i, std::size_t j) {  // i < j
    const GroundPoint& a = vertices_[i];
    const GroundPoint& b = vertices_[(i + 1) % n];
    const GroundPoint& c = vertices_[j];
    const GroundPoint& d = vertices_[(j + 1) % n];
    if (std::fmax(c.Yw, d.Yw) < std::fmin(a.Yw, b.Yw) ||
        std::fmax(a.Yw, b.Yw) < std::fmin(c.Yw, d.Yw)) {
      return false;  // apart in y
    }
    const bool adjacent = j == i + 1 || (i == 0 && j == n - 1);
    if (adjacent) {
      // Consecutive edges share one vertex; they may not fold back over
      // each other.
      const GroundPoint& shared = j == i + 1 ? b : a;
      const GroundPoint& p = j == i + 1 ? a : b;
      const GroundPoint& q = j == i + 1 ? d : c;
      return orient(p, shared, q) == 0 &&
             (q.Xw - shared.Xw) * (p.Xw - shared.Xw) + (q.Yw - shared.Yw) * (p.Yw - shared.Yw) > 0;
    }
    return segments_meet(a, b, c, d);
  };
  bool found = false;
  std::size_t bad_i = 0, bad_j = 0;
  std::vector<Span> open;
  for (const Span& s : spans) {
    std::size_t kept = 0;
    for (const Span& o : open) {
      if (o.hi < s.lo) continue;  // closed: no later edge reaches it
      open[kept++] = o;
      const std::size_t i = std::min(o.edge, s.edge), j = std::max(o.edge, s.edge);
      if (found && (i > bad_i || (i == bad_i && j >= bad_j))) continue;
      if (meet(i, j)) {
        found = true;
        bad_i = i;
        bad_j = j;
      }
    }
    open.resize(kept);
    open.push_back(s);
  }
  if (found) {
    const GroundPoint& a = vertices_[bad_i];
    const GroundPoint& b = vertices_[(bad_i + 1) % n];
    const GroundPoint& c = vertices_[bad_j];
    const GroundPoint& d = vertices_[(bad_j + 1) % n];
    throw std::invalid_argument(
        who + "the polygon intersects itself: edge " + std::to_string(bad_i + 1) + " (" +
        point_text(a) + " to " + point_text(b) + ") meets edge " + std::to_string(bad_j + 1) +
        " (" + point_text(c) + " to " + point_text(d) + ")");
  }
  if (area2 == 0) throw std::invalid_argument(who + "the zone has no area");
}

bool Zone::contains(double Xw, double Yw) const {
  if (!std::isfinite(Xw) || !std::isfinite(Yw)) return false;
  const GroundPoint p{Xw, Yw};
  const std::size_t n = vertices_.size();
  bool inside = false;
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const GroundPoint& a = vertices_[j];
    const GroundPoint& b = vertices_[i];
    if (orient(a, b, p) == 0 && within(a, b, p)) return true;  // on the edge
    // Crossing number of a ray toward +Xw; each edge counts its lower end
    // and not its upper one, so a vertex on the ray counts once.
    if ((a.Yw > Yw) != (b.Yw > Yw)) {
      const double o = orient(a, b, p);
      // p is left of an upward edge (or right of a downward one): the ray
      // from p crosses it.
      if ((b.Yw > a.Yw) == (o > 0)) inside = !inside;
    }
  }
  return inside;
}

void Zone::contains(std::span<const double> Xw, std::span<const double> Yw,
                    std::span<std::uint8_t> inside) const {
  if (Xw.size() != Yw.size() || Xw.size() != inside.size()) {
    throw std::invalid_argument("Zone::contains: the lengths differ (" +
                                std::to_string(Xw.size()) + ", " + std::to_string(Yw.size()) +
                                ", " + std::to_string(inside.size()) + ")");
  }
  for (std::size_t i = 0; i < Xw.size(); ++i) inside[i] = contains(Xw[i], Yw[i]) ? 1 : 0;
}

namespace {

ZoneHit hit_of(std::span<const Zone> zones, double Xw, double Yw) {
  ZoneHit hit;
  if (std::isnan(Xw) || std::isnan(Yw)) return hit;
  hit.sees_ground = true;
  hit.Xw = Xw;
  hit.Yw = Yw;
  for (std::size_t k = 0; k < zones.size(); ++k) {
    if (zones[k].contains(Xw, Yw)) hit.zones.push_back(k);
  }
  return hit;
}

}  // namespace

ZoneHit locate(const Camera& camera, std::span<const Zone> zones, double x, double y) {
  double Xw = 0, Yw = 0;
  camera.ground_points(std::span<const double>(&x, 1), std::span<const double>(&y, 1),
                       std::span<double>(&Xw, 1), std::span<double>(&Yw, 1), 1);
  return hit_of(zones, Xw, Yw);
}

std::vector<ZoneHit> locate(const Camera& camera, std::span<const Zone> zones,
                            std::span<const double> x, std::span<const double> y,
                            unsigned threads) {
  if (x.size() != y.size()) {
    throw std::invalid_argument("locate: the lengths differ (" + std::to_string(x.size()) +
                                ", " + std::to_string(y.size()) + ")");
  }
  std::vector<double> Xw(x.size()), Yw(x.size());
  camera.ground_points(x, y, Xw, Yw, threads);
  std::vector<ZoneHit> hits;
  hits.reserve(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) hits.push_back(hit_of(zones, Xw[i], Yw[i]));
  return hits;
}

}  // namespace groundcam
