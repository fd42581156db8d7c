// zoneview on the map, as a user runs it: GeoJSON zone files, the GeoJSON
// of what the camera sees, GeoTIFF top views and world files, checked with
// GDAL's and PROJ's own tools and shapely.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/geojson.h"
#include "groundcam/site.h"
#include "process.h"
#include "proj_tools.h"
#include "zoneview_support.h"

namespace {

using groundcam::Camera;
using groundcam::Site;
using nlohmann::json;
using testing_support::lines;
using testing_support::run;
using namespace zoneview_test;

const std::string kData = std::string(TEST_CAMERAS) + "/../../data";
const std::string kSiteCamera = kData + "/sample-site.cfg";  // metres, site at 47.3769, 8.5417
const std::string kZonesGeoJson = kData + "/sample-zones.geojson";

Site sample_site() { return Site::local(47.3769, 8.5417); }
Camera sample_camera() { return Camera::from_file(kSiteCamera); }

std::string xy(double x, double y) { return shortest(x) + "," + shortest(y); }

// zoneview with the sample camera on the map, no window.
testing_support::Outcome zoneview(std::vector<std::string> args,
                                  const std::string& calibration = kSiteCamera) {
  std::vector<std::string> argv{kZoneview, "--no-window", "--calibration", calibration};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

// The GeoJSON zones read as the same zones written in the site frame: the
// same picture, the same queries, each of which prints its latitude and
// longitude.
TEST(MapZones, GeoJsonZonesDrawAsTheSameZonesInTheSiteFrame) {
  Scratch scratch;
  const Site site = sample_site();
  const Camera camera = sample_camera();
  std::ostringstream text;
  std::vector<std::string> queries;
  for (const auto& z : groundcam::read_geojson_zones_file(kZonesGeoJson, site)) {
    text << z.zone.name() << ' ' << z.colour;
    double cx = 0, cy = 0;
    for (const auto& v : z.zone.vertices()) {
      text << ' ' << xy(v.Xw, v.Yw);
      cx += v.Xw / z.zone.vertices().size();
      cy += v.Yw / z.zone.vertices().size();
    }
    text << '\n';
    const auto [px, py] = camera.pixel(cx, cy);
    queries.push_back(xy(px, py));
  }
  const std::string plain = scratch.write("zones.txt", text.str());
  // GeoJSON is known by its content too, whatever the file is called.
  const std::string renamed = scratch.write("zones.cfg", read_file(kZonesGeoJson));
  std::vector<std::string> asked;
  for (const auto& q : queries) asked.insert(asked.end(), {"--query", q});
  std::vector<std::string> outs;
  std::vector<cv::Mat> pictures;
  for (const std::string& zones : {kZonesGeoJson, renamed, plain}) {
    const std::string saved = scratch.path("marked-" + std::to_string(outs.size()) + ".png");
    std::vector<std::string> args{kSampleScene, "--zone-file", zones, "--save", saved};
    args.insert(args.end(), asked.begin(), asked.end());
    const auto o = zoneview(args);
    ASSERT_EQ(o.status, 0) << o.err;
    outs.push_back(o.out);
    pictures.push_back(cv::imread(saved));
  }
  EXPECT_EQ(outs[0], outs[2]);
  EXPECT_EQ(outs[1], outs[2]);
  EXPECT_EQ(cv::norm(pictures[0], pictures[2], cv::NORM_L1), 0);
  EXPECT_EQ(cv::norm(pictures[1], pictures[2], cv::NORM_L1), 0);
  const std::vector<std::string> printed = lines(outs[0]);
  ASSERT_EQ(printed.size(), 3u);
  EXPECT_NE(printed[0].find(" zones=loading-bay"), std::string::npos) << printed[0];
  EXPECT_NE(printed[1].find(" zones=walkway"), std::string::npos) << printed[1];
  EXPECT_NE(printed[2].find(" zones=forklift-lane"), std::string::npos) << printed[2];

  // A query at a surveyed position prints that position back.
  const double lat = 47.3768792, lon = 8.5417898;
  const auto [Xw, Yw] = site.from_wgs84(lat, lon);
  const auto [px, py] = camera.pixel(Xw, Yw);
  const auto o = zoneview({"--query", xy(px, py), "--zone-file", plain});
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_NE(o.out.find(" lat="), std::string::npos) << o.out;
  EXPECT_NEAR(std::stod(o.out.substr(o.out.find(" lat=") + 5)), lat, 1e-9) << o.out;
  EXPECT_NEAR(std::stod(o.out.substr(o.out.find(" lon=") + 5)), lon, 1e-9) << o.out;
}

// What needs a site is refused without one, naming what to add; bad
// GeoJSON is refused as the library refuses it.
TEST(MapZones, RefusalsSayWhatToAdd) {
  Scratch scratch;
  const std::string hole = scratch.write(
      "hole.geojson",
      R"({"type": "Polygon", "coordinates": [)"
      R"([[8.5417, 47.3769], [8.5419, 47.3769], [8.5419, 47.3771], [8.5417, 47.3769]],)"
      R"([[8.5418, 47.37695], [8.54185, 47.37695], [8.54185, 47.377], [8.5418, 47.37695]]]})");
  const std::string bad_colour = scratch.write(
      "colour.json",
      R"({"type": "Feature", "properties": {"name": "bay", "colour": "mauve"}, "geometry":)"
      R"( {"type": "Polygon", "coordinates": [[[8.5417, 47.3769], [8.5419, 47.3769],)"
      R"( [8.5419, 47.3771], [8.5417, 47.3769]]]}})");
  const std::string reference = kData + "/reference-camera.cfg";  // no site
  struct Case {
    std::vector<std::string> args;
    std::string calibration;
    int status;
    std::string says;
  } cases[] = {
      {{"--zone-file", kZonesGeoJson}, reference, 8, "add site_origin = LAT, LON"},
      {{"--geojson", scratch.path("out.geojson")}, reference, 2, "--geojson needs the camera on the map"},
      {{"--top-view", scratch.path("t.png"), "--world-file"}, reference, 2, "--world-file needs"},
      {{"--top-view", scratch.path("t.png"), "--extent", "8.5,8.6,47.3,47.4", "--extent-crs",
        "EPSG:4326"}, reference, 2, "--extent-crs needs"},
      {{"--top-view", scratch.path("t.png"), "--extent-crs", "EPSG:4326"}, kSiteCamera, 2,
       "--extent-crs needs --extent"},
      {{"--top-view", scratch.path("t.png"), "--extent", "0,1,0,1", "--extent-crs", "EPSG:0"},
       kSiteCamera, 2, "--extent-crs: "},
      {{"--zone-file", hole}, kSiteCamera, 8, "zones have none: split the zone around the hole"},
      {{"--zone-file", bad_colour}, kSiteCamera, 8, "zone 'bay': unknown colour 'mauve'"},
      {{kSampleScene, "--zone-file", kZonesGeoJson, "--top-view", scratch.path("missing/t.tif")},
       kSiteCamera, 4, "cannot make the top view"},
      {{kSampleScene, "--zone-file", kZonesGeoJson, "--geojson",
        scratch.path("missing/out.geojson")}, kSiteCamera, 4, "cannot write the GeoJSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const auto o = zoneview(c.args, c.calibration);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(lines(o.err).size(), 1u) << o.err;
  }
  EXPECT_FALSE(std::filesystem::exists(scratch.path("out.geojson")));
  EXPECT_FALSE(std::filesystem::exists(scratch.path("t.png")));
}

// The camera, the ground it sees, the zones and the queries on the map:
// valid geometry for shapely, the camera where the site puts it, the seen
// ground inside the frame and below the horizon.
TEST(MapOutput, GeoJsonOfWhatTheCameraSees) {
  Scratch scratch;
  const Site site = sample_site();
  const Camera camera = sample_camera();
  const std::string out = scratch.path("seen.geojson");
  const auto [qx, qy] = camera.pixel(10, -3);
  const auto o = zoneview({"--zone-file", kZonesGeoJson, "--geojson", out, "--query", xy(qx, qy),
                           "--query", "640,5000"});
  ASSERT_EQ(o.status, 0) << o.err;
  const json doc = json::parse(read_file(out));
  ASSERT_EQ(doc["type"], "FeatureCollection");
  std::vector<std::string> kinds;
  for (const json& f : doc["features"]) kinds.push_back(f["properties"]["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"camera", "field of view", "zone", "zone", "zone",
                                             "query"}));
  const json& features = doc["features"];
  EXPECT_EQ(features[0]["geometry"]["coordinates"], json::parse("[8.5417, 47.3769]"));
  EXPECT_EQ(features[0]["properties"]["height"], 6.0);
  const json& ring = features[1]["geometry"]["coordinates"][0];
  ASSERT_GE(ring.size(), 4u);
  const double horizon = camera.horizon_y();
  // Positions are rounded to 1e-9 degrees, a tenth of a millimetre: a few
  // hundredths of a pixel near the camera.
  for (const json& p : ring) {
    const auto [X, Y] = site.from_wgs84(p[1].get<double>(), p[0].get<double>());
    const auto [x, y] = camera.pixel(X, Y);
    EXPECT_GE(x, -0.05);
    EXPECT_LE(x, 1280.05);
    EXPECT_GE(y, -0.05);
    EXPECT_LT(y, horizon);
  }
  EXPECT_EQ(features[2]["properties"]["name"], "loading-bay");
  EXPECT_EQ(features[2]["properties"]["colour"], "#ff0000");
  EXPECT_EQ(features[5]["properties"]["zones"], "loading-bay");
  const json& q = features[5]["geometry"]["coordinates"];
  const groundcam::LatLon truth = site.to_wgs84(10, -3);
  EXPECT_NEAR(q[0].get<double>(), truth.lon, 2e-9);
  EXPECT_NEAR(q[1].get<double>(), truth.lat, 2e-9);

  // shapely reads every geometry back as valid.
  if (std::string(PYTHON3).empty()) GTEST_SKIP() << "no Python interpreter for shapely";
  // (The interpreter the build found: the one with Debian's packages.)
  const auto check = run({PYTHON3, "-c",
                          "import json, sys\n"
                          "from shapely.geometry import shape\n"
                          "doc = json.load(open(sys.argv[1]))\n"
                          "for f in doc['features']:\n"
                          "    g = shape(f['geometry'])\n"
                          "    assert g.is_valid, f\n"
                          "    print(g.geom_type)\n",
                          out});
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(lines(check.out), (std::vector<std::string>{"Point", "Polygon", "Polygon", "Polygon",
                                                        "Polygon", "Point"}));
}

// A tool's standard output; the tool is found on PATH.
std::string tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\"", "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto o = run(argv);
  EXPECT_EQ(o.status, 0) << argv[0] << ": " << o.err;
  return o.out;
}

// The GeoTIFF: gdalinfo reports the site CRS and a geotransform from the
// extent's corners (converted by cs2cs), and GDAL finds a ground point
// given in latitude/longitude at the pixel where the view draws it. The
// same view as a PNG with a world file is the same picture, placed alike.
TEST(MapOutput, GeoTiffPlacesAGroundPointWhereTheViewShowsIt) {
  Scratch scratch;
  const Site site = sample_site();
  // A square zone two metres wide around a known ground point.
  const double cX = 10, cY = -3;
  const groundcam::LatLon centre = site.to_wgs84(cX, cY);
  std::ostringstream zone;
  zone.precision(12);
  zone << R"({"type": "Feature", "properties": {"name": "mark", "colour": "magenta"},)"
       << R"( "geometry": {"type": "Polygon", "coordinates": [[)";
  const double corners[5][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}};
  for (int i = 0; i < 5; ++i) {
    const groundcam::LatLon c = site.to_wgs84(cX + corners[i][0], cY + corners[i][1]);
    zone << (i ? ", " : "") << '[' << c.lon << ", " << c.lat << ']';
  }
  zone << "]]}}";
  const std::string zones = scratch.write("mark.geojson", zone.str());
  // The extent in longitude/latitude: about 5 to 15 m east, -8 to 2 m north.
  const double lon0 = 8.54176, lon1 = 8.54190, lat0 = 47.37683, lat1 = 47.37692;
  const std::string extent = shortest(lon0) + "," + shortest(lon1) + "," + shortest(lat0) + "," +
                             shortest(lat1);
  const std::string tif = scratch.path("top.tif"), png = scratch.path("top.png");
  for (const std::string& view : {tif, png}) {
    const auto o = zoneview({"--zone-file", zones, "--top-view", view, "--extent", extent,
                             "--extent-crs", "EPSG:4326", "--resolution", "0.02", "--world-file"});
    ASSERT_EQ(o.status, 0) << o.err;
  }

  const json info = json::parse(tool({"gdalinfo", "-json", tif}));
  const std::string wkt = info["coordinateSystem"]["wkt"];
  EXPECT_NE(wkt.find("Transverse Mercator"), std::string::npos) << wkt;
  EXPECT_NE(wkt.find("47.3769"), std::string::npos) << wkt;
  EXPECT_NE(wkt.find("8.5417"), std::string::npos) << wkt;
  const std::vector<double> g = info["geoTransform"];
  ASSERT_EQ(g.size(), 6u);
  EXPECT_EQ(g[1], 0.02);
  EXPECT_EQ(g[5], -0.02);
  EXPECT_EQ(g[2], 0);
  EXPECT_EQ(g[4], 0);
  // The view's corner: the west and north of the box around the extent's
  // four corners in the site CRS.
  const auto en = geo_test::cs2cs("EPSG:4326", site.wkt(),
                                  {{lat0, lon0}, {lat0, lon1}, {lat1, lon1}, {lat1, lon0}});
  ASSERT_EQ(en.size(), 4u);
  EXPECT_NEAR(g[0], std::min({en[0][0], en[1][0], en[2][0], en[3][0]}), 1e-6);
  EXPECT_NEAR(g[3], std::max({en[0][1], en[1][1], en[2][1], en[3][1]}), 1e-6);

  // Where GDAL's geotransform puts the zone's centre (converted by cs2cs),
  // in pixel indices (centres at integers), and the centre of the drawn
  // zone; GDAL's own lookup of the latitude/longitude finds that pixel.
  const auto centre_en = geo_test::cs2cs("EPSG:4326", site.wkt(), {{centre.lat, centre.lon}});
  ASSERT_EQ(centre_en.size(), 1u);
  const double col = (centre_en[0][0] - g[0]) / g[1] - 0.5;
  const double row = (centre_en[0][1] - g[3]) / g[5] - 0.5;
  const std::string where = tool({"gdallocationinfo", "-wgs84", "-xml", tif,
                                  shortest(centre.lon), shortest(centre.lat)});
  const auto at = where.find("pixel=\"");
  ASSERT_NE(at, std::string::npos) << where;
  EXPECT_EQ(std::stoi(where.substr(at + 7)), static_cast<int>(std::floor(col + 0.5)));
  EXPECT_EQ(std::stoi(where.substr(where.find("line=\"") + 6)),
            static_cast<int>(std::floor(row + 0.5)));
  const cv::Mat picture = cv::imread(tif);
  ASSERT_FALSE(picture.empty());
  // The square is 100 pixels wide; its name stands above it, outside.
  double n = 0, sc = 0, sr = 0;
  for (int r = static_cast<int>(row) - 54; r <= static_cast<int>(row) + 54; ++r) {
    for (int c = static_cast<int>(col) - 54; c <= static_cast<int>(col) + 54; ++c) {
      const cv::Vec3b p = picture.at<cv::Vec3b>(r, c);
      if (p[1] < 110 && p[0] > 140 && p[2] > 140) {  // magenta, filled or outlined
        n += 1;
        sc += c;
        sr += r;
      }
    }
  }
  ASSERT_GT(n, 1000);  // 100 x 100 pixels
  EXPECT_NEAR(sc / n, col, 0.25);
  EXPECT_NEAR(sr / n, row, 0.25);

  // The PNG: the same picture; its world file the GeoTIFF's geotransform
  // at the first pixel's centre; its .prj the site CRS.
  EXPECT_EQ(cv::norm(cv::imread(png), picture, cv::NORM_L1), 0);
  std::istringstream world(read_file(scratch.path("top.pgw")));
  std::vector<double> w;
  for (double v; world >> v;) w.push_back(v);
  ASSERT_EQ(w.size(), 6u);
  EXPECT_EQ(w[0], g[1]);
  EXPECT_EQ(w[1], g[4]);
  EXPECT_EQ(w[2], g[2]);
  EXPECT_EQ(w[3], g[5]);
  EXPECT_NEAR(w[4], g[0] + g[1] / 2, 1e-9);
  EXPECT_NEAR(w[5], g[3] + g[5] / 2, 1e-9);
  const std::string prj = read_file(scratch.path("top.prj"));
  EXPECT_EQ(prj.rfind("PROJCS[", 0), 0u) << prj;
  const json png_info = json::parse(tool({"gdalinfo", "-json", png}));
  const std::vector<double> pg = png_info["geoTransform"];
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(pg[i], g[i], 1e-9) << i;

  // Without a site, a .tif is a plain picture and says so.
  const auto plain = zoneview({"--top-view", scratch.path("plain.tif")},
                              kData + "/reference-camera.cfg");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.err.find("is a plain TIFF, not placed on the map"), std::string::npos)
      << plain.err;
  EXPECT_EQ(json::parse(tool({"gdalinfo", "-json", scratch.path("plain.tif")}))
                .count("coordinateSystem"),
            0u);
}

}  // namespace
