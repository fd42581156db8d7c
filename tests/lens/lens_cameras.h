// The cameras with roll and distortion that the lens tests share: barrel
// and pincushion distortion, tangential terms, roll up to +-30 degrees,
// square and non-square pixels, the four quadrants of bearings.
#pragma once

#include <numbers>
#include <string>
#include <vector>

#include "groundcam/camera.h"

namespace lens_test {

constexpr double kDegree = std::numbers::pi / 180;

struct LensCase {
  std::string name;
  groundcam::Intrinsics intrinsics;
  groundcam::Pose pose;

  groundcam::Camera camera() const {
    return groundcam::Camera::from_pose(intrinsics, pose);
  }
  // The same camera without roll and lens.
  groundcam::Intrinsics ideal_intrinsics() const {
    groundcam::Intrinsics in = intrinsics;
    in.roll = in.k1 = in.k2 = in.p1 = in.p2 = in.k3 = 0;
    return in;
  }
};

// A 1280 x 960 camera, focal length 800 pixels (f = 2.4, pitch 0.003), with
// the given lens; its strong barrel stretches the corners by two thirds.
inline groundcam::Intrinsics wide(double roll, double k1, double k2, double p1,
                                  double p2, double k3) {
  groundcam::Intrinsics in{641.5, 478.25, 2.4, 0.003, 0.003};
  in.roll = roll;
  in.k1 = k1;
  in.k2 = k2;
  in.p1 = p1;
  in.p2 = p2;
  in.k3 = k3;
  return in;
}

inline std::vector<LensCase> cases() {
  std::vector<LensCase> c;
  c.push_back({"barrel", wide(0, -0.28, 0.09, 0, 0, -0.012),
               {4.5, 28 * kDegree, 20 * kDegree}});
  c.push_back({"strong_barrel", wide(4 * kDegree, -0.4, 0.12, 0.0005, -0.0003, -0.01),
               {6, 35 * kDegree, -70 * kDegree, 12.5, -3}});
  c.push_back({"pincushion", wide(10 * kDegree, 0.15, 0.02, 0, 0, 0.001),
               {3, 40 * kDegree, 135 * kDegree}});
  c.push_back({"tangential", wide(-30 * kDegree, -0.1, 0.01, 0.002, -0.0015, 0),
               {5, 25 * kDegree, -150 * kDegree, -40, 7.25}});
  c.push_back({"roll_only", wide(30 * kDegree, 0, 0, 0, 0, 0),
               {4, 30 * kDegree, 90 * kDegree}});
  c.push_back({"roll_minus_30", wide(-30 * kDegree, -0.22, 0.05, -0.001, 0.001, 0),
               {2.5, 60 * kDegree, 1 * kDegree}});
  {
    // Full HD, non-square pixels, focal lengths 1400 x 1350 pixels.
    groundcam::Intrinsics in =
        groundcam::Intrinsics::from_pixels(1400, 1350, 955.5, 540.75, 1920, 1080);
    in.roll = 17 * kDegree;
    in.k1 = -0.31;
    in.k2 = 0.14;
    in.p1 = 0.0009;
    in.p2 = 0.0004;
    in.k3 = -0.03;
    c.push_back({"full_hd_nonsquare", in, {8, 15 * kDegree, -100 * kDegree, 250, 310}});
  }
  return c;
}

}  // namespace lens_test
