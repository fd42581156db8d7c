// Usage: gradekit_probe X Y ALPHA BETA
// Prints "k alpha beta": get_k of the pixel (X, Y) and the angles loaded with
// the library, or the type and text of the error.
#include <cstdio>
#include <cstdlib>

#include "gradekit/gradekit.h"
#include "probe.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: gradekit_probe X Y ALPHA BETA\n");
    return 2;
  }
  double a[4];
  for (int i = 0; i < 4; ++i) a[i] = std::strtod(argv[i + 1], nullptr);
  return testing_support::report_errors([&] {
    const double k = gradekit::get_k(a[2], a[3], a[0], a[1]);
    std::printf("%.17g %.17g %.17g\n", k, gradekit::alpha, gradekit::beta);
  });
}
