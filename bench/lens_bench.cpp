// The cost of the lens in the batches: ground_points over 10^6 pixels of a
// 1280 x 960 frame, all seeing the ground, and pixels of their ground
// points, through cameras that differ only in roll and distortion, on one
// thread. "per_point" is the time per point.
//
// Before timing, each benchmark checks once that the batch gives the
// scalar calls' doubles at every element, that every element has an
// answer, and that the answers lead back: pixel(ground_point(p)) lies
// within 1e-6 pixels of p, ground_point(pixel(P)) within 1e-9 of P's
// distance from the camera centre.
//
// BM_MakeCamera times making each camera (Camera::from_pose); with a lens,
// its table for pixel to ground is made on the first ground point, which
// BM_FirstGroundPoint times.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "groundcam/camera.h"

namespace {

using groundcam::Camera;
using groundcam::Intrinsics;

constexpr double kDegree = std::numbers::pi / 180;
constexpr double kPixelTolerance = 1e-6;
constexpr double kGroundTolerance = 1e-9;

enum class Lens { kNone, kRoll, kModerate, kStrong, kRational, kFisheye };

// The wide camera of the lens tests (focal length 800 pixels), its axis 45
// degrees down, 4.5 ground units up, with the given lens:
//   none      no roll, no distortion: the lens-free batch
//   roll      roll 5 degrees, no distortion
//   moderate  roll 5 degrees, k1 = -0.12, k2 = 0.03, p1 = 0.001,
//             p2 = -0.0008, k3 = -0.003 (radial factor 0.907 at r = 1,
//             the frame's corner without the lens)
//   strong    roll -2 degrees, k1 = -0.4, k2 = 0.12, p1 = 0.0005,
//             p2 = -0.0003, k3 = -0.01 (radial factor 0.71 at r = 1)
//   rational  roll 5 degrees, the rational model: k1 = 1.8, k2 = 0.9,
//             p1 = 0.001, p2 = -0.0008, k3 = 0.05, k4 = 2.1, k5 = 1.4,
//             k6 = 0.2 (radial factor 0.81 at r = 1)
//   fisheye   roll 5 degrees, the fisheye model, its focal length 600
//             pixels (f = 1.8): k1 = 0.03, k2 = -0.008, k3 = 0.001,
//             k4 = -0.0001; the frame's corners 72 degrees from the axis,
//             which looks 89 degrees down (the whole frame sees the ground)
Camera camera(Lens lens) {
  Intrinsics in{641.5, 478.25, 2.4, 0.003, 0.003};
  switch (lens) {
    case Lens::kNone:
      break;
    case Lens::kRoll:
      in.roll = 5 * kDegree;
      break;
    case Lens::kModerate:
      in.roll = 5 * kDegree;
      in.k1 = -0.12;
      in.k2 = 0.03;
      in.p1 = 0.001;
      in.p2 = -0.0008;
      in.k3 = -0.003;
      break;
    case Lens::kStrong:
      in.roll = -2 * kDegree;
      in.k1 = -0.4;
      in.k2 = 0.12;
      in.p1 = 0.0005;
      in.p2 = -0.0003;
      in.k3 = -0.01;
      break;
    case Lens::kRational:
      in.roll = 5 * kDegree;
      in.model = groundcam::LensModel::rational;
      in.k1 = 1.8;
      in.k2 = 0.9;
      in.p1 = 0.001;
      in.p2 = -0.0008;
      in.k3 = 0.05;
      in.k4 = 2.1;
      in.k5 = 1.4;
      in.k6 = 0.2;
      break;
    case Lens::kFisheye:
      in.roll = 5 * kDegree;
      in.f = 1.8;
      in.model = groundcam::LensModel::fisheye;
      in.k1 = 0.03;
      in.k2 = -0.008;
      in.k3 = 0.001;
      in.k4 = -0.0001;
      break;
  }
  // The fisheye looks steeply down, so that its whole frame sees the ground.
  const double depression = lens == Lens::kFisheye ? 89 * kDegree : 45 * kDegree;
  return Camera::from_pose(in, {4.5, depression, 20 * kDegree});
}

struct Points {
  std::vector<double> u, v;
  explicit Points(std::size_t n = 0) : u(n), v(n) {}
  std::size_t size() const { return u.size(); }
};

// 1000 x 1000 pixels: every column of the frame, edges included, and the
// rows of its middle 90 %, which every camera here sees on the ground.
const Points& frame_pixels() {
  static const Points p = [] {
    Points q;
    for (int i = 0; i < 1000; ++i) {
      for (int j = 0; j < 1000; ++j) {
        q.u.push_back(i * (1280.0 / 999));
        q.v.push_back(48 + j * (864.0 / 999));
      }
    }
    return q;
  }();
  return p;
}

// What one camera's benchmarks use: the camera, and the ground points of
// the frame's pixels through it (the input of its pixels batch).
struct Case {
  Camera cam;
  Points ground;
  explicit Case(Lens lens) : cam(camera(lens)), ground(frame_pixels().size()) {
    const Points& px = frame_pixels();
    cam.ground_points(px.u, px.v, ground.u, ground.v, 1);
  }
};

const Case& the_case(Lens lens) {
  static std::map<Lens, Case> cases;
  auto it = cases.find(lens);
  if (it == cases.end()) it = cases.emplace(lens, Case(lens)).first;
  return it->second;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// An empty string when the checks above hold for the batch `ground`
// (ground_points of the frame's pixels, else pixels of their ground points).
std::string check(Lens lens, bool ground) {
  const Case& c = the_case(lens);
  const Points& in = ground ? frame_pixels() : c.ground;
  Points out(in.size());
  if (ground) {
    c.cam.ground_points(in.u, in.v, out.u, out.v, 1);
  } else {
    c.cam.pixels(in.u, in.v, out.u, out.v, 1);
  }
  const groundcam::Pose pose = c.cam.pose();
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::string at = "element " + std::to_string(i);
    const auto [s, t] = ground ? c.cam.ground_point(in.u[i], in.v[i])
                               : c.cam.pixel(in.u[i], in.v[i]);
    if (!same_bits(s, out.u[i]) || !same_bits(t, out.v[i])) {
      return at + " differs from the scalar call";
    }
    if (std::isnan(s) || std::isnan(t)) return at + " has no answer";
    const auto [a, b] = ground ? c.cam.pixel(s, t) : c.cam.ground_point(s, t);
    double tol = kPixelTolerance;
    if (!ground) {
      const double dx = in.u[i] - pose.x0, dy = in.v[i] - pose.y0;
      tol = kGroundTolerance * std::sqrt(dx * dx + dy * dy + pose.height * pose.height);
    }
    if (!(std::fabs(a - in.u[i]) <= tol && std::fabs(b - in.v[i]) <= tol)) {
      return at + " does not lead back to its input";
    }
  }
  return {};
}

const std::string& checked_once(Lens lens, bool ground) {
  static std::map<std::pair<Lens, bool>, std::string> done;
  const auto key = std::make_pair(lens, ground);
  auto it = done.find(key);
  if (it == done.end()) it = done.emplace(key, check(lens, ground)).first;
  return it->second;
}

void time_batch(benchmark::State& state, Lens lens, bool ground) {
  const std::string& why = checked_once(lens, ground);
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  const Case& c = the_case(lens);
  const Points& in = ground ? frame_pixels() : c.ground;
  Points out(in.size());
  for (auto _ : state) {
    if (ground) {
      c.cam.ground_points(in.u, in.v, out.u, out.v, 1);
    } else {
      c.cam.pixels(in.u, in.v, out.u, out.v, 1);
    }
    benchmark::DoNotOptimize(out.u.data());
    benchmark::DoNotOptimize(out.v.data());
    benchmark::ClobberMemory();
  }
  state.counters["per_point"] =
      benchmark::Counter(double(in.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                benchmark::Counter::kInvert);
}

void BM_GroundPoints(benchmark::State& state, Lens lens) { time_batch(state, lens, true); }
void BM_Pixels(benchmark::State& state, Lens lens) { time_batch(state, lens, false); }

// Making the camera, without its table.
void BM_MakeCamera(benchmark::State& state, Lens lens) {
  for (auto _ : state) {
    Camera cam = camera(lens);
    benchmark::DoNotOptimize(&cam);
  }
}

// A new camera's first ground point: with a lens, its start for pixel to
// ground (the radial inverse's polynomial fitted and checked over a
// 1280 x 960 frame and its margin; for the fisheye its polynomials of
// theta, the cosine and the sine, fitted and checked) is made here.
void BM_FirstGroundPoint(benchmark::State& state, Lens lens) {
  for (auto _ : state) {
    const Camera cam = camera(lens);
    benchmark::DoNotOptimize(cam.ground_point(640, 300));
  }
}

BENCHMARK_CAPTURE(BM_MakeCamera, no_lens, Lens::kNone)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MakeCamera, moderate, Lens::kModerate)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MakeCamera, strong, Lens::kStrong)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MakeCamera, rational, Lens::kRational)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MakeCamera, fisheye, Lens::kFisheye)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FirstGroundPoint, no_lens, Lens::kNone)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FirstGroundPoint, moderate, Lens::kModerate)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FirstGroundPoint, fisheye, Lens::kFisheye)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GroundPoints, no_lens, Lens::kNone)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GroundPoints, roll, Lens::kRoll)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GroundPoints, moderate, Lens::kModerate)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GroundPoints, strong, Lens::kStrong)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GroundPoints, rational, Lens::kRational)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GroundPoints, fisheye, Lens::kFisheye)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pixels, no_lens, Lens::kNone)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pixels, roll, Lens::kRoll)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pixels, moderate, Lens::kModerate)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pixels, strong, Lens::kStrong)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pixels, rational, Lens::kRational)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pixels, fisheye, Lens::kFisheye)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
