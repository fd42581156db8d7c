// Residuals and search with the worked-example camera (ground unit: metre):
// u0 = 640, v0 = 480, dx = dy = 0.003, f = 4, H = 1.5, alpha = 0.6,
// beta = 0.2. Its line Xw = 0 crosses the frame where the ground is seen
// finely, and is accepted on some 25,000 samples in runs of many rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "groundcam/groundcam.h"
#include "straightforward_scan.h"

namespace {

using straightforward::Point;
using straightforward::Result;

// ---- Residuals -------------------------------------------------------------

TEST(Residual, WorkedValues) {
  EXPECT_NEAR(groundcam::equations_xto0(800, 100, 0), 0.0026036, 5e-8);
  EXPECT_NEAR(groundcam::equations_yto0(800, 100, -1), 0.0763803, 5e-8);
}

// The square of the chain's coordinate minus val, with the loaded angles,
// to the bit; never negative on either side of the line.
TEST(Residual, IsTheSquaredDifferenceOfTheLoadedChain) {
  for (const auto& [x, y] : {Point{800, 100}, Point{0, 960}, Point{1280, 0}}) {
    const auto [Xw, Yw] =
        groundcam::calc_distance(x, y, groundcam::alpha, groundcam::beta);
    for (double val : {-3.0, 0.0, 0.5, 2.0}) {
      SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y) + ", val " +
                   std::to_string(val));
      EXPECT_EQ(groundcam::equations_xto0(x, y, val), (Xw - val) * (Xw - val));
      EXPECT_EQ(groundcam::equations_yto0(x, y, val), (Yw - val) * (Yw - val));
      EXPECT_GE(groundcam::equations_xto0(x, y, val), 0);
      EXPECT_GE(groundcam::equations_yto0(x, y, val), 0);
    }
  }
}

// Other angles move the point; the residual keeps the loaded ones.
TEST(Residual, IgnoresAnglesPassedToCalcDistance) {
  const double Xw_other = groundcam::calc_distance(800, 100, 0.7, 0.3).first;
  EXPECT_GT(groundcam::equations_xto0(800, 100, Xw_other), 1e-3);
}

TEST(Residual, DifferenceBeyondTheSquareRangeOverflows) {
  EXPECT_THROW(groundcam::equations_xto0(800, 100, 1e155), std::overflow_error);
  EXPECT_THROW(groundcam::equations_yto0(800, 100, -1e155),
               std::overflow_error);
}

// ---- Closeness on the grid --------------------------------------------------

// The search thins each column on its own, dropping a sample exactly when
// the row just before was kept. That rests on these facts of the grid, here
// checked for every pair of samples with the closeness test itself (the kept
// sample is the earlier one in scan order): no two columns are close, and
// two rows are close exactly when they are neighbours.
TEST(GridCloseness, OnlyNeighbouringRowsOfOneColumnAreClose) {
  const auto& xs = straightforward::x_range();
  const auto& ys = straightforward::y_range();
  for (std::size_t i = 0; i < xs.size(); ++i)
    for (std::size_t k = i + 1; k < xs.size(); ++k)
      ASSERT_FALSE(straightforward::close(xs[k], xs[i])) << i << " " << k;
  for (std::size_t j = 0; j < ys.size(); ++j)
    for (std::size_t k = j + 1; k < ys.size(); ++k)
      ASSERT_EQ(straightforward::close(ys[k], ys[j]), k == j + 1)
          << j << " " << k;
}

// ---- The dense line Xw = 0 ------------------------------------------------

// Accepted samples of the line, and the search's result, computed once.
// Both are in scan order, which sorts points by x, then y.
struct DenseLine {
  std::vector<Point> accepted =
      straightforward::accepted(0, groundcam::equations_xto0);
  Result found = groundcam::calc_zeros_xto0(0);
  std::vector<Point> found_points = points(found);

  static std::vector<Point> points(const Result& r) {
    std::vector<Point> p;
    for (std::size_t i = 0; i < r.first.size(); ++i)
      p.emplace_back(r.first[i], r.second[i]);
    return p;
  }
  bool kept(double x, double y) const {
    return std::binary_search(found_points.begin(), found_points.end(),
                              Point{x, y});
  }
  bool is_accepted(double x, double y) const {
    return std::binary_search(accepted.begin(), accepted.end(), Point{x, y});
  }
};

const DenseLine& dense() {
  static const DenseLine line;
  return line;
}

TEST(DenseLine, EqualsComparingWithEveryKeptSample) {
  ASSERT_GT(dense().accepted.size(), 20000u);
  const Result want = straightforward::thin(dense().accepted);
  EXPECT_EQ(dense().found.first, want.first);
  EXPECT_EQ(dense().found.second, want.second);
}

TEST(DenseLine, FirstAcceptedSampleIsKept) {
  ASSERT_FALSE(dense().found.first.empty());
  EXPECT_EQ(dense().found.first.front(), dense().accepted.front().first);
  EXPECT_EQ(dense().found.second.front(), dense().accepted.front().second);
}

// In a run of accepted rows of one column the 1st, 3rd, 5th ... are kept:
// neighbouring rows merge, rows two apart do not.
TEST(DenseLine, RunsOfRowsKeepEveryOtherSample) {
  const auto& ys = straightforward::y_range();
  std::size_t runs = 0;
  for (double x : straightforward::x_range()) {
    for (std::size_t j = 0; j < ys.size(); ++j) {
      if (!dense().is_accepted(x, ys[j]) ||
          (j > 0 && dense().is_accepted(x, ys[j - 1])))
        continue;
      ++runs;
      for (std::size_t k = j; k < ys.size() && dense().is_accepted(x, ys[k]);
           ++k) {
        SCOPED_TRACE("x " + std::to_string(x) + " run from row " +
                     std::to_string(j) + ", row " + std::to_string(k));
        EXPECT_EQ(dense().kept(x, ys[k]), (k - j) % 2 == 0);
      }
    }
  }
  EXPECT_GT(runs, 50u);
}

// Neighbouring columns are 1.2813 apart, beyond the closeness bound: a sample
// that starts a run is kept even when the column before holds a kept sample
// at the same row.
TEST(DenseLine, NeighbouringColumnsDoNotMerge) {
  const auto& xs = straightforward::x_range();
  const auto& ys = straightforward::y_range();
  std::size_t pairs = 0;
  for (std::size_t i = 1; i < xs.size(); ++i) {
    for (std::size_t j = 1; j < ys.size(); ++j) {
      const bool both_kept_before = dense().kept(xs[i - 1], ys[j]);
      const bool starts_run = dense().is_accepted(xs[i], ys[j]) &&
                              !dense().is_accepted(xs[i], ys[j - 1]);
      if (both_kept_before && starts_run) {
        ++pairs;
        EXPECT_TRUE(dense().kept(xs[i], ys[j]))
            << "x " << xs[i] << " y " << ys[j];
      }
    }
  }
  EXPECT_GT(pairs, 10u);
}

// ---- Tolerance boundary -----------------------------------------------------

// No double squares to exactly 0.001: the residuals nearest to it are
// fl(lo^2) just below and fl(hi^2) just above, for neighbouring doubles lo
// and hi. The first is accepted, the second rejected.
struct Boundary {
  double lo, hi;
};

Boundary tolerance_boundary() {
  double hi = std::sqrt(0.001);
  while (hi * hi <= 0.001) hi = std::nextafter(hi, 1.0);
  while (true) {
    const double lo = std::nextafter(hi, 0.0);
    if (lo * lo > 0.001) {
      hi = lo;
      continue;
    }
    return {lo, hi};
  }
}

// A val that puts the difference Xw - val at exactly `diff`, if any.
std::optional<double> val_for(double Xw, double diff) {
  double val = Xw - diff;
  for (int i = 0; i < 64; ++i) {
    if (Xw - val == diff) return val;
    val = (Xw - val < diff) ? std::nextafter(val, -1e300)
                            : std::nextafter(val, 1e300);
  }
  return std::nullopt;
}

TEST(ToleranceBoundary, BelowIsAcceptedAboveIsRejected) {
  const Boundary b = tolerance_boundary();
  ASSERT_EQ(std::nextafter(b.lo, 1.0), b.hi);
  ASSERT_LT(b.lo * b.lo, 0.001);
  ASSERT_GT(b.hi * b.hi, 0.001);

  // A sample with Xw close to 0, where differences near 0.0316 are exact to
  // the last bit, whose row below is rejected for both vals: whether it is
  // kept then depends only on whether it is accepted.
  const auto& xs = straightforward::x_range();
  const auto& ys = straightforward::y_range();
  for (std::size_t i = 0; i < xs.size(); ++i) {
    for (std::size_t j = 1; j < ys.size(); ++j) {
      const double Xw = groundcam::calc_distance(xs[i], ys[j], groundcam::alpha,
                                                 groundcam::beta)
                            .first;
      if (std::fabs(Xw) > 0.004) continue;
      for (double sign : {1.0, -1.0}) {
        const auto below = val_for(Xw, sign * b.lo);
        const auto above = val_for(Xw, sign * b.hi);
        if (!below || !above) continue;
        if (groundcam::equations_xto0(xs[i], ys[j - 1], *below) < 0.001 ||
            groundcam::equations_xto0(xs[i], ys[j - 1], *above) < 0.001)
          continue;
        SCOPED_TRACE("sample (" + std::to_string(xs[i]) + ", " +
                     std::to_string(ys[j]) + ")");
        ASSERT_EQ(groundcam::equations_xto0(xs[i], ys[j], *below), b.lo * b.lo);
        ASSERT_EQ(groundcam::equations_xto0(xs[i], ys[j], *above), b.hi * b.hi);
        const auto contains = [&](const Result& r) {
          for (std::size_t k = 0; k < r.first.size(); ++k)
            if (r.first[k] == xs[i] && r.second[k] == ys[j]) return true;
          return false;
        };
        EXPECT_TRUE(contains(groundcam::calc_zeros_xto0(*below)));
        EXPECT_FALSE(contains(groundcam::calc_zeros_xto0(*above)));
        return;
      }
    }
  }
  FAIL() << "no sample fit for the boundary";
}

// ---- Failures -------------------------------------------------------------

// A difference whose square overflows fails at the very first sample.
TEST(SearchFailure, OverflowingDifferenceEndsTheSearch) {
  for (double val : {1e155, -1e155}) {
    const auto want = straightforward::outcome_of([&] {
      return straightforward::search(val, groundcam::equations_xto0);
    });
    const auto got = straightforward::outcome_of(
        [&] { return groundcam::calc_zeros_xto0(val); });
    EXPECT_FALSE(got.result.has_value());
    EXPECT_EQ(got.error_type, typeid(std::overflow_error).name());
    EXPECT_EQ(got.error_message, want.error_message);
    const auto got_y = straightforward::outcome_of(
        [&] { return groundcam::calc_zeros_yto0(val); });
    EXPECT_EQ(got_y.error_type, typeid(std::overflow_error).name());
  }
}

}  // namespace
