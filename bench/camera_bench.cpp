// Batch ground points of a Camera: one thread against a loop of scalar
// calls, and on the machine's threads. Checked once before timing: the batch
// gives the scalar loop's doubles.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "groundcam/camera.h"

namespace {

constexpr std::size_t kPixels = 1'000'000;

const groundcam::Camera& camera() {
  static const groundcam::Camera c = groundcam::Camera::from_file(REFERENCE_CAMERA);
  return c;
}

// Pixels spread over the frame below the horizon, as a user converts them.
struct Input {
  std::vector<double> x, y;
  Input() {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> ux(0, 1280), uy(0, 960);
    for (std::size_t i = 0; i < kPixels; ++i) {
      x.push_back(ux(rng));
      y.push_back(uy(rng));
    }
  }
};

const Input& input() {
  static const Input in;
  return in;
}

void scalar_loop(const Input& in, std::vector<double>& Xw, std::vector<double>& Yw) {
  const groundcam::Camera& c = camera();
  for (std::size_t i = 0; i < in.x.size(); ++i) {
    const auto [a, b] = c.ground_point_checked(in.x[i], in.y[i]);
    Xw[i] = a;
    Yw[i] = b;
  }
}

void check_once() {
  static const bool checked = [] {
    const Input& in = input();
    std::vector<double> a(kPixels), b(kPixels), c(kPixels), d(kPixels);
    scalar_loop(in, a, b);
    camera().ground_points(in.x, in.y, c, d, 0);
    if (std::memcmp(a.data(), c.data(), kPixels * 8) != 0 ||
        std::memcmp(b.data(), d.data(), kPixels * 8) != 0) {
      throw std::logic_error("the batch differs from the scalar loop");
    }
    return true;
  }();
  (void)checked;
}

void BM_ScalarLoop(benchmark::State& state) {
  check_once();
  std::vector<double> Xw(kPixels), Yw(kPixels);
  for (auto _ : state) {
    scalar_loop(input(), Xw, Yw);
    benchmark::DoNotOptimize(Xw.data());
    benchmark::ClobberMemory();
  }
  state.counters["per_pixel"] = benchmark::Counter(
      kPixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Batch(benchmark::State& state) {
  check_once();
  const auto threads = static_cast<unsigned>(state.range(0));
  std::vector<double> Xw(kPixels), Yw(kPixels);
  for (auto _ : state) {
    camera().ground_points(input().x, input().y, Xw, Yw, threads);
    benchmark::DoNotOptimize(Xw.data());
    benchmark::ClobberMemory();
  }
  state.counters["per_pixel"] = benchmark::Counter(
      kPixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_ScalarLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Batch)
    ->Arg(1)
    ->Arg(2)
    ->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
