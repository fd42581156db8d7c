// groundcam::fit_pose from control points surveyed in world coordinates:
// latitude/longitude (GPS) or easting/northing in a projected CRS (a survey
// grid, UTM). The points are converted into a site frame and fitted there
// by groundcam::fit_pose (<groundcam/fit.h>); the camera comes back placed
// in the site, in latitude/longitude and in the CRS.
//
// The site: the one given, or one chosen from the points,
//   - latitude/longitude points: Site::local at their centroid (metres);
//   - grid points: Site::grid in their CRS with its origin at their
//     centroid (the CRS's unit).
// Ground values of the options (a held position, the distances' lengths,
// the objects' heights) are in the site frame and its unit: give the site
// when holding a position.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "groundcam/fit.h"
#include "groundcam/geo_export.h"
#include "groundcam/site.h"

namespace groundcam {

// A surveyed point seen at pixel (x, y) (product frame: y up from the
// bottom), at WGS84 latitude/longitude in degrees.
struct LatLonControlPoint {
  double x, y;
  double lat, lon;
};

// A surveyed point seen at pixel (x, y), at (E, N) in a projected CRS.
struct GridControlPoint {
  double x, y;
  double E, N;
};

struct GeoFitResult {
  FitResult fit;   // in the site frame of `site`
  Site site;
  LatLon camera;   // the point on the ground below the camera
  // The same point in the points' CRS (grid points), or in the site's CRS
  // (latitude/longitude points: the site frame itself for a local site).
  std::pair<double, double> camera_crs;
};

// Fits the camera to control points in latitude/longitude.
// Throws std::invalid_argument naming the point for a latitude outside
// [-90, 90], a longitude outside [-180, 180] or a value that is not finite;
// when there are no points and no site (nothing to place the site by); for
// a point that has no position in the given site; and as fit_pose throws
// (FitFailed for a fit that gives no trustworthy camera).
GROUNDCAM_GEO_EXPORT GeoFitResult fit_pose_wgs84(const Intrinsics& intrinsics,
                                                 std::span<const LatLonControlPoint> points,
                                                 const FitOptions& options = {},
                                                 const std::optional<Site>& site = {});

// Fits the camera to control points at (E, N) in the projected CRS `crs`.
// Throws std::invalid_argument as Site::grid does for `crs`, naming the
// point for a value that is not finite or a point without a position in a
// given site, and as fit_pose_wgs84 does otherwise.
GROUNDCAM_GEO_EXPORT GeoFitResult fit_pose_grid(const Intrinsics& intrinsics,
                                                std::span<const GridControlPoint> points,
                                                std::string_view crs,
                                                const FitOptions& options = {},
                                                const std::optional<Site>& site = {});

}  // namespace groundcam
