// The camera zoneview draws with: loaded after the options, from
// --calibration FILE before GROUNDCAM_CALIBRATION; a camera that cannot be
// loaded ends the run with status 78 and one line, but never stands in the
// way of --help or of a usage message.
#include <gtest/gtest.h>

#include <map>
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
    EXPECT_NE(usage.err.find("usage: zoneview"), std::string::npos) << usage.err;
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

}  // namespace
