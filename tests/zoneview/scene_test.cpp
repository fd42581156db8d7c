// The bundled sample scene is what the renderer draws from the current
// library; regenerate it with `cmake --build --preset release --target
// sample-scene` when the camera model changes on purpose.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "groundcam/camera.h"
#include "opencv_view.h"
#include "process.h"
#include "zoneview_support.h"

namespace {

using namespace zoneview_test;

TEST(SampleScene, CommittedPictureIsWhatTheRendererDraws) {
  Scratch scratch;
  const std::string fresh = scratch.path("scene.png");
  const auto o = testing_support::run({kRenderScene, fresh});
  ASSERT_EQ(o.status, 0) << o.err;
  const cv::Mat committed = cv::imread(kSampleScene);
  const cv::Mat rendered = cv::imread(fresh);
  ASSERT_EQ(committed.size(), cv::Size(1280, 960));
  ASSERT_EQ(rendered.size(), committed.size());
  cv::Mat differs;
  cv::compare(rendered.reshape(1), committed.reshape(1), differs, cv::CMP_NE);
  EXPECT_EQ(cv::countNonZero(differs), 0)
      << "data/sample-scene.png is stale: rebuild the target sample-scene";
}

// The renderer colours each pixel by the ground point of its centre: OpenCV's
// sub-pixel corner finder, which counts pixel centres at whole (column, row),
// finds the checkerboard's corners at (x, 960 - y) of the pixel where the
// camera sees them, on average to a few hundredths of a pixel (half a pixel
// off is a renderer that puts the centres elsewhere).
TEST(SampleScene, CheckerboardCornersAreWhereTheCameraSeesThem) {
  Scratch scratch;
  const std::string board = scratch.path("board.png");
  const auto o = testing_support::run({kRenderScene, board, "--checkerboard", "50"});
  ASSERT_EQ(o.status, 0) << o.err;
  const cv::Mat grey = cv::imread(board, cv::IMREAD_GRAYSCALE);
  ASSERT_EQ(grey.size(), cv::Size(1280, 960));
  const auto camera = groundcam::Camera::from_file(std::string(TEST_CAMERAS) +
                                                   "/../../data/reference-camera.cfg");
  double worst = 0, sum_x = 0, sum_y = 0;
  int found = 0;
  for (double Xw = 650; Xw <= 1300; Xw += 50) {
    for (double Yw = -600; Yw <= 300; Yw += 50) {
      const auto [x, y] = camera.pixel(Xw, Yw);
      // Near ground, where a square is well over ten pixels wide.
      if (x < 40 || x > 1240 || y < 40 || y > 400) continue;
      const cv::Point2f truth(static_cast<float>(x), static_cast<float>(960 - y));
      std::vector<cv::Point2f> corner = {truth + cv::Point2f(1.5f, -1.5f)};
      cv::cornerSubPix(grey, corner, cv::Size(4, 4), cv::Size(-1, -1),
                       cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 100,
                                        0.001));
      const cv::Point2f off = corner[0] - truth;
      worst = std::max(worst, std::hypot(double(off.x), double(off.y)));
      sum_x += off.x;
      sum_y += off.y;
      ++found;
    }
  }
  ASSERT_GT(found, 40);
  // Each corner within the aliasing of a point-sampled edge; on average
  // within a few hundredths.
  EXPECT_LT(worst, 1.0) << "a corner found that far from where the camera sees it";
  EXPECT_LT(std::fabs(sum_x / found), 0.1) << "the corners are shifted sideways";
  EXPECT_LT(std::fabs(sum_y / found), 0.1) << "the corners are shifted up or down";
}

// The fisheye sample: the renderer draws the camera of a calibration file
// with its lens, the committed frame is what it draws.
const std::string kData = std::string(TEST_CAMERAS) + "/../../data";

TEST(FisheyeScene, CommittedPictureIsWhatTheRendererDraws) {
  Scratch scratch;
  const std::string fresh = scratch.path("fisheye.png");
  const auto o = testing_support::run(
      {kRenderScene, fresh, "--calibration", kData + "/sample-fisheye.cfg"});
  ASSERT_EQ(o.status, 0) << o.err;
  const cv::Mat committed = cv::imread(kData + "/sample-fisheye.png");
  const cv::Mat rendered = cv::imread(fresh);
  ASSERT_EQ(committed.size(), cv::Size(1280, 960));
  ASSERT_EQ(rendered.size(), committed.size());
  cv::Mat differs;
  cv::compare(rendered.reshape(1), committed.reshape(1), differs, cv::CMP_NE);
  EXPECT_EQ(cv::countNonZero(differs), 0)
      << "data/sample-fisheye.png is stale: rebuild the target sample-fisheye";
}

// A small disc painted on the ground of the fisheye's frame lies where
// OpenCV's own fisheye projection (cv::fisheye::projectPoints, from the
// camera matrix, the four coefficients and the pose by the conventions of
// camera.h) puts it, and its centre where Camera::pixel does: the frame is
// the raw fisheye frame, not an undistorted one. The disc spans about 24
// pixels; the drawn pixels' centroid is held against the centroid of the
// area inside OpenCV's image of the disc's rim (the far half of a disc
// looks smaller, so that is not the centre's image), to the sampling of a
// pixel grid (a tenth of a pixel), where a renderer without the lens is off by tens of pixels.
TEST(FisheyeScene, AMarkerLiesWhereOpenCvProjectsIt) {
  const std::string calibration = kData + "/sample-fisheye.cfg";
  const auto camera = groundcam::Camera::from_file(calibration);
  const groundcam::Intrinsics in = camera.intrinsics();
  ASSERT_EQ(in.model, groundcam::LensModel::fisheye);
  const projective_test::OpenCvView view = projective_test::opencv_view(in, camera.pose());
  const cv::Vec4d D(in.k1, in.k2, in.k3, in.k4);
  cv::Vec3d rvec;
  cv::Rodrigues(view.R, rvec);
  Scratch scratch;
  // Pixels (y up) across the frame: the centre, near each edge, near the
  // horizon's curve; their ground points are where the markers go.
  for (const auto& [px, py] : std::vector<std::pair<double, double>>{
           {640, 480}, {120, 420}, {1150, 330}, {640, 60}, {330, 140}, {900, 600}}) {
    SCOPED_TRACE(std::to_string(px) + ", " + std::to_string(py));
    const auto [Xw, Yw] = camera.ground_point(px, py);
    ASSERT_FALSE(std::isnan(Xw));
    // 12 pixels of radius in the ground unit, from the frame's scale there.
    const auto [ax, ay] = camera.pixel(Xw + 1, Yw);
    const auto [bx, by] = camera.pixel(Xw, Yw + 1);
    const double scale = std::min(std::hypot(ax - px, ay - py), std::hypot(bx - px, by - py));
    const double radius = 12 / scale;
    const std::string out = scratch.path("marker.png");
    const auto o = testing_support::run(
        {kRenderScene, out, "--calibration", calibration, "--marker",
         std::to_string(Xw) + "," + std::to_string(Yw) + "," + std::to_string(radius)});
    ASSERT_EQ(o.status, 0) << o.err;
    const cv::Mat image = cv::imread(out);
    cv::Mat mask;
    cv::inRange(image, cv::Scalar(255, 0, 255), cv::Scalar(255, 0, 255), mask);
    const cv::Moments m = cv::moments(mask, true);
    ASSERT_GT(m.m00, 50) << "the marker is not drawn";
    const cv::Point2d drawn(m.m10 / m.m00, m.m01 / m.m00);  // (column, row)
    // std::to_string kept 6 decimals of the centre: project what was drawn.
    const cv::Vec3d centre(std::stod(std::to_string(Xw)), std::stod(std::to_string(Yw)), 0);
    std::vector<cv::Point3d> rim;
    for (int i = 0; i < 720; ++i) {
      const double t = i * (std::numbers::pi / 360);
      rim.emplace_back(centre[0] + radius * std::cos(t), centre[1] + radius * std::sin(t), 0);
    }
    std::vector<cv::Point2d> rim_image;
    cv::fisheye::projectPoints(rim, rim_image, rvec, view.tvec, view.K, D);
    std::vector<cv::Point2f> outline(rim_image.begin(), rim_image.end());
    const cv::Moments area = cv::moments(outline);
    // Drawing row r samples the pixel y = height - r: OpenCV's row.
    // A few hundred pixels sample the area to about a tenth of a pixel.
    EXPECT_NEAR(drawn.x, area.m10 / area.m00, 0.2);
    EXPECT_NEAR(drawn.y, area.m01 / area.m00, 0.2);
    std::vector<cv::Point2d> projected;
    cv::fisheye::projectPoints(std::vector<cv::Point3d>{cv::Point3d(centre)}, projected, rvec,
                               view.tvec, view.K, D);
    const auto [cx, cy] = camera.pixel(centre[0], centre[1]);
    EXPECT_NEAR(cx, projected[0].x, 1e-6);
    EXPECT_NEAR(in.height - cy, projected[0].y, 1e-6);
  }
}

// zoneview draws a zone on the raw fisheye frame where the frame shows it:
// the loading bay's edges lie on the four painted border bands of the
// rendered frame. Its image circle ends inside the frame, so the frame's
// border sees no ground at its sides; the drawing still finds the ground
// that the pixels inside see.
TEST(FisheyeScene, ZoneviewDrawsTheZoneOnItsPaintedBands) {
  const std::string calibration = kData + "/sample-fisheye.cfg";
  const auto camera = groundcam::Camera::from_file(calibration);
  Scratch scratch;
  const std::string zones = scratch.path("bay.txt");
  {
    std::ofstream out(zones);
    out << "loading-bay red 922,0 1162,0 1162,-480 922,-480\n";
  }
  const std::string saved = scratch.path("bay.png");
  const auto o = testing_support::run({kZoneview, "--no-window", "--calibration", calibration,
                                       "--zone-file", zones, "--save", saved,
                                       kData + "/sample-fisheye.png"});
  ASSERT_EQ(o.status, 0) << o.err;
  const cv::Mat marked = cv::imread(saved);
  ASSERT_EQ(marked.size(), cv::Size(1280, 960));
  // The zone's four sides as the camera images them, finely sampled
  // (pixels, y up): curves through the lens.
  const std::array<std::array<double, 4>, 4> sides = {{{922, 0, 1162, 0},
                                                       {1162, 0, 1162, -480},
                                                       {1162, -480, 922, -480},
                                                       {922, -480, 922, 0}}};
  std::vector<std::vector<std::pair<double, double>>> images(4);
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i <= 400; ++i) {
      const double t = i / 400.0;
      const auto& e = sides[k];
      images[k].push_back(camera.pixel(e[0] + (e[2] - e[0]) * t, e[1] + (e[3] - e[1]) * t));
    }
  }
  // Along each side's image the picture is the edge's red, and the rendered
  // frame under it is the painted band: the zone is drawn where the frame
  // shows it.
  const cv::Mat frame = cv::imread(kData + "/sample-fisheye.png");
  auto is_red = [](const cv::Vec3b& p) { return p[2] > 200 && p[1] < 80 && p[0] < 80; };
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE("side " + std::to_string(k));
    int on_red = 0, on_band = 0;
    for (const auto& [x, y] : images[k]) {
      // Drawing (column c, row r) is the pixel (c, 960 - y).
      const cv::Point at(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(960 - y)));
      ASSERT_TRUE(at.inside(cv::Rect(1, 1, 1278, 958))) << at;
      on_red += is_red(marked.at<cv::Vec3b>(at));
      // The band is 12 units wide, the line 2 pixels: the band in a 3 x 3.
      bool band = false;
      for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
          band = band || frame.at<cv::Vec3b>(at + cv::Point(dc, dr)) == cv::Vec3b(238, 250, 250);
        }
      }
      on_band += band;
    }
    EXPECT_GE(on_red, 390) << "of 401 points along the side's image";
    EXPECT_GE(on_band, 390) << "of 401 points along the side's image";
  }
}

}  // namespace
