// The Camera value: checked construction, the projective camera on its own
// terms, and the batches.
#include "groundcam/camera.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "blocks.h"
#include "chain.h"
#include "lens.h"
#include "projective.h"
#include "search.h"
#include "undistort_table.h"
#include "vector_clones.h"

namespace groundcam {
namespace {

using detail::in_blocks;
using detail::lens_of;
using detail::view_of;
using detail::num;

constexpr double kQuarter = std::numbers::pi / 2;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void refuse(const std::string& what) {
  throw std::invalid_argument("camera: " + what);
}

void require_finite(const char* name, double v) {
  if (!std::isfinite(v)) refuse(std::string(name) + " = " + num(v) + " is not a finite number");
}

void require_nonzero(const char* name, double v, const char* meaning) {
  require_finite(name, v);
  if (v == 0) {
    refuse(std::string(name) + " = 0: the " + meaning +
           " must not be 0");
  }
}

void require_height(const char* name, double H) {
  require_finite(name, H);
  if (!(H > 0)) {
    refuse(std::string(name) + " = " + num(H) +
           ": the camera must stand above the ground (a positive height)");
  }
}

// A ratio of two intrinsics that the model divides by or scales with.
void require_ratio(const char* name, double v) {
  if (!std::isfinite(v) || v == 0) {
    refuse(std::string(name) + " = " + num(v) +
           ": the focal length and pixel pitch are too far apart for the "
           "double range");
  }
}

void check_intrinsics(const Intrinsics& in) {
  require_finite("u0", in.u0);
  require_finite("v0", in.v0);
  require_nonzero("f", in.f, "focal length");
  if (std::isinf(in.f * in.f)) {
    refuse("f = " + num(in.f) + ": its square exceeds the double range");
  }
  require_nonzero("dx", in.dx, "pixel pitch");
  require_nonzero("dy", in.dy, "pixel pitch");
  require_ratio("f / dx", in.f / in.dx);
  require_ratio("f / dy", in.f / in.dy);
  require_ratio("dx / f", in.dx / in.f);
  require_ratio("dy / f", in.dy / in.f);
  if (in.width <= 0) refuse("width = " + std::to_string(in.width) + " must be positive");
  if (in.height <= 0) refuse("height = " + std::to_string(in.height) + " must be positive");
  require_finite("roll", in.roll);
  require_finite("k1", in.k1);
  require_finite("k2", in.k2);
  require_finite("p1", in.p1);
  require_finite("p2", in.p2);
  require_finite("k3", in.k3);
  require_finite("k4", in.k4);
  require_finite("k5", in.k5);
  require_finite("k6", in.k6);
  const auto absent = [&](const char* name, double v, const char* why) {
    if (v != 0) refuse(std::string(name) + " = " + num(v) + ": " + why);
  };
  switch (in.model) {
    case LensModel::standard:
      for (const auto& [name, v] : {std::pair{"k4", in.k4}, {"k5", in.k5}, {"k6", in.k6}}) {
        absent(name, v,
               "the standard lens model has no such term (k4, k5, k6 are the rational "
               "model's: choose LensModel::rational)");
      }
      break;
    case LensModel::rational:
      break;
    case LensModel::fisheye:
      for (const auto& [name, v] :
           {std::pair{"p1", in.p1}, {"p2", in.p2}, {"k5", in.k5}, {"k6", in.k6}}) {
        absent(name, v, "the fisheye lens model has only k1, k2, k3, k4");
      }
      break;
    default:
      refuse("lens model " + std::to_string(static_cast<int>(in.model)) +
             " is not one of standard, rational, fisheye");
  }
}

bool is_distorted(const Intrinsics& in) {
  return in.model == LensModel::fisheye || in.k1 != 0 || in.k2 != 0 || in.p1 != 0 ||
         in.p2 != 0 || in.k3 != 0 || in.k4 != 0 || in.k5 != 0 || in.k6 != 0;
}

// The derived terms: the axes and the homographies in long double, each
// rounded once to double, so that the constants carry no more than half a
// unit in the last place.
detail::Terms terms_of(const Intrinsics& in, double H, double seta,
                       double gamma) {
  using L = long double;
  const L roll = in.roll;
  const L cr = in.roll == 0 ? 1.0L : std::cos(roll);
  const L sr = in.roll == 0 ? 0.0L : std::sin(roll);
  const detail::Axes<L> m = detail::axes_of<L>(seta, gamma, cr, sr);
  detail::Terms t{};
  for (int i = 0; i < 3; ++i) {
    t.r[i] = static_cast<double>(m.r[i]);
    t.d[i] = static_cast<double>(m.d[i]);
    t.a[i] = static_cast<double>(m.a[i]);
  }
  const L h = H;
  t.rc = static_cast<double>(-(h * m.r[2]));
  t.dc = static_cast<double>(-(h * m.d[2]));
  t.ac = static_cast<double>(-(h * m.a[2]));
  t.fx = static_cast<double>(L(in.f) / L(in.dx));
  t.fy = static_cast<double>(L(in.f) / L(in.dy));
  // The line of sight of the centred pixel (xc, yc) runs along
  // xc (dx / f) r + yc (dy / f) d + a.
  const L sx = L(in.dx) / L(in.f);
  const L sy = L(in.dy) / L(in.f);
  for (int i = 0; i < 2; ++i) {
    double* g = i == 0 ? t.gx : t.gy;
    g[0] = static_cast<double>(h * (sx * m.r[i]));
    g[1] = static_cast<double>(h * (sy * m.d[i]));
    g[2] = static_cast<double>(h * m.a[i]);
  }
  const L ge[3] = {-(sx * m.r[2]), -(sy * m.d[2]), -m.a[2]};
  for (int i = 0; i < 3; ++i) {
    t.ge[i] = static_cast<double>(ge[i]);
    t.ge_lo[i] = static_cast<double>(ge[i] - L(t.ge[i]));
  }
  t.fold_r2 = detail::first_fold(lens_of(in, 1, 0, 0));
  return t;
}

detail::Depth depth_of(const detail::Terms& t) {
  return {{t.ge[0], t.ge[1], t.ge[2]}, {t.ge_lo[0], t.ge_lo[1], t.ge_lo[2]}};
}

// The ground point of a pixel of a camera without distortion, on the
// homography of its terms, for the pixel's depth e: NaN in both, and
// false, where the line of sight does not go down or the point is not
// finite. Written without branches, so that the batch loops over it
// vectorise: a missing depth is NaN (no division by zero), and f is 0
// exactly where both coordinates are finite.
inline bool plain_ground_at(const detail::Terms& t, double u0, double v0, double x0,
                            double y0, double x, double y, double e, double& Xw,
                            double& Yw) {
  const double xc = x - u0;
  const double yc = v0 - y;
  const double q = e > 0 ? e : kNaN;
  const double a = detail::plane_coordinate(xc * t.gx[0], yc * t.gx[1] + t.gx[2], q, x0);
  const double b = detail::plane_coordinate(xc * t.gy[0], yc * t.gy[1] + t.gy[2], q, y0);
  const double f = (a - a) + (b - b);
  Xw = f == 0 ? a : kNaN;
  Yw = f == 0 ? b : kNaN;
  return f == 0;
}

inline bool plain_ground(const detail::Terms& t, double u0, double v0,
                         double x0, double y0, double x, double y, double& Xw,
                         double& Yw) {
  return plain_ground_at(t, u0, v0, x0, y0, x, y, detail::depth(depth_of(t), x, u0, y, v0),
                         Xw, Yw);
}

// Ground points of n pixels with the plain depth (the terms a copy of the
// function's own, the arrays not aliased: the loop vectorises). Returns
// whether some line of sight lies next to the horizon, where depth() forms
// the depth again.
GROUNDCAM_VECTOR_CLONES
bool plain_chunk(const detail::Terms t, double u0, double v0, double x0, double y0,
                 const double* __restrict xs, const double* __restrict ys,
                 double* __restrict X, double* __restrict Y, std::size_t n) {
  double near = 0;  // a count: a double, so that the loop has one lane width
  for (std::size_t i = 0; i < n; ++i) {
    const double cx = (xs[i] - u0) * t.ge[0];
    const double cy = (v0 - ys[i]) * t.ge[1];
    const double e = cx + (cy + t.ge[2]);
    near += detail::near_horizon(e, cx, cy, t.ge[2]) ? 1.0 : 0.0;
    plain_ground_at(t, u0, v0, x0, y0, xs[i], ys[i], e, X[i], Y[i]);
  }
  return near > 0;
}

// Pixels of n ground points through the camera's forward function, written
// for the vectoriser as plain_chunk is: NaN where the point is not in front
// of the camera or its pixel is not finite.
GROUNDCAM_VECTOR_CLONES
void plain_pixels(const detail::View<double> v, const double* __restrict Xw,
                  const double* __restrict Yw, double* __restrict x, double* __restrict y,
                  std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    double a, b;
    const bool front = detail::project(v, nullptr, Xw[i], Yw[i], a, b);
    const double f = ((front ? 0.0 : kNaN) + (a - a)) + (b - b);  // 0, or NaN
    x[i] = f == 0 ? a : kNaN;
    y[i] = f == 0 ? b : kNaN;
  }
}

// Pixels of n ground points through a distorting lens (lens.h's
// lens_pixel), written for the vectoriser as plain_chunk is.
GROUNDCAM_WIDE_CLONES
void lens_pixels(const detail::View<double> v, const detail::Lens L,
                 const double* __restrict Xw, const double* __restrict Yw,
                 double* __restrict x, double* __restrict y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) detail::lens_pixel(v, L, Xw[i], Yw[i], x[i], y[i]);
}

// The same through the rational model and through the fisheye (its arc
// tangent branch-free, projective.h's angle_from_axis).
GROUNDCAM_WIDE_CLONES
void rational_pixels(const detail::View<double> v, const detail::Lens L,
                     const double* __restrict Xw, const double* __restrict Yw,
                     double* __restrict x, double* __restrict y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) detail::rational_pixel(v, L, Xw[i], Yw[i], x[i], y[i]);
}

// The fisheye's in chunks, each in three loops (lens.h's steps of
// fisheye_pixel: the direction, its angle, the pixel), so that each loop's
// chain of dependent operations is short enough for the processor to
// overlap many points: 2.7 times faster than one loop (bench/README.md).
GROUNDCAM_WIDE_CLONES
void fisheye_pixels(const detail::View<double> v, const detail::Lens L,
                    const double* __restrict Xw, const double* __restrict Yw,
                    double* __restrict x, double* __restrict y, std::size_t n) {
  constexpr std::size_t kChunk = 256;
  double cx[kChunk], cy[kChunk], cz[kChunk], rho2[kChunk], rho[kChunk], angle[kChunk];
  for (std::size_t start = 0; start < n; start += kChunk) {
    const std::size_t m = std::min(kChunk, n - start);
    for (std::size_t i = 0; i < m; ++i) {
      const detail::FisheyeRay r = detail::fisheye_ray(v, Xw[start + i], Yw[start + i]);
      cx[i] = r.cx;
      cy[i] = r.cy;
      cz[i] = r.cz;
      rho2[i] = r.rho2;
      rho[i] = r.rho;
    }
    for (std::size_t i = 0; i < m; ++i) angle[i] = detail::angle_from_axis(rho[i], cz[i]);
    for (std::size_t i = 0; i < m; ++i) {
      detail::fisheye_kept(v, L, {cx[i], cy[i], cz[i], rho2[i], rho[i]}, angle[i],
                           x[start + i], y[start + i]);
    }
  }
}

void require_lengths(const char* what, std::size_t a, std::size_t b,
                     std::size_t c, std::size_t d) {
  if (a != b || a != c || a != d) {
    throw std::invalid_argument(std::string(what) + ": the inputs and outputs must have equal lengths, got " +
                                std::to_string(a) + ", " + std::to_string(b) + ", " +
                                std::to_string(c) + ", " + std::to_string(d));
  }
}

// Why a ground point has no pixel.
enum NoImage { kImaged = 0, kBehind, kFolded, kBeyond };

}  // namespace

const char* lens_model_name(LensModel model) {
  switch (model) {
    case LensModel::standard:
      return "standard";
    case LensModel::rational:
      return "rational";
    case LensModel::fisheye:
      return "fisheye";
  }
  return "unknown";
}

Intrinsics Intrinsics::from_pixels(double fx, double fy, double cx, double cy,
                                   int width, int height) {
  return {cx, height - cy, fx, 1, fx / fy, width, height};
}

namespace {
// table_undistort_of built as the batch's clones are, so that its fused
// multiply-adds run as instructions where the processor has them (the same
// bits either way): for the scalar call, and for the table's own trials
// when it is made.
GROUNDCAM_WIDE_CLONES
double table_trial(const detail::Lens& L, const detail::TableView& T, double x, double y,
                   detail::Normalised p, detail::Normalised& out) {
  return detail::table_undistort_of(L, T, x, y, p, out);
}

// The camera's table of undistorted directions, made on first use; null
// without a lens.
const detail::UndistortTable* table_of(
    const std::shared_ptr<const detail::LazyUndistortTable>& table) {
  return table ? table->get() : nullptr;
}
}  // namespace

Camera::Camera(const Intrinsics& intrinsics, double H, double seta,
               double gamma, double x0, double y0)
    : intrinsics_(intrinsics), H_(H), seta_(seta), gamma_(gamma), x0_(x0), y0_(y0),
      cos_roll_(std::cos(intrinsics.roll)),
      sin_roll_(std::sin(intrinsics.roll)),
      rolled_(intrinsics.roll != 0),
      distorted_(is_distorted(intrinsics)),
      terms_(terms_of(intrinsics, H, seta, gamma)),
      table_(distorted_ ? std::make_shared<const detail::LazyUndistortTable>(
                              intrinsics, lens_of(intrinsics, cos_roll_, sin_roll_, terms_.fold_r2),
                              table_trial)
                        : nullptr) {}

Camera::Camera(const Model& m) : Camera(of_model(m, Intrinsics{})) {}

Camera Camera::of_model(const Model& m, const Intrinsics& lens) {
  Intrinsics in = lens;
  in.u0 = m.u0;
  in.v0 = m.v0;
  in.f = m.f;
  in.dx = m.dx;
  in.dy = m.dy;
  in.width = m.width;
  in.height = m.height;
  check_intrinsics(in);
  require_height("H", m.H);
  require_finite("x0", m.x0);
  require_finite("y0", m.y0);
  detail::Angles a{};
  try {
    a = detail::axis_angles(m.alpha, m.beta);
  } catch (const std::exception& e) {
    refuse("tilt angles alpha = " + num(m.alpha) + ", beta = " + num(m.beta) +
           " give no camera axis (" + e.what() + ")");
  }
  if (!std::isfinite(a.seta) || !std::isfinite(a.gamma)) {
    refuse("tilt angles alpha = " + num(m.alpha) + ", beta = " + num(m.beta) +
           " give no finite camera axis");
  }
  return Camera(in, m.H, a.seta, a.gamma, m.x0, m.y0);
}

Camera Camera::from_pose(const Intrinsics& in, const Pose& p) {
  check_intrinsics(in);
  require_height("height", p.height);
  // pi/2 as a double lies just below the true pi/2: both ends are the
  // doubles nearest a straight-down and a straight-up camera.
  if (!(p.depression >= -kQuarter && p.depression <= kQuarter)) {
    refuse("depression = " + num(p.depression) +
           " radians: it must lie in [-pi/2, pi/2] (straight up to straight down)");
  }
  if (!(p.bearing > -std::numbers::pi && p.bearing <= std::numbers::pi)) {
    refuse("bearing = " + num(p.bearing) +
           " radians: it must lie in (-pi, pi]");
  }
  require_finite("x0", p.x0);
  require_finite("y0", p.y0);
  return Camera(in, p.height, p.depression, p.bearing, p.x0, p.y0);
}

Camera Camera::from_file(const std::string& path) {
  return from_calibration(Calibration::from_file(path), path);
}

Camera Camera::from_calibration(const Calibration& c, const std::string& path) {
  Intrinsics in{c.u0,    c.v0,     c.f,    c.dx,   c.dy,
                c.width, c.height, c.roll, c.k1,   c.k2,
                c.p1,    c.p2,     c.k3};
  in.k4 = c.k4;
  in.k5 = c.k5;
  in.k6 = c.k6;
  in.model = c.lens;
  try {
    const auto with_file_covariance = [&c](Camera cam) {
      if (c.covariance_names.empty()) return cam;
      return cam.with_covariance(PoseCovariance{c.covariance_names, c.covariance});
    };
    if (c.alpha) {
      // The Model holds the tilt angles only; the lens comes along here.
      Calibration tilt = c;
      tilt.roll = tilt.k1 = tilt.k2 = tilt.p1 = tilt.p2 = tilt.k3 = 0;
      tilt.k4 = tilt.k5 = tilt.k6 = 0;
      tilt.lens = LensModel::standard;
      return with_file_covariance(of_model(Model::from_calibration(tilt, path), in));
    }
    require_height("H", c.H);  // by the file's own name for it
    return with_file_covariance(
        from_pose(in, Pose{c.H, *c.depression, *c.bearing, c.x0, c.y0}));
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument("calibration '" + path + "': " + e.what());
  }
}

Calibration Camera::calibration() const {
  const Intrinsics& in = intrinsics();
  const Pose p = pose();
  Calibration c;
  c.u0 = in.u0;
  c.v0 = in.v0;
  c.dx = in.dx;
  c.dy = in.dy;
  c.f = in.f;
  c.width = in.width;
  c.height = in.height;
  c.roll = in.roll;
  c.k1 = in.k1;
  c.k2 = in.k2;
  c.p1 = in.p1;
  c.p2 = in.p2;
  c.k3 = in.k3;
  c.k4 = in.k4;
  c.k5 = in.k5;
  c.k6 = in.k6;
  c.lens = in.model;
  c.H = p.height;
  c.depression = p.depression;
  c.bearing = p.bearing;
  c.x0 = p.x0;
  c.y0 = p.y0;
  if (covariance_) {
    c.covariance_names = covariance_->names;
    c.covariance = covariance_->matrix;
  }
  return c;
}

double Camera::alpha() const {
  if (!(gamma_ > -kQuarter && gamma_ < kQuarter) || gamma_ == 0) {
    throw std::domain_error("the tilt angles alpha, beta cannot express bearing " +
                            num(gamma_) +
                            " radians: they give only bearings strictly between "
                            "-pi/2 and pi/2, other than 0");
  }
  if (!(seta_ > 0 && seta_ < kQuarter)) {
    throw std::domain_error("the tilt angles alpha, beta cannot express depression " +
                            num(seta_) +
                            " radians: they give only depressions strictly between "
                            "0 and pi/2");
  }
  return std::atan(std::tan(seta_) / std::sin(gamma_));
}

double Camera::beta() const {
  alpha();  // the same condition
  return std::atan(std::cos(gamma_) / std::tan(seta_));
}

// ---- Pixel to ground ------------------------------------------------------

namespace {

// The rolled camera's normalised direction of pixel (x, y), the distortion
// undone when `L` is given; false where it cannot be.
inline bool normalised_of(const Intrinsics& in, const detail::Lens* L, double x, double y,
                          detail::Normalised& out) {
  const detail::Normalised p{((x - in.u0) * in.dx) / in.f, ((in.v0 - y) * in.dy) / in.f};
  if (L == nullptr) {
    out = p;
    return true;
  }
  return std::isfinite(p.x) && std::isfinite(p.y) && detail::undistort(*L, p, out);
}

// The same through a standard or rational lens with the camera's table:
// the table's path where it settles the pixel, undistort()'s own iteration
// elsewhere.
inline bool normalised_of(const Intrinsics& in, const detail::Lens& L,
                          const detail::UndistortTable* table, double x, double y,
                          detail::Normalised& out) {
  if (table != nullptr) {
    const detail::TableView T = detail::table_view(*table);
    const detail::Normalised p{(x - in.u0) * T.sx, (in.v0 - y) * T.sy};
    if (table_trial(L, T, x, y, p, out) == 0) return true;
  }
  return normalised_of(in, &L, x, y, out);
}

// The rolled camera's direction of pixel (x, y) through the fisheye `L`, up
// to a positive factor: by the table where it settles the pixel, else by
// fisheye_direction(); false where it has none.
inline bool fisheye_direction_of(const Intrinsics& in, const detail::Lens& L,
                                 const detail::UndistortTable* table, double x, double y,
                                 double u[3]) {
  if (table != nullptr) {
    const detail::TableView T = detail::table_view(*table);
    const detail::Normalised t{(x - in.u0) * T.sx, (in.v0 - y) * T.sy};
    if (detail::table_fisheye_of(L, T, t, u) == 0) return true;
  }
  const detail::Normalised p{((x - in.u0) * in.dx) / in.f, ((in.v0 - y) * in.dy) / in.f};
  return std::isfinite(p.x) && std::isfinite(p.y) && detail::fisheye_direction(L, p, u);
}

// The ground point of a pixel through a distorting lens: the distortion
// undone, then the line of sight of the rolled camera.
inline bool lens_ground(const detail::View<double>& v, const detail::Lens& L,
                        const detail::UndistortTable* table, const Intrinsics& in, double x,
                        double y, double& Xw, double& Yw) {
  if (L.model == LensModel::fisheye) {
    double u[3];
    return fisheye_direction_of(in, L, table, x, y, u) &&
           detail::ground_along(v, u[0], u[1], u[2], Xw, Yw) && std::isfinite(Xw) &&
           std::isfinite(Yw);
  }
  detail::Normalised ideal{};
  return normalised_of(in, L, table, x, y, ideal) &&
         detail::ground_of(v, ideal.x, ideal.y, Xw, Yw) && std::isfinite(Xw) &&
         std::isfinite(Yw);
}

// The pixels a table loop takes at a time.
constexpr std::size_t kTableChunk = 256;

// Whether any of a chunk's n flags is set: bad[i] is 0 (all bits clear)
// or NaN, so one OR over their bits finds the chunks the table settled
// whole, in the clones' vector width.
GROUNDCAM_WIDE_CLONES
bool any_refused(const double* __restrict bad, std::size_t n) {
  std::uint64_t any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= std::bit_cast<std::uint64_t>(bad[i]);
  return any != 0;
}

// ground_of and ground_along (projective.h) for the table loops: the same
// operations, so the same bits where the line of sight meets the ground,
// and NaN (g) where it does not. The missing depth is NaN rather than -1,
// so that no path of the loop has a constant to divide by.
[[gnu::always_inline]] inline double loop_ground(const detail::View<double>& v, double wx,
                                                 double wy, double wz, double& Xw,
                                                 double& Yw) {
  const double q = wz < 0 ? wz : kNaN;
  const double t = v.H / -q;
  const double a = v.x0 + t * wx;
  const double b = v.y0 + t * wy;
  const double g = (a - a) + (b - b);  // 0, or NaN
  Xw = g == 0 ? a : kNaN;
  Yw = g == 0 ? b : kNaN;
  return g;
}

[[gnu::always_inline]] inline double loop_ground_of(const detail::View<double>& v, double xn,
                                                    double yn, double& Xw, double& Yw) {
  return loop_ground(v, (xn * v.m.r[0] + yn * v.m.d[0]) + v.m.a[0],
                     (xn * v.m.r[1] + yn * v.m.d[1]) + v.m.a[1],
                     (xn * v.m.r[2] + yn * v.m.d[2]) + v.m.a[2], Xw, Yw);
}

[[gnu::always_inline]] inline double loop_ground_along(const detail::View<double>& v,
                                                       const double u[3], double& Xw,
                                                       double& Yw) {
  return loop_ground(v, (u[0] * v.m.r[0] + u[1] * v.m.d[0]) + u[2] * v.m.a[0],
                     (u[0] * v.m.r[1] + u[1] * v.m.d[1]) + u[2] * v.m.a[1],
                     (u[0] * v.m.r[2] + u[1] * v.m.d[2]) + u[2] * v.m.a[2], Xw, Yw);
}

// The ground points of n pixels through a standard or rational lens by the
// table's path, written for the vectoriser as plain_chunk is; bad[i] is 0
// where the path settled pixel i (X, Y its answer, NaN where the line of
// sight misses the ground), NaN where undistort()'s iteration must serve
// it.
template <bool Rational, int Steps, bool Grid>
[[gnu::always_inline]] inline void table_chunk_of(
    const detail::View<double>& v, const detail::Lens& L, detail::TableView T, double u0,
    double v0, double sx, double sy, const double* __restrict xs,
    const double* __restrict ys, double* __restrict X, double* __restrict Y,
    double* __restrict bad, std::size_t n) {
  // A pass over the chunk for each piece of table_undistort(), in its
  // order (the same bits): the loop of one piece is short enough that the
  // processor overlaps many pixels, where the whole path, one long chain of
  // dependent operations a pixel, would leave it waiting.
  double px[kTableChunk], py[kTableChunk], tx[kTableChunk], ty[kTableChunk];
  n = std::min(n, kTableChunk);
  // A Newton step's pass over the chunk, and the last step with the test
  // (always inlined, so that the loops around them vectorise).
  const auto step_pass = [&]() __attribute__((always_inline)) {
    for (std::size_t i = 0; i < n; ++i) {
      detail::Normalised p{px[i], py[i]};
      detail::newton_step<Rational>(L, {tx[i], ty[i]}, p);
      px[i] = p.x;
      py[i] = p.y;
    }
  };
  const auto last = [&](std::size_t i, double inside) __attribute__((always_inline)) {
    detail::Normalised p{px[i], py[i]};
    const detail::NewtonStep s = detail::newton_step<Rational>(L, {tx[i], ty[i]}, p);
    bad[i] = detail::table_accept(L, T, inside, s, p);
    px[i] = p.x;
    py[i] = p.y;
  };
  if constexpr (Grid) {
    double inside[kTableChunk];
    for (std::size_t i = 0; i < n; ++i) {
      tx[i] = (xs[i] - u0) * sx;
      ty[i] = (v0 - ys[i]) * sy;
      detail::Normalised p;
      inside[i] = detail::table_start<Grid>(L, T, xs[i], ys[i], {tx[i], ty[i]}, p);
      px[i] = p.x;
      py[i] = p.y;
    }
    for (int s = 0; s + 1 < Steps; ++s) step_pass();
    for (std::size_t i = 0; i < n; ++i) last(i, inside[i]);
  } else {
    // The radial start in single precision, each of its further
    // fixed-point steps a pass of its own; a pixel outside its range
    // carries NaN into Newton's steps, and the test refuses it.
    float ax[kTableChunk], ay[kTableChunk];
    for (std::size_t i = 0; i < n; ++i) {
      tx[i] = (xs[i] - u0) * sx;
      ty[i] = (v0 - ys[i]) * sy;
      detail::StartF a;
      detail::radial_start(L, T, {tx[i], ty[i]}, a);
      ax[i] = a.x;
      ay[i] = a.y;
    }
    for (int k = 0; k < T.refinements; ++k) {
      for (std::size_t i = 0; i < n; ++i) {
        detail::StartF a{ax[i], ay[i]};
        detail::radial_refine(L, T, {detail::single(tx[i]), detail::single(ty[i])}, a);
        ax[i] = a.x;
        ay[i] = a.y;
      }
    }
    // Newton's first step from the single-precision start.
    for (std::size_t i = 0; i < n; ++i) {
      detail::Normalised p{ax[i], ay[i]};
      detail::newton_step<Rational>(L, {tx[i], ty[i]}, p);
      px[i] = p.x;
      py[i] = p.y;
    }
    for (int s = 1; s + 1 < Steps; ++s) step_pass();
    for (std::size_t i = 0; i < n; ++i) last(i, 0.0);
  }
  for (std::size_t i = 0; i < n; ++i) loop_ground_of(v, px[i], py[i], X[i], Y[i]);
}

// The chunk functions, one per model, start and step count, all of one
// signature (a camera picks one by a pointer): `call` is the chunk's
// template with its arguments. The fisheye's nodes come as pointers of
// their own (t0, t1, t2: theta, sin, cos), which the outputs do not alias,
// so that the loops may gather from them; the others leave them unused.
#define GROUNDCAM_CHUNK(name, call)                                                         \
  GROUNDCAM_WIDE_CLONES                                                                   \
  void name(const detail::View<double> v, const detail::Lens L, const detail::TableView T, \
            double u0, double v0, double sx, double sy, const double* __restrict xs,       \
            const double* __restrict ys, double* __restrict X, double* __restrict Y,       \
            double* __restrict bad, std::size_t n,                                         \
            [[maybe_unused]] const double* __restrict t0,                                  \
            [[maybe_unused]] const double* __restrict t1,                                  \
            [[maybe_unused]] const double* __restrict t2) {                                \
    call;                                                                                 \
  }
#define GROUNDCAM_TABLE_CHUNK(name, rational, steps, grid) \
  GROUNDCAM_CHUNK(name, (table_chunk_of<rational, steps, grid>(v, L, T, u0, v0, sx, sy, xs, ys, X, Y, bad, n)))
static_assert(detail::kFewSteps == 2 && detail::kMoreSteps == 3);
GROUNDCAM_TABLE_CHUNK(table_chunk_2, false, 2, false)
GROUNDCAM_TABLE_CHUNK(table_chunk_3, false, 3, false)
GROUNDCAM_TABLE_CHUNK(rational_table_chunk_2, true, 2, false)
GROUNDCAM_TABLE_CHUNK(rational_table_chunk_3, true, 3, false)
GROUNDCAM_TABLE_CHUNK(grid_chunk_2, false, 2, true)
GROUNDCAM_TABLE_CHUNK(grid_chunk_3, false, 3, true)
GROUNDCAM_TABLE_CHUNK(rational_grid_chunk_2, true, 2, true)
GROUNDCAM_TABLE_CHUNK(rational_grid_chunk_3, true, 3, true)
#undef GROUNDCAM_TABLE_CHUNK

// The same through the fisheye.
template <int Steps>
[[gnu::always_inline]] inline void fisheye_table_chunk_of(
    const detail::View<double>& v, const detail::Lens& L, const detail::TableView& T,
    double u0, double v0, double sx, double sy, const double* __restrict xs,
    const double* __restrict ys, double* __restrict X, double* __restrict Y,
    double* __restrict bad, std::size_t n, const double* __restrict t0,
    const double* __restrict t1, const double* __restrict t2) {
  // Passes over the chunk, as table_chunk_of runs them, in table_fisheye()'s
  // order (the same bits).
  double tx[kTableChunk], ty[kTableChunk], t[kTableChunk], base[kTableChunk];
  double theta[kTableChunk], inside[kTableChunk], ux[kTableChunk], uy[kTableChunk];
  double uz[kTableChunk];
  int k[kTableChunk];
  n = std::min(n, kTableChunk);
  for (std::size_t i = 0; i < n; ++i) {
    tx[i] = (xs[i] - u0) * sx;
    ty[i] = (v0 - ys[i]) * sy;
    detail::FisheyeStart s;
    inside[i] = detail::fisheye_start(T, t0, {tx[i], ty[i]}, s);
    t[i] = s.t;
    base[i] = s.base;
    theta[i] = s.theta;
    k[i] = s.k;
  }
  for (int s = 0; s + 1 < Steps; ++s) {
    for (std::size_t i = 0; i < n; ++i) detail::fisheye_newton(L, t[i], theta[i]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    detail::FisheyeStart last{t[i], base[i], theta[i], k[i]};
    const detail::FisheyeNewton step = detail::fisheye_newton(L, last.t, last.theta);
    double u[3];
    bad[i] = detail::fisheye_finish(L, T, t1, t2, {tx[i], ty[i]}, last, inside[i], step, u);
    ux[i] = u[0];
    uy[i] = u[1];
    uz[i] = u[2];
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double u[3] = {ux[i], uy[i], uz[i]};
    loop_ground_along(v, u, X[i], Y[i]);
  }
}

#define GROUNDCAM_FISHEYE_CHUNK(name, steps) \
  GROUNDCAM_CHUNK(name, (fisheye_table_chunk_of<steps>(v, L, T, u0, v0, sx, sy, xs, ys, X, Y, bad, n, t0, t1, t2)))
GROUNDCAM_FISHEYE_CHUNK(fisheye_table_chunk_2, 2)
GROUNDCAM_FISHEYE_CHUNK(fisheye_table_chunk_3, 3)
#undef GROUNDCAM_FISHEYE_CHUNK

// The same by the fisheye's polynomial path, in poly_fisheye()'s pieces and
// then loop_ground_along() (the same bits): a pass for the start, one for
// each step, one for the direction and the test, one for the ground, each
// chain of dependent operations short, as above. No table read; the
// pixel's normalised position and w are formed again in each pass rather
// than stored.
template <int Steps>
[[gnu::always_inline]] inline void fisheye_poly_chunk_of(
    const detail::View<double>& v, const detail::Lens& L, const detail::TableView& T,
    double u0, double v0, double sx, double sy, const double* __restrict xs,
    const double* __restrict ys, double* __restrict X, double* __restrict Y,
    double* __restrict bad, std::size_t n) {
  double s[kTableChunk], ux[kTableChunk], uy[kTableChunk], uz[kTableChunk];
  n = std::min(n, kTableChunk);
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = detail::fisheye_poly_start(T, {(xs[i] - u0) * sx, (v0 - ys[i]) * sy}).s;
  }
  for (int k = 0; k + 1 < Steps; ++k) {
    for (std::size_t i = 0; i < n; ++i) {
      const detail::Normalised t{(xs[i] - u0) * sx, (v0 - ys[i]) * sy};
      detail::fisheye_poly_newton(L, t.x * t.x + t.y * t.y, s[i]);
    }
  }
  double slope[kTableChunk], step[kTableChunk];
  for (std::size_t i = 0; i < n; ++i) {
    const detail::Normalised t{(xs[i] - u0) * sx, (v0 - ys[i]) * sy};
    const detail::FisheyeNewton last =
        detail::fisheye_poly_newton(L, t.x * t.x + t.y * t.y, s[i]);
    slope[i] = last.slope;
    step[i] = last.step;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const detail::Normalised t{(xs[i] - u0) * sx, (v0 - ys[i]) * sy};
    const detail::FisheyePolyStart p{t.x * t.x + t.y * t.y, s[i]};
    const double ss = detail::fisheye_poly_sin_t(T, p);
    ux[i] = ss * t.x;
    uy[i] = ss * t.y;
    uz[i] = detail::fisheye_poly_cos(T, p);
    bad[i] = detail::fisheye_poly_accept(L, T, p, {slope[i], step[i]});
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double u[3] = {ux[i], uy[i], uz[i]};
    loop_ground_along(v, u, X[i], Y[i]);
  }
}

#define GROUNDCAM_FISHEYE_POLY_CHUNK(name, steps) \
  GROUNDCAM_CHUNK(name, (fisheye_poly_chunk_of<steps>(v, L, T, u0, v0, sx, sy, xs, ys, X, Y, bad, n)))
GROUNDCAM_FISHEYE_POLY_CHUNK(fisheye_poly_chunk_1, 1)
GROUNDCAM_FISHEYE_POLY_CHUNK(fisheye_poly_chunk_2, 2)
GROUNDCAM_FISHEYE_POLY_CHUNK(fisheye_poly_chunk_3, 3)
#undef GROUNDCAM_FISHEYE_POLY_CHUNK
#undef GROUNDCAM_CHUNK

}  // namespace

bool Camera::undo(double x, double y, double& xn, double& yn) const {
  const detail::Lens lens = lens_of(intrinsics_, cos_roll_, sin_roll_, terms_.fold_r2);
  detail::Normalised p{};
  if (distorted_ ? !normalised_of(intrinsics_, lens, table_of(table_), x, y, p)
                 : !normalised_of(intrinsics_, nullptr, x, y, p)) {
    return false;
  }
  xn = p.x;
  yn = p.y;
  return true;
}

bool Camera::ground(double x, double y, double& Xw, double& Yw) const {
  if (!distorted_) {
    return plain_ground(terms_, intrinsics_.u0, intrinsics_.v0, x0_, y0_, x, y,
                        Xw, Yw);
  }
  return lens_ground(view_of(terms_, intrinsics_, H_, x0_, y0_),
                     lens_of(intrinsics_, cos_roll_, sin_roll_, terms_.fold_r2), table_of(table_),
                     intrinsics_, x, y, Xw, Yw);
}

std::pair<double, double> Camera::ground_point(double x, double y) const {
  double Xw = 0, Yw = 0;
  if (!ground(x, y, Xw, Yw)) return {kNaN, kNaN};
  return {Xw, Yw};
}

bool Camera::sight(double x, double y, double w[3]) const {
  const detail::Terms& t = terms_;
  if (intrinsics_.model == LensModel::fisheye) {
    double u[3];
    if (!fisheye_direction_of(intrinsics_,
                              lens_of(intrinsics_, cos_roll_, sin_roll_, terms_.fold_r2),
                              table_of(table_), x, y, u)) {
      return false;
    }
    for (int i = 0; i < 3; ++i) w[i] = (u[0] * t.r[i] + u[1] * t.d[i]) + u[2] * t.a[i];
    return true;
  }
  double xn = 0, yn = 0;
  if (!undo(x, y, xn, yn)) return false;
  for (int i = 0; i < 3; ++i) w[i] = (xn * t.r[i] + yn * t.d[i]) + t.a[i];
  return true;
}

bool Camera::sees_ground(double x, double y) const {
  if (!distorted_) {
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    return detail::depth(depth_of(terms_), x, intrinsics_.u0, y, intrinsics_.v0) > 0;
  }
  double w[3];
  return sight(x, y, w) && w[2] < 0;
}

std::pair<double, double> Camera::ground_point_checked(double x, double y) const {
  double Xw = 0, Yw = 0;
  if (ground(x, y, Xw, Yw)) return {Xw, Yw};
  if (!std::isfinite(x) || !std::isfinite(y)) {
    throw std::domain_error(detail::pixel(x, y) + " is not a finite position");
  }
  double w[3];
  if (!sight(x, y, w)) {
    throw std::domain_error(
        detail::pixel(x, y) +
        ": the lens distortion cannot be undone there (Newton's iteration "
        "does not settle within " + std::to_string(kUndistortIterations) +
        " steps, or the pixel lies where the lens folds over)");
  }
  if (sees_ground(x, y)) {
    throw std::overflow_error("the ground point of " + detail::pixel(x, y) +
                              " lies beyond the double range (the pixel is "
                              "next to the horizon)");
  }
  std::string where;
  try {
    const double h = horizon_y(x);
    where = has_lens() ? " (the horizon crosses column x = " + num(x) +
                             " at y = " + num(h) + ")"
                       : " (the horizon is the row y = " + num(h) + ")";
  } catch (const std::domain_error&) {
    // No crossing to show.
  }
  throw std::domain_error(detail::pixel(x, y) +
                          ": the line of sight does not meet the ground in "
                          "front of the camera" + where);
}

double Camera::horizon_y() const {
  return intrinsics_.v0 + (intrinsics_.f * std::tan(seta_)) / intrinsics_.dy;
}

double Camera::horizon_y(double x) const {
  if (!has_lens()) return horizon_y();
  const Intrinsics& in = intrinsics_;
  const detail::Lens lens = lens_of(in, cos_roll_, sin_roll_, terms_.fold_r2);
  // The horizon of the camera without roll is y_n = -T.
  const double T = std::tan(seta_);
  const double x_t = ((x - in.u0) * in.dx) / in.f;
  double y_d = 0;
  if (in.model == LensModel::fisheye) {
    detail::Normalised d{};
    y_d = detail::fisheye_horizon_crossing(lens, seta_, x_t, d) ? d.y : kNaN;
  } else if (distorted_) {
    detail::Normalised d{};
    if (detail::horizon_crossing(lens, T, x_t, d)) y_d = d.y;
    else y_d = kNaN;
  } else if (cos_roll_ != 0) {
    // The rolled horizon: sin r x_t + cos r y_d = -T.
    y_d = (-T - sin_roll_ * x_t) / cos_roll_;
  } else {
    y_d = kNaN;
  }
  const double y = -(y_d * in.f) / in.dy + in.v0;
  if (!std::isfinite(y)) {
    throw std::domain_error(
        "the horizon does not cross column x = " + num(x) +
        (distorted_ ? " (Newton's iteration along it does not settle, or the "
                      "lens folds over there)"
                    : " (the roll turns it along the columns)"));
  }
  return y;
}

// ---- Ground to pixel -------------------------------------------------------

namespace {

// The pixel of a ground point through a distorting lens (lens_pixel), and
// where there is none, why.
inline int lens_image(const detail::View<double>& v, const detail::Lens& L, double Xw,
                      double Yw, double& x, double& y) {
  if (detail::model_pixel(v, L, Xw, Yw, x, y)) return kImaged;
  if (L.model == LensModel::fisheye) {
    const detail::CameraPoint c = detail::camera_point(v, Xw, Yw);
    if (!std::isfinite(c.x * c.x + c.y * c.y + c.z * c.z)) return kBeyond;
    double xd = 0, yd = 0;
    const double theta = detail::fisheye_distort(L.distortion(), c.x, c.y, c.z, xd, yd);
    if (!(theta * theta < L.fold_r2)) return theta < std::numbers::pi ? kFolded : kBehind;
    return kBeyond;
  }
  const double X = Xw - v.x0;
  const double Y = Yw - v.y0;
  const double cz = (v.m.a[0] * X + v.m.a[1] * Y) + v.ac;
  if (!(cz > 0)) return kBehind;
  const detail::Normalised p{((v.m.r[0] * X + v.m.r[1] * Y) + v.rc) / cz,
                             ((v.m.d[0] * X + v.m.d[1] * Y) + v.dc) / cz};
  const detail::Radius r = detail::powers(p);
  if (!std::isfinite(r.r6)) return kBeyond;
  if (!(r.r2 < L.fold_r2 && detail::jacobian_of(L, p, r).det() > 0)) return kFolded;
  return kBeyond;
}

}  // namespace

int Camera::image(double Xw, double Yw, double& x, double& y) const {
  const detail::View<double> v = view_of(terms_, intrinsics_, H_, x0_, y0_);
  if (!distorted_) {
    const bool front = detail::project(v, nullptr, Xw, Yw, x, y);
    if (!front) return kBehind;
    return std::isfinite(x) && std::isfinite(y) ? kImaged : kBeyond;
  }
  return lens_image(v, lens_of(intrinsics_, cos_roll_, sin_roll_, terms_.fold_r2), Xw, Yw, x,
                    y);
}

std::pair<double, double> Camera::pixel(double Xw, double Yw) const {
  double x = 0, y = 0;
  if (image(Xw, Yw, x, y) != kImaged) return {kNaN, kNaN};
  return {x, y};
}

std::pair<double, double> Camera::pixel_checked(double Xw, double Yw) const {
  double x = 0, y = 0;
  switch (image(Xw, Yw, x, y)) {
    case kImaged:
      return {x, y};
    case kFolded:
      throw std::domain_error(detail::ground(Xw, Yw) +
                              " is imaged where the lens folds over: its pixel "
                              "is also the image of another direction");
    case kBeyond:
      if (std::isfinite(Xw) && std::isfinite(Yw)) {
        throw std::overflow_error("the pixel of " + detail::ground(Xw, Yw) +
                                  " lies beyond the double range");
      }
      [[fallthrough]];
    default:
      if (!std::isfinite(Xw) || !std::isfinite(Yw)) {
        throw std::domain_error(detail::ground(Xw, Yw) + " is not a finite position");
      }
      throw std::domain_error(detail::ground(Xw, Yw) +
                              " is not in front of the camera: it has no image");
  }
}

// ---- Height, residuals, search --------------------------------------------

double Camera::height_of(double x_bot, double y_bot, double x_top,
                         double y_top) const {
  // The foot's ground point, relative to the camera centre.
  const auto [Xw, Yw] = ground_point_checked(x_bot, y_bot);
  const double px = Xw - x0_;
  const double py = Yw - y0_;
  double w[3];
  if (!sight(x_top, y_top, w)) {
    throw std::domain_error(
        "the top " + detail::pixel(x_top, y_top) +
        ": the lens distortion cannot be undone there");
  }
  // The point of the top's line of sight C + s w horizontally nearest the
  // foot: s = (w_h . (P - C)_h) / |w_h|^2, at height H + s w_z.
  const double h2 = w[0] * w[0] + w[1] * w[1];
  if (!(h2 > 0) || !std::isfinite(h2)) {
    throw std::domain_error("the top " + detail::pixel(x_top, y_top) +
                            " is seen straight down (at the nadir): no height "
                            "can be read there");
  }
  const double s = (w[0] * px + w[1] * py) / h2;
  return H_ + s * w[2];
}

double Camera::residual_x(double x, double y, double val) const {
  return detail::square(ground_point(x, y).first - val, "(Xw - val)");
}

double Camera::residual_y(double x, double y, double val) const {
  return detail::square(ground_point(x, y).second - val, "(Yw - val)");
}

SearchResult Camera::search(bool x_line, double val,
                            const SearchOptions& o) const {
  if (!distorted_) {
    const detail::Terms& t = terms_;
    const double* g = x_line ? t.gx : t.gy;
    const double* h = x_line ? t.gy : t.gx;
    const detail::PlaneTerms p{intrinsics_.u0, intrinsics_.v0,
                               {g[0], g[1], g[2]},
                               depth_of(t),
                               x_line ? x0_ : y0_,
                               {h[0], h[1], h[2]},
                               x_line ? y0_ : x0_};
    return detail::plane_search(p, val, intrinsics_.width, intrinsics_.height, o);
  }
  return detail::residual_search(
      [&](double x, double y) {
        double Xw = 0, Yw = 0;
        if (!ground(x, y, Xw, Yw)) return kNaN;
        const double d = (x_line ? Xw : Yw) - val;
        return d * d;
      },
      intrinsics_.width, intrinsics_.height, o);
}

SearchResult Camera::search_x(double val, const SearchOptions& options) const {
  return search(true, val, options);
}

SearchResult Camera::search_y(double val, const SearchOptions& options) const {
  return search(false, val, options);
}

// ---- Batches ---------------------------------------------------------------

void Camera::ground_points(std::span<const double> x, std::span<const double> y,
                           std::span<double> Xw, std::span<double> Yw,
                           unsigned threads) const {
  require_lengths("ground_points", x.size(), y.size(), Xw.size(), Yw.size());
  if (!distorted_) {
    // A copy of the terms on the stack: the outputs cannot alias it, so
    // the loop keeps them in registers.
    const detail::Terms t = terms_;
    const double u0 = intrinsics_.u0, v0 = intrinsics_.v0, x0 = x0_, y0 = y0_;
    in_blocks(x.size(), threads, [&](std::size_t begin, std::size_t end) {
      const double* xs = x.data();
      const double* ys = y.data();
      double* X = Xw.data();
      double* Y = Yw.data();
      // Chunks in two passes: the plain depth on every element without a
      // branch (the loop vectorises), then, only in a chunk that has a
      // line of sight next to the horizon, those elements again with the
      // depth as depth() forms it there. Every element gets the bits of
      // ground_point.
      constexpr std::size_t kChunk = 256;
      for (std::size_t c0 = begin; c0 < end; c0 += kChunk) {
        const std::size_t c1 = std::min(end, c0 + kChunk);
        const bool near = plain_chunk(t, u0, v0, x0, y0, xs + c0, ys + c0, X + c0, Y + c0,
                                      c1 - c0);
        if (!near) continue;
        for (std::size_t i = c0; i < c1; ++i) {
          // Only the elements next to the horizon, by the chunk's test.
          const double cx = (xs[i] - u0) * t.ge[0];
          const double cy = (v0 - ys[i]) * t.ge[1];
          if (!detail::near_horizon(cx + (cy + t.ge[2]), cx, cy, t.ge[2])) continue;
          double a, b;
          const bool ok = plain_ground(t, u0, v0, x0, y0, xs[i], ys[i], a, b);
          X[i] = ok ? a : kNaN;
          Y[i] = ok ? b : kNaN;
        }
      }
    });
    return;
  }
  const detail::View<double> v = view_of(terms_, intrinsics_, H_, x0_, y0_);
  const detail::Lens L = lens_of(intrinsics_, cos_roll_, sin_roll_, terms_.fold_r2);
  const detail::UndistortTable* table = table_of(table_);
  if (table == nullptr) {
    in_blocks(x.size(), threads, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        double a = 0, b = 0;
        const bool ok = lens_ground(v, L, nullptr, intrinsics_, x[i], y[i], a, b);
        Xw[i] = ok ? a : kNaN;
        Yw[i] = ok ? b : kNaN;
      }
    });
    return;
  }
  const detail::TableView T = detail::table_view(*table);
  const bool few = T.steps == detail::kFewSteps;
  const auto fisheye_chunk =
      T.fisheye_poly
          ? (T.steps == 1 ? fisheye_poly_chunk_1
                          : T.steps == 2 ? fisheye_poly_chunk_2 : fisheye_poly_chunk_3)
          : (few ? fisheye_table_chunk_2 : fisheye_table_chunk_3);
  const auto chunk =
      L.model == LensModel::fisheye ? fisheye_chunk
      : L.model == LensModel::rational
          ? (T.grid ? (few ? rational_grid_chunk_2 : rational_grid_chunk_3)
                    : (few ? rational_table_chunk_2 : rational_table_chunk_3))
          : (T.grid ? (few ? grid_chunk_2 : grid_chunk_3) : (few ? table_chunk_2 : table_chunk_3));
  const Intrinsics& in = intrinsics_;
  const double* t0 = T.theta;
  const double* t1 = T.sin_theta;
  const double* t2 = T.cos_theta;
  in_blocks(x.size(), threads, [&](std::size_t begin, std::size_t end) {
    // Chunks in two passes: the table's path on every element without a
    // branch, then undistort()'s iteration on the elements it did not
    // settle; every element gets the bits of ground_point.
    constexpr std::size_t kChunk = kTableChunk;
    double bad[kChunk];
    for (std::size_t c0 = begin; c0 < end; c0 += kChunk) {
      const std::size_t n = std::min(end, c0 + kChunk) - c0;
      chunk(v, L, T, in.u0, in.v0, T.sx, T.sy, x.data() + c0, y.data() + c0,
            Xw.data() + c0, Yw.data() + c0, bad, n, t0, t1, t2);
      if (!any_refused(bad, n)) continue;
      for (std::size_t i = 0; i < n; ++i) {
        if (bad[i] == 0) continue;
        double a = 0, b = 0;
        const bool ok = lens_ground(v, L, nullptr, in, x[c0 + i], y[c0 + i], a, b);
        Xw[c0 + i] = ok ? a : kNaN;
        Yw[c0 + i] = ok ? b : kNaN;
      }
    }
  });
}

void Camera::pixels(std::span<const double> Xw, std::span<const double> Yw,
                    std::span<double> x, std::span<double> y,
                    unsigned threads) const {
  require_lengths("pixels", Xw.size(), Yw.size(), x.size(), y.size());
  if (!distorted_) {
    const detail::View<double> v = view_of(terms_, intrinsics_, H_, x0_, y0_);
    in_blocks(Xw.size(), threads, [&](std::size_t begin, std::size_t end) {
      plain_pixels(v, Xw.data() + begin, Yw.data() + begin, x.data() + begin,
                   y.data() + begin, end - begin);
    });
    return;
  }
  const detail::View<double> v = view_of(terms_, intrinsics_, H_, x0_, y0_);
  const detail::Lens L = lens_of(intrinsics_, cos_roll_, sin_roll_, terms_.fold_r2);
  const auto chunk = L.model == LensModel::rational  ? rational_pixels
                    : L.model == LensModel::fisheye ? fisheye_pixels
                                                    : lens_pixels;
  in_blocks(Xw.size(), threads, [&](std::size_t begin, std::size_t end) {
    chunk(v, L, Xw.data() + begin, Yw.data() + begin, x.data() + begin, y.data() + begin,
          end - begin);
  });
}

}  // namespace groundcam
