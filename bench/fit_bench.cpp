// The pose fit: 20 control points with 0.5 px of noise, from the closed-form
// start through the refinement to the covariance, for a camera over the
// site origin and for one fitting its site position too; and one ground
// covariance propagated from a fit. Each checks once that the fit gives the
// truth within 4 standard deviations, then times.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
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
  for (std::size_t i = 0; i < r.names.size(); ++i) {
    const std::string& n = r.names[i];
    const double v = n == "height"       ? t.height
                     : n == "depression" ? t.depression
                     : n == "bearing"    ? t.bearing
                     : n == "x0"         ? t.x0
                     : n == "y0"         ? t.y0
                     : n == "roll"       ? truth.intrinsics().roll
                                         : truth.intrinsics().f;
    if (!(std::fabs(r.values[i] - v) <= 4 * r.std[i])) return false;
  }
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

// The same with a wide-angle lens of strong barrel distortion mounted with
// a roll, the roll fitted: every residual through the distortion.
void BM_Fit20LensRoll(benchmark::State& state) {
  groundcam::Intrinsics in =
      groundcam::Intrinsics::from_pixels(812.4375, 810.8125, 641.2890625, 478.6640625, 1280, 960);
  in.k1 = -0.2871;
  in.k2 = 0.0932;
  in.p1 = 0.00071;
  in.p2 = -0.00042;
  in.k3 = -0.0128;
  in.roll = deg(6);
  const groundcam::Camera truth = groundcam::Camera::from_pose(in, {4.5, deg(30), deg(13)});
  const auto pts = points(truth, 20);
  groundcam::Intrinsics known = in;
  known.roll = 0;
  groundcam::FitOptions o;
  o.fit_roll = true;
  o.pixel_sigma = 0.5;
  const groundcam::FitResult r = groundcam::fit_pose(known, pts, o);
  if (!within(r, truth)) {
    state.SkipWithError("the fit is not within 4 sigma of the truth");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(groundcam::fit_pose(known, pts, o));
  }
}

void BM_GroundCovariance(benchmark::State& state) {
  const groundcam::Camera truth = groundcam::Camera::from_pose(kIn, {600, deg(30), deg(13)});
  const auto r = groundcam::fit_pose(kIn, points(truth, 20));
  for (auto _ : state) benchmark::DoNotOptimize(r.ground_covariance(900, 700));
}

BENCHMARK(BM_Fit20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fit20Position)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fit20LensRoll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroundCovariance)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
