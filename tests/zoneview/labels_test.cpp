// Labels on the measuring window and the top view: inside the picture, off
// one another and off what is reserved, at the first place that is free.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <utility>
#include <vector>

#include "labels.h"

namespace {

using zoneview::Labels;

TEST(Labels, StayInsideTheSmallestPictureAndOffOneAnother) {
  const cv::Size picture(160, 120);
  Labels labels(picture);
  labels.reserve(cv::Rect(10, 100, 60, 12));  // a scale bar, bottom left
  struct Ask {
    const char* text;
    cv::Point at;
  };
  // Each asked for where it would run off an edge or onto another label.
  const Ask asked[] = {{"(1234.5, -678.9)", {150, 10}},
                       {"-1200", {3, 110}},
                       {"d = 512.3", {140, 118}},
                       {"d = 512.3", {140, 118}},
                       {"h", {-40, 60}}};
  const cv::Rect inside(cv::Point(0, 0), picture);
  std::size_t placed = 0;
  for (const Ask& a : asked) {
    SCOPED_TRACE(a.text);
    // The place itself, then below it, then to its left.
    const auto at = labels.place(a.text, 0.5, 3, {a.at, a.at + cv::Point(0, 30),
                                                  a.at - cv::Point(60, 0)});
    if (!at) continue;
    ++placed;
    const cv::Rect box = labels.taken().back();
    EXPECT_EQ(box & inside, box) << "runs off the picture";
    for (std::size_t i = 0; i + 1 < labels.taken().size(); ++i) {
      EXPECT_EQ((labels.taken()[i] & box).area(), 0) << "covers " << labels.taken()[i];
    }
  }
  EXPECT_GE(placed, 3u);
  // A label that must show goes in even where everything is taken.
  const std::size_t before = labels.taken().size();
  EXPECT_TRUE(labels.place("d = 512.3", 0.5, 3, {{140, 118}}, true));
  EXPECT_EQ(labels.taken().size(), before + 1);
  // One wider than the picture has no place at all.
  EXPECT_FALSE(labels.place(std::string(40, 'w'), 0.5, 3, {{0, 20}}, true));
}

// The prompt reads on a white photo and on a black one: under the band the
// picture is dark, and its text light against it; the picture beside the
// band is untouched.
TEST(Panel, ReadsOnALightAndADarkPhoto) {
  const std::vector<std::pair<std::string, cv::Scalar>> lines = {
      {"Zone 'lot': 3 vertices. Click to add", cv::Scalar(255, 255, 255)},
      {"that pixel sees no ground", cv::Scalar(0, 200, 255)}};
  for (const int shade : {0, 128, 255}) {
    cv::Mat photo(200, 800, CV_8UC3, cv::Scalar::all(shade));
    zoneview::draw_panel(photo, lines, {0, 0});
    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    // The band: as wide as the longer line, two lines high.
    const cv::Mat band = grey(cv::Rect(0, 0, 300, 50));
    double darkest = 0, lightest = 0;
    cv::minMaxLoc(band, &darkest, &lightest);
    EXPECT_LE(darkest, 80) << "shade " << shade;
    EXPECT_GE(lightest, 200) << "shade " << shade;
    // Most of the band is the dark ground, some of it light text.
    EXPECT_GT(cv::countNonZero(band <= 80), band.total() / 2) << "shade " << shade;
    EXPECT_GT(cv::countNonZero(band >= 180), 200) << "shade " << shade;
    EXPECT_EQ(cv::countNonZero(grey(cv::Rect(0, 120, 800, 80)) != shade), 0) << "shade " << shade;
  }
}

}  // namespace
