// Usage: gradekit_probe X Y ALPHA BETA
// Prints "k alpha beta": get_k of the pixel (X, Y) and the angles loaded with
// the library, or the type and text of the error.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "gradekit/gradekit.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: gradekit_probe X Y ALPHA BETA\n");
    return 2;
  }
  double a[4];
  for (int i = 0; i < 4; ++i) a[i] = std::strtod(argv[i + 1], nullptr);
  try {
    const double k = gradekit::get_k(a[2], a[3], a[0], a[1]);
    std::printf("%.17g %.17g %.17g\n", k, gradekit::alpha, gradekit::beta);
  } catch (const std::domain_error& e) {
    std::printf("domain_error: %s\n", e.what());
    return 1;
  } catch (const std::overflow_error& e) {
    std::printf("overflow_error: %s\n", e.what());
    return 1;
  }
  return 0;
}
