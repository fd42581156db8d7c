// Usage: ranging_probe X Y ALPHA BETA
// Prints "Xw Yw" for the pixel (X, Y), or the type and text of the error.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "groundcam/groundcam.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: ranging_probe X Y ALPHA BETA\n");
    return 2;
  }
  double a[4];
  for (int i = 0; i < 4; ++i) a[i] = std::strtod(argv[i + 1], nullptr);
  try {
    const auto [Xw, Yw] = groundcam::calc_distance(a[0], a[1], a[2], a[3]);
    std::printf("%.17g %.17g\n", Xw, Yw);
  } catch (const std::domain_error& e) {
    std::printf("domain_error: %s\n", e.what());
    return 1;
  } catch (const std::overflow_error& e) {
    std::printf("overflow_error: %s\n", e.what());
    return 1;
  }
  return 0;
}
