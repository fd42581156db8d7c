// groundcam-calibrate --pick in a real window, on an X server of the test's
// own (Xvfb), driven by xdotool as a user's mouse and keys would: the points
// file written holds the photo positions the clicked window pixels show
// (read back from a screenshot of a photo whose every pixel has its own
// colour), at the fit level of a photo larger than the screen and zoomed in;
// the calibration and check picture written are those of the run without
// --pick on that file, byte for byte; undo, skip and dragging do what they
// say; Esc writes nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "groundcam/camera.h"
#include "process.h"
#include "x_server.h"

namespace {

using testing_support::Child;
using testing_support::lines;
using testing_support::run;

const std::vector<std::pair<std::string, std::string>> kTools = {
    {"Xvfb", "xvfb"}, {"xdpyinfo", "x11-utils"}, {"xdotool", "xdotool"},
    {"import", "imagemagick"}};

using testing_support::on_path;

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A folder of the test's own, removed with what is in it.
class Scratch {
 public:
  Scratch() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("pick-" + std::to_string(getpid()) + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path dir_;
};

// An X server of the test's own with a screen of `screen` ("WxHx24"), its
// output in the scratch folder.
struct XServer : testing_support::XServer {
  XServer(const Scratch& scratch, const std::string& screen)
      : testing_support::XServer(scratch.path("xvfb.out"), scratch.path("xvfb.err"), screen) {}
};

// groundcam-calibrate --pick ARGS in its window; clicks and keys go to the
// window, at its own pixels (it has no frame: no window manager runs).
struct PickWindow {
  PickWindow(const Scratch& s, const std::string& screen) : scratch(s), x(s, screen) {}

  void start(const std::vector<std::string>& args, int panel_column) {
    ASSERT_FALSE(x.display.empty()) << read_file(scratch.path("xvfb.err"));
    env = {{"DISPLAY", x.display}};
    const std::string runtime = scratch.path("runtime");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::vector<std::string> argv = {CALIBRATE};
    argv.insert(argv.end(), args.begin(), args.end());
    program.emplace(argv,
                    std::map<std::string, std::string>{
                        {"DISPLAY", x.display},
                        {"XDG_RUNTIME_DIR", runtime},
                        {"LSAN_OPTIONS", "suppressions=" + std::string(LSAN_SUPPRESSIONS)}},
                    scratch.path("out.txt"), scratch.path("err.txt"));
    ASSERT_TRUE(program->started());
    for (;;) {
      ASSERT_TRUE(program->running()) << "it ended before showing its window; " << said();
      const auto found = run({*on_path("xdotool"), "search", "--onlyvisible", "--name",
                              "^groundcam-calibrate --pick "},
                             env);
      if (found.status == 0 && !lines(found.out).empty()) {
        window = lines(found.out).front();
        break;
      }
      pause_briefly();
    }
    // Painted: the panel's grey right of the picture.
    for (int i = 0; i < 300; ++i) {
      const cv::Mat s = shoot();
      if (!s.empty() && s.cols > panel_column &&
          s.at<cv::Vec3b>(2, panel_column + 2) == cv::Vec3b(38, 38, 38)) {
        return;
      }
      pause_briefly();
    }
    FAIL() << "the window was never painted; " << said();
  }

  std::string said() const {
    return "it said: " + read_file(scratch.path("out.txt")) + read_file(scratch.path("err.txt"));
  }
  cv::Mat shoot() const {
    const auto shot = run({*on_path("import"), "-display", x.display, "-window", "root",
                           "png:" + scratch.path("screen.png")});
    EXPECT_EQ(shot.status, 0) << shot.err;
    return cv::imread(scratch.path("screen.png"));
  }
  void xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), *on_path("xdotool"));
    const auto r = run(args, env);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // The window is at the screen's origin: its pixels are the screen's.
  void click(cv::Point p) const {
    xdotool({"mousemove", std::to_string(p.x), std::to_string(p.y), "click", "1"});
  }
  void point_at(cv::Point p) const { xdotool({"mousemove", std::to_string(p.x), std::to_string(p.y)}); }
  static bool differs(const cv::Mat& a, const cv::Mat& b) {
    const cv::Mat d = a != b;
    return cv::countNonZero(d.reshape(1)) > 0;
  }
  // A key, and for one that does not end the session, the wait until the
  // screen shows it handled. The window system hands over the key only
  // once it has handled the events queued with it: a click that follows a
  // key too soon (the fit after a click is slow in a debug build on a busy
  // machine) could be handled before it.
  void key(const std::string& k) {
    if (k == "Return" || k == "Escape") {
      xdotool({"key", k});
      return;
    }
    const cv::Mat before = shoot();
    xdotool({"key", k});
    // A key that changes nothing on the screen (a skip with nothing left to
    // skip) is given ten seconds.
    const auto start = std::chrono::steady_clock::now();
    while (program->running() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      const cv::Mat now = shoot();
      if (!now.empty() && (before.empty() || now.size() != before.size() ||
                           differs(now, before))) {
        return;
      }
      pause_briefly();
    }
  }
  // Waits for the end (the keys before are handled in order); its status.
  int finish() { return program->wait(); }

  const Scratch& scratch;
  XServer x;
  std::map<std::string, std::optional<std::string>> env;
  std::optional<Child> program;
  std::string window;
};

// The cells of a CSV without quoting, by line.
std::vector<std::vector<std::string>> cells_of(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines(text)) {
    std::vector<std::string> row;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) row.push_back(cell);
    if (!line.empty() && line.back() == ',') row.push_back("");
    rows.push_back(row);
  }
  return rows;
}

double number(const std::string& text) {
  std::size_t used = 0;
  const double v = std::stod(text, &used);
  EXPECT_EQ(used, text.size()) << text;
  return v;
}

// A photo whose every pixel has a colour of its own: (column, row) in it.
cv::Mat numbered(cv::Size size) {
  cv::Mat m(size, CV_8UC3);
  for (int r = 0; r < size.height; ++r)
    for (int c = 0; c < size.width; ++c)
      m.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(c % 256), static_cast<uchar>(r % 256),
                                        static_cast<uchar>((c / 256) * 16 + r / 256));
  return m;
}
cv::Point pixel_of_colour(const cv::Vec3b& v) {
  return {(v[2] / 16) * 256 + v[0], (v[2] % 16) * 256 + v[1]};
}

void require_tools() {
  for (const auto& [tool, package] : kTools) {
    ASSERT_TRUE(on_path(tool)) << tool << " is not installed (Debian package " << package
                               << "); scripts/test.sh installs it";
  }
}

// A 2048 x 1536 photo on a 1024 x 768 screen opens at 1:4. A window pixel
// there shows the centre of a 4 x 4 block: window x is column 4 x + 1.5.
// Zoomed to 2:1 at the pointer, each photo pixel (its colour on the screen
// says which) fills 2 x 2 window pixels, whose centres are the pixel's
// quarter positions (c -/+ 0.25, r -/+ 0.25). The file gets exactly these.
TEST(PickWindow, ClicksLandOnThePhotoPositionsTheClickedPixelsShow) {
  require_tools();
  Scratch scratch;
  const cv::Size frame(2048, 1536);
  ASSERT_TRUE(cv::imwrite(scratch.path("photo.png"), numbered(frame)));
  const std::string cfg = scratch.write(
      "camera.cfg", "u0 = 1024\nv0 = 768\ndx = 0.003\ndy = 0.003\nf = 6\nH = 600\n"
                    "alpha = 1.19\nbeta = 1.048\nwidth = 2048\nheight = 1536\n");
  const groundcam::Camera camera = groundcam::Camera::from_file(cfg);
  // Six marks on the ground in the lower half of the frame.
  std::string csv = "name,Xw,Yw\n";
  for (const auto& [x, y] : {std::pair{300, 200}, {1700, 250}, {1000, 500}, {400, 600},
                             {1600, 650}, {1000, 300}}) {
    const auto [Xw, Yw] = camera.ground_point(x, y);
    csv.append("m").append(std::to_string(x)).append(",").append(std::to_string(Xw));
    csv.append(",").append(std::to_string(Yw)).append("\n");
  }
  const std::string points = scratch.write("points.csv", csv);
  PickWindow w(scratch, "1024x768x24");
  // The picture area at 1:4 is 512 x 384; the panel starts right of it.
  w.start({"--pick", scratch.path("photo.png"), points, "--intrinsics", cfg}, 512);
  if (HasFatalFailure()) return;

  // At 1:4.
  std::vector<cv::Point2d> want;
  for (const cv::Point p : {cv::Point(60, 330), cv::Point(450, 300)}) {
    w.click(p);
    want.emplace_back(4 * p.x + 1.5, 4 * p.y + 1.5);
  }
  // Three zooms in at the pointer (1:2, 1:1, 2:1); then the pointer to the
  // top-left corner, its loupe off the clicked part.
  w.point_at({256, 300});
  w.key("plus");
  w.key("plus");
  w.key("plus");
  w.point_at({2, 2});
  // The window pixels that show a photo pixel: read from the screen, once
  // the view shows its zoom (a pixel's colour holds its position).
  const cv::Rect far_part(200, 200, 300, 180);
  cv::Mat shot;
  for (int i = 0; i < 100; ++i) {
    shot = w.shoot();
    const cv::Point a = pixel_of_colour(shot.at<cv::Vec3b>(far_part.y, far_part.x));
    const cv::Point b = pixel_of_colour(shot.at<cv::Vec3b>(far_part.y, far_part.x + 2));
    if (b.x - a.x == 1) break;  // two window pixels a photo pixel
    pause_briefly();
  }
  // The first window pixel of a photo pixel's 2 x 2 block shows its upper
  // left quarter, the last its lower right.
  for (const auto& [probe, last] : {std::pair{cv::Point(250, 250), false}, {cv::Point(420, 330), true}}) {
    cv::Point at = probe;
    const cv::Point photo = pixel_of_colour(shot.at<cv::Vec3b>(at));
    while (pixel_of_colour(shot.at<cv::Vec3b>(at.y, at.x - 1)) == photo) --at.x;
    while (pixel_of_colour(shot.at<cv::Vec3b>(at.y - 1, at.x)) == photo) --at.y;
    ASSERT_EQ(pixel_of_colour(shot.at<cv::Vec3b>(at.y + 1, at.x + 1)), photo) << "a 2 x 2 block";
    ASSERT_NE(pixel_of_colour(shot.at<cv::Vec3b>(at.y + 2, at.x + 2)), photo) << "a 2 x 2 block";
    if (last) at += cv::Point(1, 1);
    w.click(at);
    want.emplace_back(photo.x + (last ? 0.25 : -0.25), photo.y + (last ? 0.25 : -0.25));
  }
  w.key("Return");
  const int status = w.finish();
  EXPECT_TRUE(status == 0 || status == 1 || status == 3) << status << "; " << w.said();
  const auto rows = cells_of(read_file(points));
  ASSERT_EQ(rows.size(), 7u) << read_file(points);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"name", "Xw", "Yw", "col", "row"}));
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(rows[i + 1].size(), 5u) << read_file(points);
    EXPECT_EQ(number(rows[i + 1][3]), want[i].x) << "mark " << i + 1;
    EXPECT_EQ(number(rows[i + 1][4]), want[i].y) << "mark " << i + 1;
  }
  // The last mark was not clicked.
  EXPECT_EQ(rows[6][3], "");
  EXPECT_EQ(rows[6][4], "");
}

// The sample scene at 1:1: the first mark clicked wrongly and undone, the
// second skipped, the others clicked at their pixels (rounded); Enter. The
// file then has what was clicked, the skipped mark without a pixel, and the
// calibration, check picture and report are those of the run without --pick
// on that file.
TEST(PickWindow, UndoSkipAndTheSameCalibrationAsTheRunOnTheFileWritten) {
  require_tools();
  Scratch scratch;
  const auto sample = cells_of(read_file(std::string(SOURCE_DIR) + "/data/sample-points.csv"));
  ASSERT_GT(sample.size(), 6u);
  std::string csv = "name,col,row,Xw,Yw\n";
  std::vector<cv::Point> at;
  for (std::size_t i = 1; i < sample.size(); ++i) {
    csv += sample[i][0] + ",,," + sample[i][3] + "," + sample[i][4] + "\n";
    at.emplace_back(static_cast<int>(std::lround(number(sample[i][1]))),
                    static_cast<int>(std::lround(number(sample[i][2]))));
  }
  const std::string points = scratch.write("points.csv", csv);
  const std::string cfg = std::string(SOURCE_DIR) + "/data/reference-camera.cfg";
  const std::string scene = std::string(SOURCE_DIR) + "/data/sample-scene.png";
  PickWindow w(scratch, "1920x1200x24");
  w.start({"--pick", scene, points, "--intrinsics", cfg, "-o", scratch.path("picked.cfg"),
           "--save", scratch.path("picked.png")},
          1280);
  if (HasFatalFailure()) return;
  w.click({640, 200});  // not where the first mark is
  w.key("u");
  w.click(at[0]);
  w.key("s");
  for (std::size_t i = 2; i < at.size(); ++i) w.click(at[i]);
  w.point_at({1270, 950});
  // Once every mark but the skipped one is placed, the screen is the docs'
  // picture of the mode.
  if (const char* keep = std::getenv("GROUNDCAM_PICK_SCREENSHOT")) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const cv::Mat shot = w.shoot();
    cv::imwrite(keep, shot(cv::Rect(0, 0, 1280 + 330, 960)));
  }
  w.key("Return");
  ASSERT_EQ(w.finish(), 0) << w.said();

  const auto rows = cells_of(read_file(points));
  ASSERT_EQ(rows.size(), sample.size()) << read_file(points);
  EXPECT_EQ(rows[1][1], std::to_string(at[0].x)) << "the undone click is gone";
  EXPECT_EQ(rows[1][2], std::to_string(at[0].y));
  EXPECT_EQ(rows[2][1], "") << "the skipped mark has no pixel";
  EXPECT_EQ(rows[2][2], "");
  for (std::size_t i = 2; i < at.size(); ++i) {
    EXPECT_EQ(rows[i + 1][1], std::to_string(at[i].x)) << rows[i + 1][0];
    EXPECT_EQ(rows[i + 1][2], std::to_string(at[i].y)) << rows[i + 1][0];
  }
  // The run without --pick on the file written.
  const auto plain = run({CALIBRATE, points, "--intrinsics", cfg, "-o", scratch.path("plain.cfg"),
                          "--photo", scene, "--save", scratch.path("plain.png")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(read_file(scratch.path("picked.cfg")), read_file(scratch.path("plain.cfg")));
  EXPECT_EQ(read_file(scratch.path("picked.png")), read_file(scratch.path("plain.png")));
  std::string report = read_file(scratch.path("out.txt"));
  ASSERT_EQ(report.rfind("points: " + points + "\n", 0), 0u) << report;
  report.erase(0, report.find('\n') + 1);
  const auto replace_all = [](std::string t, const std::string& a, const std::string& b) {
    for (std::size_t at = t.find(a); at != std::string::npos; at = t.find(a, at + b.size()))
      t.replace(at, a.size(), b);
    return t;
  };
  EXPECT_EQ(replace_all(report, "picked", "plain"), plain.out);
}

// A file with pixels opens with its marks placed; a mark dragged lands where
// it is let go, the others keep their values. Then Esc, on a second run,
// leaves the file as it is and no temporary file beside it.
TEST(PickWindow, DragMovesAMarkAndEscWritesNothing) {
  require_tools();
  Scratch scratch;
  const std::string original = read_file(std::string(SOURCE_DIR) + "/data/sample-points.csv");
  const std::string points = scratch.write("points.csv", original);
  const std::string cfg = std::string(SOURCE_DIR) + "/data/reference-camera.cfg";
  const std::string scene = std::string(SOURCE_DIR) + "/data/sample-scene.png";
  const auto sample = cells_of(original);
  const cv::Point first(static_cast<int>(std::lround(number(sample[1][1]))),
                        static_cast<int>(std::lround(number(sample[1][2]))));
  {
    PickWindow w(scratch, "1920x1200x24");
    w.start({"--pick", scene, points, "--intrinsics", cfg}, 1280);
    if (HasFatalFailure()) return;
    w.xdotool({"mousemove", std::to_string(first.x), std::to_string(first.y), "mousedown", "1"});
    w.xdotool({"mousemove", std::to_string(first.x + 10), std::to_string(first.y + 5)});
    w.xdotool({"mousemove", std::to_string(first.x + 20), std::to_string(first.y + 9), "mouseup",
               "1"});
    w.key("Return");
    ASSERT_EQ(w.finish(), 0) << w.said();
  }
  const auto rows = cells_of(read_file(points));
  ASSERT_EQ(rows.size(), sample.size());
  EXPECT_EQ(rows[1][1], std::to_string(first.x + 20));
  EXPECT_EQ(rows[1][2], std::to_string(first.y + 9));
  for (std::size_t i = 2; i < rows.size(); ++i) EXPECT_EQ(rows[i], sample[i]) << i;

  const std::string before = read_file(points);
  const auto files = scratch.files();
  PickWindow w(scratch, "1920x1200x24");
  w.start({"--pick", scene, points, "--intrinsics", cfg, "-o", scratch.path("never.cfg")}, 1280);
  if (HasFatalFailure()) return;
  w.click({640, 300});
  w.key("s");
  w.key("Escape");
  EXPECT_EQ(w.finish(), 0) << w.said();
  EXPECT_EQ(read_file(points), before);
  EXPECT_EQ(scratch.files(), files) << "a file left beside the points";
  EXPECT_NE(read_file(scratch.path("err.txt")).find("left without writing"), std::string::npos)
      << w.said();
}

// Without a window system: status 5, one line saying why, the file as it
// was and nothing fitted.
TEST(PickWindow, WithoutADisplayStatusFiveAndTheFileUnchanged) {
  Scratch scratch;
  const std::string points = scratch.write("points.csv", "name,Xw,Yw\na,922,0\n");
  const auto r = run({CALIBRATE, "--pick", std::string(SOURCE_DIR) + "/data/sample-scene.png", points,
                      "--intrinsics", std::string(SOURCE_DIR) + "/data/reference-camera.cfg", "-o",
                      scratch.path("never.cfg")},
                     {{"DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("DISPLAY is not set"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(points), "name,Xw,Yw\na,922,0\n");
  EXPECT_EQ(scratch.files(), (std::vector<std::string>{"points.csv"}));
}

}  // namespace
