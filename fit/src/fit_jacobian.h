// The control points' residuals and their derivatives by the fitted values
// in plain doubles, for the fit's refinement and covariance. The residuals
// are those of the Camera's own forward function (fit_chain.h's project on
// doubles), to the bit. The derivatives follow the model's structure: a
// ground point's camera-frame coordinates are linear in the point,
//   c = M (X, Y, 1),  X = Xw - x0, Y = Yw - y0,
// with M's nine terms (the axes and the height folded into the constant
// column) depending on the pose only. Their derivatives by the pose are
// formed once per evaluation (jets over the view, a handful of sines and
// cosines); per point what is left is the chain through the perspective
// division, the lens's 2 x 2 Jacobian and the focal length, a few dozen
// multiplications a point and fitted value, instead of differentiating the
// whole model point by point.
#pragma once

#include <ceres/jet.h>

#include <array>
#include <span>
#include <stdexcept>

#include "fit_chain.h"
#include "groundcam/fit.h"

namespace groundcam::fit_detail {

// True where control_residuals gives derivatives: every lens model but
// the fisheye, whose distortion acts on the angle from the axis.
inline bool has_plain_jacobian(const Fixed& c) { return !c.fisheye(); }

// Residuals (pixel - measured) * weight, x then y per point, of the camera
// of parameters p (all kParams values) at the control points; where J is
// given, also their derivatives by the n values p[index[0..n)], row-major,
// 2 rows per point and n columns. Returns whether every point lies in front
// of the camera; where one does not, its residuals and derivatives are what
// the formulas give with its depth taken as 1, for the caller to discard.
// Throws std::logic_error for a fisheye lens with J given (see
// has_plain_jacobian).
inline bool control_residuals(const double* p, const Fixed& c, std::span<const ControlPoint> pts,
                              double weight, const int* index, int n, double* r, double* J) {
  const detail::View<double> v = view_of(p, c);
  const detail::Distortion k = c.distortion();
  const detail::Distortion* lens = c.distorted ? &k : nullptr;
  bool front = true;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const ControlPoint& q = pts[i];
    double px, py;
    front = detail::project(v, lens, q.Xw, q.Yw, px, py) && front;
    r[2 * i] = (px - q.x) * weight;
    r[2 * i + 1] = (py - q.y) * weight;
  }
  if (J == nullptr) return front;
  if (!has_plain_jacobian(c)) {
    throw std::logic_error("control_residuals: no plain derivatives through a fisheye lens");
  }

  // The view's terms as functions of all parameters.
  using Jet = ceres::Jet<double, kParams>;
  std::array<Jet, kParams> pj;
  for (int i = 0; i < kParams; ++i) pj[i] = Jet(p[i], i);
  const detail::View<Jet> w = view_of(pj.data(), c);

  // Per fitted value j: the derivative of M (rows x, y, z; columns X, Y, 1)
  // with the site position's share (X and Y move with -x0, -y0) folded into
  // the constant column, and those of fx and fy.
  constexpr int kMax = kParams;
  double A[kMax][3][3];
  double dfx[kMax], dfy[kMax];
  const Jet* rows[3][3] = {{&w.m.r[0], &w.m.r[1], &w.rc},
                           {&w.m.d[0], &w.m.d[1], &w.dc},
                           {&w.m.a[0], &w.m.a[1], &w.ac}};
  const double plain[3][2] = {{v.m.r[0], v.m.r[1]}, {v.m.d[0], v.m.d[1]}, {v.m.a[0], v.m.a[1]}};
  for (int j = 0; j < n; ++j) {
    const int kp = index[j];
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) A[j][a][b] = rows[a][b]->v[kp];
      if (kp == kX0) A[j][a][2] -= plain[a][0];
      if (kp == kY0) A[j][a][2] -= plain[a][1];
    }
    dfx[j] = w.fx.v[kp];
    dfy[j] = w.fy.v[kp];
  }

  const detail::Lens L = lens_of(c, 1);  // its coefficients and model only
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const ControlPoint& q = pts[i];
    const double X = q.Xw - v.x0;
    const double Y = q.Yw - v.y0;
    const double cx = (v.m.r[0] * X + v.m.r[1] * Y) + v.rc;
    const double cy = (v.m.d[0] * X + v.m.d[1] * Y) + v.dc;
    const double cz = (v.m.a[0] * X + v.m.a[1] * Y) + v.ac;
    const double depth = cz > 0 ? cz : 1;
    const double xn = cx / depth, yn = cy / depth;
    // The lens: its distorted position and Jacobian [[ja, jb], [jb, jd]].
    double xd = xn, yd = yn, ja = 1, jb = 0, jd = 1;
    if (lens != nullptr) {
      const detail::Normalised u{xn, yn};
      const detail::Radius rr = detail::powers(u);
      const detail::Normalised d = detail::distorted_of(L, u, rr);
      const detail::Jacobian jl = detail::jacobian_of(L, u, rr);
      xd = d.x;
      yd = d.y;
      ja = jl.a;
      jb = jl.b;
      jd = jl.d;
    }
    // pixel x = u0 + fx x_d, y = v0 - fy y_d, with d x_n = (d c_x - x_n
    // d c_z) / c_z: the lens's Jacobian, the pixel scale, the weight and
    // the division by the depth folded into four factors per point.
    const double inverse = 1 / depth;
    const double xa = ja * v.fx * weight * inverse, xb = jb * v.fx * weight * inverse;
    const double ya = jb * v.fy * weight * inverse, yb = jd * v.fy * weight * inverse;
    const double xw = xd * weight, yw = yd * weight;
    double* jx = J + 2 * i * static_cast<std::size_t>(n);
    double* jy = jx + n;
    for (int j = 0; j < n; ++j) {
      const double dcx = (A[j][0][0] * X + A[j][0][1] * Y) + A[j][0][2];
      const double dcy = (A[j][1][0] * X + A[j][1][1] * Y) + A[j][1][2];
      const double dcz = (A[j][2][0] * X + A[j][2][1] * Y) + A[j][2][2];
      const double ex = dcx - xn * dcz;
      const double ey = dcy - yn * dcz;
      jx[j] = (xa * ex + xb * ey) + xw * dfx[j];
      jy[j] = -((ya * ex + yb * ey) + yw * dfy[j]);
    }
  }
  return front;
}

}  // namespace groundcam::fit_detail
