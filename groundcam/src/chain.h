// Building blocks of the pixel-to-ground chain shared by the operations of
// the library: the checked divisions and squares, and the camera angles.
// Every formula is evaluated in the written order; the checks only decide
// whether a step may run.
#pragma once

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "errors.h"

namespace groundcam::detail {

using groundcam_internal::division_by_zero;
using groundcam_internal::num;

inline std::string pixel(double x, double y) {
  return "pixel (" + num(x) + ", " + num(y) + ")";
}

[[noreturn]] inline void square_overflow(const char* name, double v) {
  throw std::overflow_error(std::string("overflow: ") + name + "^2 with " +
                            name + " = " + num(v) +
                            " exceeds the double range");
}

// v * v, failing where a finite operand gives an infinite square.
inline double square(double v, const char* name) {
  const double s = v * v;
  if (std::isinf(s) && std::isfinite(v)) square_overflow(name, v);
  return s;
}

struct Angles {
  double gamma;  // bearing of the optical axis on the ground
  double seta;   // depression of the optical axis below the horizontal
};

// gamma = atan(1 / (tan(alpha) * tan(beta)))
inline double axis_bearing(double alpha, double beta) {
  const double tt = std::tan(alpha) * std::tan(beta);
  if (tt == 0) {
    division_by_zero("gamma = atan(1 / (tan(alpha) * tan(beta))) with alpha = " +
                     num(alpha) + ", beta = " + num(beta) +
                     ": tan(alpha) * tan(beta) is 0");
  }
  return std::atan(1 / tt);
}

// seta = atan(1 / sqrt(tan(beta)^2 + 1 / tan(alpha)^2))
inline double axis_depression(double alpha, double beta) {
  const double tb2 = square(std::tan(beta), "tan(beta)");
  const double ta2 = square(std::tan(alpha), "tan(alpha)");
  if (ta2 == 0) {
    division_by_zero("seta: tan(alpha)^2 is 0 with alpha = " + num(alpha));
  }
  const double root = std::sqrt(tb2 + 1 / ta2);
  if (root == 0) {
    division_by_zero("seta: sqrt(tan(beta)^2 + 1 / tan(alpha)^2) is 0");
  }
  return std::atan(1 / root);
}

// Both angles, gamma first as the chain computes them.
inline Angles axis_angles(double alpha, double beta) {
  const double gamma = axis_bearing(alpha, beta);
  return {gamma, axis_depression(alpha, beta)};
}

}  // namespace groundcam::detail

namespace groundcam::detail {

// Steps 1 to 3: the pixel's image-plane coordinates and the vertical angle
// of its line of sight from the optical axis.
struct Ray {
  double Xp;   // (x - u0) * dx, positive to the right
  double Yp;   // (v0 - y) * dy, positive below the principal point
  double eta;  // atan(Yp / f), positive means steeper toward the ground
};

inline Ray pixel_ray(double x, double y, double u0, double v0, double dx,
                     double dy, double f) {
  const double Xp = (x - u0) * dx;
  const double Yp = -(y - v0) * dy;
  if (f == 0) {
    division_by_zero("eta = atan(Yp / f) for " + pixel(x, y) + ": f is 0");
  }
  return {Xp, Yp, std::atan(Yp / f)};
}

// Steps 6 to 11: the ground point seen along the ray.
//
// The line of sight through (0, Yp) is depressed by seta + eta below the
// horizontal and meets the ground at M, OM = H / tan(seta + eta) from O; the
// slant distance to M is H / sin(seta + eta), over which Xp scales by similar
// triangles into the lateral offset MP. P lies at distance d from O, at the
// bearing gamma + epsilon.
inline std::pair<double, double> ground_point(double x, double y, const Ray& r,
                                              const Angles& a, double f,
                                              double H) {
  const double depression = a.seta + r.eta;
  const double s = std::sin(depression);
  const double denom =
      std::sqrt(square(f, "f") + square(r.Yp, "Yp")) * s;
  if (denom == 0) {
    division_by_zero("MP = (H * |Xp|) / (sqrt(f^2 + Yp^2) * sin(seta + eta)) "
                     "for " + pixel(x, y) +
                     (s == 0 ? ": the pixel lies on the horizon row"
                             : ": the denominator is 0"));
  }
  const double MP = (H * std::fabs(r.Xp)) / denom;
  const double t = std::tan(depression);
  if (t == 0) {
    division_by_zero("OM = H / tan(seta + eta) for " + pixel(x, y) +
                     ": the pixel lies on the horizon row");
  }
  const double OM = H / t;
  const double lateral = (H * r.Xp) / denom;
  if (OM == 0) {
    division_by_zero("epsilon for " + pixel(x, y) + ": OM is 0 (H = " +
                     num(H) + ")");
  }
  const double epsilon = std::atan(lateral / OM);
  const double d = std::sqrt(square(MP, "MP") + square(OM, "OM"));
  const double bearing = a.gamma + epsilon;
  return {d * std::cos(bearing), -d * std::sin(bearing)};
}

}  // namespace groundcam::detail
