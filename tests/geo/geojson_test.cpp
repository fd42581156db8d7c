// GeoJSON zones in and features out: round trips through the site frame,
// the names and colours, and one clear line for each kind of bad file.
#include <groundcam/geojson.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

using groundcam::GroundPoint;
using groundcam::MapFeature;
using groundcam::MapZone;
using groundcam::Site;

// Built on first use and then shared, so writing and reading go through the same site frame.
const Site& paris() {
  static const Site site = Site::local(48.8584, 2.2945);
  return site;
}

// A tenth of a millimetre: the written degrees are rounded to 1e-9.
constexpr double kWritten = 1e-4;

TEST(GeoJsonZones, WrittenPolygonsReadBackInTheSiteFrame) {
  const std::vector<GroundPoint> bay{{10, 0}, {34, 0}, {34, -48}, {10, -48}};  // clockwise
  const std::vector<GroundPoint> lane{{-5, 5}, {20, 30}, {-15, 40}};
  // The third feature has no properties, so its zone must be named by its place, counted from one,
  // and have an empty colour.
  std::vector<MapFeature> features{
      {MapFeature::Kind::polygon, bay, {{"name", std::string("loading bay")},
                                        {"colour", std::string("#ff0000")}}},
      {MapFeature::Kind::polygon, lane, {{"name", std::string("lane")},
                                         {"stroke", std::string("yellow")}}},
      {MapFeature::Kind::polygon, lane, {}},
  };
  const std::string text = groundcam::write_geojson(features, paris());
  const std::vector<MapZone> zones = groundcam::read_geojson_zones(text, paris(), "t.geojson");
  ASSERT_EQ(zones.size(), 3u);
  EXPECT_EQ(zones[0].zone.name(), "loading bay");
  EXPECT_EQ(zones[0].colour, "#ff0000");
  EXPECT_EQ(zones[1].zone.name(), "lane");
  EXPECT_EQ(zones[1].colour, "yellow");
  EXPECT_EQ(zones[2].zone.name(), "zone 3");
  EXPECT_EQ(zones[2].colour, "");
  // The clockwise ring comes back counterclockwise (RFC 7946), the same
  // vertices from the last one on.
  const auto& v = zones[0].zone.vertices();
  ASSERT_EQ(v.size(), 4u);
  // Reversal shows as index 3 - i: v[0] is bay[3], (10, -48), and v[3] is bay[0], (10, 0). The
  // closing position that the file repeats is not kept as a vertex.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(v[i].Xw, bay[3 - i].Xw, kWritten) << i;
    EXPECT_NEAR(v[i].Yw, bay[3 - i].Yw, kWritten) << i;
  }
  // The lane already runs counterclockwise, so its vertices keep their order and their first
  // point.
  const auto& w = zones[1].zone.vertices();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(w[i].Xw, lane[i].Xw, kWritten) << i;
    EXPECT_NEAR(w[i].Yw, lane[i].Yw, kWritten) << i;
  }
}

TEST(GeoJsonZones, MultiPolygonsFeaturesAndBareGeometries) {
  // Positions near the origin of a site at (0, 0): a degree is about
  // 111 km, so 1e-4 degrees is about 11 m.
  const Site site = Site::local(0, 0);
  const std::string square = "[[0,0],[1e-4,0],[1e-4,1e-4],[0,1e-4],[0,0]]";
  const std::string multi =
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":7,)"
      R"("colour":"blue","stroke":"red"},"geometry":{"type":"MultiPolygon","coordinates":[[)" +
      square + "],[[[1,1],[1.0001,1],[1,1.0001],[1,1]]]]}}]}";
  const auto zones = groundcam::read_geojson_zones(multi, site, "m");
  ASSERT_EQ(zones.size(), 2u);
  // A numeric name is taken as text, and each polygon of a MultiPolygon becomes a zone of its own
  // with its number, counted from one, added to the name.
  EXPECT_EQ(zones[0].zone.name(), "7 (1)");
  EXPECT_EQ(zones[1].zone.name(), "7 (2)");
  EXPECT_EQ(zones[0].colour, "blue");  // colour wins over stroke
  EXPECT_NEAR(zones[0].zone.vertices()[1].Xw, 11.132, 0.001);  // 1e-4 degrees of the equator
  // Northwards the same 1e-4 degrees is shorter, 11.057 m against 11.132 m, because the ellipsoid
  // curves more tightly along the meridian at the equator. A spherical conversion would fail one
  // of the two.
  EXPECT_NEAR(zones[0].zone.vertices()[2].Yw, 11.057, 0.001);

  const std::string feature = R"({"type":"Feature","properties":null,"geometry":)"
                              R"({"type":"Polygon","coordinates":[)" + square + "]}}";
  EXPECT_EQ(groundcam::read_geojson_zones(feature, site, "f").size(), 1u);
  // A bare geometry, a repeated vertex and an altitude.
  const std::string bare = R"({"type":"Polygon","coordinates":[[[0,0,5],[1e-4,0],[1e-4,0],)"
                           R"([1e-4,1e-4],[0,0]]]})";
  const auto b = groundcam::read_geojson_zones(bare, site, "b");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].zone.name(), "zone 1");
  // Five positions become three vertices: the repeated [1e-4,0] and the closing [0,0] are dropped.
  // The altitude of the first position does no harm.
  EXPECT_EQ(b[0].zone.vertices().size(), 3u);
  // A collection without features is valid and gives no zones; it is not an error.
  EXPECT_EQ(groundcam::read_geojson_zones(R"({"type":"FeatureCollection","features":[]})",
                                          site, "e")
                .size(),
            0u);
}

// Returns the message of the refusal, or a marker when the text is accepted. The marker contains
// none of the expected parts, so a wrongly accepted text fails the search and shows up in the
// output.
std::string refusal(const std::string& text) {
  try {
    groundcam::read_geojson_zones(text, Site::local(0, 0), "z.geojson");
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(accepted)";
}

// The default properties name the feature 'a', which is where "feature 1 ('a')" in the expected
// messages comes from. Passing other props drops that name, and the message then falls back to
// 'zone 1'.
std::string feature_of(const std::string& geometry, const std::string& props = "{\"name\":\"a\"}") {
  return R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":)" + props +
         R"(,"geometry":)" + geometry + "}]}";
}

TEST(GeoJsonZones, RefusalsSayWhatAndWhereOnOneLine) {
  const std::string ring = "[[0,0],[1e-4,0],[1e-4,1e-4],[0,0]]";
  const std::string hole = "[[0,0],[5e-5,0],[0,5e-5],[0,0]]";
  // Each text is paired with fragments that must all occur in its message. Features and positions
  // are counted from one, so [200,0], the second pair of its ring, is "position 2".
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"zones:\n  - a", {"z.geojson: not JSON", "line 1, column 1"}},
      {"{\"type\": \"FeatureCollection\", \"features\": [", {"not JSON", "line 1"}},
      {"[1, 2]", {"top level is a list"}},
      {"{\"features\": []}", {"no \"type\""}},
      {"{\"type\":\"FeatureCollection\"}", {"\"features\" list"}},
      {feature_of("null"), {"feature 1 ('a')", "no geometry (null)"}},
      {feature_of("{\"type\":\"LineString\",\"coordinates\":[[0,0],[1,1]]}"),
       {"feature 1 ('a')", "geometry type 'LineString' is not a zone", "Polygon or MultiPolygon"}},
      {feature_of("{\"type\":\"Point\",\"coordinates\":[0,0]}"), {"'Point' is not a zone"}},
      {feature_of("{\"type\":\"GeometryCollection\",\"geometries\":[]}"),
       {"'GeometryCollection' is not a zone"}},
      {feature_of("{\"type\":\"Polygon\",\"coordinates\":[" + ring + "," + hole + "]}"),
       {"feature 1 ('a')", "1 hole", "split the zone"}},
      {feature_of("{\"type\":\"Polygon\",\"coordinates\":[[[0,0],[1e-4,0],[0,0]]]}"),
       {"3 positions", "at least 4"}},
      {feature_of("{\"type\":\"Polygon\",\"coordinates\":[[[0,0],[1e-4,0],[1e-4,1e-4],[0,1e-4]]]}"),
       {"not closed"}},
      {feature_of("{\"type\":\"Polygon\",\"coordinates\":[[[0,0],[200,0],[1,1],[0,0]]]}"),
       {"position 2 [200,0]", "out of range", "longitude in [-180, 180]"}},
      {feature_of("{\"type\":\"Polygon\",\"coordinates\":[[[0,0],[10,95],[1,1],[0,0]]]}"),
       {"position 2 [10,95]", "latitude first by mistake?"}},
      {feature_of("{\"type\":\"Polygon\",\"coordinates\":[[[0,0],[\"1\",0],[1,1],[0,0]]]}"),
       {"position 2", "not [longitude, latitude]"}},
      {feature_of("{\"type\":\"Polygon\",\"coordinates\":[[[0,0],[1e-4,1e-4],[1e-4,0],[0,1e-4],[0,0]]]}"),
       {"feature 1 ('a')", "zone 'a'", "intersects itself"}},
      {feature_of("{\"type\":\"Polygon\",\"coordinates\":[" + ring + "]}", "{\"colour\":[1,2,3]}"),
       {"feature 1 ('zone 1')", "property 'colour' is a list", "colour string"}},
      {std::string(100, '[') + std::string(100, ']'), {"nested more than 64"}},
  };
  for (const auto& [text, says] : cases) {
    const std::string m = refusal(text);
    for (const std::string& part : says) {
      EXPECT_NE(m.find(part), std::string::npos) << "for " << text << "\n got: " << m;
    }
    // The first case has a line break in its input, so this also catches a message that quotes the
    // text unescaped.
    EXPECT_EQ(m.find('\n'), std::string::npos) << m;
  }
}

// A polygon of a million vertices is refused by the streaming pass, before
// any of it is held as a document.
TEST(GeoJsonZones, MillionVertexPolygonRefusedUnread) {
  std::string text = R"({"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[[)";
  // Room for 40 MiB up front; at a little over 20 characters a position the text stays well below
  // that, and appending does not reallocate.
  text.reserve(40u << 20);
  const int n = 1000000;
  for (int i = 0; i <= n; ++i) {
    // The remainder makes the last position, i = n, identical to the first, so the ring is closed
    // and the refusal cannot be for an open one.
    const double t = 2 * 3.141592653589793 * (i % n) / n;
    text += (i ? ",[" : "[") + std::to_string(1e-3 * std::cos(t)) + "," +
            std::to_string(1e-3 * std::sin(t)) + "]";
  }
  text += "]]}}";
  const std::string m = refusal(text);
  // With six decimals on a circle of radius 1e-3, many neighbouring positions are written alike.
  // The limit therefore has to count positions as they stand in the text, before repeats are
  // dropped.
  EXPECT_NE(m.find("more than 200000 positions"), std::string::npos) << m;
  EXPECT_NE(m.find("simplify"), std::string::npos) << m;
}

TEST(GeoJsonZones, FileRefusals) {
  // Files that cannot be read give a runtime_error, whereas bad content gives an invalid_argument.
  // The second path is a directory, which exists but cannot be read as a file.
  EXPECT_THROW(groundcam::read_geojson_zones_file("/nonexistent/z.geojson", paris()),
               std::runtime_error);
  EXPECT_THROW(groundcam::read_geojson_zones_file("/tmp", paris()), std::runtime_error);
}

TEST(GeoJsonWrite, KindsPropertiesAndRefusals) {
  const std::vector<MapFeature> features{
      {MapFeature::Kind::point, {{0, 0}},
       {{"name", std::string("camera")}, {"height", 6.5}, {"seen", true},
        {"sigma", std::nan("")}, {"note", nullptr}}},
      {MapFeature::Kind::line_string, {{0, 0}, {10, 10}}, {}},
  };
  const std::string text = groundcam::write_geojson(features, paris());
  // The site's origin is written longitude first, and the properties keep the order they were
  // given in. JSON has no NaN, so sigma becomes null just as the explicit nullptr does.
  EXPECT_NE(text.find(R"({"type":"Feature","geometry":{"type":"Point","coordinates":[2.2945,48.8584]},)"
                      R"("properties":{"name":"camera","height":6.5,"seen":true,"sigma":null,"note":null}})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("type":"LineString")"), std::string::npos);

  // Writes a single feature through a span of length one, so the messages speak of feature 1.
  auto refused = [](const MapFeature& f) {
    try {
      groundcam::write_geojson(std::span<const MapFeature>(&f, 1), paris());
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("(written)");
  };
  EXPECT_NE(refused({MapFeature::Kind::point, {}, {}}).find("feature 1: a point has 1"),
            std::string::npos);
  EXPECT_NE(refused({MapFeature::Kind::polygon, {{0, 0}, {1, 1}}, {}}).find("3 or more"),
            std::string::npos);
  EXPECT_NE(refused({MapFeature::Kind::line_string, {{0, 0}, {std::nan(""), 1}}, {}})
                .find("no latitude/longitude"),
            std::string::npos);
  // A repeated property name is refused rather than letting one value silently replace the other.
  EXPECT_NE(refused({MapFeature::Kind::point, {{0, 0}}, {{"a", 1.0}, {"a", 2.0}}})
                .find("two properties are named 'a'"),
            std::string::npos);
}

}  // namespace
