// zoneview with a real window, on an X server of the test's own (Xvfb): the
// window "image" appears with the red segments on it, a key press closes it,
// and the program ends with status 0 after printing its eight lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/geojson.h"
#include "groundcam/site.h"
#include "groundcam/zones.h"
#include "model/model.h"
#include <nlohmann/json.hpp>
#include "process.h"
#include "x_server.h"
#include "zoneview_support.h"


namespace {

using testing_support::Child;
using testing_support::lines;
using testing_support::run;
using namespace zoneview_test;

// The tools that drive the window; scripts/test.sh installs them.
const std::vector<std::pair<std::string, std::string>> kTools = {
    {"Xvfb", "xvfb"}, {"xdpyinfo", "x11-utils"}, {"xdotool", "xdotool"},
    {"import", "imagemagick"}};

using testing_support::on_path;

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// The red pixels of an image, as positions.
std::set<std::pair<int, int>> red_pixels(const cv::Mat& image) {
  std::set<std::pair<int, int>> red;
  for (int r = 0; r < image.rows; ++r)
    for (int c = 0; c < image.cols; ++c)
      if (is_red(image.at<cv::Vec3b>(r, c))) red.insert({c, r});
  return red;
}

// The first red pixel in reading order (row by row).
std::pair<int, int> reading_first(const std::set<std::pair<int, int>>& red) {
  std::pair<int, int> first = *red.begin();
  for (const auto& p : red)
    if (p.second < first.second || (p.second == first.second && p.first < first.first))
      first = p;
  return first;
}

// The red pixels of `shot` moved so that its first red pixel sits on
// `anchor`: the picture as the window shows it, wherever the window and its
// toolbar put it on the screen.
std::set<std::pair<int, int>> aligned_red(const cv::Mat& shot, std::pair<int, int> anchor) {
  const auto red = red_pixels(shot);
  std::set<std::pair<int, int>> moved;
  if (red.empty()) return moved;
  const auto first = reading_first(red);
  for (const auto& [c, r] : red)
    moved.insert({c - first.first + anchor.first, r - first.second + anchor.second});
  return moved;
}

// The id of zoneview's visible window "image", once it shows; empty, with a
// failure that says what zoneview said, when zoneview ends before.
template <class Said>
std::string shown_window(Child& zoneview,
                         const std::map<std::string, std::optional<std::string>>& x_env,
                         const Said& said, const std::string& title = "^image$") {
  for (;;) {
    if (!zoneview.running()) {
      ADD_FAILURE() << "zoneview ended before showing its window; " << said();
      return "";
    }
    const auto found =
        run({*on_path("xdotool"), "search", "--onlyvisible", "--name", title}, x_env);
    if (found.status == 0 && !lines(found.out).empty()) return lines(found.out).front();
    pause_briefly();
  }
}

// An X server of the test's own, its output in the scratch folder.
struct XServer : testing_support::XServer {
  explicit XServer(const Scratch& scratch, const std::string& screen = "1600x1200x24")
      : testing_support::XServer(scratch.path("xvfb.out"), scratch.path("xvfb.err"), screen) {}
};

TEST(RealWindow, ShowsTheMarkedSceneUntilAKeyIsPressed) {
  for (const auto& [tool, package] : kTools) {
    ASSERT_TRUE(on_path(tool)) << tool << " is not installed (Debian package " << package
                               << "); scripts/test.sh installs it";
  }
  Scratch scratch;

  // What the window must show: the marked scene, as --save writes it.
  const std::string marked_file = scratch.path("marked.png");
  const auto saved = run({kZoneview, "--no-window", "--save", marked_file});
  ASSERT_EQ(saved.status, 0) << saved.err;
  const auto want_red = red_pixels(cv::imread(marked_file));
  ASSERT_FALSE(want_red.empty());

  // An X server of our own.
  const XServer x(scratch);
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start: " << read_file(scratch.path("xvfb.err"));
  const std::string& display = x.display;
  const std::map<std::string, std::optional<std::string>> x_env = {{"DISPLAY", display}};

  // zoneview exactly as the plain command runs it: no arguments at all.
  const std::string runtime = scratch.path("runtime");
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  Child zoneview({kZoneview},
                 {{"DISPLAY", display}, {"XDG_RUNTIME_DIR", runtime}},
                 scratch.path("zoneview.out"), scratch.path("zoneview.err"));
  ASSERT_TRUE(zoneview.started());
  auto said = [&] {
    return "zoneview said: " + read_file(scratch.path("zoneview.err"));
  };

  // The window titled "image" appears (after the four searches).
  const std::string window = shown_window(zoneview, x_env, said);
  ASSERT_FALSE(window.empty());

  // A screenshot shows the four red segments, pixel for pixel. The window
  // may take a moment to paint, so look a few times.
  const std::string shot_file = scratch.path("screen.png");
  std::set<std::pair<int, int>> seen_red;
  for (int attempt = 0; attempt < 100 && seen_red != want_red; ++attempt) {
    if (attempt > 0) pause_briefly();
    const auto shot = run({*on_path("import"), "-display", display, "-window", "root",
                           "png:" + shot_file});
    ASSERT_EQ(shot.status, 0) << shot.err;
    seen_red = aligned_red(cv::imread(shot_file), reading_first(want_red));
  }
  EXPECT_EQ(seen_red.size(), want_red.size()) << "red pixels on the screen";
  if (seen_red != want_red) {
    // Kept beside the test, for a look at what the screen showed.
    const std::string kept = std::filesystem::absolute("window-screenshot.png").string();
    std::filesystem::copy_file(shot_file, kept,
                               std::filesystem::copy_options::overwrite_existing);
    ADD_FAILURE() << "the red segments on the screen differ from the marked photo; "
                     "screenshot: " << kept;
  }

  // Any key closes the window and ends the program. The pointer is put on
  // the window, which then gets the keyboard (no window manager runs here).
  const auto pointer = run({*on_path("xdotool"), "mousemove", "--window", window, "20", "20"},
                           x_env);
  EXPECT_EQ(pointer.status, 0) << pointer.err;
  for (int press = 0; press < 20 && zoneview.running(); ++press) {
    const auto key = run({*on_path("xdotool"), "key", "space"}, x_env);
    EXPECT_EQ(key.status, 0) << key.err;
    for (int look = 0; look < 20 && zoneview.running(); ++look) pause_briefly();
  }
  ASSERT_FALSE(zoneview.running()) << "zoneview did not end on key presses; " << said();
  EXPECT_EQ(zoneview.wait(), 0) << said();

  const auto after = run({*on_path("xdotool"), "search", "--name", "^image$"}, x_env);
  EXPECT_NE(after.status, 0) << "a window \"image\" is still there: " << after.out;
  EXPECT_EQ(lines(read_file(scratch.path("zoneview.out"))), expected_lines(kZone));
}

// ---- Measuring in the window ------------------------------------------------


std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  std::stringstream in(line);
  for (std::string word; in >> word;) w.push_back(word);
  return w;
}

// The value of key=VALUE among the words of a line.
std::string value_of(const std::string& line, const std::string& key) {
  for (const auto& w : words(line))
    if (w.rfind(key + "=", 0) == 0) return w.substr(key.size() + 1);
  return "";
}

double number(const std::string& text) {
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  EXPECT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << text;
  return v;
}

// zoneview --measure ARGS (or another `mode`, its window named as `title`
// matches) on an X server of the test's own (start): once its
// window shows, the picture is found on the screen by the red of its marks
// (as --save FILE, which must be among ARGS, writes them: a zone in pure red
// draws some), and clicks and keys go to it. A fatal failure, when it does
// not show, is the test's.
struct MeasuringWindow {
  explicit MeasuringWindow(const Scratch& scratch_) : scratch(scratch_), x(scratch_) {}

  void start(const std::vector<std::string>& args, const std::string& saved) {
    ASSERT_FALSE(x.display.empty()) << read_file(scratch.path("xvfb.err"));
    x_env = {{"DISPLAY", x.display}};
    const std::string runtime = scratch.path("runtime");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::vector<std::string> argv = {kZoneview};
    argv.insert(argv.end(), mode.begin(), mode.end());
    argv.insert(argv.end(), args.begin(), args.end());
    zoneview.emplace(argv, std::map<std::string, std::string>{{"DISPLAY", x.display},
                                                              {"XDG_RUNTIME_DIR", runtime}},
                     scratch.path("zoneview.out"), scratch.path("zoneview.err"));
    ASSERT_TRUE(zoneview->started());
    const std::string window = shown_window(*zoneview, x_env, [&] { return said(); }, title);
    ASSERT_FALSE(window.empty());
    marked = cv::imread(saved);
    ASSERT_FALSE(marked.empty());
    const auto want_red = red_pixels(marked);
    ASSERT_FALSE(want_red.empty());
    // Where the picture is on the screen: its red, found in a shot.
    for (int attempt = 0; attempt < 300 && !offset; ++attempt) {
      if (attempt > 0) pause_briefly();
      const auto red = red_pixels(shoot());
      if (red.size() != want_red.size()) continue;
      const auto first = reading_first(red), want_first = reading_first(want_red);
      offset = cv::Point(first.first - want_first.first, first.second - want_first.second);
    }
    ASSERT_TRUE(offset) << "the picture never showed on the screen";
  }

  std::string said() const {
    return "zoneview said: " + read_file(scratch.path("zoneview.out")) +
           read_file(scratch.path("zoneview.err"));
  }
  cv::Mat shoot() const {
    const auto shot = run({*on_path("import"), "-display", x.display, "-window", "root",
                           "png:" + scratch.path("screen.png")});
    EXPECT_EQ(shot.status, 0) << shot.err;
    return cv::imread(scratch.path("screen.png"));
  }
  // Kept beside the test, for a look at what the screen showed.
  void keep_shot(const std::string& why) const {
    const std::string kept = std::filesystem::absolute("measure-screenshot.png").string();
    std::filesystem::copy_file(scratch.path("screen.png"), kept,
                               std::filesystem::copy_options::overwrite_existing);
    ADD_FAILURE() << why << "; screenshot: " << kept;
  }
  std::vector<std::string> out_lines() const {
    return lines(read_file(scratch.path("zoneview.out")));
  }
  // The lines printed once there are n of them. Generous: a loaded machine
  // may take seconds to pass a click on.
  std::vector<std::string> wait_lines(std::size_t n) {
    for (int i = 0; i < 300 && out_lines().size() < n && zoneview->running(); ++i) pause_briefly();
    return out_lines();
  }
  // A left click on pixel p of the picture.
  std::vector<std::string> click(cv::Point p, std::size_t lines_after) {
    const auto r = run({*on_path("xdotool"), "mousemove", std::to_string(p.x + offset->x),
                        std::to_string(p.y + offset->y), "click", "1"},
                       x_env);
    EXPECT_EQ(r.status, 0) << r.err;
    return wait_lines(lines_after);
  }
  std::vector<std::string> key(const std::string& k, std::size_t lines_after) {
    const auto r = run({*on_path("xdotool"), "key", k}, x_env);
    EXPECT_EQ(r.status, 0) << r.err;
    return wait_lines(lines_after);
  }

  const Scratch& scratch;
  std::vector<std::string> mode = {"--measure"};
  std::string title = "^image$";
  XServer x;
  std::map<std::string, std::optional<std::string>> x_env;
  std::optional<Child> zoneview;
  cv::Mat marked;                  // the picture as --save wrote it
  std::optional<cv::Point> offset;  // of the picture on the screen
};

TEST(RealWindow, MeasureClicksPrintGroundPointsDistanceAndHeight) {
  for (const auto& [tool, package] : kTools) {
    ASSERT_TRUE(on_path(tool)) << tool << " is not installed (Debian package " << package << ")";
  }
  Scratch scratch;
  // A camera with its horizon inside the frame, a pole of known height and
  // two ground points a known distance apart; placed on the map, so that
  // what is measured is written as GeoJSON too.
  const std::string cfg =
      scratch.write("horizon-row.cfg", read_file(std::string(TEST_CAMERAS) + "/horizon-row.cfg") +
                                           "site_origin = 47.3769, 8.5417\n");
  const groundcam::Camera camera = groundcam::Camera::from_file(cfg);
  const groundcam::Site site = groundcam::Site::local(47.3769, 8.5417);
  const std::string geojson = scratch.path("measured.geojson");
  const double kPoleHeight = 1.0;
  const groundcam::GroundPoint pole{std::round(camera.ground_point(640, 250).first * 10) / 10,
                                    std::round(camera.ground_point(640, 250).second * 10) / 10};
  const groundcam::GroundPoint a{std::round(camera.ground_point(300, 150).first * 10) / 10,
                                 std::round(camera.ground_point(300, 150).second * 10) / 10};
  const groundcam::GroundPoint b{std::round(camera.ground_point(1000, 400).first * 10) / 10,
                                 std::round(camera.ground_point(1000, 400).second * 10) / 10};
  const std::string photo = scratch.path("scene.png");
  const auto rendered = run({kRenderScene, photo, "--pole",
                             shortest(pole.Xw) + "," + shortest(pole.Yw) + "," +
                                 shortest(kPoleHeight)},
                            {{"GROUNDCAM_CALIBRATION", cfg}});
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  // A zone in pure red: its outline shows where the picture is on screen.
  std::string zone = "mark #ff0000";
  for (const auto& [x, y] : {std::pair{200.0, 60.0}, {500.0, 60.0}, {500.0, 120.0}}) {
    const auto [Xw, Yw] = camera.ground_point(x, y);
    zone.append(" ").append(shortest(Xw)).append(",").append(shortest(Yw));
  }
  const std::string zones = scratch.write("zones.txt", zone + "\n");

  // The pixel (column, row) that holds a ground point, the one whose centre
  // is nearest, and the pole's top: the highest row of its red column.
  const cv::Mat scene = cv::imread(photo);
  auto holding = [&](const groundcam::GroundPoint& g) {
    const auto [x, y] = camera.pixel(g.Xw, g.Yw);
    return cv::Point(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(960 - y)));
  };
  const cv::Point foot = holding(pole), at_a = holding(a), at_b = holding(b);
  cv::Point top = foot;
  while (top.y > 0 && scene.at<cv::Vec3b>(top.y - 1, top.x) == cv::Vec3b(30, 30, 220)) --top.y;
  ASSERT_GT(foot.y - top.y, 60) << "a pole tall enough to measure";
  const cv::Point sky(640, 100);  // row 100: y = 860, above the horizon
  ASSERT_GT(960 - sky.y, camera.horizon_y());

  const std::string saved = scratch.path("view.png");
  MeasuringWindow w(scratch);
  w.start({"--calibration", cfg, "--zone-file", zones, "--save", saved, "--geojson", geojson,
           photo},
          saved);
  if (HasFatalFailure()) return;

  w.click(at_a, 1);
  w.click(at_b, 3);
  w.click(sky, 4);
  w.key("h", 5);
  w.click(foot, 6);
  auto got = w.click(top, 7);
  if (got.size() != 7u) {
    w.shoot();
    w.keep_shot("expected 7 lines, got " + std::to_string(got.size()) + "; " + w.said());
    return;
  }

  // The ground points, as the camera computes them for the clicked pixels.
  auto pixel_line = [&](const std::string& kind, cv::Point p) {
    const double px = p.x, py = 960 - p.y;
    std::string line = kind + " col=" + std::to_string(p.x) + " row=" + std::to_string(p.y) +
                       " x=" + shortest(px) + " y=" + shortest(py);
    if (kind == "point") {
      const auto [Xw, Yw] = camera.ground_point(px, py);
      line += " Xw=" + shortest(Xw) + " Yw=" + shortest(Yw);
    }
    return line;
  };
  EXPECT_EQ(got[0], pixel_line("point", at_a));
  EXPECT_EQ(got[1], pixel_line("point", at_b));
  ASSERT_EQ(words(got[2]).at(0), "distance");
  EXPECT_NEAR(number(value_of(got[2], "d")), std::hypot(b.Xw - a.Xw, b.Yw - a.Yw),
              0.01 * std::hypot(b.Xw - a.Xw, b.Yw - a.Yw));
  EXPECT_EQ(got[3], pixel_line("horizon", sky));
  EXPECT_EQ(got[4], "mode height");
  EXPECT_EQ(got[5], pixel_line("point", foot));
  ASSERT_EQ(words(got[6]).at(0), "height");
  EXPECT_NEAR(number(value_of(got[6], "h")), kPoleHeight, 0.01 * kPoleHeight);

  // The map holds the same measurements: each feature after the camera,
  // the seen ground and the zone, at the printed ground points. The file is
  // rewritten (whole) just after the line is printed: awaited.
  auto measured_now = [&] {
    std::vector<nlohmann::json> kept;
    const nlohmann::json map = nlohmann::json::parse(read_file(geojson));
    for (const auto& f : map["features"]) {
      if (f["properties"]["kind"].get<std::string>().rfind("measured ", 0) == 0) kept.push_back(f);
    }
    return kept;
  };
  auto measured = [&](std::size_t n) {
    for (int i = 0; i < 300 && measured_now().size() != n; ++i) pause_briefly();
    return measured_now();
  };
  auto site_point = [&](const nlohmann::json& lon_lat) {
    return site.from_wgs84(lon_lat[1].get<double>(), lon_lat[0].get<double>());
  };
  auto expect_at = [&](const nlohmann::json& lon_lat, const std::string& line) {
    // Nine decimals of a degree: a tenth of a millimetre.
    const auto [Xw, Yw] = site_point(lon_lat);
    EXPECT_NEAR(Xw, number(value_of(line, "Xw")), 2e-4) << line;
    EXPECT_NEAR(Yw, number(value_of(line, "Yw")), 2e-4) << line;
  };
  const auto features = measured(5);
  ASSERT_EQ(features.size(), 5u) << read_file(geojson);
  const char* kinds[] = {"measured point", "measured point", "measured distance",
                         "measured point", "measured height"};
  for (std::size_t i = 0; i < features.size(); ++i) {
    EXPECT_EQ(features[i]["properties"]["kind"], kinds[i]);
  }
  expect_at(features[0]["geometry"]["coordinates"], got[0]);
  expect_at(features[1]["geometry"]["coordinates"], got[1]);
  EXPECT_EQ(features[2]["geometry"]["type"], "LineString");
  expect_at(features[2]["geometry"]["coordinates"][0], got[0]);
  expect_at(features[2]["geometry"]["coordinates"][1], got[1]);
  EXPECT_EQ(features[2]["properties"]["d"].get<double>(), number(value_of(got[2], "d")));
  expect_at(features[3]["geometry"]["coordinates"], got[5]);
  expect_at(features[4]["geometry"]["coordinates"], got[5]);
  EXPECT_EQ(features[4]["properties"]["h"].get<double>(), number(value_of(got[6], "h")));

  // The marks and labels are on the screen beside the clicked pixels...
  pause_briefly();
  const cv::Mat after = w.shoot();
  for (const cv::Point p : {at_a, at_b, foot}) {
    const cv::Rect around(p.x + w.offset->x - 10, p.y + w.offset->y - 30, 120, 40);
    cv::Mat before_patch = w.marked(cv::Rect(p.x - 10, p.y - 30, 120, 40) &
                                  cv::Rect(0, 0, w.marked.cols, w.marked.rows));
    cv::Mat diff;
    cv::absdiff(after(around), before_patch, diff);
    if (cv::countNonZero(diff.reshape(1) > 40) < 50) w.keep_shot("no mark or label near a click");
  }
  // ...and s saves the view with them, c clears, q closes.
  got = w.key("s", 8);
  EXPECT_EQ(got.back(), "saved " + saved);
  EXPECT_GT(cv::countNonZero(cv::imread(saved).reshape(1) != w.marked.reshape(1)), 500);
  got = w.key("c", 9);
  EXPECT_EQ(got.back(), "clear");
  EXPECT_TRUE(measured(0).empty()) << "c clears the map's measurements too";
  w.shoot();
  w.key("q", 9);
  for (int i = 0; i < 300 && w.zoneview->running(); ++i) pause_briefly();
  EXPECT_FALSE(w.zoneview->running()) << "q did not close the window; " << w.said();
  if (!w.zoneview->running()) {
    EXPECT_EQ(w.zoneview->wait(), 0) << w.said();
  }
  if (HasFailure()) w.keep_shot("the measuring went wrong");
}

// ---- One pixel, one point, in every interface -------------------------------

// A pixel clicked in the window is the pixel of that column and row in a
// points file and in Python: OpenCV's ground points of whole pixels of a
// camera with roll and a lens, in a points file (col,row) that
// groundcam-calibrate fits; zoneview with the fitted camera prints, for the
// clicked pixel, the file's ground point; the Python module gives the same
// for (col, height - row). Half a pixel apart anywhere, the point would be
// about half a ground unit off.
TEST(RealWindow, AClickedPixelIsTheSamePointInAPointsFileAndInPython) {
  for (const auto& [tool, package] : kTools) {
    ASSERT_TRUE(on_path(tool)) << tool << " is not installed (Debian package " << package << ")";
  }
#ifndef GROUNDCAM_CALIBRATE
  GTEST_SKIP() << "a build without groundcam-calibrate";
#else
  Scratch scratch;
  // A frame of its own size, so that rows count from its own height.
  constexpr int kWidth = 960, kHeight = 720;
  const std::string truth_cfg = scratch.write(
      "truth.cfg", "u0 = 470.5\nv0 = 371.25\ndx = 0.004\ndy = 0.004\nf = 6\nH = 600\n"
                   "alpha = 1.19\nbeta = 1.048\nx0 = 150\ny0 = -75\nwidth = 960\nheight = 720\n"
                   "roll = 2.5\nk1 = -0.08\nk2 = 0.01\np1 = 0.0005\np2 = -0.0003\n");
  const auto truth = groundcam::Camera::from_file(truth_cfg);
  ASSERT_TRUE(truth.has_lens());
  const cv::Point clicked(333, 611);
  const std::vector<cv::Point> pixels = {clicked,          {60, 700},  {480, 690}, {900, 705},
                                         {150, 480},       {800, 470}, {480, 540}, {100, 330},
                                         {860, 320},       {480, 260}};
  std::ostringstream csv;
  csv.precision(17);
  csv << "name,col,row,Xw,Yw\n";
  for (const cv::Point& p : pixels) {
    ASSERT_TRUE(truth.sees_ground(p.x, kHeight - p.y)) << p;
    const auto g = opencv_ground_point(truth, p.x, p.y);
    csv << "p" << p.x << "_" << p.y << "," << p.x << "," << p.y << "," << g.Xw << "," << g.Yw
        << "\n";
  }
  const groundcam::GroundPoint want = opencv_ground_point(truth, clicked.x, clicked.y);
  const std::string points = scratch.write("points.csv", csv.str());
  const std::string fitted_cfg = scratch.path("fitted.cfg");
  const auto fit = run({GROUNDCAM_CALIBRATE, points, "--intrinsics", truth_cfg, "-o", fitted_cfg});
  ASSERT_EQ(fit.status, 0) << fit.out << fit.err;
  // groundcam-calibrate read each (col, row) as the pixel OpenCV's point is
  // seen at.
  const auto fitted = groundcam::Camera::from_file(fitted_cfg);
  for (const cv::Point& p : pixels) {
    const auto g = opencv_ground_point(truth, p.x, p.y);
    const auto [x, y] = fitted.pixel(g.Xw, g.Yw);
    EXPECT_NEAR(x, p.x, 1e-5) << p;
    EXPECT_NEAR(kHeight - y, p.y, 1e-5) << p;
  }

  // A zone in pure red, for finding the picture on the screen; no photo, so
  // zoneview draws on a blank frame of the camera's.
  std::string zone = "mark #ff0000";
  for (const auto& [x, y] : {std::pair{200.0, 60.0}, {500.0, 60.0}, {500.0, 120.0}}) {
    const auto [Xw, Yw] = fitted.ground_point(x, y);
    zone.append(" ").append(shortest(Xw)).append(",").append(shortest(Yw));
  }
  const std::string zones = scratch.write("zones.txt", zone + "\n");
  const std::string saved = scratch.path("view.png");
  MeasuringWindow w(scratch);
  w.start({"--calibration", fitted_cfg, "--zone-file", zones, "--save", saved}, saved);
  if (HasFatalFailure()) return;
  ASSERT_EQ(w.marked.size(), cv::Size(kWidth, kHeight));
  const auto got = w.click(clicked, 1);
  ASSERT_EQ(got.size(), 1u) << w.said();
  const std::string& line = got[0];
  ASSERT_EQ(words(line).at(0), "point") << line;
  EXPECT_EQ(value_of(line, "col"), std::to_string(clicked.x)) << line;
  EXPECT_EQ(value_of(line, "row"), std::to_string(clicked.y)) << line;
  EXPECT_EQ(number(value_of(line, "x")), clicked.x) << line;
  EXPECT_EQ(number(value_of(line, "y")), kHeight - clicked.y) << line;
  const double Xw = number(value_of(line, "Xw")), Yw = number(value_of(line, "Yw"));
  // The points file's ground point (OpenCV's), to the fit's precision: a
  // pixel is about a ground unit here.
  EXPECT_NEAR(Xw, want.Xw, 1e-4) << line;
  EXPECT_NEAR(Yw, want.Yw, 1e-4) << line;
  w.key("q", 1);

#ifdef PYTHON_INTERPRETER
  // The Python module as a user imports it, on the fitted calibration.
  std::map<std::string, std::optional<std::string>> env;
  std::stringstream pairs(PYTHON_ENV);
  for (std::string pair; std::getline(pairs, pair, '|');) {
    env[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
  }
  const auto py = run({PYTHON_INTERPRETER, "-c",
                       "import sys, groundcam\n"
                       "cam = groundcam.Camera.from_file(sys.argv[1])\n"
                       "col, row = int(sys.argv[2]), int(sys.argv[3])\n"
                       "Xw, Yw = cam.ground_point(col, cam.height - row)\n"
                       "print(repr(Xw), repr(Yw))\n",
                       fitted_cfg, std::to_string(clicked.x), std::to_string(clicked.y)},
                      env);
  ASSERT_EQ(py.status, 0) << py.err;
  const auto answer = words(py.out);
  ASSERT_EQ(answer.size(), 2u) << py.out;
  EXPECT_EQ(number(answer[0]), Xw) << py.out << " against " << line;
  EXPECT_EQ(number(answer[1]), Yw) << py.out << " against " << line;
#endif
  if (HasFailure()) w.keep_shot("the clicked pixel's point differs");
#endif
}

// ---- A video in the window --------------------------------------------------

// The window shows a video at the video's own rate, as a player does, and q
// stops it: the frames marked so far are written as a whole video, a line
// says so, and the status is 0.
TEST(RealWindow, VideoPlaysAtItsRateAndQKeepsTheFramesMarkedSoFar) {
  for (const auto& [tool, package] : kTools) {
    ASSERT_TRUE(on_path(tool)) << tool << " is not installed (Debian package " << package << ")";
  }
  Scratch scratch;
  constexpr int kFrames = 100;
  constexpr double kFps = 10;
  const std::string in = scratch.path("in.avi");
  {
    cv::VideoWriter w(in, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), kFps,
                      cv::Size(1280, 960));
    ASSERT_TRUE(w.isOpened());
    const cv::Mat scene = cv::imread(kSampleScene);
    for (int i = 0; i < kFrames; ++i) w.write(scene);
  }
  XServer x(scratch);
  ASSERT_FALSE(x.display.empty()) << read_file(scratch.path("xvfb.err"));
  const std::map<std::string, std::optional<std::string>> x_env = {{"DISPLAY", x.display}};
  const std::string runtime = scratch.path("runtime");
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const std::string out = scratch.path("out.avi");
  const auto started = std::chrono::steady_clock::now();
  Child zoneview({kZoneview, "--video", in, "--save", out},
                 {{"DISPLAY", x.display}, {"XDG_RUNTIME_DIR", runtime}},
                 scratch.path("zoneview.out"), scratch.path("zoneview.err"));
  ASSERT_TRUE(zoneview.started());
  auto said = [&] { return "zoneview said: " + read_file(scratch.path("zoneview.err")); };
  const std::string window = shown_window(zoneview, x_env, said);
  ASSERT_FALSE(window.empty());
  // Some frames in, q.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string xdotool = *on_path("xdotool");
  run({xdotool, "mousemove", "--window", window, "20", "20"}, x_env);
  for (int press = 0; press < 20 && zoneview.running(); ++press) {
    run({xdotool, "key", "q"}, x_env);
    for (int look = 0; look < 5 && zoneview.running(); ++look) pause_briefly();
  }
  ASSERT_FALSE(zoneview.running()) << "q did not stop the video; " << said();
  EXPECT_EQ(zoneview.wait(), 0) << said();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  const std::string err = read_file(scratch.path("zoneview.err"));
  const auto at = err.find("stopped by the key after frame ");
  ASSERT_NE(at, std::string::npos) << err;
  const auto kept_at = err.find("' gets the ", at);
  ASSERT_NE(kept_at, std::string::npos) << err;
  const int kept = std::atoi(err.c_str() + kept_at + std::strlen("' gets the "));
  ASSERT_GT(kept, 0) << err;
  EXPECT_LT(kept, kFrames) << err;
  cv::VideoCapture saved(out, cv::CAP_FFMPEG);
  ASSERT_TRUE(saved.isOpened());
  EXPECT_EQ(saved.get(cv::CAP_PROP_FRAME_COUNT), kept);
  // Shown no faster than the video's rate: frame k not before k / fps.
  EXPECT_GE(seconds, (kept - 1) / kFps) << kept << " frames shown in " << seconds << " s";
}

// ---- Drawing a zone in the window ---------------------------------------------

// The sample scene with a pure red patch at its foot, on the right: where
// the picture is on the screen, away from the prompt along its top.
std::string scene_with_patch(const Scratch& scratch) {
  cv::Mat scene = cv::imread(kSampleScene);
  scene(cv::Rect(1180, 900, 60, 30)).setTo(cv::Scalar(0, 0, 255));
  const std::string path = scratch.path("scene.png");
  cv::imwrite(path, scene);
  return path;
}

std::string data_file(const std::string& name) {
  return (std::filesystem::path(kSampleScene).parent_path() / name).string();
}

// Waits for zoneview to end after the last key; its exit status, or -1.
int ended(MeasuringWindow& w) {
  for (int i = 0; i < 100 && w.zoneview->running(); ++i) pause_briefly();
  if (w.zoneview->running()) {
    ADD_FAILURE() << "zoneview did not end; " << w.said();
    return -1;
  }
  return w.zoneview->wait();
}

std::vector<double> numbers_of(const std::string& vertex) {
  const auto comma = vertex.find(',');
  return {number(vertex.substr(0, comma)), number(vertex.substr(comma + 1))};
}

const std::vector<std::string> kDrawTools = {"Xvfb", "xdpyinfo", "xdotool", "import"};

// Clicked pixels on the sample scene, a Backspace and another click, Enter:
// the zone file gets the zone as its last line, its vertices the ground
// points OpenCV gives the clicked pixels; zoneview then draws the zone
// through those pixels and finds each of them in it.
TEST(RealWindow, DrawnZoneLandsAtTheGroundPointsOfTheClickedPixelsAndIsDrawnThere) {
  for (const auto& tool : kDrawTools) ASSERT_TRUE(on_path(tool)) << tool << " is not installed";
  Scratch scratch;
  const std::string cfg = data_file("reference-camera.cfg");
  const groundcam::Camera camera = groundcam::Camera::from_file(cfg);
  const std::string photo = scene_with_patch(scratch);
  const std::string before = "# zones kept as they were\nwalk blue 700,100 1400,100 1400,40 700,40";
  const std::string zones = scratch.write("zones.txt", before);  // no end of line
  const std::string saved = scratch.path("view.png");
  MeasuringWindow w(scratch);
  w.mode = {"--draw-zone", "lot", "--colour", "#00ff00"};
  w.title = "^zoneview: draw zone 'lot' into ";
  w.start({"--calibration", cfg, "--zone-file", zones, "--save", saved, photo}, saved);
  if (HasFatalFailure()) return;

  const std::vector<cv::Point> clicks = {{189, 872}, {789, 872}, {689, 572}, {289, 572}};
  for (std::size_t i = 0; i < 3; ++i) w.click(clicks[i], i + 1);
  w.click({600, 500}, 4);
  auto got = w.key("BackSpace", 5);
  ASSERT_EQ(got.size(), 5u) << w.said();
  EXPECT_EQ(got[4], "undo 3");
  w.click(clicks[3], 6);
  got = w.key("Return", 7);
  ASSERT_EQ(got.size(), 7u) << w.said();
  EXPECT_EQ(got[6], "written zone=lot vertices=4 file=" + zones);
  EXPECT_EQ(ended(w), 0) << w.said();

  const auto file = lines(read_file(zones));
  ASSERT_EQ(file.size(), 3u) << read_file(zones);
  EXPECT_EQ(file[0] + "\n" + file[1], before);
  const auto parts = words(file[2]);
  ASSERT_EQ(parts.size(), 6u) << file[2];
  EXPECT_EQ(parts[0], "lot");
  EXPECT_EQ(parts[1], "#00ff00");
  const std::vector<std::string> printed = {got[0], got[1], got[2], got[5]};
  for (std::size_t i = 0; i < clicks.size(); ++i) {
    const auto v = numbers_of(parts[2 + i]);
    const groundcam::GroundPoint want = opencv_ground_point(camera, clicks[i].x, clicks[i].y);
    const double scale = std::hypot(want.Xw, want.Yw);
    EXPECT_NEAR(v[0], want.Xw, 1e-9 * scale) << i;
    EXPECT_NEAR(v[1], want.Yw, 1e-9 * scale) << i;
    // The file holds what the window printed, bit for bit.
    EXPECT_EQ(printed[i], "vertex " + std::to_string(i + 1) + " col=" +
                              std::to_string(clicks[i].x) + " row=" +
                              std::to_string(clicks[i].y) + " x=" + std::to_string(clicks[i].x) +
                              " y=" + std::to_string(960 - clicks[i].y) + " Xw=" +
                              shortest(v[0]) + " Yw=" + shortest(v[1]));
  }

  // Drawn by zoneview where it was clicked: its green outline passes
  // through every clicked pixel, and each clicked pixel is in the zone.
  const std::string drawn = scratch.path("drawn.png");
  std::vector<std::string> argv = {kZoneview, "--no-window", "--calibration", cfg,
                                   "--zone-file", zones, "--save", drawn, photo};
  for (const cv::Point& c : clicks) {
    argv.insert(argv.end(), {"--query", std::to_string(c.x) + "," + std::to_string(960 - c.y)});
  }
  const auto shown = run(argv);
  ASSERT_EQ(shown.status, 0) << shown.err;
  const auto queries = lines(shown.out);
  ASSERT_EQ(queries.size(), clicks.size()) << shown.out;
  for (const auto& q : queries) {
    const std::string in = "," + value_of(q, "zones") + ",";
    EXPECT_NE(in.find(",lot,"), std::string::npos) << q;
  }
  const cv::Mat picture = cv::imread(drawn);
  for (const cv::Point& c : clicks) {
    int green = 0;
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc) {
        const cv::Vec3b p = picture.at<cv::Vec3b>(c.y + dr, c.x + dc);
        green += p[1] >= 200 && p[0] <= 80 && p[2] <= 80;
      }
    EXPECT_GE(green, 2) << "no green outline at the clicked pixel " << c;
  }
}

// A polygon whose edges cross is refused on Enter, in the window and on
// standard output, and the drawing goes on; Esc then leaves, the file as it
// was and nothing beside it.
TEST(RealWindow, DrawZoneRefusesACrossingPolygonAndEscLeavesTheFileAsItWas) {
  for (const auto& tool : kDrawTools) ASSERT_TRUE(on_path(tool)) << tool << " is not installed";
  Scratch scratch;
  const std::string cfg = data_file("reference-camera.cfg");
  const std::string photo = scene_with_patch(scratch);
  const std::filesystem::path folder = scratch.path("zones");
  std::filesystem::create_directories(folder);
  const std::string before = "walk blue 700,100 1400,100 1400,40 700,40\n";
  const std::string zones = (folder / "zones.txt").string();
  {
    std::ofstream(zones, std::ios::binary) << before;
  }
  const std::string saved = scratch.path("view.png");
  MeasuringWindow w(scratch);
  w.mode = {"--draw-zone", "lot"};
  w.title = "^zoneview: draw zone 'lot' into ";
  w.start({"--calibration", cfg, "--zone-file", zones, "--save", saved, photo}, saved);
  if (HasFatalFailure()) return;
  // A bow tie: the second and fourth edges cross.
  const std::vector<cv::Point> clicks = {{189, 872}, {789, 572}, {789, 872}, {189, 572}};
  for (std::size_t i = 0; i < clicks.size(); ++i) w.click(clicks[i], i + 1);
  auto got = w.key("Return", 5);
  ASSERT_EQ(got.size(), 5u) << w.said();
  EXPECT_EQ(got[4].rfind("refused zone 'lot': ", 0), 0u) << got[4];
  EXPECT_TRUE(w.zoneview->running()) << "a refusal ends nothing";
  // Two vertices and Enter: too few.
  w.key("BackSpace", 6);
  got = w.key("BackSpace", 7);
  EXPECT_EQ(got.back(), "undo 2");
  got = w.key("Return", 8);
  EXPECT_EQ(got.back(), "refused zone 'lot' needs at least 3 vertices, it has 2") << w.said();
  got = w.key("Escape", 9);
  EXPECT_EQ(got.back(), "cancelled");
  EXPECT_EQ(ended(w), 0) << w.said();
  EXPECT_EQ(read_file(zones), before);
  std::vector<std::string> there;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    there.push_back(e.path().filename().string());
  }
  EXPECT_EQ(there, std::vector<std::string>{"zones.txt"});
}

// Esc on a zone file that is not there yet creates none.
TEST(RealWindow, DrawZoneEscCreatesNoFile) {
  for (const auto& tool : kDrawTools) ASSERT_TRUE(on_path(tool)) << tool << " is not installed";
  Scratch scratch;
  const std::string photo = scene_with_patch(scratch);
  const std::string zones = scratch.path("new-zones.txt");
  const std::string saved = scratch.path("view.png");
  MeasuringWindow w(scratch);
  w.mode = {"--draw-zone", "lot"};
  w.title = "^zoneview: draw zone 'lot' into ";
  w.start({"--calibration", data_file("reference-camera.cfg"), "--zone-file", zones, "--save",
           saved, photo},
          saved);
  if (HasFatalFailure()) return;
  for (const cv::Point& c : {cv::Point(189, 872), cv::Point(789, 872), cv::Point(689, 572)}) {
    w.click(c, w.out_lines().size() + 1);
  }
  const auto got = w.key("Escape", 4);
  EXPECT_EQ(got.back(), "cancelled") << w.said();
  EXPECT_EQ(ended(w), 0) << w.said();
  EXPECT_FALSE(std::filesystem::exists(zones));
}

// A GeoJSON zone file that is not there yet: created as a FeatureCollection
// of the zone, a Polygon in longitude/latitude that reads back, through the
// calibration's site, as the ground points of the clicked pixels.
TEST(RealWindow, DrawZoneIntoANewGeoJsonFile) {
  for (const auto& tool : kDrawTools) ASSERT_TRUE(on_path(tool)) << tool << " is not installed";
  Scratch scratch;
  const std::string cfg = data_file("sample-site.cfg");
  const groundcam::Camera camera = groundcam::Camera::from_file(cfg);
  const auto site_of = groundcam::Site::of_calibration(Calibration::from_file(cfg));
  ASSERT_TRUE(site_of.has_value());
  const groundcam::Site& site = *site_of;
  const std::string photo = scene_with_patch(scratch);
  const std::string zones = scratch.path("zones.geojson");
  const std::string saved = scratch.path("view.png");
  MeasuringWindow w(scratch);
  w.mode = {"--draw-zone", "loading bay", "--colour", "orange"};
  w.title = "^zoneview: draw zone 'loading bay' into ";
  w.start({"--calibration", cfg, "--zone-file", zones, "--save", saved, photo}, saved);
  if (HasFatalFailure()) return;
  // Clockwise on the ground: the file's ring is counterclockwise.
  const std::vector<cv::Point> clicks = {{189, 872}, {689, 572}, {789, 872}};
  for (std::size_t i = 0; i < clicks.size(); ++i) w.click(clicks[i], i + 1);
  const auto got = w.key("Return", 4);
  ASSERT_EQ(got.size(), 4u) << w.said();
  EXPECT_EQ(got[3], "written zone=loading bay vertices=3 file=" + zones);
  EXPECT_EQ(ended(w), 0) << w.said();

  const auto read = groundcam::read_geojson_zones_file(zones, site);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].zone.name(), "loading bay");
  EXPECT_EQ(read[0].colour, "orange");
  const auto& ring = read[0].zone.vertices();
  ASSERT_EQ(ring.size(), 3u);
  // The clicks' order reversed. Through latitude/longitude and back the
  // points keep about 1e-10 of their size.
  for (std::size_t i = 0; i < 3; ++i) {
    const cv::Point c = clicks[2 - i];
    const groundcam::GroundPoint want = opencv_ground_point(camera, c.x, c.y);
    const double scale = std::hypot(want.Xw, want.Yw);
    EXPECT_NEAR(ring[i].Xw, want.Xw, 1e-9 * scale) << i;
    EXPECT_NEAR(ring[i].Yw, want.Yw, 1e-9 * scale) << i;
  }
}

// A photo larger than the screen (Xvfb's 1600 x 1200) is shown scaled to
// fit; + zooms in about the pointer past 1:1. At both, a click names the
// photo position under it: within the photo pixel the screen shows there
// (each pixel of the photo tells its own column and row), between whole
// pixels, and a fraction of a pixel from its neighbour's when zoomed in.
// `measuring`: zoneview --measure, the clicks' lines "point ...", else
// --draw-zone, "vertex ...".
void clicks_on_a_photo_larger_than_the_screen(bool measuring) {
  for (const auto& tool : kDrawTools) ASSERT_TRUE(on_path(tool)) << tool << " is not installed";
  Scratch scratch;
  constexpr int kWidth = 2560, kHeight = 1920;  // twice the reference camera's frame
  cv::Mat photo(kHeight, kWidth, CV_8UC3);
  for (int r = 0; r < kHeight; ++r)
    for (int c = 0; c < kWidth; ++c)
      photo.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(c & 255), static_cast<uchar>(r & 255),
                                            static_cast<uchar>((c >> 8) | ((r >> 8) << 4)));
  auto decoded = [](const cv::Vec3b& v) {
    return cv::Point(v[0] | ((v[2] & 15) << 8), v[1] | ((v[2] >> 4) << 8));
  };
  const std::string photo_file = scratch.path("large.png");
  cv::imwrite(photo_file, photo);
  const std::string zones = scratch.path("zones.txt");

  const XServer x(scratch);
  ASSERT_FALSE(x.display.empty()) << read_file(scratch.path("xvfb.err"));
  const std::map<std::string, std::optional<std::string>> x_env = {{"DISPLAY", x.display}};
  const std::string runtime = scratch.path("runtime");
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::vector<std::string> argv = {kZoneview, "--calibration", data_file("reference-camera.cfg"),
                                   photo_file};
  if (measuring) {
    // A zone out of view: nothing drawn over the photo's pixels.
    argv.insert(argv.end(), {"--measure", "--zone-file",
                             scratch.write("far.txt", "far red -1e5,0 -1e5,1 -100001,0\n")});
  } else {
    argv.insert(argv.end(), {"--draw-zone", "lot", "--zone-file", zones});
  }
  Child zoneview(argv,
                 {{"DISPLAY", x.display}, {"XDG_RUNTIME_DIR", runtime}},
                 scratch.path("zoneview.out"), scratch.path("zoneview.err"));
  ASSERT_TRUE(zoneview.started());
  auto said = [&] {
    return "zoneview said: " + read_file(scratch.path("zoneview.out")) +
           read_file(scratch.path("zoneview.err"));
  };
  const std::string window =
      shown_window(zoneview, x_env, said, measuring ? "^image$" : "^zoneview: draw zone 'lot'");
  ASSERT_FALSE(window.empty());
  const std::string xdotool = *on_path("xdotool");
  auto out_lines = [&] { return lines(read_file(scratch.path("zoneview.out"))); };
  auto wait_lines = [&](std::size_t n) {
    for (int i = 0; i < 300 && out_lines().size() < n && zoneview.running(); ++i) pause_briefly();
    return out_lines();
  };
  auto shoot = [&] {
    const auto shot = run({*on_path("import"), "-display", x.display, "-window", "root",
                           "png:" + scratch.path("screen.png")}, x_env);
    EXPECT_EQ(shot.status, 0) << shot.err;
    return cv::imread(scratch.path("screen.png"));
  };
  // The photo pixel the screen shows at p, once the window has painted
  // the photo there, scaled down (zoomed: scaled up twice): the pixels 40
  // to the right and below show the photo too, more than 40 pixels on
  // (fewer than 25).
  auto photo_pixel_at = [&](cv::Point p, bool zoomed) -> std::optional<cv::Point> {
    // Generous: a loaded machine may take seconds to repaint a large photo.
    for (int attempt = 0; attempt < 300; ++attempt) {
      if (attempt > 0) pause_briefly();
      const cv::Mat screen = shoot();
      const cv::Point at = decoded(screen.at<cv::Vec3b>(p));
      const cv::Point right = decoded(screen.at<cv::Vec3b>(p + cv::Point(40, 0)));
      const cv::Point below = decoded(screen.at<cv::Vec3b>(p + cv::Point(0, 40)));
      if (right.y != at.y || below.x != at.x || right.x <= at.x || below.y <= at.y) continue;
      // Twice zoomed in (2:1), 40 screen pixels show 20 photo pixels (once,
      // 1:1, 40; at the fit, 1:2, 80): what shows is the view after both
      // presses.
      if (zoomed ? right.x - at.x < 25 && below.y - at.y < 25
                 : right.x - at.x > 40 && below.y - at.y > 40) {
        return at;
      }
    }
    return std::nullopt;
  };
  // A click on screen pixel p: the point or vertex line's col and row (a
  // second measuring click prints the distance after it).
  std::size_t printed = 0;
  const std::string word = measuring ? "point" : "vertex";
  auto click = [&](cv::Point p, bool second = false) -> cv::Point2d {
    EXPECT_EQ(run({xdotool, "mousemove", std::to_string(p.x), std::to_string(p.y), "click", "1"},
                  x_env).status, 0);
    printed += measuring && second ? 2 : 1;
    const auto got = wait_lines(printed);
    const std::string& line = got.size() == printed ? got[printed - (measuring && second ? 2 : 1)]
                                                    : std::string();
    if (words(line).empty() || words(line).at(0) != word) {
      ADD_FAILURE() << "no " << word << " line; " << said();
      return {-1, -1};
    }
    return {number(value_of(line, "col")), number(value_of(line, "row"))};
  };
  auto key = [&](const std::string& k, std::size_t lines_after) {
    EXPECT_EQ(run({xdotool, "key", k}, x_env).status, 0);
    return wait_lines(lines_after);
  };

  run({xdotool, "mousemove", "700", "700"}, x_env);
  double step_at_fit = 0;
  for (const int level : {0, 1}) {
    if (level == 1) {
      // Twice about the pointer: from the fit (1:2) to 2:1.
      // The window backend keeps one key between two looks at the keys:
      // the second press waits for the first's view.
      run({xdotool, "key", "plus"}, x_env);
      for (int i = 0; i < 300; ++i) {
        const cv::Mat screen = shoot();
        if (decoded(screen.at<cv::Vec3b>(700, 740)).x - decoded(screen.at<cv::Vec3b>(700, 700)).x <=
            40) {
          break;
        }
        pause_briefly();
      }
      run({xdotool, "key", "plus"}, x_env);
    }
    const cv::Point p(700, 700);
    const std::optional<cv::Point> shown = photo_pixel_at(p, level == 1);
    if (!shown) {
      // Kept beside the test, for a look at what the screen showed.
      const std::string kept = std::filesystem::absolute("large-photo-screenshot.png").string();
      std::filesystem::copy_file(scratch.path("screen.png"), kept,
                                 std::filesystem::copy_options::overwrite_existing);
      FAIL() << "the photo never showed at " << p << " (zoom level " << level << "); screenshot: "
             << kept << "; " << said();
    }
    const cv::Point2d a = click(p);
    EXPECT_LE(std::fabs(a.x - shown->x), 0.5) << "level " << level << " " << a << " " << *shown;
    EXPECT_LE(std::fabs(a.y - shown->y), 0.5) << "level " << level << " " << a << " " << *shown;
    EXPECT_NE(a.x, std::round(a.x)) << "a position between whole pixels";
    const cv::Point2d b = click(p + cv::Point(1, 0), true);
    EXPECT_EQ(b.y, a.y);
    const double step = b.x - a.x;
    if (level == 0) {
      EXPECT_GT(step, 1) << "scaled to fit: a screen pixel is more than a photo pixel";
      step_at_fit = step;
    } else {
      EXPECT_GT(step, 0);
      EXPECT_LT(step, 1) << "zoomed in: a fraction of a photo pixel";
      EXPECT_NEAR(step_at_fit / step, 4, 1e-9) << "+ twice: four times the scale";
    }
    // The marks off again, for the next look at the photo.
    if (measuring) {
      key("c", ++printed);
    } else {
      key("BackSpace", ++printed);
      key("BackSpace", ++printed);
    }
  }
  if (measuring) {
    run({xdotool, "key", "q"}, x_env);
  } else {
    key("Escape", ++printed);
  }
  for (int i = 0; i < 100 && zoneview.running(); ++i) pause_briefly();
  ASSERT_FALSE(zoneview.running()) << said();
  EXPECT_EQ(zoneview.wait(), 0) << said();
  EXPECT_FALSE(std::filesystem::exists(zones));
}

TEST(RealWindow, DrawZoneOnAPhotoLargerThanTheScreenAtTwoZoomLevels) {
  clicks_on_a_photo_larger_than_the_screen(false);
}

TEST(RealWindow, MeasureOnAPhotoLargerThanTheScreenAtTwoZoomLevels) {
  clicks_on_a_photo_larger_than_the_screen(true);
}

// What cannot be drawn is refused before the window opens, with no file
// written: a name the file holds, a name that is no zone file word, a
// colour that is none, a GeoJSON file for a camera without a site, and no
// display to draw on.
TEST(DrawZone, RefusedBeforeTheWindowWithTheFileAsItWas) {
  Scratch scratch;
  const std::string before = "walk blue 700,100 1400,100 1400,40 700,40\n";
  const std::string zones = scratch.write("zones.txt", before);
  const std::string geo = scratch.path("zones.geojson");
  const std::string cfg = data_file("reference-camera.cfg");
  const std::map<std::string, std::optional<std::string>> no_display = {
      {"DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}};
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--draw-zone", "walk", "--zone-file", zones}, 2,
       "zoneview: --draw-zone: the zone file '" + zones +
           "' has a zone 'walk' already; choose another name"},
      {{"--draw-zone", "two words", "--zone-file", zones}, 2, "has a blank or control character"},
      {{"--draw-zone", "a#b", "--zone-file", zones}, 2, "has a '#'"},
      {{"--draw-zone", "lot", "--colour", "mauve", "--zone-file", zones}, 2,
       "zoneview: --colour: unknown colour 'mauve'"},
      {{"--draw-zone", "lot", "--zone-file", geo}, 8, "is GeoJSON: a GeoJSON zone file needs"},
      {{"--draw-zone", "lot", "--zone-file", zones}, 5,
       "cannot show the window: DISPLAY is not set; --draw-zone needs a window"},
      {{"--draw-zone", "lot", "--zone", "1,2,3,4", "--zone-file", zones}, 2,
       "--zone and --zone-file do not go together"},
      {{"--draw-zone", "lot", "--measure", "--zone-file", zones}, 2, "do not go together"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kZoneview, "--calibration", cfg};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = run(argv, no_display);
    EXPECT_EQ(r.status, c.status) << c.message << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read_file(zones), before) << c.message;
    EXPECT_FALSE(std::filesystem::exists(geo)) << c.message;
  }
}

}  // namespace
