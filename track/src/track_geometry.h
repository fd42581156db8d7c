// What the tracker asks of the camera: a detection's ground point, its
// covariance and the filter's measurement noise; an estimate's speed,
// heading and their error bars.
#pragma once

#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/track.h"
#include "track_kalman.h"

namespace groundcam::track_detail {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Room for n elements in v; a large column's pages asked to be huge ones
// where the system offers them (Linux's transparent huge pages): a column
// of 10^6 doubles is then a handful of page faults rather than 2 000, which
// on a virtual machine can cost more than the parsing.
template <class T>
void reserve_column(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  const std::size_t bytes = v.capacity() * sizeof(T);
  if (bytes < 2 * kHuge) return;
  const auto from = reinterpret_cast<std::uintptr_t>(v.data());
  const std::uintptr_t start = (from + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (from + bytes) & ~(kHuge - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

// The options checked and their defaults filled in for a camera.
struct Settings {
  double pixel_sigma = 1;
  double q = 0;              // acceleration^2
  double initial_var = 0;    // initial_speed^2
  double qw = 0;             // turn^2; 0: the constant-velocity model
  double max_gap = 2;
  double reorder = 0;
  double fps = 0;            // 0: none
  Smoothing smoothing = Smoothing::kTrack;
  std::size_t lag = 30;
  Anchor anchor = Anchor::kBottomCentre;
};

Settings settings_of(const Camera& camera, const TrackOptions& o);

// Angles as the Camera measures bearings: the direction (cos a, -sin a),
// in (-pi, pi].
inline double bearing_of(double vx, double vy) {
  double h = std::atan2(-vy, vx);
  if (h <= -std::numbers::pi) h = std::numbers::pi;
  return h;
}

class Geometry {
 public:
  Geometry(const Camera& camera, const Settings& s);

  // The detection's ground point and covariance, its ellipse; the filter's
  // measurement noise (the pixel part). False where the pixel has no ground
  // point.
  bool measure(double col, double row, TrackPoint& p, double R[3]) const;

  // The estimate's columns of `p` from the state (of the constant-velocity
  // or, with Settings::qw, the coordinated-turn model); `velocity` false
  // when the track has shown one detection only (no velocity known).
  void estimate(const State& s, bool velocity, TrackPoint& p) const;

 private:
  // a^T Sigma b over the fitted values.
  double pose_cov(const double* a, const double* b) const;

  const Camera& camera_;
  double pixel_var_;
  double height_;  // frame height, for rows down
  double H_;
  bool turn_;
  const PoseCovariance* cov_;
  int idx_[7] = {};
  int n_ = 0;
};

}  // namespace groundcam::track_detail
