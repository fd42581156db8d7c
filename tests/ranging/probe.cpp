// Usage: ranging_probe X Y ALPHA BETA
// Prints "Xw Yw" for the pixel (X, Y), or the type and text of the error.
#include <cstdio>
#include <cstdlib>

#include "groundcam/groundcam.h"
#include "probe.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: ranging_probe X Y ALPHA BETA\n");
    return 2;
  }
  double a[4];
  for (int i = 0; i < 4; ++i) a[i] = std::strtod(argv[i + 1], nullptr);
  return testing_support::report_errors([&] {
    const auto [Xw, Yw] = groundcam::calc_distance(a[0], a[1], a[2], a[3]);
    std::printf("%.17g %.17g\n", Xw, Yw);
  });
}
