// The camera zoneview draws with: loaded after the options, from
// --calibration FILE before GROUNDCAM_CALIBRATION; a camera that cannot be
// loaded ends the run with status 78 and one line, but never stands in the
// way of --help or of a usage message.
#include <gtest/gtest.h>

#include <map>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "groundcam/camera.h"
#include "process.h"
#include "zoneview_support.h"

namespace {

using testing_support::lines;
using testing_support::run;
using namespace zoneview_test;

const std::string kReference = std::string(TEST_CAMERAS) + "/../../data/reference-camera.cfg";
const std::string kZeroFocal = std::string(TEST_CAMERAS) + "/zero-focal.cfg";
const std::string kMissing = "/nonexistent/camera.cfg";

struct BadCamera {
  const char* name;
  std::optional<std::string> env;          // GROUNDCAM_CALIBRATION
  std::optional<std::string> calibration;  // --calibration
  std::string named;                       // the file the message names
  std::string why;                         // and part of the reason
};

void PrintTo(const BadCamera& c, std::ostream* os) { *os << c.name; }

class CameraNotLoaded : public testing::TestWithParam<BadCamera> {};

TEST_P(CameraNotLoaded, OneLineStatus78NothingPrinted) {
  const BadCamera& c = GetParam();
  Scratch scratch;
  const std::string saved = scratch.path("marked.png");
  std::vector<std::string> argv = {kZoneview, "--no-window", "--save", saved};
  if (c.calibration) {
    argv.push_back("--calibration");
    argv.push_back(*c.calibration);
  }
  const auto o = run(argv, {{"GROUNDCAM_CALIBRATION", c.env}});
  EXPECT_EQ(o.status, 78);
  EXPECT_EQ(o.out, "");
  const auto err = lines(o.err);
  ASSERT_EQ(err.size(), 1u) << o.err;
  EXPECT_EQ(err[0].rfind("zoneview: cannot load the camera parameters: ", 0), 0u) << err[0];
  EXPECT_NE(err[0].find(c.named), std::string::npos) << err[0];
  EXPECT_NE(err[0].find(c.why), std::string::npos) << err[0];
  EXPECT_FALSE(std::filesystem::exists(saved));
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraNotLoaded,
    testing::Values(
        BadCamera{"missing_env_file", kMissing, std::nullopt, kMissing, "cannot open"},
        BadCamera{"missing_calibration_file", kReference, kMissing, kMissing, "cannot open"},
        // A focal length of 0 used to fail only in the first search; the
        // camera refuses it when it is built.
        BadCamera{"zero_focal_length", kZeroFocal, std::nullopt, kZeroFocal, "f = 0"},
        BadCamera{"calibration_over_good_env", kReference, kZeroFocal, kZeroFocal, "f = 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CameraNotLoaded, HelpAndUsageStillWork) {
  for (const auto& env : {kMissing, kZeroFocal}) {
    SCOPED_TRACE(env);
    const auto help = run({kZoneview, "--help"}, {{"GROUNDCAM_CALIBRATION", env}});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(lines(help.out).at(0).rfind("usage: zoneview", 0), 0u);
    const auto usage = run({kZoneview, "--frobnicate"}, {{"GROUNDCAM_CALIBRATION", env}});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("unknown option '--frobnicate'; see 'zoneview --help'"), std::string::npos) << usage.err;
  }
}

TEST(Calibration, OptionTakesPrecedenceOverTheEnvironment) {
  Scratch scratch;
  // The reference camera in metres: another camera, other search points.
  const std::string metres =
      scratch.write("metres.cfg",
                    "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 6\nH = 6\n"
                    "alpha = 1.19\nbeta = 1.048\n");
  const auto camera = groundcam::Camera::from_file(metres);
  const std::array<double, 4> zone = {9.22, 0, 11.62, -4.8};
  std::vector<std::string> want;
  for (int i = 0; i < 4; ++i) {
    const auto [xs, ys] = i % 2 == 0 ? camera.search_x(zone[i]) : camera.search_y(zone[i]);
    want.push_back(list_line(xs));
    want.push_back(list_line(ys));
  }
  const auto o = run({kZoneview, "--no-window", "--calibration", metres, "--zone",
                      "9.22,0,11.62,-4.8", kSampleScene},
                     {{"GROUNDCAM_CALIBRATION", kZeroFocal}});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(lines(o.out), want);
}

// The variable's file is read as --calibration's: a fitted camera with roll
// and a lens, which the library-level path cannot hold, answers the same.
TEST(Calibration, TheVariableTakesWhatTheOptionTakes) {
  Scratch scratch;
  const std::string fitted = scratch.write(
      "fitted.cfg",
      "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 6\nH = 6\n"
      "depression = 35\nbearing = 10\nroll = 1.5\nk1 = -0.05\n");
  const auto by_option = run({kZoneview, "--no-window", "--calibration", fitted, "--zone",
                              "9,0,11,-4", "--query", "640,300"});
  const auto by_variable = run({kZoneview, "--no-window", "--zone", "9,0,11,-4", "--query",
                                "640,300"},
                               {{"GROUNDCAM_CALIBRATION", fitted}});
  ASSERT_EQ(by_option.status, 0) << by_option.err;
  ASSERT_EQ(by_variable.status, 0) << by_variable.err;
  EXPECT_EQ(by_variable.out, by_option.out);
}

// Without a photo, a camera other than the reference camera draws on its own
// frame: its queries are its own camera's answers (not those of a camera
// scaled to the sample scene), and a frame of another shape than the
// sample's is no error.
TEST(WithoutAPhoto, TheCameraOwnFrameIsUsed) {
  struct Frame {
    const char* name;
    int width, height;
  };
  for (const Frame& f : {Frame{"smaller", 768, 576}, Frame{"wide", 1920, 1080}}) {
    SCOPED_TRACE(f.name);
    Scratch scratch(f.name);
    const std::string cfg = scratch.write(
        "camera.cfg", "u0 = " + shortest(f.width / 2.0) + "\nv0 = " + shortest(f.height / 2.0) +
                          "\ndx = 0.003\ndy = 0.003\nf = 6\nH = 600\nalpha = 1.19\n"
                          "beta = 1.048\nwidth = " + std::to_string(f.width) +
                          "\nheight = " + std::to_string(f.height) + "\n");
    const auto camera = groundcam::Camera::from_file(cfg);
    const double x = f.width / 2.0, y = 100;
    const auto [Xw, Yw] = camera.ground_point(x, y);
    const std::string top = scratch.path("top.png"), saved = scratch.path("frame.png");
    const auto o = run({kZoneview, "--no-window", "--calibration", cfg, "--query",
                        shortest(x) + "," + shortest(y), "--top-view", top, "--save", saved});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(lines(o.out), (std::vector<std::string>{"query x=" + shortest(x) + " y=" +
                                                      shortest(y) + " Xw=" + shortest(Xw) +
                                                      " Yw=" + shortest(Yw) + " zones=-"}));
    EXPECT_EQ(o.err.find("scaled"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("no photo given: drawing on a blank " + std::to_string(f.width) + " x " +
                         std::to_string(f.height) + " frame of the camera"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(cv::imread(saved).size(), cv::Size(f.width, f.height));
    EXPECT_FALSE(cv::imread(top).empty());
  }
}

// The default zone is laid out for the reference camera: with another
// calibration and no zone given, nothing is drawn and a note says how to
// give one; the photo is saved as it is.
TEST(DefaultZone, IsDrawnForTheReferenceCameraOnly) {
  Scratch scratch;
  // The reference camera in metres: the default zone, in centimetres, is
  // far outside its view.
  const std::string metres =
      scratch.write("metres.cfg",
                    "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 6\nH = 6\n"
                    "alpha = 1.19\nbeta = 1.048\n");
  const std::string saved = scratch.path("marked.png");
  const auto o = run({kZoneview, "--no-window", "--calibration", metres, "--save", saved,
                      kSampleScene});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "") << "no lists of a zone that is not there";
  const auto err = lines(o.err);
  ASSERT_EQ(err.size(), 1u) << o.err;
  EXPECT_NE(err[0].find("--zone XW1,YW1,XW2,YW2 or --zone-file FILE"), std::string::npos) << err[0];
  const cv::Mat scene = cv::imread(kSampleScene), marked = cv::imread(saved);
  ASSERT_EQ(marked.size(), scene.size());
  EXPECT_EQ(cv::countNonZero(marked.reshape(1) != scene.reshape(1)), 0) << "something was drawn";

  // The reference camera, from its file, keeps the default zone.
  const auto ref = run({kZoneview, "--no-window", "--calibration", kReference, kSampleScene});
  EXPECT_EQ(ref.status, 0) << ref.err;
  EXPECT_EQ(lines(ref.out), expected_lines(kZone));
  EXPECT_EQ(ref.err, "");
}

}  // namespace
