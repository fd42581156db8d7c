// Zones in closed form: zone files drawn on photos, the point-in-zone query
// of the library and of --query, bad zone files, pictures of other sizes,
// and the top view.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/zones.h"
#include "process.h"
#include "camera_setup.h"
#include "topview.h"
#include "zoneview_support.h"

namespace {

using groundcam::Camera;
using groundcam::Zone;
using testing_support::lines;
using testing_support::run;
using namespace zoneview_test;

const std::string kReferenceFile = std::string(TEST_CAMERAS) + "/../../data/reference-camera.cfg";

Camera reference() { return Camera::from_file(kReferenceFile); }

// Pixels where `a` and `b` differ in any channel by more than `by`.
cv::Mat differing(const cv::Mat& a, const cv::Mat& b, int by = 0) {
  cv::Mat d, gray;
  cv::absdiff(a, b, d);
  cv::Mat channels[3];
  cv::split(d, channels);
  cv::Mat m = cv::max(cv::max(channels[0], channels[1]), channels[2]);
  return m > by;
}

bool outline_red(const cv::Vec3b& p) { return p[2] >= 200 && p[1] <= 60 && p[0] <= 60; }

// ---- Closed form against the search ------------------------------------------

TEST(ClosedForm, EveryEdgeSearchPointIsWithinAPixelOfTheDrawnEdge) {
  Scratch scratch;
  const auto zones = scratch.write("zone.txt", "zone red 922,0 1162,0 1162,-480 922,-480\n");
  const auto saved = scratch.path("marked.png");
  const auto o = run({kZoneview, "--no-window", "--zone-file", zones, "--save", saved});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "") << "no lists in the closed form";
  const cv::Mat marked = cv::imread(saved);
  ASSERT_FALSE(marked.empty());

  const Camera camera = reference();
  int checked = 0;
  const auto found = searches(kZone);
  for (int line = 0; line < 4; ++line) {
    const auto& [xs, ys] = found[line];
    for (std::size_t i = 0; i < xs.size(); ++i) {
      // Only the part of the line that is an edge of the zone.
      const auto [Xw, Yw] = camera.ground_point(xs[i], ys[i]);
      const double along = line % 2 == 0 ? Yw : Xw;
      if (along < (line % 2 == 0 ? -480 : 922) || along > (line % 2 == 0 ? 0 : 1162)) continue;
      const cv::Point2d at(xs[i], 960 - ys[i]);  // OpenCV's (column, row) of the point
      bool near = false;
      for (int dr = -2; dr <= 2 && !near; ++dr) {
        for (int dc = -2; dc <= 2 && !near; ++dc) {
          const cv::Point p(static_cast<int>(std::lround(at.x)) + dc,
                            static_cast<int>(std::lround(at.y)) + dr);
          if (std::hypot(p.x - at.x, p.y - at.y) > 1.0) continue;
          if (p.x < 0 || p.y < 0 || p.x >= marked.cols || p.y >= marked.rows) continue;
          near = outline_red(marked.at<cv::Vec3b>(p));
        }
      }
      EXPECT_TRUE(near) << "search point " << xs[i] << ", " << ys[i] << " of line " << line;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

TEST(ClosedForm, MetresAndMillimetresDrawTheSamePicture) {
  Scratch scratch;
  const std::string body = "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 6\nalpha = 1.19\n"
                           "beta = 1.048\n";
  struct Unit {
    const char* name;
    const char* height;
    const char* zone;
  };
  const Unit units[] = {
      {"centimetres", "H = 600\n", "bay red 922,0 1162,0 1162,-480 922,-480\n"},
      {"metres", "H = 6\n", "bay red 9.22,0 11.62,0 11.62,-4.8 9.22,-4.8\n"},
      {"millimetres", "H = 6000\n", "bay red 9220,0 11620,0 11620,-4800 9220,-4800\n"}};
  std::vector<cv::Mat> pictures;
  for (const Unit& u : units) {
    SCOPED_TRACE(u.name);
    const auto cfg = scratch.write(std::string(u.name) + ".cfg", body + u.height);
    const auto zones = scratch.write(std::string(u.name) + ".txt", u.zone);
    const auto saved = scratch.path(std::string(u.name) + ".png");
    const auto o = run({kZoneview, "--no-window", "--calibration", cfg, "--zone-file", zones,
                        "--save", saved, kSampleScene});
    ASSERT_EQ(o.status, 0) << o.err;
    pictures.push_back(cv::imread(saved));
  }
  const cv::Mat scene = cv::imread(kSampleScene);
  const int zone_pixels = cv::countNonZero(differing(pictures[0], scene));
  ASSERT_GT(zone_pixels, 10000);
  for (std::size_t i = 1; i < pictures.size(); ++i) {
    SCOPED_TRACE(units[i].name);
    EXPECT_LT(cv::countNonZero(differing(pictures[i], pictures[0], 1)), zone_pixels / 100);
  }
}

// An outline is drawn where OpenCV puts the image position (x, 960 - y) of
// the camera's pixel (x, y): a zone a hundredth of a ground unit wide,
// whose fill covers no pixel centre, shows as one anti-aliased line, and in
// every column its red is centred on the row of the projected edge to a
// small part of a pixel (half a pixel off is a drawing that counts pixel
// centres elsewhere).
TEST(ClosedForm, AnOutlineIsCentredOnTheImagePositionOfItsEdge) {
  Scratch scratch;
  const auto zones = scratch.write("sliver.txt", "sliver red 922,-40 922.01,-40 922.01,-440 922,-440\n");
  const auto black = scratch.path("black.png");
  ASSERT_TRUE(cv::imwrite(black, cv::Mat(960, 1280, CV_8UC3, cv::Scalar(0, 0, 0))));
  const auto saved = scratch.path("marked.png");
  const auto o = run({kZoneview, "--no-window", "--zone-file", zones, "--save", saved, black});
  ASSERT_EQ(o.status, 0) << o.err;
  const cv::Mat marked = cv::imread(saved);
  ASSERT_EQ(marked.size(), cv::Size(1280, 960));

  // The edge's image is straight (no lens): its row at a column, between
  // the pixels of its ends.
  const Camera camera = reference();
  const auto [x0, y0] = camera.pixel(922.005, -40);
  const auto [x1, y1] = camera.pixel(922.005, -440);
  ASSERT_LT(x0 + 100, x1 - 100);
  double worst = 0, sum = 0;
  int columns = 0;
  for (int c = static_cast<int>(x0) + 40; c < x1 - 40; ++c) {
    const double row = 960 - (y0 + (c - x0) * (y1 - y0) / (x1 - x0));
    const int r0 = static_cast<int>(std::lround(row));
    double weight = 0, moment = 0;
    for (int r = r0 - 5; r <= r0 + 5; ++r) {
      const double red = marked.at<cv::Vec3b>(r, c)[2];
      weight += red;
      moment += red * r;
    }
    ASSERT_GT(weight, 255) << "no outline in column " << c;
    const double off = moment / weight - row;
    worst = std::max(worst, std::fabs(off));
    sum += off;
    ++columns;
  }
  ASSERT_GT(columns, 400);
  EXPECT_LT(worst, 0.2) << "an outline column centred that far off its edge";
  EXPECT_LT(std::fabs(sum / columns), 0.05) << "the outline is shifted off its edge";
}

// Cameras whose horizon lies inside the frame, level, rolled and with a
// lens, and a strip of ground along the axis from far behind the camera to
// far beyond the horizon: drawn up to the visible limit, never above the
// horizon.
struct HorizonCamera {
  const char* name;
  std::string extra;  // calibration lines added to the horizon-row camera
};

void PrintTo(const HorizonCamera& c, std::ostream* os) { *os << c.name; }

class Clipping : public testing::TestWithParam<HorizonCamera> {};

TEST_P(Clipping, ZoneBehindTheCameraAndPastTheHorizonStopsAtTheVisibleLimit) {
  Scratch scratch;
  const std::string cfg = scratch.write(
      "camera.cfg", read_file(std::string(TEST_CAMERAS) + "/horizon-row.cfg") + GetParam().extra);
  const Camera camera = Camera::from_file(cfg);
  ASSERT_GT(camera.horizon_y(640), 100);
  ASSERT_LT(camera.horizon_y(640), 860);

  const auto pose = camera.pose();
  const double ax = std::cos(pose.bearing), ay = -std::sin(pose.bearing);
  const double nx = -ay, ny = ax;  // across the axis
  const double H = pose.height;
  auto at = [&](double along, double across) {
    return shortest(pose.x0 + along * H * ax + across * H * nx) + "," +
           shortest(pose.y0 + along * H * ay + across * H * ny);
  };
  const auto zones =
      scratch.write("strip.txt", "strip red " + at(-50, -1) + " " + at(1e6, -1) + " " +
                                     at(1e6, 1) + " " + at(-50, 1) + "\n");
  const auto saved = scratch.path("marked.png");
  const auto o = run({kZoneview, "--no-window", "--calibration", cfg, "--zone-file", zones,
                      "--save", saved, kSampleScene});
  ASSERT_EQ(o.status, 0) << o.err;
  const cv::Mat changed = differing(cv::imread(saved), cv::imread(kSampleScene));
  int below = 0, above = 0;
  for (int row = 0; row < changed.rows; ++row) {
    for (int col = 0; col < changed.cols; ++col) {
      if (changed.at<uchar>(row, col) == 0) continue;
      // The top edge of the pixel's square, against the horizon at its sides.
      const double top = 960 + 1 - row;
      if (top >= std::min(camera.horizon_y(col), camera.horizon_y(col + 1))) {
        ++above;
      } else {
        ++below;
      }
    }
  }
  EXPECT_EQ(above, 0) << "zone colour at or above the horizon";
  EXPECT_GT(below, 1000) << "the strip is drawn below the horizon";
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, Clipping,
    testing::Values(HorizonCamera{"level", ""}, HorizonCamera{"rolled", "roll = 8\n"},
                    HorizonCamera{"rolled_with_a_lens", "roll = -5\nk1 = -0.05\nk2 = 0.01\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// With a lens the straight edges of a zone come out curved: the drawn edge
// follows the projection of every point of the ground edge.
TEST(ClosedForm, EdgesFollowTheLensWithinAPixel) {
  Scratch scratch;
  const std::string cfg =
      scratch.write("lens.cfg", read_file(kReferenceFile) + "k1 = -1.2\nk2 = 0.4\n");
  const Camera camera = Camera::from_file(cfg);
  ASSERT_TRUE(camera.has_lens());
  const auto zones = scratch.write("zone.txt", "zone red 922,0 1162,0 1162,-480 922,-480\n");
  const auto saved = scratch.path("marked.png");
  const auto o = run({kZoneview, "--no-window", "--calibration", cfg, "--zone-file", zones,
                      "--save", saved});
  ASSERT_EQ(o.status, 0) << o.err;
  const cv::Mat marked = cv::imread(saved);
  const double corners[5][2] = {{922, 0}, {1162, 0}, {1162, -480}, {922, -480}, {922, 0}};
  double bend = 0;  // how far the lens takes the edges off straight lines
  int checked = 0;
  for (int e = 0; e < 4; ++e) {
    const auto [x0, y0] = camera.pixel(corners[e][0], corners[e][1]);
    const auto [x1, y1] = camera.pixel(corners[e + 1][0], corners[e + 1][1]);
    for (int k = 1; k < 100; ++k) {
      const double t = k / 100.0;
      const auto [x, y] = camera.pixel(corners[e][0] + t * (corners[e + 1][0] - corners[e][0]),
                                       corners[e][1] + t * (corners[e + 1][1] - corners[e][1]));
      bend = std::max(bend, std::fabs((x1 - x0) * (y - y0) - (y1 - y0) * (x - x0)) /
                                std::hypot(x1 - x0, y1 - y0));
      const cv::Point2d at(x, 960 - y);
      if (at.x < 1 || at.y < 1 || at.x > 1278 || at.y > 958) continue;
      bool near = false;
      for (int dr = -1; dr <= 1 && !near; ++dr)
        for (int dc = -1; dc <= 1 && !near; ++dc) {
          const cv::Point p(static_cast<int>(std::lround(at.x)) + dc,
                            static_cast<int>(std::lround(at.y)) + dr);
          near = std::hypot(p.x - at.x, p.y - at.y) <= 1.0 && outline_red(marked.at<cv::Vec3b>(p));
        }
      EXPECT_TRUE(near) << "edge " << e << " at " << t << ": no outline within a pixel of " << at;
      ++checked;
    }
  }
  EXPECT_GT(bend, 3) << "the lens bends the edges by some pixels";
  EXPECT_GT(checked, 300);
}

// ---- Point in zone -------------------------------------------------------------

TEST(PointInZone, LibraryTableOfGroundPoints) {
  // An L-shaped zone: a concave corner, edges, vertices.
  const Zone l("ell", {{0, 0}, {200, 0}, {200, 100}, {100, 100}, {100, 200}, {0, 200}});
  struct Case {
    const char* what;
    double Xw, Yw;
    bool inside;
  };
  const Case cases[] = {
      {"inside the foot", 150, 50, true},     {"inside the leg", 50, 150, true},
      {"in the notch", 150, 150, false},      {"far outside", -10, -10, false},
      {"on the bottom edge", 120, 0, true},   {"on the notch edge", 150, 100, true},
      {"on the concave vertex", 100, 100, true}, {"on a convex vertex", 200, 0, true},
      {"level with a vertex, outside", 250, 100, false},
      {"level with a vertex, inside", 50, 100, true},
      {"not a number", NAN, 10, false}};
  std::vector<double> xs, ys;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(l.contains(c.Xw, c.Yw), c.inside);
    xs.push_back(c.Xw);
    ys.push_back(c.Yw);
  }
  std::vector<std::uint8_t> inside(xs.size());
  l.contains(xs, ys, inside);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    EXPECT_EQ(inside[i] == 1, cases[i].inside) << cases[i].what;
  }
}

// Vertices so large that the checks' products leave the double range: the
// checks could not mean anything, so the zone is refused as too large.
TEST(PointInZone, VerticesBeyondTheCheckableRangeAreRefused) {
  try {
    const Zone z("vast", {{1e300, 0}, {-1e300, 0}, {0, 1e300}});
    ADD_FAILURE() << "built a zone of " << z.vertices().size() << " vertices";
  } catch (const std::overflow_error& e) {
    EXPECT_NE(std::string(e.what()).find("zone 'vast'"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
  }
}

TEST(PointInZone, PixelsInsideOutsideOnAnEdgeAndAboveTheHorizon) {
  const Camera camera = reference();
  const std::vector<Zone> zones = {
      Zone("bay", {{922, 0}, {1162, 0}, {1162, -480}, {922, -480}}),
      Zone("overlap", {{1000, -100}, {1500, -100}, {1500, -300}, {1000, -300}})};
  struct Case {
    const char* what;
    double x, y;
    bool sees_ground;
    std::vector<std::size_t> zones;
  };
  const auto pixel = [&](double Xw, double Yw) { return camera.pixel(Xw, Yw); };
  const auto in_bay = pixel(950, -50);
  const auto in_both = pixel(1100, -200);
  const auto outside = pixel(1400, -450);
  const auto on_edge = pixel(1162, -400);
  const double above = camera.horizon_y() + 10;
  const std::vector<Case> cases = {
      {"in the bay", in_bay.first, in_bay.second, true, {0}},
      {"in both", in_both.first, in_both.second, true, {0, 1}},
      {"outside", outside.first, outside.second, true, {}},
      {"above the horizon", 640, above, false, {}}};
  std::vector<double> xs, ys;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto hit = groundcam::locate(camera, zones, c.x, c.y);
    EXPECT_EQ(hit.sees_ground, c.sees_ground);
    EXPECT_EQ(hit.zones, c.zones);
    xs.push_back(c.x);
    ys.push_back(c.y);
  }
  const auto hits = groundcam::locate(camera, zones, xs, ys, 2);
  ASSERT_EQ(hits.size(), cases.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(hits[i].zones, cases[i].zones);
    if (hits[i].sees_ground) {
      const auto [Xw, Yw] = camera.ground_point(xs[i], ys[i]);
      EXPECT_EQ(hits[i].Xw, Xw);
      EXPECT_EQ(hits[i].Yw, Yw);
    }
  }
  // A pixel on an edge: its ground point lies on the edge to rounding, and
  // the zone beside it holds the pixel's own ground point exactly when the
  // point is inside or on the line.
  const auto [Xw, Yw] = camera.ground_point(on_edge.first, on_edge.second);
  EXPECT_NEAR(Xw, 1162, 1e-9);
  EXPECT_EQ(groundcam::locate(camera, zones, on_edge.first, on_edge.second).zones.size(),
            Xw <= 1162 ? 1u : 0u);
}

TEST(PointInZone, QueryPrintsTheGroundPointAndTheZones) {
  Scratch scratch;
  const auto zones = scratch.write(
      "zones.txt", "bay red 922,0 1162,0 1162,-480 922,-480\n"
                   "# a second zone over part of the first\n"
                   "lane #00ff00 1000,-100 1500,-100 1500,-300 1000,-300  # comment\n");
  const Camera camera = reference();
  const auto [bx, by] = camera.pixel(1100, -200);
  const std::string both = shortest(bx) + "," + shortest(by);
  const auto o = run({kZoneview, "--no-window", "--zone-file", zones, "--query", both,
                      "--query", "640,5000", "--query=10,10", "--query", "-1e308,100"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto [Xw, Yw] = camera.ground_point(bx, by);
  const auto [Xw2, Yw2] = camera.ground_point(10, 10);
  const auto [Xw3, Yw3] = camera.ground_point(-1e308, 100);
  EXPECT_EQ(lines(o.out),
            (std::vector<std::string>{
                "query x=" + shortest(bx) + " y=" + shortest(by) + " Xw=" + shortest(Xw) +
                    " Yw=" + shortest(Yw) + " zones=bay,lane",
                "query x=640 y=5000 horizon",
                "query x=10 y=10 Xw=" + shortest(Xw2) + " Yw=" + shortest(Yw2) + " zones=-",
                // Far outside the frame, its ground point far away: finite,
                // never an infinity.
                "query x=-1e+308 y=100 Xw=" + shortest(Xw3) + " Yw=" + shortest(Yw3) +
                    " zones=-"}));
  EXPECT_TRUE(std::isfinite(Xw3) && std::isfinite(Yw3));
}

// ---- The most a zone file can ask for ----------------------------------------

// A zone of n vertices on the ground the sample camera sees: a comb of
// teeth a tenth of a unit apart along its top edge, closed below.
// With `pulled`, that vertex (an odd one, a tooth's foot) is moved three
// teeth' widths back, across the edge before it.
std::string comb(const std::string& name, std::size_t n, double Xw0, double Yw0,
                 std::size_t pulled = 0) {
  std::ostringstream z;
  z << name << " orange";
  for (std::size_t i = 0; i + 2 < n; ++i) {
    const std::size_t at = pulled != 0 && i == pulled ? i - 3 : i;
    z << ' ' << shortest(Xw0 + at * 0.1) << ',' << shortest(Yw0 - (i % 2 == 0 ? 0 : 10));
  }
  z << ' ' << shortest(Xw0 + (n - 3) * 0.1) << ',' << shortest(Yw0 - 300) << ' '
    << shortest(Xw0) << ',' << shortest(Yw0 - 300) << '\n';
  return z.str();
}

// A zone file at the size limit of 1 MiB: two combs of 20000 vertices and,
// after them, some 12000 small triangles, drawn on a photo of 5120 x 3840.
// The drawing costs in proportion to the picture plus the drawn edges; at a
// cost of the picture times the zones it takes many minutes (hours on a
// photo of 100 megapixels).
TEST(ClosedForm, TheLargestZoneFileDrawsInBoundedTime) {
  Scratch scratch;
  std::ostringstream file;
  for (int k = 0; k < 2; ++k) {
    file << comb("comb" + std::to_string(k), 20000, 700 + 60 * k, -50 * k);
  }
  for (int i = 0; file.tellp() < (1 << 20) - 64; ++i) {
    const int x = 700 + (i % 200) * 4, y = -600 + (i / 200) * 4;
    file << 'z' << i << " red " << x << ',' << y << ' ' << x + 3 << ',' << y << ' ' << x + 3
         << ',' << y + 3 << '\n';
  }
  const std::string text = file.str();
  ASSERT_LE(text.size(), 1u << 20);
  const auto zones = scratch.write("zones.txt", text);
  cv::Mat photo;
  cv::resize(cv::imread(kSampleScene), photo, cv::Size(5120, 3840), 0, 0, cv::INTER_NEAREST);
  const auto photo_file = scratch.path("large.jpg");
  ASSERT_TRUE(cv::imwrite(photo_file, photo));
  const auto saved = scratch.path("marked.jpg");
  const auto o = run({kZoneview, "--no-window", "--zone-file", zones, "--save", saved, photo_file},
                     {}, std::chrono::seconds(120));
  ASSERT_FALSE(o.timed_out) << "the drawing grows with the picture times the zones";
  ASSERT_EQ(o.status, 0) << o.err;
  const cv::Mat marked = cv::imread(saved);
  ASSERT_EQ(marked.size(), photo.size());
  // The combs' fill and the triangles' red are there.
  EXPECT_GT(cv::countNonZero(differing(marked, cv::imread(photo_file), 40)), 100000);
}

// One zone of 80000 vertices, most of a file's 1 MiB: its check that no two
// edges meet tests only edges side by side along the ground, not every
// pair (3.2e9 of them), and a crossing among them is still found.
TEST(ZoneFile, AZoneOfEightyThousandVertices) {
  Scratch scratch;
  const auto zones = scratch.write("big.txt", comb("big", 80000, 700, 0));
  const auto o = run({kZoneview, "--no-window", "--zone-file", zones, "--query", "640,300"},
                     {}, std::chrono::seconds(60));
  ASSERT_FALSE(o.timed_out) << "the check of the edges compares every pair";
  EXPECT_EQ(o.status, 0) << o.err;
  // The same comb with one tooth pulled through its neighbour.
  const std::string crossed = comb("big", 80000, 700, 0, 40001);
  const auto bad = run({kZoneview, "--no-window", "--zone-file",
                        scratch.write("crossed.txt", crossed), "--query", "640,300"},
                       {}, std::chrono::seconds(60));
  EXPECT_EQ(bad.status, 8) << bad.err;
  EXPECT_NE(bad.err.find("intersects itself"), std::string::npos) << bad.err;
}

// What some editors and users write: a UTF-8 byte-order mark before the
// first name, colour names with capitals. The zone is the same.
TEST(ZoneFile, AByteOrderMarkAndColourNamesInAnyCase) {
  const Camera camera = reference();
  const auto [x, y] = camera.pixel(1100, -200);
  const std::string query = shortest(x) + "," + shortest(y);
  for (const std::string text : {"\xEF\xBB\xBF" "bay red 922,0 1162,0 1162,-480 922,-480\n",
                                 "bay Red 922,0 1162,0 1162,-480 922,-480\n",
                                 "bay RED 922,0 1162,0 1162,-480 922,-480\n"}) {
    SCOPED_TRACE(text);
    Scratch scratch;
    const auto zones = scratch.write("zones.txt", text);
    const auto o = run({kZoneview, "--no-window", "--zone-file", zones, "--query", query});
    EXPECT_EQ(o.status, 0) << o.err;
    const auto out = lines(o.out);
    ASSERT_EQ(out.size(), 1u) << o.out;
    EXPECT_EQ(out[0].substr(out[0].rfind(' ')), " zones=bay");
  }
}

// A camera looking along +Xw sees the axis Yw = 0 on its principal column,
// where the arithmetic gives -0 as often as 0: either is printed as 0.
TEST(PointInZone, AGroundPointOnTheAxisPrintsZeroWithoutASign) {
  Scratch scratch;
  const auto cfg = scratch.write("along-x.cfg",
                                 "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 6\nH = 600\n"
                                 "depression = 30\nbearing = 0\n");
  const Camera camera = Camera::from_file(cfg);
  const auto zones = scratch.write("zones.txt", "ahead red 0,-100 2000,-100 2000,100 0,100\n");
  const auto o = run({kZoneview, "--no-window", "--calibration", cfg, "--zone-file", zones,
                      "--query", "640,100", "--query", "640,500"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto out = lines(o.out);
  ASSERT_EQ(out.size(), 2u) << o.out;
  for (std::size_t i = 0; i < 2; ++i) {
    const double y = i == 0 ? 100 : 500;
    EXPECT_EQ(camera.ground_point(640, y).second, 0.0);
    EXPECT_EQ(out[i], "query x=640 y=" + shortest(y) + " Xw=" +
                          shortest(camera.ground_point(640, y).first) + " Yw=0 zones=ahead");
  }
}

// ---- Bad zone files --------------------------------------------------------------

struct BadZones {
  const char* name;
  std::string text;
  int line;             // the line the message names
  std::string problem;  // part of the message
};

void PrintTo(const BadZones& b, std::ostream* os) { *os << b.name; }

class BadZoneFile : public testing::TestWithParam<BadZones> {};

TEST_P(BadZoneFile, RefusedNamingFileLineAndProblem) {
  const BadZones& b = GetParam();
  Scratch scratch;
  const auto file = scratch.write("zones.txt", b.text);
  const auto saved = scratch.path("marked.png");
  const auto o = run({kZoneview, "--no-window", "--zone-file", file, "--save", saved});
  EXPECT_EQ(o.status, 8);
  EXPECT_EQ(o.out, "");
  const auto err = lines(o.err);
  ASSERT_EQ(err.size(), 1u) << o.err;
  EXPECT_NE(err[0].find(file + ":" + std::to_string(b.line) + ": "), std::string::npos) << err[0];
  EXPECT_NE(err[0].find(b.problem), std::string::npos) << err[0];
  EXPECT_FALSE(std::filesystem::exists(saved));
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadZoneFile,
    testing::Values(
        BadZones{"two_vertices", "# ok so far\nbay red 0,0 10,0\n", 2, "at least 3"},
        BadZones{"no_colour", "bay\n", 1, "needs a colour"},
        BadZones{"not_finite", "a red 0,0 10,0 10,10\nb red 0,0 inf,0 10,10\n", 2,
                 "not a finite number"},
        BadZones{"nan", "b red 0,0 nan,0 10,10\n", 1, "not a finite number"},
        BadZones{"out_of_range", "b red 0,0 1e999,0 10,10\n", 1, "out of the double range"},
        BadZones{"one_number", "b red 0,0 10 10,10\n", 1, "not two numbers"},
        BadZones{"bow_tie", "\n\nx blue 0,0 10,10 10,0 0,10\n", 3, "intersects itself"},
        BadZones{"folded_back", "x blue 0,0 10,0 5,0 5,5\n", 1, "intersects itself"},
        BadZones{"no_area", "x blue 0,0 5,0 10,0\n", 1, "no area"},
        BadZones{"repeated_vertex", "x blue 0,0 0,0 10,0 10,10\n", 1, "same point"},
        BadZones{"unknown_colour", "x chartreuse 0,0 10,0 10,10\n", 1, "unknown colour"},
        BadZones{"bad_hex_colour", "x #12345g 0,0 10,0 10,10\n", 1, "unknown colour"},
        BadZones{"name_twice", "x red 0,0 10,0 10,10\nx blue 0,0 10,0 10,10\n", 2,
                 "named twice"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BadZoneFile, MissingAndEmptyFiles) {
  Scratch scratch;
  for (const std::string& file :
       {scratch.path("missing.txt"), scratch.write("empty.txt", "# nothing\n\n")}) {
    SCOPED_TRACE(file);
    const auto o = run({kZoneview, "--no-window", "--zone-file", file});
    EXPECT_EQ(o.status, 8);
    ASSERT_EQ(lines(o.err).size(), 1u) << o.err;
    EXPECT_NE(o.err.find(file), std::string::npos) << o.err;
  }
}

// ---- Picture sizes ---------------------------------------------------------------

TEST(PictureSize, TwiceTheFrameIsMarkedAtTwiceThePositions) {
  Scratch scratch;
  cv::Mat big;
  cv::resize(cv::imread(kSampleScene), big, cv::Size(2560, 1920), 0, 0, cv::INTER_NEAREST);
  const auto photo = scratch.path("big.png");
  ASSERT_TRUE(cv::imwrite(photo, big));
  const auto saved = scratch.path("marked.png");
  const auto o = run({kZoneview, "--no-window", "--save", saved, photo});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto err = lines(o.err);
  ASSERT_EQ(err.size(), 1u) << o.err;
  EXPECT_NE(err[0].find("scaled"), std::string::npos) << err[0];
  EXPECT_EQ(lines(o.out).size(), 8u);

  // Every red pixel of the big picture lies on a painted band: its centre
  // is a point of the camera's own frame, in the small picture's pixels
  // (pixel edges kept: centre c of the big picture at (c + 0.5) / 2 - 0.5).
  const Camera camera = reference();
  const cv::Mat marked = cv::imread(saved);
  ASSERT_EQ(marked.size(), big.size());
  int red = 0;
  for (int r = 0; r < marked.rows; ++r) {
    for (int c = 0; c < marked.cols; ++c) {
      if (!is_red(marked.at<cv::Vec3b>(r, c))) continue;
      ++red;
      const double col = (c + 0.5) / 2 - 0.5, row = (r + 0.5) / 2 - 0.5;
      const auto [Xw, Yw] = camera.ground_point(col, 960 - row);
      const double off = std::min({std::fabs(Xw - kZone[0]), std::fabs(Yw - kZone[1]),
                                   std::fabs(Xw - kZone[2]), std::fabs(Yw - kZone[3])});
      ASSERT_LE(off, 6.0) << "red off the bands at " << c << ", " << r;
    }
  }
  EXPECT_GT(red, 4000);
}

// A picture of another size is the frame resized with its edges kept, as
// cv::resize makes it: on a frame whose pixel (col, row) holds its own col
// and row, each pixel of the resized picture holds the frame position it
// shows, and the camera scaled to the picture sees there what the camera
// sees at that position of its frame.
TEST(PictureSize, TheScaledCameraSeesWhatTheResizedPictureShows) {
  const Camera camera = reference();
  cv::Mat ramp(960, 1280, CV_32FC2);
  for (int r = 0; r < ramp.rows; ++r)
    for (int c = 0; c < ramp.cols; ++c) ramp.at<cv::Vec2f>(r, c) = cv::Vec2f(c, r);
  for (const cv::Size size : {cv::Size(2560, 1920), cv::Size(640, 480), cv::Size(1600, 1200)}) {
    SCOPED_TRACE(size.width);
    cv::Mat resized;
    cv::resize(ramp, resized, size, 0, 0, cv::INTER_LINEAR);
    const zoneview::Fitted fitted = zoneview::fit_to_size(camera, size.width, size.height);
    ASSERT_TRUE(fitted.scaled);
    int checked = 0;
    // Away from the edges, where the resize repeats the border pixels.
    for (int r = size.height / 20; r < size.height * 19 / 20; r += size.height / 40) {
      for (int c = size.width / 20; c < size.width * 19 / 20; c += size.width / 40) {
        const double y = size.height - r;
        if (!fitted.camera.sees_ground(c, y)) continue;
        const auto [Xw, Yw] = fitted.camera.ground_point(c, y);
        const auto [x0, y0] = camera.pixel(Xw, Yw);
        const cv::Vec2f shown = resized.at<cv::Vec2f>(r, c);
        EXPECT_NEAR(x0, shown[0], 1e-3) << "pixel " << c << ", " << r;
        EXPECT_NEAR(960 - y0, shown[1], 1e-3) << "pixel " << c << ", " << r;
        ++checked;
      }
    }
    EXPECT_GT(checked, 300);
  }
}

TEST(PictureSize, OtherAspectRatioIsRefusedWithStatusSix) {
  Scratch scratch;
  cv::Mat hd;
  cv::resize(cv::imread(kSampleScene), hd, cv::Size(1920, 1080));
  const auto photo = scratch.path("hd.png");
  ASSERT_TRUE(cv::imwrite(photo, hd));
  const auto saved = scratch.path("marked.png");
  for (const bool closed_form : {false, true}) {
    SCOPED_TRACE(closed_form ? "zone file" : "search");
    std::vector<std::string> argv = {kZoneview, "--no-window", "--save", saved, photo};
    if (closed_form) {
      argv.push_back("--zone-file");
      argv.push_back(scratch.write("z.txt", "z red 922,0 1162,0 1162,-480\n"));
    }
    const auto o = run(argv);
    EXPECT_EQ(o.status, 6);
    EXPECT_EQ(o.out, "");
    const auto err = lines(o.err);
    ASSERT_EQ(err.size(), 1u) << o.err;
    EXPECT_NE(err[0].find("1920 x 1080"), std::string::npos) << err[0];
    EXPECT_NE(err[0].find("1280 x 960"), std::string::npos) << err[0];
    EXPECT_FALSE(std::filesystem::exists(saved));
  }
}

// ---- Top view --------------------------------------------------------------------

TEST(TopView, CheckerboardCornersLandAtTheirGroundPositions) {
  Scratch scratch;
  constexpr double kSquare = 50;
  const auto photo = scratch.path("board.png");
  const auto r = run({kRenderScene, photo, "--checkerboard", "50"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto zones = scratch.write("far.txt", "far red 1e5,1e5 1.0001e5,1e5 1e5,1.0001e5\n");
  const auto top = scratch.path("top.png");
  // 800 x 800 ground units at 2 units a pixel.
  const double xmin = 500, ymax = 100, res = 2;
  const auto o = run({kZoneview, "--no-window", "--zone-file", zones, photo, "--top-view", top,
                      "--extent", "500,1300,-700,100", "--resolution", "2"});
  ASSERT_EQ(o.status, 0) << o.err;
  const cv::Mat view = cv::imread(top, cv::IMREAD_GRAYSCALE);
  ASSERT_EQ(view.size(), cv::Size(400, 400));

  // Corners at odd multiples of the square: a square's width away from the
  // grid lines (every 100 units). Each is found by the sub-pixel corner
  // finder from a start two pixels off, and must come within one pixel.
  const Camera camera = reference();
  int found = 0;
  for (double Xw = 650; Xw <= 1250; Xw += 2 * kSquare) {
    for (double Yw = -650; Yw <= 50; Yw += 2 * kSquare) {
      // Only ground the photo shows well: inside the frame, away from its edge.
      const auto [x, y] = camera.pixel(Xw, Yw);
      if (x < 40 || x > 1240 || y < 40 || y > 920) continue;
      const cv::Point2f truth(static_cast<float>((Xw - xmin) / res - 0.5),
                              static_cast<float>((ymax - Yw) / res - 0.5));
      std::vector<cv::Point2f> corner = {truth + cv::Point2f(2, -2)};
      cv::cornerSubPix(view, corner, cv::Size(6, 6), cv::Size(-1, -1),
                       cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 50,
                                        0.01));
      EXPECT_LE(std::hypot(corner[0].x - truth.x, corner[0].y - truth.y), 1.0)
          << "corner at ground " << Xw << ", " << Yw << ": found at " << corner[0]
          << ", true position " << truth;
      ++found;
    }
  }
  EXPECT_GT(found, 20);
}

// The top view takes each cell's colour from the photo where the camera
// sees the cell's ground point: on a photo whose pixel (col, row) holds its
// own col and row, cv::remap's bilinear sample gives back that position,
// which is (x, height - y) of the camera's pixel (x, y).
TEST(TopView, EachCellShowsThePhotoWhereTheCameraSeesItsGround) {
  const Camera camera = reference();
  cv::Mat ramp(960, 1280, CV_32FC3);
  for (int r = 0; r < ramp.rows; ++r)
    for (int c = 0; c < ramp.cols; ++c) ramp.at<cv::Vec3f>(r, c) = cv::Vec3f(c, r, 1);
  const zoneview::TopViewFrame frame =
      zoneview::top_view_frame(camera, std::array<double, 4>{600, 1400, -700, 100}, 4.0);
  const cv::Mat view = zoneview::remap_ground(ramp, camera, frame, 1);
  ASSERT_EQ(view.size(), cv::Size(frame.width, frame.height));
  int checked = 0;
  for (int r = 0; r < view.rows; r += 7) {
    for (int c = 0; c < view.cols; c += 7) {
      const double Xw = frame.xmin + (c + 0.5) * frame.resolution;
      const double Yw = frame.ymax - (r + 0.5) * frame.resolution;
      const auto [x, y] = camera.pixel(Xw, Yw);
      const double row = 960 - y;
      if (!(x >= 1 && x <= 1278 && row >= 1 && row <= 958)) continue;
      const cv::Vec3f got = view.at<cv::Vec3f>(r, c);
      ASSERT_EQ(got[2], 1.0f) << "cell " << c << ", " << r << " not taken from the photo";
      // cv::remap interpolates at a 32nd of a pixel.
      EXPECT_NEAR(got[0], x, 1.0 / 32) << "cell " << c << ", " << r;
      EXPECT_NEAR(got[1], row, 1.0 / 32) << "cell " << c << ", " << r;
      ++checked;
    }
  }
  EXPECT_GT(checked, 500);
}

TEST(TopView, UnseenGroundIsNeutralAndBadExtentsAreUsageErrors) {
  Scratch scratch;
  const auto top = scratch.path("top.png");
  // Behind the camera: nothing of the photo, only the neutral colour.
  const auto o = run({kZoneview, "--no-window", "--top-view", top, "--extent",
                      "-3000,-2000,-500,500", "--resolution", "10"});
  ASSERT_EQ(o.status, 0) << o.err;
  const cv::Mat view = cv::imread(top);
  ASSERT_EQ(view.size(), cv::Size(100, 100));
  EXPECT_EQ(view.at<cv::Vec3b>(55, 75), cv::Vec3b(128, 128, 128)) << "between grid lines";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--extent", "1,0,0,1", "--top-view", top},
        std::vector<std::string>{"--resolution", "0", "--top-view", top},
        std::vector<std::string>{"--resolution", "1"}}) {
    std::vector<std::string> argv = {kZoneview, "--no-window"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(run(argv).status, 2) << args[0];
  }
}

// Labels stay inside the picture and off the scale bar, and the scale bar
// names its unit. In a small view the lowest grid line's label would sit on
// the scale bar and the last column's run off the right edge.
TEST(TopView, LabelsStayInsideAndOffTheScaleBar) {
  Scratch scratch;
  // The bar's end: its white top row, from column 12.
  auto bar_end = [](const cv::Mat& v) {
    int c = 12;
    while (c < v.cols && v.at<cv::Vec3b>(v.rows - 18, c) == cv::Vec3b(255, 255, 255)) ++c;
    return c;
  };
  const auto small = scratch.path("small.png");
  // 200 x 200 pixels at 4 ground units a pixel: the grid line Yw = -1200
  // lies just above the scale bar, Xw = 1200 a dozen pixels from the right.
  const auto o = run({kZoneview, "--no-window", "--top-view", small, "--extent",
                      "458,1258,-1246,-446", "--resolution", "4"});
  ASSERT_EQ(o.status, 0) << o.err;
  const cv::Mat view = cv::imread(small);
  ASSERT_EQ(view.size(), cv::Size(200, 200));
  // The bar and its black border hold nothing else.
  const int end = bar_end(view);
  ASSERT_GT(end, 20);
  for (int r = view.rows - 22; r <= view.rows - 14; ++r) {
    for (int c = 10; c <= end + 1; ++c) {
      const cv::Vec3b p = view.at<cv::Vec3b>(r, c);
      EXPECT_TRUE(p == cv::Vec3b(255, 255, 255) || p == cv::Vec3b(0, 0, 0))
          << "a label over the scale bar at " << c << ", " << r;
    }
  }
  // Nor beside it, to its left (where a label under it would show).
  for (int r = view.rows - 24; r <= view.rows - 12; ++r) {
    for (int c = 0; c < 10; ++c) {
      const cv::Vec3b p = view.at<cv::Vec3b>(r, c);
      EXPECT_FALSE(p[0] < 50 && p[1] < 50 && p[2] < 50) << "a label at the bar, " << c << ", " << r;
    }
  }
  // No label's dark outline in the last column.
  for (int r = 0; r < view.rows; ++r) {
    const cv::Vec3b p = view.at<cv::Vec3b>(r, view.cols - 1);
    EXPECT_FALSE(p[0] < 50 && p[1] < 50 && p[2] < 50) << "a label runs off at row " << r;
  }

  // The default view: right of the bar, its length and unit in words (the
  // dark outline of "200 ground units", not of "200" alone).
  const auto full = scratch.path("full.png");
  ASSERT_EQ(run({kZoneview, "--no-window", "--top-view", full}).status, 0);
  const cv::Mat wide = cv::imread(full);
  cv::Mat dark;
  cv::inRange(wide(cv::Rect(bar_end(wide) + 4, wide.rows - 30, 300, 30)), cv::Scalar(0, 0, 0),
              cv::Scalar(30, 30, 30), dark);
  EXPECT_GT(cv::boundingRect(dark).width, 100) << "the scale bar's label names no unit";
}

// Extents and resolutions whose view cannot be drawn are refused before any
// work, in one line (no lists, no file): coordinates so far out that the
// grid's count of lines stops growing, a height that is less than a pixel
// (a size of 1e290 pixels the other way), a side longer than the
// resampling takes, pixels too small for the ground the camera sees.
TEST(TopView, ViewsThatCannotBeDrawnAreRefusedUpFront) {
  struct Bad {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  };
  const Bad cases[] = {
      {"far_from_the_origin", {"--extent", "1e18,1.000000000000001e18,0,1000"},
       "points a pixel apart cannot be told apart"},
      {"less_than_a_pixel_high", {"--extent", "0,1e300,0,1e-320", "--resolution", "1e10"},
       "less than a pixel high or wide"},
      {"too_long_a_side", {"--extent", "0,40000,-50,50", "--resolution", "1"},
       "more than 30000 pixels on a side"},
      {"pixels_too_small", {"--extent", "0,1e-320,0,1e-320"},
       "points a pixel apart cannot be told apart"},
      {"too_many_pixels", {"--resolution", "1e-3"}, "more than the limit of 100 megapixels"},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.name);
    Scratch scratch;
    const auto top = scratch.path("top.png");
    std::vector<std::string> argv = {kZoneview, "--no-window", "--top-view", top};
    argv.insert(argv.end(), b.args.begin(), b.args.end());
    // A run still going after this long is caught in a loop.
    const auto o = run(argv, {}, std::chrono::seconds(30));
    ASSERT_FALSE(o.timed_out) << "still drawing";
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.out, "") << "refused before the searches";
    const auto err = lines(o.err);
    ASSERT_EQ(err.size(), 1u) << o.err;
    EXPECT_EQ(err[0].rfind("zoneview: cannot make the top view '" + top + "': ", 0), 0u) << err[0];
    EXPECT_NE(err[0].find(b.says), std::string::npos) << err[0];
    EXPECT_FALSE(std::filesystem::exists(top));
  }
}

// The top view on one thread and on all cores is the same picture; a
// thread count that is not a whole number from 1 up is a usage error.
TEST(TopView, ThreadsDoNotChangeThePicture) {
  Scratch scratch;
  const auto one = scratch.path("one.png");
  const auto all = scratch.path("all.png");
  ASSERT_EQ(run({kZoneview, "--no-window", "--top-view", one, "--threads", "1"}).status, 0);
  ASSERT_EQ(run({kZoneview, "--no-window", "--top-view", all}).status, 0);
  const cv::Mat a = cv::imread(one), b = cv::imread(all);
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
  for (const char* bad : {"0", "-2", "1.5", "many"}) {
    const auto o = run({kZoneview, "--no-window", "--top-view", one, "--threads", bad});
    EXPECT_EQ(o.status, 2) << bad;
    EXPECT_NE(o.err.find("--threads"), std::string::npos) << o.err;
  }
  EXPECT_EQ(run({kZoneview, "--no-window", "--threads", "2"}).status, 2);
}

}  // namespace
