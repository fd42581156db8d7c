/*
 * Ties the ground plane to real-world coordinates through a groundcam::Site, which load_site makes
 * from the calibration and the other functions take as an argument. Zones are read from GeoJSON
 * into ground coordinates with a colour, or appended to the text of a zone file; camera, zones,
 * queries and measurements leave as one list of features. For top views, an extent in another CRS
 * is brought into the site frame, and two small text files place the picture. No mutable state is
 * shared. The writers build each text in full before handing it to apps::write_file_atomically.
 */
#include "map.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/temporary_file.h"
#include "error_text.h"
#include "groundcam/geojson.h"
#include "groundcam/top_view.h"
#include "groundcam/zones.h"
#include "model/model.h"
#include "zone_drawing.h"

#include <nlohmann/json.hpp>

namespace zoneview {
namespace {

using groundcam_internal::num;  // shortest text that reads back the same

std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, and a plain char may be negative
  // for bytes above 127, hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The extension with its dot, from the last dot of the last path component: "a.tar.gz" gives
// ".gz". A dot in a directory name does not count, so "v1.2/top" gives "". A trailing dot gives
// ".", which world_file_path has to allow for.
std::string extension_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  if (dot == (slash == std::string::npos ? 0 : slash + 1)) return "";  // ".hidden"
  return path.substr(dot);
}

std::string hex_colour(const std::array<std::uint8_t, 3>& bgr) {
  static const char* hex = "0123456789abcdef";
  std::string s = "#";
  // The array holds blue, green, red, while the text wants red first, so the indexes run
  // backwards: {0, 128, 255} gives "#ff8000".
  for (const int i : {2, 1, 0}) {
    s += hex[bgr[i] >> 4];
    s += hex[bgr[i] & 15];
  }
  return s;
}

// Zones of a GIS file without a colour of their own, in turn.
constexpr const char* kCycle[] = {"red", "yellow", "cyan", "magenta", "orange", "green"};

}  // namespace

std::optional<groundcam::Site> load_site(const std::optional<Calibration>& file,
                                         const std::string& source) {
  if (!file) return std::nullopt;  // the built-in reference camera has no site
  try {
    return groundcam::Site::of_calibration(*file);
  } catch (const std::exception& e) {
    throw std::invalid_argument("calibration '" + source + "': " + e.what());
  }
}

std::string no_site_message(const std::string& what) {
  return what +
         " needs the camera on the map, and its calibration has no site: add site_origin = "
         "LAT, LON (or site_crs and site_crs_origin) to the calibration file";
}

bool is_geojson_file(const std::string& path) {
  const std::string ext = lower(extension_of(path));
  if (ext == ".geojson" || ext == ".json") return true;
  // Reached when the name does not settle it. A file that cannot be opened leaves gcount() at 0,
  // so the head is empty and the answer is false; no error is raised here. The first 256 bytes
  // decide, including any byte-order mark and blanks.
  std::ifstream in(path, std::ios::binary);
  char buf[256] = {};
  in.read(buf, sizeof buf);
  std::string_view head(buf, static_cast<std::size_t>(in.gcount()));
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  const auto first = head.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && head[first] == '{';
}

std::vector<StyledZone> read_geojson_zone_file(const std::string& path,
                                               const groundcam::Site& site, bool allow_empty) {
  std::vector<groundcam::MapZone> read;
  try {
    read = groundcam::read_geojson_zones_file(path, site);
  } catch (const std::exception& e) {
    // The library's messages name the file already.
    throw ZoneFileError(e.what());
  }
  if (read.empty() && !allow_empty) throw ZoneFileError(path + ": no zone in the file");
  std::vector<StyledZone> zones;
  std::size_t uncoloured = 0;
  for (groundcam::MapZone& z : read) {
    std::array<std::uint8_t, 3> bgr{};
    if (z.colour.empty()) {
      // The counter moves on for zones without a colour and for no others, so a coloured zone
      // between two uncoloured ones does not use up a turn. The seventh uncoloured zone is red
      // again.
      bgr = parse_colour(kCycle[uncoloured++ % std::size(kCycle)]);
    } else {
      try {
        bgr = parse_colour(z.colour);
      } catch (const std::invalid_argument& e) {
        throw ZoneFileError(path + ": zone '" + z.zone.name() + "': " + e.what());
      }
    }
    // The zone is moved out of z here, so its name must be used before this point, as the message
    // above does.
    zones.push_back({std::move(z.zone), bgr});
  }
  return zones;
}

// Works in four steps: bring the text to a FeatureCollection, check the new name against the zones
// it holds, add the new feature, then lay the text out and read it back. Nothing is written to
// disk; the caller gets the new text or a ZoneFileError.
std::string append_geojson_zone(std::string_view text, const groundcam::Zone& zone,
                                const std::string& colour, const groundcam::Site& site,
                                const std::string& source) {
  using nlohmann::json;
  json doc;
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    doc = {{"type", "FeatureCollection"}, {"features", json::array()}};
  } else {
    try {
      if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
      doc = json::parse(text);
    } catch (const json::exception& e) {
      throw ZoneFileError(source + ": not JSON (" + e.what() + ")");
    }
    const auto type = doc.is_object() ? doc.find("type") : doc.end();
    // The order of the tests matters: when doc is no object or has no "type", the iterator is
    // end() and must not be dereferenced.
    if (!doc.is_object() || type == doc.end() || !type->is_string()) {
      throw ZoneFileError(source + ": not GeoJSON (no \"type\")");
    }
    if (*type == "Feature") {
      doc = {{"type", "FeatureCollection"}, {"features", json::array({doc})}};
    } else if (*type != "FeatureCollection") {
      // Any other type is taken for a bare geometry and wrapped in a Feature. Whether it really is
      // one is not checked here but left to read_geojson_zones below.
      doc = {{"type", "FeatureCollection"},
             {"features",
              json::array({{{"type", "Feature"}, {"properties", json::object()},
                            {"geometry", doc}}})}};
    }
    // The later push_back and the layout loop rely on "features" being an array, also for a
    // collection that came in as one.
    if (!doc.contains("features") || !doc["features"].is_array()) {
      throw ZoneFileError(source + ": not GeoJSON (a FeatureCollection without a features list)");
    }
  }
  // The names the file holds already: its own reading of them.
  std::vector<groundcam::MapZone> held;
  try {
    // The document is read in its wrapped form, so one reader covers all the accepted shapes, and
    // a file that the reader refuses is reported before anything is added to it.
    held = groundcam::read_geojson_zones(doc.dump(), site, source);
  } catch (const std::exception& e) {
    throw ZoneFileError(e.what());
  }
  for (const groundcam::MapZone& z : held) {
    if (z.zone.name() == zone.name()) {
      throw ZoneFileError(source + ": zone '" + zone.name() + "' is in the file already");
    }
  }
  // Counterclockwise on the ground is counterclockwise on the map: east
  // and north are the site frame's axes there.
  std::vector<groundcam::GroundPoint> ring = zone.vertices();
  // Shoelace sum: twice the signed area, positive for a counterclockwise ring. The modulo joins
  // the last vertex to the first. The ring (0,0), (0,1), (1,1), (1,0) sums to -2, so it is
  // clockwise and gets reversed.
  double twice_area = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const auto& a = ring[i];
    const auto& b = ring[(i + 1) % ring.size()];
    twice_area += a.Xw * b.Yw - b.Xw * a.Yw;
  }
  if (twice_area < 0) std::reverse(ring.begin(), ring.end());
  json positions = json::array();
  for (const groundcam::GroundPoint& p : ring) {
    groundcam::LatLon ll{};
    try {
      ll = site.to_wgs84(p.Xw, p.Yw);
    } catch (const std::exception& e) {
      throw ZoneFileError(source + ": zone '" + zone.name() + "': vertex " + num(p.Xw) + "," +
                          num(p.Yw) + " has no latitude/longitude: " + e.what());
    }
    // GeoJSON puts longitude before latitude.
    positions.push_back(json::array({ll.lon, ll.lat}));
  }
  // A GeoJSON ring repeats its first position at the end, so a triangle is written with four
  // positions. This has to follow the reversal and the conversion, so that the copy equals the
  // first position exactly.
  positions.push_back(positions.front());
  doc["features"].push_back(
      {{"type", "Feature"},
       {"properties", {{"name", zone.name()}, {"colour", colour}}},
       {"geometry", {{"type", "Polygon"}, {"coordinates", json::array({positions})}}}});
  // One feature a line: a short file a person can still read and diff.
  std::string out = "{\"type\": \"FeatureCollection\", ";
  // Other top-level members of the file are carried over. "type" and "features" are skipped
  // because they are written by hand around this loop; copying them too would give duplicate keys.
  // Dumping the key as a JSON string quotes and escapes it.
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.key() == "type" || it.key() == "features") continue;
    out += json(it.key()).dump() + ": " + it->dump() + ", ";
  }
  out += "\"features\": [\n";
  const json& features = doc["features"];
  for (std::size_t i = 0; i < features.size(); ++i) {
    out += features[i].dump() + (i + 1 < features.size() ? ",\n" : "\n");
  }
  out += "]}\n";
  // The result of this reading is dropped; what counts is whether it throws. A zone that the
  // reader would refuse therefore fails here, before the caller can store the text.
  try {
    (void)groundcam::read_geojson_zones(out, site, source);
  } catch (const std::exception& e) {
    throw ZoneFileError(e.what());
  }
  return out;
}

std::array<double, 4> extent_in_site(const groundcam::Site& site, const std::string& crs,
                                     const std::array<double, 4>& extent) {
  // The corners run around the rectangle as (xmin, ymin), (xmax, ymin), (xmax, ymax), (xmin,
  // ymax). All four are needed: when the two frames are turned against each other, any of them can
  // hold a minimum or maximum of the box.
  const double corners[4][2] = {{extent[0], extent[2]},
                                {extent[1], extent[2]},
                                {extent[1], extent[3]},
                                {extent[0], extent[3]}};
  std::array<double, 4> box{};
  for (int i = 0; i < 4; ++i) {
    std::pair<double, double> p;
    try {
      p = site.from_crs(crs, corners[i][0], corners[i][1]);
    } catch (const std::domain_error& e) {
      throw std::invalid_argument("--extent corner (" + num(corners[i][0]) + ", " +
                                  num(corners[i][1]) + ") in " + crs + ": " + e.what());
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(std::string("--extent-crs: ") + e.what());
    }
    // The box starts at the first converted corner. Starting from the zeros would pull the origin
    // in: corners with x from 500 to 600 would give a box from 0 to 600.
    if (i == 0) box = {p.first, p.first, p.second, p.second};
    box[0] = std::min(box[0], p.first);
    box[1] = std::max(box[1], p.first);
    box[2] = std::min(box[2], p.second);
    box[3] = std::max(box[3], p.second);
  }
  return box;
}

std::string map_geojson(const groundcam::Camera& camera, const groundcam::Site& site,
                        const std::vector<StyledZone>& zones, const std::vector<Query>& queries,
                        const std::vector<Measurement>& measured) {
  using groundcam::MapFeature;
  std::vector<MapFeature> features;
  const groundcam::Pose pose = camera.pose();
  features.push_back({MapFeature::Kind::point,
                      {{pose.x0, pose.y0}},
                      {{"kind", std::string("camera")},
                       {"name", std::string("camera")},
                       {"height", pose.height}}});
  const std::vector<groundcam::GroundPoint> seen = visible_ground(camera, 0, kFarDepression);
  // Fewer than three points make no polygon, so the field of view is then left out and the other
  // features still follow.
  if (seen.size() >= 3) {
    features.push_back({MapFeature::Kind::polygon,
                        seen,
                        {{"kind", std::string("field of view")},
                         {"name", std::string("seen ground")},
                         {"far_limit", std::string("0.5 degrees below the horizontal")}}});
  }
  for (const StyledZone& z : zones) {
    const std::string colour = hex_colour(z.bgr);
    features.push_back({MapFeature::Kind::polygon,
                        z.zone.vertices(),
                        {{"kind", std::string("zone")},
                         {"name", z.zone.name()},
                         {"colour", colour},
                         {"stroke", colour}}});
  }
  if (!queries.empty()) {
    // locate takes bare zones, so the colours are dropped. The order is kept, and the indexes in
    // hits[i].zones are used on this list.
    std::vector<groundcam::Zone> plain;
    for (const auto& z : zones) plain.push_back(z.zone);
    std::vector<double> xs, ys;
    for (const Query& q : queries) {
      xs.push_back(q.x);
      ys.push_back(q.y);
    }
    const auto hits = groundcam::locate(camera, plain, xs, ys, 1);
    for (std::size_t i = 0; i < hits.size(); ++i) {
      // A query that sees no ground is skipped but keeps its number: if the second of three
      // misses, the output holds "query 1" and "query 3", which still match the order of the
      // command line.
      if (!hits[i].sees_ground) continue;
      std::string in;
      // Names of all zones hit, joined by commas; a point outside every zone gets an empty string.
      for (const std::size_t k : hits[i].zones) in += (in.empty() ? "" : ",") + plain[k].name();
      features.push_back({MapFeature::Kind::point,
                          {{hits[i].Xw, hits[i].Yw}},
                          {{"kind", std::string("query")},
                           {"name", "query " + std::to_string(i + 1)},
                           {"x", xs[i]},
                           {"y", ys[i]},
                           {"zones", in}}});
    }
  }
  // One counter for each Measurement::Kind, indexed by the enum's value, so a new kind needs a
  // larger array as well as a case below. Point, distance, point are named "point 1", "distance
  // 1", "point 2".
  int count[3] = {0, 0, 0};
  for (const Measurement& m : measured) {
    const int n = ++count[static_cast<int>(m.kind)];
    switch (m.kind) {
      case Measurement::Kind::point:
        features.push_back({MapFeature::Kind::point,
                            m.ground,
                            {{"kind", std::string("measured point")},
                             {"name", "point " + std::to_string(n)},
                             {"x", m.x},
                             {"y", m.y}}});
        break;
      case Measurement::Kind::distance:
        features.push_back({MapFeature::Kind::line_string,
                            m.ground,
                            {{"kind", std::string("measured distance")},
                             {"name", "distance " + std::to_string(n)},
                             {"d", m.value}}});
        break;
      case Measurement::Kind::height:
        features.push_back({MapFeature::Kind::point,
                            m.ground,
                            {{"kind", std::string("measured height")},
                             {"name", "height " + std::to_string(n)},
                             {"x", m.x},
                             {"y", m.y},
                             {"h", m.value}}});
        break;
    }
  }
  return groundcam::write_geojson(features, site);
}

void write_map_geojson(const std::string& path, const groundcam::Camera& camera,
                       const groundcam::Site& site, const std::vector<StyledZone>& zones,
                       const std::vector<Query>& queries,
                       const std::vector<Measurement>& measured) {
  std::string text;
  // The text is complete before the output path is touched, so a conversion that fails leaves an
  // existing file as it was. The path is added to the message here because map_geojson does not
  // know it.
  try {
    text = map_geojson(camera, site, zones, queries, measured);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot write the GeoJSON '" + path + "': " + e.what());
  }
  apps::write_file_atomically(path, text, {}, "the GeoJSON");
}

bool is_tiff(const std::string& path) {
  const std::string ext = lower(extension_of(path));
  return ext == ".tif" || ext == ".tiff";
}

std::string world_file_path(const std::string& path) {
  const std::string ext = extension_of(path);
  const std::string stem = path.substr(0, path.size() - ext.size());
  // Covers no extension and a lone trailing dot, where ext[1] would not be a letter: "top" and
  // "top." both give "top.wld". Longer extensions use their first and last letter, so ".jpeg"
  // gives ".jgw".
  if (ext.size() < 2) return stem + ".wld";
  return stem + "." + ext[1] + ext.back() + "w";
}

std::string prj_path(const std::string& path) {
  const std::string ext = extension_of(path);
  return path.substr(0, path.size() - ext.size()) + ".prj";
}

void write_world_file(const std::string& path, const groundcam::Site& site,
                      const TopViewFrame& frame) {
  const std::array<double, 6> g = site.geotransform(
      groundcam::GroundExtent{frame.xmin, frame.xmax, frame.ymin, frame.ymax}, frame.resolution);
  // A world file places the centre of the first pixel, not its corner.
  const std::string world = num(g[1]) + "\n" + num(g[4]) + "\n" + num(g[2]) + "\n" + num(g[5]) +
                            "\n" + num(g[0] + g[1] / 2) + "\n" + num(g[3] + g[5] / 2) + "\n";
  apps::write_file_atomically(world_file_path(path), world, {}, "the world file");
  apps::write_file_atomically(prj_path(path), site.wkt(groundcam::Site::Wkt::esri) + "\n", {},
                              "the projection file");
}

}  // namespace zoneview
