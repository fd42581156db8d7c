// Building blocks of the pixel-to-ground chain shared by the operations of
// the library: the checked divisions and squares, and the camera angles.
// Every formula is evaluated in the written order; the checks only decide
// whether a step may run.
#pragma once

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

#include "error_text.h"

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

// ---- Ground to image ------------------------------------------------------

inline std::string ground(double Xw, double Yw) {
  return "ground point (" + num(Xw) + ", " + num(Yw) + ")";
}

// (a mod m) with the sign of m, as a floored modulo gives it. std::fmod is
// exact and keeps the sign of a; a remainder of the other sign moves by one
// m. A zero remainder takes the sign of m, so the result is never -0 for a
// positive m.
inline double floored_mod(double a, double m) {
  double r = std::fmod(a, m);
  if (r != 0) {
    if ((r < 0) != (m < 0)) r += m;
  } else {
    r = std::copysign(0.0, m);
  }
  return r;
}

// Distance of P from O, the point below the camera.
inline double ground_distance(double Xw, double Yw) {
  const double Xw2 = square(Xw, "Xw");
  const double Yw2 = square(Yw, "Yw");
  const double sum = Xw2 + Yw2;
  if (std::isinf(sum) && std::isfinite(Xw) && std::isfinite(Yw)) {
    throw std::overflow_error("overflow: Xw^2 + Yw^2 exceeds the double range "
                              "for " + ground(Xw, Yw));
  }
  return std::sqrt(sum);
}

// The image of P before truncation, and its bearing epsilon relative to the
// axis direction, in [-pi, pi): |epsilon| < pi/2 in front of the camera.
struct ImagePoint {
  double x;
  double y;
  double epsilon;
};

// The image-plane position of P, (Xp, Yp) as pixel_ray gives them, before
// the division by the pixel pitch.
struct PlanePoint {
  double Xp;
  double Yp;
  double epsilon;
};

// P at distance d from O, on the image plane of the camera of axis angles
// seta, gamma.
inline PlanePoint image_plane_point(double Xw, double Yw, double d,
                                    double seta, double gamma, double f,
                                    double H) {
  const double angle = std::atan2(-Yw, Xw);

  // Bearing relative to the axis direction, brought into [-pi, pi).
  double epsilon = angle - gamma;
  const double two_pi = std::numbers::pi + std::numbers::pi;
  epsilon = floored_mod(epsilon + std::numbers::pi, two_pi) - std::numbers::pi;

  // Split d along (OM) and across (MP) the axis direction; the side of P is
  // kept only in the sign of epsilon.
  const double OM = std::fabs(d * std::cos(epsilon));
  const double MP = std::fabs(d * std::sin(epsilon));

  // The camera centre stands H above O, so the line of sight to M is
  // depressed by atan(H / OM); eta is its angle below the optical axis.
  if (OM == 0) {
    division_by_zero(
        "eta = atan(H / OM) for " + ground(Xw, Yw) + ": OM is 0" +
        (Xw == 0 && Yw == 0 ? " (the point below the camera has no image)"
                            : ""));
  }
  const double eta = std::atan(H / OM) - seta;
  const double Yp = std::tan(eta) * f;

  // Similar triangles: Xp / sqrt(f^2 + Yp^2) = MP / (H / sin(seta + eta)).
  const double root = std::sqrt(square(f, "f") + square(Yp, "Yp"));
  if (H == 0) {
    division_by_zero("Xp = MP * sqrt(f^2 + Yp^2) * sin(seta + eta) / H "
                     "for " + ground(Xw, Yw) + ": H is 0");
  }
  double Xp = ((MP * root) * std::sin(seta + eta)) / H;
  // Points right of the axis (epsilon > 0) image right of the principal
  // column; the axis line itself (epsilon = 0) takes the left branch, -0.
  if (!(epsilon > 0)) Xp = -Xp;
  return {Xp, Yp, epsilon};
}

// P at distance d from O, seen by the camera of axis angles seta, gamma.
inline ImagePoint image_point(double Xw, double Yw, double d, double seta,
                              double gamma, double u0, double v0, double dx,
                              double dy, double f, double H) {
  const PlanePoint p = image_plane_point(Xw, Yw, d, seta, gamma, f, H);
  const double Xp = p.Xp;
  const double Yp = p.Yp;
  const double epsilon = p.epsilon;
  if (dx == 0) {
    division_by_zero("x = Xp / dx + u0 for " + ground(Xw, Yw) + ": dx is 0");
  }
  const double x = Xp / dx + u0;
  if (dy == 0) {
    division_by_zero("y = -Yp / dy + v0 for " + ground(Xw, Yw) + ": dy is 0");
  }
  const double y = -Yp / dy + v0;
  return {x, y, epsilon};
}

// ---- Object height --------------------------------------------------------

// Height of the top above the ground, from the image-plane ordinates Yp of
// the foot and Yp1 of the top; seta() gives the axis depression once the
// foot's ray is known, as the free operation computes it from its tilt
// angles at that point. foot() names the foot in messages, `horizon` what
// it lies on when its depression is 0.
template <class Foot, class Seta>
double object_height_on_plane(double Yp, double Yp1, double f, double H,
                              Foot&& foot, const char* horizon,
                              Seta&& seta_of) {
  // The foot's ordinate gives its distance OM along the axis direction.
  if (f == 0) {
    division_by_zero("eta = atan(Yp / f) for the foot " + foot() + ": f is 0");
  }
  const double eta = std::atan(Yp / f);
  const double seta = seta_of();
  const double t = std::tan(seta + eta);
  if (t == 0) {
    division_by_zero("OM = H / tan(seta + eta) for the foot " + foot() +
                     ": the foot lies on " + horizon);
  }
  const double OM = H / t;

  // The line of sight to the top falls by OM * tan(seta + eta1) over the
  // horizontal distance OM; what is left of H is the height of the top.
  const double eta1 = std::atan(Yp1 / f);
  return H - OM * std::tan(seta + eta1);
}

// The same from the rows of the foot and of the top.
template <class Seta>
double object_height(double y_bot, double y_top, double v0, double dy,
                     double f, double H, Seta&& seta_of) {
  const double Yp = -(y_bot - v0) * dy;
  const double Yp1 = -(y_top - v0) * dy;
  return object_height_on_plane(
      Yp, Yp1, f, H, [&] { return "row y_bot = " + num(y_bot); },
      "the horizon row", seta_of);
}

}  // namespace groundcam::detail
