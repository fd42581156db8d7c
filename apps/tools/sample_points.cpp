// Writes the bundled sample's control points: the zone's four corners and
// corners of the checkerboard tiles that the sample scene shows, with the
// pixels where the reference camera sees them (those at least 40 pixels
// inside the frame), in the columns a user would
// type after clicking them in an image viewer (col, row: rows down from the
// top), rounded to 0.01 pixel.
//
// Usage: sample_points CALIBRATION OUTPUT.csv
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "groundcam/camera.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sample_points CALIBRATION OUTPUT.csv\n");
    return 2;
  }
  try {
    const groundcam::Camera cam = groundcam::Camera::from_file(argv[1]);
    struct Mark {
      std::string name;
      double Xw, Yw;
    };
    // The zone of the sample scene, then every other tile corner on a 200-unit grid.
    std::vector<Mark> marks{{"zone-near-left", 922, 0},
                            {"zone-near-right", 922, -480},
                            {"zone-far-left", 1162, 0},
                            {"zone-far-right", 1162, -480}};
    for (int X = 200; X <= 3000; X += 200)
      for (int Y = -2000; Y <= 2000; Y += 200)
        if ((X + Y) % 400 == 0)
          marks.push_back({"tile-" + std::to_string(X) + "_" + std::to_string(Y), double(X),
                         double(Y)});
    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    std::fprintf(out, "name,col,row,Xw,Yw\n");
    constexpr double kMargin = 40;  // pixels from the frame's edges
    for (const Mark& m : marks) {
      if (!cam.sees_ground(cam.pixel(m.Xw, m.Yw).first, cam.pixel(m.Xw, m.Yw).second)) continue;
      double x, y;
      try {
        std::tie(x, y) = cam.pixel_checked(m.Xw, m.Yw);
      } catch (const std::domain_error&) {
        continue;  // behind the camera
      }
      const double row = cam.height() - y;
      if (x < kMargin || x > cam.width() - kMargin || row < kMargin ||
          row > cam.height() - kMargin)
        continue;
      std::fprintf(out, "%s,%.2f,%.2f,%g,%g\n", m.name.c_str(), std::round(x * 100) / 100,
                   std::round(row * 100) / 100, m.Xw, m.Yw);
    }
    if (std::fclose(out) != 0) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sample_points: %s\n", e.what());
    return 1;
  }
  return 0;
}
