// The pose fit: 20 control points with 0.5 px of noise, from the closed-form
// start through the refinement to the covariance, for a camera over the
// site origin and for one fitting its site position too; and one ground
// covariance propagated from a fit. Each checks once that the fit gives the
// truth within 4 standard deviations, then times.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/fit.h"

namespace {

const groundcam::Intrinsics kIn{640, 480, 6, 0.003, 0.003, 1280, 960};

double deg(double d) { return d * std::numbers::pi / 180; }

std::vector<groundcam::ControlPoint> points(const groundcam::Camera& cam, int n) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> ux(30, 1250), uy(30, 900);
  std::normal_distribution<double> noise(0, 0.5);
  std::vector<groundcam::ControlPoint> pts;
  while (static_cast<int>(pts.size()) < n) {
    const double x = ux(rng), y = uy(rng);
    if (!cam.sees_ground(x, y)) continue;
    const auto [X, Y] = cam.ground_point(x, y);
    pts.push_back({x + noise(rng), y + noise(rng), X, Y});
  }
  return pts;
}

bool within(const groundcam::FitResult& r, const groundcam::Camera& truth) {
  const groundcam::Pose t = truth.pose();
  const double values[] = {t.height, t.depression, t.bearing, t.x0, t.y0};
  for (std::size_t i = 0; i < r.names.size(); ++i)
    if (!(std::fabs(r.values[i] - values[i]) <= 4 * r.std[i])) return false;
  return true;
}

void fit(benchmark::State& state, bool position) {
  const groundcam::Camera truth = groundcam::Camera::from_pose(
      kIn, {600, deg(30), deg(13), position ? 250.0 : 0.0, position ? -120.0 : 0.0});
  const auto pts = points(truth, 20);
  groundcam::FitOptions o;
  o.fit_position = position;
  o.pixel_sigma = 0.5;
  if (!within(groundcam::fit_pose(kIn, pts, o), truth)) {
    state.SkipWithError("the fit is not within 4 sigma of the truth");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(groundcam::fit_pose(kIn, pts, o));
  }
}

void BM_Fit20(benchmark::State& state) { fit(state, false); }
void BM_Fit20Position(benchmark::State& state) { fit(state, true); }

void BM_GroundCovariance(benchmark::State& state) {
  const groundcam::Camera truth = groundcam::Camera::from_pose(kIn, {600, deg(30), deg(13)});
  const auto r = groundcam::fit_pose(kIn, points(truth, 20));
  for (auto _ : state) benchmark::DoNotOptimize(r.ground_covariance(900, 700));
}

BENCHMARK(BM_Fit20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fit20Position)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroundCovariance)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
