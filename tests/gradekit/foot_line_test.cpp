// Properties that hold for any camera; run with the worked-example camera
// (square pixels) and with one of non-square pixels and an off-centre
// principal point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "gradekit/gradekit.h"
#include "groundcam/groundcam.h"
#include "model/model.h"

namespace {

TEST(LoadedAngles, AreThoseOfTheCalibrationFile) {
  const char* file = std::getenv(Model::kCalibrationVariable);
  ASSERT_NE(file, nullptr);
  const Model expected = Model::from_file(file);
  EXPECT_EQ(gradekit::alpha, expected.alpha);
  EXPECT_EQ(gradekit::beta, expected.beta);
  EXPECT_EQ(gradekit::model.alpha, expected.alpha);
  EXPECT_EQ(gradekit::model.beta, expected.beta);
  // Its own instance, from the same provider as groundcam's.
  EXPECT_NE(&gradekit::model, &groundcam::model);
  EXPECT_EQ(gradekit::model.u0, groundcam::u0);
  EXPECT_EQ(gradekit::model.H, groundcam::H);
}

// The image of the ground line from O through the point seen at pixel P is
// the line through P with pixel slope k * dx / dy; it also passes through
// the image of O, pixel (u0, v0 - f / (dy * tan(seta))), far below the frame.
TEST(FootLine, PassesThroughTheImageOfTheFootPoint) {
  const double a = groundcam::alpha, b = groundcam::beta;
  const double ta = std::tan(a), tb = std::tan(b);
  const double seta = std::atan(1 / std::sqrt(tb * tb + 1 / (ta * ta)));
  const double foot_x = groundcam::u0;
  const double foot_y = groundcam::v0 - groundcam::f / (groundcam::dy * std::tan(seta));
  for (double x : {0.0, 200.0, 612.0, 640.0, 900.0, 1280.0}) {
    for (double y : {0.0, 300.0, 480.0, 700.0, 960.0}) {
      SCOPED_TRACE(testing::Message() << "pixel (" << x << ", " << y << ")");
      const double k = gradekit::get_k(a, b, x, y) * groundcam::dx / groundcam::dy;
      // Distance of the foot image from the line through (x, y) of slope k.
      const double off = std::fabs(k * (foot_x - x) - (foot_y - y)) / std::hypot(1.0, k);
      EXPECT_LT(off, 1e-9 * std::hypot(foot_x - x, foot_y - y));
    }
  }
}

}  // namespace
