// The tracker end to end on 10^6 detections: MOTChallenge text in, the
// tracked CSV out, on one thread, as a program reading standard input in
// 64 KiB pieces and writing each piece's output. Synthetic traffic through
// the 1920 x 1080 lens camera of the tests: vehicles on straight paths, two
// new ones every frame, each on screen for up to 5 s at 30 fps (about 160
// at once), boxes with 0.5 px noise written to 2 decimals as detectors
// write them. Per smoothing: none (the forward filter only, the
// program's default), over the whole track, with a lag of 30 detections;
// each with the constant-velocity model (turn:0) and the coordinated turn
// (turn:10, 0.1 rad/s^2, the default model). Also the
// table (track_into) on the same detections as columns, with the default
// options (the coordinated turn): what the Python module runs. Checked
// once before timing: every row is tracked, none bad, the stream's
// smoothed speeds sum to the table's. And the two models' filter and
// smoother steps alone, per detection, on noisy arcs of 150 detections.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "groundcam/track.h"
#include "track_kalman.h"
#include "traffic.h"

namespace {

constexpr double kFps = 30;

struct Data {
  std::string mot;
  std::vector<double> time, col, row;
  std::vector<std::int64_t> id;
};

const Data& data() {
  static const Data d = [] {
    const auto cam = traffic::road_camera();
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> across(-6, 6), along(10, 20), angle(-3.1, 3.1),
        speed(3, 15);
    std::vector<traffic::Vehicle> vehicles;
    const int frames = 6300;
    for (int f = 1; f <= frames; ++f) {
      for (int k = 0; k < 2; ++k) {
        vehicles.push_back({2 * f + k, false, along(rng), across(rng), angle(rng), 0, 0, 0, 0,
                            speed(rng), f, f + 149, 60, 40});
      }
    }
    Data out;
    auto rows = traffic::rows(cam, vehicles, kFps, 0.5, 3);
    // The columns as the text gives them.
    for (auto& r : rows) {
      for (double* v : {&r.left, &r.top, &r.width, &r.height}) *v = std::round(*v * 100) / 100;
    }
    out.mot = traffic::mot(rows, 2);
    for (const auto& r : rows) {
      out.time.push_back(r.frame);
      out.id.push_back(r.id);
      const auto a = groundcam::anchor_of(groundcam::Anchor::kBottomCentre, r.left, r.top,
                                          r.width, r.height);
      out.col.push_back(a[0]);
      out.row.push_back(a[1]);
    }
    return out;
  }();
  return d;
}

groundcam::TrackOptions options(groundcam::Smoothing s) {
  groundcam::TrackOptions o;
  o.fps = kFps;
  o.pixel_sigma = 0.5;
  o.smoothing = s;
  return o;
}

// Runs the CSV tracker over the text; the bytes written.
std::size_t run_csv(const std::string& text, const groundcam::TrackOptions& o,
                    std::string* keep = nullptr) {
  const auto cam = traffic::road_camera();
  groundcam::CsvTracker t(cam, o);
  std::size_t written = 0;
  constexpr std::size_t kPiece = 1 << 16;
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    t.feed(std::string_view(text).substr(at, kPiece));
    written += t.output().size();
    if (keep) *keep += t.output();
    benchmark::DoNotOptimize(t.output().data());
    t.output().clear();
  }
  t.finish();
  written += t.output().size();
  if (keep) *keep += t.output();
  if (t.bad_rows() != 0) return 0;
  return written;
}

void BM_CsvEndToEnd(benchmark::State& state) {
  const Data& d = data();
  const auto s = static_cast<groundcam::Smoothing>(state.range(0));
  groundcam::TrackOptions o = options(s);
  o.lag = 30;
  o.turn = 0.01 * static_cast<double>(state.range(1));
  // Checked once: every row out, and (whole tracks) the smoothed speeds the
  // table's.
  std::string out;
  if (run_csv(d.mot, o, &out) == 0) {
    state.SkipWithError("bad rows in the synthetic input");
    return;
  }
  const auto lines = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
  if (lines != d.id.size() + 1) {
    state.SkipWithError("not every detection came out");
    return;
  }
  if (s == groundcam::Smoothing::kTrack) {
    const auto table = groundcam::track_table(traffic::road_camera(), d.time, d.id, d.col, d.row,
                                              true, o);
    double sum = 0, want = 0;
    std::size_t start = out.find('\n') + 1;
    while (start < out.size()) {
      const std::size_t nl = out.find('\n', start);
      std::size_t k = out.rfind(',', nl - 1);
      k = out.rfind(',', k - 1);
      k = out.rfind(',', k - 1);
      k = out.rfind(',', k - 1);  // speed,speed_sigma,heading,heading_sigma
      sum += std::strtod(out.c_str() + k + 1, nullptr);
      start = nl + 1;
    }
    for (double v : table.speed)
      if (!std::isnan(v)) want += v;
    if (std::fabs(sum - want) > 1e-9 * want) {
      state.SkipWithError("the stream's speeds differ from the table's");
      return;
    }
  }
  std::size_t bytes = 0;
  for (auto _ : state) bytes += run_csv(d.mot, o);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * d.id.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.mot.size()));
  state.counters["out_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CsvEndToEnd)
    ->Args({static_cast<int>(groundcam::Smoothing::kNone), 0})
    ->Args({static_cast<int>(groundcam::Smoothing::kTrack), 0})
    ->Args({static_cast<int>(groundcam::Smoothing::kLag), 0})
    ->Args({static_cast<int>(groundcam::Smoothing::kNone), 10})
    ->Args({static_cast<int>(groundcam::Smoothing::kLag), 10})
    ->Args({static_cast<int>(groundcam::Smoothing::kTrack), 10})
    ->ArgNames({"smoothing", "turn"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Table(benchmark::State& state) {
  const Data& d = data();
  const auto cam = traffic::road_camera();
  const auto o = options(groundcam::Smoothing::kTrack);
  for (auto _ : state) {
    auto t = groundcam::track_table(cam, d.time, d.id, d.col, d.row, true, o);
    benchmark::DoNotOptimize(t.speed.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * d.id.size()));
}
BENCHMARK(BM_Table)->Unit(benchmark::kMillisecond)->UseRealTime();

// The filter and smoother steps alone: 2000 arcs of 150 positions at 30 Hz
// (a bend of 20 m radius, 2 cm noise), filtered and smoothed per arc, the
// time per detection; model 0 constant velocity, 1 the coordinated turn.
void BM_Kalman(benchmark::State& state) {
  namespace kd = groundcam::track_detail;
  const bool turn = state.range(0) == 1;
  constexpr int kSteps = 150, kArcs = 2000;
  const double T = 1.0 / kFps, q = 0.0625, qw = 0.01;
  const double R[3] = {4e-4, 0, 4e-4};
  std::mt19937_64 rng(3);
  std::normal_distribution<double> noise(0, 0.02);
  std::vector<double> zx(kSteps * kArcs), zy(kSteps * kArcs);
  for (int a = 0; a < kArcs; ++a)
    for (int k = 0; k < kSteps; ++k) {
      const double phi = 0.3 * k * T + a;
      zx[a * kSteps + k] = 20 * std::cos(phi) + noise(rng);
      zy[a * kSteps + k] = 20 * std::sin(phi) + noise(rng);
    }
  std::vector<kd::State> f(kSteps), sm(kSteps);
  std::vector<kd::TurnGain> gains(kSteps);
  for (auto _ : state) {
    for (int a = 0; a < kArcs; ++a) {
      const double* x = &zx[a * kSteps];
      const double* y = &zy[a * kSteps];
      kd::State s{};
      s.x[0] = x[0];
      s.x[1] = y[0];
      s.P[0][0] = s.P[1][1] = R[0];
      if (turn) {
        s.start = true;
        f[0] = s;
        kd::start_turn(s, T, x[1], y[1], R, 1.0);
        f[1] = s;
        for (int k = 2; k < kSteps; ++k) {
          const double h0 = s.x[3];
          kd::predict_turn(s, T, q, qw);
          kd::update_turn(s, x[k], y[k], R[0], R[1], R[2]);
          kd::turn_direction(s, h0);
          f[k] = s;
        }
        sm[kSteps - 1] = f[kSteps - 1];
        for (int k = 0; k + 1 < kSteps; ++k) kd::turn_gain(f[k], T, q, qw, gains[k]);
        for (int k = kSteps - 1; k-- > 0;) kd::smooth_step_turn(f[k], gains[k], sm[k + 1], T, sm[k]);
      } else {
        s.P[2][2] = s.P[3][3] = 400;
        f[0] = s;
        for (int k = 1; k < kSteps; ++k) {
          kd::predict(s, T, q);
          kd::update<4>(s, x[k], y[k], R[0], R[1], R[2]);
          f[k] = s;
        }
        sm[kSteps - 1] = f[kSteps - 1];
        for (int k = kSteps - 1; k-- > 0;) kd::smooth_step(f[k], sm[k + 1], T, q, sm[k]);
      }
      benchmark::DoNotOptimize(sm[0].x[2]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSteps * kArcs);
}
BENCHMARK(BM_Kalman)->Arg(0)->Arg(1)->ArgName("turn")->Unit(benchmark::kMillisecond);

}  // namespace

// TRACK_BENCH_INPUT=PATH: writes the MOTChallenge text timed here to PATH
// first (bench/track_python_bench.py times the Python module on it).
int main(int argc, char** argv) {
  if (const char* path = std::getenv("TRACK_BENCH_INPUT")) {
    std::FILE* f = std::fopen(path, "wb");
    const std::string& text = data().mot;
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "track_bench: cannot write %s\n", path);
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
