// Usage: projection_probe distance2 XW YW ALPHA BETA
//        projection_probe height X_BOT Y_BOT X_TOP Y_TOP ALPHA BETA
// Prints the pixel "x y" or the height, or the type and text of the error
// (status 1).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "groundcam/groundcam.h"
#include "probe.h"

int main(int argc, char** argv) {
  const std::string op = argc > 1 ? argv[1] : "";
  const int want = op == "distance2" ? 6 : op == "height" ? 8 : -1;
  if (argc != want) {
    std::fprintf(stderr,
                 "usage: projection_probe distance2 XW YW ALPHA BETA\n"
                 "       projection_probe height X_BOT Y_BOT X_TOP Y_TOP ALPHA BETA\n");
    return 2;
  }
  double a[6];
  for (int i = 2; i < argc; ++i) a[i - 2] = std::strtod(argv[i], nullptr);
  return testing_support::report_errors([&] {
    if (op == "distance2") {
      const auto [x, y] = groundcam::calc_distance2(a[0], a[1], a[2], a[3]);
      std::printf("%" PRId64 " %" PRId64 "\n", x, y);
    } else {
      std::printf("%.17g\n", groundcam::calc_height(a[0], a[1], a[2], a[3], a[4], a[5]));
    }
  });
}
