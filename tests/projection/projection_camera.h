// The loaded camera described a second time, independently of the library:
// its axis angles written out, and the same camera as an OpenCV pose.
#pragma once

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <vector>

#include "groundcam/groundcam.h"

namespace projection_test {

constexpr double kFrameWidth = 1280;
constexpr double kFrameHeight = 960;

struct Angles {
  double gamma;  // bearing of the axis's ground direction (cos, -sin)
  double seta;   // depression of the axis below the horizontal
};

inline Angles axis_angles(double alpha, double beta) {
  const double ta = std::tan(alpha), tb = std::tan(beta);
  return {std::atan(1 / (ta * tb)), std::atan(1 / std::sqrt(tb * tb + 1 / (ta * ta)))};
}

// Depression below the horizontal of the line of sight of row y.
inline double depression(double y, const Angles& a) {
  return a.seta + std::atan(-(y - groundcam::v0) * groundcam::dy / groundcam::f);
}

// The row whose line of sight is exactly horizontal (depression 0 to the
// bit), searched next to v0 + f * tan(seta) / dy; NaN if rounding skips it.
inline double horizon_row(const Angles& a) {
  double y = groundcam::v0 + groundcam::f * std::tan(a.seta) / groundcam::dy;
  for (int i = 0; i < 64 && depression(y, a) > 0; ++i) y = std::nextafter(y, 1e300);
  for (int i = 0; i < 128 && depression(y, a) < 0; ++i) y = std::nextafter(y, -1e300);
  return depression(y, a) == 0 ? y : std::nan("");
}

// Tilt angles next to (alpha, beta), beta moved by a few units in the last
// place if need be, for which some row is exactly horizontal, and that row.
struct Horizon {
  double alpha, beta, y;
};

inline Horizon exact_horizon(double alpha, double beta) {
  for (int i = 0; i < 1000; ++i, beta = std::nextafter(beta, 1e300)) {
    const double y = horizon_row(axis_angles(alpha, beta));
    if (!std::isnan(y)) return {alpha, beta, y};
  }
  return {alpha, beta, std::nan("")};
}

// Ground frame: Xw, Yw on the ground, Z up (right-handed, +Yw a quarter turn
// counterclockwise from +Xw), the camera centre at (0, 0, H). OpenCV's camera
// looks along +z with x to the right and y down the image, and counts rows
// from the top edge; the pixel frame counts y up from the bottom edge, so
// row = 960 - y and the principal row is 960 - v0.
class CvCamera {
 public:
  CvCamera(double alpha, double beta) {
    const Angles a = axis_angles(alpha, beta);
    const double cg = std::cos(a.gamma), sg = std::sin(a.gamma);
    const double cs = std::cos(a.seta), ss = std::sin(a.seta);
    const cv::Vec3d forward(cs * cg, -cs * sg, -ss);
    // No roll: the image rows are horizontal, right is a quarter turn
    // clockwise from the axis's ground direction seen from above.
    const cv::Vec3d right(-sg, -cg, 0);
    const cv::Vec3d down = forward.cross(right);
    R_ = cv::Matx33d(right[0], right[1], right[2], down[0], down[1], down[2],
                     forward[0], forward[1], forward[2]);
    centre_ = cv::Vec3d(0, 0, groundcam::H);
    cv::Rodrigues(R_, rvec_);
    tvec_ = -(R_ * centre_);
    K_ = cv::Matx33d(groundcam::f / groundcam::dx, 0, groundcam::u0,  //
                     0, groundcam::f / groundcam::dy, kFrameHeight - groundcam::v0,
                     0, 0, 1);
  }

  // Pixel (x, y) of a point, y counted up from the bottom edge.
  cv::Point2d project(double Xw, double Yw, double Zw = 0) const {
    const std::vector<cv::Point3d> in{{Xw, Yw, Zw}};
    std::vector<cv::Point2d> out;
    cv::projectPoints(in, rvec_, tvec_, K_, cv::noArray(), out);
    return {out[0].x, kFrameHeight - out[0].y};
  }

  // The ground point seen by pixel (x, y): the ray through it met with Z = 0.
  cv::Point2d ground(double x, double y) const {
    const cv::Vec3d pix(x, kFrameHeight - y, 1);
    const cv::Vec3d ray = R_.t() * (K_.inv() * pix);
    const double t = -centre_[2] / ray[2];
    return {centre_[0] + t * ray[0], centre_[1] + t * ray[1]};
  }

  // Distance of a point in front of the camera along the optical axis.
  double depth(double Xw, double Yw, double Zw = 0) const {
    return (R_ * (cv::Vec3d(Xw, Yw, Zw) - centre_))[2];
  }

  // Right-handed rotation, as a pose must be.
  double determinant() const { return cv::determinant(R_); }

 private:
  cv::Matx33d R_, K_;
  cv::Vec3d centre_, rvec_, tvec_;
};

}  // namespace projection_test
