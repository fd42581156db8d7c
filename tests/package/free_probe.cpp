// The library-level functions of the camera that GROUNDCAM_CALIBRATION names,
// printed as the camera consumer prints a Camera.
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
         calc_zeros_xto0, calc_zeros_yto0);
  return 0;
}
