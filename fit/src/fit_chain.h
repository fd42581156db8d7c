// The camera chain written once for any number type, so that the fit can
// differentiate it (Ceres jets) and the propagation can take its Jacobian.
// The maths is that of Camera::pixel, ground_point and height_of; only the
// splitting of the ground point along and across the axis is done by
// projecting on the axis direction instead of through its bearing, which is
// the same value in exact arithmetic and smooth everywhere.
//
// The lens: ground to pixel runs the chain, then the roll, then the
// distortion, each formula as camera/src/lens.h evaluates it, and each step
// skipped where the camera skips it (a camera without roll and lens gives
// the chain's pixel as it always did). Pixel to ground undoes the
// distortion by the Camera's own Newton iteration, in doubles: the lens is
// known, so only the focal length (through the normalised coordinates) and
// the pixel move the undistorted point, and one more Newton step taken in
// the number type carries those derivatives (the implicit function's
// first-order derivative) while the value stays the iteration's.
#pragma once

#include <cmath>
#include <limits>

#include "lens.h"

namespace groundcam::fit_detail {

// The values a fit may change, in this order.
enum Param { kHeight = 0, kDepression, kBearing, kX0, kY0, kFocal, kRoll, kParams };

// What the fit never changes: the principal point, the pixel pitch and the
// distortion; `rolled` when the roll is not 0 or is fitted, `distorted`
// when a coefficient is not 0.
struct Fixed {
  double u0, v0, dx, dy;
  double k1 = 0, k2 = 0, p1 = 0, p2 = 0, k3 = 0;
  bool rolled = false;
  bool distorted = false;
  bool lens() const { return rolled || distorted; }
};

// The value of a number (a double, or a jet's scalar part), and setting it
// while keeping a jet's derivatives.
inline double value_of(double t) { return t; }
template <class J>
double value_of(const J& t) {
  return t.a;
}
inline void set_value(double& t, double v) { t = v; }
template <class J>
void set_value(J& t, double v) {
  t.a = v;
}

// The lens as the Camera's undistortion takes it, for focal length f.
inline detail::Lens lens_of(const Fixed& c, double f) {
  return {1, 0, c.k1, c.k2, c.p1, c.p2, c.k3, std::fabs(f / c.dx), std::fabs(f / c.dy)};
}

// The image-plane position (Xp, Yp) of the camera without roll and lens of
// the line of sight of pixel (x, y), as Camera::ground_point forms it; NaN
// where the distortion cannot be undone.
template <class T>
void plane_point(const T* p, const Fixed& c, const T& x, const T& y, T* Xp, T* Yp) {
  using std::cos, std::sin;
  if (!c.lens()) {
    *Xp = (x - c.u0) * c.dx;
    *Yp = -(y - c.v0) * c.dy;
    return;
  }
  const T& f = p[kFocal];
  T xn = ((x - c.u0) * c.dx) / f;
  T yn = (-(y - c.v0) * c.dy) / f;
  if (c.distorted) {
    const detail::Lens L = lens_of(c, value_of(f));
    const detail::Normalised target{value_of(xn), value_of(yn)};
    detail::Normalised ideal{};
    if (!detail::undistort(L, target, ideal)) {
      const double nan = std::numeric_limits<double>::quiet_NaN();
      *Xp = T(nan);
      *Yp = T(nan);
      return;
    }
    // distort(ideal) - (xn, yn), and one Newton step from ideal.
    const detail::Radius r = detail::powers(ideal);
    const detail::Normalised d = detail::distorted(L, ideal, r);
    const detail::Jacobian J = detail::jacobian(L, ideal, r);
    const double inverse = 1 / J.det();
    const T ex = d.x - xn;
    const T ey = d.y - yn;
    xn = ideal.x - (J.d * ex - J.b * ey) * inverse;
    yn = ideal.y - (J.a * ey - J.b * ex) * inverse;
    set_value(xn, ideal.x);
    set_value(yn, ideal.y);
  }
  if (c.rolled) {
    const T cr = cos(p[kRoll]);
    const T sr = sin(p[kRoll]);
    const T ux = cr * xn - sr * yn;
    const T uy = sr * xn + cr * yn;
    xn = ux;
    yn = uy;
  }
  *Xp = xn * f;
  *Yp = yn * f;
}

// Ground point (site frame) to pixel.
template <class T>
void project(const T* p, const Fixed& c, const T& Xw, const T& Yw, T* x,
             T* y) {
  using std::atan2, std::cos, std::sin, std::sqrt, std::tan;
  const T& H = p[kHeight];
  const T& seta = p[kDepression];
  const T& gamma = p[kBearing];
  const T& f = p[kFocal];
  const T X = Xw - p[kX0];
  const T Y = Yw - p[kY0];
  // Axis direction (cos gamma, -sin gamma); across it, to the right of the
  // image, (-sin gamma, -cos gamma).
  const T cg = cos(gamma);
  const T sg = sin(gamma);
  const T OM = X * cg - Y * sg;
  const T MP = -X * sg - Y * cg;
  // The line of sight to M is depressed by atan(H / OM), eta below the axis.
  const T eta = atan2(H, OM) - seta;
  const T Yp = tan(eta) * f;
  const T root = sqrt(f * f + Yp * Yp);
  const T Xp = ((MP * root) * sin(seta + eta)) / H;
  if (!c.lens()) {
    *x = Xp / c.dx + c.u0;
    *y = -Yp / c.dy + c.v0;
    return;
  }
  // Normalised coordinates, rolled, then distorted (lens.h's roll() and
  // distorted()).
  T xn = Xp / f;
  T yn = Yp / f;
  if (c.rolled) {
    const T cr = cos(p[kRoll]);
    const T sr = sin(p[kRoll]);
    const T rx = cr * xn + sr * yn;
    const T ry = cr * yn - sr * xn;
    xn = rx;
    yn = ry;
  }
  if (c.distorted) {
    const T x2 = xn * xn;
    const T y2 = yn * yn;
    const T r2 = x2 + y2;
    const T r4 = r2 * r2;
    const T r6 = r4 * r2;
    const T radial = 1.0 + c.k1 * r2 + c.k2 * r4 + c.k3 * r6;
    const T xy2 = 2.0 * xn * yn;
    const T xd = xn * radial + c.p1 * xy2 + c.p2 * (r2 + 2.0 * x2);
    const T yd = yn * radial + c.p1 * (r2 + 2.0 * y2) + c.p2 * xy2;
    xn = xd;
    yn = yd;
  }
  *x = (xn * f) / c.dx + c.u0;
  *y = -(yn * f) / c.dy + c.v0;
}

// Pixel to ground point (site frame), as Camera::ground_point.
template <class T>
void ground(const T* p, const Fixed& c, const T& x, const T& y, T* Xw,
            T* Yw) {
  using std::atan, std::cos, std::sin, std::sqrt, std::tan;
  const T& H = p[kHeight];
  const T& f = p[kFocal];
  T Xp, Yp;
  plane_point(p, c, x, y, &Xp, &Yp);
  const T eta = atan(Yp / f);
  const T depression = p[kDepression] + eta;
  const T denom = sqrt(f * f + Yp * Yp) * sin(depression);
  const T OM = H / tan(depression);
  const T lateral = (H * Xp) / denom;
  const T epsilon = atan(lateral / OM);
  const T d = sqrt(lateral * lateral + OM * OM);
  const T bearing = p[kBearing] + epsilon;
  *Xw = d * cos(bearing) + p[kX0];
  *Yw = -d * sin(bearing) + p[kY0];
}

// Height of an upright object from its foot and top pixels, as
// Camera::height_of (without roll and lens only the rows count).
template <class T>
T object_height(const T* p, const Fixed& c, const T& x_bot, const T& y_bot, const T& x_top,
                const T& y_top) {
  using std::atan, std::tan;
  const T& f = p[kFocal];
  T Xp, Yp, Xp1, Yp1;
  plane_point(p, c, x_bot, y_bot, &Xp, &Yp);
  plane_point(p, c, x_top, y_top, &Xp1, &Yp1);
  const T eta = atan(Yp / f);
  const T OM = p[kHeight] / tan(p[kDepression] + eta);
  const T eta1 = atan(Yp1 / f);
  return p[kHeight] - OM * tan(p[kDepression] + eta1);
}

// The horizon row, as Camera::horizon_y.
template <class T>
T horizon_row(const T* p, const Fixed& c) {
  using std::tan;
  return c.v0 + (p[kFocal] * tan(p[kDepression])) / c.dy;
}

}  // namespace groundcam::fit_detail
