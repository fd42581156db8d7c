// Synthetic traffic: vehicles on straight and curved ground paths at known,
// constant speeds, seen by a camera as boxes that carry seeded Gaussian
// pixel noise, written as MOTChallenge rows. The truth of each row
// is kept beside it.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "groundcam/camera.h"

namespace traffic {

// A path on the ground, at constant speed: straight from (x, y) along the
// bearing-like direction (cos a, sin a) (counterclockwise from +X), or an
// arc of the circle about (cx, cy) of this radius, turning
// counterclockwise when turn > 0.
struct Vehicle {
  std::int64_t id;
  bool curved;
  double x, y, a;          // straight: start, direction
  double cx, cy, radius;   // curved: centre, radius, start angle a
  double turn;             // curved: +1 or -1
  double speed;            // ground unit per s
  int first, last;         // frames, inclusive
  double box_w, box_h;     // pixels

  // Position and velocity at time t (s since frame `first`).
  void at(double t, double& X, double& Y, double& VX, double& VY) const {
    if (!curved) {
      X = x + speed * t * std::cos(a);
      Y = y + speed * t * std::sin(a);
      VX = speed * std::cos(a);
      VY = speed * std::sin(a);
      return;
    }
    const double phi = a + turn * speed * t / radius;
    X = cx + radius * std::cos(phi);
    Y = cy + radius * std::sin(phi);
    VX = -turn * speed * std::sin(phi);
    VY = turn * speed * std::cos(phi);
  }
};

struct Row {
  int frame;
  std::int64_t id;
  double left, top, width, height;  // the box as written
  double X, Y, VX, VY;              // truth at the frame
  double speed;
};

inline void put(std::string& s, double v) {
  char buf[32];
  s.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Every vehicle's rows in frame order (vehicles in id order within a frame),
// at `fps`, edges noised by `sigma` pixels. Frames where a vehicle's foot
// is outside the frame are left out.
inline std::vector<Row> rows(const groundcam::Camera& cam, const std::vector<Vehicle>& vehicles,
                             double fps, double sigma, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0, 1);
  int end = 0;
  for (const Vehicle& v : vehicles) end = std::max(end, v.last);
  std::vector<Row> out;
  for (int f = 1; f <= end; ++f) {
    for (const Vehicle& v : vehicles) {
      if (f < v.first || f > v.last) continue;
      Row r{};
      r.frame = f;
      r.id = v.id;
      v.at((f - v.first) / fps, r.X, r.Y, r.VX, r.VY);
      r.speed = v.speed;
      const auto [x, y] = cam.pixel(r.X, r.Y);
      const double col = x, row = cam.height() - y;
      if (!(col > 0 && col < cam.width() && row > 0 && row < cam.height())) continue;
      // The anchor (bottom centre) moves by sigma in each coordinate; the
      // box's width and top edge by sigma of their own.
      const double dc = sigma * noise(rng), dr = sigma * noise(rng);
      const double dw = sigma * noise(rng), dt = sigma * noise(rng);
      r.width = v.box_w + dw;
      r.left = (col + dc) - r.width / 2;
      r.top = row - v.box_h + dt;
      r.height = (row + dr) - r.top;
      if (sigma == 0) {
        // Exactly the foot pixel at the bottom centre.
        r.left = col - v.box_w / 2;
        r.width = v.box_w;
        r.top = row - v.box_h;
        r.height = v.box_h;
      }
      out.push_back(r);
    }
  }
  return out;
}

// The rows as MOTChallenge text: the box in its shortest exact form, or
// rounded to `decimals` places as detectors write it.
inline std::string mot(const std::vector<Row>& rows, int decimals = -1) {
  std::string s;
  const auto number = [&](double v) {
    if (decimals < 0) {
      put(s, v);
    } else {
      char buf[48];
      s.append(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals).ptr);
    }
  };
  for (const Row& r : rows) {
    s += std::to_string(r.frame) + "," + std::to_string(r.id) + ",";
    number(r.left);
    s += ',';
    number(r.top);
    s += ',';
    number(r.width);
    s += ',';
    number(r.height);
    s += ",1,-1,-1,-1\n";
  }
  return s;
}

// A 1920 x 1080 camera with a wide lens (barrel distortion, tangential
// terms, a slight roll) 8 m over a road, looking down 22 degrees: metres.
inline groundcam::Camera road_camera() {
  groundcam::Intrinsics in{961.3, 541.3, 1400.0, 1.0, 1.002, 1920, 1080,
                           0.02,  -0.28, 0.09,   0.0007, -0.0004, -0.012};
  return groundcam::Camera::from_pose(in, {8.0, 22 * std::numbers::pi / 180, 0.0, 0, 0});
}

// Cars, a bus and a cyclist on the road camera's ground: straight across
// and along the view, and round two bends, from 5 to 20 m/s.
inline std::vector<Vehicle> road_traffic() {
  const double pi = std::numbers::pi;
  return {
      {1, false, 10, -12, pi / 2, 0, 0, 0, 0, 13.9, 1, 50, 90, 60},
      {2, false, 14, 10, -pi / 2, 0, 0, 0, 0, 11.1, 20, 80, 80, 50},
      {3, false, 8, 2, 0.15, 0, 0, 0, 0, 9.7, 5, 75, 70, 60},
      {4, true, 0, 0, 0.5 * pi + 0.9, 20, -10, 18, -1, 8.3, 1, 70, 70, 55},
      {5, true, 0, 0, -0.4, 9, 5, 8, 1, 5.6, 30, 140, 40, 70},
      {6, false, 26, 6, -2.6, 0, 0, 0, 0, 19.4, 40, 75, 60, 40},
  };
}

}  // namespace traffic
