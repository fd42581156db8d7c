// Ground to pixel, and object height, with the tilt angles given.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "chain.h"
#include "groundcam/groundcam.h"

namespace groundcam {

namespace {

// Truncation toward zero into std::int64_t. The conversion of a double that
// is not finite, or whose integer part does not fit, is undefined, so it is
// checked first: -2^63 itself fits, 2^63 does not (the largest double below
// it, 2^63 - 1024, does).
std::int64_t truncated(double v, const char* name, double Xw, double Yw) {
  if (!std::isfinite(v)) {
    throw std::domain_error(std::string("pixel ") + name + " = " +
                            detail::num(v) + " of " + detail::ground(Xw, Yw) +
                            " is not finite and has no integer value");
  }
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!(v >= -kLimit && v < kLimit)) {
    throw std::overflow_error(std::string("pixel ") + name + " = " +
                              detail::num(v) + " of " + detail::ground(Xw, Yw) +
                              " lies outside the range of std::int64_t");
  }
  return static_cast<std::int64_t>(v);
}

}  // namespace

std::pair<std::int64_t, std::int64_t> calc_distance2(double Xw, double Yw,
                                                     double alpha,
                                                     double beta) {
  const double d = detail::ground_distance(Xw, Yw);
  const double seta = detail::axis_depression(alpha, beta);
  const double gamma = detail::axis_bearing(alpha, beta);
  const detail::ImagePoint p =
      detail::image_point(Xw, Yw, d, seta, gamma, u0, v0, dx, dy, f, H);
  return {truncated(p.x, "x", Xw, Yw), truncated(p.y, "y", Xw, Yw)};
}

double calc_height(double /*x_bot*/, double y_bot, double /*x_top*/,
                   double y_top, double alpha, double beta) {
  return detail::object_height(y_bot, y_top, v0, dy, f, H, [&] {
    return detail::axis_depression(alpha, beta);
  });
}

}  // namespace groundcam
