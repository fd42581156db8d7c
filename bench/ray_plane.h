// The textbook ray-plane camera that the benchmarks measure the Camera
// against, built here from the camera's intrinsics and pose alone (the
// conventions of groundcam/camera.h), not from the library's own terms:
//   the 3x4 projection P = K [R | -R C] with the rotation's rows the rolled
//   camera's right r', down d' and optical axis a', C = (x0, y0, H) and K
//   giving the product's pixels (y up): x = u0 + fx c_x / c_z,
//   y = v0 - fy c_y / c_z;
//   on the ground (Z = 0) it is the 3x3 homography of P's columns 0, 1, 3;
//   pixel to ground is that homography's inverse.
// Each matrix is computed in long double and rounded once.
#pragma once

#include <cmath>
#include <cstddef>

#include "groundcam/camera.h"

namespace ray_plane {

struct Matrix3 {
  double m[3][3];
};

struct Rotation {
  long double r[3], d[3], a[3];  // rows: right, down, optical axis
};

inline Rotation rotation(const groundcam::Camera& cam) {
  using L = long double;
  const groundcam::Pose p = cam.pose();
  const L s = p.depression, g = p.bearing, roll = cam.intrinsics().roll;
  const L cs = std::cos(s), ss = std::sin(s), cg = std::cos(g), sg = std::sin(g);
  const L cr = std::cos(roll), sr = std::sin(roll);
  const L r[3] = {-sg, -cg, 0};
  const L d[3] = {-ss * cg, ss * sg, -cs};
  Rotation R{};
  for (int i = 0; i < 3; ++i) {
    R.r[i] = cr * r[i] + sr * d[i];
    R.d[i] = cr * d[i] - sr * r[i];
  }
  R.a[0] = cs * cg;
  R.a[1] = -cs * sg;
  R.a[2] = -ss;
  return R;
}

// Ground (Xw, Yw, 1) to the product's homogeneous pixel (x w, y w, w):
// columns 0, 1 and 3 of the 3x4 projection, row by row in long double.
struct LongMatrix3 {
  long double m[3][3];
};

inline LongMatrix3 ground_to_pixel_long(const groundcam::Camera& cam) {
  using L = long double;
  const groundcam::Intrinsics& in = cam.intrinsics();
  const groundcam::Pose p = cam.pose();
  const Rotation R = rotation(cam);
  const L fx = L(in.f) / L(in.dx), fy = L(in.f) / L(in.dy);
  const L C[3] = {p.x0, p.y0, p.height};
  // [R | -R C], columns 0, 1, 3.
  L Rt[3][3];
  const long double* rows[3] = {R.r, R.d, R.a};
  for (int i = 0; i < 3; ++i) {
    Rt[i][0] = rows[i][0];
    Rt[i][1] = rows[i][1];
    Rt[i][2] = -(rows[i][0] * C[0] + rows[i][1] * C[1] + rows[i][2] * C[2]);
  }
  // K = [[fx, 0, u0], [0, -fy, v0], [0, 0, 1]].
  LongMatrix3 P{};
  for (int j = 0; j < 3; ++j) {
    P.m[0][j] = fx * Rt[0][j] + L(in.u0) * Rt[2][j];
    P.m[1][j] = -fy * Rt[1][j] + L(in.v0) * Rt[2][j];
    P.m[2][j] = Rt[2][j];
  }
  return P;
}

inline Matrix3 rounded(const LongMatrix3& M) {
  Matrix3 out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out.m[i][j] = static_cast<double>(M.m[i][j]);
  }
  return out;
}

inline LongMatrix3 inverse(const LongMatrix3& A) {
  const auto& a = A.m;
  LongMatrix3 adj{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      adj.m[i][j] = a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1];
    }
  }
  const long double det = a[0][0] * adj.m[0][0] + a[0][1] * adj.m[1][0] + a[0][2] * adj.m[2][0];
  for (auto& row : adj.m) {
    for (long double& v : row) v /= det;
  }
  return adj;
}

inline Matrix3 ground_to_pixel(const groundcam::Camera& cam) {
  return rounded(ground_to_pixel_long(cam));
}

// Pixel (x, y, 1), y up, to the homogeneous ground point.
inline Matrix3 pixel_to_ground(const groundcam::Camera& cam) {
  return rounded(inverse(ground_to_pixel_long(cam)));
}

// The minimal loops: one 3x3 product and one division per point, nothing
// checked. Kept out of line, as a library call would be.
[[gnu::noinline]] inline void apply(const Matrix3& M, const double* u, const double* v,
                                    double* s, double* t, std::size_t n) {
  const double a = M.m[0][0], b = M.m[0][1], c = M.m[0][2];
  const double d = M.m[1][0], e = M.m[1][1], f = M.m[1][2];
  const double g = M.m[2][0], h = M.m[2][1], k = M.m[2][2];
  for (std::size_t i = 0; i < n; ++i) {
    const double x = u[i], y = v[i];
    const double w = 1 / (g * x + h * y + k);
    s[i] = (a * x + b * y + c) * w;
    t[i] = (d * x + e * y + f) * w;
  }
}

}  // namespace ray_plane
