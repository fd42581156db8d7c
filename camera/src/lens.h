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
  // The lens's first fold (first_fold below): directions with r^2 (the
  // fisheye: theta^2) below it are inside; infinity when it never folds.
  double fold_r2 = std::numeric_limits<double>::infinity();
  double k4 = 0, k5 = 0, k6 = 0;
  LensModel model = LensModel::standard;

  // The coefficients as projective.h's formulas take them.
  Distortion distortion() const { return {k1, k2, p1, p2, k3, k4, k5, k6, model}; }
};

// The lens of a camera's intrinsics, with its roll and the first fold's
// radius as the camera derived them.
inline Lens lens_of(const Intrinsics& in, double cos_roll, double sin_roll, double fold_r2) {
  Lens L{cos_roll, sin_roll, in.k1, in.k2, in.p1, in.p2, in.k3,
         std::fabs(in.f / in.dx), std::fabs(in.f / in.dy), fold_r2};
  L.k4 = in.k4;
  L.k5 = in.k5;
  L.k6 = in.k6;
  L.model = in.model;
  return L;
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
inline double standard_first_fold(const Lens& L) {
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

// ---- The rational model's formulas, beside the standard ones -------------

// Its radial factor less 1, q = (N - D) / D, for N = 1 + k1 s + k2 s^2 +
// k3 s^3 and D = 1 + k4 s + k5 s^2 + k6 s^3 at s = r^2, and dq / ds; formed
// from the differences of the coefficients, so that a pixel near the
// principal point keeps its digits.
struct RationalRadial {
  double q, dq;
};

inline RationalRadial rational_radial(const Lens& L, const Radius& r) {
  const double num = (L.k1 - L.k4) * r.r2 + (L.k2 - L.k5) * r.r4 + (L.k3 - L.k6) * r.r6;
  const double den = 1 + L.k4 * r.r2 + L.k5 * r.r4 + L.k6 * r.r6;
  const double dnum = (L.k1 - L.k4) + 2 * (L.k2 - L.k5) * r.r2 + 3 * (L.k3 - L.k6) * r.r4;
  const double dden = L.k4 + 2 * L.k5 * r.r2 + 3 * L.k6 * r.r4;
  return {num / den, (dnum * den - num * dden) / (den * den)};
}

inline Normalised rational_distorted(const Lens& L, Normalised p) {
  double x = p.x, y = p.y;
  distort_rational(L.distortion(), x, y);
  return {x, y};
}

inline Jacobian rational_jacobian(const Lens& L, Normalised p, const Radius& r) {
  const RationalRadial q = rational_radial(L, r);
  const double one_q = 1 + q.q;
  return {one_q + 2 * r.x2 * q.dq + 2 * L.p1 * p.y + 6 * L.p2 * p.x,
          2 * p.x * p.y * q.dq + 2 * L.p1 * p.x + 2 * L.p2 * p.y,
          one_q + 2 * r.y2 * q.dq + 6 * L.p1 * p.y + 2 * L.p2 * p.x};
}

// The distorted position and the Jacobian of the standard or the rational
// model, by the lens's model.
inline Normalised distorted_of(const Lens& L, Normalised p, const Radius& r) {
  return L.model == LensModel::rational ? rational_distorted(L, p) : distorted(L, p, r);
}

inline Jacobian jacobian_of(const Lens& L, Normalised p, const Radius& r) {
  return L.model == LensModel::rational ? rational_jacobian(L, p, r) : jacobian(L, p, r);
}

// ---- The first fold of the rational and fisheye models ---------------------
// A polynomial in s = r^2 (theta^2), coefficients from the constant up.
struct Polynomial {
  static constexpr int kMax = 7;
  double c[kMax] = {};
  int degree = 0;

  double operator()(double s) const {
    double v = c[degree];
    for (int i = degree - 1; i >= 0; --i) v = v * s + c[i];
    return v;
  }
  Polynomial derivative() const {
    Polynomial d;
    d.degree = degree > 0 ? degree - 1 : 0;
    for (int i = 1; i <= degree; ++i) d.c[i - 1] = i * c[i];
    return d;
  }
  Polynomial trimmed() const {
    Polynomial p = *this;
    while (p.degree > 0 && p.c[p.degree] == 0) --p.degree;
    return p;
  }
};

inline Polynomial product(const Polynomial& a, const Polynomial& b) {
  Polynomial p;
  p.degree = a.degree + b.degree;
  for (int i = 0; i <= a.degree; ++i) {
    for (int j = 0; j <= b.degree; ++j) p.c[i + j] += a.c[i] * b.c[j];
  }
  return p;
}

// The smallest double in [a, b] at which p, of one sign change at most on
// the interval, is not above 0 (p(a) > 0 >= p(b)): halving over the
// doubles, which are ordered as their bit patterns.
inline double first_not_positive(const Polynomial& p, double a, double b) {
  std::uint64_t lo = std::bit_cast<std::uint64_t>(a);  // p > 0
  std::uint64_t hi = std::bit_cast<std::uint64_t>(b);  // p <= 0
  while (hi - lo > 1) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    (p(std::bit_cast<double>(mid)) > 0 ? lo : hi) = mid;
  }
  return std::bit_cast<double>(hi);
}

// The points in (0, bound) where p changes sign, in order (at most its
// degree): p is monotone between the points where its derivative does.
inline int sign_changes(const Polynomial& poly, double bound, double* out) {
  const Polynomial p = poly.trimmed();
  if (p.degree == 0) return 0;
  double turns[Polynomial::kMax];
  const int n = sign_changes(p.derivative(), bound, turns);
  int found = 0;
  double a = 0;
  for (int i = 0; i <= n; ++i) {
    const double b = i < n ? turns[i] : bound;
    const double pa = p(a), pb = p(b);
    if ((pa > 0) != (pb > 0)) {
      out[found++] = pa > 0 ? first_not_positive(p, a, b)
                            : first_not_positive(Polynomial{{-p.c[0], -p.c[1], -p.c[2], -p.c[3],
                                                             -p.c[4], -p.c[5], -p.c[6]},
                                                            p.degree},
                                                 a, b);
    }
    a = b;
  }
  return found;
}

// The smallest s > 0 at which p (p(0) > 0) is not above 0; infinity when
// there is none. Past the bound on the roots' size (Cauchy's: 1 plus the
// largest coefficient over the leading one) p keeps its sign.
inline double first_root(const Polynomial& poly) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Polynomial p = poly.trimmed();
  if (p.degree == 0) return kInf;
  double largest = 0;
  for (int i = 0; i < p.degree; ++i) largest = std::fmax(largest, std::fabs(p.c[i] / p.c[p.degree]));
  const double bound = std::fmin(1 + largest, std::numeric_limits<double>::max());
  if (!std::isfinite(bound)) return kInf;
  double turns[Polynomial::kMax];
  const int n = sign_changes(p.derivative(), bound, turns);
  double a = 0;
  for (int i = 0; i <= n; ++i) {
    const double b = i < n ? turns[i] : bound;
    if (!(p(b) > 0)) return first_not_positive(p, a, b);
    a = b;
  }
  return kInf;
}

// The rational model's first fold, on s = r^2: the radial image r N / D
// grows while D > 0 and (N + 2 s N') D - 2 s N D' > 0 (its derivative by r
// times D^2); the smaller of the two first roots.
inline double rational_first_fold(const Lens& L) {
  const Polynomial N{{1, L.k1, L.k2, L.k3}, 3};
  const Polynomial D{{1, L.k4, L.k5, L.k6}, 3};
  const Polynomial A{{1, 3 * L.k1, 5 * L.k2, 7 * L.k3}, 3};  // N + 2 s N'
  const Polynomial sD1{{0, L.k4, 2 * L.k5, 3 * L.k6}, 3};     // s D'
  Polynomial G = product(A, D);
  const Polynomial B = product(N, sD1);
  for (int i = 0; i <= B.degree; ++i) G.c[i] -= 2 * B.c[i];
  return std::fmin(first_root(D), first_root(G));
}

// The fisheye's first fold, on s = theta^2: theta_d grows while
// 1 + 3 k1 s + 5 k2 s^2 + 7 k3 s^3 + 9 k4 s^4 > 0; never past theta = pi
// (the direction straight behind the camera).
inline double fisheye_first_fold(const Lens& L) {
  constexpr double kPi = 3.141592653589793;
  const Polynomial g{{1, 3 * L.k1, 5 * L.k2, 7 * L.k3, 9 * L.k4}, 4};
  return std::fmin(first_root(g), kPi * kPi);
}

inline double first_fold(const Lens& L) {
  switch (L.model) {
    case LensModel::rational:
      return rational_first_fold(L);
    case LensModel::fisheye:
      return fisheye_first_fold(L);
    case LensModel::standard:
      break;
  }
  return standard_first_fold(L);
}

inline bool unfolded(const Lens& L, Normalised p) {
  const Radius r = radius(p);
  return r.r2 < L.fold_r2 && jacobian_of(L, p, r).det() > 0;
}

// The camera-frame coordinates (right, down, forward) of a ground point.
struct CameraPoint {
  double x, y, z;
};

inline CameraPoint camera_point(const View<double>& v, double Xw, double Yw) {
  const double X = Xw - v.x0;
  const double Y = Yw - v.y0;
  return {(v.m.r[0] * X + v.m.r[1] * Y) + v.rc, (v.m.d[0] * X + v.m.d[1] * Y) + v.dc,
          (v.m.a[0] * X + v.m.a[1] * Y) + v.ac};
}

// The ground point's direction on the image plane (unit depth); NaN where
// it is not in front of the camera (a missing depth, not a branch).
inline Normalised plane_direction(const View<double>& v, double Xw, double Yw) {
  const CameraPoint c = camera_point(v, Xw, Yw);
  const double q = c.z > 0 ? c.z : std::numeric_limits<double>::quiet_NaN();
  return {c.x / q, c.y / q};
}

// The pixel (a, b) of direction p kept where p lies inside the first fold,
// the distortion's Jacobian (its determinant det) is positive and the pixel
// is finite; NaN in both, and false, otherwise. The tests as 0 or NaN added
// up, so that the loops over it vectorise.
inline bool kept_pixel(const Lens& L, const Radius& r, double det, double a, double b,
                       double& x, double& y) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double f = (((r.r2 < L.fold_r2 ? 0.0 : kNaN) + (det > 0 ? 0.0 : kNaN)) +
                    ((a - a) + (b - b))) +
                   (r.r6 - r.r6);  // 0, or NaN
  x = f == 0 ? a : kNaN;
  y = f == 0 ? b : kNaN;
  return f == 0;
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
  const Normalised p = plane_direction(v, Xw, Yw);
  const Radius r = powers(p);
  const double det = jacobian(L, p, r).det();
  double xd = p.x, yd = p.y;
  distort(Distortion{L.k1, L.k2, L.p1, L.p2, L.k3}, xd, yd);
  return kept_pixel(L, r, det, v.u0 + xd * v.fx, v.v0 - yd * v.fy, x, y);
}

// The same through the rational model.
inline bool rational_pixel(const View<double>& v, const Lens& L, double Xw, double Yw,
                           double& x, double& y) {
  const Normalised p = plane_direction(v, Xw, Yw);
  const Radius r = powers(p);
  const double det = rational_jacobian(L, p, r).det();
  const Normalised d = rational_distorted(L, p);
  return kept_pixel(L, r, det, v.u0 + d.x * v.fx, v.v0 - d.y * v.fy, x, y);
}

// The same through the fisheye: by the direction's angle from the axis,
// on either side of the camera plane, refused at or past the fold (and
// where the direction's squared length leaves the double range). The tests
// as 0 or NaN added up, as kept_pixel's, so that the loops over it
// vectorise. In three steps, which the batch runs as three loops (each a
// shorter chain of dependent operations, for the processor to overlap more
// points) with the same bits: the direction and its distance from the axis
// (fisheye_ray), its angle (angle_from_axis), the pixel and the tests
// (fisheye_kept; projective.h's fisheye_place).
struct FisheyeRay {
  double cx, cy, cz, rho2, rho;
};

[[gnu::always_inline]] inline FisheyeRay fisheye_ray(const View<double>& v, double Xw,
                                                     double Yw) {
  const CameraPoint c = camera_point(v, Xw, Yw);
  const double rho2 = c.x * c.x + c.y * c.y;
  return {c.x, c.y, c.z, rho2, fisheye_rho(rho2)};
}

[[gnu::always_inline]] inline bool fisheye_kept(const View<double>& v, const Lens& L,
                                                const FisheyeRay& r, double angle, double& x,
                                                double& y) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  double xd = 0, yd = 0;
  const double theta =
      fisheye_place(L.distortion(), r.cx, r.cy, r.cz, r.rho2, r.rho, angle, xd, yd);
  const double a = v.u0 + xd * v.fx;
  const double b = v.v0 - yd * v.fy;
  const double length2 = r.rho2 + r.cz * r.cz;
  const double f = ((theta * theta < L.fold_r2 ? 0.0 : kNaN) + (length2 - length2)) +
                   ((a - a) + (b - b));  // 0, or NaN
  x = f == 0 ? a : kNaN;
  y = f == 0 ? b : kNaN;
  return f == 0;
}

inline bool fisheye_pixel(const View<double>& v, const Lens& L, double Xw, double Yw,
                          double& x, double& y) {
  const FisheyeRay r = fisheye_ray(v, Xw, Yw);
  return fisheye_kept(v, L, r, angle_from_axis(r.rho, r.cz), x, y);
}

// The pixel of a ground point through whichever model the lens has.
inline bool model_pixel(const View<double>& v, const Lens& L, double Xw, double Yw, double& x,
                        double& y) {
  switch (L.model) {
    case LensModel::rational:
      return rational_pixel(v, L, Xw, Yw, x, y);
    case LensModel::fisheye:
      return fisheye_pixel(v, L, Xw, Yw, x, y);
    case LensModel::standard:
      break;
  }
  return lens_pixel(v, L, Xw, Yw, x, y);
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
inline bool undistort_rational(const Lens& L, Normalised target, Normalised start,
                               Normalised& out);

inline bool undistort_from(const Lens& L, Normalised target, Normalised start,
                           Normalised& out);

inline bool undistort(const Lens& L, Normalised target, Normalised& out) {
  return undistort_from(L, target, target, out);
}

// The same from another start (a neighbour's direction, for a table).
inline bool undistort_from(const Lens& L, Normalised target, Normalised start,
                           Normalised& out) {
  if (L.model == LensModel::rational) return undistort_rational(L, target, start, out);
  const double tol_x = tolerance(target.x, L.px_per_x);
  const double tol_y = tolerance(target.y, L.px_per_y);
  Normalised p = start;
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

// The same for the rational model: the difference formed as (x - x_t) +
// x q + tangential, with q = radial - 1 from the coefficients' differences.
inline bool undistort_rational(const Lens& L, Normalised target, Normalised start,
                               Normalised& out) {
  const double tol_x = tolerance(target.x, L.px_per_x);
  const double tol_y = tolerance(target.y, L.px_per_y);
  Normalised p = start;
  for (int i = 0; i <= kUndistortIterations; ++i) {
    const Radius r = powers(p);
    const double q = rational_radial(L, r).q;
    const double xy2 = 2 * p.x * p.y;
    const double ex = (p.x - target.x) + p.x * q + L.p1 * xy2 + L.p2 * (r.r2 + 2 * r.x2);
    const double ey = (p.y - target.y) + p.y * q + L.p1 * (r.r2 + 2 * r.y2) + L.p2 * xy2;
    if (!(std::isfinite(ex) && std::isfinite(ey))) return false;
    const Jacobian J = rational_jacobian(L, p, r);
    const double det = J.det();
    if (!(det > 0)) return false;
    if (std::fabs(ex) * L.px_per_x <= tol_x && std::fabs(ey) * L.px_per_y <= tol_y) {
      out = p;
      return r.r2 < L.fold_r2;
    }
    if (i == kUndistortIterations) break;
    const double inverse = 1 / det;
    p.x = p.x - (J.d * ex - J.b * ey) * inverse;
    p.y = p.y - (J.a * ey - J.b * ex) * inverse;
  }
  return false;
}

// The fisheye's theta_d less the target radius, formed as (theta - t) +
// theta q with q = k1 theta^2 + ... + k4 theta^8, and its derivative by theta.
struct FisheyeStep {
  double e, slope;
};

inline FisheyeStep fisheye_step(const Lens& L, double theta, double target) {
  const double t2 = theta * theta;
  const double t4 = t2 * t2;
  const double t6 = t4 * t2;
  const double t8 = t4 * t4;
  const double q = L.k1 * t2 + L.k2 * t4 + L.k3 * t6 + L.k4 * t8;
  return {(theta - target) + theta * q,
          1 + 3 * L.k1 * t2 + 5 * L.k2 * t4 + 7 * L.k3 * t6 + 9 * L.k4 * t8};
}

// The rolled camera's unit direction u of the fisheye's distorted position
// `target`: theta with theta_d(theta) = |target| by Newton's iteration,
// kept inside the bracket [0, theta of the fold] by halving where a step
// leaves it, accepted to the tolerance of undistort() on the position.
// False where the radius lies at or past the largest one inside the fold
// (no direction has it), or the iteration does not settle within the cap.
inline bool fisheye_direction(const Lens& L, Normalised target, double u[3]) {
  const double t = std::hypot(target.x, target.y);
  if (!std::isfinite(t)) return false;
  if (t == 0) {
    u[0] = 0;
    u[1] = 0;
    u[2] = 1;
    return true;
  }
  // The bracket's top: the fold's theta (never past pi), the largest double
  // whose square lies below the fold.
  double hi = std::fmin(std::sqrt(L.fold_r2), 3.141592653589793);
  while (hi > 0 && !(hi * hi < L.fold_r2)) hi = std::nextafter(hi, 0.0);
  if (!(fisheye_step(L, hi, t).e > 0)) return false;  // past the largest radius
  const double cx = target.x / t, cy = target.y / t;
  const double tol_x = tolerance(target.x, L.px_per_x);
  const double tol_y = tolerance(target.y, L.px_per_y);
  double lo = 0;
  double theta = t < hi ? t : 0.5 * hi;
  for (int i = 0; i <= kUndistortIterations; ++i) {
    const FisheyeStep s = fisheye_step(L, theta, t);
    if (!std::isfinite(s.e)) return false;
    if (std::fabs(s.e * cx) * L.px_per_x <= tol_x && std::fabs(s.e * cy) * L.px_per_y <= tol_y) {
      const double st = std::sin(theta);
      u[0] = st * cx;
      u[1] = st * cy;
      u[2] = std::cos(theta);
      return theta * theta < L.fold_r2;
    }
    if (i == kUndistortIterations) break;
    (s.e < 0 ? lo : hi) = theta;
    double next = theta - s.e / s.slope;
    if (!(next > lo && next < hi)) next = lo + 0.5 * (hi - lo);
    if (next == theta) break;
    theta = next;
  }
  return false;
}

// Where the front half of the fisheye's horizon crosses the distorted
// column x_t (normalised): the horizontal directions of the camera without
// roll, u(t) = (sin t, -cos t sin s, cos t cos s) for depression s, t in
// [-pi/2, pi/2], rolled and distorted; x_d(t) = x_t by secant steps kept
// inside the bracket by halving. False where the column lies outside the
// half's span or the crossing lies past the fold.
inline bool fisheye_horizon_crossing(const Lens& L, double depression, double x_t,
                                     Normalised& out) {
  constexpr double kHalf = 1.5707963267948966;
  const double ss = std::sin(depression), cs = std::cos(depression);
  const Distortion k = L.distortion();
  const auto at = [&](double t, double& theta) {
    const double ux = std::sin(t), uy = -(std::cos(t) * ss), uz = std::cos(t) * cs;
    const Normalised q = roll(L, {ux, uy});
    Normalised d{};
    theta = fisheye_distort(k, q.x, q.y, uz, d.x, d.y);
    return d;
  };
  const double tol = tolerance(x_t, L.px_per_x);
  double theta = 0;
  double a = -kHalf, b = kHalf;
  double fa = at(a, theta).x - x_t, fb = at(b, theta).x - x_t;
  if (!(std::isfinite(fa) && std::isfinite(fb))) return false;
  if ((fa > 0) == (fb > 0)) return false;
  for (int i = 0; i < 4 * kUndistortIterations; ++i) {
    double t = a - fa * (b - a) / (fb - fa);
    // Halving every other step keeps the bracket shrinking when the secant
    // stalls at one end.
    if (!(t > a && t < b) || (i % 2 == 1)) t = a + 0.5 * (b - a);
    const Normalised d = at(t, theta);
    const double e = d.x - x_t;
    if (!std::isfinite(e)) return false;
    if (std::fabs(e) * L.px_per_x <= tol) {
      out = d;
      return theta * theta < L.fold_r2;
    }
    if ((e > 0) == (fa > 0)) {
      a = t;
      fa = e;
    } else {
      b = t;
      fb = e;
    }
    if (!(b > a)) break;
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
    const Normalised d = distorted_of(L, q, r);
    const double e = d.x - x_t;
    if (!std::isfinite(e)) return false;
    const Jacobian J = jacobian_of(L, q, r);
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
