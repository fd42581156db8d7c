// GeoJSON in and out: zones drawn in a GIS read into the site frame, and
// what the camera sees written back for a map.
//
// GeoJSON is WGS84 longitude/latitude in degrees, longitude first; a Site
// converts between it and the site frame. Reading takes a FeatureCollection
// (or a single Feature, or a bare geometry) of Polygon and MultiPolygon
// features; writing gives a FeatureCollection of points, line strings and
// polygons, exterior rings counterclockwise, one feature per line,
// coordinates rounded to 1e-9 degrees (a tenth of a millimetre).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "groundcam/geo_export.h"
#include "groundcam/site.h"
#include "groundcam/zones.h"

namespace groundcam {

// ---- Reading zones -----------------------------------------------------------

// A zone of a GeoJSON file: the polygon in the site frame (the ring's
// repeated last position and repeated consecutive positions dropped) with
// its name, and its colour as the file gives it.
struct MapZone {
  Zone zone;
  std::string colour;  // the "colour" property, else "stroke", else empty
};

// The most positions (vertices) a zone file may hold in all, and the deepest
// nesting of its arrays and objects: beyond these a file is refused before
// it is held in memory, so any file is read in bounded time and memory.
inline constexpr std::size_t kGeoJsonMaxPositions = 200000;
inline constexpr std::size_t kGeoJsonMaxDepth = 64;
// The largest zone file read, bytes.
inline constexpr std::size_t kGeoJsonMaxBytes = std::size_t{64} << 20;

// The zones of GeoJSON text, in the site frame of `site`; `source` names the
// text in messages. Each Polygon is a zone named by the feature's "name"
// property (a string, or a number as written; "zone N" for the N-th feature
// without one); the polygons of a MultiPolygon of k > 1 parts are the zones
// "NAME (1)" to "NAME (k)". A third coordinate (altitude) is ignored.
// Throws std::invalid_argument, one line naming `source`, the feature (its
// number and name) and the fault, for: text that is not JSON (with the line
// and column); JSON that is not GeoJSON (no "type", no "features" list, a
// feature without "geometry"); a geometry other than Polygon or
// MultiPolygon; a polygon with holes (inner rings: zones have none -- split
// the zone around the hole); a ring with fewer than 4 positions or not
// closed; a position that is not 2 or 3 finite numbers, or whose longitude
// is outside [-180, 180] or latitude outside [-90, 90]; a "colour" or
// "stroke" that is not a string; a ring that is not a simple polygon (as
// groundcam::Zone refuses it); more than kGeoJsonMaxPositions positions,
// nesting deeper than kGeoJsonMaxDepth, or more than kGeoJsonMaxBytes.
GROUNDCAM_GEO_EXPORT std::vector<MapZone> read_geojson_zones(std::string_view text,
                                                             const Site& site,
                                                             std::string_view source);

// The same of the file at `path`. Throws std::runtime_error naming the file
// when it cannot be read (or is not a regular file or larger than
// kGeoJsonMaxBytes); then as above.
GROUNDCAM_GEO_EXPORT std::vector<MapZone> read_geojson_zones_file(const std::string& path,
                                                                  const Site& site);

// ---- Writing features ------------------------------------------------------

// A property value: text, a number (written as null when not finite: JSON
// has no NaN), a truth value, or null.
using PropertyValue = std::variant<std::string, double, bool, std::nullptr_t>;

// A feature on the ground, in the site frame.
struct MapFeature {
  enum class Kind { point, line_string, polygon };
  Kind kind = Kind::point;
  // point: one; line string: two or more; polygon: the outer ring, three or
  // more vertices, not repeated at the end (the writer closes it).
  std::vector<GroundPoint> points;
  std::vector<std::pair<std::string, PropertyValue>> properties;  // written in this order
};

// The GeoJSON FeatureCollection of `features`, their site points converted
// to longitude/latitude by `site`.
// Throws std::invalid_argument naming the feature (its number) when it has
// the wrong number of points for its kind, a point has no latitude/longitude
// (not finite, or outside the projection's domain), or two properties share
// a name.
GROUNDCAM_GEO_EXPORT std::string write_geojson(std::span<const MapFeature> features,
                                               const Site& site);

}  // namespace groundcam
