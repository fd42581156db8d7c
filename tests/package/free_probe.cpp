// The library-level functions of the camera that GROUNDCAM_CALIBRATION names,
// printed as the camera consumer prints a Camera.
#include <cmath>
#include <cstdio>

#include "groundcam/groundcam.h"
#include "report.h"

int main() {
  using namespace groundcam;
  std::printf("camera\n");
  report([](double x, double y) { return calc_distance(x, y, alpha, beta); },
         [](double Xw, double Yw) {
           const auto [x, y] = calc_distance2(Xw, Yw, alpha, beta);
           return std::pair<long long, long long>(x, y);
         },
         [](double a, double b, double d, double e) { return calc_height(a, b, d, e, alpha, beta); },
         calc_zeros_xto0, calc_zeros_yto0, u0, [](double, double y) {
           // The line of sight's depression lies in (0, pi/2).
           const double ta = std::tan(alpha), tb = std::tan(beta);
           const double seta = std::atan(1 / std::sqrt(tb * tb + 1 / (ta * ta)));
           const double d = seta + std::atan((-(y - v0) * dy) / f);
           return d > 0 && d < std::acos(0.0);
         });
  return 0;
}
