// A camera's fitted values' covariance and its propagation to ground points:
// the first derivatives of a pixel's ground point in closed form.
//
// The line of sight of pixel (x, y) runs along w = x_n r' + y_n d' + a (the
// rolled camera's axes, (x_n, y_n) its normalised coordinates with the
// distortion undone) from C = (x0, y0, H); it meets the ground at
// G = (x0, y0) + H (w_x, w_y) / q with q = -w_z > 0. So
//   dG/dw = (H / q) [[1, 0, w_x / q], [0, 1, w_y / q]],
//   dG/dH = (w_x, w_y) / q,  dG/dx0 = (1, 0),  dG/dy0 = (0, 1),
// and the depression, bearing and roll move w through the axes, the pixel
// and f through (x_n, y_n): the distorted coordinates are
// ((x - u0) dx / f, (v0 - y) dy / f) and the undistortion's derivative is
// the inverse of the distortion's Jacobian at (x_n, y_n).
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "groundcam/camera.h"
#include "lens.h"

namespace groundcam {
namespace {

using detail::num;

constexpr int kValues = static_cast<int>(kPoseValueNames.size());

int value_index(const std::string& name) {
  for (int k = 0; k < kValues; ++k)
    if (name == kPoseValueNames[k]) return k;
  return -1;
}

[[noreturn]] void refuse(const std::string& what) {
  throw std::invalid_argument("camera covariance: " + what);
}

// Covariance of two linear functions a . v and b . v of the fitted values
// (a, b over kPoseValueNames).
double pose_covariance(const PoseCovariance& c, const double* a, const double* b) {
  const std::size_t n = c.names.size();
  int idx[kValues];
  for (std::size_t i = 0; i < n; ++i) idx[i] = value_index(c.names[i]);
  double v = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) v += a[idx[i]] * c.matrix[i * n + j] * b[idx[j]];
  return v;
}

void require_sigma(double pixel_sigma) {
  if (!(pixel_sigma >= 0) || !std::isfinite(pixel_sigma)) {
    throw std::invalid_argument("pixel_sigma = " + num(pixel_sigma) +
                                ": give the uncertainty of a pixel coordinate as a finite "
                                "number of pixels, 0 or more");
  }
}

}  // namespace

Camera Camera::with_covariance(PoseCovariance c) const {
  const std::size_t n = c.names.size();
  int last = -1;
  for (const std::string& name : c.names) {
    const int k = value_index(name);
    if (k < 0) {
      refuse("'" + name +
             "' is not a fitted value (height, depression, bearing, x0, y0, f, roll)");
    }
    if (k <= last) {
      refuse("'" + name +
             "' is repeated or out of order (the order is height, depression, bearing, x0, "
             "y0, f, roll)");
    }
    last = k;
  }
  if (c.matrix.size() != n * n) {
    refuse(std::to_string(c.matrix.size()) + " numbers for " + std::to_string(n) +
           " values: the matrix needs " + std::to_string(n * n));
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const double v = c.matrix[i * n + j];
      const std::string at = c.names[i] + ", " + c.names[j];
      if (!std::isfinite(v)) refuse("(" + at + ") = " + num(v) + " is not a finite number");
      if (i == j && v < 0) refuse("the variance of " + c.names[i] + " = " + num(v) + " is negative");
      const double scale = std::sqrt(std::fabs(c.matrix[i * n + i] * c.matrix[j * n + j]));
      if (std::fabs(v - c.matrix[j * n + i]) > 1e-9 * scale) {
        refuse("the matrix is not symmetric at (" + at + "): " + num(v) + " and " +
               num(c.matrix[j * n + i]));
      }
    }
  }
  Camera copy = *this;
  copy.covariance_ = std::make_shared<const PoseCovariance>(std::move(c));
  return copy;
}

bool Camera::ground_jacobian(double x, double y, GroundJacobian& j) const {
  double X = 0, Y = 0, xn = 0, yn = 0;
  if (distorted_) {
    // The distortion undone once, the ground point as ground() finds it
    // from there (the same bits).
    if (!undo(x, y, xn, yn) ||
        !detail::ground_of(detail::view_of(terms_, intrinsics_, H_, x0_, y0_), xn, yn, X, Y) ||
        !std::isfinite(X) || !std::isfinite(Y)) {
      return false;
    }
  } else if (!ground(x, y, X, Y) || !undo(x, y, xn, yn)) {
    return false;
  }
  j.X = X;
  j.Y = Y;
  const double cr = cos_roll_, sr = sin_roll_;
  // The sines and cosines of the depression and bearing from the axes the
  // camera derived: without roll r = (-sin g, -cos g, 0), d = (-sin s cos g,
  // sin s sin g, -cos s), a_z = -sin s.
  const double* tr = terms_.r;
  const double* td = terms_.d;
  const double sg = -(cr * tr[0] - sr * td[0]), cg = -(cr * tr[1] - sr * td[1]);
  const double cs = -(sr * tr[2] + cr * td[2]), ss = -terms_.a[2];
  // The camera's axes without roll, and their derivatives by the
  // depression (_s) and the bearing (_g).
  const double r[3] = {-sg, -cg, 0};
  const double d[3] = {-ss * cg, ss * sg, -cs};
  const double a[3] = {cs * cg, -cs * sg, -ss};
  const double d_s[3] = {-cs * cg, cs * sg, ss};
  const double a_s[3] = {-ss * cg, ss * sg, -cs};
  const double r_g[3] = {-cg, sg, 0};
  const double d_g[3] = {ss * sg, ss * cg, 0};
  const double a_g[3] = {-cs * sg, -cs * cg, 0};
  double rr[3], dr[3], w[3], w_s[3], w_g[3], w_roll[3];
  for (int i = 0; i < 3; ++i) {
    rr[i] = cr * r[i] + sr * d[i];
    dr[i] = cr * d[i] - sr * r[i];
    w[i] = xn * rr[i] + yn * dr[i] + a[i];
    // r' has sr d_s and d' has cr d_s by the depression (r does not move).
    w_s[i] = xn * sr * d_s[i] + yn * cr * d_s[i] + a_s[i];
    w_g[i] = xn * (cr * r_g[i] + sr * d_g[i]) + yn * (cr * d_g[i] - sr * r_g[i]) + a_g[i];
    // Turning the roll: r' moves along d', d' along -r'.
    w_roll[i] = xn * dr[i] - yn * rr[i];
  }
  const double q = -w[2];
  const double k = H_ / q;
  // dG/dw applied to a direction's derivative.
  const auto ground_of = [&](const double* v, double& gx, double& gy) {
    gx = k * (v[0] + w[0] / q * v[2]);
    gy = k * (v[1] + w[1] / q * v[2]);
  };
  // The undistortion's derivative: the inverse of the distortion's
  // Jacobian at (x_n, y_n).
  double u00 = 1, u01 = 0, u10 = 0, u11 = 1;
  if (distorted_) {
    const Intrinsics& in = intrinsics_;
    const double r2 = xn * xn + yn * yn;
    const double radial = 1 + r2 * (in.k1 + r2 * (in.k2 + r2 * in.k3));
    const double dradial = in.k1 + r2 * (2 * in.k2 + 3 * in.k3 * r2);
    const double j00 = radial + 2 * xn * xn * dradial + 2 * in.p1 * yn + 6 * in.p2 * xn;
    const double j01 = 2 * xn * yn * dradial + 2 * in.p1 * xn + 2 * in.p2 * yn;
    const double j11 = radial + 2 * yn * yn * dradial + 6 * in.p1 * yn + 2 * in.p2 * xn;
    const double det = j00 * j11 - j01 * j01;
    if (!(std::fabs(det) > 0) || !std::isfinite(det)) return false;
    u00 = j11 / det;
    u01 = -j01 / det;
    u10 = -j01 / det;
    u11 = j00 / det;
  }
  // A change (ex, ey) of the distorted normalised coordinates moves the
  // ground point by this.
  const auto through_lens = [&](double ex, double ey, double& gx, double& gy) {
    const double nx = u00 * ex + u01 * ey, ny = u10 * ex + u11 * ey;
    const double v[3] = {nx * rr[0] + ny * dr[0], nx * rr[1] + ny * dr[1],
                         nx * rr[2] + ny * dr[2]};
    ground_of(v, gx, gy);
  };
  const Intrinsics& in = intrinsics_;
  through_lens(in.dx / in.f, 0, j.pixel[0][0], j.pixel[1][0]);
  through_lens(0, -in.dy / in.f, j.pixel[0][1], j.pixel[1][1]);
  const double xd = ((x - in.u0) * in.dx) / in.f, yd = ((in.v0 - y) * in.dy) / in.f;
  through_lens(-xd / in.f, -yd / in.f, j.pose[0][5], j.pose[1][5]);
  j.pose[0][0] = w[0] / q;
  j.pose[1][0] = w[1] / q;
  ground_of(w_s, j.pose[0][1], j.pose[1][1]);
  ground_of(w_g, j.pose[0][2], j.pose[1][2]);
  j.pose[0][3] = 1;
  j.pose[1][3] = 0;
  j.pose[0][4] = 0;
  j.pose[1][4] = 1;
  ground_of(w_roll, j.pose[0][6], j.pose[1][6]);
  return true;
}

namespace {

[[noreturn]] void no_covariance(const char* op) {
  throw std::logic_error(std::string(op) +
                         ": this camera carries no covariance of its fitted values, so it has "
                         "no error bars (fit the camera, or load a calibration file that a "
                         "fit wrote with its covariance)");
}

}  // namespace

std::array<double, 4> Camera::ground_covariance(double x, double y, double pixel_sigma) const {
  if (!covariance_) no_covariance("ground_covariance");
  require_sigma(pixel_sigma);
  GroundJacobian j;
  if (!ground_jacobian(x, y, j)) {
    (void)ground_point_checked(x, y);  // throws what is wrong with the pixel
    throw std::domain_error(detail::pixel(x, y) + ": its ground point has no derivative");
  }
  const double s2 = pixel_sigma * pixel_sigma;
  const auto pixel_part = [&](int a, int b) {
    return s2 * (j.pixel[a][0] * j.pixel[b][0] + j.pixel[a][1] * j.pixel[b][1]);
  };
  const double xx = pose_covariance(*covariance_, j.pose[0], j.pose[0]) + pixel_part(0, 0);
  const double xy = pose_covariance(*covariance_, j.pose[0], j.pose[1]) + pixel_part(0, 1);
  const double yy = pose_covariance(*covariance_, j.pose[1], j.pose[1]) + pixel_part(1, 1);
  return {xx, xy, xy, yy};
}

double Camera::distance_std(double x1, double y1, double x2, double y2,
                            double pixel_sigma) const {
  if (!covariance_) no_covariance("distance_std");
  require_sigma(pixel_sigma);
  GroundJacobian j1, j2;
  for (const auto& [jac, px, py] : {std::tuple{&j1, x1, y1}, std::tuple{&j2, x2, y2}}) {
    if (!ground_jacobian(px, py, *jac)) {
      (void)ground_point_checked(px, py);
      throw std::domain_error(detail::pixel(px, py) + ": its ground point has no derivative");
    }
  }
  const double dX = j1.X - j2.X, dY = j1.Y - j2.Y;
  const double dist = std::hypot(dX, dY);
  if (!(dist > 0)) {
    throw std::domain_error("distance_std: the two pixels see the same ground point");
  }
  const double ux = dX / dist, uy = dY / dist;
  // The distance moves with the fitted values through both points.
  double g[kValues];
  for (int k = 0; k < kValues; ++k)
    g[k] = ux * (j1.pose[0][k] - j2.pose[0][k]) + uy * (j1.pose[1][k] - j2.pose[1][k]);
  double var = pose_covariance(*covariance_, g, g);
  const double s2 = pixel_sigma * pixel_sigma;
  for (int c = 0; c < 2; ++c) {
    const double a = ux * j1.pixel[0][c] + uy * j1.pixel[1][c];
    const double b = ux * j2.pixel[0][c] + uy * j2.pixel[1][c];
    var += s2 * (a * a + b * b);
  }
  return std::sqrt(std::max(var, 0.0));
}

}  // namespace groundcam
