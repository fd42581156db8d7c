// A Camera of the loaded Model agrees with the library-level functions
// with the loaded tilt angles wherever they answer in front of the camera.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/groundcam.h"

namespace {

using groundcam::Camera;

// Where the library-level function answers in front of the camera, the
// Camera answers too, within 1e-12 of the point's distance; where the
// function raises, or answers past the horizon with a mirrored point, the
// Camera has no answer (NaN).
constexpr double kAgree = 1e-12;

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
    const auto [Xw, Yw] = camera.ground_point(x, y);
    if (!camera.sees_ground(x, y)) {
      EXPECT_TRUE(std::isnan(Xw) && std::isnan(Yw));
      continue;
    }
    try {
      const auto [fX, fY] = groundcam::calc_distance(x, y, groundcam::alpha, groundcam::beta);
      const double scale = std::hypot(fX, fY);
      EXPECT_NEAR(Xw, fX, kAgree * scale);
      EXPECT_NEAR(Yw, fY, kAgree * scale);
    } catch (const std::overflow_error&) {
      // The first chain squares the pixel; the camera needs no square.
      EXPECT_TRUE(std::isfinite(Xw) && std::isfinite(Yw));
    }
  }
}

TEST_F(LoadedCamera, ResidualsAreTheLoadedResiduals) {
  for (const double val : {0.0, -3.5, 12.25}) {
    for (const auto& [x, y] : pixels()) {
      if (!camera.sees_ground(x, y) || std::fabs(x) > 1e100) continue;
      SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y << " val " << val);
      const auto [Xw, Yw] = camera.ground_point(x, y);
      const double scale = std::hypot(Xw, Yw) + std::fabs(val);
      const double rx = groundcam::equations_xto0(x, y, val);
      const double ry = groundcam::equations_yto0(x, y, val);
      EXPECT_NEAR(camera.residual_x(x, y, val), rx, 4 * kAgree * scale * (std::sqrt(rx) + scale));
      EXPECT_NEAR(camera.residual_y(x, y, val), ry, 4 * kAgree * scale * (std::sqrt(ry) + scale));
    }
  }
  // No ground point, no residual.
  EXPECT_TRUE(std::isnan(camera.residual_x(640, 1000, 0)));
  EXPECT_THROW(camera.residual_x(640, 100, 1e200), std::overflow_error);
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
  std::vector<std::pair<double, double>> points;
  for (double Xw = -40; Xw <= 40; Xw += 3.7)
    for (double Yw = -40; Yw <= 40; Yw += 4.1) points.emplace_back(Xw, Yw);
  int in_front = 0;
  for (const auto& [Xw, Yw] : points) {
    SCOPED_TRACE(testing::Message() << "ground " << Xw << ", " << Yw);
    const auto [x, y] = camera.pixel(Xw, Yw);
    try {
      (void)groundcam::calc_distance2(Xw, Yw, groundcam::alpha, groundcam::beta);
    } catch (const std::exception&) {
      continue;
    }
    // The first chain images a point only ahead of O along the axis's
    // trace; behind the nadir it mirrors it.
    const double g = camera.pose().bearing;
    if (!(Xw * std::cos(g) - Yw * std::sin(g) > 0)) continue;
    ++in_front;
    const auto [fx, fy] = groundcam::calc_distance2(Xw, Yw, groundcam::alpha, groundcam::beta);
    // The same integer pixel, except where the pixel lies within rounding
    // of a pixel edge.
    if (std::fabs(x - std::round(x)) > 1e-9) {
      EXPECT_EQ(std::trunc(x) + 0.0, double(fx));
    }
    if (std::fabs(y - std::round(y)) > 1e-9) {
      EXPECT_EQ(std::trunc(y) + 0.0, double(fy));
    }
  }
  EXPECT_GT(in_front, 100);
}

// Foot and top in the principal column, where the image of a vertical runs
// down the column and the first chain's rows-only height is exact.
TEST_F(LoadedCamera, HeightIsCalcHeight) {
  const double horizon = camera.horizon_y();
  const double u0 = groundcam::u0;
  for (const double y_bot : {0.0, 100.5, 480.0, 900.0}) {
    for (const double y_top : {0.0, 333.3, horizon, 1000.0}) {
      SCOPED_TRACE(testing::Message() << "rows " << y_bot << ", " << y_top);
      const double free = groundcam::calc_height(5, y_bot, 7, y_top, groundcam::alpha, groundcam::beta);
      EXPECT_NEAR(camera.height_of(u0, y_bot, u0, y_top), free,
                  kAgree * (std::fabs(free) + groundcam::H) * 10);
    }
  }
  // A foot past the horizon has no ground point.
  EXPECT_THROW(camera.height_of(u0, horizon + 1e-6, u0, 0), std::domain_error);
}

// The same samples, but for those past the horizon where the first chain
// finds the mirrored line.
TEST_F(LoadedCamera, SearchesAreTheLoadedSearchesBelowTheHorizon) {
  auto seen = [&](const groundcam::SearchResult& r) {
    groundcam::SearchResult out;
    for (std::size_t i = 0; i < r.first.size(); ++i) {
      if (!camera.sees_ground(r.first[i], r.second[i])) continue;
      out.first.push_back(r.first[i]);
      out.second.push_back(r.second[i]);
    }
    return out;
  };
  for (const double val : {2.0, 5.5, -1.0, 0.0, 1e6}) {
    SCOPED_TRACE(val);
    EXPECT_EQ(camera.search_x(val), seen(groundcam::calc_zeros_xto0(val)));
    EXPECT_EQ(camera.search_y(val), seen(groundcam::calc_zeros_yto0(val)));
  }
  EXPECT_FALSE(camera.search_x(2.0).first.empty());
}

// The horizon row of this camera lies inside the frame: the rows just below
// see the ground, the row itself and those above do not, and the checked
// form refuses them: there is no mirrored point.
TEST_F(LoadedCamera, HorizonSplitsTheFrame) {
  const double h = camera.horizon_y();
  ASSERT_GT(h, 0);
  ASSERT_LT(h, 960);
  EXPECT_TRUE(camera.sees_ground(640, h - 0.01));
  EXPECT_FALSE(camera.sees_ground(640, h + 0.01));
  EXPECT_TRUE(std::isnan(camera.ground_point(640, h + 0.01).first));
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
  EXPECT_TRUE(std::isnan(camera.pixel(-Xw, -Yw).first));
  EXPECT_THROW(camera.pixel_checked(-Xw, -Yw), std::domain_error);
  // The point below the camera is seen at the nadir, far below the frame.
  const auto [nx, ny] = camera.pixel_checked(0, 0);
  EXPECT_NEAR(nx, groundcam::u0, 1e-9);
  EXPECT_LT(ny, 0);
}

}  // namespace

// A camera written as a calibration file reads back as the same camera, to
// the bit, over poses whose angles in degrees are not round numbers; the
// angles to one unit in the last place where no degree value reads back to
// them exactly.
TEST(CalibrationText, CameraReadsBackToTheBit) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0, 1);
  const std::string path = ::testing::TempDir() + "calibration_text_roundtrip.cfg";
  for (int i = 0; i < 300; ++i) {
    groundcam::Intrinsics in = groundcam::Intrinsics::from_pixels(
        900 + 400 * unit(rng), 880 + 400 * unit(rng), 600 + 80 * unit(rng), 400 + 80 * unit(rng),
        1280, 960);
    if (i % 2 == 1) {
      in.roll = (unit(rng) - 0.5) * 0.4;
      in.k1 = (unit(rng) - 0.5) * 0.3;
      in.p2 = (unit(rng) - 0.5) * 1e-3;
    }
    const groundcam::Pose pose{0.5 + 30 * unit(rng), (unit(rng) - 0.5) * 3.14159,
                               (unit(rng) - 0.5) * 6.28, (unit(rng) - 0.5) * 100,
                               (unit(rng) - 0.5) * 100};
    const groundcam::Camera cam = groundcam::Camera::from_pose(in, pose);
    {
      std::ofstream out(path);
      out << cam.calibration().to_text("round trip " + std::to_string(i));
    }
    const groundcam::Camera back = groundcam::Camera::from_file(path);
    const auto bits = [](double v) {
      std::uint64_t b;
      std::memcpy(&b, &v, sizeof b);
      return b;
    };
    const groundcam::Pose p = back.pose();
    const groundcam::Intrinsics& b = back.intrinsics();
    SCOPED_TRACE(i);
    for (const auto& [got, want] :
         {std::pair{p.height, pose.height}, {p.x0, pose.x0}, {p.y0, pose.y0}, {b.u0, in.u0},
          {b.v0, in.v0}, {b.f, in.f}, {b.dx, in.dx}, {b.dy, in.dy}, {b.k1, in.k1},
          {b.p2, in.p2}}) {
      EXPECT_EQ(bits(got), bits(want)) << got << " for " << want;
    }
    for (const auto& [got, want] : {std::pair{p.depression, pose.depression},
                                    {p.bearing, pose.bearing}, {b.roll, in.roll}}) {
      EXPECT_LE(std::fabs(got - want), std::fabs(std::nextafter(want, 2 * want) - want))
          << got << " for " << want;
    }
    // Written again, the camera read back gives the same text: a file is a
    // fixed point of reading and writing.
    EXPECT_EQ(back.calibration().to_text(), cam.calibration().to_text());
  }
}

// The lens model and its terms past k3 read back to the bit; a file without
// the model's key is of the standard model; a word that names no model, and
// a Model of a file with a lens, are refused.
TEST(CalibrationText, LensModelsReadBackToTheBit) {
  const std::string path = ::testing::TempDir() + "calibration_text_lens.cfg";
  struct Lens {
    groundcam::LensModel model;
    double k[6];  // k1 k2 k3 k4 k5 k6
    double p1, p2;
  };
  const Lens lenses[] = {
      {groundcam::LensModel::fisheye, {0.031, -0.0082, 0.00107, -0.000113, 0, 0}, 0, 0},
      {groundcam::LensModel::fisheye, {0, 0, 0, 0, 0, 0}, 0, 0},  // the equidistant lens
      {groundcam::LensModel::rational, {1.83, 0.917, 0.0513, 2.13, 1.41, 0.203}, 0.0011, -7e-4},
      {groundcam::LensModel::standard, {-0.2871, 0.0932, -0.0128, 0, 0, 0}, 7.1e-4, -4.2e-4},
  };
  for (const Lens& l : lenses) {
    groundcam::Intrinsics in =
        groundcam::Intrinsics::from_pixels(362.37, 365.11, 641.3, 478.9, 1280, 960);
    in.model = l.model;
    in.k1 = l.k[0], in.k2 = l.k[1], in.k3 = l.k[2], in.k4 = l.k[3], in.k5 = l.k[4];
    in.k6 = l.k[5], in.p1 = l.p1, in.p2 = l.p2;
    const groundcam::Camera cam =
        groundcam::Camera::from_pose(in, {4.5, 1.1, -0.4, 1.25, -3.5});
    const std::string text = cam.calibration().to_text();
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find("lens = ") != std::string::npos,
              l.model != groundcam::LensModel::standard);
    {
      std::ofstream out(path);
      out << text;
    }
    const groundcam::Camera back = groundcam::Camera::from_file(path);
    const groundcam::Intrinsics& b = back.intrinsics();
    EXPECT_EQ(b.model, in.model);
    for (const auto& [got, want] : {std::pair{b.k1, in.k1}, {b.k2, in.k2}, {b.k3, in.k3},
                                    {b.k4, in.k4}, {b.k5, in.k5}, {b.k6, in.k6},
                                    {b.p1, in.p1}, {b.p2, in.p2}}) {
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " for " << want;
    }
    EXPECT_EQ(back.calibration().to_text(), text);
    EXPECT_EQ(back.pixel(3, 2), cam.pixel(3, 2));
  }
  const std::string base =
      "u0 = 640\nv0 = 480\ndx = 1\ndy = 1\nf = 400\nH = 3\ndepression = 40\nbearing = 10\n";
  EXPECT_EQ(Calibration::from_text(base, "t").lens, groundcam::LensModel::standard);
  EXPECT_EQ(Calibration::from_text(base + "lens = fisheye\nk4 = 0.01\n", "t").k4, 0.01);
  try {
    Calibration::from_text(base + "lens = kannala\n", "t");
    ADD_FAILURE() << "an unknown lens model read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("'lens' = 'kannala' is not a lens model"),
              std::string::npos)
        << e.what();
  }
  EXPECT_THROW(Calibration::from_text(base + "lens = fisheye\nlens = fisheye\n", "t"),
               std::runtime_error);
  // The library-level functions model no lens: a fisheye without terms too.
  EXPECT_THROW(Model::from_text(base + "lens = fisheye\n", "t"), std::runtime_error);
  EXPECT_THROW(Model::from_text(base + "k5 = 0.1\n", "t"), std::runtime_error);
}

TEST(CalibrationText, ValuesAFileCannotHoldAreRefused) {
  Calibration c;
  c.u0 = 640, c.v0 = 480, c.dx = c.dy = 0.003, c.f = 6, c.H = 5;
  EXPECT_THROW(c.to_text(), std::invalid_argument);  // no pose at all
  c.depression = 0.5, c.bearing = 0.1;
  EXPECT_NO_THROW(c.to_text());
  c.k1 = std::nan("");
  EXPECT_THROW(c.to_text(), std::invalid_argument);
  c.k1 = 0;
  c.width = 0;
  EXPECT_THROW(c.to_text(), std::invalid_argument);
  c.width = 1280;
  // A comment cannot end its line early and turn the rest into settings.
  const std::string text = c.to_text("first\nH = 1\rk1 = 9");
  const Calibration back = Calibration::from_text(text, "'comment.cfg'");
  EXPECT_EQ(back.H, 5);
  EXPECT_EQ(back.k1, 0);
}

// A camera is a value: copied, assigned and moved like one, the assigned
// camera answering as the one it was assigned from.
static_assert(std::is_copy_assignable_v<groundcam::Camera>);
static_assert(std::is_nothrow_move_assignable_v<groundcam::Camera>);

TEST(CameraValue, AssignedCameraIsTheCameraAssigned) {
  const groundcam::Camera steep = groundcam::Camera::from_pose(
      groundcam::Intrinsics::from_pixels(1000, 1000, 640, 480, 1280, 960),
      groundcam::Pose{12, 1.2, 0.3, 5, -7});
  groundcam::Camera cam = groundcam::Camera::from_pose(
      groundcam::Intrinsics::from_pixels(800, 800, 640, 480, 1280, 960),
      groundcam::Pose{3, 0.4, -0.2, 0, 0});
  cam = steep;
  const auto a = cam.ground_point_checked(300, 200);
  const auto b = steep.ground_point_checked(300, 200);
  EXPECT_EQ(a, b);
  EXPECT_EQ(cam.pose().height, 12);
}

// The ground unit a file states is read, written back, and held to a name.
TEST(CalibrationText, TheGroundUnitIsANameTheFileStates) {
  const std::string base =
      "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 6\nH = 6\ndepression = 30\nbearing = 5\n";
  const Calibration c = Calibration::from_text(base + "unit = m\n", "'unit.cfg'");
  EXPECT_EQ(c.unit, "m");
  EXPECT_EQ(Calibration::from_text(c.to_text(), "'back.cfg'").unit, "m");
  EXPECT_EQ(Calibration::from_text(base, "'none.cfg'").unit, "");
  const std::vector<std::string> bad_units{"unit = m=2\n", "unit = metres;\n",
                                           "unit = m\nunit = cm\n",
                                           "unit = " + std::string(41, 'm') + "\n"};
  for (const std::string& bad : bad_units) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Calibration::from_text(base + bad, "'bad.cfg'"), std::runtime_error);
  }
  Calibration tab = c;
  tab.unit = "m\tx";
  EXPECT_THROW(tab.to_text(), std::invalid_argument);
}
