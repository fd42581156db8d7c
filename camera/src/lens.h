// Roll and lens distortion between the chain's ideal image plane and the
// pixels, on normalised image coordinates (x_n, y_n) = (Xp / f, Yp / f).
//
// Ground to pixel: the chain gives (x_n, y_n) of the camera without roll;
// roll() turns them into the rolled camera's, distort() bends them as the
// lens does. Pixel to ground runs the other way: undistort(), then
// unroll(). Each formula is evaluated in the written order.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "chain.h"
#include "groundcam/camera.h"
#include "projective.h"

namespace groundcam::detail {

// What a camera's roll and lens amount to, precomputed.
struct Lens {
  double cos_roll;
  double sin_roll;
  double k1, k2, p1, p2, k3;
  double px_per_x;  // |f / dx|: pixels per unit of x_n
  double px_per_y;  // |f / dy|
  // The squared radius of the lens's first fold (first_fold below):
  // directions with r^2 below it are inside; infinity when it never folds.
  double fold_r2 = std::numeric_limits<double>::infinity();
};

// The lens of a camera's intrinsics, with its roll and the first fold's
// radius as the camera derived them.
inline Lens lens_of(const Intrinsics& in, double cos_roll, double sin_roll, double fold_r2) {
  return {cos_roll, sin_roll, in.k1, in.k2, in.p1, in.p2, in.k3,
          std::fabs(in.f / in.dx), std::fabs(in.f / in.dy), fold_r2};
}

// The camera's view (projective.h) from its derived terms.
inline View<double> view_of(const Terms& t, const Intrinsics& in, double H, double x0,
                            double y0) {
  View<double> v;
  for (int i = 0; i < 3; ++i) {
    v.m.r[i] = t.r[i];
    v.m.d[i] = t.d[i];
    v.m.a[i] = t.a[i];
  }
  v.H = H;
  v.x0 = x0;
  v.y0 = y0;
  v.rc = t.rc;
  v.dc = t.dc;
  v.ac = t.ac;
  v.fx = t.fx;
  v.fy = t.fy;
  v.u0 = in.u0;
  v.v0 = in.v0;
  return v;
}

struct Normalised {
  double x;
  double y;
};

// The rolled camera's coordinates of a direction: its picture turned
// counterclockwise on screen (x right, y up) by the roll. y_n grows
// downward, so the turn is (c x + s y, -s x + c y).
inline Normalised roll(const Lens& L, Normalised p) {
  return {L.cos_roll * p.x + L.sin_roll * p.y,
          L.cos_roll * p.y - L.sin_roll * p.x};
}

// The inverse turn.
inline Normalised unroll(const Lens& L, Normalised p) {
  return {L.cos_roll * p.x - L.sin_roll * p.y,
          L.sin_roll * p.x + L.cos_roll * p.y};
}

inline std::string normalised(Normalised p) {
  return "normalised point (" + num(p.x) + ", " + num(p.y) + ")";
}

[[noreturn]] inline void distortion_overflow(Normalised p) {
  throw std::overflow_error("overflow: the lens distortion of the " +
                            normalised(p) + " exceeds the double range");
}

// The lens's powers of r^2 = x^2 + y^2 at p, checked for overflow.
struct Radius {
  double x2, y2, r2, r4, r6;
};

inline Radius powers(Normalised p) {
  Radius r{};
  r.x2 = p.x * p.x;
  r.y2 = p.y * p.y;
  r.r2 = r.x2 + r.y2;
  r.r4 = r.r2 * r.r2;
  r.r6 = r.r4 * r.r2;
  return r;
}

inline Radius radius(Normalised p) {
  const Radius r = powers(p);
  if (std::isinf(r.r6) && std::isfinite(p.x) && std::isfinite(p.y)) {
    distortion_overflow(p);
  }
  return r;
}

// The distorted position of p: the model's one formula (projective.h's
// distort, shared with the pose fit), r its powers of r2 as the caller
// computed them for its checks.
inline Normalised distorted(const Lens& L, Normalised p, const Radius& r) {
  (void)r;
  double x = p.x, y = p.y;
  distort(Distortion{L.k1, L.k2, L.p1, L.p2, L.k3}, x, y);
  return {x, y};
}

// The same, refusing a result beyond the double range.
inline Normalised distort(const Lens& L, Normalised p) {
  const Normalised d = distorted(L, p, radius(p));
  if (!(std::isfinite(d.x) && std::isfinite(d.y)) && std::isfinite(p.x) &&
      std::isfinite(p.y)) {
    distortion_overflow(p);
  }
  return d;
}

// The Jacobian of distort() at p: [[a, b], [b, d]] (it is symmetric).
struct Jacobian {
  double a, b, d;
  double det() const { return a * d - b * b; }
};

inline Jacobian jacobian(const Lens& L, Normalised p, const Radius& r) {
  // q = k1 r2 + k2 r2^2 + k3 r2^3 and its derivative by r2.
  const double q = L.k1 * r.r2 + L.k2 * r.r4 + L.k3 * r.r6;
  const double dq = L.k1 + 2 * L.k2 * r.r2 + 3 * L.k3 * r.r4;
  const double one_q = 1 + q;
  return {one_q + 2 * r.x2 * dq + 2 * L.p1 * p.y + 6 * L.p2 * p.x,
          2 * p.x * p.y * dq + 2 * L.p1 * p.x + 2 * L.p2 * p.y,
          one_q + 2 * r.y2 * dq + 6 * L.p1 * p.y + 2 * L.p2 * p.x};
}

// True where the lens keeps the picture the right way round at p: the
// Jacobian of the distortion is positive. Past the radius where it folds
// over (strong barrel distortion far outside the frame), a distorted
// position is also the image of another direction.
//
// The Jacobian alone is not enough: far enough out the radial factor turns
// negative and the picture, turned over by a half turn, has a positive
// Jacobian again. So the radius itself must lie inside the first fold: the
// radial image r (1 + k1 r^2 + k2 r^4 + k3 r^6) grows all the way out to it,
// that is g(s) = 1 + 3 k1 s + 5 k2 s^2 + 7 k3 s^3 > 0 on [0, r^2]. g(0) = 1,
// so it is enough that g is positive at r^2 and at its own turning points
// inside (0, r^2), the roots of 21 k3 s^2 + 10 k2 s + 3 k1.
inline bool inside_first_fold(const Lens& L, double r2) {
  const auto g = [&](double s) {
    return 1 + s * (3 * L.k1 + s * (5 * L.k2 + s * (7 * L.k3)));
  };
  if (!(g(r2) > 0)) return false;
  const double a = 21 * L.k3, b = 10 * L.k2, c = 3 * L.k1;
  double turns[2];
  int n = 0;
  if (a == 0) {
    if (b != 0) turns[n++] = -c / b;
  } else {
    const double disc = b * b - 4 * a * c;
    if (disc >= 0) {
      const double root = std::sqrt(disc);
      turns[n++] = (-b - root) / (2 * a);
      turns[n++] = (-b + root) / (2 * a);
    }
  }
  for (int i = 0; i < n; ++i) {
    if (turns[i] > 0 && turns[i] < r2 && !(g(turns[i]) > 0)) return false;
  }
  return true;
}

// The smallest r^2 that inside_first_fold refuses (infinity when none
// does), found once per lens by halving over the doubles: the test is
// monotone in r^2 (once g has reached 0 a turning point at or below 0
// stays inside the interval), so r^2 < first_fold is the same test.
inline double first_fold(const Lens& L) {
  constexpr double kLargest = std::numeric_limits<double>::max();
  if (inside_first_fold(L, kLargest)) return std::numeric_limits<double>::infinity();
  // Non-negative doubles are ordered as their bit patterns.
  std::uint64_t lo = 0;                                   // inside
  std::uint64_t hi = std::bit_cast<std::uint64_t>(kLargest);  // refused
  while (hi - lo > 1) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    (inside_first_fold(L, std::bit_cast<double>(mid)) ? lo : hi) = mid;
  }
  return std::bit_cast<double>(hi);
}

inline bool unfolded(const Lens& L, Normalised p) {
  const Radius r = radius(p);
  return r.r2 < L.fold_r2 && jacobian(L, p, r).det() > 0;
}

// The pixel of the ground point (Xw, Yw) through a distorting lens: into the
// rolled camera's frame, the fold tests on the normalised direction (inside
// the first fold, the distortion's Jacobian positive), then the distortion
// (projective.h's distort); NaN in both, and false, where the point is
// behind the camera, imaged past the fold, or its pixel is not finite.
// Written without branches (a missing depth NaN, the tests as 0 or NaN
// added up), so that the loops over it vectorise.
inline bool lens_pixel(const View<double>& v, const Lens& L, double Xw, double Yw, double& x,
                       double& y) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double X = Xw - v.x0;
  const double Y = Yw - v.y0;
  const double cz = (v.m.a[0] * X + v.m.a[1] * Y) + v.ac;
  const double q = cz > 0 ? cz : kNaN;
  const Normalised p{((v.m.r[0] * X + v.m.r[1] * Y) + v.rc) / q,
                     ((v.m.d[0] * X + v.m.d[1] * Y) + v.dc) / q};
  const Radius r = powers(p);
  const double det = jacobian(L, p, r).det();
  double xd = p.x, yd = p.y;
  distort(Distortion{L.k1, L.k2, L.p1, L.p2, L.k3}, xd, yd);
  const double a = v.u0 + xd * v.fx;
  const double b = v.v0 - yd * v.fy;
  const double f = (((r.r2 < L.fold_r2 ? 0.0 : kNaN) + (det > 0 ? 0.0 : kNaN)) +
                    ((a - a) + (b - b))) +
                   (r.r6 - r.r6);  // 0, or NaN
  x = f == 0 ? a : kNaN;
  y = f == 0 ? b : kNaN;
  return f == 0;
}

// Newton's iteration stops after this many steps, and is accepted when
// distort() of the estimate lands this close to the target, in pixels
// (see Camera::kUndistortTolerance).
constexpr int kUndistortIterations = Camera::kUndistortIterations;
constexpr double kUndistortTolerance = Camera::kUndistortTolerance;

// The tolerance of a target coordinate v, in pixels: kUndistortTolerance, or
// 4 units in the last place of the target's distance from the principal
// point where that is coarser.
inline double tolerance(double v, double px_per_unit) {
  constexpr double kUlps = 4 * std::numeric_limits<double>::epsilon();
  return std::fmax(kUndistortTolerance, kUlps * (std::fabs(v) * px_per_unit));
}

// The direction p with distort(p) = target: Newton's iteration from the
// target itself. False when it does not settle within the cap, or settles
// where the lens folds over.
//
// The difference distort(p) - target is formed as (x - x_t) + x q +
// tangential, so that the two large terms cancel exactly and only the
// small ones round: the residual stays far below the tolerance.
inline bool undistort(const Lens& L, Normalised target, Normalised& out) {
  const double tol_x = tolerance(target.x, L.px_per_x);
  const double tol_y = tolerance(target.y, L.px_per_y);
  Normalised p = target;
  for (int i = 0; i <= kUndistortIterations; ++i) {
    const Radius r = powers(p);  // an overflow shows in ex, ey
    const double q = L.k1 * r.r2 + L.k2 * r.r4 + L.k3 * r.r6;
    const double xy2 = 2 * p.x * p.y;
    const double ex = (p.x - target.x) + p.x * q + L.p1 * xy2 +
                      L.p2 * (r.r2 + 2 * r.x2);
    const double ey = (p.y - target.y) + p.y * q +
                      L.p1 * (r.r2 + 2 * r.y2) + L.p2 * xy2;
    if (!(std::isfinite(ex) && std::isfinite(ey))) return false;
    const Jacobian J = jacobian(L, p, r);
    const double det = J.det();
    if (!(det > 0)) return false;
    if (std::fabs(ex) * L.px_per_x <= tol_x &&
        std::fabs(ey) * L.px_per_y <= tol_y) {
      out = p;
      // A direction past the fold is the wrong one of several.
      return r.r2 < L.fold_r2;
    }
    if (i == kUndistortIterations) break;
    const double inverse = 1 / det;
    p.x = p.x - (J.d * ex - J.b * ey) * inverse;
    p.y = p.y - (J.a * ey - J.b * ex) * inverse;
  }
  return false;
}

// The point where the horizon of the rolled, distorted camera crosses the
// distorted column x_t (normalised): the horizon is y_n = -T (T =
// tan(depression)) of the camera without roll; Newton's iteration runs
// along it, t its x_n. False when it does not settle within the cap or
// settles where the lens folds over.
inline bool horizon_crossing(const Lens& L, double T, double x_t,
                             Normalised& out) {
  if (L.cos_roll == 0) return false;
  const double tol = tolerance(x_t, L.px_per_x);
  double t = (x_t + L.sin_roll * T) / L.cos_roll;  // without distortion
  for (int i = 0; i <= kUndistortIterations; ++i) {
    const Normalised q = roll(L, {t, -T});
    const Radius r = powers(q);
    const Normalised d = distorted(L, q, r);
    const double e = d.x - x_t;
    if (!std::isfinite(e)) return false;
    const Jacobian J = jacobian(L, q, r);
    if (!(J.det() > 0)) return false;
    if (std::fabs(e) * L.px_per_x <= tol) {
      out = d;
      return true;
    }
    // d x_d / dt: q moves by (cos, -sin) per unit of t.
    const double slope = J.a * L.cos_roll - J.b * L.sin_roll;
    if (!(std::isfinite(slope) && slope != 0)) return false;
    if (i == kUndistortIterations) break;
    t = t - e / slope;
  }
  return false;
}

}  // namespace groundcam::detail
