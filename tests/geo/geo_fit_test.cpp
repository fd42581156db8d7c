// The pose fit from world coordinates: a synthetic camera standing at a
// real place, its control points surveyed in latitude/longitude or in UTM,
// fitted back onto the map.
#include <groundcam/geo_fit.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using groundcam::Camera;
using groundcam::GridControlPoint;
using groundcam::LatLon;
using groundcam::LatLonControlPoint;
using groundcam::Site;

const groundcam::Intrinsics kIntrinsics{640, 480, 6, 0.003, 0.003, 1280, 960};
const groundcam::Pose kPose{8, 0.45, 0.7, 3, -4};  // metres, radians

// The pixels of a 5 x 4 grid over the frame and the ground points they see
// from the camera in the site frame of `truth`.
struct Seen {
  std::vector<double> x, y, X, Y;
};

Seen seen_by(const Camera& camera) {
  Seen s;
  for (double px : {100.0, 400.0, 640.0, 900.0, 1180.0}) {
    for (double py : {60.0, 200.0, 330.0, 450.0}) {
      const auto [X, Y] = camera.ground_point_checked(px, py);
      s.x.push_back(px);
      s.y.push_back(py);
      s.X.push_back(X);
      s.Y.push_back(Y);
    }
  }
  return s;
}

TEST(GeoFit, LatLonPointsGiveTheCameraWithin1e7Degrees) {
  // A camera at the Puerta del Sol, Madrid, in a local frame of its own.
  const Site truth = Site::local(40.41689, -3.70348);
  const Camera camera = Camera::from_pose(kIntrinsics, kPose);
  const Seen s = seen_by(camera);
  std::vector<LatLonControlPoint> points;
  for (std::size_t i = 0; i < s.x.size(); ++i) {
    const LatLon p = truth.to_wgs84(s.X[i], s.Y[i]);
    points.push_back({s.x[i], s.y[i], p.lat, p.lon});
  }
  const LatLon foot = truth.to_wgs84(kPose.x0, kPose.y0);

  const groundcam::GeoFitResult r = groundcam::fit_pose_wgs84(kIntrinsics, points);
  EXPECT_NEAR(r.camera.lat, foot.lat, 1e-7);
  EXPECT_NEAR(r.camera.lon, foot.lon, 1e-7);
  EXPECT_NEAR(r.fit.camera.pose().height, kPose.height, 1e-6);
  EXPECT_LT(r.fit.rms, 1e-6);
  // The chosen site: local, at the points' centroid (the fitted frame's
  // origin lies among the points, not below the camera).
  EXPECT_TRUE(r.site.is_local());
  double lat = 0, lon = 0;
  for (const auto& p : points) {
    lat += p.lat / static_cast<double>(points.size());
    lon += p.lon / static_cast<double>(points.size());
  }
  EXPECT_NEAR(r.site.origin().lat, lat, 1e-12);
  EXPECT_NEAR(r.site.origin().lon, lon, 1e-12);
  const auto [cx, cy] = r.camera_crs;
  EXPECT_EQ(cx, r.fit.camera.pose().x0);
  EXPECT_EQ(cy, r.fit.camera.pose().y0);

  // The same points fitted in a given UTM site: the camera at the same
  // place, its height in the grid's scaled metres.
  const Site utm = Site::grid("EPSG:32630", 440000, 4474000);
  const auto u = groundcam::fit_pose_wgs84(kIntrinsics, points, {}, utm);
  EXPECT_NEAR(u.camera.lat, foot.lat, 1e-7);
  EXPECT_NEAR(u.camera.lon, foot.lon, 1e-7);
  EXPECT_TRUE(u.site == utm);
}

TEST(GeoFit, UtmPointsGiveTheCameraWithin1e7Degrees) {
  const Site truth = Site::grid("EPSG:32630", 440300, 4474200);
  const Camera camera = Camera::from_pose(kIntrinsics, kPose);
  const Seen s = seen_by(camera);
  std::vector<GridControlPoint> points;
  for (std::size_t i = 0; i < s.x.size(); ++i) {
    points.push_back({s.x[i], s.y[i], s.X[i] + 440300, s.Y[i] + 4474200});
  }
  const LatLon foot = truth.to_wgs84(kPose.x0, kPose.y0);
  const auto r = groundcam::fit_pose_grid(kIntrinsics, points, "EPSG:32630");
  EXPECT_NEAR(r.camera.lat, foot.lat, 1e-7);
  EXPECT_NEAR(r.camera.lon, foot.lon, 1e-7);
  EXPECT_NEAR(r.camera_crs.first, 440300 + kPose.x0, 1e-5);
  EXPECT_NEAR(r.camera_crs.second, 4474200 + kPose.y0, 1e-5);
  EXPECT_FALSE(r.site.is_local());
  EXPECT_EQ(r.site.crs(), "EPSG:32630");
  EXPECT_NEAR(r.fit.camera.pose().height, kPose.height, 1e-6);
  EXPECT_NEAR(r.fit.camera.pose().bearing, kPose.bearing, 1e-9);
}

TEST(GeoFit, Refusals) {
  const std::vector<LatLonControlPoint> bad_lat{{1, 2, 91, 0}, {3, 4, 0, 0}, {5, 6, 0, 1}};
  EXPECT_THROW(groundcam::fit_pose_wgs84(kIntrinsics, bad_lat), std::invalid_argument);
  try {
    groundcam::fit_pose_wgs84(kIntrinsics, bad_lat);
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("control point 1: latitude 91"), std::string::npos)
        << e.what();
  }
  EXPECT_THROW(groundcam::fit_pose_wgs84(kIntrinsics, {}), std::invalid_argument);
  const std::vector<GridControlPoint> grid{{1, 2, 0, 0}, {3, 4, 1, 0}, {5, 6, 0, 1}};
  EXPECT_THROW(groundcam::fit_pose_grid(kIntrinsics, grid, "EPSG:4326"), std::invalid_argument);
  EXPECT_THROW(groundcam::fit_pose_grid(kIntrinsics, grid, "nonsense"), std::invalid_argument);
}

}  // namespace
