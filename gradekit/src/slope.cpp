// Projected slope of a ground line through the camera foot point.
//
// The point is turned into the frame of the optical axis, u along its ground
// direction and v minus the offset to its right, and the ratio -v / u is
// foreshortened by the depression of the axis into the tangent of the angle
// between the image line and the image's vertical. The slope is then taken as
// tan(pi/2 - lamda) rather than 1 / tanlamda, so that a point straight ahead
// (tanlamda = 0) gives the large finite tan(pi/2) instead of an error.
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "failures.h"
#include "gradekit/gradekit.h"
#include "groundcam/groundcam.h"

namespace gradekit {
namespace {

// pi/2 as the double value of pi multiplied by 0.5.
constexpr double kHalfPi = std::numbers::pi * 0.5;

// tan of a camera angle. For a finite angle the result is finite, below
// about 1.7e16 in magnitude; an infinite angle has no tangent.
double angle_tangent(double angle, const char* name) {
  if (std::isinf(angle)) {
    throw std::domain_error(std::string("tan(") + name +
                            ") of an infinite angle: " + name + " = " +
                            detail::num(angle));
  }
  return std::tan(angle);
}

struct Axis {
  double gamma;  // bearing of the ground direction of the optical axis
  double seta;   // depression of the optical axis below the horizontal
};

// Steps 1 and 2: the camera axis angles, computed as groundcam computes them.
Axis axis_angles(double alpha, double beta) {
  const double ta = angle_tangent(alpha, "alpha");
  const double tb = angle_tangent(beta, "beta");
  const double tt = ta * tb;
  if (tt == 0) {
    detail::division_by_zero(
        "gamma = atan(1 / (tan(alpha) * tan(beta))) with alpha = " +
        detail::num(alpha) + ", beta = " + detail::num(beta) +
        ": tan(alpha) * tan(beta) is 0");
  }
  const double gamma = std::atan(1 / tt);
  // Both tangents are finite and below 1.7e16, so neither square overflows;
  // a tiny tan(alpha) can still square to 0.
  const double ta2 = ta * ta;
  if (ta2 == 0) {
    detail::division_by_zero("seta: tan(alpha)^2 is 0 with alpha = " +
                             detail::num(alpha));
  }
  // tan(beta)^2 + 1 / tan(alpha)^2 is positive, so its root is never 0.
  const double seta = std::atan(1 / std::sqrt(tb * tb + 1 / ta2));
  return {gamma, seta};
}

// Steps 4 to 9 for the ground point (Xw, Yw), seen from `pixel` if it came
// from one.
double image_slope(const Axis& axis, double Xw, double Yw,
                   std::optional<std::pair<double, double>> pixel) {
  const double c = std::cos(axis.gamma);
  const double s = std::sin(axis.gamma);
  const double u = Xw * c - Yw * s;
  const double v = Xw * s + Yw * c;
  if (u == 0) {
    std::string where =
        "ground point (" + detail::num(Xw) + ", " + detail::num(Yw) + ")";
    if (pixel) {
      where += " of pixel (" + detail::num(pixel->first) + ", " +
               detail::num(pixel->second) + ")";
    }
    detail::division_by_zero("tanlamda = (-v / u) / ... for the " + where +
                             ": u is 0, the point has no component along the "
                             "axis direction");
  }
  // tan(pi/2 - seta) is finite for seta in [0, pi/2]: the root is at least 1.
  const double t = std::tan(kHalfPi - axis.seta);
  const double tanlamda = ((-v) / u) / std::sqrt(1 + t * t);
  const double lamda = std::atan(tanlamda);
  return std::tan(kHalfPi - lamda);
}

}  // namespace

double get_k(double alpha, double beta, double x, double y) {
  const Axis axis = axis_angles(alpha, beta);
  const auto [Xw, Yw] = groundcam::calc_distance(x, y, alpha, beta);
  return image_slope(axis, Xw, Yw, std::pair(x, y));
}

double get_k2(double alpha, double beta, double Xw, double Yw) {
  return image_slope(axis_angles(alpha, beta), Xw, Yw, std::nullopt);
}

}  // namespace gradekit
