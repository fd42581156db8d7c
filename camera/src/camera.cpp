// The Camera value: checked construction, the chain on its own terms, and
// the batches.
#include "groundcam/camera.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "blocks.h"
#include "chain.h"
#include "lens.h"
#include "search.h"

namespace groundcam {
namespace {

using detail::in_blocks;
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

void check_intrinsics(const Intrinsics& in) {
  require_finite("u0", in.u0);
  require_finite("v0", in.v0);
  require_nonzero("f", in.f, "focal length");
  if (std::isinf(in.f * in.f)) {
    refuse("f = " + num(in.f) + ": its square exceeds the double range");
  }
  require_nonzero("dx", in.dx, "pixel pitch");
  require_nonzero("dy", in.dy, "pixel pitch");
  if (in.width <= 0) refuse("width = " + std::to_string(in.width) + " must be positive");
  if (in.height <= 0) refuse("height = " + std::to_string(in.height) + " must be positive");
  require_finite("roll", in.roll);
  require_finite("k1", in.k1);
  require_finite("k2", in.k2);
  require_finite("p1", in.p1);
  require_finite("p2", in.p2);
  require_finite("k3", in.k3);
}

detail::Lens lens_of(const Intrinsics& in, double cos_roll, double sin_roll) {
  return {cos_roll, sin_roll, in.k1, in.k2, in.p1, in.p2, in.k3,
          std::fabs(in.f / in.dx), std::fabs(in.f / in.dy)};
}

void require_lengths(const char* what, std::size_t a, std::size_t b,
                     std::size_t c, std::size_t d) {
  if (a != b || a != c || a != d) {
    throw std::invalid_argument(std::string(what) + ": the inputs and outputs must have equal lengths, got " +
                                std::to_string(a) + ", " + std::to_string(b) + ", " +
                                std::to_string(c) + ", " + std::to_string(d));
  }
}

}  // namespace

Intrinsics Intrinsics::from_pixels(double fx, double fy, double cx, double cy,
                                   int width, int height) {
  return {cx, height - cy, fx, 1, fx / fy, width, height};
}

Camera::Camera(const Intrinsics& intrinsics, double H, double seta,
               double gamma, double x0, double y0)
    : intrinsics_(intrinsics), H_(H), seta_(seta), gamma_(gamma), x0_(x0), y0_(y0),
      cos_roll_(std::cos(intrinsics.roll)),
      sin_roll_(std::sin(intrinsics.roll)),
      rolled_(intrinsics.roll != 0),
      distorted_(intrinsics.k1 != 0 || intrinsics.k2 != 0 || intrinsics.p1 != 0 ||
                 intrinsics.p2 != 0 || intrinsics.k3 != 0) {}

Camera::Camera(const Model& m) : Camera(of_model(m, Intrinsics{})) {}

Camera Camera::of_model(const Model& m, const Intrinsics& lens) {
  const Intrinsics in{m.u0,      m.v0,    m.f,     m.dx,    m.dy,
                      m.width,   m.height, lens.roll, lens.k1, lens.k2,
                      lens.p1,   lens.p2, lens.k3};
  check_intrinsics(in);
  require_nonzero("H", m.H, "camera height");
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
  require_nonzero("height", p.height, "camera height");
  // The double nearest pi/2 lies just below it: a camera looking straight
  // down to the last bit (as steep tilt angles can give) still has a
  // positive tangent, and the chain works.
  if (!(p.depression > 0 && p.depression <= kQuarter)) {
    refuse("depression = " + num(p.depression) +
           " radians: it must lie strictly between 0 and pi/2");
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
  const Calibration c = Calibration::from_file(path);
  const Intrinsics in{c.u0,    c.v0,     c.f,    c.dx,   c.dy,
                      c.width, c.height, c.roll, c.k1,   c.k2,
                      c.p1,    c.p2,     c.k3};
  try {
    if (c.alpha) {
      // The Model holds the tilt angles only; the lens comes along here.
      Calibration tilt = c;
      tilt.roll = tilt.k1 = tilt.k2 = tilt.p1 = tilt.p2 = tilt.k3 = 0;
      return of_model(Model::from_calibration(tilt, path), in);
    }
    return from_pose(in, Pose{c.H, *c.depression, *c.bearing, c.x0, c.y0});
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument("calibration '" + path + "': " + e.what());
  }
}

double Camera::alpha() const {
  if (!(gamma_ > -kQuarter && gamma_ < kQuarter) || gamma_ == 0) {
    throw std::domain_error("the tilt angles alpha, beta cannot express bearing " +
                            num(gamma_) +
                            " radians: they give only bearings strictly between "
                            "-pi/2 and pi/2, other than 0");
  }
  return std::atan(std::tan(seta_) / std::sin(gamma_));
}

double Camera::beta() const {
  alpha();  // the same condition
  return std::atan(std::cos(gamma_) / std::tan(seta_));
}

// ---- Pixel to ground ------------------------------------------------------

bool Camera::undo(double x, double y, double& Xp, double& Yp) const {
  const Intrinsics& in = intrinsics_;
  const detail::Lens lens = lens_of(in, cos_roll_, sin_roll_);
  detail::Normalised p{((x - in.u0) * in.dx) / in.f,
                       (-(y - in.v0) * in.dy) / in.f};
  if (distorted_) {
    detail::Normalised ideal{};
    if (!detail::undistort(lens, p, ideal)) return false;
    p = ideal;
  }
  if (rolled_) p = detail::unroll(lens, p);
  Xp = p.x * in.f;
  Yp = p.y * in.f;
  return true;
}

std::pair<double, double> Camera::undone(double x, double y) const {
  double Xp = 0;
  double Yp = 0;
  if (!undo(x, y, Xp, Yp)) {
    throw std::domain_error(
        detail::pixel(x, y) +
        ": the lens distortion cannot be undone there (Newton's iteration "
        "does not settle within " + std::to_string(kUndistortIterations) +
        " steps, or the lens folds over)");
  }
  return {Xp, Yp};
}

namespace {

detail::Ray ray_of(const Intrinsics& in, double x, double y) {
  return detail::pixel_ray(x, y, in.u0, in.v0, in.dx, in.dy, in.f);
}

// The ray of image-plane position (Xp, Yp), as pixel_ray forms it.
detail::Ray plane_ray(double Xp, double Yp, double f) {
  return {Xp, Yp, std::atan(Yp / f)};
}

// The line of sight meets the ground in front of the camera.
bool meets_ground(double seta, const detail::Ray& ray) {
  const double depression = seta + ray.eta;
  return depression > 0 && depression < kQuarter;
}

}  // namespace

std::pair<double, double> Camera::ground_point(double x, double y) const {
  if (has_lens()) {
    const auto [Xp, Yp] = undone(x, y);
    return site_point(x, y, plane_ray(Xp, Yp, intrinsics_.f));
  }
  return site_point(x, y, ray_of(intrinsics_, x, y));
}

std::pair<double, double> Camera::site_point(double x, double y,
                                             const detail::Ray& ray) const {
  auto p = detail::ground_point(x, y, ray, {gamma_, seta_}, intrinsics_.f, H_);
  if (x0_ != 0) p.first = p.first + x0_;
  if (y0_ != 0) p.second = p.second + y0_;
  return p;
}

bool Camera::sees_ground(double x, double y) const {
  if (has_lens()) {
    double Xp = 0;
    double Yp = 0;
    return undo(x, y, Xp, Yp) &&
           meets_ground(seta_, plane_ray(Xp, Yp, intrinsics_.f));
  }
  return meets_ground(seta_, ray_of(intrinsics_, x, y));
}

std::pair<double, double> Camera::ground_point_checked(double x, double y) const {
  if (!has_lens()) {
    const detail::Ray ray = ray_of(intrinsics_, x, y);
    if (!meets_ground(seta_, ray)) {
      throw std::domain_error("pixel (" + num(x) + ", " + num(y) +
                              ") does not see the ground in front of the camera "
                              "(the horizon is the row y = " + num(horizon_y()) + ")");
    }
    return site_point(x, y, ray);
  }
  // The lens is undone once, for the check and the point.
  const auto [Xp, Yp] = undone(x, y);
  const detail::Ray ray = plane_ray(Xp, Yp, intrinsics_.f);
  if (!meets_ground(seta_, ray)) {
    std::string where;
    try {
      where = " (the horizon crosses column x = " + num(x) + " at y = " +
              num(horizon_y(x)) + ")";
    } catch (const std::domain_error&) {
      // No crossing to show.
    }
    throw std::domain_error(detail::pixel(x, y) +
                            " does not see the ground in front of the camera" +
                            where);
  }
  return site_point(x, y, ray);
}

double Camera::horizon_y() const {
  return intrinsics_.v0 + (intrinsics_.f * std::tan(seta_)) / intrinsics_.dy;
}

double Camera::horizon_y(double x) const {
  if (!has_lens()) return horizon_y();
  const Intrinsics& in = intrinsics_;
  const detail::Lens lens = lens_of(in, cos_roll_, sin_roll_);
  // The horizon of the camera without roll is y_n = -T.
  const double T = std::tan(seta_);
  const double x_t = ((x - in.u0) * in.dx) / in.f;
  double y_d = 0;
  if (distorted_) {
    detail::Normalised d{};
    if (detail::horizon_crossing(lens, T, x_t, d)) y_d = d.y;
    else y_d = std::numeric_limits<double>::quiet_NaN();
  } else if (cos_roll_ != 0) {
    // The rolled horizon: sin r x_t + cos r y_d = -T.
    y_d = (-T - sin_roll_ * x_t) / cos_roll_;
  } else {
    y_d = std::numeric_limits<double>::quiet_NaN();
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

detail::ImagePoint image_of(const Intrinsics& in, double H, double seta,
                            double gamma, double Xw, double Yw) {
  const double d = detail::ground_distance(Xw, Yw);
  return detail::image_point(Xw, Yw, d, seta, gamma, in.u0, in.v0, in.dx,
                             in.dy, in.f, H);
}

}  // namespace

std::pair<double, double> Camera::lens_pixel(double Xw, double Yw,
                                             bool checked) const {
  const double site_Xw = Xw;
  const double site_Yw = Yw;
  if (x0_ != 0) Xw = Xw - x0_;
  if (y0_ != 0) Yw = Yw - y0_;
  const Intrinsics& in = intrinsics_;
  const double d = detail::ground_distance(Xw, Yw);
  const detail::PlanePoint q =
      detail::image_plane_point(Xw, Yw, d, seta_, gamma_, in.f, H_);
  if (checked && !(std::fabs(q.epsilon) < kQuarter)) {
    throw std::domain_error(detail::ground(site_Xw, site_Yw) +
                            " lies behind the camera and has no image");
  }
  const detail::Lens lens = lens_of(in, cos_roll_, sin_roll_);
  detail::Normalised p{q.Xp / in.f, q.Yp / in.f};
  if (rolled_) p = detail::roll(lens, p);
  if (distorted_) {
    if (checked && !detail::unfolded(lens, p)) {
      throw std::domain_error(detail::ground(site_Xw, site_Yw) +
                              " is imaged where the lens folds over: its pixel "
                              "is also the image of another direction");
    }
    p = detail::distort(lens, p);
  }
  return {(p.x * in.f) / in.dx + in.u0, -(p.y * in.f) / in.dy + in.v0};
}

std::pair<double, double> Camera::pixel(double Xw, double Yw) const {
  if (has_lens()) return lens_pixel(Xw, Yw, false);
  if (x0_ != 0) Xw = Xw - x0_;
  if (y0_ != 0) Yw = Yw - y0_;
  const detail::ImagePoint p = image_of(intrinsics_, H_, seta_, gamma_, Xw, Yw);
  return {p.x, p.y};
}

std::pair<double, double> Camera::pixel_checked(double Xw, double Yw) const {
  if (has_lens()) return lens_pixel(Xw, Yw, true);
  const double site_Xw = Xw;
  const double site_Yw = Yw;
  if (x0_ != 0) Xw = Xw - x0_;
  if (y0_ != 0) Yw = Yw - y0_;
  const detail::ImagePoint p = image_of(intrinsics_, H_, seta_, gamma_, Xw, Yw);
  if (!(std::fabs(p.epsilon) < kQuarter)) {
    throw std::domain_error(detail::ground(site_Xw, site_Yw) +
                            " lies behind the camera and has no image");
  }
  return {p.x, p.y};
}

// ---- Height, residuals, search --------------------------------------------

double Camera::height_of(double x_bot, double y_bot, double x_top,
                         double y_top) const {
  if (has_lens()) {
    const double Yp = undone(x_bot, y_bot).second;
    const double Yp1 = undone(x_top, y_top).second;
    return detail::object_height_on_plane(
        Yp, Yp1, intrinsics_.f, H_,
        [&] { return detail::pixel(x_bot, y_bot); }, "the horizon",
        [this] { return seta_; });
  }
  return detail::object_height(y_bot, y_top, intrinsics_.v0, intrinsics_.dy,
                               intrinsics_.f, H_, [this] { return seta_; });
}

namespace {

detail::ChainTerms terms_of(const Intrinsics& in, double H, double seta,
                            double gamma) {
  return {in.u0, in.v0, in.dx, in.dy, in.f, H, seta, gamma};
}

}  // namespace

double Camera::residual_x(double x, double y, double val) const {
  if (has_lens()) {
    return detail::square(ground_point(x, y).first - val, "(Xw - val)");
  }
  return detail::chain_residual(terms_of(intrinsics_, H_, seta_, gamma_),
                                detail::Coordinate::Xw, x, y, val, x0_);
}

double Camera::residual_y(double x, double y, double val) const {
  if (has_lens()) {
    return detail::square(ground_point(x, y).second - val, "(Yw - val)");
  }
  return detail::chain_residual(terms_of(intrinsics_, H_, seta_, gamma_),
                                detail::Coordinate::Yw, x, y, val, y0_);
}

SearchResult Camera::search_x(double val, const SearchOptions& options) const {
  if (has_lens()) return lens_search(true, val, options);
  return detail::iso_line_search(terms_of(intrinsics_, H_, seta_, gamma_),
                                 detail::Coordinate::Xw, val, x0_,
                                 intrinsics_.width, intrinsics_.height, options);
}

SearchResult Camera::search_y(double val, const SearchOptions& options) const {
  if (has_lens()) return lens_search(false, val, options);
  return detail::iso_line_search(terms_of(intrinsics_, H_, seta_, gamma_),
                                 detail::Coordinate::Yw, val, y0_,
                                 intrinsics_.width, intrinsics_.height, options);
}

// ---- The search through a lens ---------------------------------------------

SearchResult Camera::lens_search(bool x_line, double val,
                                 const SearchOptions& o) const {
  return detail::residual_search(
      [&](double x, double y) {
        return x_line ? residual_x(x, y, val) : residual_y(x, y, val);
      },
      intrinsics_.width, intrinsics_.height, o);
}

// ---- Batches ---------------------------------------------------------------

void Camera::ground_points(std::span<const double> x, std::span<const double> y,
                           std::span<double> Xw, std::span<double> Yw,
                           unsigned threads) const {
  require_lengths("ground_points", x.size(), y.size(), Xw.size(), Yw.size());
  in_blocks(x.size(), threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      try {
        const auto p = ground_point_checked(x[i], y[i]);
        Xw[i] = p.first;
        Yw[i] = p.second;
      } catch (const std::exception&) {
        Xw[i] = kNaN;
        Yw[i] = kNaN;
      }
    }
  });
}

void Camera::pixels(std::span<const double> Xw, std::span<const double> Yw,
                    std::span<double> x, std::span<double> y,
                    unsigned threads) const {
  require_lengths("pixels", Xw.size(), Yw.size(), x.size(), y.size());
  in_blocks(Xw.size(), threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      try {
        const auto p = pixel_checked(Xw[i], Yw[i]);
        x[i] = p.first;
        y[i] = p.second;
      } catch (const std::exception&) {
        x[i] = kNaN;
        y[i] = kNaN;
      }
    }
  });
}

}  // namespace groundcam
