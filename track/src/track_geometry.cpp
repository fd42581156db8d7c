#include "track_geometry.h"

#include <algorithm>
#include <charconv>

namespace groundcam::track_detail {
namespace {

std::string num(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The finiteness test also catches NaN, which would pass v < 0.
void require(const char* name, double v, bool positive) {
  if (!std::isfinite(v) || v < 0 || (positive && v == 0)) {
    throw std::invalid_argument(std::string("track options: ") + name + " = " + num(v) +
                                (positive ? " must be a positive finite number"
                                          : " must be a finite number, 0 or more"));
  }
}

}  // namespace

Settings settings_of(const Camera& camera, const TrackOptions& o) {
  require("pixel_sigma", o.pixel_sigma, false);
  require("acceleration", o.acceleration, false);
  require("initial_speed", o.initial_speed, false);
  require("turn", o.turn, false);
  require("max_gap", o.max_gap, false);
  require("reorder", o.reorder, false);
  if (o.fps) require("fps", *o.fps, true);
  if (o.smoothing == Smoothing::kLag && o.lag < 1) {
    throw std::invalid_argument("track options: lag = " + std::to_string(o.lag) +
                                " must be 1 or more detections");
  }
  Settings s;
  const double H = camera.pose().height;
  s.pixel_sigma = o.pixel_sigma;
  const double a = o.acceleration > 0 ? o.acceleration : H / 32;
  const double v = o.initial_speed > 0 ? o.initial_speed : 20 * H;
  s.q = a * a;
  s.initial_var = v * v;
  if (!std::isfinite(s.q) || !std::isfinite(s.initial_var)) {
    throw std::invalid_argument("track options: acceleration " + num(a) + " or initial speed " +
                                num(v) + " is too large: its square leaves the double range");
  }
  s.qw = o.turn * o.turn;
  if (!std::isfinite(s.qw)) {
    throw std::invalid_argument("track options: turn " + num(o.turn) +
                                " is too large: its square leaves the double range");
  }
  s.max_gap = o.max_gap;
  s.reorder = o.reorder;
  s.fps = o.fps.value_or(0);
  s.smoothing = o.smoothing;
  s.lag = static_cast<std::size_t>(std::max(o.lag, 1));
  s.anchor = o.anchor;
  return s;
}

Geometry::Geometry(const Camera& camera, const Settings& s)
    : camera_(camera),
      pixel_var_(s.pixel_sigma * s.pixel_sigma),
      height_(camera.height()),
      H_(camera.pose().height),
      turn_(s.qw > 0),
      cov_(camera.covariance()) {
  if (cov_) {
    n_ = static_cast<int>(cov_->names.size());
    for (int i = 0; i < n_; ++i)
      for (int k = 0; k < 7; ++k)
        if (cov_->names[i] == kPoseValueNames[k]) idx_[i] = k;
  }
}

// a and b hold all seven pose values, the row-major matrix only the fitted n_. Values not fitted
// are skipped and so count as exact.
double Geometry::pose_cov(const double* a, const double* b) const {
  double v = 0;
  for (int i = 0; i < n_; ++i) {
    double row = 0;
    for (int j = 0; j < n_; ++j) row += cov_->matrix[i * n_ + j] * b[idx_[j]];
    v += a[idx_[i]] * row;
  }
  return v;
}

// R is the pixel variance times J J^T: with pixel_sigma 2 and J = diag(0.02, 0.1), R is 0.0016, 0,
// 0.04. When the result is false, p and R are left unwritten.
bool Geometry::measure(double col, double row, TrackPoint& p, double R[3]) const {
  GroundJacobian j;
  if (!camera_.ground_jacobian(col, height_ - row, j)) return false;
  p.X = j.X;
  p.Y = j.Y;
  // Rows run down: d/drow = -d/dy, which the squares do not see.
  R[0] = pixel_var_ * (j.pixel[0][0] * j.pixel[0][0] + j.pixel[0][1] * j.pixel[0][1]);
  R[1] = pixel_var_ * (j.pixel[0][0] * j.pixel[1][0] + j.pixel[0][1] * j.pixel[1][1]);
  R[2] = pixel_var_ * (j.pixel[1][0] * j.pixel[1][0] + j.pixel[1][1] * j.pixel[1][1]);
  double xx = R[0], xy = R[1], yy = R[2];
  if (cov_) {
    xx += pose_cov(j.pose[0], j.pose[0]);
    xy += pose_cov(j.pose[0], j.pose[1]);
    yy += pose_cov(j.pose[1], j.pose[1]);
  }
  p.cov_xx = xx;
  p.cov_xy = xy;
  p.cov_yy = yy;
  // The eigenvalues of the 2 x 2 covariance are m + d and m - d. For xx 5, xy 2, yy 2: m = 3.5, d
  // = 2.5, so 6 and 1. Rounding can push the smaller one below 0, hence the clamp.
  const double m = 0.5 * (xx + yy);
  const double h = 0.5 * (xx - yy);
  const double d = std::sqrt(h * h + xy * xy);
  p.sigma_major = std::sqrt(std::max(m + d, 0.0));
  p.sigma_minor = std::sqrt(std::max(m - d, 0.0));
  // The major axis at angle phi from +X toward +Y, given as a bearing
  // (-phi) in (-pi/2, pi/2].
  double a = -0.5 * std::atan2(2 * xy, xx - yy);
  // An axis has no sign, so -pi/2 and pi/2 are the same one. For xx 1, yy 4, xy 0 the angle comes
  // out as -pi/2 and is moved to pi/2.
  if (a <= -std::numbers::pi / 2) a += std::numbers::pi;
  p.ellipse_angle = a;
  return true;
}

void Geometry::estimate(const State& state, bool velocity, TrackPoint& p) const {
  // A turn state as a velocity and its covariance; a first detection has no
  // motion yet.
  const bool turn = turn_ && !state.start;
  if (turn_ && state.start) velocity = false;
  const Motion m = turn ? motion_of_turn(state) : motion_of(state);
  p.track_x = m.x;
  p.track_y = m.y;
  if (!velocity) {
    p.vx = p.vy = p.speed = p.speed_sigma = p.heading = p.heading_sigma = kNaN;
    return;
  }
  const double vx = m.vx, vy = m.vy;
  p.vx = vx;
  p.vy = vy;
  const double speed = std::sqrt(vx * vx + vy * vy);
  p.speed = speed;
  if (speed > 0 && turn) {
    // The turn model carries its direction: the bearing is its negative
    // (a quarter of the time atan2 takes), turned half round when the
    // speed is negative.
    double b = -state.x[3] + (state.x[2] < 0 ? std::numbers::pi : 0.0);
    if (!(b > -std::numbers::pi && b <= std::numbers::pi)) {
      b = std::remainder(b, 2 * std::numbers::pi);
      if (b <= -std::numbers::pi) b = std::numbers::pi;
    }
    p.heading = b;
  } else {
    p.heading = speed > 0 ? bearing_of(vx, vy) : kNaN;
  }
  // The velocity's variance along the motion gives the speed's, across it
  // (over the speed squared, to first order) the heading's: the direction
  // turns by the velocity's sideways error over its length.
  double var = 0, side = 0;
  double ux = 0, uy = 0;
  if (speed > 0) {
    ux = vx / speed;
    uy = vy / speed;
    var = ux * ux * m.vxx + 2 * ux * uy * m.vxy + uy * uy * m.vyy;
    side = uy * uy * m.vxx - 2 * ux * uy * m.vxy + ux * ux * m.vyy;
  } else {
    var = 0.5 * (m.vxx + m.vyy);
  }
  if (cov_ && speed > 0) {
    // The velocity's derivative by the fitted values: the pixels of the
    // track held, the ground point's derivative changes along it. Central
    // difference over a step of a thousandth of the camera's height.
    const double tau = 1e-3 * H_ / speed;
    const auto a = camera_.pixel(m.x - 0.5 * tau * vx, m.y - 0.5 * tau * vy);
    const auto b = camera_.pixel(m.x + 0.5 * tau * vx, m.y + 0.5 * tau * vy);
    GroundJacobian ja, jb;
    if (camera_.ground_jacobian(a.first, a.second, ja) &&
        camera_.ground_jacobian(b.first, b.second, jb)) {
      double g[7], h[7];
      for (int k = 0; k < 7; ++k) {
        const double dx = jb.pose[0][k] - ja.pose[0][k], dy = jb.pose[1][k] - ja.pose[1][k];
        g[k] = (ux * dx + uy * dy) / tau;
        h[k] = (-uy * dx + ux * dy) / tau;
      }
      var += pose_cov(g, g);
      side += pose_cov(h, h);
    }
  }
  p.speed_sigma = std::sqrt(std::max(var, 0.0));
  p.heading_sigma = speed > 0 ? std::sqrt(std::max(side, 0.0)) / speed : kNaN;
}

}  // namespace groundcam::track_detail
