// The ground_points batch of groundcam::Camera on 10^7 pixels, the C++ side
// of bench/python_bench.py: the same camera (the reference camera) and the
// same pixels, a grid of 4000 x 2500 over the frame, all below the horizon.
// The argument is the thread count (0: the hardware's threads).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "groundcam/camera.h"
#include "model/model.h"

namespace {

constexpr std::size_t kColumns = 4000;
constexpr std::size_t kRows = 2500;

void BM_GroundPoints(benchmark::State& state) {
  const groundcam::Camera cam(Model::reference());
  const std::size_t n = kColumns * kRows;
  std::vector<double> x(n), y(n), Xw(n), Yw(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<double>(i % kColumns) * 0.32;
    y[i] = static_cast<double>(i / kColumns) * 0.384;
  }
  const auto threads = static_cast<unsigned>(state.range(0));
  cam.ground_points(x, y, Xw, Yw, threads);
  if (std::isnan(Xw[n - 1])) {
    state.SkipWithError("a pixel of the grid has no ground point");
    return;
  }
  for (auto _ : state) {
    cam.ground_points(x, y, Xw, Yw, threads);
    benchmark::DoNotOptimize(Xw.data());
    benchmark::DoNotOptimize(Yw.data());
    benchmark::ClobberMemory();
  }
  state.counters["per_point"] = benchmark::Counter(
      double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GroundPoints)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
