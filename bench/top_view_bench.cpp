// The top view's compute against the image library's perspective warp with
// the ground homography, on one thread, for two 2000 x 2000 views of the
// reference camera's ground, every cell in front of the camera:
//   seen   600 x 600 ground units at 0.3 a cell, all inside the 1280 x 960
//          frame (x 700 to 1300, y -480 to 120)
//   zones  1800 x 1800 ground units at 0.9 a cell around the sample zones
//          (x 500 to 2300, y -1500 to 300), 43.5 % of them inside the frame
//
//   BM_TopViewMaps       top_view_maps alone (threads = 1)
//   BM_Remap             cv::remap of a 1280 x 960 BGR picture with maps
//                        made beforehand
//   BM_TopViewMapsRemap  both: the maps, then the remap
//   BM_WarpPerspective   cv::warpPerspective of the same picture to the
//                        same 2000 x 2000 output with the homography from
//                        the view's cells to the photo's pixels, built here
//                        from the camera's pose (ray_plane.h)
//   BM_TopViewMapsThreads  top_view_maps on all the machine's threads
// All remaps are bilinear with a constant border; the image library runs
// on one thread (cv::setNumThreads(1)).
//
// Checked once per view before timing: the maps against the scalar
// Camera::pixel at every cell (within one unit in the last place of the
// float), the homography against the maps (within 1e-3 pixels at every
// cell), and the warp's picture against the remap's (no channel apart by
// more than 1 where the cell lies a pixel or more inside the frame).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "groundcam/camera.h"
#include "groundcam/top_view.h"
#include "blocks.h"
#include "ray_plane.h"

namespace {

using groundcam::Camera;

constexpr int kSize = 2000;

struct View {
  groundcam::GroundExtent extent;
  double resolution;
  double inside;  // the fraction of cells inside the frame, at least
};

constexpr View kSeen{{700, 1300, -480, 120}, 0.3, 1.0};
constexpr View kZones{{500, 2300, -1500, 300}, 0.9, 0.43};

const Camera& reference() {
  static const Camera c = Camera::from_file(REFERENCE_CAMERA);
  return c;
}

// A 1280 x 960 BGR picture with smooth content (a bilinear remap's cost
// does not depend on it; smooth, the warp's and the remap's pictures can
// be compared to one grey level).
const cv::Mat& photo() {
  static const cv::Mat p = [] {
    cv::Mat m(960, 1280, CV_8UC3);
    for (int r = 0; r < m.rows; ++r) {
      for (int c = 0; c < m.cols; ++c) {
        m.at<cv::Vec3b>(r, c) = cv::Vec3b(
            cv::saturate_cast<uchar>(128 + 100 * std::sin(c / 37.0)),
            cv::saturate_cast<uchar>(128 + 100 * std::cos(r / 29.0)),
            cv::saturate_cast<uchar>(128 + 90 * std::sin((c + r) / 53.0)));
      }
    }
    return m;
  }();
  return p;
}

groundcam::TopViewMaps maps_of(const View& v, unsigned threads) {
  return groundcam::top_view_maps(reference(), v.extent, v.resolution, threads);
}

const groundcam::TopViewMaps& maps(const View& v) {
  static const groundcam::TopViewMaps seen = maps_of(kSeen, 1), zones = maps_of(kZones, 1);
  return &v == &kSeen ? seen : zones;
}

// The view's cell (c, r), centres at integers as the image library counts
// output pixels, to the photo's (column, row): the cell's ground point
// (xmin + (c + 0.5) res, ymax - (r + 0.5) res), the camera's projection,
// then row = height - y.
cv::Mat ground_homography(const Camera& cam, const View& v) {
  const ray_plane::LongMatrix3 P = ray_plane::ground_to_pixel_long(cam);
  const long double res = v.resolution;
  const long double T[3][3] = {{res, 0, v.extent.xmin + 0.5L * res},
                               {0, -res, v.extent.ymax - 0.5L * res},
                               {0, 0, 1}};
  const long double S[3][3] = {{1, 0, 0}, {0, -1, static_cast<long double>(cam.height())},
                               {0, 0, 1}};
  long double PT[3][3] = {}, M[3][3] = {};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) PT[i][j] += P.m[i][k] * T[k][j];
    }
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) M[i][j] += S[i][k] * PT[k][j];
    }
  }
  cv::Mat out(3, 3, CV_64F);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out.at<double>(i, j) = static_cast<double>(M[i][j]);
  }
  return out;
}

cv::Mat remapped(const groundcam::TopViewMaps& m) {
  // Headers on the maps' own memory: no copy.
  const cv::Mat mx(m.height, m.width, CV_32F, const_cast<float*>(m.map_x.data()));
  const cv::Mat my(m.height, m.width, CV_32F, const_cast<float*>(m.map_y.data()));
  cv::Mat out;
  cv::remap(photo(), out, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  return out;
}

cv::Mat warped(const cv::Mat& H) {
  cv::Mat out;
  cv::warpPerspective(photo(), out, H, cv::Size(kSize, kSize),
                      cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT);
  return out;
}

bool within_float(float got, double want) {
  const double ulp = std::ldexp(1.0, std::ilogb(std::fmax(std::fabs(want), 1e-30)) - 23);
  return std::fabs(static_cast<double>(got) - want) <= ulp;
}

std::string check_maps(const View& v) {
  const Camera& cam = reference();
  const groundcam::TopViewMaps& m = maps(v);
  if (m.width != kSize || m.height != kSize) return "the view is not 2000 x 2000";
  std::size_t seen = 0;
  for (int r = 0; r < m.height; ++r) {
    const double Yw = v.extent.ymax - (r + 0.5) * v.resolution;
    for (int c = 0; c < m.width; ++c) {
      const double Xw = v.extent.xmin + (c + 0.5) * v.resolution;
      const auto [x, y] = cam.pixel(Xw, Yw);
      const double row = cam.height() - y;
      const std::size_t i = static_cast<std::size_t>(r) * m.width + c;
      const bool has = !std::isnan(x) && std::fabs(x) <= groundcam::kTopViewFar &&
                       std::fabs(row) <= groundcam::kTopViewFar;
      if (!has) {
        if (m.map_x[i] != groundcam::kTopViewUnseen || m.map_y[i] != groundcam::kTopViewUnseen) {
          return "cell " + std::to_string(c) + ", " + std::to_string(r) +
                 " has no pixel but the maps give one";
        }
        continue;
      }
      if (!within_float(m.map_x[i], x) || !within_float(m.map_y[i], row)) {
        return "cell " + std::to_string(c) + ", " + std::to_string(r) +
               " differs from Camera::pixel";
      }
      if (x >= 0 && x <= cam.width() && row >= 0 && row <= cam.height()) ++seen;
    }
  }
  if (seen < static_cast<std::size_t>(v.inside * kSize * kSize)) {
    return "only " + std::to_string(seen) + " cells are inside the frame";
  }
  return {};
}

std::string check_homography(const View& v) {
  const groundcam::TopViewMaps& m = maps(v);
  const cv::Mat H = ground_homography(reference(), v);
  const double* h = H.ptr<double>();
  for (int r = 0; r < m.height; ++r) {
    for (int c = 0; c < m.width; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * m.width + c;
      if (m.map_x[i] == groundcam::kTopViewUnseen) return "a cell has no pixel";
      const double w = h[6] * c + h[7] * r + h[8];
      const double x = (h[0] * c + h[1] * r + h[2]) / w;
      const double y = (h[3] * c + h[4] * r + h[5]) / w;
      if (!(w > 0) || !(std::fabs(x - m.map_x[i]) <= 1e-3) || !(std::fabs(y - m.map_y[i]) <= 1e-3)) {
        return "the homography differs from the maps at cell " + std::to_string(c) + ", " +
               std::to_string(r);
      }
    }
  }
  // The pictures: alike to one level wherever the cell's position lies a
  // pixel or more inside the frame (at the frame's edge the photo meets
  // the border colour, and the two round positions to 1/32 pixel apart).
  const cv::Mat a = remapped(m), b = warped(H);
  const Camera& cam = reference();
  for (int r = 0; r < m.height; ++r) {
    for (int c = 0; c < m.width; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * m.width + c;
      const float x = m.map_x[i], y = m.map_y[i];
      if (!(x >= 1 && x <= cam.width() - 2 && y >= 1 && y <= cam.height() - 2)) continue;
      const cv::Vec3b p = a.at<cv::Vec3b>(r, c), q = b.at<cv::Vec3b>(r, c);
      for (int k = 0; k < 3; ++k) {
        if (std::abs(int(p[k]) - int(q[k])) > 1) {
          return "the warp's picture differs from the remap's at cell " + std::to_string(c) +
                 ", " + std::to_string(r);
        }
      }
    }
  }
  return {};
}

std::string checks_of(const View& v) {
  std::string w = check_maps(v);
  return w.empty() ? check_homography(v) : w;
}

bool checked(benchmark::State& state, const View& v) {
  static const std::string seen = checks_of(kSeen), zones = checks_of(kZones);
  const std::string& why = &v == &kSeen ? seen : zones;
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return false;
  }
  state.counters["per_pixel"] = benchmark::Counter(
      double(kSize) * kSize,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  return true;
}

void BM_TopViewMaps(benchmark::State& state, const View& v) {
  if (!checked(state, v)) return;
  for (auto _ : state) {
    groundcam::TopViewMaps m = maps_of(v, 1);
    benchmark::DoNotOptimize(m.map_x.data());
    benchmark::DoNotOptimize(m.map_y.data());
  }
}

void BM_Remap(benchmark::State& state, const View& v) {
  if (!checked(state, v)) return;
  const groundcam::TopViewMaps& m = maps(v);
  for (auto _ : state) {
    cv::Mat out = remapped(m);
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_TopViewMapsRemap(benchmark::State& state, const View& v) {
  if (!checked(state, v)) return;
  for (auto _ : state) {
    cv::Mat out = remapped(maps_of(v, 1));
    benchmark::DoNotOptimize(out.data);
  }
}

// The same, the maps made again into storage reused from call to call, as
// a view redrawn for every frame of a video makes them (no new pages to
// fault in); the remap writes into a picture it reuses too, as
// warpPerspective into `out` would.
void BM_TopViewMapsReused(benchmark::State& state, const View& v) {
  if (!checked(state, v)) return;
  groundcam::TopViewMaps m = maps_of(v, 1);
  for (auto _ : state) {
    groundcam::top_view_maps(reference(), v.extent, v.resolution, m, 1);
    benchmark::DoNotOptimize(m.map_x.data());
    benchmark::DoNotOptimize(m.map_y.data());
  }
}

void BM_TopViewMapsRemapReused(benchmark::State& state, const View& v) {
  if (!checked(state, v)) return;
  groundcam::TopViewMaps m = maps_of(v, 1);
  cv::Mat out;
  for (auto _ : state) {
    groundcam::top_view_maps(reference(), v.extent, v.resolution, m, 1);
    const cv::Mat mx(m.height, m.width, CV_32F, m.map_x.data());
    const cv::Mat my(m.height, m.width, CV_32F, m.map_y.data());
    cv::remap(photo(), out, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_WarpPerspectiveReused(benchmark::State& state, const View& v) {
  if (!checked(state, v)) return;
  const cv::Mat H = ground_homography(reference(), v);
  cv::Mat out = warped(H);
  for (auto _ : state) {
    cv::warpPerspective(photo(), out, H, out.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_WarpPerspective(benchmark::State& state, const View& v) {
  if (!checked(state, v)) return;
  const cv::Mat H = ground_homography(reference(), v);
  for (auto _ : state) {
    cv::Mat out = warped(H);
    benchmark::DoNotOptimize(out.data);
  }
}

// All the machine's threads (for the image library too: one thread is
// what the rest of this file compares).
void BM_TopViewMapsThreads(benchmark::State& state, const View& v) {
  if (!checked(state, v)) return;
  state.counters["threads"] = groundcam::detail::usable_threads();
  for (auto _ : state) {
    groundcam::TopViewMaps m = maps_of(v, 0);
    benchmark::DoNotOptimize(m.map_x.data());
    benchmark::DoNotOptimize(m.map_y.data());
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_TopViewMaps, seen, kSeen)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Remap, seen, kSeen)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TopViewMapsRemap, seen, kSeen)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WarpPerspective, seen, kSeen)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TopViewMapsReused, seen, kSeen)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TopViewMapsRemapReused, seen, kSeen)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WarpPerspectiveReused, seen, kSeen)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TopViewMaps, zones, kZones)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Remap, zones, kZones)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TopViewMapsRemap, zones, kZones)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WarpPerspective, zones, kZones)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TopViewMapsThreads, seen, kSeen)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
