// A Camera of the loaded Model gives the same doubles, and the same errors,
// as the library-level functions with the loaded tilt angles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/groundcam.h"

namespace {

using groundcam::Camera;

// What a call gave: its doubles bit for bit, or its exception's type and text.
struct Outcome {
  std::vector<double> values;
  std::string error;
  bool operator==(const Outcome& o) const {
    if (error != o.error || values.size() != o.values.size()) return false;
    return values.empty() || std::memcmp(values.data(), o.values.data(),
                                         values.size() * sizeof(double)) == 0;
  }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  if (!o.error.empty()) return os << o.error;
  os.precision(17);
  for (double v : o.values) os << v << ' ';
  return os;
}

Outcome outcome(const std::function<std::vector<double>()>& call) {
  try {
    return {call(), ""};
  } catch (const std::domain_error& e) {
    return {{}, std::string("domain_error: ") + e.what()};
  } catch (const std::overflow_error& e) {
    return {{}, std::string("overflow_error: ") + e.what()};
  }
}

// Pixels all over the frame and beyond it, the horizon row of the loaded
// camera (y = 900.83, inside the frame) and the principal point included.
std::vector<std::pair<double, double>> pixels() {
  std::vector<std::pair<double, double>> r;
  for (double x = -200; x <= 1480; x += 97.3)
    for (double y = -150; y <= 1110; y += 41.7) r.emplace_back(x, y);
  r.emplace_back(groundcam::u0, groundcam::v0);
  r.emplace_back(1e160, 10);  // a square beyond the double range
  return r;
}

class LoadedCamera : public testing::Test {
 protected:
  const Camera camera = groundcam::loaded_camera();
};

TEST_F(LoadedCamera, GroundPointIsCalcDistance) {
  for (const auto& [x, y] : pixels()) {
    SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
    const Outcome free = outcome([&] {
      const auto [Xw, Yw] = groundcam::calc_distance(x, y, groundcam::alpha, groundcam::beta);
      return std::vector<double>{Xw, Yw};
    });
    const Outcome cam = outcome([&] {
      const auto [Xw, Yw] = camera.ground_point(x, y);
      return std::vector<double>{Xw, Yw};
    });
    EXPECT_EQ(cam, free);
  }
}

TEST_F(LoadedCamera, ResidualsAreTheLoadedResiduals) {
  for (const double val : {0.0, -3.5, 12.25, 1e200}) {
    for (const auto& [x, y] : pixels()) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y << " val " << val);
      EXPECT_EQ(outcome([&] { return std::vector<double>{camera.residual_x(x, y, val)}; }),
                outcome([&] { return std::vector<double>{groundcam::equations_xto0(x, y, val)}; }));
      EXPECT_EQ(outcome([&] { return std::vector<double>{camera.residual_y(x, y, val)}; }),
                outcome([&] { return std::vector<double>{groundcam::equations_yto0(x, y, val)}; }));
    }
  }
}

// The square's message says what is squared: the difference.
TEST_F(LoadedCamera, ResidualOverflowNamesTheDifference) {
  for (const bool x : {true, false}) {
    try {
      x ? groundcam::equations_xto0(640, 100, 1e200) : groundcam::equations_yto0(640, 100, 1e200);
      ADD_FAILURE() << "no overflow";
    } catch (const std::overflow_error& e) {
      const std::string name = x ? "(Xw - val)" : "(Yw - val)";
      EXPECT_EQ(std::string(e.what()).rfind("overflow: " + name + "^2 with " + name + " = ", 0), 0u)
          << e.what();
    }
  }
}

TEST_F(LoadedCamera, PixelTruncatedIsCalcDistance2) {
  std::vector<std::pair<double, double>> points = {{0, 0}, {1e200, 3}};
  for (double Xw = -40; Xw <= 40; Xw += 3.7)
    for (double Yw = -40; Yw <= 40; Yw += 4.1) points.emplace_back(Xw, Yw);
  for (const auto& [Xw, Yw] : points) {
    SCOPED_TRACE(testing::Message() << "ground " << Xw << ", " << Yw);
    const Outcome free = outcome([&] {
      const auto [x, y] = groundcam::calc_distance2(Xw, Yw, groundcam::alpha, groundcam::beta);
      return std::vector<double>{static_cast<double>(x), static_cast<double>(y)};
    });
    const Outcome cam = outcome([&] {
      const auto [x, y] = camera.pixel(Xw, Yw);
      // As an integer value: -0 truncates to 0.
      return std::vector<double>{std::trunc(x) + 0.0, std::trunc(y) + 0.0};
    });
    EXPECT_EQ(cam, free);
  }
}

TEST_F(LoadedCamera, HeightIsCalcHeight) {
  const double horizon = camera.horizon_y();
  for (const double y_bot : {0.0, 100.5, 480.0, horizon, 959.0}) {
    for (const double y_top : {0.0, 333.3, horizon, 1000.0}) {
      SCOPED_TRACE(testing::Message() << "rows " << y_bot << ", " << y_top);
      EXPECT_EQ(outcome([&] { return std::vector<double>{camera.height_of(5, y_bot, 7, y_top)}; }),
                outcome([&] {
                  return std::vector<double>{groundcam::calc_height(
                      5, y_bot, 7, y_top, groundcam::alpha, groundcam::beta)};
                }));
    }
  }
}

TEST_F(LoadedCamera, SearchesAreTheLoadedSearches) {
  for (const double val : {2.0, 5.5, -1.0, 0.0, 1e6}) {
    SCOPED_TRACE(val);
    EXPECT_EQ(camera.search_x(val), groundcam::calc_zeros_xto0(val));
    EXPECT_EQ(camera.search_y(val), groundcam::calc_zeros_yto0(val));
  }
}

// The horizon row of this camera lies inside the frame: the rows just below
// see the ground, the row itself and those above do not, and the checked
// form refuses them instead of answering with the mirrored point.
TEST_F(LoadedCamera, HorizonSplitsTheFrame) {
  const double h = camera.horizon_y();
  ASSERT_GT(h, 0);
  ASSERT_LT(h, 960);
  EXPECT_TRUE(camera.sees_ground(640, h - 0.01));
  EXPECT_FALSE(camera.sees_ground(640, h + 0.01));
  EXPECT_NO_THROW(camera.ground_point(640, h + 0.01));  // the mirrored point
  EXPECT_THROW(camera.ground_point_checked(640, h + 0.01), std::domain_error);
  const auto p = camera.ground_point_checked(640, h - 0.01);
  EXPECT_EQ(p, camera.ground_point(640, h - 0.01));
}

TEST_F(LoadedCamera, PointsBehindTheCameraHaveNoCheckedImage) {
  const auto [Xw, Yw] = camera.ground_point(300, 200);
  const auto [x, y] = camera.pixel_checked(Xw, Yw);
  EXPECT_NEAR(x, 300, 1e-9);
  EXPECT_NEAR(y, 200, 1e-9);
  // Mirrored through O: behind the camera.
  EXPECT_NO_THROW(camera.pixel(-Xw, -Yw));
  EXPECT_THROW(camera.pixel_checked(-Xw, -Yw), std::domain_error);
  EXPECT_THROW(camera.pixel_checked(0, 0), std::domain_error);
}

}  // namespace
