// Renders the bundled sample scene: what the loaded camera sees of a flat
// ground laid out as a checkerboard of 100-unit tiles, with the four border
// lines of the zone (Xw = 922 and 1162, Yw = 0 and -480) painted on it as
// bright bands across the whole ground, the zone's rectangle tinted where they
// cross, and plain sky above the horizon.
//
// Usage: render_scene OUTPUT [--calibration FILE] [--checkerboard SQUARE]
//                     [--pole XW,YW,HEIGHT] [--marker XW,YW,RADIUS]
//   Writes the camera's frame (format from the extension, e.g. .png).
//   The camera is the one groundcam loads (GROUNDCAM_CALIBRATION or the
//   built-in reference camera), or with --calibration the camera of FILE
//   as Camera::from_file reads it, with its roll and lens: the picture is
//   then the camera's own raw frame, a fisheye's bent lines and all.
//   --marker XW,YW,RADIUS  a magenta disc of RADIUS units on the ground
//                          centred at (XW, YW), painted like the ground
//                          (through each pixel's ground point)
//   --checkerboard SQUARE  the ground is a plain black and white
//                          checkerboard of SQUARE-unit squares with a corner
//                          at the site origin, and nothing else on it
//   --pole XW,YW,HEIGHT    an upright red pole, HEIGHT units tall, standing
//                          at (XW, YW): a column 5 pixels wide above the
//                          foot's pixel, up to the row whose height_of from
//                          the foot is HEIGHT (only the rows count)
//   Without options the picture is the bundled sample scene.
//
// Every pixel is coloured from the ground point that the loaded camera's
// ground_point (the same doubles as groundcam::calc_distance) gives for it, so a line found by the iso-line search lands on its band.
// Drawing pixel (column c, row r) covers the pixel-frame square
// [c, c + 1) x [960 - r, 961 - r): exactly the search points that zoneview
// draws at (c, r) after truncating and flipping. It is sampled at the
// square's centre.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <exception>
#include <string>

#include "groundcam/camera.h"
#include "groundcam/groundcam.h"

namespace {


constexpr double kTile = 100;      // checkerboard tile side, ground unit
constexpr double kBandHalf = 6;    // half width of a painted band, ground unit
constexpr std::array<double, 2> kXwLines = {922, 1162};
constexpr std::array<double, 2> kYwLines = {0, -480};

// Colours in blue-green-red order. None of them is the pure red (0, 0, 255)
// that zoneview draws with, so its segments can be told apart.
const cv::Vec3b kSky(235, 206, 170);
const cv::Vec3b kTileDark(96, 104, 100);
const cv::Vec3b kTileLight(150, 158, 154);
const cv::Vec3b kZoneDark(84, 138, 76);
const cv::Vec3b kZoneLight(126, 188, 114);
const cv::Vec3b kBand(238, 250, 250);

bool near_any(double v, const std::array<double, 2>& lines) {
  for (double line : lines)
    if (std::fabs(v - line) <= kBandHalf) return true;
  return false;
}

cv::Vec3b ground_colour(double Xw, double Yw) {
  if (near_any(Xw, kXwLines) || near_any(Yw, kYwLines)) return kBand;
  const bool in_zone = Xw >= kXwLines[0] && Xw <= kXwLines[1] &&
                       Yw >= kYwLines[1] && Yw <= kYwLines[0];
  const auto parity = static_cast<long long>(std::floor(Xw / kTile)) +
                      static_cast<long long>(std::floor(Yw / kTile));
  const bool dark = parity % 2 == 0;
  if (in_zone) return dark ? kZoneDark : kZoneLight;
  return dark ? kTileDark : kTileLight;
}

// Above the horizon ground_point would answer with the mirrored point in
// front of the camera, which is not ground: those pixels are sky.
struct Extras {
  double square = 0;  // checkerboard square, 0: the sample scene's ground
  bool pole = false;
  double pole_x = 0, pole_y = 0, pole_height = 0;
  bool marker = false;
  double marker_x = 0, marker_y = 0, marker_radius = 0;
};

cv::Vec3b checker_colour(double Xw, double Yw, double square) {
  const auto parity = static_cast<long long>(std::floor(Xw / square)) +
                      static_cast<long long>(std::floor(Yw / square));
  return parity % 2 == 0 ? cv::Vec3b(0, 0, 0) : cv::Vec3b(255, 255, 255);
}

cv::Mat render(const groundcam::Camera& camera, const Extras& extras = {}) {
  const int width = camera.width(), height = camera.height();
  cv::Mat scene(height, width, CV_8UC3);
  for (int r = 0; r < height; ++r) {
    const double y = height - r;  // each pixel's centre (camera.h's Conventions)
    for (int c = 0; c < width; ++c) {
      const double x = c;
      if (!camera.sees_ground(x, y)) {
        scene.at<cv::Vec3b>(r, c) = kSky;
        continue;
      }
      const auto [Xw, Yw] = camera.ground_point(x, y);
      if (extras.marker &&
          std::hypot(Xw - extras.marker_x, Yw - extras.marker_y) <= extras.marker_radius) {
        scene.at<cv::Vec3b>(r, c) = cv::Vec3b(255, 0, 255);
        continue;
      }
      scene.at<cv::Vec3b>(r, c) = extras.square > 0 ? checker_colour(Xw, Yw, extras.square)
                                                    : ground_colour(Xw, Yw);
    }
  }
  if (extras.pole) {
    const auto [fx, fy] = camera.pixel(extras.pole_x, extras.pole_y);
    // The top row: height_of grows as the top row rises; halve the step.
    double lo = fy, hi = fy + 1;
    while (camera.height_of(fx, fy, fx, hi) < extras.pole_height) hi += hi - fy;
    for (int i = 0; i < 100; ++i) {
      const double mid = lo + (hi - lo) / 2;
      (camera.height_of(fx, fy, fx, mid) < extras.pole_height ? lo : hi) = mid;
    }
    const int col = static_cast<int>(std::lround(fx));  // the column whose centres are nearest
    for (int r = 0; r < height; ++r) {
      const double y = height - r;
      if (y < fy || y > hi) continue;
      for (int c = std::max(0, col - 2); c <= std::min(width - 1, col + 2); ++c) {
        scene.at<cv::Vec3b>(r, c) = cv::Vec3b(30, 30, 220);
      }
    }
  }
  return scene;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: render_scene OUTPUT [--calibration FILE] [--checkerboard SQUARE] "
      "[--pole XW,YW,HEIGHT] [--marker XW,YW,RADIUS]\n";
  if (argc < 2) {
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  Extras extras;
  std::string calibration;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s", usage);
      return 2;
    }
    if (arg == "--calibration") {
      calibration = argv[++i];
    } else if (arg == "--marker" &&
               std::sscanf(argv[++i], "%lf,%lf,%lf", &extras.marker_x, &extras.marker_y,
                           &extras.marker_radius) == 3) {
      extras.marker = true;
    } else if (arg == "--checkerboard") {
      extras.square = std::atof(argv[++i]);
    } else if (arg == "--pole" &&
               std::sscanf(argv[++i], "%lf,%lf,%lf", &extras.pole_x, &extras.pole_y,
                           &extras.pole_height) == 3) {
      extras.pole = true;
    } else {
      std::fprintf(stderr, "%s", usage);
      return 2;
    }
  }
  const std::string out = argv[1];
  try {
    const groundcam::Camera camera = calibration.empty()
                                         ? groundcam::loaded_camera()
                                         : groundcam::Camera::from_file(calibration);
    if (!cv::imwrite(out, render(camera, extras))) {
      std::fprintf(stderr, "render_scene: cannot write '%s'\n", out.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "render_scene: %s\n", e.what());
    return 1;
  }
  return 0;
}
