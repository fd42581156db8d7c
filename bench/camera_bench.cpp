// The lens-free Camera's batches against the textbook ray-plane loop, on
// one thread and on the machine's threads, and the cost of points without
// an answer against points with one. 10^6 points each; "per_point" is the
// time per point.
//
// Before timing, each benchmark checks its batch once: element by element
// the doubles of the scalar calls (ground_point, pixel); for the reference
// camera also the ray-plane loop (ray_plane.h) on the same points, within
// the tolerances below; for the horizon camera that every point has an
// answer, or none has, as the benchmark says. A benchmark whose check fails
// reports an error and is not timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "blocks.h"
#include "groundcam/camera.h"
#include "ray_plane.h"

namespace {

using groundcam::Camera;

constexpr std::size_t kPoints = 1'000'000;
constexpr double kDegree = std::numbers::pi / 180;

// Ground points agree with the ray-plane loop within this fraction of
// their distance from the camera centre; pixels within this many pixels.
constexpr double kGroundTolerance = 1e-12;
constexpr double kPixelTolerance = 1e-9;

const Camera& reference() {
  static const Camera c = Camera::from_file(REFERENCE_CAMERA);
  return c;
}

// A wide camera (focal length 800 pixels) 4.5 ground units up, looking 10
// degrees down: its horizon crosses the 1280 x 960 frame at row y = 619.3,
// so that the frame holds pixels far below it, far above it, and next to
// it.
const Camera& horizon_camera() {
  static const Camera c = Camera::from_pose({641.5, 478.25, 2.4, 0.003, 0.003},
                                            {4.5, 10 * kDegree, 20 * kDegree});
  return c;
}
struct Points {
  std::vector<double> u, v;
  explicit Points(std::size_t n = 0) : u(n), v(n) {}
  std::size_t size() const { return u.size(); }
};

// n pixels drawn uniformly from [0, width) x [y0, y1).
Points uniform_pixels(std::size_t n, double width, double y0, double y1, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> ux(0, width), uy(y0, y1);
  Points p(n);
  for (std::size_t i = 0; i < n; ++i) {
    p.u[i] = ux(rng);
    p.v[i] = uy(rng);
  }
  return p;
}

Points ground_of(const Camera& cam, const Points& px) {
  Points g(px.size());
  cam.ground_points(px.u, px.v, g.u, g.v, 1);
  return g;
}

// Element i from a or b, each with probability one half.
Points mixed(const Points& a, const Points& b, unsigned seed) {
  std::mt19937_64 rng(seed);
  Points m(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const bool first = (rng() & 1) != 0;
    m.u[i] = first ? a.u[i] : b.u[i];
    m.v[i] = first ? a.v[i] : b.v[i];
  }
  return m;
}

// ---- The inputs -------------------------------------------------------------

// 10^6 pixels spread over the reference camera's frame (all of it sees the
// ground: its horizon lies at y = 1603), and their ground points.
const Points& frame_pixels() {
  static const Points p = uniform_pixels(kPoints, 1280, 0, 960, 1);
  return p;
}
const Points& frame_ground() {
  static const Points g = ground_of(reference(), frame_pixels());
  return g;
}

// The horizon camera: pixels well below its horizon (rows 0 to 560), well
// above it (rows 680 to 960), and half of each at random; and pixels within
// 60 rows below it and above it, where the batch forms the depth of a line
// of sight again with compensated products.
const Points& seen_pixels() {
  static const Points p = uniform_pixels(kPoints, 1280, 0, 560, 2);
  return p;
}
const Points& sky_pixels() {
  static const Points p = uniform_pixels(kPoints, 1280, 680, 960, 3);
  return p;
}
const Points& mixed_pixels() {
  static const Points p = mixed(seen_pixels(), sky_pixels(), 4);
  return p;
}
const Points& near_seen_pixels() {
  static const Points p = uniform_pixels(kPoints, 1280, horizon_camera().horizon_y() - 60,
                                         horizon_camera().horizon_y() - 0.5, 6);
  return p;
}
const Points& near_sky_pixels() {
  static const Points p = uniform_pixels(kPoints, 1280, horizon_camera().horizon_y() + 0.5,
                                         horizon_camera().horizon_y() + 60, 7);
  return p;
}

// Ground points in front of the horizon camera (those of seen_pixels), the
// same turned by a half turn about the point below the camera (behind it),
// and half of each.
const Points& front_ground() {
  static const Points g = ground_of(horizon_camera(), seen_pixels());
  return g;
}
const Points& behind_ground() {
  static const Points b = [] {
    const groundcam::Pose p = horizon_camera().pose();
    const Points& f = front_ground();
    Points g(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
      g.u[i] = 2 * p.x0 - f.u[i];
      g.v[i] = 2 * p.y0 - f.v[i];
    }
    return g;
  }();
  return b;
}
const Points& mixed_ground() {
  static const Points g = mixed(front_ground(), behind_ground(), 5);
  return g;
}

// ---- Checks -------------------------------------------------------------------

enum class Op { kGround, kPixel };

Points batch(const Camera& cam, Op op, const Points& in, unsigned threads) {
  Points out(in.size());
  if (op == Op::kGround) {
    cam.ground_points(in.u, in.v, out.u, out.v, threads);
  } else {
    cam.pixels(in.u, in.v, out.u, out.v, threads);
  }
  return out;
}

// An empty string when the batch on `threads` threads gives the scalar
// calls' doubles at every element; otherwise what differs.
std::string against_scalar(const Camera& cam, Op op, const Points& in, unsigned threads) {
  const Points out = batch(cam, op, in, threads);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto [s, t] =
        op == Op::kGround ? cam.ground_point(in.u[i], in.v[i]) : cam.pixel(in.u[i], in.v[i]);
    if (std::memcmp(&s, &out.u[i], sizeof s) != 0 || std::memcmp(&t, &out.v[i], sizeof t) != 0) {
      return "element " + std::to_string(i) + " differs from the scalar call";
    }
  }
  return {};
}

// An empty string when every element has an answer (answered = 1), none
// has (0), or between 45 and 55 % have (-1).
std::string answers(const Camera& cam, Op op, const Points& in, int answered) {
  const Points out = batch(cam, op, in, 1);
  std::size_t count = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const bool has = !std::isnan(out.u[i]) && !std::isnan(out.v[i]);
    count += has ? 1 : 0;
    if (answered >= 0 && has != (answered == 1)) {
      return "element " + std::to_string(i) + (has ? " has an answer" : " has no answer");
    }
  }
  if (answered < 0 && !(count >= 0.45 * in.size() && count <= 0.55 * in.size())) {
    return std::to_string(count) + " elements of " + std::to_string(in.size()) +
           " have an answer, not about half";
  }
  return {};
}

// An empty string when the batch agrees with the ray-plane loop within the
// tolerances above.
std::string against_ray_plane(const Camera& cam, Op op, const Points& in) {
  const Points out = batch(cam, op, in, 1);
  Points ref(in.size());
  const ray_plane::Matrix3 M =
      op == Op::kGround ? ray_plane::pixel_to_ground(cam) : ray_plane::ground_to_pixel(cam);
  ray_plane::apply(M, in.u.data(), in.v.data(), ref.u.data(), ref.v.data(), in.size());
  const groundcam::Pose p = cam.pose();
  for (std::size_t i = 0; i < in.size(); ++i) {
    double tol = kPixelTolerance;
    if (op == Op::kGround) {
      const double dx = ref.u[i] - p.x0, dy = ref.v[i] - p.y0;
      tol = kGroundTolerance * std::sqrt(dx * dx + dy * dy + p.height * p.height);
    }
    if (!(std::fabs(out.u[i] - ref.u[i]) <= tol && std::fabs(out.v[i] - ref.v[i]) <= tol)) {
      return "element " + std::to_string(i) + " differs from the ray-plane loop beyond " +
             std::to_string(tol);
    }
  }
  return {};
}

// The first of the messages that is not empty, or an empty string.
std::string first(std::initializer_list<std::string> whys) {
  for (const std::string& w : whys) {
    if (!w.empty()) return w;
  }
  return {};
}

// False, the benchmark skipped with the message, when a check failed. Each
// benchmark keeps its checks' message in a static: they run once per
// process, not per repetition.
bool checked(benchmark::State& state, const std::string& why) {
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return false;
  }
  return true;
}

void per_point(benchmark::State& state, std::size_t n) {
  state.counters["per_point"] = benchmark::Counter(
      double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void time_batch(benchmark::State& state, const Camera& cam, Op op, const Points& in,
                unsigned threads) {
  Points out(in.size());
  for (auto _ : state) {
    if (op == Op::kGround) {
      cam.ground_points(in.u, in.v, out.u, out.v, threads);
    } else {
      cam.pixels(in.u, in.v, out.u, out.v, threads);
    }
    benchmark::DoNotOptimize(out.u.data());
    benchmark::DoNotOptimize(out.v.data());
    benchmark::ClobberMemory();
  }
  per_point(state, in.size());
}

void time_ray_plane(benchmark::State& state, const ray_plane::Matrix3& M, const Points& in) {
  Points out(in.size());
  for (auto _ : state) {
    ray_plane::apply(M, in.u.data(), in.v.data(), out.u.data(), out.v.data(), in.size());
    benchmark::DoNotOptimize(out.u.data());
    benchmark::DoNotOptimize(out.v.data());
    benchmark::ClobberMemory();
  }
  per_point(state, in.size());
}

// ---- Lens-free batches against the ray-plane loop, one thread -----------------

// The reference camera's batches against the scalar calls and the
// ray-plane loop, once; the ray-plane benchmarks share the check.
const std::string& frame_check(Op op) {
  static const std::string ground = first(
      {against_scalar(reference(), Op::kGround, frame_pixels(), 1),
       against_ray_plane(reference(), Op::kGround, frame_pixels())});
  static const std::string pixel = first(
      {against_scalar(reference(), Op::kPixel, frame_ground(), 1),
       against_ray_plane(reference(), Op::kPixel, frame_ground())});
  return op == Op::kGround ? ground : pixel;
}

void BM_RayPlaneGroundPoints(benchmark::State& state) {
  if (!checked(state, frame_check(Op::kGround))) return;
  time_ray_plane(state, ray_plane::pixel_to_ground(reference()), frame_pixels());
}

void BM_GroundPoints(benchmark::State& state) {
  if (!checked(state, frame_check(Op::kGround))) return;
  time_batch(state, reference(), Op::kGround, frame_pixels(), 1);
}

void BM_RayPlanePixels(benchmark::State& state) {
  if (!checked(state, frame_check(Op::kPixel))) return;
  time_ray_plane(state, ray_plane::ground_to_pixel(reference()), frame_ground());
}

void BM_Pixels(benchmark::State& state) {
  if (!checked(state, frame_check(Op::kPixel))) return;
  time_batch(state, reference(), Op::kPixel, frame_ground(), 1);
}

// ---- Threads: the same batches on N threads (0: all the machine's) ---------------

// The scalar check on each thread count, once.
const std::string& threads_check(Op op, unsigned threads) {
  static std::map<std::pair<int, unsigned>, std::string> done;
  const auto key = std::make_pair(static_cast<int>(op), threads);
  auto it = done.find(key);
  if (it == done.end()) {
    const Points& in = op == Op::kGround ? frame_pixels() : frame_ground();
    it = done.emplace(key, against_scalar(reference(), op, in, threads)).first;
  }
  return it->second;
}

unsigned thread_count(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  state.counters["threads"] = n == 0 ? groundcam::detail::usable_threads() : n;
  return n;
}

// The ray-plane loop on the library's own block runner (the batches'
// threads, started per call): what 10^6 points on N threads can cost at
// least on this machine. Checked once: the one-thread loop's doubles.
std::string blocks_check() {
  const ray_plane::Matrix3 M = ray_plane::pixel_to_ground(reference());
  const Points& in = frame_pixels();
  Points one(in.size()), all(in.size());
  ray_plane::apply(M, in.u.data(), in.v.data(), one.u.data(), one.v.data(), in.size());
  groundcam::detail::in_blocks(in.size(), 0, [&](std::size_t b, std::size_t e) {
    ray_plane::apply(M, in.u.data() + b, in.v.data() + b, all.u.data() + b, all.v.data() + b,
                     e - b);
  });
  const bool same = std::memcmp(one.u.data(), all.u.data(), in.size() * sizeof(double)) == 0 &&
                    std::memcmp(one.v.data(), all.v.data(), in.size() * sizeof(double)) == 0;
  return same ? std::string() : "the threads' blocks differ from one thread's loop";
}

void BM_RayPlaneGroundPointsThreads(benchmark::State& state) {
  static const std::string why = first({frame_check(Op::kGround), blocks_check()});
  if (!checked(state, why)) return;
  const unsigned threads = thread_count(state);
  const ray_plane::Matrix3 M = ray_plane::pixel_to_ground(reference());
  const Points& in = frame_pixels();
  Points out(in.size());
  for (auto _ : state) {
    groundcam::detail::in_blocks(in.size(), threads, [&](std::size_t b, std::size_t e) {
      ray_plane::apply(M, in.u.data() + b, in.v.data() + b, out.u.data() + b, out.v.data() + b,
                       e - b);
    });
    benchmark::DoNotOptimize(out.u.data());
    benchmark::DoNotOptimize(out.v.data());
    benchmark::ClobberMemory();
  }
  per_point(state, in.size());
}

void BM_GroundPointsThreads(benchmark::State& state) {
  const unsigned threads = thread_count(state);
  const Camera& cam = reference();
  const Points& in = frame_pixels();
  if (!checked(state, threads_check(Op::kGround, threads))) return;
  time_batch(state, cam, Op::kGround, in, threads);
}

void BM_PixelsThreads(benchmark::State& state) {
  const unsigned threads = thread_count(state);
  const Camera& cam = reference();
  const Points& in = frame_ground();
  if (!checked(state, threads_check(Op::kPixel, threads))) return;
  time_batch(state, cam, Op::kPixel, in, threads);
}

// ---- Points without an answer against points with one, one thread -------------

// answered: 1 every point has an answer, 0 none has, -1 about half.
std::string answers_check(Op op, const Points& in, int answered) {
  const Camera& cam = horizon_camera();
  return first({against_scalar(cam, op, in, 1), answers(cam, op, in, answered)});
}

void time_answers(benchmark::State& state, Op op, const Points& in, const std::string& why) {
  if (!checked(state, why)) return;
  time_batch(state, horizon_camera(), op, in, 1);
}

void BM_GroundPointsSeen(benchmark::State& state) {
  static const std::string why = answers_check(Op::kGround, seen_pixels(), 1);
  time_answers(state, Op::kGround, seen_pixels(), why);
}
void BM_GroundPointsSky(benchmark::State& state) {
  static const std::string why = answers_check(Op::kGround, sky_pixels(), 0);
  time_answers(state, Op::kGround, sky_pixels(), why);
}
void BM_GroundPointsMixed(benchmark::State& state) {
  static const std::string why = answers_check(Op::kGround, mixed_pixels(), -1);
  time_answers(state, Op::kGround, mixed_pixels(), why);
}
void BM_GroundPointsNearSeen(benchmark::State& state) {
  static const std::string why = answers_check(Op::kGround, near_seen_pixels(), 1);
  time_answers(state, Op::kGround, near_seen_pixels(), why);
}
void BM_GroundPointsNearSky(benchmark::State& state) {
  static const std::string why = answers_check(Op::kGround, near_sky_pixels(), 0);
  time_answers(state, Op::kGround, near_sky_pixels(), why);
}
void BM_PixelsFront(benchmark::State& state) {
  static const std::string why = answers_check(Op::kPixel, front_ground(), 1);
  time_answers(state, Op::kPixel, front_ground(), why);
}
void BM_PixelsBehind(benchmark::State& state) {
  static const std::string why = answers_check(Op::kPixel, behind_ground(), 0);
  time_answers(state, Op::kPixel, behind_ground(), why);
}
void BM_PixelsMixed(benchmark::State& state) {
  static const std::string why = answers_check(Op::kPixel, mixed_ground(), -1);
  time_answers(state, Op::kPixel, mixed_ground(), why);
}

}  // namespace

BENCHMARK(BM_RayPlaneGroundPoints)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroundPoints)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RayPlanePixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RayPlaneGroundPointsThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GroundPointsThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PixelsThreads)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroundPointsSeen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroundPointsSky)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroundPointsMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroundPointsNearSeen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroundPointsNearSky)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixelsFront)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixelsBehind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixelsMixed)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
