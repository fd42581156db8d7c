// A per-camera table, the start of Newton's iteration for pixel to ground
// through a lens. Not installed.
//
// Newton's iteration from the distorted position itself takes three steps
// or more a pixel, with a branch per step. From a start near the
// undistorted direction (for the standard and rational models the radial
// terms' inverse as a polynomial, then fixed-point steps for the
// tangential terms, all in single precision, or where the polynomial does
// not follow the lens, a grid of directions read bilinearly in the pixel;
// for the fisheye, whose undistortion depends on the radius alone, theta
// over the radius as a polynomial in its square, with the direction's sine
// and cosine as polynomials too, or where those do not follow the lens,
// theta at nodes read linearly in the radius) two steps settle every pixel
// of an ordinary lens's frame (one, for a fisheye, from its polynomial start)
// to the tolerance, three those of a strong one: the path runs a fixed count of steps per camera, without a
// branch, and vectorises. The test rides on the last step, with no
// evaluation of its own: Newton's step converges quadratically, so after a
// step of length d the residual is at most M d^2 / 2, M a bound on the
// distortion's second derivatives over the table (measured when it is
// built). A last step below the table's step limit therefore leaves the
// distortion of the result well within undistort()'s tolerance of the
// pixel; with the Jacobian positive before the step and the result inside
// the first fold, the table changes no answer's accuracy. A pixel whose
// last step is longer, or that lies outside the table, takes undistort()'s
// own iteration.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "lens.h"

namespace groundcam::detail {

// v where `keep`, else NaN, by a mask on the bits (a quiet NaN's exponent
// and first fraction bit), for the same reason: a divisor that must not be
// 0 becomes NaN without a branch.
[[gnu::always_inline]] inline double nan_unless(bool keep, double v) {
  const std::uint64_t mask =
      (std::uint64_t{1} - static_cast<std::uint64_t>(keep)) * std::uint64_t{0x7ff8000000000000};
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) | mask);
}

[[gnu::always_inline]] inline float nan_unless(bool keep, float v) {
  const std::uint32_t mask =
      (std::uint32_t{1} - static_cast<std::uint32_t>(keep)) * std::uint32_t{0x7fc00000};
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) | mask);
}

// Newton's steps from the table's start, before the test: two where two
// settle the table's cells (its construction tries them), else three.
constexpr int kFewSteps = 2;
constexpr int kMoreSteps = 3;

// The degree of the radial start's polynomial: fixed, so that the loops
// have no loop inside. Over a frame seen through an ordinary lens and an
// eighth of it past each side the start then lies within kRadialFit of the
// radial inverse (the table's construction checks it, and keeps a grid
// where a lens needs more): well below the error the tangential terms'
// fixed-point steps leave, which is what Newton's two steps must take in.
constexpr int kRadialDegree = 7;

// The most fixed-point steps for the tangential terms after the first:
// each shrinks the start's error by the tangential terms' slope (about 65
// times for an ordinary lens), at a quarter of the cost of a Newton step
// (single precision, no Jacobian). Chosen per camera: the fewest that let
// two Newton steps settle the frame.
constexpr int kMostRefinements = 2;

// The fisheye's polynomial start and direction: theta / t as a polynomial
// of degree kFisheyeSigmaDegree in w = t^2 (t the distorted radius), cos
// theta and sin theta / theta of degree kFisheyeTrigDegree in theta^2.
// Fixed, as kRadialDegree; the table's construction checks each.
constexpr int kFisheyeSigmaDegree = 11;
constexpr int kFisheyeTrigDegree = 10;

// The table's storage: built once per camera (make_undistort_table), shared
// between copies of the camera, never changed afterwards.
struct UndistortTable {
  LensModel model = LensModel::standard;
  int steps = kMoreSteps;  // Newton's steps after the table's start
  int refinements = 0;     // the radial start's fixed-point steps after the first
  // The longest last step (each normalised coordinate; the fisheye: theta)
  // whose quadratic remainder stays within the tolerance (step_limit_for).
  double step_limit = 0;
  // Normalised coordinates per pixel, dx / f and dy / f: the table's path
  // multiplies where undistort()'s divides by f.
  double sx = 0, sy = 0;
  // Standard and rational: the radial start. A direction at radius r, by
  // the radial terms alone, lands at the distorted radius u; sigma = r / u
  // as a function of w = u^2, over 0 <= w <= w_max, is the polynomial of
  // degree kRadialDegree in z = w w_scale + w_shift (z in [-1, 1]) with
  // the coefficients `radial`, from the constant up. Single precision: the
  // start needs some 1e-4 (Newton's steps take it to the double's
  // precision), and the vector units take twice the lanes of floats.
  float w_max = 0, w_scale = 0, w_shift = 0;
  std::array<float, kRadialDegree + 1> radial{};
  // Where the polynomial does not follow the radial inverse over the
  // whole range (a strong lens, whose inverse steepens towards its fold
  // just past the frame), the start is read off a grid instead: node
  // (i, j) at pixel (x_lo + i step, y_lo + j step), i < nx, j < ny, its
  // rolled camera's undistorted direction (xn, yn) as two floats in one
  // word (pack_node), NaN where undistort() refuses the node. A float's 24
  // bits are far finer than the start needs (Newton's steps take it to the
  // double's precision), and a node is then one read in place of two.
  bool grid = false;
  double x_lo = 0, y_lo = 0, inv_step = 0;
  std::size_t nx = 0, ny = 0;
  std::vector<std::uint64_t> nodes;
  // The fisheye: node k at radius k / inv_step_t (normalised), its theta
  // (NaN where there is none) and theta's sine and cosine.
  double inv_step_t = 0;
  std::vector<double> theta, sin_theta, cos_theta;
  // The fisheye's polynomial path, where its polynomials follow the lens
  // over the frame (else the nodes above serve): sigma = theta / t over
  // 0 <= w = t^2 <= fw_max, in z = w fw_scale + fw_shift; cos theta and
  // sin theta / theta over 0 <= theta^2 <= f2_max, in z = theta^2 f2_scale
  // + f2_shift (z in [-1, 1] over each range), from the constant up.
  bool fisheye_poly = false;
  double fw_max = 0, fw_scale = 0, fw_shift = 0;
  std::array<double, kFisheyeSigmaDegree + 1> fisheye_sigma{};
  double f2_max = 0, f2_scale = 0, f2_shift = 0;
  std::array<double, kFisheyeTrigDegree + 1> fisheye_cos{}, fisheye_sinc{};
};

// What the loops read of a table: plain values and pointers, a copy on the
// stack (the outputs cannot alias it).
struct TableView {
  int steps;
  int refinements;
  double step_limit;
  double sx, sy;
  float w_max, w_scale, w_shift;
  std::array<float, kRadialDegree + 1> radial;
  bool grid;
  double x_lo, y_lo, inv_step;
  double cells_x, cells_y;  // nx - 1, ny - 1: a pixel inside lies below them
  int nx;                   // the index types the vector units convert to
  const std::uint64_t* nodes;
  double inv_step_t, cells_t;
  const double* theta;
  const double* sin_theta;
  const double* cos_theta;
  // The fisheye's polynomials by pointer into the table: a copy of their
  // coefficients here would be copied with every scalar call's view.
  bool fisheye_poly;
  double fw_max, fw_scale, fw_shift;
  const double* fisheye_sigma;
  double f2_max, f2_scale, f2_shift;
  const double* fisheye_cos;
  const double* fisheye_sinc;
};

inline TableView table_view(const UndistortTable& t) {
  TableView v{};
  v.steps = t.steps;
  v.refinements = t.refinements;
  v.step_limit = t.step_limit;
  v.sx = t.sx;
  v.sy = t.sy;
  v.w_max = t.w_max;
  v.w_scale = t.w_scale;
  v.w_shift = t.w_shift;
  v.radial = t.radial;
  v.grid = t.grid;
  v.x_lo = t.x_lo;
  v.y_lo = t.y_lo;
  v.inv_step = t.inv_step;
  v.cells_x = t.nx > 0 ? double(t.nx - 1) : 0;
  v.cells_y = t.ny > 0 ? double(t.ny - 1) : 0;
  v.nx = static_cast<int>(t.nx);
  v.nodes = t.nodes.data();
  v.inv_step_t = t.inv_step_t;
  v.cells_t = t.theta.empty() ? 0 : double(t.theta.size() - 1);
  v.theta = t.theta.data();
  v.sin_theta = t.sin_theta.data();
  v.cos_theta = t.cos_theta.data();
  v.fisheye_poly = t.fisheye_poly;
  v.fw_max = t.fw_max;
  v.fw_scale = t.fw_scale;
  v.fw_shift = t.fw_shift;
  v.fisheye_sigma = t.fisheye_sigma.data();
  v.f2_max = t.f2_max;
  v.f2_scale = t.f2_scale;
  v.f2_shift = t.f2_shift;
  v.fisheye_cos = t.fisheye_cos.data();
  v.fisheye_sinc = t.fisheye_sinc.data();
  return v;
}

// A node's direction as the table holds it: x in the low half of the word,
// y in the high half, each a float; NaN for a node without a direction or
// one beyond the float's range (whose pixels then take undistort()'s
// iteration).
inline std::uint64_t pack_node(double x, double y) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  const auto half = [](double v) {
    const float f = std::fabs(v) <= kLargest ? static_cast<float>(v)
                                             : std::numeric_limits<float>::quiet_NaN();
    return std::uint64_t{std::bit_cast<std::uint32_t>(f)};
  };
  return half(x) | (half(y) << 32);
}

[[gnu::always_inline]] inline double node_x(std::uint64_t w) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(w));
}

[[gnu::always_inline]] inline double node_y(std::uint64_t w) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(w >> 32));
}

// v where `keep`, else 0, by a mask on the bits: a select with a constant
// arm would let the compiler split the loop on `keep` and leave the
// conversion to an index on one path only, which keeps the loop from
// vectorising.
[[gnu::always_inline]] inline double keep_if(bool keep, double v) {
  const std::uint64_t mask = std::uint64_t{0} - static_cast<std::uint64_t>(keep);
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) & mask);
}

// The margin the table reaches past the frame on every side, as a
// fraction of the frame; the radial start's largest error against the
// radial terms' inverse over its range (normalised): about what one
// fixed-point step for an ordinary lens's tangential terms leaves, which
// two of Newton's steps take below the step limit (the table's
// construction checks that they do).
constexpr double kTableMargin = 0.125;
constexpr double kTableCells = 40;  // the grid's cells across the frame's larger side
constexpr double kRadialFit = 1e-4;
constexpr std::size_t kFisheyeNodes = 1025;

// The longest last step d (in each coordinate) after which the residual,
// at most M d^2 / 2 for M a bound on the distortion's second derivatives
// (summed over a component's terms), lies within a quarter of
// undistort()'s tolerance in pixels: the rest of the tolerance covers the
// rounding of the step and of the residual it was formed from. `largest` is
// the largest such sum met at the table's nodes; twice it bounds the
// points between them (the distortion is a polynomial, or a ratio of
// polynomials, smooth over a cell). 0 (only a step of exactly 0 passes)
// where the bound is not a positive finite number.
inline double step_limit_for(double largest, const Lens& L) {
  const double px = std::fmax(L.px_per_x, L.px_per_y);
  const double m = 2 * largest;
  const double denominator = 2 * m * px;
  if (!(denominator > 0) || !std::isfinite(denominator)) return 0;
  return std::sqrt(0.25 * kUndistortTolerance / denominator);
}

// The sums of the absolute second derivatives of each component of the
// distortion at p (by central differences of its Jacobian; the step is
// small against the scale on which the second derivatives change): x's
// d2/dx2 + 2 d2/dxdy + d2/dy2, and y's, the larger.
inline double second_derivative_sum(const Lens& L, Normalised p) {
  const double h = 1e-4 * std::fmax(1.0, std::fmax(std::fabs(p.x), std::fabs(p.y)));
  const auto J = [&](double x, double y) {
    const Normalised q{x, y};
    return jacobian_of(L, q, powers(q));
  };
  const Jacobian xp = J(p.x + h, p.y), xm = J(p.x - h, p.y);
  const Jacobian yp = J(p.x, p.y + h), ym = J(p.x, p.y - h);
  const double inv = 1 / (2 * h);
  // J = [[a, b], [b, d]]: a = dDx/dx, b = dDx/dy = dDy/dx, d = dDy/dy.
  const double a_x = (xp.a - xm.a) * inv, a_y = (yp.a - ym.a) * inv;
  const double b_x = (xp.b - xm.b) * inv, b_y = (yp.b - ym.b) * inv;
  const double d_y = (yp.d - ym.d) * inv;
  const double sx = std::fabs(a_x) + 2 * std::fabs(a_y) + std::fabs(b_y);
  const double sy = std::fabs(b_x) + 2 * std::fabs(b_y) + std::fabs(d_y);
  return std::fmax(sx, sy);
}

// The fisheye's |theta_d''(theta)|.
inline double fisheye_second_derivative(const Lens& L, double theta) {
  const double t2 = theta * theta;
  return std::fabs(theta *
                   (6 * L.k1 + t2 * (20 * L.k2 + t2 * (42 * L.k3 + t2 * (72 * L.k4)))));
}

// The difference distort(p) - target, formed as undistort() forms it (the
// two large terms x - x_t first, so that they cancel exactly), and the
// Jacobian at p, for the standard or the rational model.
struct Residual {
  double ex, ey;
  Jacobian J;
  double r2;
};

template <bool Rational>
[[gnu::always_inline]] inline Residual residual(const Lens& L, Normalised target, Normalised p) {
  // By fused multiply-adds, exactly rounded: fewer operations and fewer
  // roundings than the separate products, and the same bits on every
  // processor (built as an instruction where the processor has one).
  using std::fma;
  const double x2 = p.x * p.x;
  const double r2 = fma(p.y, p.y, x2);
  const double y2 = r2 - x2;
  // q = radial factor - 1 and its derivative by r2, dq2 twice that.
  double q, dq2;
  if constexpr (Rational) {
    // (1 + k1 r2 + k2 r4 + k3 r6) / (1 + k4 r2 + k5 r4 + k6 r6) - 1, from
    // the coefficients' differences, by one division.
    const double a1 = L.k1 - L.k4, a2 = L.k2 - L.k5, a3 = L.k3 - L.k6;
    const double num = r2 * fma(fma(a3, r2, a2), r2, a1);
    const double den = fma(r2, fma(fma(L.k6, r2, L.k5), r2, L.k4), 1.0);
    const double dnum = fma(r2, fma(3 * a3, r2, 2 * a2), a1);
    const double dden = fma(r2, fma(3 * L.k6, r2, 2 * L.k5), L.k4);
    const double inverse = 1 / nan_unless(den != 0, den);
    q = num * inverse;
    dq2 = 2 * (fma(-q, dden, dnum) * inverse);
  } else {
    // q = r2 (k1 + r2 (k2 + k3 r2)).
    q = r2 * fma(fma(L.k3, r2, L.k2), r2, L.k1);
    dq2 = 2 * fma(r2, fma(3 * L.k3, r2, 2 * L.k2), L.k1);
  }
  const double one_q = 1 + q;
  const double xy = p.x * p.y;
  const double xy2 = 2 * xy;
  const Jacobian J{fma(x2, dq2, fma(2 * L.p1, p.y, fma(6 * L.p2, p.x, one_q))),
                   fma(xy, dq2, fma(2 * L.p1, p.x, 2 * L.p2 * p.y)),
                   fma(y2, dq2, fma(6 * L.p1, p.y, fma(2 * L.p2, p.x, one_q)))};
  const double ex = fma(p.x, q, fma(L.p1, xy2, fma(L.p2, fma(2.0, x2, r2), p.x - target.x)));
  const double ey = fma(p.y, q, fma(L.p1, fma(2.0, y2, r2), fma(L.p2, xy2, p.y - target.y)));
  return {ex, ey, J, r2};
}

// The radial start's sigma at w.
[[gnu::always_inline]] inline float radial_sigma(const TableView& T, float w) {
  return estrin<kRadialDegree + 1>(T.radial.data(), w * T.w_scale + T.w_shift);
}

// A start in single precision.
struct StartF {
  float x, y;
};

// v as a float. Defined for every double on IEEE floats: one beyond the
// float's range becomes an infinity (which the range test refuses), NaN
// stays NaN.
static_assert(std::numeric_limits<float>::is_iec559);
[[gnu::always_inline]] inline float single(double v) { return static_cast<float>(v); }

// One fixed-point step for the tangential terms from the direction a: the
// target less a's tangential terms, its radial terms undone by the
// polynomial; NaN where that radius lies outside the polynomial's range
// (or the target is not finite), which Newton's steps carry to the test.
// A select on the floats' own lanes: no flag of another width.
[[gnu::always_inline]] inline void radial_refine(const Lens& L, const TableView& T,
                                                 StartF target, StartF& a) {
  const float p1 = static_cast<float>(L.p1), p2 = static_cast<float>(L.p2);
  const float x2 = a.x * a.x, y2 = a.y * a.y, xy2 = 2 * a.x * a.y, r2 = x2 + y2;
  const StartF t1{target.x - (p1 * xy2 + p2 * (r2 + 2 * x2)),
                  target.y - (p1 * (r2 + 2 * y2) + p2 * xy2)};
  const float w1 = t1.x * t1.x + t1.y * t1.y;
  const float s1 = radial_sigma(T, w1);
  const bool inside = w1 <= T.w_max;
  a = {nan_unless(inside, t1.x * s1), nan_unless(inside, t1.y * s1)};
}

// The radial start for the normalised distorted position `target`: the
// radial terms undone by the polynomial, then once more for the target
// less the tangential terms of that first direction (the tangential terms
// are small, so that this fixed-point step leaves an error of their size
// times their slope, about 1e-4 for an ordinary lens; radial_refine()
// takes further steps). NaN where either radius lies outside the
// polynomial's range. No table read: arithmetic alone, which the vector
// units do faster than reading nodes element by element.
[[gnu::always_inline]] inline void radial_start(const Lens& L, const TableView& T,
                                                Normalised target, StartF& p) {
  const StartF t{single(target.x), single(target.y)};
  const float w0 = t.x * t.x + t.y * t.y;
  const float s0 = nan_unless(w0 <= T.w_max, radial_sigma(T, w0));
  p = {t.x * s0, t.y * s0};
  radial_refine(L, T, t, p);
}

// The grid's start for pixel (x, y): p read bilinearly off the nodes;
// 0 when the pixel lies inside the table, NaN when outside (the cell (0, 0)
// is then read, and the answer refused).
[[gnu::always_inline]] inline double grid_start(const TableView& T,
                                                 const std::uint64_t* __restrict nodes, double x,
                                                 double y, Normalised& p) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double gx = (x - T.x_lo) * T.inv_step;
  const double gy = (y - T.y_lo) * T.inv_step;
  // Inside: 0 <= g < cells (false for NaN). Truncation is the floor for
  // the non-negative g inside.
  const bool inside = (int{gx >= 0} & int{gx < T.cells_x} & int{gy >= 0} & int{gy < T.cells_y}) != 0;
  const double sx = keep_if(inside, gx);
  const double sy = keep_if(inside, gy);
  const int ix = static_cast<int>(sx);
  const int iy = static_cast<int>(sy);
  const int k = iy * T.nx + ix;
  const double fx = sx - ix;
  const double fy = sy - iy;
  const std::uint64_t w00 = nodes[k], w10 = nodes[k + 1];
  const std::uint64_t w01 = nodes[k + T.nx], w11 = nodes[k + T.nx + 1];
  const auto bilinear = [&](double (*of)(std::uint64_t)) {
    const double a = of(w00), b = of(w10), c = of(w01), d = of(w11);
    const double lo = a + fx * (b - a);
    const double hi = c + fx * (d - c);
    return lo + fy * (hi - lo);
  };
  p = {bilinear(node_x), bilinear(node_y)};
  return inside ? 0.0 : kNaN;
}

// One Newton step towards distort(p) = target: p moves by the step, which
// is returned with the Jacobian's determinant before it. A determinant of
// 0 divides as NaN (no division by zero): the step is then NaN and the
// test refuses the pixel.
struct NewtonStep {
  double det, x, y;
};

template <bool Rational>
[[gnu::always_inline]] inline NewtonStep newton_step(const Lens& L, Normalised target,
                                                     Normalised& p) {
  const Residual e = residual<Rational>(L, target, p);
  const double det = std::fma(e.J.a, e.J.d, -(e.J.b * e.J.b));
  const double inverse = 1 / nan_unless(det != 0, det);
  const double step_x = std::fma(e.J.d, e.ex, -(e.J.b * e.ey)) * inverse;
  const double step_y = std::fma(e.J.a, e.ey, -(e.J.b * e.ex)) * inverse;
  p.x = p.x - step_x;
  p.y = p.y - step_y;
  return {det, step_x, step_y};
}

// 0 when the table's path settled the pixel (`inside` 0, its last step
// `s` to p within the step limit, the Jacobian positive before it, p
// inside the first fold), NaN otherwise. Every test evaluated (& on ints
// in place of &&), so that there is no branch; a NaN anywhere fails a
// comparison.
[[gnu::always_inline]] inline double table_accept(const Lens& L, const TableView& T,
                                                  double inside, NewtonStep s, Normalised p) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const bool ok = (int{inside == 0} & int{s.det > 0} & int{std::fabs(s.x) <= T.step_limit} &
                   int{std::fabs(s.y) <= T.step_limit} &
                   int{p.x * p.x + p.y * p.y < L.fold_r2}) != 0;
  return ok ? 0.0 : kNaN;
}

// The start of pixel (x, y), its normalised distorted position `target`:
// the grid's, or the radial one with the table's further fixed-point steps.
template <bool Grid>
[[gnu::always_inline]] inline double table_start(const Lens& L, const TableView& T, double x,
                                                 double y, Normalised target, Normalised& p) {
  if constexpr (Grid) {
    return grid_start(T, T.nodes, x, y, p);
  } else {
    StartF a{};
    radial_start(L, T, target, a);
    const StartF t{single(target.x), single(target.y)};
    for (int k = 0; k < T.refinements; ++k) radial_refine(L, T, t, a);
    p = {a.x, a.y};
    return 0;
  }
}

// The undistorted direction of pixel (x, y), its normalised distorted
// position `target`, from the table: 0 when the steps settled it (out the
// direction), NaN when the pixel lies outside the table or the test
// refuses the result (out then holds no answer). No branch but the count
// of the start's steps. The batch runs the same pieces in the same order,
// a pass over a chunk for each.
template <bool Rational, int Steps, bool Grid>
[[gnu::always_inline]] inline double table_undistort(const Lens& L, const TableView& T, double x,
                                                     double y, Normalised target,
                                                     Normalised& out) {
  Normalised p{};
  const double inside = table_start<Grid>(L, T, x, y, target, p);
  NewtonStep s{};
  // Unrolled: a loop inside would keep the pixel loop from vectorising.
#pragma GCC unroll 8
  for (int i = 0; i < Steps; ++i) s = newton_step<Rational>(L, target, p);
  out = p;
  return table_accept(L, T, inside, s, p);
}

// table_undistort() for the table's model, start and step count.
// Always inlined, so that a clone that calls it runs its fused multiply-adds
// as instructions.
[[gnu::always_inline]] inline double table_undistort_of(const Lens& L, const TableView& T,
                                                        double x, double y, Normalised target,
                                                        Normalised& out) {
  const bool rational = L.model == LensModel::rational, few = T.steps == kFewSteps;
  if (T.grid) {
    return rational ? (few ? table_undistort<true, kFewSteps, true>(L, T, x, y, target, out)
                           : table_undistort<true, kMoreSteps, true>(L, T, x, y, target, out))
                    : (few ? table_undistort<false, kFewSteps, true>(L, T, x, y, target, out)
                           : table_undistort<false, kMoreSteps, true>(L, T, x, y, target, out));
  }
  return rational ? (few ? table_undistort<true, kFewSteps, false>(L, T, x, y, target, out)
                         : table_undistort<true, kMoreSteps, false>(L, T, x, y, target, out))
                  : (few ? table_undistort<false, kFewSteps, false>(L, T, x, y, target, out)
                         : table_undistort<false, kMoreSteps, false>(L, T, x, y, target, out));
}

// sin and cos of theta_k + d from those of theta_k, for |d| below a few
// hundredths: the Taylor series of sin d and cos d to d^11 and d^12, whose
// next terms lie below 1e-20 there.
inline void turn_by(double s0, double c0, double d, double& s, double& c) {
  const double d2 = d * d;
  const double sd =
      d * (1 - d2 / 6 * (1 - d2 / 20 * (1 - d2 / 42 * (1 - d2 / 72 * (1 - d2 / 110)))));
  const double cd =
      1 - d2 / 2 * (1 - d2 / 12 * (1 - d2 / 30 * (1 - d2 / 56 * (1 - d2 / 90 * (1 - d2 / 132)))));
  s = s0 * cd + c0 * sd;
  c = c0 * cd - s0 * sd;
}

// The fisheye's path in pieces, as for the other models. The start: the
// target's radius t, its node k, the node's theta `base` and theta read
// linearly between the nodes; 0 inside the nodes, NaN outside.
struct FisheyeStart {
  double t, base, theta;
  int k;
};

[[gnu::always_inline]] inline double fisheye_start(const TableView& T,
                                                   const double* __restrict theta_k,
                                                   Normalised target, FisheyeStart& s) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  s.t = std::sqrt(target.x * target.x + target.y * target.y);
  const double g = s.t * T.inv_step_t;
  const bool inside = (int{g >= 0} & int{g < T.cells_t}) != 0;
  const double sg = keep_if(inside, g);
  s.k = static_cast<int>(sg);
  const double f = sg - s.k;
  s.base = theta_k[s.k];
  s.theta = s.base + f * (theta_k[s.k + 1] - s.base);
  return inside ? 0.0 : kNaN;
}

// One of Newton's steps on theta_d(theta) = t: theta moves by the step,
// returned with the slope before it (a slope of 0 divides as NaN).
struct FisheyeNewton {
  double slope, step;
};

[[gnu::always_inline]] inline FisheyeNewton fisheye_newton(const Lens& L, double t,
                                                           double& theta) {
  const FisheyeStep s = fisheye_step(L, theta, t);
  const double step = s.e / nan_unless(s.slope != 0, s.slope);
  theta = theta - step;
  return {s.slope, step};
}

// The direction u (up to a positive factor) of the settled theta, its sine
// and cosine turned from the node's; 0 when the last step `n` was within
// the step limit, the slope positive, theta near its node and inside the
// fold, NaN otherwise. The principal point itself (t = 0) is refused here,
// served by fisheye_direction().
[[gnu::always_inline]] inline double fisheye_finish(const Lens& L, const TableView& T,
                                                    const double* __restrict sin_k,
                                                    const double* __restrict cos_k,
                                                    Normalised target, const FisheyeStart& s,
                                                    double inside, FisheyeNewton n,
                                                    double u[3]) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double tq = nan_unless(s.t > 0, s.t);
  const double cx = target.x / tq, cy = target.y / tq;
  double st, ct;
  turn_by(sin_k[s.k], cos_k[s.k], s.theta - s.base, st, ct);
  const bool ok = (int{inside == 0} & int{std::fabs(s.theta - s.base) < 0.05} &
                   int{n.slope > 0} & int{std::fabs(n.step) <= T.step_limit} &
                   int{s.theta > 0} & int{s.theta * s.theta < L.fold_r2}) != 0;
  u[0] = st * cx;
  u[1] = st * cy;
  u[2] = ct;
  return ok ? 0.0 : kNaN;
}

// The fisheye's rolled camera direction (u0, u1, u2), up to a positive
// factor, of the normalised distorted position `target`: theta from the
// table's start by Newton's steps, the test on the last, its sine and
// cosine turned from the node's. 0 when settled, NaN otherwise. No branch.
template <int Steps>
[[gnu::always_inline]] inline double table_fisheye(const Lens& L, const TableView& T,
                                                   const double* __restrict theta_k,
                                                   const double* __restrict sin_k,
                                                   const double* __restrict cos_k,
                                                   Normalised target, double u[3]) {
  FisheyeStart s{};
  const double inside = fisheye_start(T, theta_k, target, s);
  FisheyeNewton n{};
  // Unrolled: a loop inside would keep the pixel loop from vectorising.
#pragma GCC unroll 8
  for (int i = 0; i < Steps; ++i) n = fisheye_newton(L, s.t, s.theta);
  return fisheye_finish(L, T, sin_k, cos_k, target, s, inside, n, u);
}

// The fisheye's polynomial path: no table read. With theta = t s, the
// equation theta_d(theta) = t divided by t reads s (1 + q(theta^2)) = 1,
// q = k1 theta^2 + ... + k4 theta^8, and theta^2 = w s^2 with w = t^2: the
// target's radius is never needed, only its square, and the direction
// u = (sin theta x / t, sin theta y / t, cos theta) is (s sinc(theta) x,
// s sinc(theta) y, cos theta), sinc(theta) = sin theta / theta. The start:
// w and s of the target (whether w lies inside the polynomial's range the
// finish tests, so that the path has one select only).
struct FisheyePolyStart {
  double w, s;
};

[[gnu::always_inline]] inline FisheyePolyStart fisheye_poly_start(const TableView& T,
                                                                  Normalised target) {
  const double w = target.x * target.x + target.y * target.y;
  return {w, estrin<kFisheyeSigmaDegree + 1>(T.fisheye_sigma, w * T.fw_scale + T.fw_shift)};
}

// One of Newton's steps on s (1 + q) - 1 = 0, formed as (s - 1) + s q: s
// moves by the step, returned with the slope before it (d/ds, the same as
// theta_d's d/dtheta; a slope of 0 divides as NaN). theta moves by t times
// the step.
[[gnu::always_inline]] inline FisheyeNewton fisheye_poly_newton(const Lens& L, double w,
                                                                double& s) {
  const double t2 = w * s * s;
  const double q = t2 * (L.k1 + t2 * (L.k2 + t2 * (L.k3 + t2 * L.k4)));
  const double slope = 1 + t2 * (3 * L.k1 + t2 * (5 * L.k2 + t2 * (7 * L.k3 + t2 * (9 * L.k4))));
  const double step = ((s - 1) + s * q) / nan_unless(slope != 0, slope);
  s = s - step;
  return {slope, step};
}

// The test on the settled s: 0 when w lies inside the start's range, the
// last step `n` moved theta (t times the step) within the step limit, the
// slope was positive, s is positive and theta^2 = w s^2 lies inside the
// fold and the range of the sine's and cosine's polynomials; NaN otherwise.
// The principal point (w = 0) settles at s = 1.
[[gnu::always_inline]] inline double fisheye_poly_accept(const Lens& L, const TableView& T,
                                                         const FisheyePolyStart& p,
                                                         FisheyeNewton n) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double t2 = p.w * p.s * p.s;
  const bool ok = (int{p.w <= T.fw_max} & int{n.slope > 0} &
                   int{p.w * (n.step * n.step) <= T.step_limit * T.step_limit} &
                   int{p.s > 0} & int{t2 < L.fold_r2} & int{t2 <= T.f2_max}) != 0;
  return ok ? 0.0 : kNaN;
}

// cos theta, and sin theta / t = s sinc(theta), of the settled s: the
// direction u (up to a positive factor) is (sin theta / t x, sin theta / t
// y, cos theta).
[[gnu::always_inline]] inline double fisheye_poly_cos(const TableView& T,
                                                      const FisheyePolyStart& p) {
  const double z = (p.w * p.s * p.s) * T.f2_scale + T.f2_shift;
  return estrin<kFisheyeTrigDegree + 1>(T.fisheye_cos, z);
}

[[gnu::always_inline]] inline double fisheye_poly_sin_t(const TableView& T,
                                                        const FisheyePolyStart& p) {
  const double z = (p.w * p.s * p.s) * T.f2_scale + T.f2_shift;
  return p.s * estrin<kFisheyeTrigDegree + 1>(T.fisheye_sinc, z);
}

// table_fisheye() by the polynomial path.
template <int Steps>
[[gnu::always_inline]] inline double poly_fisheye(const Lens& L, const TableView& T,
                                                  Normalised target, double u[3]) {
  FisheyePolyStart p = fisheye_poly_start(T, target);
  FisheyeNewton n{};
#pragma GCC unroll 8
  for (int i = 0; i < Steps; ++i) n = fisheye_poly_newton(L, p.w, p.s);
  const double ss = fisheye_poly_sin_t(T, p);
  u[0] = ss * target.x;
  u[1] = ss * target.y;
  u[2] = fisheye_poly_cos(T, p);
  return fisheye_poly_accept(L, T, p, n);
}

// The fisheye's direction of the normalised distorted position `target` by
// the table's path, the polynomial one or the nodes' (each with the
// table's step count): 0 when settled, NaN otherwise.
inline double table_fisheye_of(const Lens& L, const TableView& T, Normalised target,
                               double u[3]) {
  if (T.fisheye_poly) {
    switch (T.steps) {
      case 1:
        return poly_fisheye<1>(L, T, target, u);
      case 2:
        return poly_fisheye<2>(L, T, target, u);
      default:
        return poly_fisheye<3>(L, T, target, u);
    }
  }
  return T.steps == kFewSteps
             ? table_fisheye<kFewSteps>(L, T, T.theta, T.sin_theta, T.cos_theta, target, u)
             : table_fisheye<kMoreSteps>(L, T, T.theta, T.sin_theta, T.cos_theta, target, u);
}

// The monomial coefficients, in z, of the polynomial of degree N - 1 that
// interpolates f[j] at the Chebyshev points z_j = cos(pi (j + 1/2) / N) of
// [-1, 1]. Formed in long double: the monomials of the Chebyshev
// polynomials grow as 2^k, and the double's rounding of the sums would
// leave the coefficients some ulps off where the sine and cosine need them
// to the last few.
template <std::size_t N>
inline std::array<double, N> chebyshev_monomials(const std::array<long double, N>& f) {
  const long double pi = 3.141592653589793238462643383279502884L;
  std::array<long double, N> c{}, t_prev{}, t_cur{}, t_next{};
  t_prev[0] = 1;  // T_0
  t_cur[1] = 1;   // T_1
  // T_k at the points by the same recurrence, in place of
  // cos(pi k (j + 1/2) / N), whose large arguments cost a slow reduction.
  std::array<long double, N> z{}, at_prev{}, at_cur{};
  for (std::size_t j = 0; j < N; ++j) {
    z[j] = std::cos(pi * (static_cast<long double>(j) + 0.5L) / static_cast<long double>(N));
    at_prev[j] = 1;
    at_cur[j] = z[j];
  }
  for (std::size_t k = 0; k < N; ++k) {
    long double a = 0;
    for (std::size_t j = 0; j < N; ++j) a += f[j] * (k == 0 ? at_prev[j] : at_cur[j]);
    if (k >= 1) {
      for (std::size_t j = 0; j < N; ++j) {
        const long double next = 2 * z[j] * at_cur[j] - at_prev[j];
        at_prev[j] = at_cur[j];
        at_cur[j] = next;
      }
    }
    a *= (k == 0 ? 1.0L : 2.0L) / static_cast<long double>(N);
    const std::array<long double, N>& t = k == 0 ? t_prev : t_cur;
    for (std::size_t i = 0; i < N; ++i) c[i] += a * t[i];
    if (k >= 1) {
      // T_{k+1} = 2 z T_k - T_{k-1}
      for (std::size_t i = 0; i < N; ++i) t_next[i] = (i > 0 ? 2 * t_cur[i - 1] : 0) - t_prev[i];
      t_prev = t_cur;
      t_cur = t_next;
    }
  }
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<double>(c[i]);
  return out;
}

// The largest error of the fisheye's polynomial start against theta (in
// theta) that still leaves it the polynomial path, and of its cosine and
// sin theta / theta against the library's.
constexpr double kFisheyeSigmaFit = 1e-5;
constexpr double kFisheyeTrigFit = 4e-16;

// The polynomial path for the fisheye `L` over the distorted radii out to
// `far` into `t` (its steps and step limit too): false, `t` then unusable
// for it, where theta has no value at a radius of the range (the lens's
// largest radius lies inside it) or a polynomial does not follow its
// function there.
inline bool make_fisheye_poly(const Lens& L, double far, UndistortTable& t) {
  constexpr double kPi = 3.141592653589793;
  constexpr std::size_t ns = kFisheyeSigmaDegree + 1, nt = kFisheyeTrigDegree + 1;
  const auto theta_of = [&](double r, double& theta) {
    double u[3];
    if (!fisheye_direction(L, {r, 0}, u)) return false;
    theta = std::atan2(u[0], u[2]);
    return true;
  };
  const auto chebyshev_point = [](std::size_t j, std::size_t n) {
    const long double pi = 3.141592653589793238462643383279502884L;
    return std::cos(pi * (static_cast<long double>(j) + 0.5L) / static_cast<long double>(n));
  };
  // sigma(w) = theta / t at the Chebyshev points of [0, far^2].
  const double w_max = far * far;
  double theta_top = 0;
  if (!std::isfinite(w_max) || !(w_max > 0) || !theta_of(far, theta_top)) return false;
  std::array<long double, ns> f{};
  for (std::size_t j = 0; j < ns; ++j) {
    const double r = std::sqrt(static_cast<double>(0.5L * (chebyshev_point(j, ns) + 1) * w_max));
    double theta = 0;
    if (!(r > 0) || !theta_of(r, theta)) return false;
    f[j] = theta / r;
  }
  t.fw_max = w_max;
  t.fw_scale = 2 / w_max;
  t.fw_shift = -1;
  t.fisheye_sigma = chebyshev_monomials(f);
  // cos theta and sinc theta over theta^2 up to a little past the range's
  // top (a pixel's last step may carry it past), short of the fold and of
  // pi, at their Chebyshev points (in long double, as the coefficients).
  const double top = std::fmin(1.001 * theta_top, kPi);
  const double z_max = std::fmin(top * top, L.fold_r2);
  if (!(z_max > 0) || !std::isfinite(z_max)) return false;
  const auto sinc = [](double theta) { return theta > 0 ? std::sin(theta) / theta : 1.0; };
  std::array<long double, nt> fc{}, fs{};
  for (std::size_t j = 0; j < nt; ++j) {
    const long double theta = std::sqrt(0.5L * (chebyshev_point(j, nt) + 1) * z_max);
    if (!(theta > 0)) return false;  // a range that underflows
    fc[j] = std::cos(theta);
    fs[j] = std::sin(theta) / theta;
  }
  t.f2_max = z_max;
  t.f2_scale = 2 / z_max;
  t.f2_shift = -1;
  t.fisheye_cos = chebyshev_monomials(fc);
  t.fisheye_sinc = chebyshev_monomials(fs);
  // Checked between the points.
  TableView T = table_view(t);
  constexpr int kChecks = 256;
  for (int i = 0; i <= kChecks; ++i) {
    const double w = w_max * i / kChecks;
    double theta = 0;
    if (!theta_of(std::sqrt(w), theta)) return false;
    const double s = estrin<ns>(T.fisheye_sigma, w * T.fw_scale + T.fw_shift);
    if (!(std::fabs(std::sqrt(w) * s - theta) <= kFisheyeSigmaFit)) return false;
    const double th = std::sqrt(z_max * i / kChecks);
    const double z = th * th * T.f2_scale + T.f2_shift;
    const double c = estrin<nt>(T.fisheye_cos, z);
    const double sc = estrin<nt>(T.fisheye_sinc, z);
    if (!(std::fabs(c - std::cos(th)) <= kFisheyeTrigFit) ||
        !(std::fabs(sc - sinc(th)) <= kFisheyeTrigFit)) {
      return false;
    }
  }
  // The step limit from theta_d'' over the range's theta, as at the nodes
  // (here at even steps of theta itself, which needs no inverse).
  double largest = 0;
  for (int i = 0; i <= 4 * kChecks; ++i) {
    largest = std::fmax(largest, fisheye_second_derivative(L, top * i / (4 * kChecks)));
  }
  t.step_limit = step_limit_for(largest, L);
  // The fewest steps that settle every radius of the range that three
  // settle (at the check radii and between them).
  t.fisheye_poly = true;
  for (int steps = 1; steps <= 3; ++steps) {
    t.steps = steps;
    T = table_view(t);
    bool settled = true;
    for (int i = 0; settled && i <= 2 * kChecks; ++i) {
      const Normalised p{far * std::sqrt(double(i) / (2 * kChecks)), 0};
      double u[3];
      TableView three = T;
      three.steps = 3;
      settled = table_fisheye_of(L, T, p, u) == 0 || table_fisheye_of(L, three, p, u) != 0;
    }
    if (settled) break;
  }
  return true;
}

// The grid of starts over the frame of intrinsics `in` and kTableMargin
// past it into `t`, and in `largest` the largest sum of the distortion's
// second derivatives met at its nodes (second_derivative_sum). False for a
// frame too large for a grid (more than 2^22 nodes).
inline bool make_grid(const Intrinsics& in, const Lens& L, UndistortTable& t, double& largest) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double w = in.width, h = in.height;
  const auto normalised = [&](double x, double y) {
    return Normalised{((x - in.u0) * in.dx) / in.f, ((in.v0 - y) * in.dy) / in.f};
  };
  const double step = std::fmax(w, h) / kTableCells;
  const double x_lo = -kTableMargin * w, y_lo = -kTableMargin * h;
  const double nx = std::ceil((1 + 2 * kTableMargin) * w / step) + 1;
  const double ny = std::ceil((1 + 2 * kTableMargin) * h / step) + 1;
  if (!(step > 0) || !(nx * ny <= double(1 << 22))) return false;
  t.x_lo = x_lo;
  t.y_lo = y_lo;
  t.inv_step = 1 / step;
  t.nx = static_cast<std::size_t>(nx);
  t.ny = static_cast<std::size_t>(ny);
  std::vector<double> xn(t.nx * t.ny, kNaN), yn(t.nx * t.ny, kNaN);
  // Each node from its left neighbour's direction where it has one (a few
  // steps), else from its own position as undistort() starts.
  for (std::size_t j = 0; j < t.ny; ++j) {
    bool left = false;
    Normalised d{};
    for (std::size_t i = 0; i < t.nx; ++i) {
      const Normalised p = normalised(x_lo + double(i) * step, y_lo + double(j) * step);
      if (!(std::isfinite(p.x) && std::isfinite(p.y))) {
        left = false;
        continue;
      }
      left = (left && undistort_from(L, p, d, d)) || undistort(L, p, d);
      if (!left) continue;
      xn[j * t.nx + i] = d.x;
      yn[j * t.nx + i] = d.y;
    }
  }
  largest = 0;
  t.nodes.resize(xn.size());
  for (std::size_t k = 0; k < xn.size(); ++k) {
    t.nodes[k] = pack_node(xn[k], yn[k]);
    if (std::isnan(xn[k])) continue;
    largest = std::fmax(largest, second_derivative_sum(L, {xn[k], yn[k]}));
  }
  t.grid = true;
  return true;
}

// The table of a lens for the frame of intrinsics `in` (the lens's
// coefficients in L): for the standard and rational models the radial
// start over the distorted radii out to the farthest corner of the frame
// and kTableMargin past it, for the fisheye its polynomials (or the nodes)
// over the radii out to there. Null where no start can be had (a frame without extent, a lens
// whose radial inverse the polynomial does not follow; the scalar path
// serves it).
// `trial` runs the table's path on one pixel while the table chooses its
// step counts: table_undistort_of, or the caller's build of it with the
// fused multiply-add as an instruction (the same bits).
using TableTrial = double (*)(const Lens&, const TableView&, double, double, Normalised,
                              Normalised&);

inline std::shared_ptr<const UndistortTable> make_undistort_table(
    const Intrinsics& in, const Lens& L, TableTrial trial = table_undistort_of) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  auto table = std::make_shared<UndistortTable>();
  table->model = L.model;
  table->sx = in.dx / in.f;
  table->sy = in.dy / in.f;
  const double w = in.width, h = in.height;
  const auto normalised = [&](double x, double y) {
    return Normalised{((x - in.u0) * in.dx) / in.f, ((in.v0 - y) * in.dy) / in.f};
  };
  if (L.model == LensModel::fisheye) {
    double far = 0;
    for (const double x : {-kTableMargin * w, (1 + kTableMargin) * w}) {
      for (const double y : {-kTableMargin * h, (1 + kTableMargin) * h}) {
        const Normalised p = normalised(x, y);
        far = std::fmax(far, std::hypot(p.x, p.y));
      }
    }
    if (!(far > 0) || !std::isfinite(far)) return nullptr;
    // The polynomial path where it follows the lens, else the nodes.
    if (make_fisheye_poly(L, far, *table)) return table;
    table->fisheye_poly = false;
    const std::size_t n = kFisheyeNodes;
    table->inv_step_t = double(n - 1) / far;
    if (!std::isfinite(table->inv_step_t)) return nullptr;
    table->theta.assign(n, kNaN);
    table->sin_theta.assign(n, kNaN);
    table->cos_theta.assign(n, kNaN);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = double(i) / table->inv_step_t;
      double u[3];
      if (!fisheye_direction(L, {t, 0}, u)) continue;
      const double th = std::atan2(u[0], u[2]);
      table->theta[i] = th;
      table->sin_theta[i] = std::sin(th);
      table->cos_theta[i] = std::cos(th);
    }
    // NaN nodes count as no bound: fmax keeps the other argument.
    double largest = 0;
    for (const double th : table->theta) largest = std::fmax(largest, fisheye_second_derivative(L, th));
    table->step_limit = step_limit_for(largest, L);
    // Two steps where they settle every cell's middle that three settle.
    const TableView T = table_view(*table);
    bool few = true;
    for (std::size_t i = 0; few && i + 1 < n; ++i) {
      const Normalised p{(double(i) + 0.5) / table->inv_step_t, 0};
      double u[3];
      few = table_fisheye<kFewSteps>(L, T, T.theta, T.sin_theta, T.cos_theta, p, u) == 0 ||
            table_fisheye<kMoreSteps>(L, T, T.theta, T.sin_theta, T.cos_theta, p, u) != 0;
    }
    table->steps = few ? kFewSteps : kMoreSteps;
    return table;
  }
  // The radial terms alone: undistort() on this lens gives their inverse.
  Lens radial_only = L;
  radial_only.p1 = 0;
  radial_only.p2 = 0;
  radial_only.cos_roll = 1;
  radial_only.sin_roll = 0;
  const auto radial_inverse = [&](double u, double& r) {
    Normalised d{};
    if (!undistort(radial_only, {u, 0}, d)) return false;
    r = d.x;
    return true;
  };
  // The range: the largest distorted radius over the frame and its margin
  // (at a corner), short of the fold's distorted radius, where the inverse
  // turns vertical and no polynomial follows it.
  double w_max = 0;
  for (const double x : {-kTableMargin * w, (1 + kTableMargin) * w}) {
    for (const double y : {-kTableMargin * h, (1 + kTableMargin) * h}) {
      const Normalised p = normalised(x, y);
      w_max = std::fmax(w_max, p.x * p.x + p.y * p.y);
    }
  }
  const double w_frame = w_max;
  if (std::isfinite(L.fold_r2)) {
    const double r_fold = std::sqrt(L.fold_r2);
    const double u_fold = distorted_of(radial_only, {r_fold, 0}, powers({r_fold, 0})).x;
    if (std::isfinite(u_fold)) w_max = std::fmin(w_max, 0.98 * u_fold * u_fold);
  }
  if (!(w_max > 0) || !std::isfinite(w_max)) return nullptr;
  // sigma by Chebyshev interpolation at kRadialDegree + 1 points of the
  // range, in the monomials of z; checked against the inverse at many
  // more, the range narrowed where the lens needs more than the degree.
  constexpr int n = kRadialDegree + 1;
  constexpr double kPi = 3.141592653589793;
  const auto fit = [&](double top) {
    double f[n];
    for (int j = 0; j < n; ++j) {
      const double z = std::cos(kPi * (j + 0.5) / n);
      const double u = std::sqrt(0.5 * (z + 1) * top);
      double r = 0;
      // u > 0 (z > -1 at every point) unless the range underflows.
      if (!(u > 0) || !radial_inverse(u, r)) return false;
      f[j] = r / u;
    }
    std::array<double, n> c{}, t_prev{}, t_cur{}, t_next{};
    t_prev[0] = 1;  // T_0
    t_cur[1] = 1;   // T_1
    for (int k = 0; k < n; ++k) {
      double a = 0;
      for (int j = 0; j < n; ++j) a += f[j] * std::cos(kPi * k * (j + 0.5) / n);
      a *= (k == 0 ? 1.0 : 2.0) / n;
      const std::array<double, n>& t = k == 0 ? t_prev : t_cur;
      for (int i = 0; i < n; ++i) c[i] += a * t[i];
      if (k >= 1) {
        // T_{k+1} = 2 z T_k - T_{k-1}
        for (int i = 0; i < n; ++i) t_next[i] = (i > 0 ? 2 * t_cur[i - 1] : 0) - t_prev[i];
        t_prev = t_cur;
        t_cur = t_next;
      }
    }
    table->w_max = static_cast<float>(top);
    table->w_scale = static_cast<float>(2 / top);
    table->w_shift = -1;
    for (int i = 0; i < n; ++i) table->radial[i] = static_cast<float>(c[i]);
    const TableView T = table_view(*table);
    for (int j = 0; j <= 512; ++j) {
      const double u = std::sqrt(top * j / 512);
      double r = 0;
      if (!radial_inverse(u, r)) return false;
      const double sigma = radial_sigma(T, static_cast<float>(u * u));
      if (!(std::fabs(u * sigma - r) <= kRadialFit)) return false;
    }
    return true;
  };
  const bool fitted = w_max == w_frame && fit(w_max);
  double largest = 0;
  if (fitted) {
    // The second derivatives over the directions out to the range's radius
    // and a little past it (the tangential terms move a direction off its
    // radial image), all around.
    double r_top = 0;
    if (!radial_inverse(std::sqrt(w_max), r_top)) return nullptr;
    r_top *= 1.05;
    for (int i = 0; i <= 48; ++i) {
      for (int j = 0; j < 32; ++j) {
        const double r = r_top * i / 48, a = 2 * kPi * j / 32;
        largest = std::fmax(largest, second_derivative_sum(L, {r * std::cos(a), r * std::sin(a)}));
      }
    }
  } else {
    if (!make_grid(in, L, *table, largest)) return nullptr;
  }
  table->step_limit = step_limit_for(largest, L);
  // Two steps where they settle every pixel of a grid over the frame and
  // its margin that three settle, after the fewest of the radial start's
  // fixed-point steps that let them; else three after one.
  const auto two_settle = [&](int refinements) {
  TableView T = table_view(*table);
  T.refinements = refinements;
  bool few = true;
  for (int j = 0; few && j <= 30; ++j) {
    for (int i = 0; few && i <= 40; ++i) {
      const double x = (-kTableMargin + (1 + 2 * kTableMargin) * i / 40) * w;
      const double y = (-kTableMargin + (1 + 2 * kTableMargin) * j / 30) * h;
      const Normalised p{(x - in.u0) * table->sx, (in.v0 - y) * table->sy};
      Normalised d{};
      TableView t = T;
      t.steps = kFewSteps;
      const double two = trial(L, t, x, y, p, d);
      t.steps = kMoreSteps;
      const double three = trial(L, t, x, y, p, d);
      few = two == 0 || three != 0;
    }
  }
  return few;
  };
  table->steps = kMoreSteps;
  table->refinements = 0;
  const int most = table->grid ? 0 : kMostRefinements;
  for (int k = 0; k <= most; ++k) {
    if (two_settle(k)) {
      table->steps = kFewSteps;
      table->refinements = k;
      break;
    }
  }
  return table;
}

// A camera's table, made the first time it is asked for: a camera made and
// never asked for a ground point (a check of intrinsics, a fit's trial, a
// value passed along) costs no table. Shared by the copies of a camera; the
// first use is safe from any number of threads (checked once more under the
// lock), and the table never changes once made.
class LazyUndistortTable {
 public:
  LazyUndistortTable(const Intrinsics& in, const Lens& L, TableTrial trial = table_undistort_of)
      : in_(in), lens_(L), trial_(trial) {}
  // Null for a frame too large for a table. Throws what making it throws
  // (std::bad_alloc); the next call tries again.
  const UndistortTable* get() const {
    if (made_.load(std::memory_order_acquire)) return table_.get();
    const std::lock_guard<std::mutex> lock(making_);
    if (!made_.load(std::memory_order_relaxed)) {
      table_ = make_undistort_table(in_, lens_, trial_);
      made_.store(true, std::memory_order_release);
    }
    return table_.get();
  }

 private:
  Intrinsics in_;
  Lens lens_;
  TableTrial trial_;
  mutable std::mutex making_;
  mutable std::atomic<bool> made_{false};
  mutable std::shared_ptr<const UndistortTable> table_;
};

}  // namespace groundcam::detail
