// A user program of the installed camera library alone: two cameras at once,
// from two calibration files, whatever GROUNDCAM_CALIBRATION says.
#include <cmath>
#include <cstdio>

#include <groundcam/camera.h>

#include "report.h"

// Builds both cameras from the files named on the command line before printing either, then passes
// each to report as a set of lambdas; any number of arguments other than two ends with status 2.
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const groundcam::Camera first = groundcam::Camera::from_file(argv[1]);
  const groundcam::Camera second = groundcam::Camera::from_file(argv[2]);
  for (const groundcam::Camera* c : {&first, &second}) {
    std::printf("camera\n");
    report([c](double x, double y) { return c->ground_point(x, y); },
           [c](double Xw, double Yw) {
             // The casts drop any fraction toward zero, 12.9 becoming 12, to give report the whole
             // pixels it prints.
             const auto [x, y] = c->pixel(Xw, Yw);
             return std::pair<long long, long long>(static_cast<long long>(x),
                                                    static_cast<long long>(y));
           },
           [c](double a, double b, double d, double e) { return c->height_of(a, b, d, e); },
           [c](double v) { return c->search_x(v); },
           [c](double v) { return c->search_y(v); }, c->intrinsics().u0,
           [c](double x, double y) { return c->sees_ground(x, y); });
  }
  return 0;
}
