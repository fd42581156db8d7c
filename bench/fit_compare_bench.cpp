// The pose fit against the tools a user would reach for instead, on the same
// problems in the same run: the 18 points of the bundled sample and 10^4
// points, height, depression and bearing fitted (bench/fit_scipy.py times
// scipy's least_squares on these very problems); a camera with a
// wide-angle lens, 54 points, six values (height, depression, bearing, site
// position and roll, the defaults) against cv::solvePnP followed by
// cv::solvePnPRefineLM; and the calibration tool's whole process on the
// sample without a photo.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "groundcam/camera.h"
#include "groundcam/fit.h"

// POSIX has the program declare environ itself; posix_spawn below passes it on, so the tool starts
// with this process's environment.
extern char** environ;

namespace {

using groundcam::ControlPoint;

double deg(double d) { return d * std::numbers::pi / 180; }

// The focal length is 6 / 0.003 = 2000 pixels, with the principal point at the centre of the 1280
// x 960 frame.
const groundcam::Intrinsics kReference{640, 480, 6, 0.003, 0.003, 1280, 960};

// The bundled sample: name,col,row,Xw,Yw.
std::vector<ControlPoint> sample() {
  std::ifstream in(SOURCE_DIR "/data/sample-points.csv");
  std::string line;
  // Drops the header row, whose column titles std::stod could not convert.
  std::getline(in, line);
  std::vector<ControlPoint> pts;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string name, col, row, X, Y;
    std::getline(s, name, ',');
    std::getline(s, col, ',');
    std::getline(s, row, ',');
    std::getline(s, X, ',');
    std::getline(s, Y, ',');
    // The file counts rows down from the top, while a control point's y runs up from the bottom:
    // row 200 becomes y = 760. The 960 must stay equal to the frame height in kReference. The name
    // is read only to get past its column.
    pts.push_back({std::stod(col), 960 - std::stod(row), std::stod(X), std::stod(Y)});
  }
  return pts;
}

std::vector<ControlPoint> scene(const groundcam::Camera& cam, int n, double sigma) {
  // The fixed seed gives the same points on each run, and gives both lens benchmarks the same
  // problem.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> ux(20, cam.width() - 20), uy(20, cam.height() - 20);
  std::normal_distribution<double> noise(0, sigma);
  std::vector<ControlPoint> pts;
  // Draws until n pixels have hit the ground, so the camera must see ground somewhere within the
  // 20-pixel margin; otherwise the loop would not end.
  while (static_cast<int>(pts.size()) < n) {
    const double x = ux(rng), y = uy(rng);
    if (!cam.sees_ground(x, y)) continue;
    const auto [X, Y] = cam.ground_point(x, y);
    // The noise goes on the pixel computed forward from the ground point, not on the drawn one, so
    // an error in inverting the lens does not add to the noise.
    const auto [px, py] = cam.pixel(X, Y);
    pts.push_back({px + noise(rng), py + noise(rng), X, Y});
  }
  return pts;
}

groundcam::FitOptions three_values() {
  groundcam::FitOptions o;
  o.fit_position = false;
  o.fit_roll = false;
  return o;
}

void BM_Sample18ThreeValues(benchmark::State& state) {
  const auto pts = sample();
  const auto o = three_values();
  for (auto _ : state) benchmark::DoNotOptimize(groundcam::fit_pose(kReference, pts, o));
}

void BM_TenThousandThreeValues(benchmark::State& state) {
  // The angles are in radians: about 29.3 degrees of depression and 13.0 of bearing.
  const groundcam::Camera truth =
      groundcam::Camera::from_pose(kReference, {600, 0.5116582, 0.2267398});
  const auto pts = scene(truth, 10000, 0.5);
  const auto o = three_values();
  for (auto _ : state) benchmark::DoNotOptimize(groundcam::fit_pose(kReference, pts, o));
}

// The wide-angle lens of data/sample-intrinsics.yml, mounted with a roll.
groundcam::Intrinsics wide() {
  groundcam::Intrinsics in =
      groundcam::Intrinsics::from_pixels(812.4375, 810.8125, 641.2890625, 478.6640625, 1280, 960);
  in.k1 = -0.2871;
  in.k2 = 0.0932;
  in.p1 = 0.00071;
  in.p2 = -0.00042;
  in.k3 = -0.0128;
  return in;
}

// A lens fit whose roll has to be found: the points are drawn through a copy of the lens rolled by
// 4 degrees, while the known intrinsics handed to the solvers keep no roll.
struct LensProblem {
  groundcam::Intrinsics known = wide();
  std::vector<ControlPoint> pts;
  LensProblem() {
    groundcam::Intrinsics in = wide();
    in.roll = deg(4);
    pts = scene(groundcam::Camera::from_pose(in, {4.5, deg(35), deg(20), 3, -2}), 54, 0.3);
  }
};

void BM_Lens54SixValues(benchmark::State& state) {
  const LensProblem p;
  groundcam::FitOptions o;
  o.pixel_sigma = 0.3;
  // Checks that the default options really fit six values, since solvePnP also solves for six
  // (three of rotation, three of translation) and the two times are meant to be compared.
  if (groundcam::fit_pose(p.known, p.pts, o).names.size() != 6) {
    state.SkipWithError("not the six-value fit");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(groundcam::fit_pose(p.known, p.pts, o));
}

void BM_Lens54SolvePnPRefineLM(benchmark::State& state) {
  const LensProblem p;
  const groundcam::Intrinsics& in = p.known;
  // OpenCV's image y runs down, so the principal point is flipped with height - v0, just as the
  // image points are below: in a 960-row frame, y = 700 becomes row 260.
  const cv::Matx33d K(in.f / in.dx, 0, in.u0, 0, in.f / in.dy, in.height - in.v0, 0, 0, 1);
  // OpenCV expects this order, with k3 after the two tangential terms.
  const cv::Vec<double, 5> dist(in.k1, in.k2, in.p1, in.p2, in.k3);
  std::vector<cv::Point3d> world;
  std::vector<cv::Point2d> image;
  for (const ControlPoint& q : p.pts) {
    world.emplace_back(q.Xw, q.Yw, 0);
    image.emplace_back(q.x, in.height - q.y);
  }
  for (auto _ : state) {
    // Both vectors start afresh in each iteration. solvePnP fills them without a prior guess, and
    // solvePnPRefineLM then improves them in place, so the order of the two calls matters.
    cv::Vec3d rvec, tvec;
    cv::solvePnP(world, image, K, dist, rvec, tvec);
    cv::solvePnPRefineLM(world, image, K, dist, rvec, tvec);
    benchmark::DoNotOptimize(rvec);
    benchmark::DoNotOptimize(tvec);
  }
}

// The tool as a user runs it: its whole process, start-up included, the
// report to /dev/null.
void BM_CalibrateProcessSample(benchmark::State& state) {
  const std::string points = SOURCE_DIR "/data/sample-points.csv";
  const std::string intrinsics = SOURCE_DIR "/data/reference-camera.cfg";
  std::vector<std::string> args{CALIBRATE, points, "--intrinsics", intrinsics};
  std::vector<char*> argv;
  // The pointers refer to the strings inside args, so args must outlive the loop and not be
  // changed after this. The null pointer ends the list, as posix_spawn requires.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Redirects only standard output; the tool's error messages still reach the terminal.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start the tool");
      // Leaves by break rather than return, so that the file actions are still destroyed below.
      break;
    }
    // Waiting inside the loop makes the time run to the tool's exit and reaps each child before
    // the next one starts.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit code has a meaning only after a normal exit, so WIFEXITED is tested first; a tool
    // killed by a signal counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the tool failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&fa);
}

BENCHMARK(BM_Sample18ThreeValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenThousandThreeValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lens54SixValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lens54SolvePnPRefineLM)->Unit(benchmark::kMillisecond);
// Read the wall time here: the CPU time covers this process, not the child's work.
BENCHMARK(BM_CalibrateProcessSample)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
