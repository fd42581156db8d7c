// The map part of groundcam-calibrate (control points as lat,lon or E,N,
// --crs, --site-origin, --geojson, a calibration file with a site) lives in
// a module of its own with the geo library: PROJ and its chain (some 70
// shared libraries) come with it, so a run in the site frame starts without
// them. The run module holds a site only through MapSite.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "calibrate.h"

namespace calibrate {

// A site on the map (groundcam::Site), made by the map module; immutable.
class MapSite {
 public:
  virtual ~MapSite() = default;
  // The site frame's ground unit.
  virtual std::string unit() const = 0;
  // The report's block "on the map": the site, where its origin came from
  // (`origin`), the camera's point below it in WGS84 and, with `crs`, in it.
  virtual std::string report(const std::string& origin, const groundcam::Camera& camera,
                             const std::optional<std::string>& crs) const = 0;
  // The fit on the map as a GeoJSON FeatureCollection: the camera (and its
  // 2-sigma position ellipse when the position is fitted), each point of
  // `table` (in the site frame) and its residual on the ground. Throws
  // std::invalid_argument for what GeoJSON cannot hold.
  virtual std::string geojson(const PointsTable& table, const groundcam::FitResult& fit) const = 0;
  // calibration_text with this site's keys (its unit when `unit` is empty).
  virtual std::string calibration_text(const groundcam::Camera& camera, const std::string& comment,
                                       const std::string& unit) const = 0;
};

// What the module offers.
struct MapPart {
  // "" when PROJ knows `crs`, else its reason (a usage error). A CRS known
  // but not defined at the site origin passes: the points say more.
  std::string (*crs_problem)(const std::string& crs);
  // The local site at latitude, longitude `lat`, `lon` (degrees).
  std::shared_ptr<const MapSite> (*local_site)(double lat, double lon);
  // The fit of `table`'s lat,lon points (or E,N in `crs`) in `site`, or, when
  // none is given, in a site at their centroid, stored in `site`; then the
  // table's points are put into the site frame. Throws as groundcam's
  // fit_pose_wgs84 and fit_pose_grid do (groundcam::FitFailed,
  // std::invalid_argument, std::domain_error).
  groundcam::FitResult (*fit)(const groundcam::Intrinsics& in, PointsTable& table,
                              const std::optional<std::string>& crs,
                              const groundcam::FitOptions& options,
                              std::shared_ptr<const MapSite>& site);
};

inline constexpr const char* kMapModule = "groundcam-calibrate-map.so";
inline constexpr const char* kMapEntry = "groundcam_calibrate_map";
// The module's entry: its MapPart, which lives as long as the process.
using MapEntry = const MapPart* (*)();

}  // namespace calibrate
