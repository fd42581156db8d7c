// The iso-line search against the straightforward sample-by-sample scan.
// Each benchmark checks its result once against the straightforward scan,
// then times. "per_sample" is the time per grid sample: 1,000,000 samples
// per search, 4,000,000 for the four zone searches.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chain.h"
#include "groundcam/groundcam.h"
#include "search.h"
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

// ---- Banded search against the full scan ------------------------------------
// The camera library's search (iso_line_search, banded) against the full
// scan it replaced (exhaustive_search), on chain terms given here, so these
// do not depend on GROUNDCAM_CALIBRATION. Each checks once that both give
// the same points.

namespace detail = groundcam::detail;

struct TermLine {
  detail::Coordinate c;
  double val;
};

struct Scene {
  detail::ChainTerms t;
  std::vector<TermLine> lines;
};

detail::ChainTerms reference_terms(double H) {
  const detail::Angles a = detail::axis_angles(1.19, 1.048);
  return {640, 480, 0.003, 0.003, 6, H, a.seta, a.gamma};
}

// The reference camera's zone (centimetre); the same camera in metres; the
// reference camera lowered to 0.55 and 0.06 ground units, where the line
// through the frame's centre is accepted on 6 % and 57 % of the samples;
// and a value whose square nearly fills the double range, which leaves the
// bound no room and runs the full scan.
const Scene kZoneScene = {reference_terms(600),
                          {{detail::Coordinate::Xw, 922},
                           {detail::Coordinate::Yw, 0},
                           {detail::Coordinate::Xw, 1162},
                           {detail::Coordinate::Yw, -480}}};
const Scene kMetreScene = {reference_terms(6),
                           {{detail::Coordinate::Xw, 9.22},
                            {detail::Coordinate::Yw, 0},
                            {detail::Coordinate::Xw, 11.62},
                            {detail::Coordinate::Yw, -4.8}}};
const Scene kDenseScene = {reference_terms(0.55),
                           {{detail::Coordinate::Xw, 0.954}}};
const Scene kVeryDenseScene = {reference_terms(0.06),
                               {{detail::Coordinate::Xw, 0.104116}}};
const Scene kFallbackScene = {reference_terms(600),
                              {{detail::Coordinate::Yw, 1.2e154}}};

using TermSearch = groundcam::SearchResult (*)(const detail::ChainTerms&,
                                               detail::Coordinate, double,
                                               double, double, double,
                                               const groundcam::SearchOptions&);

void time_terms(benchmark::State& state, const Scene& scene, TermSearch search,
                unsigned threads) {
  groundcam::SearchOptions options;
  options.threads = threads;
  for (const TermLine& l : scene.lines) {
    if (search(scene.t, l.c, l.val, 0, 1280, 960, options) !=
        detail::exhaustive_search(scene.t, l.c, l.val, 0, 1280, 960, {})) {
      state.SkipWithError("the search differs from the full scan");
      return;
    }
  }
  std::size_t points = 0;
  for (auto _ : state) {
    points = 0;
    for (const TermLine& l : scene.lines) {
      auto r = search(scene.t, l.c, l.val, 0, 1280, 960, options);
      points += r.first.size();
      benchmark::DoNotOptimize(r);
    }
  }
  report(state, scene.lines.size(), points);
}

void BM_ZoneExhaustive(benchmark::State& s) {
  time_terms(s, kZoneScene, detail::exhaustive_search, 1);
}
void BM_ZoneBanded(benchmark::State& s) {
  time_terms(s, kZoneScene, detail::iso_line_search, 1);
}
void BM_MetreZoneExhaustive(benchmark::State& s) {
  time_terms(s, kMetreScene, detail::exhaustive_search, 1);
}
void BM_MetreZoneBanded(benchmark::State& s) {
  time_terms(s, kMetreScene, detail::iso_line_search, 1);
}
void BM_DenseExhaustive(benchmark::State& s) {
  time_terms(s, kDenseScene, detail::exhaustive_search, 1);
}
void BM_DenseBanded(benchmark::State& s) {
  time_terms(s, kDenseScene, detail::iso_line_search, 1);
}
void BM_VeryDenseExhaustive(benchmark::State& s) {
  time_terms(s, kVeryDenseScene, detail::exhaustive_search, 1);
}
void BM_VeryDenseBanded(benchmark::State& s) {
  time_terms(s, kVeryDenseScene, detail::iso_line_search, 1);
}
void BM_FallbackExhaustive(benchmark::State& s) {
  time_terms(s, kFallbackScene, detail::exhaustive_search, 1);
}
void BM_FallbackBanded(benchmark::State& s) {
  time_terms(s, kFallbackScene, detail::iso_line_search, 1);
}
// With threads (the argument; 0: the hardware's threads).
void BM_VeryDenseBandedThreads(benchmark::State& s) {
  time_terms(s, kVeryDenseScene, detail::iso_line_search,
             static_cast<unsigned>(s.range(0)));
}
void BM_ZoneBandedThreads(benchmark::State& s) {
  time_terms(s, kZoneScene, detail::iso_line_search,
             static_cast<unsigned>(s.range(0)));
}
void BM_FallbackBandedThreads(benchmark::State& s) {
  time_terms(s, kFallbackScene, detail::iso_line_search,
             static_cast<unsigned>(s.range(0)));
}

BENCHMARK(BM_ZoneExhaustive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoneBanded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MetreZoneExhaustive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MetreZoneBanded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseExhaustive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseBanded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VeryDenseExhaustive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VeryDenseBanded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FallbackExhaustive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FallbackBanded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VeryDenseBandedThreads)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ZoneBandedThreads)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FallbackBandedThreads)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
