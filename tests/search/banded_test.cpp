// The banded search (iso_line_search) against the full scan it replaces
// (exhaustive_search), on chain terms given directly: the same points to the
// bit, or the same first error, type and message alike, with one thread and
// with many.
//
// GROUNDCAM_SEARCH_CAMERAS and GROUNDCAM_SEARCH_SEED change the size and
// the seed of the random table (scripts/search-soak.sh runs a long one).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "chain.h"
#include "groundcam/camera.h"
#include "groundcam/groundcam.h"
#include "search.h"

namespace {

using groundcam::SearchOptions;
using groundcam::SearchResult;
using groundcam::detail::ChainTerms;
using groundcam::detail::Coordinate;

constexpr double kPi = std::numbers::pi;

// One search to compare: the camera's terms, the line, the frame, the grid.
struct Case {
  ChainTerms t;
  Coordinate c = Coordinate::Xw;
  double val = 0;
  double offset = 0;
  double width = 1280;
  double height = 960;
  SearchOptions options{};
};

std::string describe(const Case& k) {
  auto n = [](double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return std::string(b);
  };
  return std::string(k.c == Coordinate::Xw ? "Xw" : "Yw") + " = " + n(k.val) +
         ", offset " + n(k.offset) + "; u0 " + n(k.t.u0) + " v0 " +
         n(k.t.v0) + " dx " + n(k.t.dx) + " dy " + n(k.t.dy) + " f " +
         n(k.t.f) + " H " + n(k.t.H) + " seta " + n(k.t.seta) + " gamma " +
         n(k.t.gamma) + "; frame " + n(k.width) + " x " + n(k.height) +
         ", samples " + std::to_string(k.options.samples) + ", tolerance " +
         n(k.options.tolerance) + ", threads " +
         std::to_string(k.options.threads);
}

// What a search ended with: its points, or its error's type and text.
struct Outcome {
  std::optional<SearchResult> result;
  std::string error_type;
  std::string error_message;
};

template <class Search>
Outcome outcome_of(const Case& k, Search search) {
  Outcome o;
  try {
    o.result =
        search(k.t, k.c, k.val, k.offset, k.width, k.height, k.options);
  } catch (const std::exception& e) {
    o.error_type = typeid(e).name();
    o.error_message = e.what();
  }
  return o;
}

Outcome exhaustive(const Case& k) {
  return outcome_of(k, groundcam::detail::exhaustive_search);
}
Outcome banded(const Case& k) {
  return outcome_of(k, groundcam::detail::iso_line_search);
}

// Same points to the bit (0.0 and -0.0 told apart), or the same error.
void expect_same(const Outcome& got, const Outcome& want) {
  ASSERT_EQ(got.result.has_value(), want.result.has_value())
      << (got.result ? want.error_message : got.error_message);
  if (!want.result) {
    EXPECT_EQ(got.error_type, want.error_type);
    EXPECT_EQ(got.error_message, want.error_message);
    return;
  }
  const SearchResult& g = *got.result;
  const SearchResult& w = *want.result;
  ASSERT_EQ(g.first.size(), w.first.size());
  ASSERT_EQ(g.second.size(), w.second.size());
  for (std::size_t i = 0; i < w.first.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(g.first[i]),
              std::bit_cast<std::uint64_t>(w.first[i]))
        << "point " << i;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(g.second[i]),
              std::bit_cast<std::uint64_t>(w.second[i]))
        << "point " << i;
  }
}

// The banded search against the full scan, with the case's threads and
// with one thread.
Outcome expect_banded_same(Case k) {
  SCOPED_TRACE(describe(k));
  const Outcome want = exhaustive(k);
  expect_same(banded(k), want);
  if (k.options.threads != 1) {
    k.options.threads = 1;
    expect_same(banded(k), want);
  }
  return want;
}

// The chain's coordinate of pixel (x, y), without the offset; nothing when
// the chain fails there.
std::optional<double> coordinate_at(const ChainTerms& t, Coordinate c,
                                    double x, double y) {
  try {
    const auto ray = groundcam::detail::pixel_ray(x, y, t.u0, t.v0, t.dx,
                                                  t.dy, t.f);
    const auto [Xw, Yw] = groundcam::detail::ground_point(
        x, y, ray, {t.gamma, t.seta}, t.f, t.H);
    return c == Coordinate::Xw ? Xw : Yw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ChainTerms of_tilt(double u0, double v0, double dx, double dy, double f,
                   double H, double alpha, double beta) {
  const auto a = groundcam::detail::axis_angles(alpha, beta);
  return {u0, v0, dx, dy, f, H, a.seta, a.gamma};
}

ChainTerms with_gamma(ChainTerms t, double gamma) {
  t.gamma = gamma;
  return t;
}

const ChainTerms kReference =
    of_tilt(640, 480, 0.003, 0.003, 6, 600, 1.19, 1.048);

// ---- The reference camera ----------------------------------------------------

// The zone lines of the overlay program, on the product's grid; the camera
// path and the free functions give the same points.
TEST(ReferenceCamera, ZoneLinesAsTheFullScan) {
  const std::pair<Coordinate, double> lines[] = {{Coordinate::Xw, 922},
                                                 {Coordinate::Yw, 0},
                                                 {Coordinate::Xw, 1162},
                                                 {Coordinate::Yw, -480}};
  const groundcam::Camera camera = groundcam::loaded_camera();
  for (const auto& [c, val] : lines) {
    for (unsigned threads : {1u, 4u, 0u}) {
      Case k{kReference, c, val};
      k.options.threads = threads;
      const Outcome want = expect_banded_same(k);
      ASSERT_TRUE(want.result);
      EXPECT_FALSE(want.result->first.empty());
      const SearchResult free_search = c == Coordinate::Xw
                                           ? groundcam::calc_zeros_xto0(val)
                                           : groundcam::calc_zeros_yto0(val);
      EXPECT_EQ(free_search, *want.result);
      const SearchResult by_camera = c == Coordinate::Xw
                                         ? camera.search_x(val, k.options)
                                         : camera.search_y(val, k.options);
      EXPECT_EQ(by_camera, *want.result);
    }
  }
}

// ---- Random cameras ----------------------------------------------------------

std::size_t env_size(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// Sanitizers run the full scan many times slower: a smaller table there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kRandomCameras = 150;
#else
constexpr std::size_t kRandomCameras = 600;
#endif

// Cameras of every kind: ground units metre, centimetre and millimetre,
// negative heights, depressions from grazing to straight down, every
// bearing and the axis directions exactly, horizons inside the frame, site
// offsets, frames and grids of many sizes, tolerances from tiny to huge.
// Each is searched for lines through pixels of the frame (with
// neighbours nearly on them), lines that miss, 0, sub-normal and huge
// values.
class RandomCameras {
 public:
  explicit RandomCameras(std::uint64_t seed) : rng_(seed) {}

  std::vector<Case> next() {
    Case k;
    ChainTerms& t = k.t;
    const double unit = pick({1.0, 100.0, 1000.0});
    t.H = unit * uniform(0.3, 30) * (chance(0.15) ? -1 : 1);
    t.f = uniform(1, 15);
    t.dx = std::pow(10, uniform(-3.5, -1.5));
    t.dy = t.dx * uniform(0.5, 2);
    k.width = pick({1280.0, 640.0, 321.0, 1920.0, 97.0});
    k.height = pick({960.0, 480.0, 777.0, 1080.0, 131.0});
    t.u0 = k.width * uniform(0.2, 0.8);
    t.v0 = k.height * uniform(-0.5, 1.2);  // horizons inside the frame too
    switch (index(4)) {
      case 0: t.seta = uniform(0.02, 1.55); break;
      case 1: t.seta = std::pow(10, uniform(-9, -2)); break;         // grazing
      case 2: t.seta = kPi / 2 - std::pow(10, uniform(-9, -2)); break;  // down
      default: t.seta = uniform(0.3, 1.2); break;
    }
    switch (index(5)) {
      case 0: t.gamma = pick({0.0, kPi / 2, -kPi / 2, kPi, kPi / 4}); break;
      case 1:
        t.gamma = pick({0.0, kPi / 2, -kPi / 2, kPi}) +
                  std::pow(10, uniform(-12, -3)) * (chance(0.5) ? -1 : 1);
        break;
      default: t.gamma = uniform(-kPi, kPi); break;
    }
    k.options.samples = chance(0.03) ? 1000 : static_cast<int>(index(180)) + 20;
    k.options.tolerance =
        chance(0.7) ? 0.001
                    : pick({std::pow(10, uniform(-12, 4)), 0.0, -1.0, 1e-320});
    k.options.threads = pick({1u, 2u, 5u, 0u});
    const bool site = chance(0.25);

    std::vector<Case> cases;
    for (int line = 0; line < 6; ++line) {
      Case l = k;
      l.c = chance(0.5) ? Coordinate::Xw : Coordinate::Yw;
      if (site) l.offset = unit * uniform(-1000, 1000) * pick({1.0, 1e-3, 1e6});
      const double x = uniform(0, k.width), y = uniform(0, k.height);
      const std::optional<double> w = coordinate_at(t, l.c, x, y);
      const double through = w ? *w + l.offset : 0;
      switch (line) {
        case 0:
        case 1: l.val = through; break;
        case 2: l.val = through + unit * uniform(-0.1, 0.1); break;
        case 3: l.val = pick({0.0, -0.0, 5e-324, 1e-310, -2.2e-308}); break;
        case 4:
          l.val = pick({1e7, -1e9, 3e150, -9.9e153, 1.1e154, 2e154, 1e200}) *
                  unit;
          break;
        default: l.val = through * uniform(0.5, 2); break;
      }
      cases.push_back(l);
    }
    return cases;
  }

 private:
  double uniform(double a, double b) {
    return std::uniform_real_distribution<double>(a, b)(rng_);
  }
  bool chance(double p) { return uniform(0, 1) < p; }
  std::size_t index(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  template <class T>
  T pick(std::initializer_list<T> values) {
    return values.begin()[index(values.size())];
  }

  std::mt19937_64 rng_;
};

TEST(RandomCameras, SameAsTheFullScan) {
  const std::size_t cameras = env_size("GROUNDCAM_SEARCH_CAMERAS", kRandomCameras);
  const std::uint64_t seed = env_size("GROUNDCAM_SEARCH_SEED", 20261222);
  RandomCameras random(seed);
  for (std::size_t i = 0; i < cameras; ++i) {
    SCOPED_TRACE("camera " + std::to_string(i) + " of seed " +
                 std::to_string(seed));
    for (const Case& k : random.next()) {
      expect_banded_same(k);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

// ---- Where the bound is tightest ------------------------------------------------

// The prediction's error grows with |OM| + |t| while the acceptance band
// stays 0.0316 wide, so the bound is tightest on lines far from the camera
// (|OM| huge, the difference to val a cancellation of two large numbers),
// and where a rounding of the bearing moves the point most: axes along the
// ground axes (gamma near 0 or pi/2, where the coordinate hardly changes
// across a row and a whole row can be accepted) and grazing or straight
// down depressions.
TEST(Margin, LinesWhereTheBoundIsTightest) {
  std::vector<Case> cases;
  for (double gamma : {0.0, 1e-15, -1e-9, kPi / 2, kPi / 2 - 1e-13, kPi,
                       -kPi / 2 + 1e-12, 0.7}) {
    for (double seta : {1e-7, 1e-3, 0.5, kPi / 2 - 1e-7}) {
      for (double H : {600.0, -1.5, 1e6, 1e12, 1e150}) {
        ChainTerms t{640, 480, 0.003, 0.003, 6, H, seta, gamma};
        for (Coordinate c : {Coordinate::Xw, Coordinate::Yw}) {
          for (const auto& [x, y] : {std::pair{640.0, 0.0},
                                     std::pair{1280.0, 960.0},
                                     std::pair{3.0, 470.0}}) {
            const std::optional<double> w = coordinate_at(t, c, x, y);
            if (!w) continue;
            Case k{t, c, *w};
            k.options.samples = 120;
            cases.push_back(k);
            k.val = *w + 0.0316;  // on the edge of the band
            cases.push_back(k);
            k.val = std::nextafter(*w, 0.0);
            cases.push_back(k);
          }
        }
      }
    }
  }
  // A grid row a hair below the horizon: OM there is some 1e13 times H.
  for (double hair : {1e-6, 1e-9, 1e-12}) {
    const double seta = 0.4;
    const double step = 960.0 / 119;
    const double row = 60 * step;
    // The horizon row is v0 + f tan(seta) / dy; put it just above `row`.
    const double v0 = row + hair - 6 * std::tan(seta) / 0.003;
    ChainTerms t{640, v0, 0.003, 0.003, 6, 600, seta, 0.3};
    for (Coordinate c : {Coordinate::Xw, Coordinate::Yw}) {
      for (double x : {0.0, 640.0, 1000.0}) {
        const std::optional<double> w = coordinate_at(t, c, x, row);
        if (!w) continue;
        Case k{t, c, *w};
        k.options.samples = 120;
        cases.push_back(k);
      }
    }
  }
  // Lines a hair inside and outside the acceptance distance sqrt(tol) of a
  // grid sample: that sample is accepted or not by the chain alone, on
  // either side of the band's inner and outer thresholds.
  for (const ChainTerms& t : {kReference, with_gamma(kReference, 0.0),
                              of_tilt(640, 480, 0.003, 0.003, 6, 0.06, 1.19,
                                      1.048)}) {
    for (double tolerance : {0.001, 1e-6, 25.0}) {
      const double x = 40 * (1280.0 / 119), y = 30 * (960.0 / 119);
      for (Coordinate c : {Coordinate::Xw, Coordinate::Yw}) {
        const std::optional<double> w = coordinate_at(t, c, x, y);
        ASSERT_TRUE(w);
        for (double side : {1.0, -1.0}) {
          for (double hair : {-1e-7, -1e-13, 1e-13, 1e-7}) {
            Case k{t, c, *w + side * std::sqrt(tolerance) * (1 + hair)};
            k.options.samples = 120;
            k.options.tolerance = tolerance;
            cases.push_back(k);
          }
        }
      }
    }
  }
  for (const Case& k : cases) expect_banded_same(k);
}

// ---- Errors ----------------------------------------------------------------------

// Every way the search fails, with the first error at the first sample, in
// the first column, or in a column of a later block of threads: the same
// error as the full scan, type and message alike.
TEST(Errors, SameFirstErrorAsTheFullScan) {
  const ChainTerms ref = kReference;
  auto with = [&](auto change) {
    ChainTerms t = ref;
    change(t);
    return t;
  };
  struct Failing {
    const char* name;
    ChainTerms t;
    double val;
    SearchOptions options;
  };
  const ChainTerms horizon_on_grid =
      of_tilt(640, -230.87, 0.003, 0.003, 4, 1.5, 0.6, 0.19991414750892864);
  const std::vector<Failing> failing = {
      {"f = 0", with([](ChainTerms& t) { t.f = 0; }), 922, {}},
      {"f^2 overflows", with([](ChainTerms& t) { t.f = 1e200; }), 922, {}},
      {"H = 0", with([](ChainTerms& t) { t.H = 0; }), 922, {}},
      {"a grid row on the horizon", horizon_on_grid, 0, {}},
      {"Yp^2 overflows in the top rows",
       of_tilt(640, 0, 0.003, 1e153, 4, 1.5, 0.6, 0.2), 0, {}},
      {"MP^2 overflows in the right columns",
       of_tilt(0, 480, 1e152, 0.003, 4, 1.5, 0.6, 0.2), 0, {}},
      {"MP^2 overflows from a middle column on",
       with([](ChainTerms& t) {
         t.u0 = 0;
         t.dx = 2e149;
       }),
       0, {1000, 0.001, 8}},
      {"OM^2 overflows", with([](ChainTerms& t) { t.H = 1e160; }), 0, {}},
      {"(Xw - val)^2 overflows", ref, 1e155, {}},
      {"(Xw - val)^2 overflows, threads", ref, -1e155, {1000, 0.001, 8}},
      {"fewer than 2 samples", ref, 922, {1, 0.001, 1}},
      {"tolerance not a number", ref, 922,
       {1000, std::numeric_limits<double>::quiet_NaN(), 1}},
      {"infinite tolerance", ref, 922,
       {1000, std::numeric_limits<double>::infinity(), 4}},
  };
  for (const Failing& f : failing) {
    for (Coordinate c : {Coordinate::Xw, Coordinate::Yw}) {
      SCOPED_TRACE(f.name);
      Case k{f.t, c, f.val};
      k.options = f.options;
      for (unsigned threads : {1u, 3u, 16u}) {
        k.options.threads = threads;
        const Outcome want = expect_banded_same(k);
        EXPECT_FALSE(want.result) << "the full scan did not fail";
      }
    }
  }
}

// ---- Threads ---------------------------------------------------------------------

// Much of the grid scanned: dense lines through the banded search, and full
// scans (the bearing beyond the bound's range, a value whose square is near
// the double range); any number of threads gives the points of one. (The
// errors above include one that first fails in the second of 8 blocks.)
TEST(Threads, SameAsOneThread) {
  // The reference camera lowered to 0.6 and to 0.06 ground units: the
  // acceptance band covers 5 % and 57 % of the frame.
  const ChainTerms low = of_tilt(640, 480, 0.003, 0.003, 6, 0.6, 1.19, 1.048);
  const ChainTerms lower =
      of_tilt(640, 480, 0.003, 0.003, 6, 0.06, 1.19, 1.048);
  const ChainTerms turned = with_gamma(kReference, 7.5);
  std::vector<Case> cases = {
      {low, Coordinate::Xw, 0.92},
      {low, Coordinate::Yw, 0.0},
      {lower, Coordinate::Xw, 0.104116},
      {lower, Coordinate::Yw, -0.024},
      {of_tilt(640, 480, 0.003, 0.003, 6, 6, 1.19, 1.048), Coordinate::Xw,
       9.22},
      {turned, Coordinate::Xw, 922},
      {kReference, Coordinate::Yw, 1.2e154},
      {kReference, Coordinate::Xw, 922, 1e3},  // site offset
  };
  // A site 1e12 ground units away: the rounding of the offset widens the
  // band to metres, where the chain runs on some 100,000 samples of a
  // camera in metres, on threads.
  const ChainTerms metre = of_tilt(640, 480, 0.003, 0.003, 6, 6, 1.19, 1.048);
  cases.push_back(
      {metre, Coordinate::Xw, *coordinate_at(metre, Coordinate::Xw, 640, 480) + 1e12,
       1e12});
  for (Case& k : cases) {
    for (unsigned threads : {2u, 3u, 8u, 0u}) {
      k.options.threads = threads;
      expect_banded_same(k);
    }
  }
}

}  // namespace
