// Propagated uncertainty against the spread of refits: the same ground
// points, freshly noised pixels each time, and a far ground point, a
// distance and an object height measured in each refit from freshly noised
// pixels too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <vector>

#include "fit_support.h"
#include "groundcam/fit.h"

namespace {

using fit_support::deg;

// Sample standard deviation about the mean, with n - 1 in the divisor, so v needs at least two
// values.
double spread(const std::vector<double>& v) {
  double m = 0;
  for (double a : v) m += a;
  m /= static_cast<double>(v.size());
  double s = 0;
  for (double a : v) s += (a - m) * (a - m);
  return std::sqrt(s / static_cast<double>(v.size() - 1));
}

// Takes a copy because it sorts. For an even count it returns the upper of the two middle values:
// of 200, the 101st smallest. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Setup {
  const char* name;
  groundcam::Pose pose;
  bool fit_position;
};

void PrintTo(const Setup& s, std::ostream* os) { *os << s.name; }

class Propagation : public ::testing::TestWithParam<Setup> {};

TEST_P(Propagation, StatedSpreadMatchesRefitsWithinTwentyPercent) {
  const auto in = fit_support::metre_intrinsics();
  const groundcam::Camera truth = groundcam::Camera::from_pose(in, GetParam().pose);
  constexpr double kSigma = 1.0;
  constexpr int kRefits = 200;
  std::mt19937_64 rng(77);
  const auto exact = fit_support::scene(truth, 30, 0, rng);
  std::normal_distribution<double> noise(0, kSigma);

  // A far ground point (near the top of the ground in view), a distance
  // across the frame, and a 2 m pole halfway out.
  const double far_y = std::min(960.0, truth.horizon_y() - 0.1 * 960);
  const double far_x = 900;
  const auto [pole_X, pole_Y] = truth.ground_point(640, 0.4 * far_y);
  const double pole_bot = 0.4 * far_y;
  // The horizon bounds the search from above, since a 2 m pole is lower than both cameras, at 6 m
  // and 9 m, and so its top appears below the horizon.
  double lo = pole_bot, hi = truth.horizon_y();
  for (int k = 0; k < 200; ++k) {
    const double mid = (lo + hi) / 2;
    (truth.height_of(0, pole_bot, 0, mid) < 2 ? lo : hi) = mid;
  }
  const double pole_top = lo;
  (void)pole_X;
  (void)pole_Y;

  groundcam::FitOptions o;
  o.fit_position = GetParam().fit_position;
  o.pixel_sigma = kSigma;
  std::vector<double> X, Y, D, Hs, sX, sY, sD, sH;
  for (int k = 0; k < kRefits; ++k) {
    // Each refit starts from the exact points again; noising the previous copy would let the
    // errors pile up. The generator runs on, so the draws differ between refits.
    auto pts = exact;
    for (auto& p : pts) {
      p.x += noise(rng);
      p.y += noise(rng);
    }
    const groundcam::FitResult r = groundcam::fit_pose(in, pts, o);
    const double fx = far_x + noise(rng), fy = far_y + noise(rng);
    const auto [gx, gy] = r.camera.ground_point(fx, fy);
    X.push_back(gx);
    Y.push_back(gy);
    // Asked at the exact pixel, while the measurement above uses a noised one. The two agree only
    // if the covariance counts the pixel's own noise as well as the uncertainty of the fit.
    const auto c = r.ground_covariance(far_x, far_y);
    sX.push_back(std::sqrt(c[0]));
    sY.push_back(std::sqrt(c[3]));

    const double ax = 100 + noise(rng), ay = 150 + noise(rng);
    const double bx = 1180 + noise(rng), by = 0.7 * far_y + noise(rng);
    const auto [a1, a2] = r.camera.ground_point(ax, ay);
    const auto [b1, b2] = r.camera.ground_point(bx, by);
    D.push_back(std::hypot(a1 - b1, a2 - b2));
    sD.push_back(r.distance_std(100, 150, 1180, 0.7 * far_y));

    const double hb = pole_bot + noise(rng), ht = pole_top + noise(rng);
    Hs.push_back(r.camera.height_of(640, hb, 640, ht));
    sH.push_back(r.height_std(640, pole_bot, 640, pole_top));
  }
  // Every refit states its own deviation, so their median is compared with the observed spread: a
  // spread of 0.50 accepts 0.40 to 0.60. A spread from 200 samples is itself uncertain by about 5
  // percent, which the 20 percent leaves room for.
  EXPECT_NEAR(median(sX) / spread(X), 1, 0.2);
  EXPECT_NEAR(median(sY) / spread(Y), 1, 0.2);
  EXPECT_NEAR(median(sD) / spread(D), 1, 0.2);
  EXPECT_NEAR(median(sH) / spread(Hs), 1, 0.2);
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, Propagation,
    ::testing::Values(Setup{"pole_over_origin", {6, deg(30), deg(25)}, false},
                      Setup{"site_frame", {9, deg(20), deg(-140), 50, 80}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
