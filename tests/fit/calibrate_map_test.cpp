// groundcam-calibrate on the map: control points in latitude/longitude or
// in a projected grid give the camera of the same points in the site frame,
// placed where it truly is; the site goes into the calibration file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "apps/exit_status.h"
#include "groundcam/camera.h"
#include "groundcam/site.h"
#include "model/model.h"
#include "process.h"
#include "proj_tools.h"

namespace {

namespace fs = std::filesystem;
using testing_support::run;

const std::string kTool = CALIBRATE;
const std::string kSource = SOURCE_DIR;
const std::string kLatLon = kSource + "/data/sample-points-latlon.csv";
const std::string kSitePoints = kSource + "/data/sample-points.csv";  // centimetres
const std::string kSiteCamera = kSource + "/data/sample-site.cfg";     // metres, with a site
// The sample camera stands over its site origin.
constexpr double kLat = 47.3769, kLon = 8.5417;

struct Row {
  std::string name, col, row;
  double a, b;  // the ground point's two numbers
};

std::vector<Row> read_rows(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Row r;
    std::string a, b;
    std::getline(s, r.name, ',');
    std::getline(s, r.col, ',');
    std::getline(s, r.row, ',');
    std::getline(s, a, ',');
    std::getline(s, b, ',');
    r.a = std::stod(a);
    r.b = std::stod(b);
    rows.push_back(r);
  }
  return rows;
}

class CalibrateMap : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("calibrate-map-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name)) << text;
    return path(name);
  }
  // The sample's points in the site frame, in metres.
  std::string site_points_in_metres() const {
    std::ostringstream csv;
    csv.precision(17);
    csv << "name,col,row,Xw,Yw\n";
    for (const Row& r : read_rows(kSitePoints)) {
      csv << r.name << ',' << r.col << ',' << r.row << ',' << r.a / 100 << ',' << r.b / 100 << '\n';
    }
    return write("site-metres.csv", csv.str());
  }
  fs::path dir_;
};

// "latitude A, longitude B" of the report's camera line.
std::pair<double, double> reported_position(const std::string& out) {
  const auto at = out.find("  camera      latitude ");
  EXPECT_NE(at, std::string::npos) << out;
  if (at == std::string::npos) return {NAN, NAN};
  std::istringstream s(out.substr(at + 23));
  double lat = NAN, lon = NAN;
  std::string word;
  s >> lat >> word >> word >> lon;  // "47.3769, longitude 8.5417"
  return {lat, lon};
}

void expect_same_pose(const groundcam::Pose& a, const groundcam::Pose& b) {
  EXPECT_NEAR(a.height, b.height, 1e-4);
  EXPECT_NEAR(a.depression, b.depression, 1e-5);
  EXPECT_NEAR(a.bearing, b.bearing, 1e-5);
  EXPECT_NEAR(a.x0, b.x0, 1e-3);
  EXPECT_NEAR(a.y0, b.y0, 1e-3);
}

// The sample in latitude/longitude, in the sample's own site, gives the
// camera the site-frame points give; by default the site sits at the
// points' centroid, and the camera lands on the same spot of the Earth.
TEST_F(CalibrateMap, LatLonSampleGivesTheSiteFrameCamera) {
  const std::string in_site = path("site.cfg"), in_latlon = path("latlon.cfg"),
                    centred = path("centred.cfg");
  const auto s = run({kTool, site_points_in_metres(), "--intrinsics", kSiteCamera, "-o", in_site});
  ASSERT_EQ(s.status, 0) << s.err;
  const auto l = run({kTool, kLatLon, "--intrinsics", kSiteCamera, "--site-origin",
                      "47.3769,8.5417", "-o", in_latlon});
  ASSERT_EQ(l.status, 0) << l.err;
  const groundcam::Camera a = groundcam::Camera::from_file(in_site);
  const groundcam::Camera b = groundcam::Camera::from_file(in_latlon);
  expect_same_pose(a.pose(), b.pose());
  const auto site = groundcam::Site::of_calibration(Calibration::from_file(in_latlon));
  ASSERT_TRUE(site);
  EXPECT_EQ(*site, groundcam::Site::local(kLat, kLon));
  // Site-frame points carry no site.
  EXPECT_FALSE(groundcam::Site::of_calibration(Calibration::from_file(in_site)));

  const auto c = run({kTool, kLatLon, "--intrinsics", kSiteCamera, "-o", centred});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.out.find("(at the points' centroid)"), std::string::npos) << c.out;
  const auto [lat, lon] = reported_position(c.out);
  // The points are given to 1e-9 degrees: the camera comes within a
  // centimetre (1e-7 degrees).
  EXPECT_NEAR(lat, kLat, 1e-7);
  EXPECT_NEAR(lon, kLon, 1e-7);
  // The written file places the camera where the report says.
  const auto centred_site = groundcam::Site::of_calibration(Calibration::from_file(centred));
  ASSERT_TRUE(centred_site);
  EXPECT_FALSE(*centred_site == groundcam::Site::local(kLat, kLon));
  const groundcam::Pose p = groundcam::Camera::from_file(centred).pose();
  const groundcam::LatLon placed = centred_site->to_wgs84(p.x0, p.y0);
  EXPECT_NEAR(placed.lat, lat, 1e-9);
  EXPECT_NEAR(placed.lon, lon, 1e-9);
  EXPECT_NEAR(p.height, a.pose().height, 1e-4);
  EXPECT_NEAR(p.depression, a.pose().depression, 1e-5);
}

// The same points in UTM (converted by PROJ's cs2cs), with --crs: the
// camera at the same latitude/longitude, reported in the grid too, the
// grid written as the site.
TEST_F(CalibrateMap, UtmPointsPlaceTheCameraAtTheSameSpot) {
  const std::vector<Row> rows = read_rows(kLatLon);
  std::vector<std::vector<double>> latlon;
  for (const Row& r : rows) latlon.push_back({r.a, r.b});
  const auto en = geo_test::cs2cs("EPSG:4326", "EPSG:32632", latlon);
  ASSERT_EQ(en.size(), rows.size());
  std::ostringstream csv;
  csv.precision(17);
  csv << "name,N,E,col,row\n";  // columns by name, in any order
  for (std::size_t i = 0; i < rows.size(); ++i) {
    csv << rows[i].name << ',' << en[i][1] << ',' << en[i][0] << ',' << rows[i].col << ','
        << rows[i].row << '\n';
  }
  const std::string points = write("utm.csv", csv.str()), out = path("utm.cfg");
  const auto r = run({kTool, points, "--intrinsics", kSiteCamera, "--crs", "EPSG:32632", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto [lat, lon] = reported_position(r.out);
  EXPECT_NEAR(lat, kLat, 1e-7);
  EXPECT_NEAR(lon, kLon, 1e-7);
  const auto truth = geo_test::cs2cs("EPSG:4326", "EPSG:32632", {{kLat, kLon}});
  std::ostringstream grid_line;
  grid_line.precision(4);
  grid_line << std::fixed << "  camera      E " << truth[0][0] << ", N " << truth[0][1];
  // To a few tenths of a millimetre: the last printed digit may differ.
  EXPECT_NE(r.out.find(grid_line.str().substr(0, grid_line.str().size() - 1)), std::string::npos)
      << grid_line.str() << "\n" << r.out;
  const std::string text = [&] {
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_NE(text.find("site_crs = EPSG:32632"), std::string::npos) << text;
  const auto site = groundcam::Site::of_calibration(Calibration::from_file(out));
  ASSERT_TRUE(site);
  const groundcam::Pose p = groundcam::Camera::from_file(out).pose();
  const groundcam::LatLon placed = site->to_wgs84(p.x0, p.y0);
  EXPECT_NEAR(placed.lat, kLat, 1e-7);
  EXPECT_NEAR(placed.lon, kLon, 1e-7);
  // The grid's scale (0.9996 and a little) is in its height.
  EXPECT_NEAR(p.height, 6, 6e-3);
}

// Each refusal: its status, one line that says what to do, no file.
TEST_F(CalibrateMap, RefusalsSayWhatToGive) {
  const std::string out = path("never.cfg");
  const std::string grid = write("grid.csv", "x,y,E,N\n1,2,465400,5247150\n");
  const std::string mixed = write("mixed.csv", "x,y,Xw,Yw,lat,lon\n1,2,3,4,47,8\n");
  const std::string far = write("far.csv", "name,x,y,lat,lon\na,1,2,47,8\nb,3,4,95,8\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{grid}, apps::kUsage, "name their CRS with --crs"},
      {{site_points_in_metres(), "--crs", "EPSG:32632"}, apps::kUsage, "in the site frame"},
      {{kLatLon, "--crs", "EPSG:999999"}, apps::kUsage, "--crs: "},
      {{kLatLon, "--site-origin", "91,8"}, apps::kUsage, "--site-origin"},
      {{mixed}, apps::kBadInput, "not more than one"},
      {{far}, apps::kBadInput, ":3: column 'lat': 95 is not a latitude"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    for (const char* a : {"--intrinsics", kSiteCamera.c_str(), "-o", out.c_str()}) argv.push_back(a);
    SCOPED_TRACE(c.says);
    const auto r = run(argv);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(testing_support::lines(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace

// --geojson: every control point, its residual on the ground where it is
// wider than the map's 1e-9 degrees, and the camera with its 2-sigma
// position ellipse; all valid geometry to shapely. Without a site it is a
// usage error before the fit, and nothing is written.
TEST_F(CalibrateMap, GeoJsonHoldsThePointsTheirResidualsAndTheCamera) {
  // The lat/lon sample with its pixels moved by up to a pixel: residuals
  // of millimetres, a position known to millimetres.
  std::ostringstream csv;
  csv.precision(17);
  csv << "name,col,row,lat,lon\n";
  int k = 0;
  for (const Row& r : read_rows(kLatLon)) {
    const double dx = 0.9 * std::sin(1.7 * k), dy = 0.9 * std::cos(2.3 * k);
    csv << r.name << ',' << std::stod(r.col) + dx << ',' << std::stod(r.row) + dy << ','
        << r.a << ',' << r.b << '\n';
    ++k;
  }
  const std::string points = write("noisy.csv", csv.str());
  const std::string out = path("fit.geojson");
  const auto r = testing_support::run(
      {kTool, points, "--intrinsics", kSiteCamera, "--geojson", out});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto count = [&text](const std::string& kind) {
    std::size_t n = 0;
    for (auto at = text.find("\"" + kind + "\""); at != std::string::npos;
         at = text.find("\"" + kind + "\"", at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count("control point"), static_cast<std::size_t>(k));
  EXPECT_EQ(count("residual on the ground"), static_cast<std::size_t>(k));
  EXPECT_EQ(count("camera"), 1u);
  EXPECT_EQ(count("camera position, 2 sigma"), 1u);
  if (std::string(PYTHON3).empty()) GTEST_SKIP() << "no Python interpreter for shapely";
  const auto check = testing_support::run(
      {PYTHON3, "-c",
       "import json, sys\n"
       "from shapely.geometry import shape\n"
       "for f in json.load(open(sys.argv[1]))['features']:\n"
       "    assert shape(f['geometry']).is_valid, f\n",
       out});
  EXPECT_EQ(check.status, 0) << check.err;

  const std::string never = path("never.geojson");
  const auto refused = testing_support::run(
      {kTool, kSitePoints, "--intrinsics", kSource + "/data/reference-camera.cfg", "--geojson",
       never});
  EXPECT_EQ(refused.status, apps::kUsage);
  EXPECT_NE(refused.err.find("--geojson needs the camera on the map"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(never));
}
