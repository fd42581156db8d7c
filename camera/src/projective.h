// The camera as a projective camera: a rotation, a centre and the lens,
// written once for any number type, so that the Camera (doubles) and the
// pose fit (Ceres jets) run the same model. Not installed.
//
// Frames. The ground frame is (Xw, Yw, Z) with Z up and the site origin on
// the ground; the camera centre is C = (x0, y0, H). The rolled camera's
// frame has x_n growing to the right of the picture, y_n growing down the
// picture and the optical axis forward, as image libraries' normalised
// coordinates do: a direction with camera-frame coordinates (c_x, c_y, c_z),
// c_z > 0, is seen at x_n = c_x / c_z, y_n = c_y / c_z.
//
// Axes. For depression s and bearing g, without roll, in the ground frame:
//   a = ( cos s cos g, -cos s sin g, -sin s)  the optical axis (its ground
//                                             trace (cos g, -sin g))
//   r = (-sin g,       -cos g,        0    )  right in the picture: the trace
//                                             turned a quarter clockwise
//   d = a x r = (-sin s cos g, sin s sin g, -cos s)   down in the picture
// The roll turns the picture counterclockwise on screen by the roll angle,
// so the rolled camera's right and down are r' = cos r r + sin r d and
// d' = cos r d - sin r r. Any depression in [-pi/2, pi/2] has a meaning:
// past pi/2 minus the half field of view the lower picture sees the ground
// behind the nadir, at 0 the camera is level, below 0 it looks up.
#pragma once

#include <cmath>
#include <cstddef>

#include "groundcam/camera.h"

namespace groundcam::detail {

// The rolled camera's axes in the ground frame (see above).
template <class T>
struct Axes {
  T r[3];  // x_n, right in the picture
  T d[3];  // y_n, down in the picture
  T a[3];  // the optical axis
};

template <class T>
Axes<T> axes_of(const T& depression, const T& bearing, const T& cos_roll,
                const T& sin_roll) {
  using std::cos, std::sin;
  const T cs = cos(depression), ss = sin(depression);
  const T cg = cos(bearing), sg = sin(bearing);
  const T r[3] = {-sg, -cg, T(0)};
  const T d[3] = {-(ss * cg), ss * sg, -cs};
  Axes<T> m;
  for (int i = 0; i < 3; ++i) {
    m.r[i] = cos_roll * r[i] + sin_roll * d[i];
    m.d[i] = cos_roll * d[i] - sin_roll * r[i];
  }
  m.a[0] = cs * cg;
  m.a[1] = -(cs * sg);
  m.a[2] = -ss;
  return m;
}

// Everything ground to pixel needs. The camera-frame coordinates of the
// ground point (Xw, Yw, 0) are the rows of the rotation applied to
// (X, Y, -H), X = Xw - x0, Y = Yw - y0; the height is folded into the
// constant terms rc, dc, ac = -H r_z, -H d_z, -H a_z.
template <class T>
struct View {
  Axes<T> m;
  T H, x0, y0;
  T rc, dc, ac;
  T fx, fy;        // f / dx, f / dy: pixels per unit of x_n, y_n
  double u0, v0;   // the principal point, pixels (y up)
};

template <class T>
View<T> view_of(const Axes<T>& m, const T& H, const T& x0, const T& y0,
                const T& f, double dx, double dy, double u0, double v0) {
  View<T> v;
  v.m = m;
  v.H = H;
  v.x0 = x0;
  v.y0 = y0;
  v.rc = -(H * m.r[2]);
  v.dc = -(H * m.d[2]);
  v.ac = -(H * m.a[2]);
  v.fx = f / dx;
  v.fy = f / dy;
  v.u0 = u0;
  v.v0 = v0;
  return v;
}

// The lens coefficients on the rolled camera's directions (camera.h, Lens
// models): the standard five-term model, the rational model (k4, k5, k6
// its denominator) or the equidistant fisheye (k1..k4 its theta terms).
struct Distortion {
  double k1, k2, p1, p2, k3;
  double k4 = 0, k5 = 0, k6 = 0;
  LensModel model = LensModel::standard;
};

// The distorted position of (x, y):
//   r2 = x^2 + y^2, radial = 1 + k1 r2 + k2 r2^2 + k3 r2^3,
//   x_d = x radial + 2 p1 x y + p2 (r2 + 2 x^2),
//   y_d = y radial + p1 (r2 + 2 y^2) + 2 p2 x y.
template <class T>
void distort(const Distortion& k, T& x, T& y) {
  const T x2 = x * x;
  const T y2 = y * y;
  const T r2 = x2 + y2;
  const T r4 = r2 * r2;
  const T r6 = r4 * r2;
  const T radial = 1.0 + k.k1 * r2 + k.k2 * r4 + k.k3 * r6;
  const T xy2 = 2.0 * x * y;
  const T xd = x * radial + k.p1 * xy2 + k.p2 * (r2 + 2.0 * x2);
  const T yd = y * radial + k.p1 * (r2 + 2.0 * y2) + k.p2 * xy2;
  x = xd;
  y = yd;
}

// The rational model's distorted position of (x, y): as distort() with
// radial = (1 + k1 r2 + k2 r2^2 + k3 r2^3) / (1 + k4 r2 + k5 r2^2 + k6 r2^3).
template <class T>
void distort_rational(const Distortion& k, T& x, T& y) {
  const T x2 = x * x;
  const T y2 = y * y;
  const T r2 = x2 + y2;
  const T r4 = r2 * r2;
  const T r6 = r4 * r2;
  const T radial = (1.0 + k.k1 * r2 + k.k2 * r4 + k.k3 * r6) /
                   (1.0 + k.k4 * r2 + k.k5 * r4 + k.k6 * r6);
  const T xy2 = 2.0 * x * y;
  const T xd = x * radial + k.p1 * xy2 + k.p2 * (r2 + 2.0 * x2);
  const T yd = y * radial + k.p1 * (r2 + 2.0 * y2) + k.p2 * xy2;
  x = xd;
  y = yd;
}

// The fisheye's theta_d of theta: theta (1 + k1 theta^2 + k2 theta^4 +
// k3 theta^6 + k4 theta^8).
template <class T>
[[gnu::always_inline]] inline T fisheye_theta_d(const Distortion& k, const T& theta) {
  const T t2 = theta * theta;
  const T t4 = t2 * t2;
  const T t6 = t4 * t2;
  const T t8 = t4 * t4;
  return theta * (1.0 + k.k1 * t2 + k.k2 * t4 + k.k3 * t6 + k.k4 * t8);
}

// The polynomial c[0] + c[1] z + ... + c[N - 1] z^(N - 1) by Estrin's
// scheme: pairs c[2i] + c[2i + 1] z, then pairs of those with z^2, and so
// on. The chain of dependent operations is log2(N) multiply-adds long in
// place of Horner's N - 1, so that the processor is not left waiting on it.
template <std::size_t N, class Real>
[[gnu::always_inline]] inline Real estrin(const Real* c, Real z) {
  if constexpr (N == 1) {
    return c[0];
  } else {
    constexpr std::size_t M = (N + 1) / 2;
    Real b[M];
#pragma GCC unroll 16
    for (std::size_t i = 0; i < N / 2; ++i) b[i] = c[2 * i] + c[2 * i + 1] * z;
    if constexpr (N % 2 == 1) b[M - 1] = c[N - 1];
    return estrin<M>(b, z * z);
  }
}

// ---- The angle from the axis ---------------------------------------------
// theta = atan2(rho, cz) for rho >= 0 (not both 0): the angle of a direction
// from the optical axis, in [0, pi], past pi/2 behind the camera plane.
// For doubles without a branch, so that the fisheye's loops vectorise, and
// without fused multiply-adds, so that every vector width gives the same
// bits as the scalar call.
//
// With a = rho, b = |cz|, lo = min(a, b), hi = max(a, b), t = lo / hi in
// [0, 1]: phi = atan(t) = atan(x) + m pi/4, x = t (m = 0) for t <= 0.66,
// else x = (lo - hi) / (lo + hi) (m = 1; lo - hi is exact, lo and hi lying
// within a factor 2), so that |x| <= 0.66. Then theta = phi (a <= b, cz >
// 0), pi/2 - phi (a > b) or pi - phi (a <= b, cz < 0): theta = k pi/4 + S
// atan(x), k a small integer and S = +-1, with pi/4 as head and tail (k
// times each exact). atan(x) = x + x z h(z), z = x^2, h of degree 14
// (Chebyshev interpolation of (atan(sqrt z) / sqrt z - 1) / z on [0,
// 0.66^2]) by Estrin's scheme.
//
// Within 2 units in the last place of the exact angle (1.54 measured by
// tests/lens/arc_tangent_test.cpp) wherever hi lies below 2^1023, so that
// lo + hi stays finite (the fisheye's rho, the square root of a finite sum
// of squares, lies far below; a huge |cz| beside it is not reduced by the
// sum); NaN for a NaN input and for both infinite.
namespace arc {

constexpr double kReduce = 0.66;
// pi/4 as head + tail.
constexpr double kQuarterHead = 0.78539816339744828;
constexpr double kQuarterTail = 3.0616169978683830e-17;
constexpr double kH[15] = {
    -0.33333333333333337,  0.19999999999999077,  -0.14285714285490969, 0.1111111109447761,
    -0.090909084721081335, 0.076922940090175654, -0.066664695843144772,
    0.058803995724320261,  -0.052493661094874876, 0.046910249002700702,
    -0.04079338702061644,  0.032456821632938046, -0.021261634267156732,
    0.0097227246611189446, -0.0022367967566954278};

}  // namespace arc

// Selects only, each on one test, so that nothing here becomes a branch
// (camera.cpp is built without trapping math, so that the compiler may
// form both sides' arithmetic, lo - hi and lo + hi, before picking).
[[gnu::always_inline]] inline double angle_from_axis(double rho, double cz) {
  const double a = rho, b = std::fabs(cz);
  const bool swap = a > b, back = cz < 0;
  const double lo = swap ? b : a, hi = swap ? a : b;
  const bool turn = lo > arc::kReduce * hi;
  const double x = (turn ? lo - hi : lo) / (turn ? lo + hi : hi);
  const double z = x * x;
  const double atan_x = x + x * (z * estrin<15>(arc::kH, z));
  // S = -1 where exactly one of swap, back holds; k = base + S m with
  // base 0, 2 (swap) or 4 (back, no swap).
  const double S = swap != back ? -1.0 : 1.0;
  const double k = (swap ? 2.0 : back ? 4.0 : 0.0) + (turn ? S : 0.0);
  return k * arc::kQuarterHead + (k * arc::kQuarterTail + S * atan_x);
}

// The same for the pose fit's number types (Ceres jets): their own atan2,
// which carries the derivatives.
template <class T>
T angle_from_axis(const T& rho, const T& cz) {
  using std::atan2;
  return atan2(rho, cz);
}

// The fisheye's distorted position of the direction with camera-frame
// coordinates (cx, cy, cz), by its angle from the axis (angle_from_axis,
// so that directions behind the camera plane keep theta past pi/2); theta
// is returned for the caller's fold test. On the axis (rho^2 = 0) the
// position is the pinhole's (cx / cz, cy / cz): 0, with the derivatives of
// the limit, and theta is 0 in front, pi behind. Written with selects in
// place of a branch (rho taken as 1 on the axis, where the angle's formula
// has no value, and its result set aside), so that the loops over it
// vectorise; a number type's comparison picks the same terms a branch
// would. In steps (rho, the angle, the position), which a batch may run in
// separate loops (each a shorter chain of dependent operations for the
// processor to overlap) with the same bits.
template <class T>
[[gnu::always_inline]] inline T fisheye_rho(const T& rho2) {
  using std::sqrt;
  const bool off_axis = rho2 > 0;  // false on the axis, and for NaN
  return sqrt(off_axis ? rho2 : T(1));
}

template <class T>
[[gnu::always_inline]] inline T fisheye_place(const Distortion& k, const T& cx, const T& cy,
                                              const T& cz, const T& rho2, const T& rho,
                                              const T& angle, T& xd, T& yd) {
  const bool off_axis = rho2 > 0;
  const bool front = cz > 0;
  const T depth = front ? cz : T(1);
  const T theta_d = fisheye_theta_d(k, angle);
  const T scale = (off_axis ? theta_d : T(1)) / (off_axis ? rho : depth);
  xd = cx * scale;
  yd = cy * scale;
  return off_axis ? angle : T(front ? 0.0 : 3.141592653589793);
}

template <class T>
[[gnu::always_inline]] inline T fisheye_distort(const Distortion& k, const T& cx, const T& cy,
                                                const T& cz, T& xd, T& yd) {
  const T rho2 = cx * cx + cy * cy;
  const T rho = fisheye_rho(rho2);
  const T angle = angle_from_axis(rho, cz);
  return fisheye_place(k, cx, cy, cz, rho2, rho, angle, xd, yd);
}

// Ground to pixel: the sub-pixel (x, y) at which the ground point (Xw, Yw)
// is seen, through the lens when `lens` is given. Returns whether the point
// lies in front of the camera (its depth is positive; through a fisheye:
// whether its direction is not straight behind the camera); where it does
// not, x and y are what the formulas give with the depth taken as 1 (no
// division by zero), for the caller to discard. The fold is the caller's
// test (lens.h).
template <class T>
bool project(const View<T>& v, const Distortion* lens, const T& Xw,
             const T& Yw, T& x, T& y) {
  const T X = Xw - v.x0;
  const T Y = Yw - v.y0;
  const T cz = (v.m.a[0] * X + v.m.a[1] * Y) + v.ac;
  if (lens != nullptr && lens->model == LensModel::fisheye) {
    const T cx = (v.m.r[0] * X + v.m.r[1] * Y) + v.rc;
    const T cy = (v.m.d[0] * X + v.m.d[1] * Y) + v.dc;
    T xd, yd;
    const T theta = fisheye_distort(*lens, cx, cy, cz, xd, yd);
    x = v.u0 + xd * v.fx;
    y = v.v0 - yd * v.fy;
    return theta < 3.141592653589793;
  }
  const bool front = cz > 0;
  const T depth = front ? cz : T(1);
  T xn = ((v.m.r[0] * X + v.m.r[1] * Y) + v.rc) / depth;
  T yn = ((v.m.d[0] * X + v.m.d[1] * Y) + v.dc) / depth;
  if (lens != nullptr) {
    if (lens->model == LensModel::rational) {
      distort_rational(*lens, xn, yn);
    } else {
      distort(*lens, xn, yn);
    }
  }
  x = v.u0 + xn * v.fx;
  y = v.v0 - yn * v.fy;
  return front;
}

// Pixel to ground from the rolled camera's normalised coordinates of a
// line of sight (after undistortion): its direction w = x_n r' + y_n d' + a
// meets Z = 0 at C + (H / -w_z) w. Returns whether it meets the ground in
// front of the camera (w_z < 0); where it does not, Xw and Yw are what the
// formulas give for w_z = -1, for the caller to discard.
template <class T>
bool ground_of(const View<T>& v, const T& xn, const T& yn, T& Xw, T& Yw) {
  // The line of sight along (xn, yn, 1): ground_along's formulas with the
  // forward term 1, written out so that no product by 1 is formed.
  const T wx = (xn * v.m.r[0] + yn * v.m.d[0]) + v.m.a[0];
  const T wy = (xn * v.m.r[1] + yn * v.m.d[1]) + v.m.a[1];
  const T wz = (xn * v.m.r[2] + yn * v.m.d[2]) + v.m.a[2];
  const bool meets = wz < 0;
  const T t = v.H / -(meets ? wz : T(-1));
  Xw = v.x0 + t * wx;
  Yw = v.y0 + t * wy;
  return meets;
}

// The same for a line of sight along the rolled camera's direction
// (ux, uy, uz): w = ux r' + uy d' + uz a, for the fisheye's directions that
// may lie past 90 degrees from the axis.
template <class T>
bool ground_along(const View<T>& v, const T& ux, const T& uy, const T& uz, T& Xw, T& Yw) {
  const T wx = (ux * v.m.r[0] + uy * v.m.d[0]) + uz * v.m.a[0];
  const T wy = (ux * v.m.r[1] + uy * v.m.d[1]) + uz * v.m.a[1];
  const T wz = (ux * v.m.r[2] + uy * v.m.d[2]) + uz * v.m.a[2];
  const bool meets = wz < 0;
  const T t = v.H / -(meets ? wz : T(-1));
  Xw = v.x0 + t * wx;
  Yw = v.y0 + t * wy;
  return meets;
}

}  // namespace groundcam::detail
