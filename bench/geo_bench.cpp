// The site on the map: batch conversions of 10^6 site points to WGS84 and to
// another CRS, on one thread and on all; one point at a time; making a site;
// reading a zone of 10^5 vertices from GeoJSON and refusing one of 10^6.
// Each batch checks once against the one-point conversion before timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "groundcam/geojson.h"
#include "groundcam/site.h"

namespace {

using groundcam::Site;

// Laid out below as 1000 columns by 1000 rows.
constexpr std::size_t kPoints = 1000000;

// Inputs X, Y and outputs a, b, all sized up front so that the timed conversions write into
// existing memory. After a WGS84 batch a holds latitudes and b longitudes; otherwise they hold the
// target CRS's two coordinates.
struct Points {
  std::vector<double> X, Y, a, b;
  Points() : X(kPoints), Y(kPoints), a(kPoints), b(kPoints) {
    for (std::size_t i = 0; i < kPoints; ++i) {
      // A square grid with a step of 10, from -5000 to 4990 on both axes: i = 1500 gives column
      // 500 and row 1, so X = 0 and Y = -4990.
      X[i] = -5000 + 10000.0 * static_cast<double>(i % 1000) / 1000;
      Y[i] = -5000 + 10000.0 * static_cast<double>(i / 1000) / 1000;
    }
  }
};

// Compares 101 of the points with the one-point conversion, so the batch must have filled a and b
// already. The stride of 9973 shares no factor with 1000, so each sample falls in a different
// column.
bool checked(benchmark::State& state, const Points& p, bool wgs84, const Site& site,
             const char* crs) {
  for (std::size_t i = 0; i < kPoints; i += 9973) {
    double u, v;
    if (wgs84) {
      const auto q = site.to_wgs84(p.X[i], p.Y[i]);
      u = q.lat, v = q.lon;
    } else {
      std::tie(u, v) = site.to_crs(crs, p.X[i], p.Y[i]);
    }
    // Exact equality on purpose, with no tolerance; a NaN on either side also fails.
    if (u != p.a[i] || v != p.b[i]) {
      state.SkipWithError("the batch differs from the one-point conversion");
      return false;
    }
  }
  return true;
}

// A null crs selects WGS84; threads = 0 stands for all threads.
void run(benchmark::State& state, const Site& site, const char* crs, unsigned threads) {
  Points p;
  const bool wgs84 = crs == nullptr;
  const auto once = [&] {
    if (wgs84) {
      site.to_wgs84(p.X, p.Y, p.a, p.b, threads);
    } else {
      site.to_crs(crs, p.X, p.Y, p.a, p.b, threads);
    }
  };
  // Fills the outputs for the check and keeps the cost of the first call out of the timing.
  once();
  if (!checked(state, p, wgs84, site, crs)) return;
  for (auto _ : state) {
    once();
    benchmark::DoNotOptimize(p.a.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

// Built on first use and then shared, so making the site is not timed with the conversions.
const Site& local() {
  static const Site s = Site::local(47.3769, 8.5417);
  return s;
}

void BM_SiteToWgs84(benchmark::State& state) { run(state, local(), nullptr, 1); }
void BM_SiteToWgs84Threads(benchmark::State& state) { run(state, local(), nullptr, 0); }
void BM_SiteToUtm(benchmark::State& state) { run(state, local(), "EPSG:32632", 1); }
void BM_SiteToUtmThreads(benchmark::State& state) { run(state, local(), "EPSG:32632", 0); }
// The site is static because the library may call this function several times while it settles the
// iteration count.
void BM_GridSiteToLambert93(benchmark::State& state) {
  static const Site s = Site::grid("EPSG:32632", 691000, 5335000);
  run(state, s, "EPSG:2154", 1);
}

void BM_SiteOnePoint(benchmark::State& state) {
  const Site& s = local();
  double x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.to_wgs84(x, 10));
    // Cycles x through 0 to 1000, so that the call does not see one constant argument.
    x = x < 1000 ? x + 1 : 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_SiteMakeGrid(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Site::grid("EPSG:32632", 691000, 5335000));
}

// A GeoJSON polygon of n vertices around the local site, written longitude first as the format
// demands.
std::string circle(int n) {
  std::string text =
      R"({"type":"Feature","properties":{"name":"big"},"geometry":{"type":"Polygon","coordinates":[[)";
  for (int i = 0; i <= n; ++i) {
    // The loop writes n + 1 positions; at i = n the remainder is 0, which repeats the first
    // position exactly and closes the ring.
    const double t = 2 * 3.141592653589793 * (i % n) / n;
    text += (i ? ",[" : "[") + std::to_string(8.5417 + 2e-3 * std::cos(t)) + "," +
            std::to_string(47.3769 + 1e-3 * std::sin(t)) + "]";
  }
  return text + "]]}}";
}

void BM_GeoJsonZone100k(benchmark::State& state) {
  const std::string text = circle(100000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(groundcam::read_geojson_zones(text, local(), "bench"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_GeoJsonRefuseMillion(benchmark::State& state) {
  const std::string text = circle(1000000);
  for (auto _ : state) {
    // The exception is the expected outcome and part of what is timed; a zone that is accepted
    // ends the benchmark with an error.
    try {
      groundcam::read_geojson_zones(text, local(), "bench");
      state.SkipWithError("a 10^6-vertex zone was accepted");
      return;
    } catch (const std::invalid_argument&) {
    }
  }
}

}  // namespace

BENCHMARK(BM_SiteToWgs84)->Unit(benchmark::kMillisecond);
// Wall time, because the main thread's CPU time would leave out the work of the other threads.
BENCHMARK(BM_SiteToWgs84Threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SiteToUtm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SiteToUtmThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GridSiteToLambert93)->Unit(benchmark::kMillisecond);
// Stays in the default nanoseconds, as it times a single conversion.
BENCHMARK(BM_SiteOnePoint);
BENCHMARK(BM_SiteMakeGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeoJsonZone100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeoJsonRefuseMillion)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
