// Pixel to ground, and the iso-coordinate residuals built on it.
#include <utility>

#include "chain.h"
#include "groundcam/groundcam.h"

namespace groundcam {

std::pair<double, double> calc_distance(double x, double y, double alpha,
                                        double beta) {
  const detail::Ray ray = detail::pixel_ray(x, y, u0, v0, dx, dy, f);
  const detail::Angles angles = detail::axis_angles(alpha, beta);
  return detail::ground_point(x, y, ray, angles, f, H);
}

// The residuals run the same chain with the loaded angles.
double equations_xto0(double x, double y, double val) {
  const double diff = calc_distance(x, y, alpha, beta).first - val;
  return detail::square(diff, "(Xw - val)");
}

double equations_yto0(double x, double y, double val) {
  const double diff = calc_distance(x, y, alpha, beta).second - val;
  return detail::square(diff, "(Yw - val)");
}

}  // namespace groundcam
