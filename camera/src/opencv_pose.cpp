// A Camera to and from OpenCV's K, distortion, rvec and tvec, and the
// ground-to-image homography (see <groundcam/opencv_pose.h>).
#include "groundcam/opencv_pose.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "error_text.h"

namespace groundcam {
namespace {

using groundcam_internal::num;
using Vec = std::array<double, 3>;
using Mat = std::array<double, 9>;  // row-major

constexpr double kPi = std::numbers::pi;

// The prefix names from_opencv, so this helper serves that function alone; camera_of and
// camera_from_homography build their own messages.
[[noreturn]] void refuse(const std::string& what) {
  throw std::invalid_argument("from_opencv: " + what);
}

double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec& a) { return std::hypot(a[0], a[1], a[2]); }
Vec scaled(const Vec& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
Vec sum(const Vec& a, const Vec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec row(const Mat& m, int i) { return {m[3 * i], m[3 * i + 1], m[3 * i + 2]}; }

// The rolled camera's axes r', d', a in the ground frame (Conventions of
// camera.h): the rows of the world-to-camera rotation.
Mat rotation_of(const Camera& cam) {
  // With zero roll and bearing and a depression of pi/2 (straight down), the rows come out as r =
  // (0, -1, 0), d = (-1, 0, 0), a = (0, 0, -1).
  const Pose p = cam.pose();
  const double s = p.depression, g = p.bearing, k = cam.intrinsics().roll;
  const Vec a{std::cos(s) * std::cos(g), -std::cos(s) * std::sin(g), -std::sin(s)};
  const Vec r{-std::sin(g), -std::cos(g), 0};
  const Vec d{-std::sin(s) * std::cos(g), std::sin(s) * std::sin(g), -std::cos(s)};
  // The roll mixes r and d and leaves the axis a alone, so rr . r = cos(k) and rr . d = sin(k);
  // camera_of reads the roll back from these two products.
  const Vec rr = sum(scaled(r, std::cos(k)), scaled(d, std::sin(k)));
  const Vec dd = sum(scaled(d, std::cos(k)), scaled(r, -std::sin(k)));
  return {rr[0], rr[1], rr[2], dd[0], dd[1], dd[2], a[0], a[1], a[2]};
}

// Rodrigues: rotation matrix to axis times angle, and back. Near a half
// turn the axis comes from the symmetric part, where the skew part has
// lost its digits.
Vec log_of(const Mat& R) {
  const Vec v{(R[7] - R[5]) / 2, (R[2] - R[6]) / 2, (R[3] - R[1]) / 2};  // sin(t) axis
  const double c = (R[0] + R[4] + R[8] - 1) / 2;
  const double s = norm(v);
  // s is never negative, so t lies in [0, pi]; using both sine and cosine keeps the angle accurate
  // at either end.
  const double t = std::atan2(s, c);
  // Up to about 154 degrees the skew part is long enough to give the axis. A zero s here means no
  // rotation, which is returned directly because t / s would be 0 / 0.
  if (c > -0.9) {
    if (!(s > 0)) return {0, 0, 0};
    return scaled(v, t / s);
  }
  // (R + R^T) / 2 - c I = (1 - c) axis axis^T.
  const double B[9] = {R[0] - c, (R[1] + R[3]) / 2, (R[2] + R[6]) / 2,
                       (R[1] + R[3]) / 2, R[4] - c, (R[5] + R[7]) / 2,
                       (R[2] + R[6]) / 2, (R[5] + R[7]) / 2, R[8] - c};
  // Each column of B is the axis times one of its own components. The largest diagonal entry picks
  // the column furthest from zero, so the division by its norm is sound. A half turn about x, R =
  // diag(1, -1, -1), has c = -1 and B = diag(2, 0, 0), giving the axis (1, 0, 0).
  int k = 0;
  if (B[4] > B[3 * k + k]) k = 1;
  if (B[8] > B[3 * k + k]) k = 2;
  Vec axis{B[k], B[3 + k], B[6 + k]};
  axis = scaled(axis, 1 / norm(axis));
  // A column of axis axis^T fixes the axis only up to sign; v, which is sin(t) axis with sin(t) >=
  // 0, settles it. At an exact half turn v is zero and both signs mean the same rotation.
  if (dot(axis, v) < 0) axis = scaled(axis, -1);
  return scaled(axis, t);
}

Mat exp_of(const Vec& w) {
  const double t = norm(w);
  // A zero vector has no axis to normalise, so it maps straight to the identity.
  if (!(t > 0)) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const Vec k = scaled(w, 1 / t);
  const double c = std::cos(t), s = std::sin(t), v = 1 - c;
  return {c + k[0] * k[0] * v,        k[0] * k[1] * v - k[2] * s, k[0] * k[2] * v + k[1] * s,
          k[1] * k[0] * v + k[2] * s, c + k[1] * k[1] * v,        k[1] * k[2] * v - k[0] * s,
          k[2] * k[0] * v - k[1] * s, k[2] * k[1] * v + k[0] * s, c + k[2] * k[2] * v};
}

// The Camera of intrinsics `in` (its roll replaced) whose world-to-camera
// rotation is R and centre C.
Camera camera_of(Intrinsics in, const Mat& R, const Vec& C, const char* who) {
  // Written as a negation so that a NaN height is refused too.
  if (!(C[2] > 0)) {
    throw std::invalid_argument(std::string(who) + ": the camera's centre (" + num(C[0]) + ", " +
                                num(C[1]) + ", " + num(C[2]) +
                                ") does not stand above the ground (Z = 0): check the sign "
                                "of the pose, or that the ground is the world's Z = 0 plane");
  }
  // Undoes rotation_of: the third row is (cos s cos g, -cos s sin g, -sin s), so the length of its
  // first two entries is cos s and the depression falls in [-pi/2, pi/2].
  const Vec a = row(R, 2), rr = row(R, 0);
  const double level = std::hypot(a[0], a[1]);
  const double depression = std::atan2(-a[2], level);
  // Looking straight up or down leaves no ground trace to take a bearing from; it is set to 0 and
  // the roll, measured against that bearing below, takes up the whole turn about the axis.
  double bearing = level > 0 ? std::atan2(-a[1], a[0]) : 0;
  // atan2 gives -pi for a negative zero over a negative number, as with a = (-1, 0, 0). Folding it
  // to pi gives one direction one bearing; the roll gets the same treatment.
  if (bearing == -kPi) bearing = kPi;
  const double s = depression, g = bearing;
  const Vec r{-std::sin(g), -std::cos(g), 0};
  const Vec d{-std::sin(s) * std::cos(g), std::sin(s) * std::sin(g), -std::cos(s)};
  double roll = std::atan2(dot(rr, d), dot(rr, r));
  if (roll == -kPi) roll = kPi;
  in.roll = roll;
  return Camera::from_pose(in, Pose{C[2], depression, bearing, C[0], C[1]});
}

}  // namespace

// The inverse of from_opencv: the roll has no field of its own in the result and travels inside
// rvec.
OpenCvCamera to_opencv(const Camera& camera) {
  const Intrinsics& in = camera.intrinsics();
  const Pose p = camera.pose();
  OpenCvCamera o;
  // v0 counts up from the bottom of the picture and OpenCV's cy down from the top: with height
  // 1080 and v0 = 500, cy is 580.
  o.K = {in.f / in.dx, 0, in.u0, 0, in.f / in.dy, in.height - in.v0, 0, 0, 1};
  o.model = in.model;
  if (in.model == LensModel::fisheye) {
    o.dist = {in.k1, in.k2, in.k3, in.k4, 0};
  } else {
    // OpenCV puts the tangential p1 and p2 before k3, so the order here is not that of the names;
    // from_opencv reads the same slots back.
    o.dist = {in.k1, in.k2, in.p1, in.p2, in.k3};
    o.dist_rational = {in.k4, in.k5, in.k6};
  }
  const Mat R = rotation_of(camera);
  o.rvec = log_of(R);
  const Vec C{p.x0, p.y0, p.height};
  // t = -R C, which sends the camera's centre to the origin of the camera frame.
  for (int i = 0; i < 3; ++i) o.tvec[i] = -dot(row(R, i), C);
  o.width = in.width;
  o.height = in.height;
  return o;
}

Camera from_opencv(const OpenCvCamera& v) {
  auto finite = [](const std::string& what, double x) {
    if (!std::isfinite(x)) refuse(what + " = " + num(x) + " is not a finite number");
  };
  // Finiteness is tested before any value is used, and the flat index is reported as row and
  // column: i = 5 is K[1][2].
  for (int i = 0; i < 9; ++i) finite("K[" + std::to_string(i / 3) + "][" + std::to_string(i % 3) + "]", v.K[i]);
  for (int i = 0; i < 5; ++i) finite("dist[" + std::to_string(i) + "]", v.dist[i]);
  for (int i = 0; i < 3; ++i) {
    finite("dist_rational[" + std::to_string(i) + "]", v.dist_rational[i]);
  }
  for (int i = 0; i < 3; ++i) finite("rvec[" + std::to_string(i) + "]", v.rvec[i]);
  for (int i = 0; i < 3; ++i) finite("tvec[" + std::to_string(i) + "]", v.tvec[i]);
  // The comparison is exact and K is not rescaled, so a K whose last entry is 2 is refused even if
  // dividing by 2 would give a valid one.
  if (v.K[1] != 0 || v.K[3] != 0 || v.K[6] != 0 || v.K[7] != 0 || v.K[8] != 1) {
    refuse("K must be [fx 0 cx; 0 fy cy; 0 0 1] (a camera without skew): got K[0][1] = " +
           num(v.K[1]) + ", K[1][0] = " + num(v.K[3]) + ", last row " + num(v.K[6]) + " " +
           num(v.K[7]) + " " + num(v.K[8]));
  }
  if (!(v.K[0] > 0)) refuse("fx = K[0][0] = " + num(v.K[0]) + " must be positive");
  if (!(v.K[4] > 0)) refuse("fy = K[1][1] = " + num(v.K[4]) + " must be positive");
  if (!(v.width > 0) || !(v.height > 0)) {
    refuse("the frame size " + std::to_string(v.width) + " x " + std::to_string(v.height) +
           " must be positive");
  }
  // The roll is not settled here: camera_of derives it from R and overwrites whatever this holds.
  Intrinsics in = Intrinsics::from_pixels(v.K[0], v.K[4], v.K[2], v.K[5], v.width, v.height);
  in.model = v.model;
  if (v.model == LensModel::fisheye) {
    if (v.dist[4] != 0) {
      refuse("dist[4] = " + num(v.dist[4]) + ": the fisheye model has four coefficients only");
    }
    in.k1 = v.dist[0];
    in.k2 = v.dist[1];
    in.k3 = v.dist[2];
    in.k4 = v.dist[3];
  } else {
    in.k1 = v.dist[0];
    in.k2 = v.dist[1];
    in.p1 = v.dist[2];
    in.p2 = v.dist[3];
    in.k3 = v.dist[4];
    in.k4 = v.dist_rational[0];
    in.k5 = v.dist_rational[1];
    in.k6 = v.dist_rational[2];
  }
  const Mat R = exp_of(v.rvec);
  // C = -R^T t.
  Vec C{};
  // R is orthonormal, so its transpose is its inverse; R[j], R[3 + j], R[6 + j] is column j.
  for (int j = 0; j < 3; ++j) C[j] = -(R[j] * v.tvec[0] + R[3 + j] * v.tvec[1] + R[6 + j] * v.tvec[2]);
  return camera_of(in, R, C, "from_opencv");
}

// Ground points have Z = 0, so the rotation's third column drops out and K [r1 r2 t] takes (X, Y,
// 1) to homogeneous pixels with y down. Lens distortion is not part of it.
std::array<double, 9> ground_to_image_homography(const Camera& camera) {
  const OpenCvCamera o = to_opencv(camera);
  const Mat R = rotation_of(camera);
  // [r1 r2 t]: the rotation's first two columns and the translation.
  const Mat M = {R[0], R[1], o.tvec[0], R[3], R[4], o.tvec[1], R[6], R[7], o.tvec[2]};
  Mat H{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      H[3 * i + j] = o.K[3 * i] * M[j] + o.K[3 * i + 1] * M[3 + j] + o.K[3 * i + 2] * M[6 + j];
  // H keeps its natural scale: K's last row is (0, 0, 1), so H[8] is tvec[2], or 10 for a camera
  // looking straight down from height 10 above the origin.
  return H;
}

Camera camera_from_homography(const Intrinsics& in, const std::array<double, 9>& H) {
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(H[i])) {
      throw std::invalid_argument("camera_from_homography: H[" + std::to_string(i / 3) + "][" +
                                  std::to_string(i % 3) + "] = " + num(H[i]) +
                                  " is not a finite number");
    }
  }
  // The intrinsics are checked by building a camera of them.
  (void)Camera::from_pose(in, Pose{1, 0.5, 0});
  const double fx = in.f / in.dx, fy = in.f / in.dy, cx = in.u0, cy = in.height - in.v0;
  // K^-1 H, column by column.
  Vec m[3];
  for (int j = 0; j < 3; ++j) {
    const double u = H[j], v = H[3 + j], w = H[6 + j];
    // Up to one common factor of unknown size and sign, the three columns are r1, r2 and t.
    m[j] = {(u - cx * w) / fx, (v - cy * w) / fy, w};
  }
  const double n1 = norm(m[0]), n2 = norm(m[1]);
  const double det = dot(m[0], cross(m[1], m[2]));
  // The negated tests also catch NaN. A nonzero determinant keeps the first two columns from being
  // parallel, so neither bisector below has zero length.
  if (!(n1 > 0) || !(n2 > 0) || !(det != 0) || !std::isfinite(det)) {
    throw std::invalid_argument(
        "camera_from_homography: H is singular: it maps the ground to a line or a point");
  }
  // The nearest pair of orthonormal columns to the scaled r1, r2: their
  // bisectors kept, the angle between them opened to a right angle.
  const Vec a = scaled(m[0], 1 / n1), b = scaled(m[1], 1 / n2);
  // The sum and difference of two unit vectors are perpendicular. If a and b stand 80 degrees
  // apart, each is turned 5 degrees outwards.
  const Vec u = sum(a, b), w = sum(a, scaled(b, -1));
  const Vec un = scaled(u, 1 / norm(u)), wn = scaled(w, 1 / norm(w));
  const double h = 1 / std::sqrt(2.0);
  // H and -H describe the same mapping. Changing the sign flips r1, r2 and t but not r3, so C[2] =
  // -(r3 . t) changes sign while C[0] and C[1] stay; the sign that puts the camera above the
  // ground is kept.
  for (double sign : {1.0, -1.0}) {
    // Both columns should have the same length, so the scale comes from their mean: lengths 1.9
    // and 2.1 give 0.5.
    const double lambda = sign * 2 / (n1 + n2);
    Vec r1 = scaled(sum(un, wn), h), r2 = scaled(sum(un, scaled(wn, -1)), h);
    r1 = scaled(r1, sign);
    r2 = scaled(r2, sign);
    const Vec r3 = cross(r1, r2);
    const Vec t = scaled(m[2], lambda);
    // The vectors go in as columns, and r3 = r1 x r2 makes this a proper rotation rather than a
    // reflection.
    const Mat R{r1[0], r2[0], r3[0], r1[1], r2[1], r3[1], r1[2], r2[2], r3[2]};
    Vec C{};
    for (int j = 0; j < 3; ++j) C[j] = -(R[j] * t[0] + R[3 + j] * t[1] + R[6 + j] * t[2]);
    if (C[2] > 0) return camera_of(in, R, C, "camera_from_homography");
  }
  throw std::invalid_argument(
      "camera_from_homography: H puts the camera's centre on the ground: it is no camera's view "
      "of the ground");
}

}  // namespace groundcam
