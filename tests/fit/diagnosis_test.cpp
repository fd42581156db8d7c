// What the fit says is wrong: each common mistake in a survey, made on a
// synthetic camera, is named as its cause (in FitFailed's message or in
// FitResult::diagnoses); and the defaults fit a real camera's unknowns.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fit_support.h"
#include "groundcam/fit.h"

namespace {

using fit_support::deg;
using groundcam::Camera;
using groundcam::ControlPoint;
using groundcam::FitOptions;
using groundcam::FitResult;
using groundcam::Intrinsics;

const Intrinsics kMetre = fit_support::metre_intrinsics();

// The fit's word on the points: the refusal or failure, or the diagnoses
// of a fit that went through (empty when it fits well).
struct Outcome {
  std::string text;
  std::vector<std::size_t> outliers;
};

Outcome outcome(const Intrinsics& in, const std::vector<ControlPoint>& pts, const FitOptions& o) {
  try {
    const FitResult r = groundcam::fit_pose(in, pts, o);
    Outcome out{"", r.outliers};
    for (const std::string& d : r.diagnoses) out.text += d + "\n";
    for (std::size_t k : r.outliers) out.text += "outlier: control point " + std::to_string(k) + "\n";
    return out;
  } catch (const std::invalid_argument& e) {
    return {e.what(), {}};
  }
}

struct Mistake {
  const char* what;
  groundcam::Pose pose;
  double roll;                                   // of the true camera
  std::function<void(std::vector<ControlPoint>&)> make;
  std::function<void(FitOptions&)> options;
  const char* cause;                             // said in the message
};

TEST(Diagnosis, EachMistakeIsNamedAsItsCause) {
  const std::vector<Mistake> mistakes{
      {"site frame mirrored", {6, deg(35), deg(20), 3, -2}, 0,
       [](auto& p) { for (auto& q : p) q.Yw = -q.Yw; }, [](FitOptions&) {},
       "the site frame looks mirrored: with Yw negated"},
      {"mirrored, steep and rolled", {9, deg(62), deg(-140), -4, 7}, deg(4),
       [](auto& p) { for (auto& q : p) q.Yw = -q.Yw; }, [](FitOptions&) {},
       "the site frame looks mirrored"},
      {"rows given as y", {6, deg(35), deg(20), 3, -2}, 0,
       [](auto& p) { for (auto& q : p) q.y = 960 - q.y; }, [](FitOptions&) {},
       "the pixel rows look counted the other way: with y replaced by 960 - y"},
      {"roll held at 0", {6, deg(35), deg(20)}, deg(6), [](auto&) {},
       [](FitOptions& o) { o.fit_roll = false; },
       "the fit with the roll 6.0"},
      {"position held at the origin", {6, deg(35), deg(20), 25, -14}, 0, [](auto&) {},
       [](FitOptions& o) { o.fit_position = false; },
       "the fit with the site position (x0, y0) = (24.99"},
      {"pixels of a picture twice the size", {6, deg(35), deg(20)}, 0,
       [](auto& p) { for (auto& q : p) { q.x *= 2; q.y *= 2; } }, [](FitOptions&) {},
       "pixels lie outside the 1280 x 960 frame of the intrinsics"},
      {"an overflow-sized ground point", {6, deg(35), deg(20)}, 0,
       [](auto& p) { p[3].Xw = 1e308; }, [](FitOptions&) {},
       "control point 3: Xw = 1e+308 is too large for the fit"},
      {"a point off among good ones", {6, deg(35), deg(20)}, 0,
       [](auto& p) { p[4].x += 60; }, [](FitOptions&) {}, "outlier: control point 4\n"},
      {"a point off among good ones, robust", {6, deg(35), deg(20)}, 0,
       [](auto& p) { p[9].y -= 45; }, [](FitOptions& o) { o.robust = 1; },
       "outlier: control point 9\n"},
      {"a point far out of the frame", {6, deg(35), deg(20)}, 0,
       [](auto& p) { p[4].y += 1500; }, [](FitOptions&) {},
       "pixels lie outside the 1280 x 960 frame of the intrinsics (control point 4"},
  };
  for (const Mistake& m : mistakes) {
    SCOPED_TRACE(m.what);
    Intrinsics in = kMetre;
    in.roll = m.roll;
    const Camera truth = Camera::from_pose(in, m.pose);
    std::mt19937_64 rng(17);
    auto pts = fit_support::scene(truth, 14, 0.3, rng);
    m.make(pts);
    FitOptions o;
    o.pixel_sigma = 0.3;
    m.options(o);
    const Outcome out = outcome(kMetre, pts, o);
    EXPECT_NE(out.text.find(m.cause), std::string::npos) << out.text;
  }
}

// A bad point among good ones: that point is named, on several scenes,
// however its error pulls the fit towards itself.
TEST(Diagnosis, TheBadPointIsNamedNotItsNeighbour) {
  const Camera truth = Camera::from_pose(kMetre, {5, deg(28), deg(-60), 2, 1});
  for (int seed = 0; seed < 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(100 + seed);
    auto pts = fit_support::scene(truth, 12, 0.5, rng);
    const std::size_t bad = static_cast<std::size_t>(seed) % pts.size();
    pts[bad].x += 40;
    pts[bad].y -= 25;
    FitOptions o;
    o.pixel_sigma = 0.5;
    const Outcome out = outcome(kMetre, pts, o);
    EXPECT_EQ(out.outliers, std::vector<std::size_t>{bad}) << out.text;
  }
}

// Values that are no mistakes: sub-normal coordinates are numbers like any
// other, and a good survey gets no diagnosis.
TEST(Diagnosis, NoCauseWhereNothingIsWrong) {
  const Camera truth = Camera::from_pose(kMetre, {6, deg(35), deg(20), 3, -2});
  std::mt19937_64 rng(3);
  auto pts = fit_support::scene(truth, 14, 0.3, rng);
  FitOptions o;
  o.pixel_sigma = 0.3;
  EXPECT_EQ(outcome(kMetre, pts, o).text, "");
  pts[2].Xw = 4.9e-324;
  pts[2].Yw = -1e-310;
  pts[2] = {truth.pixel(pts[2].Xw, pts[2].Yw).first, truth.pixel(pts[2].Xw, pts[2].Yw).second,
            pts[2].Xw, pts[2].Yw};
  const FitResult r = groundcam::fit_pose(kMetre, pts, o);
  EXPECT_TRUE(r.diagnoses.empty());
  EXPECT_TRUE(r.converged);
}

// The defaults fit a camera as it is found: steep, rolled, standing away
// from the site origin, with no option given.
TEST(Defaults, SteepRolledCameraAwayFromTheOriginFitsWithNoOption) {
  Intrinsics in = kMetre;
  in.roll = deg(-7);
  const Camera truth = Camera::from_pose(in, {11, deg(71), deg(130), 42.5, -17.25});
  std::mt19937_64 rng(8);
  const auto pts = fit_support::scene(truth, 16, 0.4, rng);
  FitOptions o;
  o.pixel_sigma = 0.4;
  const FitResult r = groundcam::fit_pose(kMetre, pts, o);  // roll 0 given
  ASSERT_TRUE(r.converged);
  EXPECT_EQ(r.names, (std::vector<std::string>{"height", "depression", "bearing", "x0", "y0",
                                               "roll"}));
  EXPECT_TRUE(r.held.empty());
  for (std::size_t i = 0; i < r.names.size(); ++i) {
    SCOPED_TRACE(r.names[i]);
    EXPECT_LE(std::fabs(fit_support::error_of(r, truth, i)), 4 * r.std[i]);
  }
  // Three points hold both, and say so.
  const std::vector<ControlPoint> three(pts.begin(), pts.begin() + 3);
  FitOptions h;
  h.height = 11;
  const FitResult t = groundcam::fit_pose(kMetre, three, h);
  EXPECT_EQ(t.held, (std::vector<std::string>{"height", "x0", "y0", "roll"}));
  // Held values are held where they are given.
  FitOptions at;
  at.position = std::array<double, 2>{42.5, -17.25};
  at.roll = deg(-7);
  const FitResult a = groundcam::fit_pose(kMetre, pts, at);
  EXPECT_EQ(a.names, (std::vector<std::string>{"height", "depression", "bearing"}));
  EXPECT_EQ(a.camera.pose().x0, 42.5);
  EXPECT_EQ(a.camera.intrinsics().roll, deg(-7));
  // Holding and fitting one value is a contradiction.
  FitOptions both;
  both.fit_roll = true;
  both.roll = 0;
  EXPECT_THROW((void)groundcam::fit_pose(kMetre, pts, both), std::invalid_argument);
}

}  // namespace
