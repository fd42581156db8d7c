// The cost of the lens in batch ground_points: 10^6 pixels of a 1280 x 960
// frame, all seeing the ground, through cameras that differ only in their
// lens, on one thread. "per_pixel" is the time per pixel. Each benchmark
// checks once that every pixel got a ground point.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "groundcam/camera.h"

namespace {

using groundcam::Camera;
using groundcam::Intrinsics;

constexpr double kDegree = std::numbers::pi / 180;

// The wide camera of the lens tests (focal length 800 pixels), its axis 45
// degrees down: the strong barrel lens widens the view to nearly 45 degrees
// above and below the axis at the corners.
Camera camera(double roll, double k1, double k2, double p1, double p2, double k3) {
  Intrinsics in{641.5, 478.25, 2.4, 0.003, 0.003};
  in.roll = roll;
  in.k1 = k1;
  in.k2 = k2;
  in.p1 = p1;
  in.p2 = p2;
  in.k3 = k3;
  return Camera::from_pose(in, {4.5, 45 * kDegree, 20 * kDegree});
}

// 1000 x 1000 pixels: every column of the frame, edges included, and the
// rows of its middle 90 %, which every camera here sees on the ground.
struct Pixels {
  std::vector<double> x, y;
  Pixels() {
    for (int i = 0; i < 1000; ++i) {
      for (int j = 0; j < 1000; ++j) {
        x.push_back(i * (1280.0 / 999));
        y.push_back(48 + j * (864.0 / 999));
      }
    }
  }
};

void time_batch(benchmark::State& state, const Camera& cam) {
  static const Pixels pixels;
  const std::size_t n = pixels.x.size();
  std::vector<double> Xw(n), Yw(n);
  cam.ground_points(pixels.x, pixels.y, Xw, Yw, 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(Xw[i])) {
      state.SkipWithError("a pixel got no ground point");
      return;
    }
  }
  for (auto _ : state) {
    cam.ground_points(pixels.x, pixels.y, Xw, Yw, 1);
    benchmark::DoNotOptimize(Xw.data());
    benchmark::ClobberMemory();
  }
  state.counters["per_pixel"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate |
                                        benchmark::Counter::kInvert);
}

void BM_NoLens(benchmark::State& state) { time_batch(state, camera(0, 0, 0, 0, 0, 0)); }
void BM_Roll(benchmark::State& state) {
  time_batch(state, camera(12 * kDegree, 0, 0, 0, 0, 0));
}
void BM_Barrel(benchmark::State& state) {
  time_batch(state, camera(0, -0.28, 0.09, 0, 0, -0.012));
}
void BM_StrongBarrelTangentialRoll(benchmark::State& state) {
  time_batch(state, camera(-2 * kDegree, -0.4, 0.12, 0.0005, -0.0003, -0.01));
}
void BM_Pincushion(benchmark::State& state) {
  time_batch(state, camera(0, 0.15, 0.02, 0, 0, 0.001));
}

BENCHMARK(BM_NoLens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Roll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Barrel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrongBarrelTangentialRoll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pincushion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
