// The Camera with roll and distortion on its own terms: pixel -> ground ->
// pixel over whole frames, the horizon, the checked forms and batches, the
// search, the calibration keys; and a camera without them, bit for bit the
// chain of the free functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/groundcam.h"
#include "lens_cameras.h"
#include "model/model.h"

namespace {

using groundcam::Camera;
using groundcam::Intrinsics;
using groundcam::Pose;
using lens_test::kDegree;
using lens_test::LensCase;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_throws_naming(const std::function<void()>& call, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no exception; expected one naming " << text;
  } catch (const std::domain_error& e) {
    EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
  }
}

const LensCase& case_named(const std::string& name) {
  static const std::vector<LensCase> all = lens_test::cases();
  for (const LensCase& c : all) {
    if (c.name == name) return c;
  }
  throw std::logic_error("no lens case " + name);
}

class LensCamera : public testing::TestWithParam<LensCase> {};

// Every pixel of the frame (every second column and row, edges included)
// has its distortion undone, and each that sees the ground comes back to
// itself through ground_point and pixel.
TEST_P(LensCamera, PixelGroundPixelRoundTripsOverTheFrame) {
  const Camera cam = GetParam().camera();
  std::size_t seen = 0;
  for (int row = 0; row <= cam.height(); row += 2) {
    for (int col = 0; col <= cam.width(); col += 2) {
      const double x = col, y = row;
      if (!cam.sees_ground(x, y)) {
        ASSERT_NO_THROW(cam.ground_point(x, y)) << "pixel (" << x << ", " << y << ")";
        continue;
      }
      ++seen;
      const auto [Xw, Yw] = cam.ground_point_checked(x, y);
      const auto [bx, by] = cam.pixel_checked(Xw, Yw);
      ASSERT_NEAR(bx, x, 1e-9) << "pixel (" << x << ", " << y << ")";
      ASSERT_NEAR(by, y, 1e-9) << "pixel (" << x << ", " << y << ")";
    }
  }
  EXPECT_GT(seen, 10000u);
}

// Batches are the scalar calls element by element, on one thread and on
// many, with NaN where the scalar call throws.
TEST_P(LensCamera, BatchesAreTheScalarCalls) {
  const Camera cam = GetParam().camera();
  std::vector<double> x, y;
  // Up to well above the frame: the sky, and for the barrel lenses pixels
  // past the fold.
  for (int row = -40; row <= cam.height() + 1200; row += 6) {
    for (int col = -40; col <= cam.width() + 40; col += 4) {
      x.push_back(col + 0.25);
      y.push_back(row + 0.5);
    }
  }
  const std::size_t n = x.size();
  for (unsigned threads : {1u, 7u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<double> Xw(n), Yw(n), bx(n), by(n);
    cam.ground_points(x, y, Xw, Yw, threads);
    cam.pixels(Xw, Yw, bx, by, threads);
    std::size_t refused = 0;
    for (std::size_t i = 0; i < n; ++i) {
      try {
        const auto g = cam.ground_point_checked(x[i], y[i]);
        ASSERT_TRUE(same_bits(Xw[i], g.first) && same_bits(Yw[i], g.second)) << i;
        const auto p = cam.pixel_checked(g.first, g.second);
        ASSERT_TRUE(same_bits(bx[i], p.first) && same_bits(by[i], p.second)) << i;
      } catch (const std::exception&) {
        ++refused;
        ASSERT_TRUE(std::isnan(Xw[i]) && std::isnan(Yw[i])) << i;
      }
    }
    EXPECT_GT(refused, 0u);  // the sky, at least
  }
}

// Where the horizon crosses a column, the pixels just below it see the
// ground and those just above do not.
TEST_P(LensCamera, HorizonSeparatesGroundFromSky) {
  const Camera cam = GetParam().camera();
  for (int col = 0; col <= cam.width(); col += 40) {
    const double h = cam.horizon_y(col);
    if (!(h > 0 && h < cam.height())) continue;
    SCOPED_TRACE("column " + std::to_string(col) + ", horizon row " + std::to_string(h));
    EXPECT_TRUE(cam.sees_ground(col, h - 1e-6));
    EXPECT_FALSE(cam.sees_ground(col, h + 1e-6));
  }
}

// The search through a lens is the plain scan of the residual, thinned; the
// same on several threads.
TEST_P(LensCamera, SearchIsThePlainScan) {
  const Camera cam = GetParam().camera();
  groundcam::SearchOptions options;
  options.samples = 160;
  options.tolerance = 0.05 * cam.pose().height;
  const auto [Xc, Yc] = cam.ground_point(cam.width() / 2.0, cam.height() / 4.0);
  for (const bool x_line : {true, false}) {
    const double val = x_line ? Xc : Yc;
    const double w = cam.width(), h = cam.height();
    std::vector<std::pair<double, double>> kept;
    for (int i = 0; i < options.samples; ++i) {
      const double x = i == options.samples - 1 ? w : i * (w / (options.samples - 1));
      for (int j = 0; j < options.samples; ++j) {
        const double y = j == options.samples - 1 ? h : j * (h / (options.samples - 1));
        const double r = x_line ? cam.residual_x(x, y, val) : cam.residual_y(x, y, val);
        if (!(r < options.tolerance)) continue;
        bool near = false;
        for (const auto& k : kept) {
          near = near || (std::fabs(x - k.first) <= 1 + 0.00001 * std::fabs(k.first) &&
                          std::fabs(y - k.second) <= 1 + 0.00001 * std::fabs(k.second));
        }
        if (!near) kept.emplace_back(x, y);
      }
    }
    ASSERT_FALSE(kept.empty());
    for (unsigned threads : {1u, 5u}) {
      options.threads = threads;
      const groundcam::SearchResult found =
          x_line ? cam.search_x(val, options) : cam.search_y(val, options);
      ASSERT_EQ(found.first.size(), kept.size());
      for (std::size_t k = 0; k < kept.size(); ++k) {
        EXPECT_TRUE(same_bits(found.first[k], kept[k].first) &&
                    same_bits(found.second[k], kept[k].second));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LensCamera, testing::ValuesIn(lens_test::cases()),
                         [](const auto& info) { return info.param.name; });

// Past the radius where the barrel lens folds over (distorted radius 1.1376
// at most), no direction is distorted onto the pixel: NaN in the plain
// calls and batches, refused by name in the checked ones, no ground in
// sees_ground.
TEST(LensRefusal, PixelBeyondTheLensIsRefused) {
  const Camera cam = case_named("barrel").camera();
  const double x = 641.5 + 1.2 * 800, y = 478.25;  // distorted radius 1.2
  const std::string name = "pixel (1601.5, 478.25)";
  EXPECT_TRUE(std::isnan(cam.ground_point(x, y).first));
  expect_throws_naming([&] { cam.ground_point_checked(x, y); }, name);
  EXPECT_TRUE(std::isnan(cam.residual_x(x, y, 0)));
  expect_throws_naming([&] { cam.height_of(x, y, x, y + 10); }, name);
  expect_throws_naming([&] { cam.height_of(700, 100, x, y); }, "pixel (1601.5, 478.25)");
  EXPECT_FALSE(cam.sees_ground(x, y));
  std::vector<double> xs{x, 700}, ys{y, 100}, Xw(2), Yw(2);
  cam.ground_points(xs, ys, Xw, Yw, 1);
  EXPECT_TRUE(std::isnan(Xw[0]) && std::isnan(Yw[0]));
  EXPECT_FALSE(std::isnan(Xw[1]) || std::isnan(Yw[1]));
}

// A ground point imaged past the fold has a pixel by the formula (as
// OpenCV computes it) but pixel_checked refuses it: that pixel leads back
// to another direction.
TEST(LensRefusal, PointWhereTheLensFoldsIsRefusedWhenChecked) {
  const LensCase& c = case_named("barrel");
  Intrinsics in = c.intrinsics;
  const Camera cam = Camera::from_pose(in, {4.5, 28 * kDegree, 0});
  // Level with the principal point (OM = 4.5 / tan(28 degrees) = 8.4632
  // along the axis) and 21.3 to its right (the axis runs along +Xw, its
  // right along -Yw): x_n = 21.3 / (4.5 / sin(28 degrees)) = 2.22, past the
  // fold at 1.86.
  EXPECT_TRUE(std::isnan(cam.pixel(8.4632, -21.3).first));
  expect_throws_naming([&] { cam.pixel_checked(8.4632, -21.3); }, "folds over");
  std::vector<double> Xw{8.4632}, Yw{-21.3}, x(1), y(1);
  cam.pixels(Xw, Yw, x, y, 1);
  EXPECT_TRUE(std::isnan(x[0]) && std::isnan(y[0]));
}

// Far past the fold of a strong barrel lens (k1 = -1.2: the radial factor
// turns negative beyond x_n^2 = 1 / 1.2) the picture comes back turned over
// by a half turn, with a positive Jacobian again, and the formula puts such
// a point back inside the frame. pixel gives NaN, pixel_checked refuses
// it by name.
TEST(LensRefusal, PointPastTheSecondTurnIsRefusedWhenChecked) {
  Intrinsics in{640, 480, 6, 0.003, 0.003};
  in.k1 = -1.2;
  const Camera cam = Camera::from_pose(in, {4.5, 28 * kDegree, 0});
  // Level with the principal point, x_n = 1 to its right: the factor is
  // 1 - 1.2 = -0.2, so the image lies at x_n = -0.2, 400 pixels left of u0.
  const double slant = 4.5 / std::sin(28 * kDegree);
  const double Yw = -1.0 * slant;
  EXPECT_TRUE(std::isnan(cam.pixel(4.5 / std::tan(28 * kDegree), Yw).first));
  expect_throws_naming([&] { cam.pixel_checked(4.5 / std::tan(28 * kDegree), Yw); },
                       "folds over");
  // The formula's pixel, 400 pixels left of the principal point, leads
  // back to a direction inside the fold, on the other side.
  const auto [Xw2, Yw2] = cam.ground_point_checked(640 - 400, 480);
  EXPECT_GT(Yw2, 0);
  (void)Xw2;
}

// A frame whose corners lie past the lens: those samples have no ground
// point and are not accepted; the line is found where the lens is valid,
// the same on any number of threads.
TEST(LensRefusal, SearchSkipsSamplesPastTheLens) {
  Intrinsics in = lens_test::wide(0, -0.6, 0, 0, 0, 0);  // radius 0.497 at most
  const Camera cam = Camera::from_pose(in, {3, 30 * kDegree, 0});
  ASSERT_TRUE(std::isnan(cam.ground_point(0, 0).first));
  const double centre = cam.ground_point(cam.width() / 2.0, cam.height() / 4.0).first;
  groundcam::SearchOptions o;
  o.samples = 200;
  o.threads = 1;
  const auto one = cam.search_x(centre, o);
  EXPECT_FALSE(one.first.empty());
  for (std::size_t i = 0; i < one.first.size(); ++i) {
    EXPECT_TRUE(cam.sees_ground(one.first[i], one.second[i]));
  }
  o.threads = 4;
  EXPECT_EQ(cam.search_x(centre, o), one);
}

// An upright pole seen through roll and distortion: its height comes from
// its foot and top pixels, both undone first.
TEST(LensHeight, PoleHeightThroughTheLens) {
  for (const LensCase& c : lens_test::cases()) {
    SCOPED_TRACE(c.name);
    const Camera cam = c.camera();
    const Camera ideal = Camera::from_pose(c.ideal_intrinsics(), cam.pose());
    // The pole stands where the pixel a quarter up the frame, right of the
    // centre, looks; it is a third of the camera height tall.
    const auto [Xw, Yw] = cam.ground_point_checked(cam.width() * 0.7, cam.height() * 0.25);
    const double tall = cam.pose().height / 3;
    // Its top is seen by the ideal camera where a point at that height
    // would be: on the line of sight towards the ground point that lies
    // beyond the top by the height ratio.
    const Pose p = cam.pose();
    const double k = p.height / (p.height - tall);
    const double Gx = p.x0 + (Xw - p.x0) * k, Gy = p.y0 + (Yw - p.y0) * k;
    const auto foot = cam.pixel_checked(Xw, Yw);
    const auto top = cam.pixel_checked(Gx, Gy);
    EXPECT_NEAR(cam.height_of(foot.first, foot.second, top.first, top.second), tall,
                1e-9 * p.height);
    // The ideal camera's pixels of the same pole give the same height.
    const auto ifoot = ideal.pixel_checked(Xw, Yw);
    const auto itop = ideal.pixel_checked(Gx, Gy);
    EXPECT_NEAR(ideal.height_of(ifoot.first, ifoot.second, itop.first, itop.second), tall,
                1e-9 * p.height);
  }
}

// ---- Without roll and lens nothing changes -------------------------------

// A roll of -0 and zero coefficients are no lens: the camera gives the
// loaded camera's bits everywhere (its agreement with the free functions
// is checked with the loaded camera itself).
TEST(ZeroLens, SameBitsAsTheCameraWithoutLens) {
  const Camera loaded = groundcam::loaded_camera();
  Intrinsics in = loaded.intrinsics();
  in.roll = -0.0;
  in.k1 = in.k2 = in.p1 = in.p2 = in.k3 = 0;
  const Camera zero = Camera::from_pose(in, loaded.pose());
  EXPECT_FALSE(zero.has_lens());
  EXPECT_TRUE(same_bits(zero.horizon_y(0), loaded.horizon_y()));
  EXPECT_TRUE(same_bits(zero.horizon_y(1000.5), loaded.horizon_y()));
  auto same = [](std::pair<double, double> a, std::pair<double, double> b) {
    return same_bits(a.first, b.first) && same_bits(a.second, b.second);
  };
  for (int row = 0; row <= 960; row += 30) {
    for (int col = 0; col <= 1280; col += 40) {
      const double x = col + 0.125, y = row + 0.375;
      SCOPED_TRACE("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")");
      const auto g = loaded.ground_point(x, y);
      ASSERT_TRUE(same(zero.ground_point(x, y), g));
      ASSERT_TRUE(same_bits(zero.residual_x(x, y, 2), loaded.residual_x(x, y, 2)));
      if (!loaded.sees_ground(x, y)) continue;
      ASSERT_TRUE(same_bits(zero.height_of(x, y, x, y + 50), loaded.height_of(x, y, x, y + 50)));
      ASSERT_TRUE(same(zero.pixel(g.first, g.second), loaded.pixel(g.first, g.second)));
    }
  }
  EXPECT_EQ(zero.search_x(1), loaded.search_x(1));
}

// ---- Construction and the calibration file -------------------------------

TEST(LensValues, NonFiniteValuesAreRefusedByName) {
  const Intrinsics base = lens_test::wide(0, 0, 0, 0, 0, 0);
  const Pose pose{3, 30 * kDegree, 10 * kDegree};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Bad {
    const char* name;
    double Intrinsics::*member;
    double value;
  };
  for (const Bad& b : {Bad{"roll", &Intrinsics::roll, nan}, Bad{"k1", &Intrinsics::k1, inf},
                       Bad{"k2", &Intrinsics::k2, -inf}, Bad{"p1", &Intrinsics::p1, nan},
                       Bad{"p2", &Intrinsics::p2, inf}, Bad{"k3", &Intrinsics::k3, nan}}) {
    SCOPED_TRACE(b.name);
    Intrinsics in = base;
    in.*b.member = b.value;
    try {
      Camera::from_pose(in, pose);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(std::string(b.name) + " = "), std::string::npos)
          << e.what();
    }
  }
}

std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

constexpr const char* kLensFile =
    "u0 = 641.5\nv0 = 478.25\ndx = 0.003\ndy = 0.003\nf = 2.4\nH = 4.5\n"
    "depression = 28\nbearing = 20\n"
    "roll = -12.5   # degrees\nk1 = -0.28\nk2 = 0.09\np1 = 0.001\np2 = -0.002\nk3 = -0.012\n";

// The keys load into the Camera, roll in degrees.
TEST(LensCalibration, KeysLoadIntoTheCamera) {
  const Camera cam = Camera::from_file(write_file("lens.cfg", kLensFile));
  const Intrinsics& in = cam.intrinsics();
  EXPECT_EQ(in.roll, -12.5 * (std::numbers::pi / 180));
  EXPECT_EQ(in.k1, -0.28);
  EXPECT_EQ(in.k2, 0.09);
  EXPECT_EQ(in.p1, 0.001);
  EXPECT_EQ(in.p2, -0.002);
  EXPECT_EQ(in.k3, -0.012);
  EXPECT_TRUE(cam.has_lens());
  // With tilt angles instead of depression and bearing, the lens comes along.
  std::string tilt = kLensFile;
  tilt.replace(tilt.find("depression = 28\nbearing = 20\n"), 29, "alpha = 1.19\nbeta = 1.048\n");
  const Camera tilted = Camera::from_file(write_file("lens-tilt.cfg", tilt));
  EXPECT_EQ(tilted.intrinsics().k3, -0.012);
  EXPECT_EQ(tilted.intrinsics().roll, in.roll);
}

// The library-level path has no lens: a file with one is refused there,
// with a message that says why and where to go instead; zeros are fine.
TEST(LensCalibration, ModelPathRefusesALens) {
  const std::string base =
      "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 6\nH = 600\nalpha = 1.19\nbeta = 1.048\n";
  for (const char* key : {"roll", "k1", "k2", "p1", "p2", "k3"}) {
    SCOPED_TRACE(key);
    try {
      Model::from_text(base + key + " = 0.01\n", "'lens.cfg'");
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(),
                   "calibration 'lens.cfg': has roll or distortion, which the library-level "
                   "functions do not model; read it with Camera::from_file");
    }
    EXPECT_NO_THROW(Model::from_text(base + key + " = 0\n", "'zero.cfg'"));
  }
  try {
    Calibration::from_text(base + "k1 = 0.1\nk1 = 0.2\n", "'twice.cfg'");
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(":10: 'k1' is set twice"), std::string::npos)
        << e.what();
  }
}

}  // namespace
