// write_sample_detections CALIBRATION OUTPUT: the bundled sample's
// detections, MOTChallenge rows of synthetic traffic on the sample scene's
// ground as the reference camera sees it at 25 frames per second: people
// walking, a cyclist, a car and a van crossing the painted zone (Xw 922 to
// 1162, Yw 0 to -480, cm), on straight and curved paths at known speeds,
// boxes with 0.5 px noise written to two decimals as detectors write them.
#include <cmath>
#include <cstdio>
#include <exception>
#include <numbers>
#include <string>
#include <vector>

#include "groundcam/camera.h"
#include "traffic.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_sample_detections CALIBRATION OUTPUT\n");
    return 2;
  }
  try {
    const auto cam = groundcam::Camera::from_file(argv[1]);
    const double pi = std::numbers::pi;
    // id, curved, x, y, direction, centre, radius, turn, speed (cm/s),
    // frames, box (px).
    const std::vector<traffic::Vehicle> vehicles = {
        {1, false, 700, 300, -pi / 2, 0, 0, 0, 0, 140, 1, 140, 30, 90},    // walking across
        {2, false, 1400, -700, 2.0, 0, 0, 0, 0, 120, 10, 160, 30, 85},     // walking back
        {3, false, 600, -150, 0.12, 0, 0, 0, 0, 520, 20, 120, 45, 80},     // a cyclist
        {4, true, 0, 0, 0.9 * pi, 1400, 800, 900, 1, 850, 40, 110, 140, 90},  // a car, turning
        {5, false, 2600, -400, pi, 0, 0, 0, 0, 1100, 90, 150, 170, 110},    // a van, coming
    };
    const auto rows = traffic::rows(cam, vehicles, 25, 0.5, 2026);
    const std::string text = traffic::mot(rows, 2);
    std::FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "write_sample_detections: cannot write %s\n", argv[2]);
      return 1;
    }
    std::printf("%zu detections\n", rows.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "write_sample_detections: %s\n", e.what());
    return 1;
  }
  return 0;
}
