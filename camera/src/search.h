// The iso-line search over a grid of the frame, shared by Camera and the
// library-level free functions. Not installed.
#pragma once

#include <cmath>
#include <functional>

#include "groundcam/camera.h"
#include "groundcam/camera_export.h"

namespace groundcam::detail {

// What the chain reads of a camera.
struct ChainTerms {
  double u0, v0, dx, dy, f, H;
  double seta;   // depression of the optical axis
  double gamma;  // bearing of the optical axis
};

enum class Coordinate { Xw, Yw };

// (w + offset - val)^2 for the chain's coordinate w of pixel (x, y); the
// offset is added only when it is not 0. Throws as the chain does.
double chain_residual(const ChainTerms& t,
                                              Coordinate c, double x,
                                              double y, double val,
                                              double offset);

// Every sample of the options' grid over [0, width] x [0, height] whose
// chain_residual is below the tolerance, thinned, in scan order. Throws the
// error of the first failing sample in scan order. Runs the chain only on
// the samples near the line that a per-row bound cannot exclude, on up to
// options.threads threads; the same points and the same first error as
// exhaustive_search, to the bit.
SearchResult iso_line_search(
    const ChainTerms& t, Coordinate c, double val, double offset,
    double width, double height, const SearchOptions& options);

// The same search with every sample of the grid through the chain, on one
// thread (options.threads is not read): the reference the banded search is
// checked against, and what it falls back on.
SearchResult exhaustive_search(
    const ChainTerms& t, Coordinate c, double val, double offset,
    double width, double height, const SearchOptions& options);

// The search's grid, acceptance test, thinning and scan order over any
// residual(x, y), sample by sample (the search through a lens). Throws the
// error of the first failing sample in scan order.
SearchResult residual_search(
    const std::function<double(double, double)>& residual, double width,
    double height, const SearchOptions& options);

// ---- The search of a Camera without distortion ------------------------------

// What it reads of the camera: the pixel-to-ground homography of one site
// coordinate on centred pixels (xc, yc) = (x - u0, v0 - y), as
// Camera::ground_point evaluates it (plane_coordinate below).
// The depth of a pixel's line of sight below the horizontal, ge . (xc, yc,
// 1) for the centred pixel (xc, yc) = (x - u0, v0 - y): positive where the
// line of sight goes down. Near the horizon its terms cancel, and there
// the rounding of the two constants and of the products would move the
// horizon; so where the sum is small against its terms it is formed again
// from the terms as pairs of doubles (hi + lo, the constants to 64 bits)
// with error-free products and sums, and the horizon stays where the
// camera's values put it.
struct Depth {
  double hi[3];
  double lo[3];
};

// "Small against its terms": the sum below this share of the sum of the
// terms' magnitudes, where the plain sum has lost more than five bits.
constexpr double kNearHorizon = 1.0 / 32;

namespace compensated {
// a + b = s + e exactly.
inline void two_sum(double a, double b, double& s, double& e) {
  s = a + b;
  const double v = s - a;
  e = (a - (s - v)) + (b - v);
}
// a * b = p + e exactly (Dekker's product, no fused multiply-add needed),
// for |a|, |b| far below the double range.
inline void two_prod(double a, double b, double& p, double& e) {
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  p = a * b;
  const double ca = kSplit * a, cb = kSplit * b;
  const double ah = ca - (ca - a), al = a - ah;
  const double bh = cb - (cb - b), bl = b - bh;
  e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}
}  // namespace compensated

// The depth near the horizon, e as the plain sum gives it: see above.
double depth_near_horizon(const Depth& d, double x, double u0,
                                                  double y, double v0, double e);

// The plain depth e = cx + (cy + c) of the terms cx, cy, c lies next to the
// horizon: it is small against its terms.
inline bool near_horizon(double e, double cx, double cy, double c) {
  return std::fabs(e) < kNearHorizon * (std::fabs(cx) + std::fabs(cy) + std::fabs(c));
}

inline double depth(const Depth& d, double x, double u0, double y, double v0) {
  const double cx = (x - u0) * d.hi[0];
  const double cy = (v0 - y) * d.hi[1];
  const double e = cx + (cy + d.hi[2]);
  if (near_horizon(e, cx, cy, d.hi[2])) [[unlikely]] {
    return depth_near_horizon(d, x, u0, y, v0, e);
  }
  return e;
}

struct PlaneTerms {
  double u0, v0;
  double g[3];    // the coordinate's numerator
  Depth e;        // the depth: positive where the line of sight goes down
  double offset;  // the site position of the point below the camera
  double h[3];    // the other coordinate's numerator, and its offset: a
  double h_offset;  // sample is accepted only where both are finite
};

// The two sums of the homography, in the order every caller forms them:
// the column's term, then the row's (yc g1 + g2), then the offset.
inline double plane_sum(double column, double row) { return column + row; }
inline double plane_coordinate(double column, double row, double depth,
                               double offset) {
  return offset + plane_sum(column, row) / depth;
}

// Every sample of the options' grid over [0, width] x [0, height] whose
// ground coordinate w has fl((w - val)^2) < tolerance (a sample without a
// ground point is not accepted), thinned, in scan order: the same points
// as the scan of every sample, to the bit. Without roll (e.hi[0] = e.lo[0] = 0) each row is
// searched only where it can be accepted; otherwise every sample is
// evaluated, on up to options.threads threads.
// Throws std::invalid_argument for bad options.
SearchResult plane_search(const PlaneTerms& t,
                                                  double val, double width,
                                                  double height,
                                                  const SearchOptions& options);

}  // namespace groundcam::detail
