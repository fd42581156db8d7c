// A user program of the installed pose fit: four exact control points give
// the camera back. Linking groundcam::fit needs nothing beyond the package.
#include <cmath>
#include <cstdio>
#include <vector>

#include <groundcam/fit.h>

int main() {
  const groundcam::Intrinsics in{640, 480, 6, 0.003, 0.003, 1280, 960};
  const groundcam::Camera truth = groundcam::Camera::from_pose(in, {600, 0.5, 0.25});
  std::vector<groundcam::ControlPoint> pts;
  for (const auto [x, y] : {std::pair{200.0, 100.0}, {1100.0, 150.0}, {300.0, 800.0},
                            {1000.0, 700.0}, {640.0, 400.0}}) {
    const auto [X, Y] = truth.ground_point(x, y);
    pts.push_back({x, y, X, Y});
  }
  const groundcam::FitResult r = groundcam::fit_pose(in, pts);
  const bool ok = std::fabs(r.camera.pose().height - 600) < 1e-6 &&
                  std::fabs(r.camera.pose().depression - 0.5) < 1e-9;
  std::printf("fit %s\n", ok ? "ok" : "wrong");
  return ok ? 0 : 1;
}
