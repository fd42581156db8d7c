// Poses in the units people measure, the tilt angles where they reach, the
// calibration file's pose keys, and the values a Camera refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "groundcam/camera.h"
#include "model/model.h"

namespace {

using groundcam::Camera;
using groundcam::Intrinsics;
using groundcam::Pose;

// The file tests compare angles with == against deg * (pi / 180), the same product as here, so the
// grouping of the division matters down to the last bit.
constexpr double kDegree = std::numbers::pi / 180;
// The order is u0, v0, f, dx, dy. f / dx = f / dy = 6 / 0.003, about 2000 pixels, and the frame
// size is left at its default.
const Intrinsics kIntrinsics{640, 480, 6, 0.003, 0.003};

// Comparing bytes is stricter than ==: 0.0 and -0.0 differ, and a NaN equals another with the same
// bits.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Ground points of pixels over the frame, as one list of doubles.
std::vector<double> ground_of(const Camera& c) {
  // The grid is 9 columns by 9 rows, so a camera that sees ground in all 81 pixels gives 162
  // doubles, Xw and Yw in turn.
  std::vector<double> r;
  for (double x = 0; x <= 1280; x += 160)
    for (double y = 0; y <= 960; y += 120) {
      // Pixels without ground are left out, not stored as NaN, so two cameras can give lists of
      // different lengths. Callers compare the sizes before they index or memcmp.
      if (!c.sees_ground(x, y)) continue;
      const auto [Xw, Yw] = c.ground_point(x, y);
      r.push_back(Xw);
      r.push_back(Yw);
    }
  return r;
}

// Angles are held in degrees for reading; Poses::pose() turns them into the radians that Pose
// takes.
struct PoseCase {
  const char* name;
  double height, depression_deg, bearing_deg;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const PoseCase& c, std::ostream* os) { *os << c.name; }

class Poses : public testing::TestWithParam<PoseCase> {
 protected:
  Pose pose() const {
    const PoseCase& c = GetParam();
    return {c.height, c.depression_deg * kDegree, c.bearing_deg * kDegree};
  }
};

// Both the intrinsics and the pose of the second camera come out of the first, so anything lost in
// either accessor shows up as a different ground point.
TEST_P(Poses, FromPoseOfPoseIsTheSameCamera) {
  const Camera a = Camera::from_pose(kIntrinsics, pose());
  const Pose p = a.pose();
  const Camera b = Camera::from_pose(a.intrinsics(), p);
  // The angles must come back bit for bit. A pose recomputed from sines and cosines could be off
  // in the last place and would fail here.
  EXPECT_TRUE(same_bits(p.depression, pose().depression));
  EXPECT_TRUE(same_bits(p.bearing, pose().bearing));
  const auto ga = ground_of(a), gb = ground_of(b);
  // Two empty lists would compare equal and prove nothing. Even the grazing case passes: its
  // horizon lies near row 480 + 2000 * tan(1.5 degrees) = 532, so the rows up to 480 see ground.
  ASSERT_FALSE(ga.empty());
  ASSERT_EQ(ga.size(), gb.size());
  EXPECT_EQ(std::memcmp(ga.data(), gb.data(), ga.size() * sizeof(double)), 0);
}

// Where the tilt angles can express the bearing, a Model with them gives
// the same camera to a few units in the last place; elsewhere alpha() says
// why not.
TEST_P(Poses, TiltAnglesReachOnlyTheFrontHalfPlane) {
  const Camera a = Camera::from_pose(kIntrinsics, pose());
  const double bearing = pose().bearing;
  // Bearing 0 is refused although it lies inside the half plane. The two worked pairs named in the
  // table fit tan(bearing) = 1 / (tan(alpha) * tan(beta)), which for 0 would need an infinite
  // tangent. For alpha 0.6 and beta 0.2 it gives 1 / 0.1387 = 7.21, or 82.1 degrees.
  if (!(std::fabs(bearing) < std::numbers::pi / 2) || bearing == 0) {
    try {
      a.alpha();
      ADD_FAILURE() << "alpha() accepted bearing " << bearing;
    } catch (const std::domain_error& e) {
      EXPECT_NE(std::string(e.what()).find("cannot express bearing"), std::string::npos)
          << e.what();
    }
    EXPECT_THROW(a.beta(), std::domain_error);
    // Without this return the calls to alpha() and beta() below would throw outside any try block
    // and fail the test.
    return;
  }
  // Only the pose is overwritten, so the comparison relies on the reference Model having the same
  // intrinsics as kIntrinsics.
  Model m = Model::reference();
  m.alpha = a.alpha();
  m.beta = a.beta();
  m.H = pose().height;
  const Camera b(m);
  // A few units in the last place; near straight down tan(depression)
  // grows and the tilt angles carry fewer digits of the pose.
  const double ulps = 16 * std::numeric_limits<double>::epsilon() *
                      std::max(1.0, std::tan(pose().depression));
  // Up to 45 degrees of depression the tolerance is 16 epsilon, about 3.6e-15. At 89.5 degrees the
  // tangent is about 114.6 and the tolerance grows to about 4.1e-13.
  EXPECT_NEAR(b.pose().depression, pose().depression, ulps);
  EXPECT_NEAR(b.pose().bearing, pose().bearing, ulps);
  const auto ga = ground_of(a), gb = ground_of(b);
  // Equal sizes also mean that rounding in the tilt angles moved no net number of grid pixels
  // across the horizon, and they keep the index below in range.
  ASSERT_EQ(ga.size(), gb.size());
  for (std::size_t i = 0; i < ga.size(); ++i) {
    // The 1 + |value| makes the bound relative for distant points and absolute for coordinates
    // near zero, where a purely relative one would be too tight.
    EXPECT_NEAR(ga[i], gb[i], 1e-11 * (1 + std::fabs(ga[i]))) << i;
  }
}

// Six of the twelve cases have a nonzero bearing between -90 and 90 degrees and reach the Model
// comparison; the other six, 0 and 180 among them, take the refusal branch. The names become parts
// of test names, so they must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Poses,
    testing::Values(
        // The reference camera (alpha 1.19, beta 1.048) and the worked
        // example (alpha 0.6, beta 0.2), as depression and bearing.
        PoseCase{"reference", 600, 29.31554899, 12.99118701},
        PoseCase{"worked_example", 1.5, 34.12358388, 82.10450106},
        PoseCase{"first_quadrant", 4, 30, 45},
        PoseCase{"second_quadrant", 4, 30, 135},
        PoseCase{"third_quadrant", 4, 30, -135},
        PoseCase{"fourth_quadrant", 4, 30, -45},
        PoseCase{"due_east", 4, 30, 0},
        PoseCase{"due_west", 4, 30, 180},
        PoseCase{"straight_down_almost", 12, 89.5, 10},
        PoseCase{"grazing", 12, 1.5, -80},
        PoseCase{"metres_steep", 6, 75, 170},
        PoseCase{"millimetres_shallow", 6000, 8, -100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Intrinsics, FromPixelsIsTheSameCameraInImageLibraryTerms) {
  // f / dx = 2000 pixels; cy counts rows down from the top.
  const Intrinsics in = Intrinsics::from_pixels(2000, 2000, 640, 480, 1280, 960);
  EXPECT_EQ(in.u0, 640);
  EXPECT_EQ(in.v0, 480);
  EXPECT_EQ(in.f / in.dx, 2000);
  EXPECT_EQ(in.f / in.dy, 2000);
  const Intrinsics off = Intrinsics::from_pixels(1500, 1200, 700, 300, 1280, 960);
  // Rows are counted up from the bottom here, so v0 = 960 - 300 = 660. The centred camera above
  // cannot show the flip, since 960 - 480 is 480 again.
  EXPECT_EQ(off.v0, 660);
  EXPECT_DOUBLE_EQ(off.f / off.dy, 1200);
  const Pose p{600, 40 * kDegree, 20 * kDegree};
  const auto a = ground_of(Camera::from_pose(in, p));
  const auto b = ground_of(Camera::from_pose(kIntrinsics, p));
  ASSERT_EQ(a.size(), b.size());
  // Only the ratios f / dx and f / dy are shared with kIntrinsics, not f itself, and 6 / 0.003 is
  // subject to rounding, so the points are compared with a tolerance.
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-9 * (1 + std::fabs(b[i])));
}

// The site frame: ground points shifted by (x0, y0), pixels shifted back.
TEST(SitePosition, ShiftsEveryGroundPoint) {
  const Pose p{600, 40 * kDegree, 20 * kDegree};
  const Camera here = Camera::from_pose(kIntrinsics, p);
  // The last two values are the site position x0 and y0; all else equals the camera above, so any
  // difference comes from the shift.
  const Camera there = Camera::from_pose(kIntrinsics, {600, p.depression, p.bearing, 1250.5, -80});
  for (double x = 0; x <= 1280; x += 320) {
    const auto [Xw, Yw] = here.ground_point(x, 200);
    const auto [sXw, sYw] = there.ground_point(x, 200);
    // Exact equality holds only if the shift is one addition made last, after the same arithmetic
    // as in the unshifted camera.
    EXPECT_EQ(sXw, Xw + 1250.5);
    EXPECT_EQ(sYw, Yw - 80);
    const auto [px, py] = there.pixel(sXw, sYw);
    EXPECT_NEAR(px, x, 1e-9);
    EXPECT_NEAR(py, 200, 1e-9);
  }
  // The searches look for the line in the site frame.
  const auto [xs, ys] = there.search_x(here.ground_point(640, 100).first + 1250.5);
  // Stops the test before xs[0] is read from an empty result.
  ASSERT_FALSE(xs.empty());
  EXPECT_NEAR(there.ground_point(xs[0], ys[0]).first,
              here.ground_point(640, 100).first + 1250.5, 0.0317);
}

TEST(FrameSize, SearchCoversTheCamerasOwnFrame) {
  // The frame is 1920 by 1080 with its principal point in the middle, larger than the 1280 by 960
  // used elsewhere here.
  const Camera wide = Camera::from_pose({960, 540, 6, 0.003, 0.003, 1920, 1080},
                                        {600, 40 * kDegree, 20 * kDegree});
  // A line that crosses the frame only right of x = 1280.
  const double val = wide.ground_point(1800, 300).first;
  const auto [xs, ys] = wide.search_x(val);
  ASSERT_FALSE(xs.empty());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    EXPECT_GE(xs[i], 0);
    EXPECT_LE(xs[i], 1920);
    EXPECT_LE(ys[i], 1080);
  }
  // A search that kept to a width of 1280 would find nothing of this line, so a sample beyond that
  // column shows the camera's own width is used.
  EXPECT_GT(xs.back(), 1280);
  groundcam::SearchOptions coarse;
  coarse.samples = 100;
  const auto [cx, cy] = wide.search_x(val, coarse);
  EXPECT_LT(cx.size(), xs.size());
  // A single sample is refused with an exception instead of giving an empty or meaningless result.
  coarse.samples = 1;
  EXPECT_THROW(wide.search_x(val, coarse), std::invalid_argument);
}

// ---- Refusals ----------------------------------------------------------

struct BadCamera {
  const char* name;
  Intrinsics in;
  Pose pose;
  const char* names;  // what the message must say
};

void PrintTo(const BadCamera& c, std::ostream* os) { *os << c.name; }

class Refused : public testing::TestWithParam<BadCamera> {};

// Any exception other than std::invalid_argument escapes the handler and fails the test, so the
// type is checked as well as the text.
TEST_P(Refused, AtConstructionNamingTheValue) {
  const BadCamera& c = GetParam();
  try {
    Camera::from_pose(c.in, c.pose);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// A valid pose, so that in the rows using it the intrinsics are the sole reason for refusal;
// kIntrinsics plays the same part for the bad poses.
const Pose kPose{600, 0.7, 0.4};

// The limits are probed at their edges. Depression fails one double beyond pi / 2 either way,
// while pi / 2 itself is accepted below. Bearing -pi is refused although 180 degrees is accepted
// above, so due west has one spelling. In focal_over_pitch_beyond_range both values are finite,
// but 1e10 / 1e-300 = 1e310 exceeds the largest double, about 1.8e308.
INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    testing::Values(
        BadCamera{"zero_f", {640, 480, 0, 0.003, 0.003}, kPose, "f = 0"},
        BadCamera{"nan_f", {640, 480, kNaN, 0.003, 0.003}, kPose, "f = nan"},
        BadCamera{"huge_f", {640, 480, 1e200, 0.003, 0.003}, kPose, "f = 1e+200"},
        BadCamera{"zero_dx", {640, 480, 6, 0, 0.003}, kPose, "dx = 0"},
        BadCamera{"inf_dy", {640, 480, 6, 0.003, kInf}, kPose, "dy = inf"},
        BadCamera{"nan_u0", {kNaN, 480, 6, 0.003, 0.003}, kPose, "u0 = nan"},
        BadCamera{"inf_v0", {640, -kInf, 6, 0.003, 0.003}, kPose, "v0 = -inf"},
        BadCamera{"zero_width", {640, 480, 6, 0.003, 0.003, 0, 960}, kPose, "width = 0"},
        BadCamera{"negative_height", {640, 480, 6, 0.003, 0.003, 1280, -5}, kPose, "height = -5"},
        BadCamera{"zero_camera_height", kIntrinsics, {0, 0.7, 0.4}, "height = 0"},
        BadCamera{"negative_camera_height", kIntrinsics, {-600, 0.7, 0.4},
                  "must stand above the ground"},
        BadCamera{"nan_depression", kIntrinsics, {600, kNaN, 0.4}, "depression = nan"},
        BadCamera{"past_straight_down", kIntrinsics,
                  {600, std::nextafter(std::numbers::pi / 2, 2.0), 0.4}, "depression = 1.57"},
        BadCamera{"past_straight_up", kIntrinsics,
                  {600, -std::nextafter(std::numbers::pi / 2, 2.0), 0.4}, "depression = -1.57"},
        BadCamera{"focal_over_pitch_beyond_range", {640, 480, 1e10, 1e-300, 0.003}, kPose,
                  "f / dx"},
        BadCamera{"bearing_minus_pi", kIntrinsics, {600, 0.7, -std::numbers::pi}, "bearing = -3.14"},
        BadCamera{"bearing_nan", kIntrinsics, {600, 0.7, kNaN}, "bearing = nan"},
        BadCamera{"site_inf", kIntrinsics, {600, 0.7, 0.4, kInf, 0}, "x0 = inf"}),
    [](const auto& info) { return std::string(info.param.name); });

// Steep tilt angles can put the axis straight down to the last bit: that
// camera is still rebuilt from its pose.
TEST(StraightDown, CameraOfTiltAnglesRoundTripsThroughItsPose) {
  Model m = Model::reference();
  // This is the double nearest pi / 2, whose tangent is finite, about 1.6e16. Times the tangent of
  // 1e-17 it gives about 0.16, so the bearing stays ordinary while the depression rounds to
  // straight down.
  m.alpha = 1.5707963267948966;
  m.beta = 1e-17;
  const Camera c(m);
  // Asserted exactly, because the rebuild below tests the inclusive limit only if the depression
  // really is pi / 2.
  ASSERT_EQ(c.pose().depression, std::numbers::pi / 2);
  const Camera again = Camera::from_pose(c.intrinsics(), c.pose());
  EXPECT_EQ(again.ground_point(700, 300), c.ground_point(700, 300));
}

TEST(RefusedModel, TiltAnglesWithAZeroTangentAndZeroHeight) {
  Model m = Model::reference();
  m.alpha = 0;
  // The variable needs a name: Camera(m); as a statement would declare a new variable m instead of
  // converting the Model.
  EXPECT_THROW({ Camera c(m); }, std::invalid_argument);
  try {
    Camera c(m);
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("alpha = 0"), std::string::npos) << e.what();
  }
  // Restores alpha, so that the zero height is the only fault left.
  m = Model::reference();
  m.H = 0;
  EXPECT_THROW({ Camera c(m); }, std::invalid_argument);
}

// ---- Calibration files ---------------------------------------------------

class CalibrationFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("groundcam-camera-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& text) {
    const auto path = dir_ / ("cam" + std::to_string(count_++) + ".cfg");
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the path is handed to a reader.
    std::ofstream(path) << text;
    return path.string();
  }
  // Returns the message of whatever std::exception load() throws, or "accepted" when it throws
  // none, so success and failure can both be compared as strings.
  static std::string error_of(const std::function<void()>& load) {
    try {
      load();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "accepted";
  }
  std::filesystem::path dir_;
  int count_ = 0;
};

const std::string kIntrinsicsText =
    "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 6\nH = 600\n";

TEST_F(CalibrationFiles, PoseInDegreesFrameSizeAndSite) {
  const std::string path = write(kIntrinsicsText +
                                 "depression = 40\nbearing = 120\nwidth = 1920\n"
                                 "height = 1080\nx0 = 10.5\ny0 = -3\n");
  const Camera c = Camera::from_file(path);
  EXPECT_EQ(c.pose().depression, 40 * (std::numbers::pi / 180));
  EXPECT_EQ(c.pose().bearing, 120 * (std::numbers::pi / 180));
  EXPECT_EQ(c.width(), 1920);
  EXPECT_EQ(c.height(), 1080);
  EXPECT_EQ(c.pose().x0, 10.5);
  EXPECT_EQ(c.pose().y0, -3);
  // The tilt angles cannot express a bearing of 120 degrees: the Model path
  // refuses the file and says why.
  const std::string why = error_of([&] { Model::from_file(path); });
  EXPECT_NE(why.find("cannot express bearing 120 degrees"), std::string::npos) << why;
}

TEST_F(CalibrationFiles, ExpressiblePoseLoadsOnBothPaths) {
  const std::string path = write(kIntrinsicsText + "depression = 40\nbearing = 20\n");
  const Camera file = Camera::from_file(path);
  const Camera model{Model::from_file(path)};
  EXPECT_NEAR(model.pose().depression, file.pose().depression, 1e-15);
  EXPECT_NEAR(model.pose().bearing, file.pose().bearing, 1e-15);
}

TEST_F(CalibrationFiles, ClashesAndBadFrameSizesNameTheKey) {
  struct {
    std::string text, message;
  } const cases[] = {
      {kIntrinsicsText + "alpha = 1.19\nbeta = 1.048\ndepression = 40\nbearing = 20\n",
       ":9: 'depression' and 'alpha' (line 7) both set the pose"},
      {kIntrinsicsText + "alpha = 1.19\nbearing = 20\n",
       ":8: 'bearing' and 'alpha' (line 7) both set the pose"},
      {kIntrinsicsText + "depression = 40\n", ": 'bearing' is missing"},
      {kIntrinsicsText + "alpha = 1.19\n", ": 'beta' is missing"},
      {kIntrinsicsText + "alpha = 1.19\nbeta = 1.048\nwidth = 0\n",
       ":9: 'width' = '0' is not a frame size"},
      {kIntrinsicsText + "alpha = 1.19\nbeta = 1.048\nheight = 959.5\n",
       ":9: 'height' = '959.5' is not a frame size"},
      {kIntrinsicsText + "alpha = 1.19\nbeta = 1.048\nx0 = 1e-400\n",
       ":9: 'x0' = '1e-400' lies outside the range of a double"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = write(c.text);
    const std::string camera = error_of([&] { Camera::from_file(path); });
    EXPECT_NE(camera.find(c.message), std::string::npos) << camera;
    // Both readers must give the same text for the same file. The check above has already ruled
    // out that both merely say "accepted".
    EXPECT_EQ(error_of([&] { Model::from_file(path); }), camera);
  }
}

// A camera below the ground is refused wherever a Camera is read, on both
// ways of giving the pose; the library-level provider keeps reading it.
TEST_F(CalibrationFiles, NegativeHeightIsRefusedAsACamera) {
  for (const std::string pose : {"alpha = 1.19\nbeta = 1.048\n", "depression = 40\nbearing = 20\n"}) {
    SCOPED_TRACE(pose);
    // The keys are spelled out because kIntrinsicsText already sets H = 600.
    const std::string path =
        write("u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 6\nH = -600\n" + pose);
    const std::string why = error_of([&] { Camera::from_file(path); });
    EXPECT_NE(why.find("H = -600"), std::string::npos) << why;
    EXPECT_NE(why.find("must stand above the ground"), std::string::npos) << why;
    EXPECT_EQ(error_of([&] { Model::from_file(path); }), "accepted");
  }
}

// Straight down, level and looking up are read from the file as they are.
TEST_F(CalibrationFiles, AnyDepressionFromStraightUpToStraightDown) {
  for (const double deg : {90.0, 0.0, -5.0, -90.0}) {
    SCOPED_TRACE(deg);
    const std::string path =
        write(kIntrinsicsText + "depression = " + std::to_string(deg) + "\nbearing = 20\n");
    // At 90 the product must not round above pi / 2, since the next double up is refused as a
    // depression.
    EXPECT_EQ(Camera::from_file(path).pose().depression, deg * (std::numbers::pi / 180));
  }
}

// The file is well formed and fails only when the camera is built, so the message has to carry
// both the path and the offending value.
TEST_F(CalibrationFiles, ValuesThatMakeNoCameraNameTheFile) {
  const std::string path = write(
      "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 0\nH = 600\nalpha = 1\nbeta = 1\n");
  const std::string why = error_of([&] { Camera::from_file(path); });
  EXPECT_NE(why.find(path), std::string::npos) << why;
  EXPECT_NE(why.find("f = 0"), std::string::npos) << why;
  // The Model path still loads it: its operations fail per call.
  EXPECT_EQ(Model::from_file(path).f, 0);
}

}  // namespace
