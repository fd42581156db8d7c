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
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/zones.h"
#include "process.h"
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

std::optional<std::string> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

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
                         const Said& said) {
  for (;;) {
    if (!zoneview.running()) {
      ADD_FAILURE() << "zoneview ended before showing its window; " << said();
      return "";
    }
    const auto found =
        run({*on_path("xdotool"), "search", "--onlyvisible", "--name", "^image$"}, x_env);
    if (found.status == 0 && !lines(found.out).empty()) return lines(found.out).front();
    pause_briefly();
  }
}

// An X server of the test's own, on the display it picked (named on fd 3),
// once it answers a client: under load the server can name its display a
// moment before a client's connection gets through.
struct XServer {
  explicit XServer(const Scratch& scratch) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // -noreset: a server resets when its last client leaves (here the
    // probe below), and a client that connects during the reset is turned
    // away; under load that window is wide enough to hit.
    server.emplace(std::vector<std::string>{*on_path("Xvfb"), "-displayfd", "3", "-screen", "0",
                                            "1600x1200x24", "-nolisten", "tcp", "-noreset"},
                   std::map<std::string, std::string>{}, scratch.path("xvfb.out"),
                   scratch.path("xvfb.err"), fds[1]);
    close(fds[1]);
    std::string number;
    for (char ch; read(fds[0], &ch, 1) == 1 && ch != '\n';) number += ch;
    close(fds[0]);
    if (number.empty()) return;
    for (int i = 0; i < 100; ++i) {
      if (run({*on_path("xdpyinfo"), "-display", ":" + number}).status == 0) {
        display = ":" + number;
        return;
      }
      usleep(50000);
    }
  }
  std::optional<Child> server;
  std::string display;  // empty: it did not start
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

TEST(RealWindow, MeasureClicksPrintGroundPointsDistanceAndHeight) {
  for (const auto& [tool, package] : kTools) {
    ASSERT_TRUE(on_path(tool)) << tool << " is not installed (Debian package " << package << ")";
  }
  Scratch scratch;
  // A camera with its horizon inside the frame, a pole of known height and
  // two ground points a known distance apart.
  const std::string cfg = std::string(TEST_CAMERAS) + "/horizon-row.cfg";
  const groundcam::Camera camera = groundcam::Camera::from_file(cfg);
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

  XServer x(scratch);
  ASSERT_FALSE(x.display.empty()) << read_file(scratch.path("xvfb.err"));
  const std::map<std::string, std::optional<std::string>> x_env = {{"DISPLAY", x.display}};
  const std::string runtime = scratch.path("runtime");
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const std::string saved = scratch.path("view.png");
  Child zoneview({kZoneview, "--measure", "--calibration", cfg, "--zone-file", zones, "--save",
                  saved, photo},
                 {{"DISPLAY", x.display}, {"XDG_RUNTIME_DIR", runtime}},
                 scratch.path("zoneview.out"), scratch.path("zoneview.err"));
  ASSERT_TRUE(zoneview.started());
  auto said = [&] {
    return "zoneview said: " + read_file(scratch.path("zoneview.out")) +
           read_file(scratch.path("zoneview.err"));
  };
  const std::string window = shown_window(zoneview, x_env, said);
  ASSERT_FALSE(window.empty());
  const cv::Mat marked = cv::imread(saved);
  ASSERT_FALSE(marked.empty());
  const auto want_red = red_pixels(marked);
  ASSERT_FALSE(want_red.empty());

  // Where the picture is on the screen: its red outline, found in a shot.
  const std::string shot_file = scratch.path("screen.png");
  auto shoot = [&] {
    const auto shot = run({*on_path("import"), "-display", x.display, "-window", "root",
                           "png:" + shot_file});
    EXPECT_EQ(shot.status, 0) << shot.err;
    return cv::imread(shot_file);
  };
  std::optional<cv::Point> offset;
  for (int attempt = 0; attempt < 300 && !offset; ++attempt) {
    if (attempt > 0) pause_briefly();
    const auto red = red_pixels(shoot());
    if (red.size() != want_red.size()) continue;
    const auto first = reading_first(red), want_first = reading_first(want_red);
    offset = cv::Point(first.first - want_first.first, first.second - want_first.second);
  }
  ASSERT_TRUE(offset) << "the picture never showed on the screen";
  auto keep_shot = [&](const std::string& why) {
    const std::string kept = std::filesystem::absolute("measure-screenshot.png").string();
    std::filesystem::copy_file(shot_file, kept, std::filesystem::copy_options::overwrite_existing);
    ADD_FAILURE() << why << "; screenshot: " << kept;
  };

  const std::string xdotool = *on_path("xdotool");
  auto out_lines = [&] { return lines(read_file(scratch.path("zoneview.out"))); };
  auto wait_lines = [&](std::size_t n) {
    // Generous: a loaded machine may take seconds to pass a click on.
    for (int i = 0; i < 300 && out_lines().size() < n && zoneview.running(); ++i) pause_briefly();
    return out_lines();
  };
  auto click = [&](cv::Point p, std::size_t lines_after) {
    const auto r = run({xdotool, "mousemove", std::to_string(p.x + offset->x),
                        std::to_string(p.y + offset->y), "click", "1"},
                       x_env);
    EXPECT_EQ(r.status, 0) << r.err;
    return wait_lines(lines_after);
  };
  auto key = [&](const std::string& k, std::size_t lines_after) {
    const auto r = run({xdotool, "key", k}, x_env);
    EXPECT_EQ(r.status, 0) << r.err;
    return wait_lines(lines_after);
  };

  click(at_a, 1);
  click(at_b, 3);
  click(sky, 4);
  key("h", 5);
  click(foot, 6);
  auto got = click(top, 7);
  if (got.size() != 7u) {
    shoot();
    keep_shot("expected 7 lines, got " + std::to_string(got.size()) + "; " + said());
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

  // The marks and labels are on the screen beside the clicked pixels...
  pause_briefly();
  const cv::Mat after = shoot();
  for (const cv::Point p : {at_a, at_b, foot}) {
    const cv::Rect around(p.x + offset->x - 10, p.y + offset->y - 30, 120, 40);
    cv::Mat before_patch = marked(cv::Rect(p.x - 10, p.y - 30, 120, 40) &
                                  cv::Rect(0, 0, marked.cols, marked.rows));
    cv::Mat diff;
    cv::absdiff(after(around), before_patch, diff);
    if (cv::countNonZero(diff.reshape(1) > 40) < 50) keep_shot("no mark or label near a click");
  }
  // ...and s saves the view with them, c clears, q closes.
  got = key("s", 8);
  EXPECT_EQ(got.back(), "saved " + saved);
  EXPECT_GT(cv::countNonZero(cv::imread(saved).reshape(1) != marked.reshape(1)), 500);
  got = key("c", 9);
  EXPECT_EQ(got.back(), "clear");
  shoot();
  key("q", 9);
  for (int i = 0; i < 50 && zoneview.running(); ++i) pause_briefly();
  EXPECT_FALSE(zoneview.running()) << "q did not close the window; " << said();
  if (!zoneview.running()) {
    EXPECT_EQ(zoneview.wait(), 0) << said();
  }
  if (HasFailure()) keep_shot("the measuring went wrong");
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

}  // namespace
