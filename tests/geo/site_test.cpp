// The site frame on the Earth against PROJ's own command-line tools: cs2cs
// for every conversion through a CRS, cct for the local projection as a
// bare pipeline, geod for the local frame's scale and north.
#include <groundcam/site.h>
#include <groundcam/top_view.h>

#include <gtest/gtest.h>
#include <model/model.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "proj_tools.h"

namespace {

using groundcam::LatLon;
using groundcam::Site;

// Checks Site by running the same points through PROJ's programs and through groundcam, then
// comparing the two number by number. The table tests build their Site with site_of and the
// matching tool input with crs_points, both from one SiteCase and the shared kOffsets, so row i of
// the tool's output belongs to offset i. Tool output may be short or empty after a failed run, so
// loops stop at its size or the test asserts the size first. Later tests need no outside tool:
// they hold batches and threads to the single-point results, and check error texts, text forms and
// the calibration keys.
constexpr double kDegrees = 1e-9;
constexpr double kMetres = 1e-6;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of the site table. The flag local decides which factory builds the site and how a and b
// are read. Rows are filled by position, so a field added in the middle shifts the meaning of the
// values after it.
struct SiteCase {
  const char* name;
  bool local;
  double a, b;          // local: lat, lon; grid: E0, N0
  // Null in the local rows; site_of reads it only when local is false.
  const char* crs;      // grid only
  bool north_first;     // the CRS lists northing before easting (cs2cs keeps that order)
  // For example, with 3.28 the offset 20000 becomes 65600 feet, again about 20 km.
  double scale;         // of the offsets below: the points span this many site units
  bool datum_shift;     // WGS84 is another datum: PROJ's inverse shift is good to a millimetre
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name on
// failure; without it the report would show the raw bytes of the struct.
void PrintTo(const SiteCase& c, std::ostream* os) { *os << c.name; }

const SiteCase kSites[] = {
    {"Paris", true, 48.8584, 2.2945, nullptr, false, 1, false},
    {"Sydney", true, -33.8568, 151.2153, nullptr, false, 1, false},
    {"Svalbard", true, 78.2232, 15.6267, nullptr, false, 1, false},
    {"antimeridian", true, 65.0, 179.995, nullptr, false, 1, false},
    {"null_island", true, 0, 0, nullptr, false, 1, false},
    {"utm32n", false, 691000, 5335000, "EPSG:32632", false, 1, false},
    {"utm33s_proj_string", false, 500000, 6200000, "+proj=utm +zone=33 +south +datum=WGS84",
     false, 1, false},
    {"lambert93", false, 648000, 6862000, "EPSG:2154", false, 1, false},
    {"british_grid", false, 530000, 180000, "EPSG:27700", false, 1, true},
    {"gauss_krueger_northing_first", false, 3500000, 5400000, "EPSG:31467", true, 1, true},
    {"california_us_feet", false, 6500000, 1850000, "EPSG:2229", false, 3.28, false},
};

// Site frame offsets from the origin, in site units before the case's
// scale: from a millimetre to 20 km.
const std::vector<std::vector<double>> kOffsets = {
    {0, 0}, {0.001, -0.002}, {1234.5, -987.25}, {-5000, 3000}, {20000, 15000}, {-250, -18000}};

// The grid origin is passed east first even where the CRS lists northing first; only the tool's
// input and output are swapped for such a CRS.
Site site_of(const SiteCase& c) {
  return c.local ? Site::local(c.a, c.b) : Site::grid(c.crs, c.a, c.b);
}

// Empty because each test builds its own Site from GetParam(); every TEST_P below runs once per
// row of kSites.
class SiteTable : public ::testing::TestWithParam<SiteCase> {};

// The site frame's CRS coordinates (E, N) of each offset.
std::vector<std::vector<double>> crs_points(const SiteCase& c, bool swap) {
  // A local site's origin is the zero point of its own projection, so nothing is added there; a
  // grid site's offsets start at (a, b).
  const double e0 = c.local ? 0 : c.a, n0 = c.local ? 0 : c.b;
  std::vector<std::vector<double>> rows;
  for (const auto& o : kOffsets) {
    // For utm32n the offset (1234.5, -987.25) gives E = 692234.5 and N = 5334012.75.
    const double E = o[0] * c.scale + e0, N = o[1] * c.scale + n0;
    // cs2cs reads columns in the order the CRS lists its axes, so a northing-first CRS needs N in
    // the first column: the zero offset of the Gauss-Krueger row is sent as 5400000 3500000.
    rows.push_back(swap ? std::vector<double>{N, E} : std::vector<double>{E, N});
  }
  return rows;
}

// The tool gets absolute CRS coordinates and the Site gets offsets from its origin, so an error in
// adding the origin shows up here as well as one in the projection.
TEST_P(SiteTable, ToWgs84AsCs2cs) {
  const SiteCase& c = GetParam();
  const Site site = site_of(c);
  // EPSG:4326 lists latitude first, so column 0 of the result is latitude and column 1 is
  // longitude.
  const auto truth = geo_test::cs2cs(site.crs(), "EPSG:4326", crs_points(c, c.north_first));
  // run_tool has already reported a failure when rows are missing; the second bound only keeps the
  // loop from reading past what came back.
  for (std::size_t i = 0; i < kOffsets.size() && i < truth.size(); ++i) {
    const LatLon p = site.to_wgs84(kOffsets[i][0] * c.scale, kOffsets[i][1] * c.scale);
    EXPECT_NEAR(p.lat, truth[i][0], kDegrees) << "offset " << i;
    EXPECT_NEAR(p.lon, truth[i][1], kDegrees) << "offset " << i;
  }
}

// Runs cs2cs twice: out to latitude and longitude, then back to the CRS. The second result is the
// truth, not the original offsets, so an inexact inverse datum shift affects both sides alike and
// the tight kMetres bound can serve for all rows.
TEST_P(SiteTable, FromWgs84AsCs2cs) {
  const SiteCase& c = GetParam();
  const Site site = site_of(c);
  // Latitudes/longitudes about the site, from cs2cs itself.
  const auto geo = geo_test::cs2cs(site.crs(), "EPSG:4326", crs_points(c, c.north_first));
  std::vector<std::vector<double>> rows;
  for (const auto& g : geo) rows.push_back({g[0], g[1]});
  const std::string from = "EPSG:4326";
  // cs2cs gives the CRS's own axis order; the site takes and gives east first.
  std::vector<std::string> args{"-f", "%.12f", from, site.crs()};
  // A PROJ string as target needs a PROJ string as source too, and the cs2cs helper fails its own
  // check on such a target, so the arguments are put together here and given to run_tool directly.
  if (site.crs().front() == '+') {
    args = {"-f", "%.12f", "+proj=longlat", "+datum=WGS84", "+type=crs", "+to"};
    for (const auto& w : geo_test::crs_words(site.crs())) args.push_back(w);
    for (auto& r : rows) std::swap(r[0], r[1]);  // +proj=longlat takes lon first
  }
  const auto truth = geo_test::run_tool("cs2cs", args, rows);
  for (std::size_t i = 0; i < geo.size() && i < truth.size(); ++i) {
    const auto [X, Y] = site.from_wgs84(geo[i][0], geo[i][1]);
    // Brings the tool's columns into east, north order, whichever order the CRS uses.
    const double E = c.north_first ? truth[i][1] : truth[i][0];
    const double N = c.north_first ? truth[i][0] : truth[i][1];
    // from_wgs84 gives offsets from the site origin while cs2cs gives absolute coordinates, so the
    // origin is taken off the tool's side before comparing.
    const auto [e0, n0] = site.crs_origin();
    EXPECT_NEAR(X, E - e0, kMetres) << "point " << i;
    EXPECT_NEAR(Y, N - n0, kMetres) << "point " << i;
  }
}

// Tests to_crs against cs2cs from the site CRS to the target, and from_crs against cs2cs from the
// target to the site CRS. Both ways back start from the tool's own target coordinates, so an error
// in to_crs cannot hide one in from_crs.
TEST_P(SiteTable, ToOtherCrsAsCs2cs) {
  const SiteCase& c = GetParam();
  const Site site = site_of(c);
  const auto [e0, n0] = site.crs_origin();
  // A projected CRS of another kind over the site, and a geographic one on
  // another datum; back again into the site CRS (as its WKT, which cs2cs
  // takes as a target).
  for (const char* target : {"EPSG:3857", "EPSG:4258"}) {
    const auto truth = geo_test::cs2cs(site.crs(), target, crs_points(c, c.north_first));
    const bool geographic = std::string(target) == "EPSG:4258";  // lat first in cs2cs
    // The rows of truth are already in the target's own axis order, which is the order cs2cs
    // expects when that CRS becomes the source, so they go back in unswapped.
    const auto back = geo_test::cs2cs(target, site.wkt(), truth);
    for (std::size_t i = 0; i < kOffsets.size() && i < truth.size() && i < back.size(); ++i) {
      const double X = kOffsets[i][0] * c.scale, Y = kOffsets[i][1] * c.scale;
      const auto [E, N] = site.to_crs(target, X, Y);
      // to_crs and from_crs work east first even for a geographic CRS, where that means longitude
      // before latitude.
      const double tE = geographic ? truth[i][1] : truth[i][0];
      const double tN = geographic ? truth[i][0] : truth[i][1];
      // The target's unit decides the bound: degrees for the geographic CRS, metres for the
      // projected one.
      const double tol = geographic ? kDegrees : kMetres;
      EXPECT_NEAR(E, tE, tol) << target << " offset " << i;
      EXPECT_NEAR(N, tN, tol) << target << " offset " << i;
      const auto [bx, by] = site.from_crs(target, tE, tN);
      // Between datums cs2cs may choose another of PROJ's candidate shifts
      // for the way back (a tenth of a millimetre apart).
      const double back_tol = c.datum_shift ? 2e-3 : kMetres;
      // The columns of back follow the site CRS's axis order, so the swap here depends on
      // north_first and not on the target.
      EXPECT_NEAR(bx, (c.north_first ? back[i][1] : back[i][0]) - e0, back_tol)
          << target << " back, offset " << i;
      EXPECT_NEAR(by, (c.north_first ? back[i][0] : back[i][1]) - n0, back_tol)
          << target << " back, offset " << i;
    }
  }
}

// Holds the Site against itself: out and back must return the offset, and origin() must agree with
// converting the offset (0, 0).
TEST_P(SiteTable, RoundTripAndOrigin) {
  const SiteCase& c = GetParam();
  const Site site = site_of(c);
  // Out and back passes through the datum shift in both directions, so rows with another datum get
  // 2e-3 units instead of 1e-6.
  const double tol = c.datum_shift ? 2e-3 : kMetres;
  for (const auto& o : kOffsets) {
    const LatLon p = site.to_wgs84(o[0] * c.scale, o[1] * c.scale);
    const auto [X, Y] = site.from_wgs84(p.lat, p.lon);
    EXPECT_NEAR(X, o[0] * c.scale, tol);
    EXPECT_NEAR(Y, o[1] * c.scale, tol);
  }
  const LatLon origin = site.origin();
  const LatLon zero = site.to_wgs84(0, 0);
  EXPECT_NEAR(origin.lat, zero.lat, kDegrees);
  EXPECT_NEAR(origin.lon, zero.lon, kDegrees);
}

// The last argument turns a row's name into the end of the test name, as in
// Sites/SiteTable.ToWgs84AsCs2cs/Paris, so one site can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Sites, SiteTable, ::testing::ValuesIn(kSites),
                         [](const auto& info) { return std::string(info.param.name); });

// The local frame is the bare transverse Mercator projection of the WGS84
// ellipsoid: cct's pipeline, with no CRS machinery in between.
TEST(LocalSite, IsTheTransverseMercatorOfCct) {
  for (const SiteCase& c : kSites) {
    if (!c.local) continue;
    const Site site = Site::local(c.a, c.b);
    std::vector<std::vector<double>> rows;
    // cct reads four columns, x y z t, so height and time are filled with zeros. The offsets go in
    // unscaled because the local rows all have scale 1.
    for (const auto& o : kOffsets) rows.push_back({o[0], o[1], 0, 0});
    // The option -I runs the projection backwards, from metres to degrees. std::to_string keeps
    // six decimals, which is enough for the origins in the table; an origin with more decimals
    // would reach cct rounded and put the two sides apart.
    const auto truth = geo_test::run_tool(
        "cct", {"-d", "12", "-I", "+proj=tmerc", "+lat_0=" + std::to_string(c.a),
                "+lon_0=" + std::to_string(c.b), "+k=1", "+ellps=WGS84"},
        rows);
    for (std::size_t i = 0; i < rows.size() && i < truth.size(); ++i) {
      const LatLon p = site.to_wgs84(kOffsets[i][0], kOffsets[i][1]);
      // Unlike cs2cs to EPSG:4326, cct gives longitude first here.
      EXPECT_NEAR(p.lon, truth[i][0], kDegrees) << c.name << " offset " << i;
      EXPECT_NEAR(p.lat, truth[i][1], kDegrees) << c.name << " offset " << i;
    }
  }
}

// Scale 1 and +Y north: a point d north of the origin lies d away along the
// meridian (geod's geodesic distance, azimuth 0); a point d east lies d
// away to within the projection's scale, (d / R)^2 / 6 on average.
TEST(LocalSite, MetresNorthAndEastAsGeod) {
  const Site site = Site::local(48.8584, 2.2945);
  const std::vector<std::vector<double>> offsets = {{0, 3000}, {0, -800}, {3000, 0}, {-800, 0}};
  std::vector<std::vector<double>> rows;
  for (const auto& o : offsets) {
    const LatLon p = site.to_wgs84(o[0], o[1]);
    // With -I geod takes latitude and longitude of both ends, and answers with the azimuth at the
    // start, the azimuth at the end and the distance, so the distance is column 2.
    rows.push_back({48.8584, 2.2945, p.lat, p.lon});
  }
  const auto truth = geo_test::run_tool("geod", {"-I", "-f", "%.12f", "+ellps=WGS84"}, rows);
  // Must stop the test on a mismatch, because the lines below index truth without a bound of their
  // own.
  ASSERT_EQ(truth.size(), offsets.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const double d = std::hypot(offsets[i][0], offsets[i][1]);
    EXPECT_NEAR(truth[i][2], d, offsets[i][0] == 0 ? kMetres : 1e-4) << "offset " << i;
  }
  EXPECT_NEAR(truth[0][0], 0, kDegrees);                     // due north
  // The absolute value lets due south be written as 180 or -180.
  EXPECT_NEAR(std::fabs(truth[1][0]), 180, kDegrees);        // due south
  EXPECT_NEAR(truth[2][0], 90, 0.02);                        // east, up to the meridians' convergence
}

// ---- Batches ---------------------------------------------------------------

TEST(SiteBatch, SameAsOnePointOnAnyThreadsNaNWhereNone) {
  const Site site = Site::grid("EPSG:32632", 691000, 5335000);
  const std::size_t n = 300000;  // several blocks of threads
  std::vector<double> X(n), Y(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Runs evenly from -20000 up to just under 20000, while Y swings between -15000 and 15000, so
    // the points cover the area and not one line.
    X[i] = -20000 + 40000.0 * static_cast<double>(i) / n;
    Y[i] = 15000 * std::sin(0.001 * static_cast<double>(i));
  }
  // Three kinds of bad input, each at an index of its own: not a number, infinite, and finite but
  // too far away to convert.
  X[7] = kNaN;
  Y[11] = std::numeric_limits<double>::infinity();
  X[13] = 1e9;  // outside the zone's projection
  std::vector<double> lat1(n), lon1(n), lat4(n), lon4(n);
  site.to_wgs84(X, Y, lat1, lon1, 1);
  site.to_wgs84(X, Y, lat4, lon4, 4);
  // The two forms report the same bad point differently: the batch writes NaN to both outputs and
  // goes on, the single call throws.
  for (std::size_t i : {std::size_t{7}, std::size_t{11}, std::size_t{13}}) {
    EXPECT_TRUE(std::isnan(lat1[i]) && std::isnan(lon1[i])) << i;
    EXPECT_THROW(site.to_wgs84(X[i], Y[i]), std::domain_error) << i;
  }
  for (std::size_t i = 0; i < n; i += 997) {
    if (std::isnan(lat1[i])) continue;
    const LatLon p = site.to_wgs84(X[i], Y[i]);
    // Compared for exact equality: the batch must give the very same doubles as the single call,
    // not merely close ones.
    EXPECT_EQ(lat1[i], p.lat) << i;
    EXPECT_EQ(lon1[i], p.lon) << i;
  }
  for (std::size_t i = 0; i < n; ++i) {
    // NaN is unequal to itself, so both sides are first required to agree on which points failed,
    // and values are compared only where there is one. ASSERT ends the test at the first
    // difference rather than reporting up to 300000.
    ASSERT_EQ(std::isnan(lat1[i]), std::isnan(lat4[i])) << i;
    if (!std::isnan(lat1[i])) {
      ASSERT_TRUE(lat1[i] == lat4[i] && lon1[i] == lon4[i]) << i;
    }
  }

  // Back, in place, with latitudes out of range.
  lat1[20] = 91;
  // Uses another index than the bad latitude, so each limit is tested alone.
  lon1[21] = -180.5;
  // The outputs are the input arrays themselves: afterwards lat1 holds X and lon1 holds Y, so an
  // implementation that wrote a result before reading both inputs of that point would fail here.
  site.from_wgs84(lat1, lon1, lat1, lon1, 0);
  EXPECT_TRUE(std::isnan(lat1[20]) && std::isnan(lat1[21]));
  for (std::size_t i = 0; i < n; i += 101) {
    if (std::isnan(lat1[i])) continue;
    EXPECT_NEAR(lat1[i], X[i], kMetres) << i;
    EXPECT_NEAR(lon1[i], Y[i], kMetres) << i;
  }
}

TEST(SiteBatch, OtherCrsBothWaysAndLengths) {
  const Site site = Site::local(51.5007, -0.1246);
  std::vector<double> X{0, 100, -2500}, Y{0, -40, 900}, E(3), N(3), bx(3), by(3);
  site.to_crs("EPSG:32630", X, Y, E, N);
  for (int i = 0; i < 3; ++i) {
    const auto [e, nn] = site.to_crs("EPSG:32630", X[i], Y[i]);
    EXPECT_EQ(E[i], e);
    EXPECT_EQ(N[i], nn);
  }
  // Starts from the batch's own E and N; the way back is held to a tolerance, while batch against
  // single call above must match exactly.
  site.from_crs("EPSG:32630", E, N, bx, by);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(bx[i], X[i], kMetres);
    EXPECT_NEAR(by[i], Y[i], kMetres);
  }
  // Room for two results when three points are given must be refused with an exception.
  std::vector<double> shorter(2);
  EXPECT_THROW(site.to_wgs84(X, Y, shorter, N), std::invalid_argument);
  EXPECT_THROW(site.to_crs("not a crs", X, Y, E, N), std::invalid_argument);
}

// Many threads on one Site (and its copies) at once, each conversion as on
// one thread.
TEST(SiteThreads, SharedSiteConvertsAsAlone) {
  const Site site = Site::local(-33.8568, 151.2153);
  std::vector<double> X(5000), Y(5000), lat(5000), lon(5000);
  for (std::size_t i = 0; i < X.size(); ++i) {
    X[i] = static_cast<double>(i) - 2500;
    Y[i] = 0.5 * static_cast<double>(i);
  }
  // The reference values, computed on one thread before any other thread starts.
  site.to_wgs84(X, Y, lat, lon, 1);
  std::vector<std::thread> threads;
  // One counter per thread, each written by its own thread alone, so no lock is needed; the main
  // thread reads them after the joins.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them, as they are joined below.
    threads.emplace_back([&, t] {
      const Site mine = t % 2 ? site : Site(site);
      std::vector<double> la(X.size()), lo(X.size());
      mine.to_wgs84(X, Y, la, lo, 2);
      for (std::size_t i = 0; i < X.size(); ++i) {
        wrong[t] += la[i] != lat[i] || lo[i] != lon[i];
        if (i % 97 == 0) {
          const LatLon p = mine.to_wgs84(X[i], Y[i]);
          wrong[t] += p.lat != lat[i] || p.lon != lon[i];
          // Runs a conversion to another CRS amid the others and asks only that the easting is not
          // exactly 0.
          wrong[t] += mine.to_crs("EPSG:32756", X[i], Y[i]).first == 0;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// ---- Refusals --------------------------------------------------------------

template <class F>
std::string message_of(F f) {
  // Turns a throwing call into its message. When nothing is thrown the returned text holds none of
  // the expected fragments, so the caller's search fails and shows why. The exception's type is
  // lost here, so tests that care about it use EXPECT_THROW as well.
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

TEST(SiteRefusals, NameTheValueAndWhatToGive) {
  // A call to make and the fragments that must all appear in its message; std::function is needed
  // because each lambda has a type of its own.
  struct Case {
    std::function<void()> make;
    std::vector<std::string> says;
  };
  const std::vector<Case> cases = {
      {[] { Site::grid("EPSG:99999999", 0, 0); },
       {"site_crs 'EPSG:99999999'", "not a coordinate reference system PROJ understands"}},
      {[] { Site::grid("utm zone 32", 0, 0); }, {"'utm zone 32'", "PROJ understands"}},
      {[] { Site::grid("", 0, 0); }, {"site_crs is empty"}},
      {[] { Site::grid("EPSG:4326", 0, 0); }, {"'EPSG:4326'", "geographic CRS", "site_origin"}},
      {[] { Site::grid("EPSG:4978", 0, 0); }, {"'EPSG:4978'", "not a projected CRS"}},
      {[] { Site::grid("EPSG:2053", 0, 0); }, {"'EPSG:2053'", "east and north"}},
      {[] { Site::grid("EPSG:32632", kNaN, 0); }, {"site_crs_origin (nan, 0)", "not finite"}},
      {[] { Site::grid("EPSG:32632", 1e12, 0); }, {"site_crs_origin (1e+12, 0)",
                                                   "no latitude/longitude"}},
      {[] { Site::local(91, 0); }, {"latitude 91", "(-90, 90)"}},
      {[] { Site::local(-90, 0); }, {"latitude -90", "pole", "site_crs"}},
      {[] { Site::local(0, 180.5); }, {"longitude 180.5", "[-180, 180]"}},
      {[] { Site::local(kNaN, 0); }, {"latitude nan"}},
  };
  for (const Case& c : cases) {
    const std::string m = message_of(c.make);
    for (const std::string& part : c.says) EXPECT_NE(m.find(part), std::string::npos) << m;
    // Messages must stay on one line.
    EXPECT_EQ(m.find('\n'), std::string::npos) << m;
  }
  EXPECT_THROW(Site::grid("EPSG:4326", 0, 0), std::invalid_argument);

  const Site site = Site::local(10, 20);
  const std::string lat = message_of([&] { site.from_wgs84(90.5, 20); });
  EXPECT_NE(lat.find("(90.5, 20)"), std::string::npos) << lat;
  EXPECT_NE(lat.find("latitude is outside [-90, 90]"), std::string::npos) << lat;
  // A point that cannot be converted is a domain_error, whereas a CRS definition that cannot be
  // used is an invalid_argument.
  EXPECT_THROW(site.from_wgs84(0, 181), std::domain_error);
  EXPECT_THROW(site.to_wgs84(kNaN, 0), std::domain_error);
  const std::string bad = message_of([&] { site.to_crs("EPSG:0", 0, 0); });
  EXPECT_NE(bad.find("CRS 'EPSG:0'"), std::string::npos) << bad;
  EXPECT_THROW(site.to_crs("EPSG:0", 0, 0), std::invalid_argument);
}

// ---- Descriptions ----------------------------------------------------------

TEST(SiteText, CalibrationLinesWktAndGeotransform) {
  const Site local = Site::local(48.8584, 2.2945);
  EXPECT_EQ(local.to_text(), "site_origin = 48.8584, 2.2945\n");
  EXPECT_EQ(local.unit(), "metre");
  EXPECT_TRUE(local.is_local());
  // The half in the northing shows that to_text keeps fractions, and the easting that whole
  // numbers are written without a decimal point or exponent.
  const Site feet = Site::grid("EPSG:2229", 6500000, 1850000.5);
  EXPECT_EQ(feet.to_text(), "site_crs = EPSG:2229\nsite_crs_origin = 6500000, 1850000.5\n");
  EXPECT_EQ(feet.unit(), "US survey foot");
  const Site proj = Site::grid("+proj=utm +zone=33 +south +datum=WGS84", 1, 2);
  // crs() returns the string with +type=crs added, which is how PROJ tells a CRS from a bare
  // transformation.
  EXPECT_EQ(proj.crs(), "+proj=utm +zone=33 +south +datum=WGS84 +type=crs");

  // The WKT names the projection and is one line; PROJ reads it back as a
  // CRS that converts as the site's does.
  const std::string wkt = local.wkt();
  EXPECT_EQ(wkt.find('\n'), std::string::npos);
  EXPECT_NE(wkt.find("Transverse Mercator"), std::string::npos) << wkt;
  // The local frame's origin is the projection's (0, 0), so its WKT taken as a grid with origin
  // (0, 0) must describe the same frame.
  const Site again = Site::grid(wkt, 0, 0);
  const LatLon a = local.to_wgs84(1500, -700), b = again.to_wgs84(1500, -700);
  EXPECT_NEAR(a.lat, b.lat, 1e-12);
  EXPECT_NEAR(a.lon, b.lon, 1e-12);
  EXPECT_NE(feet.wkt(Site::Wkt::esri).find("PROJCS["), std::string::npos);

  const Site utm = Site::grid("EPSG:32632", 691000, 5335000);
  const auto g = utm.geotransform({-50, 150, -20, 80}, 0.5);
  // The corner is the upper left one: 691000 - 50 = 690950 and 5335000 + 80 = 5335080. The last
  // step is negative because rows run south while northing grows north.
  const std::array<double, 6> expected{690950, 0.5, 0, 5335080, 0, -0.5};
  EXPECT_EQ(g, expected);
  // The centre of top view pixel (c, r) is the ground point the view shows
  // there (top_view.h), at that CRS position.
  const int c = 37, r = 12;
  // Pixel (37, 12) has its centre at X = -50 + 18.75 = -31.25 and Y = 80 - 6.25 = 73.75, so E =
  // 690968.75 and N = 5335073.75.
  const double Xw = -50 + (c + 0.5) * 0.5, Yw = 80 - (r + 0.5) * 0.5;
  const auto [E, N] = utm.to_crs("EPSG:32632", Xw, Yw);
  EXPECT_NEAR(g[0] + (c + 0.5) * g[1] + (r + 0.5) * g[2], E, 1e-9);
  EXPECT_NEAR(g[3] + (c + 0.5) * g[4] + (r + 0.5) * g[5], N, 1e-9);
  // A range of zero width and, below, a negative pixel size are refused.
  EXPECT_THROW(utm.geotransform({0, 0, 0, 1}, 1), std::invalid_argument);
  EXPECT_THROW(utm.geotransform({0, 1, 0, 1}, -1), std::invalid_argument);

  EXPECT_TRUE(local == Site::local(48.8584, 2.2945));
  EXPECT_FALSE(local == Site::local(48.8584, 2.2946));
}

}  // namespace

// ---- The calibration file's site keys -------------------------------------

namespace {

const char* const kCamera =
    "u0 = 640\nv0 = 480\ndx = 0.003\ndy = 0.003\nf = 6\nH = 6\n"
    "depression = 30\nbearing = 10\n";

TEST(SiteKeys, ReadWrittenAndReadBackToTheBit) {
  // Besides plain values the rows cover uneven spaces, a trailing comment, the two grid keys in
  // either order, and a value that itself contains equals signs.
  const std::vector<std::pair<std::string, Site>> cases = {
      {"site_origin = 48.858370123456789, 2.2944813\n", Site::local(48.858370123456789, 2.2944813)},
      {"site_origin=-33.8568 ,151.2153 # Sydney\n", Site::local(-33.8568, 151.2153)},
      {"site_crs = EPSG:32632\nsite_crs_origin = 691000.25, 5335000\n",
       Site::grid("EPSG:32632", 691000.25, 5335000)},
      {"site_crs_origin = 1, 2\nsite_crs = +proj=utm +zone=33 +south +datum=WGS84\n",
       Site::grid("+proj=utm +zone=33 +south +datum=WGS84", 1, 2)},
  };
  for (const auto& [keys, site] : cases) {
    const Calibration c = Calibration::from_text(std::string(kCamera) + keys, "'site.cfg'");
    const std::optional<Site> read = Site::of_calibration(c);
    ASSERT_TRUE(read.has_value()) << keys;
    EXPECT_TRUE(*read == site) << keys;
    const Calibration back = Calibration::from_text(c.to_text(), "'written.cfg'");
    // Exact comparison, so to_text must write enough digits for each double to be read back
    // unchanged.
    EXPECT_EQ(back.site_origin, c.site_origin) << keys;
    EXPECT_EQ(back.site_crs, c.site_crs) << keys;
    EXPECT_EQ(back.site_crs_origin, c.site_crs_origin) << keys;
    EXPECT_EQ(back.to_text(), c.to_text());
    // A site written into a calibration reads back as itself.
    Calibration other = Calibration::from_text(kCamera, "'plain.cfg'");
    // Goes the other way about: the keys come from the Site and not from a file, and must still
    // give an equal Site once written and read.
    site.write_to(other);
    const std::optional<Site> again =
        Site::of_calibration(Calibration::from_text(other.to_text(), "'again.cfg'"));
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*again == site) << keys;
  }
  // A file without the keys has no site, and writes none.
  const Calibration plain = Calibration::from_text(kCamera, "'plain.cfg'");
  EXPECT_FALSE(Site::of_calibration(plain).has_value());
  EXPECT_EQ(plain.to_text().find("site"), std::string::npos);
}

// Each row pairs the lines added to a sound camera with a fragment of the message that from_text
// must throw; no Site is built here.
TEST(SiteKeys, MalformedKeysNameTheLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"site_origin = 48.8\n", "'site_origin' = '48.8' is not two numbers 'A, B' (latitude"},
      {"site_origin = 48.8, 2, 3\n", "is not two numbers"},
      {"site_origin = 48.8, east\n", "is not a decimal number"},
      {"site_origin = 1, 2\nsite_origin = 1, 2\n", "set twice (first on line 9)"},
      {"site_origin = 1, 2\nsite_crs = EPSG:32632\nsite_crs_origin = 0, 0\n",
       "'site_crs' and 'site_origin' (line 9) both place the site"},
      {"site_crs = EPSG:32632\n", "'site_crs' needs 'site_crs_origin' too"},
      {"site_crs_origin = 0, 0\n", "'site_crs_origin' needs 'site_crs' too"},
      {"site_crs =\n", "has no value"},
      {"site_orgin = 1, 2\n", "unknown name 'site_orgin' (the site keys are site_origin"},
      {"site_crs_origin = 1e999, 0\nsite_crs = EPSG:32632\n", "outside the range of a double"},
  };
  for (const auto& [keys, says] : cases) {
    const std::string m =
        message_of([&] { Calibration::from_text(std::string(kCamera) + keys, "'s.cfg'"); });
    EXPECT_NE(m.find("calibration 's.cfg':"), std::string::npos) << m;
    EXPECT_NE(m.find(says), std::string::npos) << keys << " gave: " << m;
  }
  // Keys a file reads but that make no site: the geo library names them.
  for (const auto& [keys, says] :
       std::vector<std::pair<std::string, std::string>>{
           {"site_origin = 91, 0\n", "site_origin latitude 91"},
           {"site_crs = EPSG:4326\nsite_crs_origin = 0, 0\n", "site_crs 'EPSG:4326'"}}) {
    // Parsed outside message_of on purpose: these keys are well formed, so the error must come
    // from of_calibration and not from the parser.
    const Calibration c = Calibration::from_text(std::string(kCamera) + keys, "'s.cfg'");
    const std::string m = message_of([&] { Site::of_calibration(c); });
    EXPECT_NE(m.find(says), std::string::npos) << m;
  }
  Calibration c = Calibration::from_text(kCamera, "'s.cfg'");
  c.site_crs = "EPSG:32632";
  EXPECT_THROW(c.to_text(), std::invalid_argument);  // no origin
  c.site_crs_origin = std::array<double, 2>{0, 0};
  // A # starts a comment in the file, so this value would be cut short on reading; to_text must
  // refuse it rather than write it.
  c.site_crs = "EPSG:32632 # comment";
  EXPECT_THROW(c.to_text(), std::invalid_argument);
}

}  // namespace
