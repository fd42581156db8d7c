// The pose fit from world coordinates: into a site frame, fit_pose there,
// the camera back onto the map.
#include "groundcam/geo_fit.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "error_text.h"

namespace groundcam {
namespace {

using groundcam_internal::num;

// Counts from 1 for the reader: index 0 is "control point 1".
std::string point_name(std::size_t i) { return "control point " + std::to_string(i + 1); }

// The site's ground points of the converted coordinates, the fit, and the
// camera placed on the map; `crs` the CRS of grid points (empty for
// latitude/longitude points).
GeoFitResult fit_in_site(const Intrinsics& intrinsics, std::span<const double> x,
                         std::span<const double> y, std::span<const double> X,
                         std::span<const double> Y, const FitOptions& options, Site site,
                         std::string_view crs) {
  std::vector<ControlPoint> points(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) points[i] = {x[i], y[i], X[i], Y[i]};
  FitResult fit = fit_pose(intrinsics, points, options);
  // Taken before fit is moved into the result below; the conversions that follow work from this
  // copy. to_wgs84 is the scalar form, so a fitted position outside the projection's domain throws
  // std::domain_error instead of coming back as NaN.
  const Pose pose = fit.camera.pose();
  const LatLon camera = site.to_wgs84(pose.x0, pose.y0);
  std::pair<double, double> in_crs;
  // fit_pose_wgs84 passes an empty crs to get the site's own CRS, where undoing the site's shift
  // is enough: x0 = 12 with E0 = 500000 gives 500012. A local site's origin is (0, 0), so its
  // values stay as they are.
  if (crs.empty()) {
    const auto [e0, n0] = site.crs_origin();
    in_crs = {pose.x0 + e0, pose.y0 + n0};
  } else {
    // Goes through the points' CRS, since a site given by the caller may be defined in a different
    // one.
    in_crs = site.to_crs(crs, pose.x0, pose.y0);
  }
  return GeoFitResult{std::move(fit), std::move(site), camera, in_crs};
}

// Has to run before a centroid is taken, which divides by n. No points with a site given passes
// here and is left to fit_pose.
void no_points_without_site(std::size_t n, const std::optional<Site>& site) {
  if (n == 0 && !site) {
    throw std::invalid_argument(
        "no control points to place the site by: give the site, or control points");
  }
}

// Each site point of the batch must exist: name the first that does not.
template <class Describe>
void all_converted(std::span<const double> X, const Describe& describe) {
  // Testing X is enough, because the batch conversions put NaN in both outputs of an element that
  // fails.
  for (std::size_t i = 0; i < X.size(); ++i) {
    if (std::isnan(X[i])) {
      throw std::invalid_argument(point_name(i) + " " + describe(i) +
                                  " has no position in the site");
    }
  }
}

}  // namespace

GeoFitResult fit_pose_wgs84(const Intrinsics& intrinsics,
                            std::span<const LatLonControlPoint> points,
                            const FitOptions& options, const std::optional<Site>& site) {
  no_points_without_site(points.size(), site);
  const std::size_t n = points.size();
  std::vector<double> x(n), y(n), lat(n), lon(n);
  for (std::size_t i = 0; i < n; ++i) {
    const LatLonControlPoint& p = points[i];
    // The finite test is needed beside the range: NaN compares false with both bounds and would
    // slip through.
    if (!std::isfinite(p.lat) || p.lat < -90 || p.lat > 90) {
      throw std::invalid_argument(point_name(i) + ": latitude " + num(p.lat) +
                                  " is not in [-90, 90] degrees");
    }
    if (!std::isfinite(p.lon) || p.lon < -180 || p.lon > 180) {
      throw std::invalid_argument(point_name(i) + ": longitude " + num(p.lon) +
                                  " is not in [-180, 180] degrees");
    }
    x[i] = p.x;
    y[i] = p.y;
    lat[i] = p.lat;
    lon[i] = p.lon;
  }
  // A given site is copied, so the result owns its own; otherwise n is at least 1 here and lon[0]
  // exists.
  Site s = [&] {
    if (site) return *site;
    // The centroid, longitudes taken about the first one so that points on
    // both sides of the antimeridian average to a point between them.
    double sum_lat = 0, sum_dlon = 0;
    // Each longitude is added as its shortest signed difference from the first. For 179 and -177
    // the differences are 0 and 4 (not -356), their mean is 2, and 179 + 2 = 181 is wrapped to
    // -179 below; a plain mean would give 1, on the other side of the Earth.
    for (std::size_t i = 0; i < n; ++i) {
      sum_lat += lat[i];
      sum_dlon += std::remainder(lon[i] - lon[0], 360.0);
    }
    const double clat = sum_lat / static_cast<double>(n);
    const double clon = std::remainder(lon[0] + sum_dlon / static_cast<double>(n), 360.0);
    try {
      return Site::local(clat, clon);
    } catch (const std::invalid_argument& e) {
      // Site::local refuses a latitude of 90 or -90, which points at a pole can average to. The
      // prefix tells the user that the refused value was derived from the points, not typed in.
      throw std::invalid_argument(std::string("the control points' centroid cannot be a site: ") +
                                  e.what());
    }
  }();
  std::vector<double> X(n), Y(n);
  // The batch form marks a failing element with NaN instead of throwing, which lets all_converted
  // name the point by its number and coordinates.
  s.from_wgs84(lat, lon, X, Y);
  all_converted(X, [&](std::size_t i) {
    return "(latitude " + num(lat[i]) + ", longitude " + num(lon[i]) + ")";
  });
  return fit_in_site(intrinsics, x, y, X, Y, options, std::move(s), {});
}

GeoFitResult fit_pose_grid(const Intrinsics& intrinsics,
                           std::span<const GridControlPoint> points, std::string_view crs,
                           const FitOptions& options, const std::optional<Site>& site) {
  no_points_without_site(points.size(), site);
  const std::size_t n = points.size();
  std::vector<double> x(n), y(n), E(n), N(n);
  double sum_e = 0, sum_n = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const GridControlPoint& p = points[i];
    // Checked before the sums, as one NaN or infinity would spoil the centroid for all points.
    if (!std::isfinite(p.E) || !std::isfinite(p.N)) {
      throw std::invalid_argument(point_name(i) + ": (E, N) = (" + num(p.E) + ", " + num(p.N) +
                                  ") is not finite");
    }
    x[i] = p.x;
    y[i] = p.y;
    E[i] = p.E;
    N[i] = p.N;
    sum_e += p.E;
    sum_n += p.N;
  }
  // The division is reached with n > 0, thanks to no_points_without_site.
  Site s = site ? *site
                : Site::grid(crs, sum_e / static_cast<double>(n), sum_n / static_cast<double>(n));
  std::vector<double> X(n), Y(n);
  // Converts from the points' CRS even when the given site uses another; for the site made above
  // it amounts to subtracting the centroid.
  s.from_crs(crs, E, N, X, Y);
  all_converted(X, [&](std::size_t i) { return "(" + num(E[i]) + ", " + num(N[i]) + ")"; });
  return fit_in_site(intrinsics, x, y, X, Y, options, std::move(s), crs);
}

}  // namespace groundcam
