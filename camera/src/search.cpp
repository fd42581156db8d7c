// Iso-line search over a grid of the frame.
//
// Every sample runs the residual's chain of operations (chain.h). What a
// sample shares with the rest of its row or of its column is computed once
// per call, by exactly the operations of the chain in the same order, so each
// residual equals chain_residual at that sample to the bit. Whenever a sample
// might fail, its column is scanned again with chain_residual, which raises
// the error that a sample-by-sample scan would.
#include "search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chain.h"

namespace groundcam::detail {
namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

// Sample k is k times the step, the last one exactly the extent.
std::vector<double> grid(double extent, int samples) {
  std::vector<double> r(static_cast<std::size_t>(samples));
  const double step = extent / (samples - 1);
  for (int k = 0; k < samples - 1; ++k) r[k] = k * step;
  r[samples - 1] = extent;
  return r;
}

// Thinning. An accepted sample is dropped when it is close to a sample kept
// before it: |a - kept| <= 1 + 0.00001 * |kept| in x and in y. Whether any
// kept sample is close does not depend on the order of comparing, so only
// the kept samples that can be close are looked at:
//   - samples are non-negative and the scan runs through x in increasing
//     order, so kept columns further back lie further away while their
//     bound shrinks: the walk back over columns stops at the first column
//     not close in x;
//   - within a column the kept samples are in increasing y, so those that
//     can be close in y lie in a window found by binary search, taken
//     generously wide and then tested exactly.
// On the product's 1000 x 1000 grid of the 1280 x 960 frame no two columns
// are close (1280/999 > 1 + 0.00001 * 1280), rows one apart always are and
// rows two apart never: in a run of accepted rows the 1st, 3rd, 5th ... stay.
class Thinning {
 public:
  explicit Thinning(SearchResult& out) : out_(out) {}

  void start_column(double x) {
    x_ = x;
    columns_.push_back({x, out_.first.size()});
  }
  // Forgets what the current column kept.
  void restart_column() {
    const std::size_t begin = columns_.back().begin;
    out_.first.resize(begin);
    out_.second.resize(begin);
  }
  void accept(double y) {
    if (!near_kept(y)) {
      out_.first.push_back(x_);
      out_.second.push_back(y);
    }
  }

 private:
  struct ColumnStart {
    double x;
    std::size_t begin;  // index of its first kept sample in out_
  };

  static bool close(double a, double kept) {
    return std::fabs(a - kept) <= 1 + 0.00001 * std::fabs(kept);
  }

  bool near_kept(double y) const {
    const std::vector<double>& ys = out_.second;
    std::size_t end = ys.size();
    const double reach = 2 + 0.0001 * std::fabs(y);  // wider than any bound
    for (auto c = columns_.rbegin(); c != columns_.rend(); ++c) {
      if (!close(x_, c->x)) break;
      const auto first = ys.begin() + static_cast<std::ptrdiff_t>(c->begin);
      const auto last = ys.begin() + static_cast<std::ptrdiff_t>(end);
      for (auto it = std::lower_bound(first, last, y - reach);
           it != last && *it <= y + reach; ++it) {
        if (close(y, *it)) return true;
      }
      end = c->begin;
    }
    return false;
  }

  SearchResult& out_;
  std::vector<ColumnStart> columns_;
  double x_ = 0;
};

// The chain's terms of one row y, as ground_point computes them: they depend
// on y only, so they are the same for every column.
struct Rows {
  std::vector<double> denom;  // sqrt(f^2 + Yp^2) * sin(seta + eta)
  std::vector<double> OM;     // H / tan(seta + eta)
  std::vector<double> OM2;    // OM^2
  bool can_fail = false;      // some row fails, in every column
};

Rows prepare_rows(const ChainTerms& t, const std::vector<double>& ys) {
  Rows rows;
  const std::size_t n = ys.size();
  rows.denom.resize(n);
  rows.OM.resize(n);
  rows.OM2.resize(n);
  const double f2 = t.f * t.f;
  for (std::size_t j = 0; j < n; ++j) {
    const double y = ys[j];
    const double Yp = -(y - t.v0) * t.dy;
    const double eta = std::atan(Yp / t.f);
    const double depression = t.seta + eta;
    const double s = std::sin(depression);
    const double Yp2 = Yp * Yp;
    const double denom = std::sqrt(f2 + Yp2) * s;
    const double tn = std::tan(depression);
    const double OM = t.H / tn;
    const double OM2 = OM * OM;
    // The row's failures in the chain: Yp^2 overflows, the row lies on the
    // horizon (denom or tan is 0), OM is 0, OM^2 overflows.
    if ((std::isinf(Yp2) && std::isfinite(Yp)) || denom == 0 || tn == 0 ||
        OM == 0 || (std::isinf(OM2) && std::isfinite(OM))) {
      rows.can_fail = true;
    }
    rows.denom[j] = denom;
    rows.OM[j] = OM;
    rows.OM2[j] = OM2;
  }
  return rows;
}

// One column x of the grid, every row evaluated. Returns false when some
// sample may have failed in the chain (MP^2 or the residual not below the
// double range, or not a number); the caller then scans the column again
// with chain_residual.
template <Coordinate C>
bool scan_column(const ChainTerms& t, double x, const std::vector<double>& ys,
                 const Rows& rows, double val, double offset, double tolerance,
                 Thinning& thinning) {
  const double Xp = (x - t.u0) * t.dx;
  const double HXp = t.H * Xp;
  const double* denom = rows.denom.data();
  const double* OM = rows.OM.data();
  const double* OM2 = rows.OM2.data();
  const bool shifted = offset != 0;
  bool sound = true;
  for (std::size_t j = 0; j < ys.size(); ++j) {
    // MP = (H * |Xp|) / denom has the magnitude of the signed offset: the
    // division rounds the same on both signs, so MP^2 = lateral^2 exactly.
    const double lateral = HXp / denom[j];
    const double MP2 = lateral * lateral;
    const double epsilon = std::atan(lateral / OM[j]);
    const double d = std::sqrt(MP2 + OM2[j]);
    const double bearing = t.gamma + epsilon;
    double w;
    if constexpr (C == Coordinate::Xw) {
      w = d * std::cos(bearing);
    } else {
      w = -d * std::sin(bearing);
    }
    if (shifted) w = w + offset;
    const double diff = w - val;
    const double residual = diff * diff;
    sound &= (MP2 <= kLargest) & (residual <= kLargest);
    if (residual < tolerance) thinning.accept(ys[j]);
  }
  return sound;
}

template <Coordinate C>
SearchResult search(const ChainTerms& t, double val, double offset,
                    double width, double height, const SearchOptions& o) {
  const std::vector<double> xs = grid(width, o.samples);
  const std::vector<double> ys = grid(height, o.samples);
  SearchResult out;
  Thinning thinning(out);

  // The failures that do not depend on the sample (f = 0, f^2 overflowing,
  // H = 0) raise at the very first sample.
  chain_residual(t, C, xs[0], ys[0], val, offset);

  // A failing row fails in the first column already: the exact scan then
  // raises the first error there. Otherwise a column with a doubtful sample
  // is scanned again, its points found so far forgotten.
  const Rows rows = prepare_rows(t, ys);
  for (double x : xs) {
    thinning.start_column(x);
    if (!rows.can_fail &&
        scan_column<C>(t, x, ys, rows, val, offset, o.tolerance, thinning)) {
      continue;
    }
    thinning.restart_column();
    for (double y : ys) {
      if (chain_residual(t, C, x, y, val, offset) < o.tolerance) {
        thinning.accept(y);
      }
    }
  }
  return out;
}

}  // namespace

double chain_residual(const ChainTerms& t, Coordinate c, double x, double y,
                      double val, double offset) {
  const Ray ray = pixel_ray(x, y, t.u0, t.v0, t.dx, t.dy, t.f);
  const auto [Xw, Yw] = ground_point(x, y, ray, {t.gamma, t.seta}, t.f, t.H);
  double w = c == Coordinate::Xw ? Xw : Yw;
  if (offset != 0) w = w + offset;
  return square(w - val, c == Coordinate::Xw ? "(Xw - val)" : "(Yw - val)");
}

SearchResult iso_line_search(const ChainTerms& t, Coordinate c, double val,
                             double offset, double width, double height,
                             const SearchOptions& options) {
  if (options.samples < 2) {
    throw std::invalid_argument("search: samples = " +
                                std::to_string(options.samples) +
                                " per axis; at least 2 are needed");
  }
  if (!std::isfinite(options.tolerance)) {
    throw std::invalid_argument("search: tolerance = " +
                                num(options.tolerance) +
                                " is not a finite number");
  }
  return c == Coordinate::Xw
             ? search<Coordinate::Xw>(t, val, offset, width, height, options)
             : search<Coordinate::Yw>(t, val, offset, width, height, options);
}

}  // namespace groundcam::detail
