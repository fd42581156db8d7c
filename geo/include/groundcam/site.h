// groundcam::Site: the tie between a camera's site frame and the world.
//
// A Camera gives and takes ground points (Xw, Yw) in its site frame. A Site
// says where that frame lies on the Earth, in one of two forms:
//
//   Local   Site::local(lat, lon): the site frame is a transverse Mercator
//           projection of the WGS84 ellipsoid centred on that point, scale
//           1 on its central meridian: metres, +Xw east, +Yw north (grid
//           north, the central meridian's direction: true north at the
//           origin). Its scale departs from 1 by (d / 6400 km)^2 / 2 at a
//           distance d east or west of the origin (under 1e-6 within
//           9 km), so ground distances within a site are true distances.
//           Calibration file:  site_origin = LAT, LON
//   Grid    Site::grid(crs, E0, N0): the site frame is a projected
//           coordinate reference system that PROJ understands ("EPSG:32632",
//           a PROJ string, WKT), shifted: Xw = E - E0, Yw = N - N0, in that
//           CRS's unit (a survey keeps its grid and its unit).
//           Calibration file:  site_crs = EPSG:32632
//                              site_crs_origin = E0, N0
//
// Conversions run between the site frame, WGS84 latitude/longitude
// (degrees) and any CRS PROJ understands, one point at a time or in
// batches. A CRS's coordinates are always taken and given east first
// (easting then northing; for a geographic CRS longitude then latitude),
// the order GIS programs show, whatever order the CRS's definition lists
// its axes in. Only the horizontal position is converted: the ground is the
// ellipsoid's surface, heights are left out.
//
// Failures: a Site that cannot be made is refused when it is built
// (std::invalid_argument naming the value and saying what to give instead).
// A point that has no answer (not finite, a latitude outside [-90, 90] or
// longitude outside [-180, 180], outside the region where the projection
// is defined) makes the scalar conversions throw std::domain_error naming
// the point and the reason; the batches give NaN for that element and never
// throw for one.
//
// Threads: a Site is an immutable value; any number of threads may share
// one and convert at once without a lock. (PROJ's objects are not safe to
// share between threads: each conversion borrows a PROJ context and
// transformation of its own from a pool that the Site and its copies share,
// created on first need and kept for the next conversion.)
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "groundcam/geo_export.h"
#include "model/model.h"

namespace groundcam {

struct GroundExtent;

// A position on the WGS84 ellipsoid, degrees.
struct LatLon {
  double lat;
  double lon;
};

namespace detail {
struct SitePool;
}

class GROUNDCAM_GEO_EXPORT Site {
 public:
  // The local form, centred on (lat, lon), WGS84 degrees.
  // Throws std::invalid_argument naming the value when the latitude is not
  // in (-90, 90) (a site at a pole has no east and north: give a polar
  // projection with Site::grid) or the longitude not in [-180, 180].
  static Site local(double lat, double lon);

  // The grid form: the projected CRS `crs` ("EPSG:32632", "+proj=utm
  // +zone=32 +datum=WGS84" -- "+type=crs" is added to a PROJ string
  // without it --, WKT, PROJJSON), site origin at (E0, N0) in it.
  // Throws std::invalid_argument naming the value when PROJ does not
  // understand `crs` (PROJ's own reason quoted), the CRS is not projected
  // (a geographic CRS in degrees, a geocentric or vertical one), its axes do
  // not point east and north (a westing/southing grid), E0 or N0 is not
  // finite, or (E0, N0) has no latitude/longitude in it.
  static Site grid(std::string_view crs, double E0, double N0);

  // The Site of a calibration's site keys (<model/model.h>), none when it
  // has none. Throws std::invalid_argument as local() and grid() do (their
  // messages name the key).
  static std::optional<Site> of_calibration(const ::Calibration& c);

  // Sets the site keys of `c` to this site (and clears the other form's).
  void write_to(::Calibration& c) const;

  bool is_local() const;

  // Local form: the origin as given. Grid form: the latitude/longitude of
  // (E0, N0).
  LatLon origin() const;

  // The site CRS's definition: the grid form's as given, the local form's
  // PROJ string ("+proj=tmerc +lat_0=... +lon_0=... +k=1 ... +type=crs").
  const std::string& crs() const;

  // (E0, N0) of the grid form; (0, 0) for the local form.
  std::pair<double, double> crs_origin() const;

  // The unit of the site frame: "metre", or the grid's ("US survey foot").
  const std::string& unit() const;

  // The site CRS as WKT on one line, for a GIS file's projection: WKT2:2019
  // (a GeoTIFF through GDAL), or ESRI's WKT1 (a .prj beside a world file):
  // the grid's CRS, or the local projection.
  // Throws std::invalid_argument when the CRS has no WKT of that kind.
  enum class Wkt { wkt2, esri };
  std::string wkt(Wkt flavour = Wkt::wkt2) const;

  // The calibration file lines of this site, each ending in a newline:
  // "site_origin = LAT, LON\n" or "site_crs = CRS\nsite_crs_origin = E0,
  // N0\n", numbers in their shortest exact form. The CRS is written on one
  // line (line breaks of a WKT joined by spaces).
  std::string to_text() const;

  // ---- One point ---------------------------------------------------------
  // Throw std::domain_error naming the point and the reason where it has no
  // answer (see Failures); the CRS ones throw std::invalid_argument as
  // grid() does for a `crs` that PROJ does not understand.
  LatLon to_wgs84(double Xw, double Yw) const;
  std::pair<double, double> from_wgs84(double lat, double lon) const;
  // (E, N) in `crs` (any CRS, east first) of the site point, and back.
  std::pair<double, double> to_crs(std::string_view crs, double Xw, double Yw) const;
  std::pair<double, double> from_crs(std::string_view crs, double E, double N) const;

  // ---- Batches -----------------------------------------------------------
  // Element i of the outputs is what the one-point conversion gives for
  // element i of the inputs, NaN in both where that one throws
  // std::domain_error. threads: how many threads share the work (0: one
  // for every CPU the process may run on; small batches stay on the
  // calling thread); the results do not depend on it. Outputs may be the inputs (converted in place).
  // Throw std::invalid_argument when the four lengths differ, or for a bad
  // `crs` as above.
  void to_wgs84(std::span<const double> Xw, std::span<const double> Yw,
                std::span<double> lat, std::span<double> lon, unsigned threads = 0) const;
  void from_wgs84(std::span<const double> lat, std::span<const double> lon,
                  std::span<double> Xw, std::span<double> Yw, unsigned threads = 0) const;
  void to_crs(std::string_view crs, std::span<const double> Xw, std::span<const double> Yw,
              std::span<double> E, std::span<double> N, unsigned threads = 0) const;
  void from_crs(std::string_view crs, std::span<const double> E, std::span<const double> N,
                std::span<double> Xw, std::span<double> Yw, unsigned threads = 0) const;

  // ---- Maps --------------------------------------------------------------
  // The GDAL geotransform of a top view of `extent` at `resolution` (the
  // view of groundcam::top_view_maps): its pixel (column c, row r, corner
  // at (0, 0)) lies at E = g[0] + c g[1] + r g[2], N = g[3] + c g[4] +
  // r g[5] in the site CRS (wkt()), north up: {xmin + E0, resolution, 0,
  // ymax + N0, 0, -resolution}.
  // Throws std::invalid_argument naming the value when the extent is not
  // finite or empty, or the resolution not a positive finite number.
  std::array<double, 6> geotransform(const GroundExtent& extent, double resolution) const;

  // Same form, origin and CRS definition.
  bool operator==(const Site& other) const;

 private:
  Site() = default;
  bool local_ = true;
  double lat0_ = 0, lon0_ = 0;  // the origin's latitude and longitude
  double e0_ = 0, n0_ = 0;      // the grid form's origin
  std::string crs_;             // the site CRS's definition
  std::string unit_;
  std::shared_ptr<detail::SitePool> pool_;
};

}  // namespace groundcam
