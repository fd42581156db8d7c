// The constant-velocity Kalman filter and its Rauch-Tung-Striebel smoother
// on the ground plane: state (X, Y, VX, VY), full 4 x 4 covariances.
#pragma once

#include <algorithm>
#include <cmath>

namespace groundcam::track_detail {

struct State {
  double x[4];
  double P[4][4];
};

// x <- F x, P <- F P F^T + Q for a step dt, with F = [I, dt I; 0, I] and
// the white-acceleration noise Q = q [dt^3/3 I, dt^2/2 I; dt^2/2 I, dt I].
inline void predict(State& s, double dt, double q) {
  s.x[0] += dt * s.x[2];
  s.x[1] += dt * s.x[3];
  double (&P)[4][4] = s.P;
  // F P: rows 0, 1 gain dt times rows 2, 3.
  for (int j = 0; j < 4; ++j) {
    P[0][j] += dt * P[2][j];
    P[1][j] += dt * P[3][j];
  }
  // (F P) F^T: columns 0, 1 gain dt times columns 2, 3.
  for (int i = 0; i < 4; ++i) {
    P[i][0] += dt * P[i][2];
    P[i][1] += dt * P[i][3];
  }
  const double q3 = q * dt * dt * dt / 3, q2 = q * dt * dt / 2, q1 = q * dt;
  P[0][0] += q3;
  P[1][1] += q3;
  P[0][2] += q2;
  P[2][0] += q2;
  P[1][3] += q2;
  P[3][1] += q2;
  P[2][2] += q1;
  P[3][3] += q1;
}

// The measurement z of the position with covariance R (xx, xy, yy).
// False (the state unchanged) when the innovation's covariance is not
// positive definite.
inline bool update(State& s, double zx, double zy, double rxx, double rxy, double ryy) {
  double (&P)[4][4] = s.P;
  const double sxx = P[0][0] + rxx, sxy = 0.5 * (P[0][1] + P[1][0]) + rxy, syy = P[1][1] + ryy;
  const double det = sxx * syy - sxy * sxy;
  if (!(det > 0) || !std::isfinite(det)) return false;
  const double ixx = syy / det, ixy = -sxy / det, iyy = sxx / det;
  double K[4][2];
  for (int i = 0; i < 4; ++i) {
    K[i][0] = P[i][0] * ixx + P[i][1] * ixy;
    K[i][1] = P[i][0] * ixy + P[i][1] * iyy;
  }
  const double nx = zx - s.x[0], ny = zy - s.x[1];
  for (int i = 0; i < 4; ++i) s.x[i] += K[i][0] * nx + K[i][1] * ny;
  // P <- P - K (rows 0, 1 of P), kept symmetric.
  double top[2][4];
  for (int j = 0; j < 4; ++j) {
    top[0][j] = P[0][j];
    top[1][j] = P[1][j];
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) P[i][j] -= K[i][0] * top[0][j] + K[i][1] * top[1][j];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < i; ++j) P[i][j] = P[j][i] = 0.5 * (P[i][j] + P[j][i]);
  return true;
}

// The inverse of a symmetric positive definite 4 x 4 matrix [A, B; B^T, D]
// (2 x 2 blocks) through the Schur complement S = A - B D^-1 B^T:
// [S^-1, -S^-1 B D^-1; -D^-1 B^T S^-1, D^-1 + D^-1 B^T S^-1 B D^-1].
// False when D or S is not positive definite.
inline bool invert(const double (&P)[4][4], double (&out)[4][4]) {
  const double d00 = P[2][2], d01 = 0.5 * (P[2][3] + P[3][2]), d11 = P[3][3];
  const double dd = d00 * d11 - d01 * d01;
  if (!(dd > 0) || !std::isfinite(dd)) return false;
  const double i00 = d11 / dd, i01 = -d01 / dd, i11 = d00 / dd;  // D^-1
  // E = B D^-1 (2 x 2), B = P[0..1][2..3].
  const double e00 = P[0][2] * i00 + P[0][3] * i01, e01 = P[0][2] * i01 + P[0][3] * i11;
  const double e10 = P[1][2] * i00 + P[1][3] * i01, e11 = P[1][2] * i01 + P[1][3] * i11;
  const double s00 = P[0][0] - (e00 * P[0][2] + e01 * P[0][3]);
  const double s01 = 0.5 * ((P[0][1] - (e00 * P[1][2] + e01 * P[1][3])) +
                            (P[1][0] - (e10 * P[0][2] + e11 * P[0][3])));
  const double s11 = P[1][1] - (e10 * P[1][2] + e11 * P[1][3]);
  const double sd = s00 * s11 - s01 * s01;
  if (!(sd > 0) || !std::isfinite(sd)) return false;
  const double t00 = s11 / sd, t01 = -s01 / sd, t11 = s00 / sd;  // S^-1
  // Top right: -S^-1 E.
  const double u00 = -(t00 * e00 + t01 * e10), u01 = -(t00 * e01 + t01 * e11);
  const double u10 = -(t01 * e00 + t11 * e10), u11 = -(t01 * e01 + t11 * e11);
  out[0][0] = t00;
  out[0][1] = out[1][0] = t01;
  out[1][1] = t11;
  out[0][2] = out[2][0] = u00;
  out[0][3] = out[3][0] = u01;
  out[1][2] = out[2][1] = u10;
  out[1][3] = out[3][1] = u11;
  // Bottom right: D^-1 - E^T (top right).
  out[2][2] = i00 - (e00 * u00 + e10 * u10);
  out[2][3] = out[3][2] = i01 - 0.5 * ((e00 * u01 + e10 * u11) + (e01 * u00 + e11 * u10));
  out[3][3] = i11 - (e01 * u01 + e11 * u11);
  return true;
}

// One step back: the smoothed state of step k from its filtered state `f`,
// the smoothed state `next` of step k + 1, dt between them and q. False
// (the filtered state kept) when the predicted covariance is singular.
inline bool smooth_step(const State& f, const State& next, double dt, double q, State& out) {
  State p = f;
  predict(p, dt, q);
  double Pinv[4][4];
  if (!invert(p.P, Pinv)) {
    out = f;
    return false;
  }
  // C = Pf F^T Pp^-1; Pf F^T: columns 0, 1 of Pf gain dt times columns 2, 3.
  double PF[4][4];
  for (int i = 0; i < 4; ++i) {
    PF[i][0] = f.P[i][0] + dt * f.P[i][2];
    PF[i][1] = f.P[i][1] + dt * f.P[i][3];
    PF[i][2] = f.P[i][2];
    PF[i][3] = f.P[i][3];
  }
  double C[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double v = 0;
      for (int k = 0; k < 4; ++k) v += PF[i][k] * Pinv[k][j];
      C[i][j] = v;
    }
  double dx[4], dP[4][4];
  for (int i = 0; i < 4; ++i) dx[i] = next.x[i] - p.x[i];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) dP[i][j] = next.P[i][j] - p.P[i][j];
  for (int i = 0; i < 4; ++i) {
    double v = f.x[i];
    for (int k = 0; k < 4; ++k) v += C[i][k] * dx[k];
    out.x[i] = v;
  }
  double CdP[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double v = 0;
      for (int k = 0; k < 4; ++k) v += C[i][k] * dP[k][j];
      CdP[i][j] = v;
    }
  // Pf + C dP C^T is symmetric: its upper triangle, mirrored.
  for (int i = 0; i < 4; ++i)
    for (int j = i; j < 4; ++j) {
      double v = 0;
      for (int k = 0; k < 4; ++k) v += CdP[i][k] * C[j][k];
      const double a = f.P[i][j] + v, b = f.P[j][i] + v;
      out.P[i][j] = out.P[j][i] = 0.5 * (a + b);
    }
  return true;
}

}  // namespace groundcam::track_detail
