// Drawing a zone by clicking, without a window: the sketch's vertices are
// the ground points OpenCV gives the clicked pixels, its edges are the
// images OpenCV gives the ground edges (bent by a lens), and its polygon is
// refused as the zone file reader refuses it. Then the zone's line in a
// zone file, read back by the reader.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "groundcam/camera.h"
#include "apps/picture_view.h"
#include "zone_file.h"
#include "zone_sketch.h"
#include "zoneview_support.h"

namespace {

using zoneview::ZoneSketch;
using Added = ZoneSketch::Added;
using zoneview_test::opencv_ground_point;
using zoneview_test::opencv_pixel;

// A tilted camera with roll and a lens, its horizon inside the frame.
groundcam::Camera lens_camera() {
  zoneview_test::Scratch scratch("sketch");
  return groundcam::Camera::from_file(scratch.write(
      "lens.cfg", "u0 = 470.5\nv0 = 371.25\ndx = 0.004\ndy = 0.004\nf = 6\nH = 600\n"
                  "alpha = 1.19\nbeta = 1.048\nx0 = 150\ny0 = -75\nwidth = 960\nheight = 720\n"
                  "roll = 2.5\nk1 = -0.08\nk2 = 0.01\np1 = 0.0005\np2 = -0.0003\n"));
}

double distance_to_polyline(cv::Point2d p, const std::vector<cv::Point2d>& line) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const cv::Point2d a = line[i], d = line[i + 1] - line[i];
    const double len2 = d.dot(d);
    const double t = len2 > 0 ? std::clamp((p - a).dot(d) / len2, 0.0, 1.0) : 0.0;
    best = std::min(best, cv::norm(p - (a + t * d)));
  }
  return best;
}

TEST(ZoneSketch, VerticesAreTheGroundPointsOfTheClickedPixels) {
  const groundcam::Camera camera = lens_camera();
  ZoneSketch sketch(camera, "bay");
  const std::vector<cv::Point2d> clicks = {{200, 650}, {760, 640}, {700.5, 420.25}, {260, 430}};
  for (const cv::Point2d& c : clicks) ASSERT_EQ(sketch.add(c.x, c.y), Added::added) << c;
  ASSERT_EQ(sketch.vertices().size(), clicks.size());
  for (std::size_t i = 0; i < clicks.size(); ++i) {
    const auto& v = sketch.vertices()[i];
    EXPECT_EQ(v.col, clicks[i].x);
    EXPECT_EQ(v.row, clicks[i].y);
    const groundcam::GroundPoint want = opencv_ground_point(camera, clicks[i].x, clicks[i].y);
    const double scale = std::hypot(want.Xw, want.Yw);
    EXPECT_NEAR(v.Xw, want.Xw, 1e-9 * scale) << i;
    EXPECT_NEAR(v.Yw, want.Yw, 1e-9 * scale) << i;
  }
  ASSERT_TRUE(sketch.close());
  const groundcam::Zone zone = sketch.zone();
  EXPECT_EQ(zone.name(), "bay");
  ASSERT_EQ(zone.vertices().size(), clicks.size());
  for (std::size_t i = 0; i < clicks.size(); ++i) {
    EXPECT_EQ(zone.vertices()[i].Xw, sketch.vertices()[i].Xw);
    EXPECT_EQ(zone.vertices()[i].Yw, sketch.vertices()[i].Yw);
  }
}

// The edges are drawn where the camera sees the ground edges: through the
// lens they are curves, and every point of a ground edge that OpenCV
// projects lies on the drawn curve (to the drawing's quarter pixel).
TEST(ZoneSketch, EdgesAreTheImagesOfTheGroundEdgesThroughTheLens) {
  const groundcam::Camera camera = lens_camera();
  ZoneSketch sketch(camera, "bay");
  const std::vector<cv::Point2d> clicks = {{40, 700}, {920, 690}, {880, 400}, {80, 410}};
  for (const cv::Point2d& c : clicks) ASSERT_EQ(sketch.add(c.x, c.y), Added::added);
  const auto edges = sketch.edges();
  ASSERT_EQ(edges.size(), clicks.size()) << "three edges and the closing one";
  double most_bend = 0;
  for (std::size_t i = 0; i < clicks.size(); ++i) {
    const auto& a = sketch.vertices()[i];
    const auto& b = sketch.vertices()[(i + 1) % clicks.size()];
    EXPECT_LT(cv::norm(edges[i].front() - cv::Point2d(a.col, a.row)), 1e-6) << i;
    EXPECT_LT(cv::norm(edges[i].back() - cv::Point2d(b.col, b.row)), 1e-6) << i;
    for (double t = 0.05; t < 1; t += 0.05) {
      const groundcam::GroundPoint g{a.Xw + t * (b.Xw - a.Xw), a.Yw + t * (b.Yw - a.Yw)};
      const cv::Point2d p = opencv_pixel(camera, g);
      EXPECT_LT(distance_to_polyline(p, edges[i]), 0.3) << "edge " << i << " t=" << t;
      // How far the curve is from the straight chord between the clicks.
      most_bend = std::max(most_bend, distance_to_polyline(p, {{a.col, a.row}, {b.col, b.row}}));
    }
  }
  EXPECT_GT(most_bend, 2) << "the lens bends the edges: a chord would do";

  // The edge to the pointer, from the last vertex to the pointer's pixel.
  const auto to = sketch.edge_to(480, 600);
  ASSERT_GE(to.size(), 2u);
  EXPECT_LT(cv::norm(to.front() - cv::Point2d(80, 410)), 1e-6);
  EXPECT_LT(cv::norm(to.back() - cv::Point2d(480, 600)), 1e-6);
}

TEST(ZoneSketch, ClicksThatCannotBeVerticesAreRefusedAndChangeNothing) {
  // 1280 x 960, the horizon at row 256.
  const groundcam::Camera camera =
      groundcam::Camera::from_file(std::string(TEST_CAMERAS) + "/horizon-row.cfg");
  const double sky_row = 200;
  ASSERT_FALSE(camera.sees_ground(480, camera.height() - sky_row));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double col, row;
    Added want;
  } cases[] = {
      {480, sky_row, Added::no_ground}, {-0.51, 600, Added::outside},
      {1280, 600, Added::outside},      {480, 960, Added::outside},
      {nan, 600, Added::outside},       {480, nan, Added::outside},
      {300, 600, Added::repeated},
  };
  for (const auto& c : cases) {
    ZoneSketch sketch(camera, "bay");
    ASSERT_EQ(sketch.add(300, 600), Added::added);
    EXPECT_EQ(sketch.add(c.col, c.row), c.want) << c.col << "," << c.row;
    EXPECT_EQ(sketch.vertices().size(), 1u);
  }
  // The picture's edge pixels are on it.
  ZoneSketch sketch(camera, "bay");
  EXPECT_EQ(sketch.add(-0.5, 959.5), Added::added);
  EXPECT_EQ(sketch.add(1279.5, 959.5), Added::added);
}

TEST(ZoneSketch, BackspaceEnterAndEscapeAsTheKeysSay) {
  const groundcam::Camera camera = lens_camera();
  ZoneSketch sketch(camera, "bay");
  EXPECT_FALSE(sketch.remove_last()) << "nothing to remove";
  std::string why;
  EXPECT_FALSE(sketch.close(&why));
  EXPECT_NE(why.find("at least 3 vertices, it has 0"), std::string::npos) << why;

  // A bow tie: its edges cross. Refused, naming the zone, the sketch kept.
  for (const auto& [c, r] : {std::pair{200.0, 650.0}, {760.0, 450.0}, {760.0, 650.0},
                             {200.0, 450.0}}) {
    ASSERT_EQ(sketch.add(c, r), Added::added);
  }
  EXPECT_FALSE(sketch.close(&why));
  EXPECT_NE(why.find("zone 'bay'"), std::string::npos) << why;
  EXPECT_EQ(sketch.state(), ZoneSketch::State::drawing);
  EXPECT_EQ(sketch.vertices().size(), 4u);
  EXPECT_THROW((void)sketch.zone(), std::logic_error);

  // The last two removed and two others clicked: a quadrilateral.
  EXPECT_TRUE(sketch.remove_last());
  EXPECT_TRUE(sketch.remove_last());
  ASSERT_EQ(sketch.add(760, 650), Added::added);
  ASSERT_EQ(sketch.add(200, 450), Added::added);
  EXPECT_FALSE(sketch.close(&why)) << "still a bow tie: 200,650 760,450 760,650 200,450";
  EXPECT_TRUE(sketch.remove_last());
  EXPECT_TRUE(sketch.remove_last());
  ASSERT_EQ(sketch.add(200, 450), Added::added);
  EXPECT_FALSE(sketch.problem().has_value()) << *sketch.problem();
  ASSERT_TRUE(sketch.close());
  EXPECT_EQ(sketch.state(), ZoneSketch::State::closed);
  EXPECT_EQ(sketch.zone().vertices().size(), 3u);

  // Closed, nothing changes until it is reopened.
  EXPECT_EQ(sketch.add(500, 600), Added::finished);
  EXPECT_FALSE(sketch.remove_last());
  sketch.reopen();
  EXPECT_EQ(sketch.add(500, 600), Added::added);
  sketch.cancel();
  EXPECT_EQ(sketch.state(), ZoneSketch::State::cancelled);
  EXPECT_EQ(sketch.add(510, 600), Added::finished);
  EXPECT_FALSE(sketch.close());
}

// ---- The zone in a zone file ---------------------------------------------------

TEST(DrawnZoneLine, ReadsBackAsTheSameZoneBitForBit) {
  const groundcam::Zone zone("bay", {{0.1, -0.0}, {1e-300, 7.25}, {-3.0000000000000004, 1e17}});
  const std::string text = zoneview::append_zone_text("", zone, "#30c0ff", "zones.txt");
  EXPECT_EQ(text, "bay #30c0ff 0.1,0 1e-300,7.25 -3.0000000000000004,1e+17\n");
  const auto read = zoneview::parse_zone_text(text, "zones.txt");
  ASSERT_EQ(read.size(), 1u);
  ASSERT_EQ(read[0].zone.vertices().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read[0].zone.vertices()[i].Xw, zone.vertices()[i].Xw + 0.0);
    EXPECT_EQ(read[0].zone.vertices()[i].Yw, zone.vertices()[i].Yw + 0.0);
  }
}

TEST(DrawnZoneLine, AppendsAfterTheFileAsItIsOrRefusesNamingTheLine) {
  const groundcam::Zone zone("bay", {{0, 0}, {1, 0}, {0, 1}});
  const std::string line = "bay red 0,0 1,0 0,1\n";
  const std::string walk = "walk blue 5,5 6,5 5,6";
  // Kept as it was, comments and all, with an end of line where one lacks.
  EXPECT_EQ(zoneview::append_zone_text("# zones\n" + walk + "\n", zone, "red", "z.txt"),
            "# zones\n" + walk + "\n" + line);
  EXPECT_EQ(zoneview::append_zone_text(walk, zone, "red", "z.txt"), walk + "\n" + line);
  EXPECT_EQ(zoneview::append_zone_text("# none yet\n", zone, "red", "z.txt"),
            "# none yet\n" + line);

  const struct {
    std::string text, colour, message;
  } refused[] = {
      {"bay green 5,5 6,5 5,6\n", "red", "z.txt:2: zone 'bay' is named twice"},
      {"", "mauve", "z.txt:1: unknown colour 'mauve'"},
      {"walk blue 5,5 6,5\n", "red", "z.txt:1: zone 'walk' has 2 vertices"},
  };
  for (const auto& r : refused) {
    try {
      (void)zoneview::append_zone_text(r.text, zone, r.colour, "z.txt");
      ADD_FAILURE() << "accepted: " << r.message;
    } catch (const zoneview::ZoneFileError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, r.message.size()), r.message) << e.what();
    }
  }
  for (const std::string bad : {"two words", "tab\there", "hash#tag", "cr\r"}) {
    EXPECT_FALSE(zoneview::zone_name_problem(bad).empty()) << bad;
    EXPECT_THROW((void)zoneview::append_zone_text("", groundcam::Zone(bad, zone.vertices()),
                                                  "red", "z.txt"),
                 zoneview::ZoneFileError)
        << bad;
  }
  EXPECT_TRUE(zoneview::zone_name_problem("loading-bay_2").empty());

  // A file the reader would then refuse for its size is not made.
  std::string big;
  while (big.size() < (1u << 20) - 10) big += "# a comment line to fill the file up\n";
  EXPECT_NO_THROW((void)zoneview::append_zone_text(big.substr(0, (1u << 20) - 40), zone, "red",
                                                   "z.txt"));
  EXPECT_THROW((void)zoneview::append_zone_text(big, zone, "red", "z.txt"),
               zoneview::ZoneFileError);
}


// ---- A picture larger than the screen ---------------------------------------------

namespace picture_view {

// zoneview's windows show their photo through the programs' shared view;
// these hold it to what the windows rely on, at the sizes they meet.
using apps::PictureView;

// A picture whose every pixel tells its own column and row.
cv::Mat coded(cv::Size size) {
  cv::Mat m(size, CV_8UC3);
  for (int r = 0; r < size.height; ++r)
    for (int c = 0; c < size.width; ++c)
      m.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(c & 255), static_cast<uchar>(r & 255),
                                        static_cast<uchar>((c >> 8) | ((r >> 8) << 4)));
  return m;
}
cv::Point decoded(const cv::Vec3b& v) {
  return {v[0] | ((v[2] & 15) << 8), v[1] | ((v[2] >> 4) << 8)};
}

// What the window shows under a pixel is the picture pixel a click there
// names: the one whose square holds the click's picture position (below
// 1:1, one of the block whose centre the click names: the block's mean of
// this coding is the code of one of its pixels).
void expect_shown_is_clicked(const PictureView& view, const cv::Mat& picture) {
  apps::PictureRenderer renderer;
  const cv::Mat shown = renderer.render(picture, view);
  ASSERT_EQ(shown.size(), view.area());
  for (int r = 0; r < shown.rows; r += 7)
    for (int c = 0; c < shown.cols; c += 5) {
      const cv::Point2d p = view.to_image({double(c), double(r)});
      const cv::Point seen = decoded(shown.at<cv::Vec3b>(r, c));
      ASSERT_LE(std::fabs(p.x - seen.x), 0.5) << c << "," << r << " scale " << view.scale();
      ASSERT_LE(std::fabs(p.y - seen.y), 0.5) << c << "," << r << " scale " << view.scale();
      const cv::Point2d back = view.to_window(p);
      ASSERT_NEAR(back.x, c, 1e-9);
      ASSERT_NEAR(back.y, r, 1e-9);
    }
}

TEST(PictureView, ALargePictureFitsAndEveryWindowPixelNamesTheOneItShows) {
  // Xvfb's 1600 x 1200 screen less the window's frame, as the windows ask.
  const cv::Mat picture = coded({2560, 1920});
  PictureView view(picture.size(), {1560, 1060});
  EXPECT_EQ(view.scale(), 0.5);
  EXPECT_EQ(view.area(), cv::Size(1280, 960));
  // The corners of the window are the picture's.
  EXPECT_LT(std::fabs(view.to_image({0, 0}).x - 0), 0.5 / view.scale());
  EXPECT_GT(view.to_image({1279, 959}).x, 2559 - 1 / view.scale());
  EXPECT_LE(view.to_image({1279, 959}).y, 1919.5);
  expect_shown_is_clicked(view, picture);

  // Zoomed about a window pixel, the picture point under it stays there, to
  // within half a window pixel.
  const cv::Point2d about(700, 500);
  for (int step = 0; step < 3; ++step) {
    const cv::Point2d held = view.to_image(about);
    EXPECT_TRUE(view.zoom(1, about));
    EXPECT_EQ(view.area(), cv::Size(1280, 960)) << "the window keeps its size";
    const cv::Point2d now = view.to_image(about);
    EXPECT_LE(std::fabs(now.x - held.x), 0.5 / view.scale() + 1e-12) << step;
    EXPECT_LE(std::fabs(now.y - held.y), 0.5 / view.scale() + 1e-12) << step;
    expect_shown_is_clicked(view, picture);
  }
  EXPECT_EQ(view.scale(), 4);
  // Sub-pixel: neighbouring window pixels are a fraction of a pixel apart.
  EXPECT_EQ(view.to_image({701, 500}).x - view.to_image({700, 500}).x, 0.25);

  EXPECT_TRUE(view.one_to_one(about));
  EXPECT_EQ(view.scale(), 1);
  EXPECT_EQ(view.to_image({701, 500}).x - view.to_image({700, 500}).x, 1);
  expect_shown_is_clicked(view, picture);

  // Bounded: no further in than 32:1, no further out than the fit.
  view.zoom(1000, about);
  EXPECT_EQ(view.scale(), 32);
  view.zoom(-1000, about);
  EXPECT_EQ(view.level(), view.fit_level());
}

TEST(PictureView, PanningStopsAtThePicturesEdges) {
  const cv::Mat picture = coded({2560, 1920});
  PictureView view(picture.size(), {1560, 1060});
  const cv::Point2d corner = view.to_image({0, 0});
  view.zoom(2, {0, 0});
  EXPECT_EQ(view.scale(), 2);
  EXPECT_LE(std::fabs(view.to_image({0, 0}).x - corner.x), 0.5 / view.scale())
      << "the corner held";
  view.pan({-500, -500});
  EXPECT_EQ(view.origin(), cv::Point2d(0, 0));
  EXPECT_EQ(view.to_image({0, 0}), cv::Point2d(-0.25, -0.25)) << "a quarter of pixel 0";
  view.pan({1e7, 1e7});
  const cv::Size w = view.area();
  // The window's far edge is the picture's far edge.
  EXPECT_EQ(view.to_image({w.width - 1.0, w.height - 1.0}).x + 0.5 / view.scale(), 2559.5);
  EXPECT_EQ(view.to_image({w.width - 1.0, w.height - 1.0}).y + 0.5 / view.scale(), 1919.5);
  expect_shown_is_clicked(view, picture);
  view.fit();
  EXPECT_EQ(view.origin(), cv::Point2d(0, 0));
  EXPECT_EQ(view.level(), view.fit_level());
}

// A picture wider than OpenCV's remap takes is drawn all the same.
TEST(PictureView, APictureWiderThanTheRemapTakesIsShownAsTheOthers) {
  const cv::Size size(40000, 3);
  cv::Mat picture(size, CV_8UC3);
  for (int c = 0; c < size.width; ++c)
    for (int r = 0; r < size.height; ++r)
      picture.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(c & 255),
                                              static_cast<uchar>((c >> 8) & 255),
                                              static_cast<uchar>(r));
  PictureView view(size, {1000, 100});
  EXPECT_EQ(view.scale(), 1.0 / 64);
  view.zoom(8, {500, 1});
  EXPECT_EQ(view.scale(), 4);
  apps::PictureRenderer renderer;
  const cv::Mat shown = renderer.render(picture, view);
  for (int c = 0; c < shown.cols; c += 13) {
    const cv::Vec3b v = shown.at<cv::Vec3b>(0, c);
    const double col = view.to_image({double(c), 0}).x;
    EXPECT_LE(std::fabs(col - (v[0] | (v[1] << 8))), 0.5) << c;
  }
}

TEST(PictureView, APictureThatFitsIsShownAsItIs) {
  const cv::Mat picture = coded({640, 480});
  const PictureView view(picture.size(), {1560, 1060});
  EXPECT_EQ(view.scale(), 1);
  EXPECT_EQ(view.area(), picture.size());
  for (const cv::Point2d w : {cv::Point2d(0, 0), cv::Point2d(17, 33), cv::Point2d(639, 479)}) {
    EXPECT_EQ(view.to_image(w), w) << "the window's pixel is the picture's";
  }
  apps::PictureRenderer renderer;
  EXPECT_EQ(cv::countNonZero(renderer.render(picture, view).reshape(1) != picture.reshape(1)), 0);
  EXPECT_THROW(PictureView({0, 480}, {100, 100}), std::invalid_argument);
  EXPECT_THROW(PictureView({640, 480}, {100, -1}), std::invalid_argument);
  EXPECT_THROW((void)renderer.render(coded({320, 240}), view), std::invalid_argument);
}

}  // namespace picture_view

}  // namespace
