// GeoJSON zones in, features out, with nlohmann-json. A streaming pass
// first measures the text (positions, nesting) so that only text of bounded
// size is ever held as a document.
#include "groundcam/geojson.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "error_text.h"

namespace groundcam {
namespace {

using groundcam_internal::num;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// A text in a message: one line, at most about `limit` characters.
std::string clip(std::string_view text, std::size_t limit = 60) {
  // Control characters, line breaks among them, become spaces so that a message stays on one line.
  // The limit counts bytes: 60 come back unchanged, 61 come back as the first 60 and "...".
  std::string out;
  for (const char c : text) {
    if (out.size() >= limit) return out + "...";
    out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
  }
  return out;
}

// The streaming pass: counts positions (arrays holding numbers) and tracks
// the nesting; stops at the first limit passed or syntax error.
class Measure : public nlohmann::json_sax<json> {
 public:
  std::string fault;  // empty: the text is JSON within the limits

  // In these callbacks true lets the parser go on and false stops it. Those that return false set
  // fault first, which is how the caller learns of the stop.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return number(); }
  bool number_unsigned(number_unsigned_t) override { return number(); }
  bool number_float(number_float_t, const string_t&) override { return number(); }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // The size argument is ignored: JSON text does not announce how many elements follow, so the
  // limits are counted as the parse goes.
  bool start_object(std::size_t) override { return open(false); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& e) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2:
    // ...": the part after the tag.
    std::string what = e.what();
    const auto tag = what.find("] ");
    if (tag != std::string::npos) what = what.substr(tag + 2);
    // A longer limit than usual leaves room for the parser's line, column and reason.
    fault = "not JSON: " + clip(what, 200);
    return false;
  }

 private:
  // The first number directly inside an array turns it from kOpen to kPosition and counts it;
  // later numbers find kPosition and add nothing. So [10, 50, 3] is one position and [[1, 2], [3,
  // 4]] is two, the outer array staying kOpen. Arrays of numbers under "properties" count as well,
  // since the pass does not look at keys.
  bool number() {
    if (!arrays_.empty() && arrays_.back() == kOpen) {
      arrays_.back() = kPosition;
      if (++positions_ > kGeoJsonMaxPositions) {
        fault = "more than " + std::to_string(kGeoJsonMaxPositions) +
                " positions (vertices): zones that detailed cannot be checked and drawn "
                "in reasonable time; simplify them first (a GIS's simplify tool)";
        return false;
      }
    }
    return true;
  }
  // Objects and arrays both count towards the depth. The 64th level is accepted and the 65th
  // refused, so the stack never holds more than 65 entries.
  bool open(bool array) {
    arrays_.push_back(array ? kOpen : kObject);
    if (arrays_.size() > kGeoJsonMaxDepth) {
      fault = "nested more than " + std::to_string(kGeoJsonMaxDepth) +
              " deep, which no GeoJSON is";
      return false;
    }
    return true;
  }
  // Each close has a matching open on the stack: the parser reports an unbalanced bracket through
  // parse_error instead of calling this.
  bool close() {
    arrays_.pop_back();
    return true;
  }

  // One state per container still open, innermost last. kObject keeps a plain numeric property
  // from being counted as a position.
  enum State : unsigned char { kObject, kOpen, kPosition };
  std::vector<State> arrays_;
  std::size_t positions_ = 0;
};

// The text of a JSON value in a message.
std::string shown(const json& v) { return clip(v.dump()); }

// The zones of one feature (`where` names it in messages).
class Reader {
 public:
  // Keeps a reference to the site, which must outlive the reader, and its own copy of the source
  // name.
  Reader(const Site& site, std::string source) : site_(site), source_(std::move(source)) {}

  // Filled in the order of the file; a failure throws, so a partly filled list does not reach the
  // caller.
  std::vector<MapZone> zones;

  // Accepts the three forms a file may take. Any type other than FeatureCollection or Feature goes
  // to geometry(), which refuses what is not a polygon.
  void document(const json& root) {
    if (!root.is_object()) fail("", "the top level is " + kind(root) + ", not a GeoJSON object");
    const std::string type = type_of(root, "");
    if (type == "FeatureCollection") {
      const auto features = root.find("features");
      if (features == root.end() || !features->is_array()) {
        fail("", "a FeatureCollection needs a \"features\" list");
      }
      std::size_t n = 0;
      // Numbered from 1, both for messages and for the default "zone N" names.
      for (const json& f : *features) feature(f, ++n);
    } else if (type == "Feature") {
      feature(root, 1);
    } else {
      geometry(root, "zone 1", "");
    }
  }

 private:
  // Builds "SOURCE: WHERE: WHAT", leaving out the middle part when where is empty. It does not
  // return, and the callers rely on that: after a failed find() they dereference the iterator with
  // no further check.
  [[noreturn]] void fail(const std::string& where, const std::string& what) const {
    throw std::invalid_argument(source_ + ": " + (where.empty() ? "" : where + ": ") + what);
  }

  static std::string kind(const json& v) {
    switch (v.type()) {
      case json::value_t::null: return "null";
      case json::value_t::object: return "an object";
      case json::value_t::array: return "a list";
      case json::value_t::string: return "a string";
      case json::value_t::boolean: return "a truth value";
      // nlohmann-json has separate types for signed, unsigned and floating numbers; all three land
      // here.
      default: return "a number";
    }
  }

  std::string type_of(const json& object, const std::string& where) const {
    const auto type = object.find("type");
    if (type == object.end() || !type->is_string()) {
      fail(where, "no \"type\" naming what the object is (GeoJSON: FeatureCollection, "
                  "Feature, Polygon, MultiPolygon)");
    }
    return type->get<std::string>();
  }

  void feature(const json& f, std::size_t n) {
    std::string where = "feature " + std::to_string(n);
    if (!f.is_object()) fail(where, "is " + kind(f) + ", not a Feature object");
    const std::string type = type_of(f, where);
    if (type != "Feature") fail(where, "has type '" + clip(type) + "', not Feature");
    std::string name = "zone " + std::to_string(n);
    std::string colour;
    const auto props = f.find("properties");
    // Missing or null properties are accepted: the zone keeps its default name and an empty
    // colour.
    if (props != f.end() && props->is_object()) {
      const auto nm = props->find("name");
      // A name that is neither a string nor a number, null included, leaves the default in place.
      // The number 7 becomes "7".
      if (nm != props->end() && nm->is_string()) name = nm->get<std::string>();
      if (nm != props->end() && nm->is_number()) name = nm->dump();
      for (const char* key : {"stroke", "colour"}) {  // "colour" wins
        const auto c = props->find(key);
        // A null "colour" is skipped and so does not erase a "stroke" read in the turn before.
        // Both keys are type-checked, so a wrong "stroke" is refused even beside a good "colour".
        if (c == props->end() || c->is_null()) continue;
        if (!c->is_string()) {
          fail(where + " ('" + clip(name) + "')",
               std::string("property '") + key + "' is " + kind(*c) +
                   ", not a colour string such as \"#ff8000\"");
        }
        colour = c->get<std::string>();
      }
    }
    where += " ('" + clip(name) + "')";
    const auto g = f.find("geometry");
    if (g == f.end()) fail(where, "has no \"geometry\"");
    // GeoJSON allows a null geometry for an unlocated feature, but there is no zone to make from
    // it.
    if (g->is_null()) fail(where, "has no geometry (null): a zone is a Polygon or MultiPolygon");
    geometry(*g, name, where, colour);
  }

  void geometry(const json& g, const std::string& name, const std::string& where,
                const std::string& colour = "") {
    if (!g.is_object()) fail(where, "its geometry is " + kind(g) + ", not a geometry object");
    const std::string type = type_of(g, where);
    const auto coords = g.find("coordinates");
    // The type is judged before the coordinates, so that a GeometryCollection, which has no
    // "coordinates", is refused for its type and not for a missing list.
    if (type != "Polygon" && type != "MultiPolygon") {
      fail(where, "geometry type '" + clip(type) +
                      "' is not a zone: zones are Polygon or MultiPolygon");
    }
    if (coords == g.end() || !coords->is_array()) {
      fail(where, "its " + type + " has no \"coordinates\" list");
    }
    if (type == "Polygon") {
      polygon(*coords, name, where, colour);
      return;
    }
    if (coords->empty()) fail(where, "its MultiPolygon has no polygons");
    const std::size_t parts = coords->size();
    for (std::size_t i = 0; i < parts; ++i) {
      // Three parts of "yard" become "yard (1)", "yard (2)" and "yard (3)"; a single part keeps
      // the plain name. All parts share the feature's colour.
      const std::string part = parts == 1 ? name : name + " (" + std::to_string(i + 1) + ")";
      polygon((*coords)[i], part,
              where + (parts == 1 ? "" : ", polygon " + std::to_string(i + 1)), colour);
    }
  }

  void polygon(const json& rings, const std::string& name, const std::string& where,
               const std::string& colour) {
    if (!rings.is_array() || rings.empty()) {
      fail(where, "a polygon is a list of rings, got " + shown(rings));
    }
    if (rings.size() > 1) {
      fail(where, "the polygon has " + std::to_string(rings.size() - 1) +
                      (rings.size() == 2 ? " hole" : " holes") +
                      " (inner rings); zones have none: split the zone around the hole "
                      "into polygons without holes");
    }
    const json& ring = rings[0];
    if (!ring.is_array()) fail(where, "its ring is " + kind(ring) + ", not a list of positions");
    // Counts the closing repeat, so a triangle has 4 positions.
    if (ring.size() < 4) {
      fail(where, "its ring has " + std::to_string(ring.size()) +
                      " positions; a closed ring needs at least 4 (3 vertices and the first "
                      "again)");
    }
    std::vector<double> lat, lon;
    lat.reserve(ring.size());
    lon.reserve(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const json& p = ring[i];
      // A lambda so that the text is put together when a check fails, not for each good position.
      const auto at = [&] { return "position " + std::to_string(i + 1) + " " + shown(p); };
      // Must come before the get<double>() calls, which throw the library's own exception on a
      // value that is not a number.
      if (!p.is_array() || p.size() < 2 || p.size() > 3 ||
          !std::all_of(p.begin(), p.end(), [](const json& v) { return v.is_number(); })) {
        fail(where, at() + " is not [longitude, latitude] (2 or 3 numbers)");
      }
      const double x = p[0].get<double>(), y = p[1].get<double>();
      if (!std::isfinite(x) || !std::isfinite(y) || x < -180 || x > 180 || y < -90 ||
          y > 90) {
        // For [50, 170] the second value cannot be a latitude but the pair would fit the other way
        // round, so the hint is added; [200, 10] fits neither way and gets none.
        const bool swapped = std::fabs(x) <= 90 && std::fabs(y) <= 180;
        fail(where, at() + " is out of range: GeoJSON positions are [longitude, latitude], "
                         "longitude in [-180, 180], latitude in [-90, 90]" +
                         std::string(swapped ? " (latitude first by mistake?)" : ""));
      }
      lon.push_back(x);
      lat.push_back(y);
    }
    // Compared exactly and in degrees, before any conversion; altitudes take no part.
    if (lon.front() != lon.back() || lat.front() != lat.back()) {
      fail(where, "its ring is not closed: the last position must repeat the first");
    }
    // Zone takes an open ring, so the closing repeat goes; at least 3 positions are left.
    lon.pop_back();
    lat.pop_back();
    std::vector<double> X(lon.size()), Y(lon.size());
    site_.from_wgs84(lat, lon, X, Y);
    std::vector<GroundPoint> vertices;
    vertices.reserve(X.size());
    for (std::size_t i = 0; i < X.size(); ++i) {
      // Stands before the duplicate test and runs over all positions, skipped ones included, so i
      // + 1 matches the position's place in the file.
      if (std::isnan(X[i])) {
        fail(where, "position " + std::to_string(i + 1) + " (" + num(lon[i]) + ", " +
                        num(lat[i]) + ") has no point in the site frame");
      }
      // A GIS repeats a vertex now and then; a zone's consecutive vertices
      // differ.
      if (i > 0 && lon[i] == lon[i - 1] && lat[i] == lat[i - 1]) continue;
      vertices.push_back({X[i], Y[i]});
    }
    // Repeats at the seam escape the test above, which compares neighbours. A B C A A loses its
    // closing A, then the last A here, leaving A B C. The size test keeps one vertex when all
    // coincide, and Zone then judges the ring.
    while (vertices.size() > 1 && vertices.back().Xw == vertices.front().Xw &&
           vertices.back().Yw == vertices.front().Yw) {
      vertices.pop_back();
    }
    // Zone's own message does not know the file or feature, so it is caught and thrown again with
    // both in front.
    try {
      zones.push_back({Zone(name, std::move(vertices)), colour});
    } catch (const std::exception& e) {
      fail(where, e.what());
    }
  }

  const Site& site_;
  const std::string source_;
};

}  // namespace

std::vector<MapZone> read_geojson_zones(std::string_view text, const Site& site,
                                        std::string_view source) {
  const std::string src(source);
  // Checked here as well as in read_geojson_zones_file, since text can also arrive directly from a
  // caller.
  if (text.size() > kGeoJsonMaxBytes) {
    throw std::invalid_argument(src + ": " + std::to_string(text.size()) +
                                " bytes, more than a zone file's " +
                                std::to_string(kGeoJsonMaxBytes));
  }
  Measure measure;
  // The final true is strict mode: anything but whitespace after the JSON value is an error. The
  // returned bool can be ignored because each way of stopping early leaves a fault.
  json::sax_parse(text.begin(), text.end(), &measure, json::input_format_t::json, true);
  if (!measure.fault.empty()) throw std::invalid_argument(src + ": " + measure.fault);
  // Parses the same text a second time, now building the document, whose depth and number of
  // positions are known to be within the limits.
  const json root = json::parse(text.begin(), text.end());
  Reader reader(site, src);
  reader.document(root);
  // The explicit move is needed: a member of a local object is copied on return, not moved.
  return std::move(reader.zones);
}

std::vector<MapZone> read_geojson_zones_file(const std::string& path, const Site& site) {
  struct stat st {};
  // Looking at the file before opening it gives a precise reason and avoids opening a pipe, which
  // could block waiting for a writer.
  if (::stat(path.c_str(), &st) != 0) {
    throw std::runtime_error(path + ": cannot read the zone file: " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    throw std::runtime_error(path + ": not a regular file: give a GeoJSON file");
  }
  // Refused on its reported size, before anything is read into memory.
  if (static_cast<std::size_t>(st.st_size) > kGeoJsonMaxBytes) {
    throw std::runtime_error(path + ": " + std::to_string(st.st_size) +
                             " bytes, more than a zone file's " +
                             std::to_string(kGeoJsonMaxBytes));
  }
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first argument stop this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Catches a file that stat could see but that could not be opened, for want of read permission
  // for example: the failed open sets failbit without eofbit.
  if (!in && !in.eof()) throw std::runtime_error(path + ": cannot read the zone file");
  return read_geojson_zones(text, site, path);
}

// ---- Writing -----------------------------------------------------------------

namespace {

// Degrees to 1e-9 (a tenth of a millimetre), which also gives the short
// text.
double rounded(double degrees) { return std::round(degrees * 1e9) / 1e9; }

}  // namespace

// Appends one finished feature at a time to the output string. A fault in any feature throws, so
// the caller gets the whole collection or nothing.
std::string write_geojson(std::span<const MapFeature> features, const Site& site) {
  std::string out = "{\"type\":\"FeatureCollection\",\"features\":[";
  std::size_t n = 0;
  for (const MapFeature& f : features) {
    ++n;
    const std::string who = "feature " + std::to_string(n);
    const std::size_t count = f.points.size();
    const char* type = "Point";
    switch (f.kind) {
      case MapFeature::Kind::point:
        if (count != 1) {
          throw std::invalid_argument(who + ": a point has 1 position, got " +
                                      std::to_string(count));
        }
        break;
      case MapFeature::Kind::line_string:
        type = "LineString";
        if (count < 2) {
          throw std::invalid_argument(who + ": a line string has 2 or more positions, got " +
                                      std::to_string(count));
        }
        break;
      case MapFeature::Kind::polygon:
        type = "Polygon";
        // The ring is still open here: 3 vertices become the 4 positions GeoJSON asks for once it
        // is closed below.
        if (count < 3) {
          throw std::invalid_argument(who + ": a polygon has 3 or more vertices, got " +
                                      std::to_string(count));
        }
        break;
    }
    std::vector<double> X(count), Y(count), lat(count), lon(count);
    for (std::size_t i = 0; i < count; ++i) {
      X[i] = f.points[i].Xw;
      Y[i] = f.points[i].Yw;
    }
    // RFC 7946: exterior rings counterclockwise. The site frame's axes point
    // east and north, as longitude and latitude do.
    if (f.kind == MapFeature::Kind::polygon) {
      // Twice the signed area, positive for a counterclockwise ring. Measuring from the first
      // vertex keeps large coordinates from swamping a small area. For (0, 0), (0, 1), (1, 0) the
      // sum is -1: clockwise, so the ring is reversed. A NaN coordinate makes the comparison false
      // and is reported after the conversion.
      double area2 = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t j = (i + 1) % count;
        area2 += (X[i] - X[0]) * (Y[j] - Y[0]) - (X[j] - X[0]) * (Y[i] - Y[0]);
      }
      if (area2 < 0) {
        std::reverse(X.begin(), X.end());
        std::reverse(Y.begin(), Y.end());
      }
    }
    site.to_wgs84(X, Y, lat, lon);
    ordered_json coords = ordered_json::array();
    for (std::size_t i = 0; i < count; ++i) {
      // The batch gives NaN without a reason, so the point is converted again by the scalar form
      // for the text of its exception; the default stands if that does not throw.
      if (std::isnan(lat[i])) {
        std::string why = "no latitude/longitude";
        try {
          site.to_wgs84(X[i], Y[i]);
        } catch (const std::domain_error& e) {
          why = e.what();
        }
        throw std::invalid_argument(who + ": " + why);
      }
      // Longitude first, as GeoJSON wants. The braces append one two-number array, not two
      // numbers.
      coords.push_back({rounded(lon[i]), rounded(lat[i])});
    }
    if (f.kind == MapFeature::Kind::polygon) {
      // Copies the already rounded first position, so the ends of the ring are exactly equal, as
      // read_geojson_zones requires.
      coords.push_back(coords.front());
      // A Polygon's coordinates are a list of rings, hence one more level around the single outer
      // ring.
      coords = ordered_json::array({coords});
    } else if (f.kind == MapFeature::Kind::point) {
      // A Point's coordinates are the bare position, not a list holding one.
      coords = coords.front();
    }
    ordered_json properties = ordered_json::object();
    for (const auto& [name, value] : f.properties) {
      // Without this test the assignment below would silently overwrite the earlier value.
      if (properties.contains(name)) {
        throw std::invalid_argument(who + ": two properties are named '" + clip(name) + "'");
      }
      std::visit(
          [&, &key = name](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) {
              // Both branches are spelled as ordered_json because the conditional operator needs a
              // common type.
              properties[key] = std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr);
            } else {
              properties[key] = v;
            }
          },
          value);
    }
    // A braced list whose elements are all pairs starting with a string becomes a JSON object;
    // ordered_json keeps the members in the order written here.
    ordered_json feature = {{"type", "Feature"},
                            {"geometry", {{"type", type}, {"coordinates", coords}}},
                            {"properties", properties}};
    // The separator goes in front of each feature, so no comma trails after the last. With no
    // features the list is just a line break between its brackets, still valid JSON.
    out += n == 1 ? "\n" : ",\n";
    // Text that is not UTF-8 is written with replacement characters rather
    // than refused.
    out += feature.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  }
  out += "\n]}\n";
  return out;
}

}  // namespace groundcam
