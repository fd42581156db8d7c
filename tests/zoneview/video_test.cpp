// zoneview --video on a short video written here: the zone on every frame,
// a broken frame skipped and counted, and the inputs it must refuse before
// writing anything.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "zoneview_support.h"

namespace {

using testing_support::lines;
using testing_support::run;
using namespace zoneview_test;

constexpr int kFrames = 24;
constexpr int kBroken = 10;  // the frame whose data is spoilt

// kFrames frames of the sample scene as MJPG in AVI; frame kBroken's JPEG
// data overwritten after its first bytes, so that it does not decode.
std::string write_video(const Scratch& scratch) {
  const std::string path = scratch.path("in.avi");
  {
    cv::VideoWriter w(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 12,
                      cv::Size(1280, 960));
    EXPECT_TRUE(w.isOpened());
    const cv::Mat scene = cv::imread(kSampleScene);
    for (int i = 0; i < kFrames; ++i) w.write(scene);
  }
  std::string bytes = read_file(path);
  // Frame chunks: "00dc", a 4-byte size, then the JPEG's start marker.
  std::size_t at = 0;
  for (int k = 0; k <= kBroken && at != std::string::npos;) {
    at = bytes.find("00dc", at + 1);
    if (at != std::string::npos && bytes.compare(at + 8, 2, "\xff\xd8") == 0) ++k;
  }
  EXPECT_NE(at, std::string::npos);
  for (std::size_t j = at + 8 + 200; j < at + 8 + 20000 && j < bytes.size(); ++j) {
    bytes[j] = static_cast<char>(j * 7);
  }
  return scratch.write("in.avi", bytes);
}

TEST(Video, EveryFrameIsMarkedAndTheBrokenOneSkipped) {
  Scratch scratch;
  const std::string in = write_video(scratch);
  // What each frame must look like: the photo marked with the same zone.
  const auto zone = scratch.write("zone.txt", "zone red 922,0 1162,0 1162,-480 922,-480\n");
  const auto want_file = scratch.path("want.png");
  const auto photo = run({kZoneview, "--no-window", "--zone-file", zone, "--save", want_file});
  ASSERT_EQ(photo.status, 0) << photo.err;
  const cv::Mat want = cv::imread(want_file);
  cv::Mat outline;
  cv::inRange(want, cv::Scalar(0, 0, 255), cv::Scalar(0, 0, 255), outline);
  ASSERT_GT(cv::countNonZero(outline), 1000);

  const std::string out = scratch.path("out.avi");
  const auto o = run({kZoneview, "--video", in, "--no-window", "--save", out});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("frame " + std::to_string(kBroken) + " is broken: skipped"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find(std::to_string(kFrames - 1) + " frames marked, 1 broken frame skipped"),
            std::string::npos)
      << o.err;
  // Not a terminal: the progress comes as whole lines, the last at the end.
  EXPECT_NE(o.err.find("zoneview: frame " + std::to_string(kFrames - 1) + " of " +
                       std::to_string(kFrames) + " ("),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find('\r'), std::string::npos) << "no in-place updates off a terminal";

  cv::VideoCapture marked(out, cv::CAP_FFMPEG);
  ASSERT_TRUE(marked.isOpened());
  int frames = 0;
  for (cv::Mat frame; marked.read(frame); ++frames) {
    SCOPED_TRACE("frame " + std::to_string(frames));
    ASSERT_EQ(frame.size(), want.size());
    // Twice through JPEG: close to the marked photo, and red on its outline.
    cv::Mat diff;
    cv::absdiff(frame, want, diff);
    EXPECT_LT(cv::mean(diff)[0], 6.0);
    int red = 0;
    for (int r = 0; r < want.rows; ++r)
      for (int c = 0; c < want.cols; ++c)
        if (outline.at<uchar>(r, c) != 0) {
          const cv::Vec3b p = frame.at<cv::Vec3b>(r, c);
          red += p[2] > 150 && p[1] < 110 && p[0] < 110;
        }
    EXPECT_GT(red, cv::countNonZero(outline) * 9 / 10);
  }
  EXPECT_EQ(frames, kFrames - 1);
}

// On a terminal the progress line is rewritten in place. script(1) (Debian's
// bsdutils, always installed) gives the program one.
TEST(Video, ProgressUpdatesInPlaceOnATerminal) {
  Scratch scratch;
  const std::string in = write_video(scratch);
  const std::string script = "/usr/bin/script";
  ASSERT_EQ(access(script.c_str(), X_OK), 0) << "script(1) is part of bsdutils";
  const auto o = run({script, "-q", "-e", "-c",
                      "'" + kZoneview + "' --video '" + in + "' --no-window", "/dev/null"});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  // The terminal's text: each update starts at the line's beginning and
  // clears what is left of the previous one.
  EXPECT_NE(o.out.find("\rzoneview: frame " + std::to_string(kFrames - 1) + " of " +
                       std::to_string(kFrames)),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("\x1b[K"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("1 broken frame skipped"), std::string::npos) << o.out;
}

struct BadRun {
  const char* name;
  std::vector<std::string> args;  // after zoneview --no-window; IN and OUT replaced
  int status;
  std::string message;
};

void PrintTo(const BadRun& b, std::ostream* os) { *os << b.name; }

class VideoRefused : public testing::TestWithParam<BadRun> {};

TEST_P(VideoRefused, MessageStatusAndNoOutput) {
  const BadRun& b = GetParam();
  Scratch scratch;
  const std::string text = scratch.write("notes.avi", "not a video, only words\n");
  std::filesystem::create_directories(scratch.path("out"));
  std::vector<std::string> argv = {kZoneview, "--no-window"};
  for (const std::string& a : b.args) {
    argv.push_back(a == "TEXT"  ? text
                   : a == "IN"  ? std::string(kSampleScene)
                   : a == "OUT" ? scratch.path("out/marked.avi")
                                : a);
  }
  const auto o = run(argv);
  EXPECT_EQ(o.status, b.status);
  EXPECT_EQ(o.out, "");
  const auto err = lines(o.err);
  ASSERT_EQ(err.size(), 1u) << o.err;
  EXPECT_NE(err[0].find(b.message), std::string::npos) << err[0];
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path("out"))) << "no output, no temporary file";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, VideoRefused,
    testing::Values(
        BadRun{"text_file", {"--video", "TEXT", "--save", "OUT"}, 7, "is not a video"},
        BadRun{"missing_file", {"--video", "/nonexistent.avi", "--save", "OUT"}, 7,
               "is not a video"},
        BadRun{"unwritable_save", {"--video", "IN", "--save", "/nonexistent/dir/o.avi"}, 4,
               "cannot save the marked video"},
        BadRun{"unknown_format", {"--video", "IN", "--save", "OUT.xyz"}, 4,
               "no video format"},
        BadRun{"missing_calibration",
               {"--video", "IN", "--save", "OUT", "--calibration", "/nonexistent.cfg"}, 78,
               "cannot load the camera parameters"},
        BadRun{"with_a_photo", {"--video", "IN", "IN"}, 2, "usage: zoneview"},
        BadRun{"with_a_top_view", {"--video", "IN", "--top-view", "OUT"}, 2,
               "usage: zoneview"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
