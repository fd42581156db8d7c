// Synthetic scenes for the pose fit: a true camera, ground points it sees,
// their pixels with seeded Gaussian noise.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/fit.h"

namespace fit_support {

inline double deg(double d) { return d * std::numbers::pi / 180; }

inline groundcam::Intrinsics metre_intrinsics() { return {640, 480, 6, 0.003, 0.003, 1280, 960}; }

// Ground points seen by pixels spread uniformly over the part of the frame
// that sees the ground, keeping away from the horizon by 8 % of the frame
// height (there the ground runs off to infinity).
inline std::vector<groundcam::ControlPoint> scene(const groundcam::Camera& cam, int n,
                                                  double sigma, std::mt19937_64& rng) {
  const double w = cam.width(), h = cam.height();
  const double top = std::min(h, cam.horizon_y() - 0.08 * h);
  std::uniform_real_distribution<double> ux(0.02 * w, 0.98 * w), uy(0.02 * h, top);
  std::normal_distribution<double> noise(0, sigma);
  std::vector<groundcam::ControlPoint> pts;
  while (static_cast<int>(pts.size()) < n) {
    const double x = ux(rng), y = uy(rng);
    if (!cam.sees_ground(x, y)) continue;
    const auto [X, Y] = cam.ground_point(x, y);
    const auto [px, py] = cam.pixel(X, Y);
    pts.push_back({px + (sigma > 0 ? noise(rng) : 0), py + (sigma > 0 ? noise(rng) : 0), X, Y});
  }
  return pts;
}

// The true value of each fitted name.
inline double truth_of(const groundcam::Camera& cam, const std::string& name) {
  const groundcam::Pose p = cam.pose();
  if (name == "height") return p.height;
  if (name == "depression") return p.depression;
  if (name == "bearing") return p.bearing;
  if (name == "x0") return p.x0;
  if (name == "y0") return p.y0;
  if (name == "roll") return cam.intrinsics().roll;
  return cam.intrinsics().f;
}

// Fitted minus true, the bearing taken the short way round.
inline double error_of(const groundcam::FitResult& r, const groundcam::Camera& truth,
                       std::size_t i) {
  const double d = r.values[i] - truth_of(truth, r.names[i]);
  return r.names[i] == "bearing" || r.names[i] == "roll" ? std::remainder(d, 2 * std::numbers::pi)
                                                           : d;
}

}  // namespace fit_support
