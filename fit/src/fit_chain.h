// The projective camera of camera/src/projective.h on the fit's parameter
// vector, for any number type, so that the fit can differentiate it (Ceres
// jets) and the propagation can take its Jacobian: ground to pixel is the
// Camera's own templated forward function. Pixel to ground undoes the
// distortion by the Camera's own Newton iteration, in doubles: the lens is
// known, so only the focal length (through the normalised coordinates) and
// the pixel move the undistorted point, and one more Newton step taken in
// the number type carries those derivatives (the implicit function's
// first-order derivative) while the value stays the iteration's.
#pragma once

#include <cmath>
#include <limits>

#include "lens.h"
#include "projective.h"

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
  double fold_r2 = std::numeric_limits<double>::infinity();  // detail::first_fold
  double k4 = 0, k5 = 0, k6 = 0;
  LensModel model = LensModel::standard;
  bool lens() const { return rolled || distorted; }
  bool fisheye() const { return model == LensModel::fisheye; }
  detail::Distortion distortion() const { return {k1, k2, p1, p2, k3, k4, k5, k6, model}; }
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
  detail::Lens L{1, 0, c.k1, c.k2, c.p1, c.p2, c.k3, std::fabs(f / c.dx), std::fabs(f / c.dy),
                 c.fold_r2};
  L.k4 = c.k4;
  L.k5 = c.k5;
  L.k6 = c.k6;
  L.model = c.model;
  return L;
}

// The fisheye's direction (rolled camera, unit length) of pixel (x, y):
// theta found in doubles by the Camera's own iteration, then one Newton
// step on theta in the number type, which carries the derivatives by the
// focal length and the pixel; NaN where there is none.
template <class T>
void fisheye_direction(const T* p, const Fixed& c, const T& x, const T& y, T u[3]) {
  using std::cos, std::sin, std::sqrt;
  const T& f = p[kFocal];
  const T xd = ((x - c.u0) * c.dx) / f;
  const T yd = ((c.v0 - y) * c.dy) / f;
  const detail::Lens L = lens_of(c, value_of(f));
  double w[3];
  if (!detail::fisheye_direction(L, {value_of(xd), value_of(yd)}, w)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < 3; ++i) u[i] = T(nan);
    return;
  }
  const T t2 = xd * xd + yd * yd;
  if (!(value_of(t2) > 0)) {
    // On the axis: the pinhole's direction, to first order.
    u[0] = xd;
    u[1] = yd;
    u[2] = T(1.0);
    return;
  }
  const T t = sqrt(t2);
  const double theta0 = std::atan2(std::hypot(w[0], w[1]), w[2]);
  const detail::FisheyeStep s = detail::fisheye_step(L, theta0, value_of(t));
  T theta = theta0 - (s.e - (t - value_of(t))) / s.slope;
  set_value(theta, theta0);
  const T st = sin(theta);
  u[0] = st * (xd / t);
  u[1] = st * (yd / t);
  u[2] = cos(theta);
}

// The image-plane position (Xp, Yp) of the camera without roll and lens of
// the line of sight of pixel (x, y), as Camera::ground_point forms it; NaN
// where the distortion cannot be undone (and, through a fisheye, where the
// line of sight lies 90 degrees or more from the axis: it has no position
// on the image plane).
template <class T>
void plane_point(const T* p, const Fixed& c, const T& x, const T& y, T* Xp, T* Yp) {
  using std::cos, std::sin;
  if (c.fisheye()) {
    T u[3];
    fisheye_direction(p, c, x, y, u);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    T xn = value_of(u[2]) > 0 ? T(u[0] / u[2]) : T(nan);
    T yn = value_of(u[2]) > 0 ? T(u[1] / u[2]) : T(nan);
    if (c.rolled) {
      const T cr = cos(p[kRoll]);
      const T sr = sin(p[kRoll]);
      const T ux = cr * xn - sr * yn;
      const T uy = sr * xn + cr * yn;
      xn = ux;
      yn = uy;
    }
    *Xp = xn * p[kFocal];
    *Yp = yn * p[kFocal];
    return;
  }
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
    const detail::Normalised d = detail::distorted_of(L, ideal, r);
    const detail::Jacobian J = detail::jacobian_of(L, ideal, r);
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

// The projective camera of parameters p: its axes (the roll folded in
// where it counts) and everything ground to pixel needs.
template <class T>
detail::View<T> view_of(const T* p, const Fixed& c) {
  using std::cos, std::sin;
  const T cr = c.rolled ? T(cos(p[kRoll])) : T(1.0);
  const T sr = c.rolled ? T(sin(p[kRoll])) : T(0.0);
  const detail::Axes<T> m = detail::axes_of<T>(p[kDepression], p[kBearing], cr, sr);
  return detail::view_of<T>(m, p[kHeight], p[kX0], p[kY0], p[kFocal], c.dx,
                            c.dy, c.u0, c.v0);
}

// Ground point (site frame) to pixel: the Camera's own forward function.
// Returns whether the point lies in front of the camera.
template <class T>
bool project(const T* p, const Fixed& c, const T& Xw, const T& Yw, T* x,
             T* y) {
  const detail::View<T> v = view_of(p, c);
  const detail::Distortion k = c.distortion();
  return detail::project(v, c.distorted ? &k : nullptr, Xw, Yw, *x, *y);
}

// The rolled camera's normalised coordinates of the line of sight of pixel
// (x, y), the distortion undone as plane_point undoes it; NaN where it
// cannot be.
template <class T>
void normalised_point(const T* p, const Fixed& c, const T& x, const T& y,
                      T* xn, T* yn) {
  Fixed plain = c;
  plain.rolled = false;  // keep the rolled camera's coordinates
  if (!plain.lens()) {
    *xn = ((x - c.u0) * c.dx) / p[kFocal];
    *yn = ((c.v0 - y) * c.dy) / p[kFocal];
    return;
  }
  T Xp, Yp;
  plane_point(p, plain, x, y, &Xp, &Yp);
  *xn = Xp / p[kFocal];
  *yn = Yp / p[kFocal];
}

// The rolled camera's direction (x_n, y_n, 1) of the line of sight of pixel
// (x, y); through a fisheye its unit direction, which may point behind the
// camera plane.
template <class T>
void direction_point(const T* p, const Fixed& c, const T& x, const T& y, T u[3]) {
  if (c.fisheye()) {
    fisheye_direction(p, c, x, y, u);
    return;
  }
  normalised_point(p, c, x, y, &u[0], &u[1]);
  u[2] = T(1.0);
}

// The direction of the line of sight of pixel (x, y) in the ground frame.
template <class T>
void sight(const T* p, const Fixed& c, const T& x, const T& y, T w[3]) {
  const detail::View<T> v = view_of(p, c);
  T u[3];
  direction_point(p, c, x, y, u);
  if (!c.fisheye()) {
    for (int i = 0; i < 3; ++i) w[i] = (u[0] * v.m.r[i] + u[1] * v.m.d[i]) + v.m.a[i];
    return;
  }
  for (int i = 0; i < 3; ++i) w[i] = (u[0] * v.m.r[i] + u[1] * v.m.d[i]) + u[2] * v.m.a[i];
}

// The same with the view v = view_of(p, c) formed once by the caller for
// many pixels.
template <class T>
void sight(const detail::View<T>& v, const T* p, const Fixed& c, const T& x, const T& y,
           T w[3]) {
  T u[3];
  direction_point(p, c, x, y, u);
  if (!c.fisheye()) {
    for (int i = 0; i < 3; ++i) w[i] = (u[0] * v.m.r[i] + u[1] * v.m.d[i]) + v.m.a[i];
    return;
  }
  for (int i = 0; i < 3; ++i) w[i] = (u[0] * v.m.r[i] + u[1] * v.m.d[i]) + u[2] * v.m.a[i];
}

// True when the line of sight of pixel (x, y) meets the ground in front of
// the camera of parameters p (doubles) and view v = view_of(p, c).
inline bool sees_ground(const detail::View<double>& v, const double* p, const Fixed& c, double x,
                        double y, double margin = 0) {
  double w[3];
  sight(v, p, c, x, y, w);
  const double norm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  return w[2] < -margin * norm;
}

// The same, the view formed for this pixel.
inline bool sees_ground(const double* p, const Fixed& c, double x, double y,
                        double margin = 0) {
  return sees_ground(view_of(p, c), p, c, x, y, margin);
}

// Pixel to ground point (site frame), as Camera::ground_point. Returns
// whether the line of sight meets the ground in front of the camera.
template <class T>
bool ground(const detail::View<T>& v, const T* p, const Fixed& c, const T& x, const T& y,
            T* Xw, T* Yw);

template <class T>
bool ground(const T* p, const Fixed& c, const T& x, const T& y, T* Xw,
            T* Yw) {
  return ground(view_of(p, c), p, c, x, y, Xw, Yw);
}

// The same with the view v = view_of(p, c) formed once by the caller for
// many pixels.
template <class T>
bool ground(const detail::View<T>& v, const T* p, const Fixed& c, const T& x, const T& y,
            T* Xw, T* Yw) {
  if (c.fisheye()) {
    T u[3];
    fisheye_direction(p, c, x, y, u);
    return detail::ground_along(v, u[0], u[1], u[2], *Xw, *Yw);
  }
  T xn, yn;
  normalised_point(p, c, x, y, &xn, &yn);
  return detail::ground_of(v, xn, yn, *Xw, *Yw);
}

// Height of an upright object from its foot and top pixels, as
// Camera::height_of: where the top's line of sight passes horizontally
// nearest the vertical through the foot's ground point.
template <class T>
T object_height(const T* p, const Fixed& c, const T& x_bot, const T& y_bot, const T& x_top,
                const T& y_top) {
  T wf[3], wt[3];
  sight(p, c, x_bot, y_bot, wf);
  sight(p, c, x_top, y_top, wt);
  const T& H = p[kHeight];
  const T t = H / -wf[2];
  const T px = t * wf[0];
  const T py = t * wf[1];
  const T s = (wt[0] * px + wt[1] * py) / (wt[0] * wt[0] + wt[1] * wt[1]);
  return H + s * wt[2];
}

// The horizon row, as Camera::horizon_y.
template <class T>
T horizon_row(const T* p, const Fixed& c) {
  using std::tan;
  return c.v0 + (p[kFocal] * tan(p[kDepression])) / c.dy;
}

}  // namespace groundcam::fit_detail
