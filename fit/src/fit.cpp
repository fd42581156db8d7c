// fit_pose: checks, closed-form starts, refinement, covariance, ambiguity.
#include "groundcam/fit.h"

#include <ceres/ceres.h>
#include <ceres/jet.h>

#include <Eigen/Dense>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <utility>

#include "error_text.h"
#include "fit_chain.h"
#include "fit_jacobian.h"

namespace groundcam {
namespace {

using fit_detail::Fixed;
using fit_detail::kBearing;
using fit_detail::kDepression;
using fit_detail::kFocal;
using fit_detail::kHeight;
using fit_detail::kParams;
using fit_detail::kRoll;
using fit_detail::kX0;
using fit_detail::kY0;
using groundcam_internal::num;
using Params = std::array<double, kParams>;

constexpr double kPi = std::numbers::pi;
constexpr double kQuarter = kPi / 2;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr const char* kNames[kParams] = {"height", "depression", "bearing", "x0",
                                         "y0",     "f",          "roll"};

[[noreturn]] void refuse(const std::string& what) {
  throw std::invalid_argument("fit_pose: " + what);
}

[[noreturn]] void failed(const std::string& what) {
  throw FitFailed("fit_pose: " + what);
}

std::string point_name(std::size_t i) {
  return "control point " + std::to_string(i);
}

void require_finite(const std::string& what, double v) {
  if (!std::isfinite(v)) refuse(what + " = " + num(v) + " is not a finite number");
}

void require_positive(const std::string& what, double v) {
  require_finite(what, v);
  if (!(v > 0)) refuse(what + " = " + num(v) + " must be positive");
}

// (-pi, pi]
double wrap_angle(double a) {
  double r = std::remainder(a, 2 * kPi);
  if (r <= -kPi) r += 2 * kPi;
  return r;
}

// What the fit holds fixed of the intrinsics; the roll counts as a lens
// step when it is not 0 or is fitted.
Fixed fixed_of(const Intrinsics& in, bool fit_roll) {
  Fixed c{in.u0, in.v0, in.dx, in.dy};
  c.k1 = in.k1;
  c.k2 = in.k2;
  c.p1 = in.p1;
  c.p2 = in.p2;
  c.k3 = in.k3;
  c.k4 = in.k4;
  c.k5 = in.k5;
  c.k6 = in.k6;
  c.model = in.model;
  c.rolled = fit_roll || in.roll != 0;
  c.distorted = in.model == LensModel::fisheye || in.k1 != 0 || in.k2 != 0 || in.p1 != 0 ||
                in.p2 != 0 || in.k3 != 0 || in.k4 != 0 || in.k5 != 0 || in.k6 != 0;
  c.fold_r2 = detail::first_fold(fit_detail::lens_of(c, 1));
  return c;
}

// ---- Residuals ---------------------------------------------------------------

struct ControlCost {
  double x, y, Xw, Yw, weight;
  Fixed c;
  template <class T>
  bool operator()(const T* p, T* r) const {
    T px, py;
    // A point behind the camera has no image: the step is refused.
    const bool front = fit_detail::project(p, c, T(Xw), T(Yw), &px, &py);
    r[0] = (px - x) * weight;
    r[1] = (py - y) * weight;
    return front;
  }
};

// Every control point in one residual block: the camera's axes and view,
// which depend on the pose only, formed once per evaluation instead of once
// per point. Each point's residuals are those of ControlCost, to the bit.
struct AllControlCost {
  std::span<const ControlPoint> points;
  double weight;
  Fixed c;
  template <class T>
  bool operator()(const T* p, T* r) const {
    const detail::View<T> v = fit_detail::view_of(p, c);
    const detail::Distortion k = c.distortion();
    const detail::Distortion* lens = c.distorted ? &k : nullptr;
    bool front = true;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const ControlPoint& q = points[i];
      T px, py;
      front = detail::project(v, lens, T(q.Xw), T(q.Yw), px, py) && front;
      r[2 * i] = (px - q.x) * weight;
      r[2 * i + 1] = (py - q.y) * weight;
    }
    return front;
  }
};

struct ObjectCost {
  UprightObject o;
  Fixed c;
  template <class T>
  bool operator()(const T* p, T* r) const {
    r[0] = (fit_detail::object_height(p, c, T(o.x_bot), T(o.y_bot), T(o.x_top), T(o.y_top)) -
            o.height) /
           o.sigma;
    return true;
  }
};

struct DistanceCost {
  GroundDistance d;
  Fixed c;
  template <class T>
  bool operator()(const T* p, T* r) const {
    using std::sqrt;
    T X1, Y1, X2, Y2;
    fit_detail::ground(p, c, T(d.x1), T(d.y1), &X1, &Y1);
    fit_detail::ground(p, c, T(d.x2), T(d.y2), &X2, &Y2);
    const T dX = X1 - X2, dY = Y1 - Y2;
    r[0] = (sqrt(dX * dX + dY * dY) - d.distance) / d.sigma;
    return true;
  }
};

struct HorizonCost {
  HorizonPoint h;
  Fixed c;
  template <class T>
  bool operator()(const T* p, T* r) const {
    r[0] = (T(h.y) - fit_detail::horizon_row(p, c)) / h.sigma;
    return true;
  }
};

// Everything a fit works on.
struct Task {
  Fixed c;
  double f;
  double roll;          // the starting (or held) roll
  double x0 = 0, y0 = 0;  // the held site position, where it is held
  std::span<const ControlPoint> points;
  const FitOptions& options;
  std::array<bool, kParams> free{};
  std::size_t n_free = 0;
  std::size_t m = 0;  // residuals
};

// Sum of squared weighted residuals of p (no robust loss), infinite where a
// pixel does not see the ground or a value is not finite, or where the
// camera does not image a control point's ground point: behind it, or
// through a lens past the lens's first fold (or where its Jacobian is not
// positive), as Camera::pixel refuses it. Past the fold the polynomial is
// no lens: its pixels run off by millions, and a scan minimum there says
// nothing of where a solution lies (its refinement travels a long way to
// end at one found already).
double plain_cost(const Task& pb, const Params& p) {
  double sum = 0;
  const double w = 1 / pb.options.pixel_sigma;
  if (!pb.points.empty()) {
    // The camera's view formed once for all points: each residual is
    // ControlCost's (AllControlCost's, without its buffer); through a lens
    // the Camera's pixel (the same formulas, and its tests).
    const detail::View<double> v = fit_detail::view_of(p.data(), pb.c);
    auto add = [&](auto image) {
      for (const ControlPoint& q : pb.points) {
        double px, py;
        if (!image(q, px, py)) return false;
        const double rx = (px - q.x) * w;
        const double ry = (py - q.y) * w;
        sum += rx * rx + ry * ry;
      }
      return true;
    };
    bool imaged = false;
    if (pb.c.distorted) {
      const detail::Lens L = fit_detail::lens_of(pb.c, p[kFocal]);
      imaged = add([&](const ControlPoint& q, double& px, double& py) {
        return detail::model_pixel(v, L, q.Xw, q.Yw, px, py);
      });
    } else {
      imaged = add([&](const ControlPoint& q, double& px, double& py) {
        return detail::project(v, nullptr, q.Xw, q.Yw, px, py);
      });
    }
    if (!imaged) return kInf;
  }
  for (const UprightObject& o : pb.options.objects) {
    double r;
    ObjectCost{o, pb.c}(p.data(), &r);
    sum += r * r;
  }
  for (const GroundDistance& d : pb.options.distances) {
    double r;
    DistanceCost{d, pb.c}(p.data(), &r);
    sum += r * r;
  }
  for (const HorizonPoint& h : pb.options.horizon) {
    double r;
    HorizonCost{h, pb.c}(p.data(), &r);
    sum += r * r;
  }
  return std::isfinite(sum) ? sum : kInf;
}

// True when every pixel that must see the ground does so for the
// depression, focal length and roll of p.
bool all_see_ground(const Task& pb, const Params& p) {
  const detail::View<double> v = fit_detail::view_of(p.data(), pb.c);
  auto sees = [&](double x, double y) {
    return fit_detail::sees_ground(v, p.data(), pb.c, x, y);
  };
  for (const ControlPoint& q : pb.points)
    if (!sees(q.x, q.y)) return false;
  for (const UprightObject& o : pb.options.objects)
    if (!sees(o.x_bot, o.y_bot)) return false;
  for (const GroundDistance& d : pb.options.distances)
    if (!sees(d.x1, d.y1) || !sees(d.x2, d.y2)) return false;
  return true;
}

// ---- Starts ------------------------------------------------------------------

// For a depression seta: the bearing, height and site position that best map
// the ground points seen from unit height onto the surveyed ones, as a
// similarity of the plane (complex numbers X + iY: P = H e^{-i gamma} q + c).
// Without control points: bearing 0, height from the objects and distances.
// `normalised`: per control point the normalised coordinates of its line of
// sight (they depend on the focal length and the lens only, not on the
// depression), as fit_detail::normalised_point gives them.
// `scratch`: the caller's two buffers, kept over a scan's depressions.
std::optional<Params> start_at(const Task& pb, double seta,
                               const std::vector<std::array<double, 2>>& normalised,
                               std::array<std::vector<std::complex<double>>, 2>& scratch) {
  Params p{1, seta, 0, pb.x0, pb.y0, pb.f, pb.roll};
  const FitOptions& o = pb.options;
  if (pb.points.empty()) {
    if (!all_see_ground(pb, p)) return std::nullopt;
    if (o.height) {
      p[kHeight] = *o.height;
    } else {
      // Heights and ground distances both scale with the camera height.
      double num_ = 0, den = 0;
      for (const UprightObject& u : o.objects) {
        const double k =
            fit_detail::object_height(p.data(), pb.c, u.x_bot, u.y_bot, u.x_top, u.y_top);
        const double w = 1 / (u.sigma * u.sigma);
        num_ += w * u.height * k;
        den += w * k * k;
      }
      for (const GroundDistance& d : o.distances) {
        GroundDistance unit = d;
        unit.distance = 0;
        unit.sigma = 1;
        double k;
        DistanceCost{unit, pb.c}(p.data(), &k);
        const double w = 1 / (d.sigma * d.sigma);
        num_ += w * d.distance * k;
        den += w * k * k;
      }
      if (!(den > 0)) return std::nullopt;
      p[kHeight] = num_ / den;
    }
    if (!(p[kHeight] > 0) || !std::isfinite(p[kHeight])) return std::nullopt;
    return p;
  }
  using C = std::complex<double>;
  const std::size_t n = pb.points.size();
  // Pixels that do not see the ground at this depression take no part.
  std::vector<C>& q = scratch[0];
  std::vector<C>& P = scratch[1];
  q.clear();
  P.clear();
  C qm = 0, Pm = 0;
  const detail::View<double> v = fit_detail::view_of(p.data(), pb.c);
  for (std::size_t i = 0; i < n; ++i) {
    // As fit_detail::sees_ground and fit_detail::ground, on the one view.
    const auto [xn, yn] = normalised[i];
    double w[3];
    for (int k = 0; k < 3; ++k) w[k] = (xn * v.m.r[k] + yn * v.m.d[k]) + v.m.a[k];
    if (!(w[2] < -0.0)) continue;
    double X, Y;
    detail::ground_of(v, xn, yn, X, Y);
    q.emplace_back(X, Y);
    P.emplace_back(pb.points[i].Xw, pb.points[i].Yw);
    qm += q.back();
    Pm += P.back();
  }
  if (q.size() < 2) return std::nullopt;
  qm /= static_cast<double>(q.size());
  Pm /= static_cast<double>(q.size());
  // A held site position is the centre of the similarity.
  const bool centre = pb.free[kX0];
  const C held(pb.x0, pb.y0);
  C z = 0;
  double Q = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    const C a = centre ? q[i] - qm : q[i];
    const C b = centre ? P[i] - Pm : P[i] - held;
    z += std::conj(a) * b;
    Q += std::norm(a);
  }
  if (!(std::abs(z) > 0) || !(Q > 0)) return std::nullopt;
  const C rot = z / std::abs(z);
  p[kBearing] = wrap_angle(-std::arg(z));
  p[kHeight] = o.height ? *o.height : std::abs(z) / Q;
  if (!(p[kHeight] > 0) || !std::isfinite(p[kHeight])) return std::nullopt;
  const C c = centre ? Pm - p[kHeight] * rot * qm : held;
  p[kX0] = c.real();
  p[kY0] = c.imag();
  return p;
}

// The scan of the depression in half degrees; every local minimum of its
// cost profile, best first.
// Starts only need to lie near a minimum: on many points a spread
// subsample of them (every k-th in the given order) finds the same minima
// at a fraction of the cost; the last refinement uses every point.
constexpr std::size_t kCoarsePoints = 64;

std::vector<ControlPoint> spread(std::span<const ControlPoint> pts) {
  std::vector<ControlPoint> sub;
  const std::size_t n = pts.size();
  for (std::size_t k = 0; k < kCoarsePoints; ++k) sub.push_back(pts[k * n / kCoarsePoints]);
  return sub;
}

std::vector<Params> scan_starts(const Task& full) {
  constexpr int kSteps = 180;
  std::vector<ControlPoint> sub;
  Task pb = full;
  if (full.points.size() > kCoarsePoints) {
    sub = spread(full.points);
    pb.points = sub;
  }
  std::vector<std::optional<Params>> at(kSteps);
  std::vector<double> cost(kSteps, kInf);
  // The lines of sight's normalised coordinates, once: undoing the
  // distortion is the costly part, and it does not change with the
  // depression.
  std::vector<std::array<double, 2>> normalised;
  {
    const Params p0{1, 0.5, 0, pb.x0, pb.y0, pb.f, pb.roll};
    for (const ControlPoint& q : pb.points) {
      double xn, yn;
      fit_detail::normalised_point(p0.data(), pb.c, q.x, q.y, &xn, &yn);
      normalised.push_back({xn, yn});
    }
  }
  std::array<std::vector<std::complex<double>>, 2> scratch;
  for (int i = 0; i < kSteps; ++i) {
    const double seta = (i + 0.5) * (kQuarter / kSteps);
    at[i] = start_at(pb, seta, normalised, scratch);
    if (at[i]) cost[i] = plain_cost(pb, *at[i]);
  }
  std::vector<std::pair<double, int>> minima;
  for (int i = 0; i < kSteps; ++i) {
    if (!std::isfinite(cost[i])) continue;
    const double left = i > 0 ? cost[i - 1] : kInf;
    const double right = i + 1 < kSteps ? cost[i + 1] : kInf;
    if (cost[i] <= left && cost[i] < right) minima.emplace_back(cost[i], i);
  }
  std::sort(minima.begin(), minima.end());
  std::vector<Params> out;
  for (const auto& [c, i] : minima) out.push_back(*at[i]);
  return out;
}

// Starts from the ground-to-image homography of four or more control
// points (normalised DLT), decomposed with the known intrinsics: the
// rotation's third row is the optical axis, the camera centre -R^T t.
std::vector<Params> homography_starts(const Task& pb) {
  const std::size_t n = pb.points.size();
  std::vector<Params> out;
  if (n < 4) return out;
  // Image-plane coordinates (unit of f), x right, y down; with a lens, of
  // the pixels undistorted (for the known focal length) and turned back by
  // the starting roll.
  std::vector<Eigen::Vector2d> img(n), gnd(n);
  const Params at{1, 0.5, 0, 0, 0, pb.f, pb.roll};
  for (std::size_t i = 0; i < n; ++i) {
    double Xp, Yp;
    fit_detail::plane_point(at.data(), pb.c, pb.points[i].x, pb.points[i].y, &Xp, &Yp);
    if (!(std::isfinite(Xp) && std::isfinite(Yp))) return out;
    img[i] = {Xp, Yp};
    gnd[i] = {pb.points[i].Xw, pb.points[i].Yw};
  }
  auto normaliser = [](const std::vector<Eigen::Vector2d>& v) {
    Eigen::Vector2d m = Eigen::Vector2d::Zero();
    for (const auto& a : v) m += a;
    m /= static_cast<double>(v.size());
    double d = 0;
    for (const auto& a : v) d += (a - m).norm();
    d /= static_cast<double>(v.size());
    const double s = d > 0 ? std::sqrt(2.0) / d : 1;
    Eigen::Matrix3d T;
    T << s, 0, -s * m.x(), 0, s, -s * m.y(), 0, 0, 1;
    return T;
  };
  const Eigen::Matrix3d Ti = normaliser(img);
  const Eigen::Matrix3d Tg = normaliser(gnd);
  Eigen::MatrixXd A(2 * n, 9);
  for (std::size_t i = 0; i < n; ++i) {
    const Eigen::Vector3d g = Tg * gnd[i].homogeneous();
    const Eigen::Vector3d u = Ti * img[i].homogeneous();
    const auto r = static_cast<Eigen::Index>(2 * i);
    A.row(r) << g.transpose(), 0, 0, 0, -u.x() * g.transpose();
    A.row(r + 1) << 0, 0, 0, g.transpose(), -u.y() * g.transpose();
  }
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeFullV);
  const Eigen::VectorXd h = svd.matrixV().col(8);
  Eigen::Matrix3d G;
  G << h(0), h(1), h(2), h(3), h(4), h(5), h(6), h(7), h(8);
  G = Ti.inverse() * G * Tg;
  if (!G.allFinite()) return out;

  double f = pb.f;
  if (pb.options.fit_focal) {
    // Columns h1, h2 of diag(f, f, 1) [r1 r2 t]: r1 . r2 = 0 and
    // |r1| = |r2| each give f^2.
    const Eigen::Vector3d a = G.col(0), b = G.col(1);
    double sum = 0;
    int count = 0;
    const double f1 = -(a.x() * b.x() + a.y() * b.y()) / (a.z() * b.z());
    const double f2 = (a.head<2>().squaredNorm() - b.head<2>().squaredNorm()) /
                      (b.z() * b.z() - a.z() * a.z());
    for (double f2c : {f1, f2}) {
      if (std::isfinite(f2c) && f2c > 0) {
        sum += std::sqrt(f2c);
        ++count;
      }
    }
    if (count > 0) f = sum / count;
  }
  Eigen::Matrix3d M = G;
  M.row(0) /= f;
  M.row(1) /= f;
  const double scale = 2 / (M.col(0).norm() + M.col(1).norm());
  for (double sign : {1.0, -1.0}) {
    const double l = sign * scale;
    const Eigen::Vector3d r1 = l * M.col(0), r2 = l * M.col(1), t = l * M.col(2);
    Eigen::Matrix3d R0;
    R0 << r1, r2, r1.cross(r2);
    Eigen::JacobiSVD<Eigen::Matrix3d> s3(R0, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d R = s3.matrixU() * s3.matrixV().transpose();
    if (R.determinant() < 0) continue;
    const Eigen::Vector3d C = -R.transpose() * t;
    bool in_front = true;
    for (std::size_t i = 0; i < n; ++i) {
      const Eigen::Vector3d P(gnd[i].x(), gnd[i].y(), 0);
      if (!((R * (P - C)).z() > 0)) in_front = false;
    }
    if (!in_front) continue;
    const Eigen::Vector3d axis = R.row(2).transpose();
    Params p{};
    p[kDepression] = std::atan2(-axis.z(), std::hypot(axis.x(), axis.y()));
    p[kBearing] = std::atan2(-axis.y(), axis.x());
    p[kHeight] = pb.options.height ? *pb.options.height : C.z();
    p[kX0] = pb.free[kX0] ? C.x() : pb.x0;
    p[kY0] = pb.free[kY0] ? C.y() : pb.y0;
    p[kFocal] = f;
    // The roll left in the rotation: the image's x axis of a level camera
    // is horizontal, and its y axis (down the picture) points downward.
    p[kRoll] = pb.roll;
    if (pb.free[kRoll]) p[kRoll] = pb.roll + std::atan2(-R(0, 2), -R(1, 2));
    if (!(p[kHeight] > 0) || !(p[kDepression] >= -kQuarter && p[kDepression] <= kQuarter)) continue;
    out.push_back(p);
  }
  return out;
}

// ---- Refinement --------------------------------------------------------------

struct Solution {
  Params p{};
  double cost = kInf;     // 1/2 sum of (robust) squared residuals
  int iterations = 0;
  bool converged = false;
  bool duplicate = false;  // ended where a solution found already lies
  std::string message;
};

// The depression stays inside [-pi/2, pi/2]: a straight-down camera is a
// camera like any other, one looking straight up sees no ground.
constexpr double kDepressionLow = -kQuarter + 1e-9;
constexpr double kDepressionHigh = kQuarter;

// The fitted values only, packed: the solver differentiates those and no
// more (jets of the free values' count), the held ones sit in `full`.
struct Packed {
  std::array<double, kParams> q{};    // the free values, first n
  std::array<int, kParams> index{};  // per free value, its Param
  int n = 0;
  Params full{};

  Packed(const Task& pb, const Params& p) : full(p) {
    for (int k = 0; k < kParams; ++k)
      if (pb.free[k]) {
        index[n] = k;
        q[n++] = p[k];
      }
  }
  Params unpacked() const {
    Params p = full;
    for (int i = 0; i < n; ++i) p[index[i]] = q[i];
    return p;
  }
};

// A residual of the full parameter vector as one of the free values.
template <int N, class Inner>
struct Reduced {
  Inner inner;
  std::array<int, kParams> index;
  Params full;
  template <class T>
  bool operator()(const T* q, T* r) const {
    T p[kParams];
    for (int k = 0; k < kParams; ++k) p[k] = T(full[k]);
    for (int i = 0; i < N; ++i) p[index[i]] = q[i];
    return inner(p, r);
  }
};

// The control points' residuals as functions of the free values, with
// their derivatives in plain doubles (fit_jacobian.h): the values those of
// AllControlCost (ControlCost for one point), to the bit.
class ControlJacobian final : public ceres::CostFunction {
 public:
  ControlJacobian(std::span<const ControlPoint> points, double weight, const Fixed& c,
                  const Packed& k)
      : points_(points), weight_(weight), c_(c), index_(k.index), n_(k.n), full_(k.full) {
    set_num_residuals(static_cast<int>(2 * points.size()));
    mutable_parameter_block_sizes()->push_back(k.n);
  }
  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override {
    Params p = full_;
    for (int i = 0; i < n_; ++i) p[index_[i]] = parameters[0][i];
    double* J = jacobians != nullptr ? jacobians[0] : nullptr;
    return fit_detail::control_residuals(p.data(), c_, points_, weight_, index_.data(), n_,
                                         residuals, J);
  }

 private:
  std::span<const ControlPoint> points_;
  double weight_;
  Fixed c_;
  std::array<int, kParams> index_;
  int n_;
  Params full_;
};

template <int N>
void build_n(const Task& pb, ceres::Problem& problem, Packed& k) {
  const FitOptions& o = pb.options;
  const double w = 1 / o.pixel_sigma;
  double* q = k.q.data();
  auto reduced = [&](auto inner) {
    return new Reduced<N, decltype(inner)>{inner, k.index, k.full};
  };
  // Through a fisheye the control points keep the automatic derivatives.
  const bool plain = fit_detail::has_plain_jacobian(pb.c);
  if (o.robust || pb.points.empty()) {
    // The robust loss weighs each point on its own: a block per point.
    for (std::size_t i = 0; i < pb.points.size(); ++i) {
      const ControlPoint& c = pb.points[i];
      ceres::CostFunction* cost =
          plain
              ? static_cast<ceres::CostFunction*>(
                    new ControlJacobian(pb.points.subspan(i, 1), w, pb.c, k))
              : new ceres::AutoDiffCostFunction<Reduced<N, ControlCost>, 2, N>(
                    reduced(ControlCost{c.x, c.y, c.Xw, c.Yw, w, pb.c}));
      problem.AddResidualBlock(cost, new ceres::HuberLoss(*o.robust / o.pixel_sigma), q);
    }
  } else if (plain) {
    // Blocks of points: the solver's scratch for a block's rows stays in
    // the cache where the whole of 10^4 points' would not; the view's
    // derivatives, formed once per block and evaluation, cost little
    // beside a block's points.
    constexpr std::size_t kBlock = 256;
    for (std::size_t i = 0; i < pb.points.size(); i += kBlock) {
      const std::size_t size = std::min(kBlock, pb.points.size() - i);
      problem.AddResidualBlock(new ControlJacobian(pb.points.subspan(i, size), w, pb.c, k),
                               nullptr, q);
    }
  } else {
    problem.AddResidualBlock(
        new ceres::AutoDiffCostFunction<Reduced<N, AllControlCost>, ceres::DYNAMIC, N>(
            reduced(AllControlCost{pb.points, w, pb.c}), static_cast<int>(2 * pb.points.size())),
        nullptr, q);
  }
  for (const UprightObject& u : o.objects) {
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<Reduced<N, ObjectCost>, 1, N>(
                                 reduced(ObjectCost{u, pb.c})),
                             nullptr, q);
  }
  for (const GroundDistance& d : o.distances) {
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<Reduced<N, DistanceCost>, 1, N>(
                                 reduced(DistanceCost{d, pb.c})),
                             nullptr, q);
  }
  for (const HorizonPoint& h : o.horizon) {
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<Reduced<N, HorizonCost>, 1, N>(
                                 reduced(HorizonCost{h, pb.c})),
                             nullptr, q);
  }
  // The camera stands above the ground, its focal length keeps its sign,
  // the depression stays in its range.
  for (int i = 0; i < N; ++i) {
    if (k.index[i] == kHeight) problem.SetParameterLowerBound(q, i, std::fabs(q[i]) * 1e-9);
    if (k.index[i] == kFocal) {
      if (q[i] > 0) {
        problem.SetParameterLowerBound(q, i, q[i] * 1e-9);
      } else {
        problem.SetParameterUpperBound(q, i, q[i] * 1e-9);
      }
    }
    if (k.index[i] == kDepression) {
      problem.SetParameterLowerBound(q, i, kDepressionLow);
      problem.SetParameterUpperBound(q, i, kDepressionHigh);
    }
  }
}

void build(const Task& pb, ceres::Problem& problem, Packed& k) {
  switch (k.n) {
    case 1: return build_n<1>(pb, problem, k);
    case 2: return build_n<2>(pb, problem, k);
    case 3: return build_n<3>(pb, problem, k);
    case 4: return build_n<4>(pb, problem, k);
    case 5: return build_n<5>(pb, problem, k);
    case 6: return build_n<6>(pb, problem, k);
    default: return build_n<7>(pb, problem, k);
  }
}

ceres::Solver::Options solver_options(const FitOptions& o) {
  ceres::Solver::Options s;
  s.linear_solver_type = ceres::DENSE_NORMAL_CHOLESKY;
  s.max_num_iterations = o.max_iterations;
  s.function_tolerance = 1e-15;
  s.gradient_tolerance = 1e-15;
  s.parameter_tolerance = 1e-14;
  s.logging_type = ceres::SILENT;
  s.minimizer_progress_to_stdout = false;
  s.num_threads = 1;
  // A step that leaves the bounds (the height's floor, the depression's
  // range) is projected back onto them and its cost evaluated, as an
  // unconstrained step is: no line search along the projected path, which
  // would differentiate the whole model again at every step.
  s.max_num_line_search_step_size_iterations = 0;
  return s;
}

bool same_pose(const Params& a, const Params& b) {
  const double scale = std::max(std::fabs(a[kHeight]), std::fabs(b[kHeight]));
  return std::fabs(a[kHeight] - b[kHeight]) <= 1e-6 * scale &&
         std::fabs(a[kDepression] - b[kDepression]) <= 1e-6 &&
         std::fabs(wrap_angle(a[kBearing] - b[kBearing])) <= 1e-6 &&
         std::fabs(a[kX0] - b[kX0]) <= 1e-6 * scale &&
         std::fabs(a[kY0] - b[kY0]) <= 1e-6 * scale &&
         std::fabs(a[kFocal] - b[kFocal]) <= 1e-6 * std::fabs(a[kFocal]) &&
         std::fabs(wrap_angle(a[kRoll] - b[kRoll])) <= 1e-6;
}

// Ends a refinement whose iterate has come to a solution found already
// (same_pose): it would end there and be dropped as that solution, after
// the last iterations that the tight tolerances take.
class Reached final : public ceres::IterationCallback {
 public:
  Reached(const Packed& k, const std::vector<Solution>& known) : k_(k), known_(known) {}
  ceres::CallbackReturnType operator()(const ceres::IterationSummary&) override {
    const Params p = k_.unpacked();
    for (const Solution& s : known_) {
      if (same_pose(s.p, p)) {
        reached = true;
        return ceres::SOLVER_ABORT;
      }
    }
    return ceres::SOLVER_CONTINUE;
  }
  bool reached = false;

 private:
  const Packed& k_;
  const std::vector<Solution>& known_;
};

// The refinement from `start`; `known`, the solutions found already, ends
// it early where it comes to one of them (then `duplicate`).
Solution refine(const Task& pb, const Params& start, const std::vector<Solution>& known = {}) {
  Solution s;
  s.p = start;
  s.p[kDepression] = std::clamp(s.p[kDepression], kDepressionLow, kDepressionHigh);
  ceres::Problem::Options po;
  ceres::Problem problem(po);
  Packed k(pb, s.p);
  build(pb, problem, k);
  ceres::Solver::Summary summary;
  ceres::Solver::Options options = solver_options(pb.options);
  Reached reached(k, known);
  if (!known.empty()) {
    // The callback reads the iterate from the parameter block.
    options.update_state_every_iteration = true;
    options.callbacks.push_back(&reached);
  }
  ceres::Solve(options, &problem, &summary);
  if (reached.reached) {
    s.duplicate = true;
    return s;
  }
  s.p = k.unpacked();
  // A start where some residual cannot be evaluated (a point behind the
  // camera) is no solution.
  s.cost = summary.termination_type == ceres::FAILURE ? kInf : summary.final_cost;
  s.iterations = static_cast<int>(summary.iterations.size()) - 1;
  s.converged = summary.termination_type == ceres::CONVERGENCE;
  s.message = summary.message;
  s.p[kBearing] = wrap_angle(s.p[kBearing]);
  if (pb.free[kRoll]) s.p[kRoll] = wrap_angle(s.p[kRoll]);
  return s;
}

Camera camera_of(const Intrinsics& in, const Params& p) {
  Intrinsics i = in;
  i.f = p[kFocal];
  i.roll = p[kRoll];
  return Camera::from_pose(i, Pose{p[kHeight], p[kDepression], p[kBearing], p[kX0], p[kY0]});
}

// ---- Checks before the fit ---------------------------------------------------

void check_input(const Intrinsics& in, std::span<const ControlPoint> pts,
                 const FitOptions& o) {
  try {
    (void)Camera::from_pose(in, Pose{1, 0.5, 0});
  } catch (const std::invalid_argument& e) {
    refuse(std::string("the intrinsics are refused: ") + e.what());
  }
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const ControlPoint& q = pts[i];
    // The point is named only when it is refused: naming every one of
    // thousands of points would cost more than checking them.
    for (const auto& [what, v] : {std::pair{": x", q.x}, {": y", q.y}, {": Xw", q.Xw},
                                  {": Yw", q.Yw}}) {
      if (!std::isfinite(v)) require_finite(point_name(i) + what, v);
    }
  }
  for (std::size_t i = 0; i < o.objects.size(); ++i) {
    const UprightObject& u = o.objects[i];
    const std::string w = "upright object " + std::to_string(i);
    require_finite(w + ": x_bot", u.x_bot);
    require_finite(w + ": y_bot", u.y_bot);
    require_finite(w + ": x_top", u.x_top);
    require_finite(w + ": y_top", u.y_top);
    require_positive(w + ": height", u.height);
    require_positive(w + ": sigma", u.sigma);
  }
  for (std::size_t i = 0; i < o.distances.size(); ++i) {
    const GroundDistance& d = o.distances[i];
    const std::string w = "ground distance " + std::to_string(i);
    require_finite(w + ": x1", d.x1);
    require_finite(w + ": y1", d.y1);
    require_finite(w + ": x2", d.x2);
    require_finite(w + ": y2", d.y2);
    require_positive(w + ": distance", d.distance);
    require_positive(w + ": sigma", d.sigma);
    if (d.x1 == d.x2 && d.y1 == d.y2) refuse(w + ": its two pixels are the same");
  }
  for (std::size_t i = 0; i < o.horizon.size(); ++i) {
    const HorizonPoint& h = o.horizon[i];
    const std::string w = "horizon point " + std::to_string(i);
    require_finite(w + ": x", h.x);
    require_finite(w + ": y", h.y);
    require_positive(w + ": sigma", h.sigma);
  }
  if (o.height) require_positive("the known camera height", *o.height);
  if (o.position) {
    require_finite("the held site position x0", (*o.position)[0]);
    require_finite("the held site position y0", (*o.position)[1]);
  }
  if (o.roll) require_finite("the held roll", *o.roll);
  if (o.fit_position.value_or(false) && o.position) {
    refuse("fit_position and a held site position contradict each other: give one of them");
  }
  if (o.fit_roll.value_or(false) && o.roll) {
    refuse("fit_roll and a held roll contradict each other: give one of them");
  }
  if (o.robust) require_positive("the robust scale", *o.robust);
  require_positive("pixel_sigma", o.pixel_sigma);
  if (o.max_iterations < 1) {
    refuse("max_iterations = " + std::to_string(o.max_iterations) + " must be at least 1");
  }
}

// Two control points with the same ground point or the same pixel.
void check_duplicates(std::span<const ControlPoint> pts) {
  // Sorted by key, equal keys by index: the first pair found is that of
  // the smallest key, named by its two smallest indices.
  struct Keyed {
    double u, v;
    std::size_t i;
    bool operator<(const Keyed& o) const {
      return u < o.u || (u == o.u && (v < o.v || (v == o.v && i < o.i)));
    }
  };
  // Most point sets have no duplicate: a hash table of the keys says so in
  // one pass, and only a set with one is sorted to name it.
  // (The table holds indices + 1 in 32 bits.)
  const bool hashable = pts.size() < std::numeric_limits<std::uint32_t>::max();
  std::size_t size = 16;
  while (hashable && size < 2 * pts.size()) size *= 2;
  std::vector<std::uint32_t> table(hashable ? size : 0);
  auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v + 0.0); };  // -0 as +0
  auto mix = [](std::uint64_t z) {  // every bit of z moves every bit of the hash
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  auto any = [&](bool ground) {
    std::fill(table.begin(), table.end(), 0);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const double u = ground ? pts[i].Xw : pts[i].x, v = ground ? pts[i].Yw : pts[i].y;
      const std::uint64_t h = mix(bits(u) ^ mix(bits(v)));
      for (std::size_t slot = h & (size - 1);; slot = (slot + 1) & (size - 1)) {
        if (table[slot] == 0) {
          table[slot] = static_cast<std::uint32_t>(i + 1);
          break;
        }
        const ControlPoint& o = pts[table[slot] - 1];
        if ((ground ? o.Xw : o.x) == u && (ground ? o.Yw : o.y) == v) return true;
      }
    }
    return false;
  };
  std::vector<Keyed> keys;
  auto find = [&](bool ground) {
    if (hashable && !any(ground)) return;
    keys.resize(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
      keys[i] = ground ? Keyed{pts[i].Xw, pts[i].Yw, i} : Keyed{pts[i].x, pts[i].y, i};
    }
    std::sort(keys.begin(), keys.end());
    for (std::size_t k = 1; k < keys.size(); ++k) {
      if (keys[k].u == keys[k - 1].u && keys[k].v == keys[k - 1].v) {
        const std::size_t a = keys[k - 1].i, b = keys[k].i;
        refuse(point_name(a) + " and " + point_name(b) + " have the same " +
               (ground ? "ground point (" : "pixel (") + num(keys[k - 1].u) + ", " +
               num(keys[k - 1].v) + "): remove the duplicate or correct one of them");
      }
    }
  };
  find(true);
  find(false);
}

// All ground points on one line: the smaller spread of the ground points
// about their centre is nil against the larger.
void check_not_collinear(std::span<const ControlPoint> pts) {
  if (pts.size() < 3) return;
  double mx = 0, my = 0;
  for (const ControlPoint& q : pts) {
    mx += q.Xw;
    my += q.Yw;
  }
  mx /= static_cast<double>(pts.size());
  my /= static_cast<double>(pts.size());
  Eigen::Matrix2d S = Eigen::Matrix2d::Zero();
  for (const ControlPoint& q : pts) {
    const Eigen::Vector2d d(q.Xw - mx, q.Yw - my);
    S += d * d.transpose();
  }
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> es(S);
  const double small = std::sqrt(std::max(0.0, es.eigenvalues()(0)));
  const double large = std::sqrt(std::max(0.0, es.eigenvalues()(1)));
  if (!(small > 1e-9 * large)) {
    refuse("all " + std::to_string(pts.size()) +
           " ground points lie on one line, which does not determine the pose: "
           "add a point off that line");
  }
}

// Pixels whose lens distortion cannot be undone, and evidence that the
// chain with a lens does not model.
void check_lens(const Task& pb) {
  const Params at{1, 0.5, 0, 0, 0, pb.f, pb.roll};
  auto undone = [&](double x, double y) {
    double u[3];
    fit_detail::direction_point(at.data(), pb.c, x, y, u);
    return std::isfinite(u[0]) && std::isfinite(u[1]) && std::isfinite(u[2]);
  };
  auto refuse_pixel = [](const std::string& what, double x, double y) {
    refuse(what + ": the lens distortion cannot be undone at pixel (" + num(x) + ", " + num(y) +
           "): check the pixel and the distortion coefficients");
  };
  for (std::size_t i = 0; i < pb.points.size(); ++i) {
    const ControlPoint& q = pb.points[i];
    if (!undone(q.x, q.y)) refuse_pixel(point_name(i), q.x, q.y);
  }
  for (std::size_t i = 0; i < pb.options.objects.size(); ++i) {
    const UprightObject& u = pb.options.objects[i];
    if (!undone(u.x_bot, u.y_bot)) refuse_pixel("upright object " + std::to_string(i), u.x_bot, u.y_bot);
    if (!undone(u.x_top, u.y_top)) refuse_pixel("upright object " + std::to_string(i), u.x_top, u.y_top);
  }
  for (std::size_t i = 0; i < pb.options.distances.size(); ++i) {
    const GroundDistance& d = pb.options.distances[i];
    if (!undone(d.x1, d.y1)) refuse_pixel("ground distance " + std::to_string(i), d.x1, d.y1);
    if (!undone(d.x2, d.y2)) refuse_pixel("ground distance " + std::to_string(i), d.x2, d.y2);
  }
  if (!pb.options.horizon.empty()) {
    refuse("horizon points are taken only for a camera without roll and lens distortion "
           "(roll and every lens coefficient 0, the standard lens model, the roll not "
           "fitted): give control points, upright objects or ground distances instead");
  }
}

// ---- After the fit -----------------------------------------------------------

// The Jacobian of the fit's residuals (rows) by the free values (columns) at
// q, dense; empty when its columns are not the free values. Without a
// robust loss each residual block's cost function writes its rows
// straight into the matrix, the blocks in the order they were added (as
// Problem::Evaluate orders them); a robust loss reweighs the rows, which
// Problem::Evaluate does.
Eigen::MatrixXd dense_jacobian(const Task& pb, ceres::Problem& problem, const double* q) {
  const auto n = static_cast<Eigen::Index>(pb.n_free);
  if (!pb.options.robust) {
    std::vector<ceres::ResidualBlockId> blocks;
    problem.GetResidualBlocks(&blocks);
    Eigen::Index rows = 0;
    for (const ceres::ResidualBlockId b : blocks) {
      const ceres::CostFunction* f = problem.GetCostFunctionForResidualBlock(b);
      if (f->parameter_block_sizes().size() != 1 || f->parameter_block_sizes()[0] != n) return {};
      rows += f->num_residuals();
    }
    Eigen::MatrixXd D(rows, n);
    std::vector<double> r, block;
    Eigen::Index row = 0;
    for (const ceres::ResidualBlockId b : blocks) {
      const ceres::CostFunction* f = problem.GetCostFunctionForResidualBlock(b);
      const int m = f->num_residuals();
      r.resize(static_cast<std::size_t>(m));
      block.resize(static_cast<std::size_t>(m) * static_cast<std::size_t>(n));
      double* jacobian = block.data();
      f->Evaluate(&q, r.data(), &jacobian);
      D.middleRows(row, m) =
          Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
              block.data(), m, n);
      row += m;
    }
    return D;
  }
  ceres::CRSMatrix J;
  double cost = 0;
  problem.Evaluate(ceres::Problem::EvaluateOptions(), &cost, nullptr, nullptr, &J);
  if (J.num_cols != n) return {};
  Eigen::MatrixXd D = Eigen::MatrixXd::Zero(J.num_rows, n);
  for (int r = 0; r < J.num_rows; ++r)
    for (int k = J.rows[r]; k < J.rows[r + 1]; ++k) D(r, J.cols[k]) = J.values[k];
  return D;
}

// Names the fitted values that a nearly singular J^T J leaves open, judged
// with the columns of J scaled to unit length: unscaled, a metre against a
// radian (or a site position of kilometres in millimetres) makes the
// condition number look far worse than it is.
void check_determined(const Task& pb, const Eigen::MatrixXd& D) {
  const auto n = static_cast<Eigen::Index>(pb.n_free);
  if (D.cols() != n) return;  // the covariance will say so
  // The scaled J^T J from J^T J itself: no copy of the tall J.
  Eigen::MatrixXd G = D.transpose() * D;
  Eigen::VectorXd norm(n);
  for (Eigen::Index k = 0; k < n; ++k) norm(k) = G(k, k) > 0 ? std::sqrt(G(k, k)) : 1;
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j) G(i, j) /= norm(i) * norm(j);
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(G);
  const Eigen::VectorXd ev = es.eigenvalues();
  if (ev(n - 1) > 0 && ev(0) > 1e-12 * ev(n - 1)) return;
  std::vector<std::string> open;
  std::vector<std::string> names;
  for (int k = 0; k < kParams; ++k)
    if (pb.free[k]) names.emplace_back(kNames[k]);
  for (Eigen::Index k = 0; k < n; ++k)
    if (std::fabs(es.eigenvectors()(k, 0)) > 0.2) open.push_back(names[static_cast<std::size_t>(k)]);
  std::string list;
  for (const std::string& s : open) list += (list.empty() ? "" : ", ") + s;
  failed("the points do not determine " + list +
         " (the covariance is rank-deficient): add control points spread over "
         "more of the ground, or hold a value fixed (a known height)");
}

}  // namespace

namespace {

// Pixels measured far out of the frame are no pixels of this camera.
bool in_frame(const Intrinsics& in, double x, double y) {
  return x >= -0.5 && x <= in.width + 0.5 && y >= -0.5 && y <= in.height + 0.5;
}

// Control points whose residual is far out, found at a fit that
// down-weights them (Cauchy): a bad point pulls a least-squares fit
// towards itself, so that a good neighbour can show the larger residual
// there; at the robust fit the bad point stands out alone.
std::vector<std::size_t> robust_outliers(const Task& pb, const Params& start, double limit,
                                         std::vector<std::size_t> plain) {
  if (pb.points.size() < 5) return plain;
  Params p = start;
  ceres::Problem problem;
  const double w = 1 / pb.options.pixel_sigma;
  const double scale = limit / 4 * w;
  for (const ControlPoint& q : pb.points) {
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<ControlCost, 2, kParams>(
                                 new ControlCost{q.x, q.y, q.Xw, q.Yw, w, pb.c}),
                             new ceres::CauchyLoss(scale), p.data());
  }
  // The other evidence as in the fit itself.
  const FitOptions& o = pb.options;
  for (const UprightObject& u : o.objects)
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<ObjectCost, 1, kParams>(
                                 new ObjectCost{u, pb.c}), nullptr, p.data());
  for (const GroundDistance& d : o.distances)
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<DistanceCost, 1, kParams>(
                                 new DistanceCost{d, pb.c}), nullptr, p.data());
  for (const HorizonPoint& h : o.horizon)
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<HorizonCost, 1, kParams>(
                                 new HorizonCost{h, pb.c}), nullptr, p.data());
  std::vector<int> fixed;
  for (int k = 0; k < kParams; ++k)
    if (!pb.free[k]) fixed.push_back(k);
  if (!fixed.empty()) problem.SetManifold(p.data(), new ceres::SubsetManifold(kParams, fixed));
  if (pb.free[kHeight]) problem.SetParameterLowerBound(p.data(), kHeight, std::fabs(p[kHeight]) * 1e-9);
  problem.SetParameterLowerBound(p.data(), kDepression, kDepressionLow);
  problem.SetParameterUpperBound(p.data(), kDepression, kDepressionHigh);
  ceres::Solver::Summary summary;
  ceres::Solve(solver_options(pb.options), &problem, &summary);
  if (summary.termination_type == ceres::FAILURE) return plain;
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < pb.points.size(); ++i) {
    double r[2];
    const ControlPoint& q = pb.points[i];
    if (!ControlCost{q.x, q.y, q.Xw, q.Yw, 1, pb.c}(p.data(), r)) return plain;
    if (std::hypot(r[0], r[1]) > limit) out.push_back(i);
  }
  // Far-out points are a minority among good ones; otherwise the robust
  // fit found no better consensus than the plain one.
  if (out.empty() || 2 * out.size() >= pb.points.size()) return plain;
  return out;
}

FitResult fit_plain(const Intrinsics& in, std::span<const ControlPoint> pts,
                    const FitOptions& o) {
  check_input(in, pts, o);
  // What is fitted: the defaults fit the site position and the roll when
  // the control points are enough to fix them.
  const bool enough = pts.size() >= FitOptions::kAutoPoints;
  const bool fit_position = o.fit_position ? *o.fit_position : !o.position && enough;
  const bool fit_roll =
      o.fit_roll ? *o.fit_roll : !o.roll && enough && o.horizon.empty();
  Task pb{fixed_of(in, fit_roll || o.roll.value_or(in.roll) != 0), in.f,
          o.roll.value_or(in.roll), 0, 0, pts, o};
  if (o.position) {
    pb.x0 = (*o.position)[0];
    pb.y0 = (*o.position)[1];
  }
  const bool have_points = !pts.empty();
  if (have_points && pts.size() < 3) {
    refuse(std::to_string(pts.size()) +
           " control point(s) do not fix the pose: give at least 3 (4 or more "
           "for a closed-form start), or none with other evidence");
  }
  if (!have_points && o.objects.empty() && o.horizon.empty() && o.distances.empty()) {
    refuse("no evidence: give control points, upright objects, ground distances or "
           "horizon points");
  }
  if (!have_points && fit_position) {
    refuse("fitting the site position x0, y0 needs control points");
  }
  if (!have_points && !o.height && o.objects.empty() && o.distances.empty()) {
    refuse("horizon points alone do not determine the camera height: give the "
           "height, upright objects of known height or a known ground distance");
  }
  pb.free[kHeight] = !o.height.has_value();
  pb.free[kDepression] = true;
  pb.free[kBearing] = have_points;
  pb.free[kX0] = pb.free[kY0] = fit_position;
  pb.free[kFocal] = o.fit_focal;
  pb.free[kRoll] = fit_roll;
  pb.n_free = static_cast<std::size_t>(std::count(pb.free.begin(), pb.free.end(), true));
  pb.m = 2 * pts.size() + o.objects.size() + o.distances.size() + o.horizon.size();
  if (pb.m < pb.n_free + 1) {
    refuse(std::to_string(pb.m) + " residuals (2 per control point, 1 per object, distance or "
           "horizon point) are too few to fit " + std::to_string(pb.n_free) +
           " values: give at least " + std::to_string(pb.n_free + 1) +
           " residuals (add points, or hold a value fixed)");
  }
  check_duplicates(pts);
  check_not_collinear(pts);
  if (pb.c.lens()) check_lens(pb);

  // Starts: the homography's, then the scan's minima; refined, each once.
  // On many points the starts are found, and refined first, on a spread
  // subsample: the refinement on every point then begins next to its
  // minimum, and each distinct minimum is refined there once.
  const bool many = pts.size() > kCoarsePoints;
  std::vector<ControlPoint> few;
  Task coarse = pb;
  if (many) {
    few = spread(pts);
    coarse.points = few;
  }
  // Each start refined on `task`, the distinct solutions kept in `found`.
  auto refine_all = [](const Task& task, const std::vector<Params>& from,
                       std::vector<Solution>& found) {
    for (const Params& s : from) {
      Solution sol = refine(task, s, found);
      if (sol.duplicate || !std::isfinite(sol.cost)) continue;
      bool seen = false;
      for (const Solution& t : found) seen = seen || same_pose(t.p, sol.p);
      if (!seen) found.push_back(sol);
    }
  };
  const Task& first = many ? coarse : pb;
  std::vector<Params> starts = homography_starts(coarse);
  std::vector<Solution> found;
  refine_all(first, starts, found);
  // The scan holds the roll. Where the roll is fitted it holds the roll of
  // the homography's best converged solution, if there is one: at a roll
  // that is off (a camera mounted at a few degrees, scanned level) the
  // cost profile has minima of its own, far from any solution, whose
  // refinements travel a long way to end at the one solution.
  Task scan = coarse;
  if (pb.free[kRoll]) {
    const Solution* best = nullptr;
    for (const Solution& s : found)
      if (s.converged && (best == nullptr || s.cost < best->cost)) best = &s;
    if (best != nullptr) scan.roll = best->p[kRoll];
  }
  std::vector<Params> scanned;
  for (const Params& s : scan_starts(scan)) {
    if (starts.size() + scanned.size() >= 4) break;
    scanned.push_back(s);
  }
  refine_all(first, scanned, found);
  starts.insert(starts.end(), scanned.begin(), scanned.end());
  if (starts.empty()) {
    failed("no start found: no depression of the camera lets every pixel see "
           "the ground (check that y counts up from the bottom, or use rows "
           "counted down from the top as such)");
  }
  std::vector<Solution> sols;
  if (many) {
    if (!found.empty()) {
      starts.clear();
      for (const Solution& sol : found) starts.push_back(sol.p);
    }
    refine_all(pb, starts, sols);
  } else {
    sols = std::move(found);
  }
  if (sols.empty()) failed("the refinement failed from every start");
  std::sort(sols.begin(), sols.end(),
            [](const Solution& a, const Solution& b) { return a.cost < b.cost; });
  const Solution& best = sols.front();
  if (!best.converged) {
    failed("the fit did not converge in " + std::to_string(o.max_iterations) +
           " iterations (" + best.message + "): check the points for gross errors");
  }

  // Pixels whose line of sight does not meet the ground in front of the
  // fitted camera.
  const Params& p = best.p;
  const double margin = 1e-9;
  const detail::View<double> fitted = fit_detail::view_of(p.data(), pb.c);
  auto sees = [&](double x, double y) {
    return fit_detail::sees_ground(fitted, p.data(), pb.c, x, y, margin);
  };
  auto no_ground = [&](double x, double y) {
    return "pixel (" + num(x) + ", " + num(y) +
           ") does not see the ground in front of the best fitting camera (its horizon is "
           "the row y = " + num(fit_detail::horizon_row(p.data(), pb.c)) + ")";
  };
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (!sees(pts[i].x, pts[i].y)) {
      failed(point_name(i) + ": " + no_ground(pts[i].x, pts[i].y) +
             ": check its pixel and its ground point (y counts up from the bottom of the "
             "frame)");
    }
  }
  for (std::size_t i = 0; i < o.objects.size(); ++i) {
    if (!sees(o.objects[i].x_bot, o.objects[i].y_bot)) {
      failed("upright object " + std::to_string(i) + ": its foot: " +
             no_ground(o.objects[i].x_bot, o.objects[i].y_bot));
    }
  }
  for (std::size_t i = 0; i < o.distances.size(); ++i) {
    for (const auto& [x, y] : {std::pair{o.distances[i].x1, o.distances[i].y1},
                               std::pair{o.distances[i].x2, o.distances[i].y2}}) {
      if (!sees(x, y)) failed("ground distance " + std::to_string(i) + ": " + no_ground(x, y));
    }
  }
  if (!(p[kDepression] > kDepressionLow + 1e-6)) {
    failed("the depression ran onto -90 degrees: the points describe no camera looking at "
           "the ground");
  }

  FitResult r{camera_of(in, p)};
  r.pixel_sigma = o.pixel_sigma;
  r.iterations = best.iterations;
  r.converged = best.converged;
  r.cost = best.cost;

  // Residuals and ground errors through the Camera's own chain; through a
  // lens and for fewer points than the Camera's table of directions has
  // nodes (about 2000 for a 4:3 frame), the ground errors through the
  // fit's pixel-to-ground chain at the fitted values instead. It undoes the
  // lens as the Camera does (the two agree to the undistortion's
  // tolerance), each pixel from its own position, without the table the
  // Camera makes for its first ground point through a lens: for a few
  // pixels the table costs more than it saves, for many it pays. The
  // fitted camera still makes it when it is first asked for a ground
  // point. Where the chain sees no ground point the Camera's own says why.
  constexpr std::size_t kTablePays = 2000;
  const bool chain = pb.c.distorted && pts.size() < kTablePays;
  double sum2 = 0;
  const double limit = 4 * (o.robust ? *o.robust : o.pixel_sigma);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    std::pair<double, double> reprojected, seen;
    try {
      reprojected = r.camera.pixel(pts[i].Xw, pts[i].Yw);
      double gx, gy;
      if (chain &&
          fit_detail::ground(fitted, p.data(), pb.c, pts[i].x, pts[i].y, &gx, &gy) &&
          std::isfinite(gx) && std::isfinite(gy)) {
        seen = {gx, gy};
      } else {
        seen = r.camera.ground_point(pts[i].x, pts[i].y);
      }
    } catch (const std::exception& e) {
      // The point below the camera, or values beyond the double range.
      failed(point_name(i) + ": the fitted camera cannot image it (" + e.what() + ")");
    }
    const auto [px, py] = reprojected;
    const double ex = px - pts[i].x, ey = py - pts[i].y;
    r.residuals_xy.push_back(ex);
    r.residuals_xy.push_back(ey);
    r.residuals.push_back(std::hypot(ex, ey));
    sum2 += ex * ex + ey * ey;
    const auto [gx, gy] = seen;
    r.ground_errors.push_back(std::hypot(gx - pts[i].Xw, gy - pts[i].Yw));
    if (r.residuals.back() > limit) r.outliers.push_back(i);
  }
  if (!r.outliers.empty()) r.outliers = robust_outliers(pb, p, limit, r.outliers);
  // Per point, as OpenCV reports it; and per pixel coordinate.
  r.rms = pts.empty() ? 0 : std::sqrt(sum2 / static_cast<double>(pts.size()));
  r.rms_per_coordinate = pts.empty() ? 0 : std::sqrt(sum2 / static_cast<double>(2 * pts.size()));

  // Covariance: (J^T J)^-1 at the solution, scaled by the residual variance.
  Packed pc(pb, p);
  ceres::Problem problem;
  build(pb, problem, pc);
  Eigen::MatrixXd J = dense_jacobian(pb, problem, pc.q.data());
  check_determined(pb, J);
  // (J^T J)^-1 without forming J^T J, whose condition is the square of
  // J's: J = Q R, and the SVD of the small R has J's singular values and
  // right vectors, so (J^T J)^-1 = V diag(1 / s^2) V^T.
  const std::size_t n = pb.n_free;
  const auto ni = static_cast<Eigen::Index>(n);
  const auto not_determined = [] {
    failed("the covariance of the fitted values cannot be computed (they are not "
           "all determined): add control points spread over more of the ground");
  };
  if (J.cols() != ni || J.rows() < ni || !J.allFinite()) not_determined();
  const Eigen::HouseholderQR<Eigen::Ref<Eigen::MatrixXd>> qr(J);  // in place
  const Eigen::MatrixXd R = qr.matrixQR().topRows(ni).triangularView<Eigen::Upper>();
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(R, Eigen::ComputeFullV);
  const Eigen::VectorXd sv = svd.singularValues();
  if (!(sv(ni - 1) > 0) || !sv.allFinite()) not_determined();
  const Eigen::MatrixXd V = svd.matrixV();
  const Eigen::MatrixXd C =
      V * sv.array().square().inverse().matrix().asDiagonal() * V.transpose();
  std::vector<double> c(n * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      c[i * n + j] = C(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));

  // s^2 = sum r^2 / (m - n), the outliers of a robust fit left out.
  double rsum = 0;
  std::size_t m = pb.m;
  {
    const double w = 1 / o.pixel_sigma;
    std::size_t k = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const bool out = o.robust && k < r.outliers.size() && r.outliers[k] == i;
      if (out) {
        ++k;
        m -= 2;
        continue;
      }
      rsum += (r.residuals[i] * w) * (r.residuals[i] * w);
    }
    for (const UprightObject& u : o.objects) {
      double e;
      ObjectCost{u, pb.c}(p.data(), &e);
      rsum += e * e;
    }
    for (const GroundDistance& d : o.distances) {
      double e;
      DistanceCost{d, pb.c}(p.data(), &e);
      rsum += e * e;
    }
    for (const HorizonPoint& h : o.horizon) {
      double e;
      HorizonCost{h, pb.c}(p.data(), &e);
      rsum += e * e;
    }
  }
  if (m <= n) failed("too many outliers: fewer good residuals than fitted values");
  r.residual_variance = rsum / static_cast<double>(m - n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < i; ++j) c[i * n + j] = c[j * n + i] = (c[i * n + j] + c[j * n + i]) / 2;
  for (double& v : c) v *= r.residual_variance;

  for (int k = 0; k < kParams; ++k) {
    if (!pb.free[k]) {
      // The bearing without control points and the focal length held are
      // not worth reporting as held; the rest are.
      if (k == kBearing || k == kFocal) continue;
      r.held.emplace_back(kNames[k]);
      r.held_values.push_back(p[k]);
      continue;
    }
    r.names.emplace_back(kNames[k]);
    r.values.push_back(p[k]);
  }
  r.covariance = c;
  r.camera = r.camera.with_covariance(PoseCovariance{r.names, c});  // the fitted camera carries it
  r.correlation.resize(n * n);
  for (std::size_t i = 0; i < n; ++i) r.std.push_back(std::sqrt(std::max(0.0, c[i * n + i])));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      const double d = r.std[i] * r.std[j];
      r.correlation[i * n + j] = i == j ? 1 : (d > 0 ? c[i * n + j] / d : 0);
    }

  // A second pose that fits almost as well and differs by more than three
  // standard deviations in some value.
  for (std::size_t s = 1; s < sols.size(); ++s) {
    const Solution& a = sols[s];
    if (!(a.cost <= 2 * best.cost) || !a.converged) continue;
    if (!all_see_ground(pb, a.p)) continue;
    if (!(a.p[kDepression] > kDepressionLow + 1e-6)) continue;
    bool differs = false;
    std::size_t j = 0;
    for (int k = 0; k < kParams; ++k) {
      if (!pb.free[k]) continue;
      const double d = k == kBearing ? wrap_angle(a.p[k] - p[k]) : a.p[k] - p[k];
      if (std::fabs(d) > 3 * r.std[j]) differs = true;
      ++j;
    }
    if (!differs) continue;
    try {
      r.alternative.emplace(camera_of(in, a.p));
      r.ambiguous = true;
    } catch (const std::invalid_argument&) {
    }
    break;
  }
  return r;
}

}  // namespace

// ---- Diagnosis ---------------------------------------------------------------

namespace {

// The fit of a changed problem, without a diagnosis of its own; nullopt
// where it fails.
std::optional<FitResult> try_fit(const Intrinsics& in, std::span<const ControlPoint> pts,
                                 const FitOptions& o) {
  try {
    return fit_plain(in, pts, o);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

std::string rms_text(double rms) { return num(std::round(rms * 1000) / 1000) + " px"; }

// What most likely makes a fit fail or fit badly, said as the fix: the
// problem changed in one way (the site frame mirrored, the rows counted the
// other way, a held value fitted, one point left out) fits far better.
// `rms` is the fit's own (infinite where it failed).
std::optional<std::string> likely_cause(const Intrinsics& in, std::span<const ControlPoint> pts,
                                        const FitOptions& o, double rms) {
  if (pts.size() < 3) return std::nullopt;
  // Far better: a tenth of the RMS, and a fit a measurement can give.
  const double good = 4 * o.pixel_sigma;
  // A camera turned upside down explains a mirrored picture as well as a
  // mirrored survey does (a half turn and one mirror make the other
  // mirror): such a fit explains nothing.
  const double given_roll = o.roll.value_or(in.roll);
  auto better = [&](const std::optional<FitResult>& f) {
    return f && f->converged && f->rms <= good && f->rms < 0.1 * rms &&
           std::fabs(wrap_angle(f->camera.intrinsics().roll - given_roll)) < kQuarter;
  };
  const std::string against =
      std::isfinite(rms) ? " (against " + rms_text(rms) + " as given)" : " (as given, no fit)";

  // Pixels out of the frame: from a picture of another size, or rows
  // beyond the frame.
  std::size_t outside = 0, first = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (!in_frame(in, pts[i].x, pts[i].y)) {
      if (outside++ == 0) first = i;
    }
  }
  if (outside > 0) {
    return std::to_string(outside) + " of the " + std::to_string(pts.size()) +
           " pixels lie outside the " + std::to_string(in.width) + " x " +
           std::to_string(in.height) + " frame of the intrinsics (" + point_name(first) +
           " at (" + num(pts[first].x) + ", " + num(pts[first].y) +
           ")): measure the pixels on a picture of that size, x from the left edge, y up from "
           "the bottom edge";
  }

  std::vector<ControlPoint> changed(pts.begin(), pts.end());
  // The site frame mirrored: +Yw a quarter turn clockwise from +Xw.
  for (ControlPoint& q : changed) q.Yw = -q.Yw;
  FitOptions mo = o;
  if (mo.position) (*mo.position)[1] = -(*mo.position)[1];
  if (const auto f = try_fit(in, changed, mo); better(f)) {
    return "the site frame looks mirrored: with Yw negated the points fit with RMS " +
           rms_text(f->rms) + against +
           ". Seen from above, +Yw must lie a quarter turn counterclockwise from +Xw (x east, "
           "y north): flip one axis of the survey";
  }
  // The rows counted the other way.
  for (std::size_t i = 0; i < pts.size(); ++i) {
    changed[i] = pts[i];
    changed[i].y = in.height - pts[i].y;
  }
  if (const auto f = try_fit(in, changed, o); better(f)) {
    return "the pixel rows look counted the other way: with y replaced by " +
           std::to_string(in.height) + " - y the points fit with RMS " + rms_text(f->rms) +
           against +
           ". y counts up from the bottom edge of the frame; a row counted down from the top "
           "(as image libraries count) is " + std::to_string(in.height) + " - y";
  }
  // A held site position or roll.
  if (pts.size() >= FitOptions::kAutoPoints) {
    const bool held_position = !o.fit_position.value_or(false);
    const bool held_roll = !o.fit_roll.value_or(false) && o.horizon.empty();
    // The fewest values freed that explain the points: the roll, the
    // position, both.
    for (const auto& [position, roll] : {std::pair{false, true}, {true, false}, {true, true}}) {
      if ((position && !held_position) || (roll && !held_roll)) continue;
      FitOptions fo = o;
      if (position) {
        fo.position.reset();
        fo.fit_position = true;
      }
      if (roll) {
        fo.roll.reset();
        fo.fit_roll = true;
      }
      const auto f = try_fit(in, pts, fo);
      if (!better(f)) continue;
      std::string what;
      const Pose fp = f->camera.pose();
      if (position) what = "the site position (x0, y0) = (" + num(fp.x0) + ", " + num(fp.y0) + ")";
      if (roll) {
        what += std::string(what.empty() ? "" : " and ") + "the roll " +
                num(f->camera.intrinsics().roll * 180 / kPi) + " deg";
      }
      return "the fit with " + what + " fitted is far better, RMS " + rms_text(f->rms) + against +
             ": do not hold " + (position && roll ? "them" : "it") +
             (position ? " (the camera need not stand over the site origin)"
                       : " (the camera need not be mounted level)");
    }
  }
  // One point that does not fit among the others.
  if (pts.size() >= 5 && pts.size() <= 200) {
    std::optional<std::pair<std::size_t, double>> best;
    for (std::size_t k = 0; k < pts.size(); ++k) {
      std::vector<ControlPoint> rest;
      for (std::size_t i = 0; i < pts.size(); ++i)
        if (i != k) rest.push_back(pts[i]);
      const auto f = try_fit(in, rest, o);
      if (better(f) && (!best || f->rms < best->second)) best.emplace(k, f->rms);
    }
    if (best) {
      return point_name(best->first) + " does not fit among the others: without it the rest "
             "fit with RMS " + rms_text(best->second) + against +
             ": check its pixel and its ground point";
    }
  }
  return std::nullopt;
}

}  // namespace

FitResult fit_pose(const Intrinsics& in, std::span<const ControlPoint> pts,
                   const FitOptions& o) {
  // Values whose squares overflow cannot be fitted; say so before anything
  // else reads them as a degenerate layout.
  auto moderate = [](const std::string& what, double v) {
    if (std::isfinite(v) && std::fabs(v) > FitOptions::kLargestValue) {
      refuse(what + " = " + num(v) + " is too large for the fit (its square leaves the double "
             "range): give values of magnitude below " + num(FitOptions::kLargestValue) +
             " (another unit, or a site origin nearer the points)");
    }
  };
  for (std::size_t i = 0; i < pts.size(); ++i) {
    for (const auto& [what, v] : {std::pair{": x", pts[i].x}, {": y", pts[i].y},
                                  {": Xw", pts[i].Xw}, {": Yw", pts[i].Yw}}) {
      if (std::fabs(v) > FitOptions::kLargestValue) moderate(point_name(i) + what, v);
    }
  }
  for (std::size_t i = 0; i < o.objects.size(); ++i) {
    const UprightObject& u = o.objects[i];
    const std::string w = "upright object " + std::to_string(i);
    for (const auto& [n, v] : {std::pair{"x_bot", u.x_bot}, {"y_bot", u.y_bot}, {"x_top", u.x_top},
                               {"y_top", u.y_top}, {"height", u.height}})
      moderate(w + ": " + n, v);
  }
  for (std::size_t i = 0; i < o.distances.size(); ++i) {
    const GroundDistance& d = o.distances[i];
    const std::string w = "ground distance " + std::to_string(i);
    for (const auto& [n, v] : {std::pair{"x1", d.x1}, {"y1", d.y1}, {"x2", d.x2}, {"y2", d.y2},
                               {"distance", d.distance}})
      moderate(w + ": " + n, v);
  }
  for (std::size_t i = 0; i < o.horizon.size(); ++i) {
    moderate("horizon point " + std::to_string(i) + ": x", o.horizon[i].x);
    moderate("horizon point " + std::to_string(i) + ": y", o.horizon[i].y);
  }
  if (o.height) moderate("the known camera height", *o.height);
  if (o.position) {
    moderate("the held site position x0", (*o.position)[0]);
    moderate("the held site position y0", (*o.position)[1]);
  }

  std::optional<FitResult> r;
  try {
    r.emplace(fit_plain(in, pts, o));
  } catch (const FitFailed& e) {
    if (const auto cause = likely_cause(in, pts, o, kInf)) {
      throw FitFailed(std::string(e.what()) + ". Likely cause: " + *cause);
    }
    throw;
  }
  // A fit far worse than the pixels' uncertainty: say what would fit.
  if (r->rms > 4 * o.pixel_sigma * std::sqrt(2.0) &&
      r->outliers.size() != 1) {
    if (const auto cause = likely_cause(in, pts, o, r->rms)) r->diagnoses.push_back(*cause);
  }
  return std::move(*r);
}

// ---- Propagation ---------------------------------------------------------------

namespace {

// The full parameter vector of a result, and where each fitted value sits.
struct Layout {
  Params p;
  std::vector<int> index;  // per fitted value, its Param
  Fixed c;
};

Layout layout_of(const FitResult& r) {
  Layout l;
  const Pose pose = r.camera.pose();
  const Intrinsics& in = r.camera.intrinsics();
  l.p = {pose.height, pose.depression, pose.bearing, pose.x0, pose.y0, in.f, in.roll};
  l.c = fixed_of(in, std::find(r.names.begin(), r.names.end(), "roll") != r.names.end());
  for (const std::string& name : r.names) {
    for (int k = 0; k < kParams; ++k)
      if (name == kNames[k]) l.index.push_back(k);
  }
  return l;
}

constexpr int kJet = kParams + 4;
using Jet = ceres::Jet<double, kJet>;

// Variance of a scalar jet: the pose part through the covariance, the pixel
// part through pixel_sigma^2 on each of `pixels` pixel coordinates.
double variance_of(const FitResult& r, const Layout& l, const Jet& v, int pixels) {
  const std::size_t n = l.index.size();
  double var = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      var += v.v[l.index[i]] * r.covariance[i * n + j] * v.v[l.index[j]];
  const double s2 = r.pixel_sigma * r.pixel_sigma;
  for (int k = 0; k < pixels; ++k) var += s2 * v.v[kParams + k] * v.v[kParams + k];
  return var;
}

std::array<Jet, kParams> jets_of(const Layout& l) {
  std::array<Jet, kParams> p;
  for (int k = 0; k < kParams; ++k) p[k] = Jet(l.p[k], k);
  return p;
}

}  // namespace

std::array<double, 4> FitResult::ground_covariance(double x, double y) const {
  (void)camera.ground_point_checked(x, y);
  const Layout l = layout_of(*this);
  const auto p = jets_of(l);
  Jet X, Y;
  fit_detail::ground(p.data(), l.c, Jet(x, kParams), Jet(y, kParams + 1), &X, &Y);
  const std::size_t n = l.index.size();
  auto cov = [&](const Jet& a, const Jet& b) {
    double v = 0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j)
        v += a.v[l.index[i]] * covariance[i * n + j] * b.v[l.index[j]];
    const double s2 = pixel_sigma * pixel_sigma;
    for (int k = 0; k < 2; ++k) v += s2 * a.v[kParams + k] * b.v[kParams + k];
    return v;
  };
  const double xy = cov(X, Y);
  return {cov(X, X), xy, xy, cov(Y, Y)};
}

double FitResult::distance_std(double x1, double y1, double x2, double y2) const {
  (void)camera.ground_point_checked(x1, y1);
  (void)camera.ground_point_checked(x2, y2);
  const Layout l = layout_of(*this);
  const auto p = jets_of(l);
  Jet X1, Y1, X2, Y2;
  fit_detail::ground(p.data(), l.c, Jet(x1, kParams), Jet(y1, kParams + 1), &X1, &Y1);
  fit_detail::ground(p.data(), l.c, Jet(x2, kParams + 2), Jet(y2, kParams + 3), &X2, &Y2);
  const Jet dX = X1 - X2, dY = Y1 - Y2;
  const Jet d2 = dX * dX + dY * dY;
  if (!(d2.a > 0)) {
    throw std::domain_error("distance_std: the two pixels see the same ground point");
  }
  return std::sqrt(variance_of(*this, l, sqrt(d2), 4));
}

double FitResult::height_std(double x_bot, double y_bot, double x_top,
                             double y_top) const {
  const Layout l = layout_of(*this);
  if (!camera.sees_ground(x_bot, y_bot)) {
    throw std::domain_error("height_std: the foot pixel (" + num(x_bot) + ", " + num(y_bot) +
                            ") does not see the ground");
  }
  const auto p = jets_of(l);
  const Jet h = fit_detail::object_height(p.data(), l.c, Jet(x_bot, kParams + 2), Jet(y_bot, kParams),
                                          Jet(x_top, kParams + 3), Jet(y_top, kParams + 1));
  return std::sqrt(variance_of(*this, l, h, 4));
}

}  // namespace groundcam
