// Iso-line search over a grid of the frame.
//
// The full scan (exhaustive_search) runs the residual's chain of operations
// (chain.h) at every sample. What a sample shares with the rest of its row
// or of its column is computed once per call, by exactly the operations of
// the chain in the same order, so each residual equals chain_residual at
// that sample to the bit. Whenever a sample might fail, its column is
// scanned again with chain_residual, which raises the error that a
// sample-by-sample scan would.
//
// The search proper (iso_line_search) runs the same chain only where a
// per-row bound cannot rule a sample out (see "The banded search" below),
// and falls back on the full scan wherever a sample could raise; threads
// share the columns. Both give the same points, and the same first error.
#include "search.h"

#include "blocks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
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

  static bool close(double a, double kept) {
    return std::fabs(a - kept) <= 1 + 0.00001 * std::fabs(kept);
  }

 private:
  struct ColumnStart {
    double x;
    std::size_t begin;  // index of its first kept sample in out_
  };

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
    // A row on the horizon fails in the chain; it is not divided here.
    const double OM = tn == 0 ? std::numeric_limits<double>::infinity() : t.H / tn;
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

// The chain from the column's H * Xp and the row's terms on: exactly the
// operations of ground_point and chain_residual after the row's terms, in
// their order. Both the full scan and the banded search evaluate a sample
// with this function, so they agree with chain_residual to the bit.
struct Sample {
  double MP2;       // MP^2
  double residual;  // (w + offset - val)^2
};

template <Coordinate C>
inline Sample sample(double HXp, double denom, double OM, double OM2,
                     double gamma, double val, double offset, bool shifted) {
  // MP = (H * |Xp|) / denom has the magnitude of the signed offset: the
  // division rounds the same on both signs, so MP^2 = lateral^2 exactly.
  const double lateral = HXp / denom;
  const double MP2 = lateral * lateral;
  const double epsilon = std::atan(lateral / OM);
  const double d = std::sqrt(MP2 + OM2);
  const double bearing = gamma + epsilon;
  double w;
  if constexpr (C == Coordinate::Xw) {
    w = d * std::cos(bearing);
  } else {
    w = -d * std::sin(bearing);
  }
  if (shifted) w = w + offset;
  const double diff = w - val;
  return {MP2, diff * diff};
}

// One column x of the grid, every row evaluated; accept(j) is called for
// each accepted row j in increasing order. Returns false when some sample
// may have failed in the chain (MP^2 or the residual not below the double
// range, or not a number); the caller then scans the column again with
// chain_residual.
template <Coordinate C, class Accept>
bool scan_column(const ChainTerms& t, double x, std::size_t rows_n,
                 const Rows& rows, double val, double offset, double tolerance,
                 Accept&& accept) {
  const double Xp = (x - t.u0) * t.dx;
  const double HXp = t.H * Xp;
  const double* denom = rows.denom.data();
  const double* OM = rows.OM.data();
  const double* OM2 = rows.OM2.data();
  const bool shifted = offset != 0;
  bool sound = true;
  for (std::size_t j = 0; j < rows_n; ++j) {
    const Sample s = sample<C>(HXp, denom[j], OM[j], OM2[j], t.gamma, val,
                               offset, shifted);
    sound &= (s.MP2 <= kLargest) & (s.residual <= kLargest);
    if (s.residual < tolerance) accept(j);
  }
  return sound;
}

// The full scan of a prepared grid: every sample through the chain, in
// scan order, thinned on the way.
template <Coordinate C>
SearchResult exhaustive_scan(const ChainTerms& t, const std::vector<double>& xs,
                             const std::vector<double>& ys, const Rows& rows,
                             double val, double offset, double tolerance) {
  SearchResult out;
  Thinning thinning(out);
  // A failing row fails in the first column already: the exact scan then
  // raises the first error there. Otherwise a column with a doubtful sample
  // is scanned again, its points found so far forgotten.
  for (double x : xs) {
    thinning.start_column(x);
    if (!rows.can_fail &&
        scan_column<C>(t, x, ys.size(), rows, val, offset, tolerance,
                       [&](std::size_t j) { thinning.accept(ys[j]); })) {
      continue;
    }
    thinning.restart_column();
    for (double y : ys) {
      if (chain_residual(t, C, x, y, val, offset) < tolerance) {
        thinning.accept(y);
      }
    }
  }
  return out;
}

// The full scan: every sample of the grid through the chain.
template <Coordinate C>
SearchResult exhaustive(const ChainTerms& t, double val, double offset,
                        double width, double height, const SearchOptions& o) {
  const std::vector<double> xs = grid(width, o.samples);
  const std::vector<double> ys = grid(height, o.samples);
  // The failures that do not depend on the sample (f = 0, f^2 overflowing,
  // H = 0) raise at the very first sample.
  chain_residual(t, C, xs[0], ys[0], val, offset);
  const Rows rows = prepare_rows(t, ys);
  return exhaustive_scan<C>(t, xs, ys, rows, val, offset, o.tolerance);
}

// ---- Threads ----------------------------------------------------------------

// A thread is worth its start only for this many samples of work or more,
// so that a sparse line never waits for threads.
constexpr std::size_t kWorkPerThread = std::size_t{1} << 15;

// How many threads share `work` samples: at most the threads asked for
// (0: the hardware's), at most `most`, and at least one.
std::size_t worker_count(unsigned threads, std::size_t work,
                         std::size_t most) {
  // Asking the system each time costs more than a sparse search.
  static const std::size_t hardware = usable_threads();
  std::size_t n = threads == 0 ? hardware : threads;
  n = std::min({n, work / kWorkPerThread, most});
  return std::max<std::size_t>(n, 1);
}

// Blocks for `workers` threads: a few per thread, so that a thread whose
// blocks cost more (the chain's cost varies over the frame) does not hold
// up the others.
std::size_t blocks_for(std::size_t workers) {
  return workers == 1 ? 1 : 4 * workers;
}


// ---- Blocks of columns, thinned in scan order --------------------------------

// The thinning of one block of columns, fed in scan order as the full scan
// feeds it, on a grid of non-negative, increasing samples.
//
// When no two neighbouring columns are close in x, no two columns are (a
// column further back lies further away while its bound shrinks), and the
// thinning of a column depends on that column alone. Within a column the
// accepted rows come in increasing y, so the kept sample nearest below y is
// the last one kept, and it is close whenever any kept sample is (the same
// argument in y): that one comparison decides, as Thinning's search would.
// Otherwise the general Thinning runs.
class BlockThinning {
 public:
  BlockThinning(SearchResult& out, bool independent)
      : out_(out), independent_(independent), thinning_(out) {}

  void start_column(double x) {
    if (independent_) {
      x_ = x;
      any_ = false;
    } else {
      thinning_.start_column(x);
    }
  }
  void accept(double y) {
    if (!independent_) {
      thinning_.accept(y);
    } else if (!any_ || !Thinning::close(y, last_)) {
      out_.first.push_back(x_);
      out_.second.push_back(y);
      last_ = y;
      any_ = true;
    }
  }

 private:
  SearchResult& out_;
  bool independent_;
  Thinning thinning_;
  double x_ = 0;
  double last_ = 0;  // the column's last kept y
  bool any_ = false;
};

// True when no two columns of the grid are close in x.
bool independent_columns(const std::vector<double>& xs) {
  for (std::size_t k = 1; k < xs.size(); ++k) {
    if (Thinning::close(xs[k], xs[k - 1])) return false;
  }
  return true;
}

// Where to split the columns into at most `blocks` blocks of about equal
// work (work[c]: of column c), as the first columns of the blocks, then
// the end. A cut lies only where a column is not close in x to the one
// before: no later column is close to an earlier one either, so the
// thinning's walk back over columns never crosses the cut, and each block
// thins on its own to the same points.
std::vector<std::size_t> column_cuts(const std::vector<double>& xs,
                                     const std::vector<std::size_t>& work,
                                     std::size_t blocks) {
  const std::size_t n = xs.size();
  std::size_t total = 0;
  for (std::size_t w : work) total += w;
  std::vector<std::size_t> cuts{0};
  std::size_t done = 0;
  for (std::size_t k = 1; k < n && cuts.size() < blocks; ++k) {
    done += work[k - 1];
    if (done * blocks >= total * cuts.size() &&
        !Thinning::close(xs[k], xs[k - 1])) {
      cuts.push_back(k);
    }
  }
  cuts.push_back(n);
  return cuts;
}

// The blocks' points one after the other.
SearchResult joined(std::vector<SearchResult>& parts) {
  if (parts.size() == 1) return std::move(parts[0]);
  SearchResult out;
  std::size_t kept = 0;
  for (const SearchResult& p : parts) kept += p.first.size();
  out.first.reserve(kept);
  out.second.reserve(kept);
  for (const SearchResult& p : parts) {
    out.first.insert(out.first.end(), p.first.begin(), p.first.end());
    out.second.insert(out.second.end(), p.second.begin(), p.second.end());
  }
  return out;
}

// ---- The full scan on threads -----------------------------------------------

// The full scan with the columns split into blocks, each scanned and
// thinned as exhaustive_scan does: a doubtful column again with
// chain_residual, which raises. A block stops at its first error; the first
// block in scan order that has one holds the first error of the whole scan.
template <Coordinate C>
SearchResult threaded_scan(const ChainTerms& t, const std::vector<double>& xs,
                           const std::vector<double>& ys, const Rows& rows,
                           double val, double offset, double tolerance,
                           unsigned threads) {
  const std::size_t n = xs.size();
  const std::size_t m = ys.size();
  const std::size_t workers = worker_count(threads, n * m, n);
  if (workers == 1 || rows.can_fail) {
    return exhaustive_scan<C>(t, xs, ys, rows, val, offset, tolerance);
  }
  const std::vector<std::size_t> cuts =
      column_cuts(xs, std::vector<std::size_t>(n, 1), blocks_for(workers));
  std::vector<SearchResult> parts(cuts.size() - 1);
  std::vector<std::exception_ptr> errors(parts.size());
  run_blocks(parts.size(), workers, [&](std::size_t b) {
    // A result of the block's own, moved out at the end (see banded).
    SearchResult own;
    struct MoveOut {
      SearchResult& from;
      SearchResult& to;
      ~MoveOut() { to = std::move(from); }
    } move_out{own, parts[b]};
    Thinning thinning(own);
    for (std::size_t c = cuts[b]; c < cuts[b + 1]; ++c) {
      const double x = xs[c];
      thinning.start_column(x);
      if (scan_column<C>(t, x, m, rows, val, offset, tolerance,
                         [&](std::size_t j) { thinning.accept(ys[j]); })) {
        continue;
      }
      thinning.restart_column();
      try {
        for (double y : ys) {
          if (chain_residual(t, C, x, y, val, offset) < tolerance) {
            thinning.accept(y);
          }
        }
      } catch (const std::exception&) {
        errors[b] = std::current_exception();
        return;
      }
    }
  });
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  return joined(parts);
}

// ---- The banded search --------------------------------------------------------
//
// Along row j everything but the column term is fixed: with the row's
// OM = H / tan(seta + eta) and denom, the chain computes for the column's
// h = H * Xp the lateral offset t = fl(h / denom) and then
//   Xw = d cos(gamma + epsilon), Yw = -d sin(gamma + epsilon),
//   d = sqrt(t^2 + OM^2), epsilon = atan(t / OM).
// In real arithmetic d cos(epsilon) = |OM| and d sin(epsilon) = sgn(OM) t,
// so the chain's value is, up to rounding, affine in t:
//   Xw ~ F = |OM| cos(gamma) - sgn(OM) sin(gamma) t,
//   Yw ~ F = -|OM| sin(gamma) - sgn(OM) cos(gamma) t,
// above the horizon too (OM < 0 there). The row terms (OM, denom, OM^2)
// are the ones the chain itself uses, so their own rounding does not count.
//
// The bound. u = 2^-53, R = |OM| + |t|, d* = sqrt(t^2 + OM^2) <= R; sqrt
// correctly rounded, atan, sin, cos within 1 ulp, |gamma| <= 4:
//   - t^2, OM^2, their sum and the root: d = d* (1 + 2u) + 2^-537 (the
//     absolute term for squares below the normal range);
//   - q = fl(t / OM), epsilon = fl(atan q): an error of at most
//     u |q| / (1 + q^2) + 2u |atan q| <= 3.7u radians, plus 2^-1074;
//   - fl(gamma + epsilon): u |gamma + epsilon| <= 5.6u more;
//   - cos (or sin) of the bearing: u more, so the computed cosine is within
//     10.3u of cos(gamma + atan(t / OM)); times d* <= R;
//   - the product d * cos: u |w|.
// So the chain's w is within 14u R + 2^-536 of F. The prediction
//   S = fl(fl(|OM| fl(cos gamma)) + fl(fl(-sgn(OM) fl(sin gamma)) t))
// is within 2u |OM| + 2u |t| + u |S| <= 3.1u R + 2^-1072 of F. With a site
// offset the chain adds it to w (u (R + |offset|) more) and the prediction
// is compared with fl(val - offset) (u (|val| + |offset|) more). A sample is
// accepted when fl(D^2) < tol for D = fl(w' - val), so |D| < sqrt(tol)
// (1 + u) + 2^-537. Adding the errors up, every accepted sample has
//   |fl(S - v)| < sqrt(tol) (1 + 4u) + 22u R + 3u (|val| + |offset|) + 2^-530,
// and the threshold used,
//   T = fl(sqrt tol) (1 + 2^-40) + 2^-40 (R_max + |val| + |offset|) + 1e-150,
// R_max = |OM| + max |t| over the row, exceeds it by a factor of hundreds
// in every term (2^-40 = 8192u; on thousands of random and edge cameras the
// chain's w and S differed by at most 5u R). Samples with |fl(S - v)| >= T
// are not accepted, and are not evaluated.
//
// The exact chain then decides each sample left, with the acceptance test
// of the full scan: the bound only excludes, it never accepts.
//
// Every rounded step from the column index to fl(S - v) is monotone in the
// column (x, Xp, h, t, S, S - v each a rounded monotone function of the
// step before), so the samples left form one interval of columns per row; the ends are found by
// galloping from the column the affine model predicts, and then bisection,
// testing fl(S - v) itself.
//
// No sample of the grid may raise on this path: a row whose terms raise,
// or any term that is not finite, leaves it for the full scan, and so does
// R_max (1 + 1e-9) + |val| + |offset| >= 1e154 for some row, which keeps
// every square of the chain (MP^2, OM^2, (w - val)^2) inside the double
// range.
constexpr double kBandLimit = 1e154;

// First k in [0, n) where the monotone pred (false, then true) holds, or n;
// galloping from the guess k0 < n.
template <class Pred>
std::size_t first_true(Pred&& pred, std::size_t k0, std::size_t n) {
  std::size_t lo, hi;  // the answer lies in [lo, hi]; pred(hi) or hi = n
  if (pred(k0)) {
    hi = k0;
    lo = 0;
    for (std::size_t step = 1; step <= hi; step *= 2) {
      if (!pred(hi - step)) {
        lo = hi - step + 1;
        break;
      }
      hi -= step;
    }
  } else {
    lo = k0 + 1;
    hi = n;
    for (std::size_t step = 1; lo - 1 + step < n; step *= 2) {
      const std::size_t k = lo - 1 + step;
      if (pred(k)) {
        hi = k;
        break;
      }
      lo = k + 1;
    }
  }
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (pred(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// The columns of row j that the bound cannot exclude, [lo, hi).
struct Band {
  std::uint32_t lo = 0, hi = 0;
};

// The samples of the rows' bands column by column in scan order, each
// decided by accepted(k, j) (column k, row j), thinned. The rows whose band
// holds column k lie in [first[k], last[k]); a band is a stretch of a line
// of the image, so that range is hardly larger than the candidates.
// Threads only for many candidates.
template <class Accepted>
SearchResult collect_bands(const std::vector<double>& xs, const std::vector<double>& ys,
                           const std::vector<Band>& bands, unsigned threads,
                           Accepted&& accepted) {
  const std::size_t n = xs.size();
  const std::size_t m = ys.size();
  std::vector<std::size_t> most(n, 0);  // candidates: at most this many kept
  std::vector<std::uint32_t> first(n, static_cast<std::uint32_t>(m));
  std::vector<std::uint32_t> last(n, 0);
  std::size_t candidates = 0;
  for (std::size_t j = 0; j < m; ++j) {
    const Band& band = bands[j];
    candidates += band.hi - band.lo;
    for (std::uint32_t k = band.lo; k < band.hi; ++k) {
      ++most[k];
      first[k] = std::min(first[k], static_cast<std::uint32_t>(j));
      last[k] = static_cast<std::uint32_t>(j + 1);
    }
  }
  const bool independent = independent_columns(xs);
  const std::size_t workers = worker_count(threads, candidates, n);
  const std::vector<std::size_t> cuts = column_cuts(xs, most, blocks_for(workers));
  std::vector<SearchResult> parts(cuts.size() - 1);
  run_blocks(parts.size(), workers, [&](std::size_t b) {
    // Reserved up front, at most the block's candidates: a growing large
    // vector moves, and its page faults and freed pages stall every thread.
    // The points go to a result of the block's own, moved out at the end:
    // neighbouring parts share a cache line, which every push would bounce
    // between the threads.
    std::size_t kept = 0;
    for (std::size_t k = cuts[b]; k < cuts[b + 1]; ++k) kept += most[k];
    SearchResult own;
    own.first.reserve(kept);
    own.second.reserve(kept);
    BlockThinning thinning(own, independent);
    for (std::size_t k = cuts[b]; k < cuts[b + 1]; ++k) {
      thinning.start_column(xs[k]);
      for (std::size_t j = first[k]; j < last[k]; ++j) {
        const Band& band = bands[j];
        if (k < band.lo || k >= band.hi) continue;
        if (accepted(k, j)) thinning.accept(ys[j]);
      }
    }
    parts[b] = std::move(own);
  });
  return joined(parts);
}

// The banded search on a prepared grid whose rows do not fail; nothing when
// some sample could raise or a term is not finite (the full scan then
// runs).
template <Coordinate C>
std::optional<SearchResult> banded(const ChainTerms& t,
                                   const std::vector<double>& xs,
                                   const std::vector<double>& ys,
                                   const Rows& rows, double val, double offset,
                                   double tolerance, unsigned threads) {
  const std::size_t n = xs.size();
  const std::size_t m = ys.size();
  if (!(std::fabs(t.gamma) <= 4) || n > std::numeric_limits<std::uint32_t>::max() ||
      m > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  // The column terms, as the chain computes them: h = H * ((x - u0) * dx).
  std::vector<double> h(n);
  for (std::size_t k = 0; k < n; ++k) h[k] = t.H * ((xs[k] - t.u0) * t.dx);
  const double h_max = std::max(std::fabs(h[0]), std::fabs(h[n - 1]));
  const double extra = std::fabs(val) + std::fabs(offset);
  if (!(h_max < kBandLimit) || !(extra < kBandLimit)) return std::nullopt;

  const bool accepting = tolerance > 0;  // else no residual is below it
  const double root = accepting ? std::sqrt(tolerance) : 0;
  const double cg = std::cos(t.gamma);
  const double sg = std::sin(t.gamma);
  const bool shifted = offset != 0;
  const double v = shifted ? val - offset : val;
  // The column step, for the first guess only.
  const double step = xs[1] - xs[0];

  std::vector<Band> bands(m);
  for (std::size_t j = 0; j < m; ++j) {
    const double denom = rows.denom[j];
    const double OM = rows.OM[j];
    if (!std::isfinite(denom) || !std::isfinite(OM) ||
        !std::isfinite(rows.OM2[j])) {
      return std::nullopt;
    }
    const double reach = std::fabs(OM) + h_max / std::fabs(denom);
    if (!(reach * (1 + 1e-9) + extra < kBandLimit)) return std::nullopt;
    if (!accepting) continue;
    const double margin = 0x1p-40 * (reach + extra) + 1e-150;
    const double T = root * (1 + 0x1p-40) + margin;
    double A, B;
    if constexpr (C == Coordinate::Xw) {
      A = std::fabs(OM) * cg;
      B = OM > 0 ? -sg : sg;
    } else {
      A = -(std::fabs(OM) * sg);
      B = OM > 0 ? -cg : cg;
    }
    auto g = [&](std::size_t k) { return (A + B * (h[k] / denom)) - v; };
    // Oriented to increase with the column.
    const double g0 = g(0);
    const double g1 = g(n - 1);
    const double sigma = g0 <= g1 ? 1.0 : -1.0;
    if (sigma * g1 <= -T || sigma * g0 >= T) continue;  // the row misses
    // Where the affine model meets the line; only a starting point (none
    // when the model does not change across the row).
    const double guess =
        B != 0 && t.dx != 0 && step > 0
            ? (((v - A) / B * denom / t.H) / t.dx + t.u0) / step
            : 0;
    const std::size_t k0 = !(guess > 0) ? 0
                           : guess >= double(n - 1)
                               ? n - 1
                               : static_cast<std::size_t>(guess);
    const std::size_t lo =
        first_true([&](std::size_t k) { return sigma * g(k) > -T; }, k0, n);
    if (lo == n) continue;
    const std::size_t hi =
        first_true([&](std::size_t k) { return sigma * g(k) >= T; }, lo, n);
    bands[j] = {static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi)};
  }

  // The candidates column by column in scan order, each decided by the
  // chain.
  return collect_bands(xs, ys, bands, threads, [&](std::size_t k, std::size_t j) {
    return sample<C>(h[k], rows.denom[j], rows.OM[j], rows.OM2[j], t.gamma, val, offset,
                     shifted)
               .residual < tolerance;
  });
}

template <Coordinate C>
SearchResult search(const ChainTerms& t, double val, double offset,
                    double width, double height, const SearchOptions& o) {
  // The banded search and the threads need a grid of non-negative,
  // increasing samples.
  if (!(width > 0 && height > 0 && width <= kLargest && height <= kLargest)) {
    return exhaustive<C>(t, val, offset, width, height, o);
  }
  const std::vector<double> xs = grid(width, o.samples);
  const std::vector<double> ys = grid(height, o.samples);
  // The failures that do not depend on the sample (f = 0, f^2 overflowing,
  // H = 0) raise at the very first sample, as in the full scan.
  chain_residual(t, C, xs[0], ys[0], val, offset);
  const Rows rows = prepare_rows(t, ys);
  // A failing row raises in the first column of the full scan.
  if (rows.can_fail) {
    return exhaustive_scan<C>(t, xs, ys, rows, val, offset, o.tolerance);
  }
  if (std::optional<SearchResult> r =
          banded<C>(t, xs, ys, rows, val, offset, o.tolerance, o.threads)) {
    return std::move(*r);
  }
  return threaded_scan<C>(t, xs, ys, rows, val, offset, o.tolerance,
                          o.threads);
}

void check_options(const SearchOptions& options) {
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

SearchResult exhaustive_search(const ChainTerms& t, Coordinate c, double val,
                               double offset, double width, double height,
                               const SearchOptions& options) {
  check_options(options);
  return c == Coordinate::Xw
             ? exhaustive<Coordinate::Xw>(t, val, offset, width, height,
                                          options)
             : exhaustive<Coordinate::Yw>(t, val, offset, width, height,
                                          options);
}

namespace {

// Every sample of the grid decided by accepted(k, j) (column k, row j), the
// columns in blocks on the threads, each column keeping the rows it
// accepts; then thinned in scan order. A block stops at its first failing
// sample, which is then the first in scan order of all it covers:
// run_blocks rethrows the first block's error.
template <class Accepted>
SearchResult every_sample(const std::vector<double>& xs, const std::vector<double>& ys,
                          unsigned threads, Accepted&& accepted) {
  std::vector<std::vector<std::uint32_t>> hits(xs.size());
  const std::size_t workers = worker_count(threads, xs.size() * ys.size(), xs.size());
  const std::size_t blocks = std::min(xs.size(), blocks_for(workers));
  run_blocks(blocks, workers, [&](std::size_t b) {
    const std::size_t end = (b + 1) * xs.size() / blocks;
    for (std::size_t k = b * xs.size() / blocks; k < end; ++k) {
      for (std::size_t j = 0; j < ys.size(); ++j) {
        if (accepted(k, j)) hits[k].push_back(static_cast<std::uint32_t>(j));
      }
    }
  });
  SearchResult out;
  Thinning thinning(out);
  for (std::size_t k = 0; k < xs.size(); ++k) {
    thinning.start_column(xs[k]);
    for (const std::uint32_t j : hits[k]) thinning.accept(ys[j]);
  }
  return out;
}

}  // namespace

SearchResult residual_search(
    const std::function<double(double, double)>& residual, double width,
    double height, const SearchOptions& options) {
  check_options(options);
  const std::vector<double> xs = grid(width, options.samples);
  const std::vector<double> ys = grid(height, options.samples);
  return every_sample(xs, ys, options.threads, [&](std::size_t k, std::size_t j) {
    return residual(xs[k], ys[j]) < options.tolerance;
  });
}

SearchResult iso_line_search(const ChainTerms& t, Coordinate c, double val,
                             double offset, double width, double height,
                             const SearchOptions& options) {
  check_options(options);
  return c == Coordinate::Xw
             ? search<Coordinate::Xw>(t, val, offset, width, height, options)
             : search<Coordinate::Yw>(t, val, offset, width, height, options);
}

// ---- The search of a Camera without distortion ------------------------------
//
// The Camera's ground coordinate of the centred pixel (xc, yc) is
//   w = offset + (xc g0 + (yc g1 + g2)) / (xc e0 + (yc e1 + e2)),
// the column's and the row's terms each computed once here, exactly as
// Camera::ground_point computes them, so every sample has the bits of
// ground_point.
//
// Without roll e0 is 0 and the depth q (depth() in search.h) is the row's
// alone.
// Along a row that sees the ground (q > 0) every rounded step from the
// column to d = w - val is then monotone in the column (xc, xc g0, the sum
// with the row's term, the division by the fixed positive q, the offset,
// the difference), so d is monotone, and the accepted samples, fl(d^2) <
// tol, form one interval of columns. With D = sigma d increasing,
//   lo: the first column with D >= 0 or accepted,
//   hi: the first column with D > 0 and not accepted,
// are each where a monotone predicate turns true (a sample before an
// accepted one with D < 0 lies further from 0), and the accepted samples
// are exactly [lo, hi) for a positive tolerance. Both are found by
// galloping from the column where the affine row crosses the line, then
// bisection, on the exact predicates: nothing is bounded or estimated. A
// row whose terms are not finite is evaluated sample by sample.
namespace {

struct PlaneRows {
  std::vector<double> g, h;  // yc g1 + g2, yc h1 + h2
};

struct PlaneColumns {
  std::vector<double> g, h;  // xc g0, xc h0
};

PlaneRows plane_rows(const PlaneTerms& t, const std::vector<double>& ys) {
  PlaneRows r;
  r.g.resize(ys.size());
  r.h.resize(ys.size());
  for (std::size_t j = 0; j < ys.size(); ++j) {
    const double yc = t.v0 - ys[j];
    r.g[j] = yc * t.g[1] + t.g[2];
    r.h[j] = yc * t.h[1] + t.h[2];
  }
  return r;
}

PlaneColumns plane_columns(const PlaneTerms& t, const std::vector<double>& xs) {
  PlaneColumns c;
  c.g.resize(xs.size());
  c.h.resize(xs.size());
  for (std::size_t k = 0; k < xs.size(); ++k) {
    const double xc = xs[k] - t.u0;
    c.g[k] = xc * t.g[0];
    c.h[k] = xc * t.h[0];
  }
  return c;
}

// The sample's acceptance, as the residual of Camera::ground_point decides
// it, for its depth e: a ground point with both coordinates finite, and
// fl(d^2) < tol.
inline bool plane_accepted(const PlaneTerms& t, double cg, double ch, double rg,
                           double rh, double e, double val, double tol) {
  const double q = e > 0 ? e : 1.0;
  const double w = plane_coordinate(cg, rg, q, t.offset);
  const double other = plane_coordinate(ch, rh, q, t.h_offset);
  const double d = w - val;
  return e > 0 && std::isfinite(w) && std::isfinite(other) && d * d < tol;
}

}  // namespace

double depth_near_horizon(const Depth& d, double x, double u0, double y, double v0,
                          double e) {
  const double xc = x - u0;
  const double yc = v0 - y;
  // Too large for the exact products: as it is.
  if (!(std::fabs(xc) < 1e280 && std::fabs(yc) < 1e280)) return e;
  using compensated::two_prod;
  using compensated::two_sum;
  double s, xe, ye;  // the rounding of xc, yc
  two_sum(x, -u0, s, xe);
  two_sum(v0, -y, s, ye);
  double ph, pl, qh, ql, sh, sl, th, tl;
  two_prod(yc, d.hi[1], ph, pl);
  pl += yc * d.lo[1] + ye * d.hi[1];
  two_sum(ph, d.hi[2], sh, sl);
  sl += pl + d.lo[2];
  two_prod(xc, d.hi[0], qh, ql);
  ql += xc * d.lo[0] + xe * d.hi[0];
  two_sum(sh, qh, th, tl);
  tl += sl + ql;
  return th + tl;
}

SearchResult plane_search(const PlaneTerms& t, double val, double width,
                          double height, const SearchOptions& o) {
  check_options(o);
  const std::vector<double> xs = grid(width, o.samples);
  const std::vector<double> ys = grid(height, o.samples);
  const std::size_t n = xs.size();
  const std::size_t m = ys.size();
  const PlaneRows rows = plane_rows(t, ys);
  const PlaneColumns cols = plane_columns(t, xs);
  const double tol = o.tolerance;
  if (!(tol > 0) || !std::isfinite(val)) return {};  // nothing is accepted

  // Without roll the depth is the row's alone (its column term is 0).
  const bool level_rows = t.e.hi[0] == 0 && t.e.lo[0] == 0;
  std::vector<double> row_depth;
  if (level_rows) {
    row_depth.resize(m);
    for (std::size_t j = 0; j < m; ++j) row_depth[j] = depth(t.e, t.u0, t.u0, ys[j], t.v0);
  }
  auto accepted = [&](std::size_t k, std::size_t j) {
    const double e = level_rows ? row_depth[j] : depth(t.e, xs[k], t.u0, ys[j], t.v0);
    return plane_accepted(t, cols.g[k], cols.h[k], rows.g[j], rows.h[j], e, val, tol);
  };

  const bool banded = level_rows && width > 0 && height > 0 &&
                      width <= kLargest && height <= kLargest &&
                      n <= std::numeric_limits<std::uint32_t>::max() &&
                      m <= std::numeric_limits<std::uint32_t>::max() &&
                      std::isfinite(t.offset) && std::isfinite(cols.g[0]) &&
                      std::isfinite(cols.g[n - 1]);
  if (!banded) return every_sample(xs, ys, o.threads, accepted);

  const double sigma = t.g[0] >= 0 ? 1.0 : -1.0;
  const double step = xs[1] - xs[0];
  std::vector<Band> bands(m);
  for (std::size_t j = 0; j < m; ++j) {
    const double re = row_depth[j];
    const double rg = rows.g[j];
    if (!(re > 0)) continue;  // the row does not see the ground
    if (!std::isfinite(re) || !std::isfinite(rg)) {
      bands[j] = {0, static_cast<std::uint32_t>(n)};  // sample by sample
      continue;
    }
    auto D = [&](std::size_t k) {
      return sigma * (plane_coordinate(cols.g[k], rg, re, t.offset) - val);
    };
    auto accepts = [&](std::size_t k) {
      const double d = plane_coordinate(cols.g[k], rg, re, t.offset) - val;
      return d * d < tol;
    };
    const double guess = t.g[0] != 0 && step > 0
                             ? ((((val - t.offset) * re - rg) / t.g[0]) + t.u0) / step
                             : 0;
    const std::size_t k0 = !(guess > 0) ? 0
                           : guess >= double(n - 1) ? n - 1
                                                    : static_cast<std::size_t>(guess);
    const std::size_t lo = first_true(
        [&](std::size_t k) { return D(k) >= 0 || accepts(k); }, k0, n);
    if (lo == n) continue;
    const std::size_t hi = first_true(
        [&](std::size_t k) { return D(k) > 0 && !accepts(k); }, lo, n);
    bands[j] = {static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi)};
  }

  // The band's samples column by column in scan order, each checked in
  // full (the other coordinate finite too).
  return collect_bands(xs, ys, bands, o.threads, accepted);
}

}  // namespace groundcam::detail
