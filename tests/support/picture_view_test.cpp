// The picture view without a window: the photo's pixel under each window
// pixel, the zoom and pan that keep it exact, and the drawing of the visible
// part held against OpenCV's own resizing.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/picture_view.h"

namespace {

using apps::PictureView;

// A photo whose every pixel is different: its column and row in the colour.
cv::Mat numbered(cv::Size size) {
  cv::Mat m(size, CV_8UC3);
  for (int r = 0; r < size.height; ++r)
    for (int c = 0; c < size.width; ++c)
      m.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(c % 256), static_cast<uchar>(r % 256),
                                        static_cast<uchar>((c / 256) * 16 + r / 256));
  return m;
}

TEST(PictureView, OpensAtTheLargestPowerOfTwoThatFitsAtMostOneToOne) {
  struct Case {
    cv::Size image, limit;
    int level;
    cv::Size area;
  };
  const std::vector<Case> cases = {
      {{1280, 960}, {1600, 1200}, 0, {1280, 960}},     // fits: 1:1, never enlarged
      {{640, 480}, {1600, 1200}, 0, {640, 480}},
      {{1280, 960}, {1279, 2000}, -1, {640, 480}},    // one pixel too wide
      {{4000, 3000}, {1000, 1000}, -2, {1000, 750}},
      {{4001, 3000}, {1000, 1000}, -3, {501, 375}},   // a partial pixel rounds up
      {{1281, 961}, {700, 700}, -1, {641, 481}},
  };
  for (const Case& c : cases) {
    const PictureView v(c.image, c.limit);
    EXPECT_EQ(v.level(), c.level) << c.image << " in " << c.limit;
    EXPECT_EQ(v.fit_level(), c.level);
    EXPECT_EQ(v.area(), c.area) << c.image << " in " << c.limit;
    EXPECT_LE(v.area().width, c.limit.width);
    EXPECT_LE(v.area().height, c.limit.height);
    EXPECT_EQ(v.origin(), cv::Point2d(0, 0));
  }
}

TEST(PictureView, RefusesEmptySizesAndPhotosThatCannotFit) {
  EXPECT_THROW(PictureView({0, 10}, {100, 100}), std::invalid_argument);
  EXPECT_THROW(PictureView({10, 10}, {100, 0}), std::invalid_argument);
  try {
    PictureView({100000, 10}, {100, 100});
    ADD_FAILURE() << "a photo 1000 times too wide was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("100000 x 10"), std::string::npos) << e.what();
  }
}

// Each window pixel's centre maps to the photo position it shows: at 1:1
// the pixel's centre, at 1:2 the corner where four photo pixels meet, at
// 4:1 an eighth or three eighths off a centre. (The centre of pixel (c, r)
// is (c, r).) A zoom keeps the position under the cursor to the window
// pixel.
TEST(PictureView, WindowPixelsMapToThePhotoPositionTheyShowExactly) {
  struct Case {
    int zooms;          // from the fit level, about the window pixel `about`
    cv::Point about;
    cv::Point window;   // then this window pixel
    cv::Point2d image;  // shows this photo position
  };
  // A 1280 x 960 photo in a 640 x 480 area: fit level -1.
  const std::vector<Case> cases = {
      {0, {0, 0}, {0, 0}, {0.5, 0.5}},
      {0, {0, 0}, {639, 479}, {1278.5, 958.5}},
      {0, {0, 0}, {100, 37}, {200.5, 74.5}},
      {1, {0, 0}, {100, 37}, {100, 37}},            // 1:1 about the corner
      {1, {320, 240}, {320, 240}, {640, 480}},      // 640.5 under the cursor: to the window pixel
      {3, {0, 0}, {0, 0}, {0.375, 0.375}},          // 4:1: 0.5 was under the cursor
      {3, {0, 0}, {5, 2}, {1.625, 0.875}},
      {3, {320, 240}, {320, 240}, {640.375, 480.375}},  // 640.5 was
  };
  for (const Case& c : cases) {
    PictureView v({1280, 960}, {640, 480});
    ASSERT_EQ(v.level(), -1);
    v.zoom(c.zooms, c.about);
    const cv::Point2d got = v.to_image(c.window);
    EXPECT_EQ(got, c.image) << "zoom " << c.zooms << " about " << c.about << ", window "
                            << c.window;
    EXPECT_EQ(v.to_window(got), cv::Point2d(c.window)) << "back";
  }
}

TEST(PictureView, ZoomStopsAtTheFitLevelAndTheHighestLevel) {
  PictureView v({1280, 960}, {640, 480});
  EXPECT_FALSE(v.zoom(-1, {10, 10}));
  EXPECT_EQ(v.level(), -1);
  EXPECT_TRUE(v.zoom(100, {10, 10}));
  EXPECT_EQ(v.level(), PictureView::kHighestLevel);
  EXPECT_FALSE(v.zoom(1, {10, 10}));
  v.fit();
  EXPECT_EQ(v.level(), -1);
  EXPECT_EQ(v.origin(), cv::Point2d(0, 0));
}

// The photo's edges never come inside the area of a zoomed view, whatever
// the pans; panning back returns to the same origin.
TEST(PictureView, PanKeepsThePhotoFillingTheArea) {
  PictureView v({1280, 960}, {640, 480});
  v.zoom(2, {320, 240});  // 2:1: 320 x 240 photo pixels shown
  for (const cv::Point2d step : {cv::Point2d(-5000, 0), {5000, 0}, {0, -5000}, {0, 5000}}) {
    v.pan(step);
    const cv::Point2d first = v.to_image({0, 0}), last = v.to_image({639, 479});
    EXPECT_GE(first.x, -0.5);
    EXPECT_GE(first.y, -0.5);
    EXPECT_LE(last.x, 1279.5);
    EXPECT_LE(last.y, 959.5);
  }
  v.pan({-5000, -5000});
  EXPECT_EQ(v.origin(), cv::Point2d(0, 0));
  v.pan({64, 32});
  EXPECT_EQ(v.origin(), cv::Point2d(32, 16));
  v.pan({-64, -32});
  EXPECT_EQ(v.origin(), cv::Point2d(0, 0));
  v.centre_on({1000, 300});
  EXPECT_EQ(v.to_image({320, 240}), cv::Point2d(1000.25, 300.25));  // the window pixel right of the centre
}

TEST(PictureView, ViewKeysZoomFitAndPanOthersAreLeft) {
  PictureView v({1280, 960}, {640, 480});
  EXPECT_TRUE(v.handle_key('+', {0, 0}));
  EXPECT_EQ(v.level(), 0);
  EXPECT_TRUE(v.handle_key('=', {0, 0}));
  EXPECT_EQ(v.level(), 1);
  EXPECT_TRUE(v.handle_key(apps::keys::kRight, {0, 0}));
  EXPECT_EQ(v.origin(), cv::Point2d(80, 0));  // a quarter of the area: 160 window pixels
  EXPECT_TRUE(v.handle_key(apps::keys::kDown, {0, 0}));
  EXPECT_EQ(v.origin(), cv::Point2d(80, 60));
  EXPECT_TRUE(v.handle_key(apps::keys::kLeft, {0, 0}));
  EXPECT_TRUE(v.handle_key(apps::keys::kUp, {0, 0}));
  EXPECT_EQ(v.origin(), cv::Point2d(0, 0));
  EXPECT_TRUE(v.handle_key('-', {0, 0}));
  EXPECT_EQ(v.level(), 0);
  EXPECT_TRUE(v.handle_key('f', {0, 0}));
  EXPECT_EQ(v.level(), -1);
  // '1' is 1:1 about the cursor, from the fit or from beyond it; '0' fits
  // as 'f' does.
  EXPECT_TRUE(v.handle_key('1', {100, 60}));
  EXPECT_EQ(v.level(), 0);
  // Photo position (200.5, 120.5) was under (100, 60); now (200, 120), to
  // within half a window pixel.
  EXPECT_EQ(v.origin(), cv::Point2d(100, 60));
  EXPECT_TRUE(v.handle_key('+', {0, 0}));
  EXPECT_TRUE(v.handle_key('1', {0, 0}));
  EXPECT_EQ(v.level(), 0);
  EXPECT_TRUE(v.handle_key('0', {0, 0}));
  EXPECT_EQ(v.level(), -1);
  EXPECT_EQ(v.origin(), cv::Point2d(0, 0));
  // The Qt backend's arrow codes pan as X's key symbols do.
  v.one_to_one({0, 0});
  EXPECT_TRUE(v.handle_key(apps::keys::kQtRight, {0, 0}));
  EXPECT_TRUE(v.handle_key(apps::keys::kQtDown, {0, 0}));
  EXPECT_EQ(v.origin(), cv::Point2d(160, 120));
  EXPECT_TRUE(v.handle_key(apps::keys::kQtLeft, {0, 0}));
  EXPECT_TRUE(v.handle_key(apps::keys::kQtUp, {0, 0}));
  EXPECT_EQ(v.origin(), cv::Point2d(0, 0));
  for (const int other : {int{'s'}, int{'u'}, int{'2'}, apps::keys::kEnter, apps::keys::kEscape}) {
    EXPECT_FALSE(v.handle_key(other, {0, 0})) << other;
  }
}

// At the fit level below 1:1 the picture is OpenCV's INTER_AREA resizing of
// the photo; at 1:1 and above each window pixel shows the photo pixel that
// OpenCV's INTER_NEAREST_EXACT resizing (the pixel holding the window
// pixel's centre) gives.
TEST(PictureRenderer, DrawsWhatOpenCvResizingGives) {
  const cv::Mat photo = numbered({1280, 960});
  PictureView v({1280, 960}, {640, 480});
  apps::PictureRenderer renderer;
  cv::Mat want;
  cv::resize(photo, want, {640, 480}, 0, 0, cv::INTER_AREA);
  EXPECT_EQ(cv::norm(renderer.render(photo, v), want, cv::NORM_INF), 0) << "at 1:2";

  v.zoom(2, {0, 0});
  v.pan({-5000, -5000});  // 2:1 at the top-left corner
  ASSERT_EQ(v.origin(), cv::Point2d(0, 0));
  cv::resize(photo(cv::Rect(0, 0, 320, 240)), want, {640, 480}, 0, 0, cv::INTER_NEAREST_EXACT);
  EXPECT_EQ(cv::norm(renderer.render(photo, v), want, cv::NORM_INF), 0) << "at 2:1";
  v.pan({200, 100});  // origin (100, 50)
  cv::resize(photo(cv::Rect(100, 50, 320, 240)), want, {640, 480}, 0, 0, cv::INTER_NEAREST_EXACT);
  EXPECT_EQ(cv::norm(renderer.render(photo, v), want, cv::NORM_INF), 0) << "at 2:1, panned";

  EXPECT_THROW(renderer.render(numbered({100, 100}), v), std::invalid_argument);
}

// One bright photo pixel, drawn at 4:1: the window pixels it lights map
// back to within half a photo pixel of it, and no others do.
TEST(PictureRenderer, AWindowPixelShowsThePhotoPixelItMapsTo) {
  cv::Mat photo(300, 400, CV_8UC3, cv::Scalar(0, 0, 0));
  const cv::Point bright(123, 77);
  photo.at<cv::Vec3b>(bright) = cv::Vec3b(255, 255, 255);
  PictureView v(photo.size(), {400, 300});
  v.zoom(2, {123, 77});
  const cv::Mat shown = apps::PictureRenderer().render(photo, v);
  int lit = 0;
  for (int y = 0; y < shown.rows; ++y) {
    for (int x = 0; x < shown.cols; ++x) {
      const cv::Point2d at = v.to_image(cv::Point2d(x, y));
      const bool holds = std::abs(at.x - bright.x) < 0.5 && std::abs(at.y - bright.y) < 0.5;
      const bool is_lit = shown.at<cv::Vec3b>(y, x)[0] == 255;
      EXPECT_EQ(is_lit, holds) << x << "," << y << " shows " << at;
      lit += is_lit;
    }
  }
  EXPECT_EQ(lit, 16);
}

// The loupe's centre pixel shows the photo pixel under the position it is
// given; a pixel `magnification` loupe pixels to the right shows the next.
TEST(Loupe, MagnifiesAroundThePositionWithTheCrosshairOnIt) {
  const cv::Mat photo = numbered({200, 100});
  const cv::Mat l = apps::loupe(photo, {50.25, 20}, 81, 8);
  ASSERT_EQ(l.size(), cv::Size(81, 81));
  // Away from the crosshair's lines: 20 loupe pixels are 2.5 photo pixels.
  EXPECT_EQ(l.at<cv::Vec3b>(40 + 20, 40 + 20), photo.at<cv::Vec3b>(23, 53));  // (52.75, 22.5)
  EXPECT_EQ(l.at<cv::Vec3b>(40 - 20, 40 - 16), photo.at<cv::Vec3b>(18, 48));  // (48.25, 17.5)
  // Off the photo: dark grey.
  const cv::Mat corner = apps::loupe(photo, {0, 0}, 81, 8);
  EXPECT_EQ(corner.at<cv::Vec3b>(10, 10), cv::Vec3b(40, 40, 40));
  EXPECT_THROW(apps::loupe(photo, {0, 0}, 0, 8), std::invalid_argument);
}

}  // namespace
