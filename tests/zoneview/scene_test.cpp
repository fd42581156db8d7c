// The bundled sample scene is what the renderer draws from the current
// library; regenerate it with `cmake --build --preset release --target
// sample-scene` when the camera model changes on purpose.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "process.h"
#include "zoneview_support.h"

namespace {

using namespace zoneview_test;

TEST(SampleScene, CommittedPictureIsWhatTheRendererDraws) {
  Scratch scratch;
  const std::string fresh = scratch.path("scene.png");
  const auto o = testing_support::run({kRenderScene, fresh});
  ASSERT_EQ(o.status, 0) << o.err;
  const cv::Mat committed = cv::imread(kSampleScene);
  const cv::Mat rendered = cv::imread(fresh);
  ASSERT_EQ(committed.size(), cv::Size(1280, 960));
  ASSERT_EQ(rendered.size(), committed.size());
  cv::Mat differs;
  cv::compare(rendered.reshape(1), committed.reshape(1), differs, cv::CMP_NE);
  EXPECT_EQ(cv::countNonZero(differs), 0)
      << "data/sample-scene.png is stale: rebuild the target sample-scene";
}

}  // namespace
