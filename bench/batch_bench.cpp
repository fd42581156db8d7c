// The ground_points batch of groundcam::Camera on 10^7 pixels, the C++ side
// of bench/python_bench.py: the same camera (the reference camera) and the
// same pixels, a grid of 4000 x 2500 over the frame, all below the horizon.
// The argument is the thread count (0: the hardware's threads). Checked once
// before timing: every element has a ground point and is the scalar
// ground_point's, bit for bit.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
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
  for (std::size_t i = 0; i < n; ++i) {
    const auto [a, b] = cam.ground_point(x[i], y[i]);
    const char* why = std::isnan(a) || std::isnan(b) ? "has no ground point"
                      : std::memcmp(&a, &Xw[i], sizeof a) != 0 ||
                              std::memcmp(&b, &Yw[i], sizeof b) != 0
                          ? "differs from the scalar ground_point"
                          : nullptr;
    if (why != nullptr) {
      state.SkipWithError(("pixel " + std::to_string(i) + " " + why).c_str());
      return;
    }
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
