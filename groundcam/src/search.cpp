// Iso-line search over the 1000 x 1000 grid of the frame.
//
// Every sample runs the residual's chain of operations (chain.h). What a
// sample shares with the rest of its row or of its column is computed once
// per call, by exactly the operations of the chain in the same order, so each
// residual equals equations_xto0 / equations_yto0 at that sample to the bit.
// Whenever a sample might fail, its column is scanned again with the public
// residual, which raises the error that a sample-by-sample scan would.
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "chain.h"
#include "groundcam/groundcam.h"

namespace groundcam {
namespace {

constexpr int kSamples = 1000;        // samples per axis, both edges included
constexpr double kWidth = 1280;       // frame width, pixels
constexpr double kHeight = 960;       // frame height, pixels
constexpr double kTolerance = 0.001;  // accepted when the residual is below
constexpr double kLargest = std::numeric_limits<double>::max();

using Result = std::pair<std::vector<double>, std::vector<double>>;
using Residual = double (*)(double, double, double);

// Sample k is k times the step, the last one exactly the extent.
std::vector<double> grid(double extent) {
  std::vector<double> r(kSamples);
  const double step = extent / (kSamples - 1);
  for (int k = 0; k < kSamples - 1; ++k) r[k] = k * step;
  r[kSamples - 1] = extent;
  return r;
}

// Thinning. A sample is dropped when it is close to a sample already kept:
// |a - kept| <= 1 + 0.00001 * |kept| in x and in y. On this grid that reduces
// to "the sample of the row just before, in the same column, was kept":
//   - x samples of different columns lie at least 1280/999 = 1.28128 apart
//     (the rounding of k * step moves them by less than 1e-12), while the x
//     bound never exceeds 1 + 0.00001 * 1280 = 1.0128: columns never merge,
//     and the thinning of each column starts afresh;
//   - within a column, samples of neighbouring rows lie 960/999 = 0.96096
//     apart, below the y bound (at least 1), so they are close; samples two
//     or more rows apart lie at least 1.92192 apart, above the largest y
//     bound 1 + 0.00001 * 960 = 1.0096, so they are not;
//   - the kept samples of a column all come from earlier rows, so the only
//     one a sample can be close to is the kept sample of the row just before.
// In a run of consecutive accepted rows the 1st, 3rd, 5th ... are kept, as
// comparing with every kept sample would give, in one pass.
class Column {
 public:
  explicit Column(Result& out, double x) : out_(out), x_(x) {}
  // The next row's sample, accepted or not.
  void sample(double y, bool accepted) {
    const bool keep = accepted & !previous_kept_;
    if (keep) {
      out_.first.push_back(x_);
      out_.second.push_back(y);
    }
    previous_kept_ = keep;
  }

 private:
  Result& out_;
  const double x_;
  bool previous_kept_ = false;
};

// The chain's terms of one row y, as ground_point computes them: they depend
// on y only, so they are the same for every column.
struct Rows {
  std::vector<double> denom;  // sqrt(f^2 + Yp^2) * sin(seta + eta)
  std::vector<double> OM;     // H / tan(seta + eta)
  std::vector<double> OM2;    // OM^2
  bool can_fail = false;      // some row fails, in every column
};

Rows prepare_rows(const std::vector<double>& ys, double seta) {
  Rows rows;
  rows.denom.resize(kSamples);
  rows.OM.resize(kSamples);
  rows.OM2.resize(kSamples);
  const double f2 = f * f;
  for (int j = 0; j < kSamples; ++j) {
    const double y = ys[j];
    const double Yp = -(y - v0) * dy;
    const double eta = std::atan(Yp / f);
    const double depression = seta + eta;
    const double s = std::sin(depression);
    const double Yp2 = Yp * Yp;
    const double denom = std::sqrt(f2 + Yp2) * s;
    const double t = std::tan(depression);
    const double OM = H / t;
    const double OM2 = OM * OM;
    // The row's failures in the chain: Yp^2 overflows, the row lies on the
    // horizon (denom or tan is 0), OM is 0, OM^2 overflows.
    if ((std::isinf(Yp2) && std::isfinite(Yp)) || denom == 0 || t == 0 ||
        OM == 0 || (std::isinf(OM2) && std::isfinite(OM))) {
      rows.can_fail = true;
    }
    rows.denom[j] = denom;
    rows.OM[j] = OM;
    rows.OM2[j] = OM2;
  }
  return rows;
}

enum class Coordinate { Xw, Yw };

// One column x of the grid, every row evaluated. Returns false when some
// sample may have failed in the chain (MP^2 or the residual not below the
// double range, or not a number); the caller then scans the column again
// with the public residual.
template <Coordinate C>
bool scan_column(double x, const std::vector<double>& ys, const Rows& rows,
                 double gamma, double val, Result& out) {
  const double Xp = (x - u0) * dx;
  const double HXp = H * Xp;
  const double* denom = rows.denom.data();
  const double* OM = rows.OM.data();
  const double* OM2 = rows.OM2.data();
  Column column(out, x);
  bool sound = true;
  for (int j = 0; j < kSamples; ++j) {
    // MP = (H * |Xp|) / denom has the magnitude of the signed offset: the
    // division rounds the same on both signs, so MP^2 = lateral^2 exactly.
    const double lateral = HXp / denom[j];
    const double MP2 = lateral * lateral;
    const double epsilon = std::atan(lateral / OM[j]);
    const double d = std::sqrt(MP2 + OM2[j]);
    const double bearing = gamma + epsilon;
    double w;
    if constexpr (C == Coordinate::Xw) {
      w = d * std::cos(bearing);
    } else {
      w = -d * std::sin(bearing);
    }
    const double diff = w - val;
    const double residual = diff * diff;
    sound &= (MP2 <= kLargest) & (residual <= kLargest);
    column.sample(ys[j], residual < kTolerance);
  }
  return sound;
}

// The column with the public residual, sample by sample.
void scan_column_public(double x, const std::vector<double>& ys, double val,
                        Residual residual, Result& out) {
  Column column(out, x);
  for (double y : ys) column.sample(y, residual(x, y, val) < kTolerance);
}

template <Coordinate C>
Result search(double val, Residual residual) {
  const std::vector<double> xs = grid(kWidth);
  const std::vector<double> ys = grid(kHeight);
  Result out;

  // The failures that do not depend on the sample (f = 0, f^2 overflowing,
  // tilt angles with a zero tangent) raise at the very first sample.
  residual(xs[0], ys[0], val);
  const detail::Angles angles = detail::axis_angles(alpha, beta);

  // A failing row fails in the first column already: the public scan then
  // raises the first error there. Otherwise a column with a doubtful sample
  // is scanned again, its points found so far forgotten.
  const Rows rows = prepare_rows(ys, angles.seta);
  for (double x : xs) {
    const std::size_t found = out.first.size();
    if (!rows.can_fail && scan_column<C>(x, ys, rows, angles.gamma, val, out)) {
      continue;
    }
    out.first.resize(found);
    out.second.resize(found);
    scan_column_public(x, ys, val, residual, out);
  }
  return out;
}

}  // namespace

std::pair<std::vector<double>, std::vector<double>> calc_zeros_xto0(
    double val) {
  return search<Coordinate::Xw>(val, equations_xto0);
}

std::pair<std::vector<double>, std::vector<double>> calc_zeros_yto0(
    double val) {
  return search<Coordinate::Yw>(val, equations_yto0);
}

}  // namespace groundcam
