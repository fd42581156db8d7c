// Batches are the checked scalar calls element by element, whatever the
// number of threads, and one Camera serves many threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "groundcam/camera.h"

namespace {

using groundcam::Camera;

constexpr double kDegree = std::numbers::pi / 180;

// Horizon inside the frame, so a share of the pixels sees only sky.
const Camera kCamera = Camera::from_pose({700.25, 420.75, 4.5, 0.0028, 0.0034},
                                         {3.2, 12 * kDegree, -35 * kDegree, 4, -2});

struct Points {
  std::vector<double> a, b;
};

// Random positions over and around the frame (or the ground in view), with
// the cases that have no result mixed in.
Points pixels_to_convert(std::size_t n) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> x(-100, 1380), y(-100, 1060);
  Points p;
  for (std::size_t i = 0; i < n; ++i) {
    p.a.push_back(x(rng));
    p.b.push_back(y(rng));
  }
  p.a[3] = 1e160;  // overflow
  p.b[5] = kCamera.horizon_y();
  p.a[8] = std::numeric_limits<double>::quiet_NaN();
  return p;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <class Scalar>
void expect_elementwise(const Points& in, const Points& out, Scalar scalar) {
  std::size_t missing = 0;
  for (std::size_t i = 0; i < in.a.size(); ++i) {
    double u, v;
    try {
      std::tie(u, v) = scalar(in.a[i], in.b[i]);
    } catch (const std::exception&) {
      u = v = std::numeric_limits<double>::quiet_NaN();
      ++missing;
    }
    if (!same_bits(out.a[i], u) || !same_bits(out.b[i], v)) {
      ADD_FAILURE() << "element " << i << " (" << in.a[i] << ", " << in.b[i] << ")";
      return;
    }
  }
  EXPECT_GT(missing, 0u);  // the table does hold elements without a result
}

class Batches : public testing::TestWithParam<unsigned> {};

TEST_P(Batches, GroundPointsAreTheCheckedScalarCalls) {
  const Points in = pixels_to_convert(100000);
  Points out{std::vector<double>(in.a.size()), std::vector<double>(in.a.size())};
  kCamera.ground_points(in.a, in.b, out.a, out.b, GetParam());
  expect_elementwise(in, out, [](double x, double y) { return kCamera.ground_point_checked(x, y); });
}

TEST_P(Batches, PixelsAreTheCheckedScalarCalls) {
  const Points px = pixels_to_convert(100000);
  Points ground{std::vector<double>(px.a.size()), std::vector<double>(px.a.size())};
  kCamera.ground_points(px.a, px.b, ground.a, ground.b, 1);
  // Points behind the camera and O itself among them.
  for (std::size_t i = 10; i < 100; ++i) {
    ground.a[i] = -ground.a[i];
    ground.b[i] = -ground.b[i];
  }
  ground.a[9] = 4;
  ground.b[9] = -2;  // the site position of the point below the camera
  Points out{std::vector<double>(px.a.size()), std::vector<double>(px.a.size())};
  kCamera.pixels(ground.a, ground.b, out.a, out.b, GetParam());
  expect_elementwise(ground, out, [](double Xw, double Yw) { return kCamera.pixel_checked(Xw, Yw); });
}

INSTANTIATE_TEST_SUITE_P(Threads, Batches, testing::Values(1u, 3u, 16u, 0u),
                         [](const auto& info) { return "threads_" + std::to_string(info.param); });

TEST(Batches, UnequalLengthsAreRefused) {
  std::vector<double> a(4), b(3), c(4), d(4);
  EXPECT_THROW(kCamera.ground_points(a, b, c, d), std::invalid_argument);
  EXPECT_THROW(kCamera.pixels(a, c, b, d), std::invalid_argument);
  std::vector<double> none;
  EXPECT_NO_THROW(kCamera.ground_points(none, none, none, none));
}

// Sixteen threads share one Camera, each converting and searching, with no
// lock: every one gets what one thread alone gets.
TEST(SharedCamera, SixteenThreadsGetTheSameResults) {
  const Points in = pixels_to_convert(20000);
  Points alone{std::vector<double>(in.a.size()), std::vector<double>(in.a.size())};
  kCamera.ground_points(in.a, in.b, alone.a, alone.b, 1);
  const auto search_alone = kCamera.search_x(6);

  std::vector<Points> results(16, Points{std::vector<double>(in.a.size()),
                                         std::vector<double>(in.a.size())});
  std::vector<groundcam::SearchResult> searches(16);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      const Camera& shared = kCamera;
      shared.ground_points(in.a, in.b, results[t].a, results[t].b, 2);
      searches[t] = shared.search_x(6);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t t = 0; t < 16; ++t) {
    EXPECT_EQ(std::memcmp(results[t].a.data(), alone.a.data(), alone.a.size() * 8), 0) << t;
    EXPECT_EQ(std::memcmp(results[t].b.data(), alone.b.data(), alone.b.size() * 8), 0) << t;
    EXPECT_EQ(searches[t], search_alone) << t;
  }
}

}  // namespace

namespace {

// Inputs that are not finite, or so large that the answer leaves the
// double range, have no answer: NaN in both, never an infinity, in the
// scalar calls, the batches and on a lens.
TEST(NoAnswer, IsNaNNeverInfinity) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  groundcam::Intrinsics lens = kCamera.intrinsics();
  lens.k1 = -0.1;
  lens.roll = 0.05;
  const Camera with_lens = Camera::from_pose(lens, kCamera.pose());
  const double inputs[][2] = {{inf, 100}, {-inf, 100}, {640, inf}, {nan, 100},
                              {-1e308, 100}, {1e308, -1e308}};
  for (const Camera* cam : {&kCamera, &with_lens}) {
    for (const auto& in : inputs) {
      SCOPED_TRACE(testing::Message() << in[0] << ", " << in[1] << (cam == &kCamera ? "" : " lens"));
      std::vector<double> a{in[0]}, b{in[1]}, u(1), v(1), s(1), t(1);
      cam->ground_points(a, b, u, v, 1);
      cam->pixels(a, b, s, t, 1);
      const auto g = cam->ground_point(in[0], in[1]);
      const auto p = cam->pixel(in[0], in[1]);
      for (const double r : {u[0], v[0], s[0], t[0], g.first, g.second, p.first, p.second}) {
        EXPECT_FALSE(std::isinf(r)) << r;
      }
      if (!std::isfinite(in[0]) || !std::isfinite(in[1])) {
        EXPECT_TRUE(std::isnan(u[0]) && std::isnan(v[0]) && std::isnan(s[0]) && std::isnan(t[0]));
        EXPECT_THROW(cam->ground_point_checked(in[0], in[1]), std::domain_error);
        EXPECT_THROW(cam->pixel_checked(in[0], in[1]), std::domain_error);
      }
    }
  }
}

}  // namespace
