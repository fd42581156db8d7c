// The camera chain written once for any number type, so that the fit can
// differentiate it (Ceres jets) and the propagation can take its Jacobian.
// The maths is that of Camera::pixel, ground_point and height_of; only the
// splitting of the ground point along and across the axis is done by
// projecting on the axis direction instead of through its bearing, which is
// the same value in exact arithmetic and smooth everywhere.
#pragma once

#include <cmath>

namespace groundcam::fit_detail {

// The values a fit may change, in this order.
enum Param { kHeight = 0, kDepression, kBearing, kX0, kY0, kFocal, kParams };

// What the fit never changes.
struct Fixed {
  double u0, v0, dx, dy;
};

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
  *x = Xp / c.dx + c.u0;
  *y = -Yp / c.dy + c.v0;
}

// Pixel to ground point (site frame), as Camera::ground_point.
template <class T>
void ground(const T* p, const Fixed& c, const T& x, const T& y, T* Xw,
            T* Yw) {
  using std::atan, std::cos, std::sin, std::sqrt, std::tan;
  const T& H = p[kHeight];
  const T& f = p[kFocal];
  const T Xp = (x - c.u0) * c.dx;
  const T Yp = -(y - c.v0) * c.dy;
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

// Height of an upright object from its foot and top rows, as
// Camera::height_of.
template <class T>
T object_height(const T* p, const Fixed& c, const T& y_bot, const T& y_top) {
  using std::atan, std::tan;
  const T& f = p[kFocal];
  const T Yp = -(y_bot - c.v0) * c.dy;
  const T eta = atan(Yp / f);
  const T OM = p[kHeight] / tan(p[kDepression] + eta);
  const T Yp1 = -(y_top - c.v0) * c.dy;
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
