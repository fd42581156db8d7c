// Ground to pixel, and object height.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

#include "chain.h"
#include "groundcam/groundcam.h"

namespace groundcam {

namespace {

std::string ground(double Xw, double Yw) {
  return "ground point (" + detail::num(Xw) + ", " + detail::num(Yw) + ")";
}

// (a mod m) with the sign of m, as a floored modulo gives it. std::fmod is
// exact and keeps the sign of a; a remainder of the other sign moves by one
// m. A zero remainder takes the sign of m, so the result is never -0 for a
// positive m.
double floored_mod(double a, double m) {
  double r = std::fmod(a, m);
  if (r != 0) {
    if ((r < 0) != (m < 0)) r += m;
  } else {
    r = std::copysign(0.0, m);
  }
  return r;
}

// Truncation toward zero into std::int64_t. The conversion of a double that
// is not finite, or whose integer part does not fit, is undefined, so it is
// checked first: -2^63 itself fits, 2^63 does not (the largest double below
// it, 2^63 - 1024, does).
std::int64_t truncated(double v, const char* name, double Xw, double Yw) {
  if (!std::isfinite(v)) {
    throw std::domain_error(std::string("pixel ") + name + " = " +
                            detail::num(v) + " of " + ground(Xw, Yw) +
                            " is not finite and has no integer value");
  }
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!(v >= -kLimit && v < kLimit)) {
    throw std::overflow_error(std::string("pixel ") + name + " = " +
                              detail::num(v) + " of " + ground(Xw, Yw) +
                              " lies outside the range of std::int64_t");
  }
  return static_cast<std::int64_t>(v);
}

}  // namespace

std::pair<std::int64_t, std::int64_t> calc_distance2(double Xw, double Yw,
                                                     double alpha,
                                                     double beta) {
  // Distance and bearing of P seen from O, the point below the camera.
  const double Xw2 = detail::square(Xw, "Xw");
  const double Yw2 = detail::square(Yw, "Yw");
  const double sum = Xw2 + Yw2;
  if (std::isinf(sum) && std::isfinite(Xw) && std::isfinite(Yw)) {
    throw std::overflow_error("overflow: Xw^2 + Yw^2 exceeds the double range "
                              "for " + ground(Xw, Yw));
  }
  const double d = std::sqrt(sum);
  const double seta = detail::axis_depression(alpha, beta);
  const double gamma = detail::axis_bearing(alpha, beta);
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
    detail::division_by_zero(
        "eta = atan(H / OM) for " + ground(Xw, Yw) + ": OM is 0" +
        (Xw == 0 && Yw == 0 ? " (the point below the camera has no image)"
                            : ""));
  }
  const double eta = std::atan(H / OM) - seta;
  const double Yp = std::tan(eta) * f;

  // Similar triangles: Xp / sqrt(f^2 + Yp^2) = MP / (H / sin(seta + eta)).
  const double root =
      std::sqrt(detail::square(f, "f") + detail::square(Yp, "Yp"));
  if (H == 0) {
    detail::division_by_zero("Xp = MP * sqrt(f^2 + Yp^2) * sin(seta + eta) / H "
                             "for " + ground(Xw, Yw) + ": H is 0");
  }
  double Xp = ((MP * root) * std::sin(seta + eta)) / H;
  // Points right of the axis (epsilon > 0) image right of the principal
  // column; the axis line itself (epsilon = 0) takes the left branch, -0.
  if (!(epsilon > 0)) Xp = -Xp;

  if (dx == 0) {
    detail::division_by_zero("x = Xp / dx + u0 for " + ground(Xw, Yw) +
                             ": dx is 0");
  }
  const double x = Xp / dx + u0;
  if (dy == 0) {
    detail::division_by_zero("y = -Yp / dy + v0 for " + ground(Xw, Yw) +
                             ": dy is 0");
  }
  const double y = -Yp / dy + v0;
  return {truncated(x, "x", Xw, Yw), truncated(y, "y", Xw, Yw)};
}

double calc_height(double /*x_bot*/, double y_bot, double /*x_top*/,
                   double y_top, double alpha, double beta) {
  // The foot's row gives its distance OM along the axis direction.
  const double Yp = -(y_bot - v0) * dy;
  if (f == 0) {
    detail::division_by_zero("eta = atan(Yp / f) for the foot row y_bot = " +
                             detail::num(y_bot) + ": f is 0");
  }
  const double eta = std::atan(Yp / f);
  const double seta = detail::axis_depression(alpha, beta);
  const double t = std::tan(seta + eta);
  if (t == 0) {
    detail::division_by_zero("OM = H / tan(seta + eta) for the foot row "
                             "y_bot = " + detail::num(y_bot) +
                             ": the foot lies on the horizon row");
  }
  const double OM = H / t;

  // The line of sight to the top falls by OM * tan(seta + eta1) over the
  // horizontal distance OM; what is left of H is the height of the top.
  const double Yp1 = -(y_top - v0) * dy;
  const double eta1 = std::atan(Yp1 / f);
  return H - OM * std::tan(seta + eta1);
}

}  // namespace groundcam
