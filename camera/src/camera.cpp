// The Camera value: checked construction, the chain on its own terms, and
// the batches.
#include "groundcam/camera.h"

#include <cmath>
#include <exception>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chain.h"
#include "search.h"

namespace groundcam {
namespace {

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
}

// Small batches are not worth a thread: below this many elements per
// thread the start of a thread costs more than it saves.
constexpr std::size_t kPerThread = 16384;

// Runs body(begin, end) over [0, n) in contiguous blocks, one per thread.
template <class Body>
void in_blocks(std::size_t n, unsigned threads, const Body& body) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t useful = std::max<std::size_t>(1, n / kPerThread);
  const std::size_t blocks = std::min<std::size_t>(threads, useful);
  if (blocks <= 1) {
    body(std::size_t{0}, n);
    return;
  }
  const std::size_t size = (n + blocks - 1) / blocks;
  std::vector<std::thread> workers;
  workers.reserve(blocks - 1);
  std::size_t begin = size;  // the calling thread takes the first block
  try {
    for (; begin < n; begin += size) {
      workers.emplace_back(body, begin, std::min(n, begin + size));
    }
  } catch (const std::system_error&) {
    // No more threads to be had: the calling thread does the rest.
    body(begin, n);
  }
  body(std::size_t{0}, std::min(n, size));
  for (std::thread& w : workers) w.join();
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
    : intrinsics_(intrinsics), H_(H), seta_(seta), gamma_(gamma), x0_(x0), y0_(y0) {}

Camera::Camera(const Model& m) : Camera(of_model(m)) {}

Camera Camera::of_model(const Model& m) {
  const Intrinsics in{m.u0, m.v0, m.f, m.dx, m.dy, m.width, m.height};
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
  if (!(p.depression > 0 && p.depression < kQuarter)) {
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
  try {
    if (c.alpha) {
      Model m = Model::from_calibration(c, path);
      return Camera(m);
    }
    return from_pose(Intrinsics{c.u0, c.v0, c.f, c.dx, c.dy, c.width, c.height},
                     Pose{c.H, *c.depression, *c.bearing, c.x0, c.y0});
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

namespace {

detail::Ray ray_of(const Intrinsics& in, double x, double y) {
  return detail::pixel_ray(x, y, in.u0, in.v0, in.dx, in.dy, in.f);
}

// The line of sight meets the ground in front of the camera.
bool meets_ground(double seta, const detail::Ray& ray) {
  const double depression = seta + ray.eta;
  return depression > 0 && depression < kQuarter;
}

}  // namespace

std::pair<double, double> Camera::ground_point(double x, double y) const {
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
  return meets_ground(seta_, ray_of(intrinsics_, x, y));
}

std::pair<double, double> Camera::ground_point_checked(double x, double y) const {
  const detail::Ray ray = ray_of(intrinsics_, x, y);
  if (!meets_ground(seta_, ray)) {
    throw std::domain_error("pixel (" + num(x) + ", " + num(y) +
                            ") does not see the ground in front of the camera "
                            "(the horizon is the row y = " + num(horizon_y()) + ")");
  }
  return site_point(x, y, ray);
}

double Camera::horizon_y() const {
  return intrinsics_.v0 + (intrinsics_.f * std::tan(seta_)) / intrinsics_.dy;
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

std::pair<double, double> Camera::pixel(double Xw, double Yw) const {
  if (x0_ != 0) Xw = Xw - x0_;
  if (y0_ != 0) Yw = Yw - y0_;
  const detail::ImagePoint p = image_of(intrinsics_, H_, seta_, gamma_, Xw, Yw);
  return {p.x, p.y};
}

std::pair<double, double> Camera::pixel_checked(double Xw, double Yw) const {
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

double Camera::height_of(double /*x_bot*/, double y_bot, double /*x_top*/,
                         double y_top) const {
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
  return detail::chain_residual(terms_of(intrinsics_, H_, seta_, gamma_),
                                detail::Coordinate::Xw, x, y, val, x0_);
}

double Camera::residual_y(double x, double y, double val) const {
  return detail::chain_residual(terms_of(intrinsics_, H_, seta_, gamma_),
                                detail::Coordinate::Yw, x, y, val, y0_);
}

SearchResult Camera::search_x(double val, const SearchOptions& options) const {
  return detail::iso_line_search(terms_of(intrinsics_, H_, seta_, gamma_),
                                 detail::Coordinate::Xw, val, x0_,
                                 intrinsics_.width, intrinsics_.height, options);
}

SearchResult Camera::search_y(double val, const SearchOptions& options) const {
  return detail::iso_line_search(terms_of(intrinsics_, H_, seta_, gamma_),
                                 detail::Coordinate::Yw, val, y0_,
                                 intrinsics_.width, intrinsics_.height, options);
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
