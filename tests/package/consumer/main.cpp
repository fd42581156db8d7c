// A user program of the installed libraries.
#include <cstdio>

#include <gradekit/gradekit.h>
#include <groundcam/groundcam.h>

// Prints calc_distance's ground point for pixel (640, 480) and whether both libraries' alpha are
// equal; the status is 0 either way.
int main() {
  const auto [Xw, Yw] = groundcam::calc_distance(640, 480, groundcam::alpha,
                                                 groundcam::beta);
  std::printf("%.7f %.7f %s\n", Xw, Yw,
              gradekit::alpha == groundcam::alpha ? "ok" : "mismatch");
  return 0;
}
