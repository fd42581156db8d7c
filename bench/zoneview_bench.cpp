// What zoneview draws, timed on one core: the bird's-eye view of the sample
// scene, and marking the frames of a 1280 x 960 video with the zones drawn
// once; decoding and encoding a frame are timed apart, for comparison.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "groundcam/camera.h"
#include "topview.h"
#include "zone_file.h"
#include "zone_drawing.h"

namespace {

groundcam::Camera reference() { return groundcam::Camera::from_file(REFERENCE_CAMERA); }

const cv::Mat& scene() {
  static const cv::Mat s = cv::imread(SAMPLE_SCENE);
  return s;
}

std::vector<zoneview::StyledZone> sample_zones() {
  return zoneview::read_zone_file(SAMPLE_ZONES);
}

// 2000 x 2000 pixels over 1800 x 1800 ground units around the zones, nearly
// all of them ground the photo shows: the most work a view of this size has.
const zoneview::TopViewFrame kFrame{500, 2300, -1500, 300, 0.9, 2000, 2000};

void BM_TopView(benchmark::State& state) {
  const auto camera = reference();
  const auto zones = sample_zones();
  const auto frame =
      zoneview::top_view_frame(camera, std::array<double, 4>{500, 2300, -1500, 300}, 0.9);
  if (frame.width != 2000 || frame.height != 2000) state.SkipWithError("not 2000 x 2000");
  for (auto _ : state) {
    cv::Mat view = zoneview::render_top_view(scene(), camera, zones, frame, 1);
    benchmark::DoNotOptimize(view.data);
  }
  state.counters["pixels"] = 2000.0 * 2000.0;
}
BENCHMARK(BM_TopView)->Unit(benchmark::kMillisecond);

// The default framing (the ground the frame sees, and the camera), made
// square: 2000 x 2000 pixels, of which about half see the photo's ground.
void BM_TopViewDefaultFraming(benchmark::State& state) {
  const auto camera = reference();
  const auto zones = sample_zones();
  const auto framing = zoneview::top_view_frame(camera, std::nullopt, std::nullopt);
  const double span = std::max(framing.xmax - framing.xmin, framing.ymax - framing.ymin);
  const double cx = (framing.xmin + framing.xmax) / 2, cy = (framing.ymin + framing.ymax) / 2;
  const auto frame = zoneview::top_view_frame(
      camera, std::array<double, 4>{cx - span / 2, cx + span / 2, cy - span / 2, cy + span / 2},
      span / 2000);
  if (frame.width != 2000 || frame.height != 2000) state.SkipWithError("not 2000 x 2000");
  for (auto _ : state) {
    cv::Mat view = zoneview::render_top_view(scene(), camera, zones, frame, 1);
    benchmark::DoNotOptimize(view.data);
  }
}
BENCHMARK(BM_TopViewDefaultFraming)->Unit(benchmark::kMillisecond);

// The resampling alone: the batch pixels for the maps, then cv::remap.
void BM_TopViewRemap(benchmark::State& state) {
  const auto camera = reference();
  for (auto _ : state) {
    cv::Mat view = zoneview::remap_ground(scene(), camera, kFrame, 1);
    benchmark::DoNotOptimize(view.data);
  }
}
BENCHMARK(BM_TopViewRemap)->Unit(benchmark::kMillisecond);

// Once per video: the zones clipped, projected and composed.
void BM_ZoneOverlay(benchmark::State& state) {
  const auto camera = reference();
  const auto zones = sample_zones();
  for (auto _ : state) {
    auto overlay = zoneview::zone_overlay(camera, zones);
    benchmark::DoNotOptimize(&overlay);
  }
}
BENCHMARK(BM_ZoneOverlay)->Unit(benchmark::kMillisecond);

// Per frame: the composed zones laid over a decoded 1280 x 960 frame.
void BM_MarkFrame(benchmark::State& state) {
  const auto overlay = zoneview::zone_overlay(reference(), sample_zones());
  cv::Mat frame = scene().clone();
  for (auto _ : state) {
    scene().copyTo(frame);
    overlay.apply(frame);
    benchmark::DoNotOptimize(frame.data);
  }
  state.SetItemsProcessed(state.iterations());  // items: frames
  state.counters["touched_pixels"] = static_cast<double>(overlay.touched());
}
BENCHMARK(BM_MarkFrame)->Unit(benchmark::kMicrosecond);

// For comparison: what a frame of MJPG video costs to decode and encode.
std::vector<unsigned char> jpeg_of_scene() {
  std::vector<unsigned char> bytes;
  cv::imencode(".jpg", scene(), bytes);
  return bytes;
}

void BM_DecodeFrame(benchmark::State& state) {
  const auto bytes = jpeg_of_scene();
  for (auto _ : state) {
    cv::Mat frame = cv::imdecode(bytes, cv::IMREAD_COLOR);
    benchmark::DoNotOptimize(frame.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeFrame)->Unit(benchmark::kMicrosecond);

void BM_EncodeFrame(benchmark::State& state) {
  std::vector<unsigned char> bytes;
  for (auto _ : state) {
    cv::imencode(".jpg", scene(), bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
