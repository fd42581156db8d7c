// The iso-line search against the straightforward sample-by-sample scan.
// Each benchmark checks its result once against the straightforward scan,
// then times. "per_sample" is the time per grid sample: 1,000,000 samples
// per search, 4,000,000 for the four zone searches.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "groundcam/groundcam.h"
#include "straightforward_scan.h"

namespace {

using Search = std::pair<std::vector<double>, std::vector<double>> (*)(double);

struct Line {
  Search search;
  straightforward::Residual residual;
  double val;
};

constexpr double kGridSamples = 1000.0 * 1000.0;

// The zone of the reference camera, in the order the overlay program uses.
const std::vector<Line> kZone = {
    {groundcam::calc_zeros_xto0, groundcam::equations_xto0, 922},
    {groundcam::calc_zeros_yto0, groundcam::equations_yto0, 0},
    {groundcam::calc_zeros_xto0, groundcam::equations_xto0, 1162},
    {groundcam::calc_zeros_yto0, groundcam::equations_yto0, -480},
};

// Fails the benchmark unless the search gives the straightforward result.
bool checked(benchmark::State& state, const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    if (line.search(line.val) !=
        straightforward::search(line.val, line.residual)) {
      state.SkipWithError("the search differs from the straightforward scan");
      return false;
    }
  }
  return true;
}

void report(benchmark::State& state, std::size_t searches, std::size_t points) {
  state.counters["per_sample"] =
      benchmark::Counter(double(searches) * kGridSamples,
                         benchmark::Counter::kIsIterationInvariantRate |
                             benchmark::Counter::kInvert);
  state.counters["points"] = double(points);
}

void time_search(benchmark::State& state, const std::vector<Line>& lines) {
  if (!checked(state, lines)) return;
  std::size_t points = 0;
  for (auto _ : state) {
    points = 0;
    for (const Line& line : lines) {
      auto r = line.search(line.val);
      points += r.first.size();
      benchmark::DoNotOptimize(r);
    }
  }
  report(state, lines.size(), points);
}

void time_straightforward(benchmark::State& state, const Line& line) {
  if (!checked(state, {line})) return;
  std::size_t points = 0;
  for (auto _ : state) {
    auto r = straightforward::search(line.val, line.residual);
    points = r.first.size();
    benchmark::DoNotOptimize(r);
  }
  report(state, 1, points);
}

// Reference camera: one zone line, the four zone lines in a row, and the
// same zone line sample by sample.
void BM_Search(benchmark::State& state) { time_search(state, {kZone[0]}); }
void BM_ZoneSearches(benchmark::State& state) { time_search(state, kZone); }
void BM_Straightforward(benchmark::State& state) {
  time_straightforward(state, kZone[0]);
}

// Metre camera: the line Xw = 0 is accepted on about 25,000 samples, where
// comparing with every kept sample costs about 150 million closeness tests.
const Line kDense = {groundcam::calc_zeros_xto0, groundcam::equations_xto0, 0};
void BM_DenseSearch(benchmark::State& state) { time_search(state, {kDense}); }
void BM_DenseStraightforward(benchmark::State& state) {
  time_straightforward(state, kDense);
}

BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoneSearches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Straightforward)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseStraightforward)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
