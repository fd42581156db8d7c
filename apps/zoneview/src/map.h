// zoneview on the map: the camera's site, GeoJSON zone files, the GeoJSON of
// what the camera sees, extents given in another CRS, and the files that
// place a top view in a GIS (a GeoTIFF, or a world file and .prj beside a
// picture).
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/site.h"
#include "measurement.h"
#include "options.h"
#include "topview.h"
#include "zone_file.h"

namespace zoneview {

// The site of the calibration file zoneview took its camera from (as
// load_camera read it; `source` names it), none for a file without site
// keys and for the built-in reference camera. Throws std::invalid_argument
// naming the file when its site keys make no site.
std::optional<groundcam::Site> load_site(const std::optional<Calibration>& file,
                                         const std::string& source);

// The one line for a camera without a site where one is needed; `what`
// says what needed it ("--geojson").
std::string no_site_message(const std::string& what);

// Whether the zone file at `path` is GeoJSON: a name ending in .geojson or
// .json (any case), or text whose first character (after a byte-order mark
// and blanks) is '{'.
bool is_geojson_file(const std::string& path);

// The zones of the GeoJSON file at `path` in the frame of `site`, each in
// its "colour" (or "stroke") when it has one (a zone file's colour: a name
// or #rrggbb), else in the next colour of a fixed cycle. Throws
// ZoneFileError "PATH: ..." as groundcam::read_geojson_zones_file refuses
// the file, and for a colour that is not a zone file's colour; for a file
// with no zone at all unless `allow_empty`.
std::vector<StyledZone> read_geojson_zone_file(const std::string& path,
                                               const groundcam::Site& site,
                                               bool allow_empty = false);

// The GeoJSON zone file text `text` (empty for a new file) with `zone`
// added as the last feature of its FeatureCollection (a file holding a
// single Feature or a bare geometry becomes a collection of it and the
// zone): a Polygon in longitude/latitude through `site`, its ring
// counterclockwise and closed, each coordinate in its shortest form that
// reads back the same, properties "name" and "colour". The other features
// keep their values; the text is laid out afresh, one feature a line.
// The new text is then read as the zone file reader reads it
// (read_geojson_zones under the name `source`). Throws ZoneFileError
// "SOURCE: problem" for text that is not GeoJSON, a name the file holds
// already, a vertex without a latitude/longitude, and what the reader
// refuses.
std::string append_geojson_zone(std::string_view text, const groundcam::Zone& zone,
                                const std::string& colour, const groundcam::Site& site,
                                const std::string& source);

// The site frame's box around the four corners of `extent` (XMIN, XMAX,
// YMIN, YMAX in `crs`, east first: longitudes then latitudes for
// EPSG:4326). Throws std::invalid_argument naming the CRS or the corner
// when PROJ does not know the CRS or a corner has no site position.
std::array<double, 4> extent_in_site(const groundcam::Site& site, const std::string& crs,
                                     const std::array<double, 4>& extent);

// The GeoJSON FeatureCollection of the camera's position, the ground its
// frame sees (visible_ground, cut at kFarDepression), the zones, the ground
// points of the queries that see ground, and what was measured in the
// window (points; distances as lines; heights at their foot), in that order.
std::string map_geojson(const groundcam::Camera& camera, const groundcam::Site& site,
                        const std::vector<StyledZone>& zones, const std::vector<Query>& queries,
                        const std::vector<Measurement>& measured = {});

// Writes map_geojson to `path`, whole or not at all. Throws std::exception
// "cannot write the GeoJSON 'PATH': reason".
void write_map_geojson(const std::string& path, const groundcam::Camera& camera,
                       const groundcam::Site& site, const std::vector<StyledZone>& zones,
                       const std::vector<Query>& queries,
                       const std::vector<Measurement>& measured = {});

// Whether `path` names a TIFF (.tif, .tiff in any case).
bool is_tiff(const std::string& path);

// Writes `image` (8-bit BGR, the top view of `frame`) to `path` as a
// GeoTIFF (RGB, deflate) in the site CRS (Site::wkt), its geotransform
// Site::geotransform of the frame: whole or not at all. Throws
// std::exception with the reason.
void write_geotiff(const std::string& path, const cv::Mat& image, const groundcam::Site& site,
                   const TopViewFrame& frame);

// The world file beside the picture `path` (its extension's first and last
// letters and 'w': .pgw for .png, .jgw for .jpg, .tfw for .tif; .wld when it
// has none) and its .prj.
std::string world_file_path(const std::string& path);
std::string prj_path(const std::string& path);

// Writes the world file and the .prj (ESRI WKT) of the top view `frame`
// beside `path`. Throws std::exception "cannot write ... 'PATH': reason".
void write_world_file(const std::string& path, const groundcam::Site& site,
                      const TopViewFrame& frame);

}  // namespace zoneview
