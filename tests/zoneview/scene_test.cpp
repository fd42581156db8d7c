// The bundled sample scene is what the renderer draws from the current
// library; regenerate it with `cmake --build --preset release --target
// sample-scene` when the camera model changes on purpose.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "groundcam/camera.h"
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

}  // namespace
