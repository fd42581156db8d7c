// The Kalman filters and their Rauch-Tung-Striebel smoothers on the ground
// plane: constant velocity, state (X, Y, VX, VY), and the coordinated turn,
// state (X, Y, v, h, w), full covariances. A State has room for either; the
// constant-velocity functions touch its first four values only.
#pragma once

#include <algorithm>
#include <cmath>

namespace groundcam::track_detail {

struct State {
  double x[5];
  double P[5][5];
  // The coordinated-turn model: the track's first detection, its position
  // only (the motion needs a second one).
  bool start = false;
};

// x <- F x, P <- F P F^T + Q for a step dt, with F = [I, dt I; 0, I] and
// the white-acceleration noise Q = q [dt^3/3 I, dt^2/2 I; dt^2/2 I, dt I].
inline void predict(State& s, double dt, double q) {
  s.x[0] += dt * s.x[2];
  s.x[1] += dt * s.x[3];
  auto& P = s.P;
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
template <int N = 4>
inline bool update(State& s, double zx, double zy, double rxx, double rxy, double ryy) {
  auto& P = s.P;
  const double sxx = P[0][0] + rxx, sxy = 0.5 * (P[0][1] + P[1][0]) + rxy, syy = P[1][1] + ryy;
  const double det = sxx * syy - sxy * sxy;
  if (!(det > 0) || !std::isfinite(det)) return false;
  const double ixx = syy / det, ixy = -sxy / det, iyy = sxx / det;
  double K[N][2];
  for (int i = 0; i < N; ++i) {
    K[i][0] = P[i][0] * ixx + P[i][1] * ixy;
    K[i][1] = P[i][0] * ixy + P[i][1] * iyy;
  }
  const double nx = zx - s.x[0], ny = zy - s.x[1];
  for (int i = 0; i < N; ++i) s.x[i] += K[i][0] * nx + K[i][1] * ny;
  // P <- P - K (rows 0, 1 of P), kept symmetric.
  double top[2][N];
  for (int j = 0; j < N; ++j) {
    top[0][j] = P[0][j];
    top[1][j] = P[1][j];
  }
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) P[i][j] -= K[i][0] * top[0][j] + K[i][1] * top[1][j];
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < i; ++j) P[i][j] = P[j][i] = 0.5 * (P[i][j] + P[j][i]);
  return true;
}

// The inverse of a symmetric positive definite 4 x 4 matrix [A, B; B^T, D]
// (2 x 2 blocks) through the Schur complement S = A - B D^-1 B^T:
// [S^-1, -S^-1 B D^-1; -D^-1 B^T S^-1, D^-1 + D^-1 B^T S^-1 B D^-1].
// False when D or S is not positive definite.
inline bool invert(const double (&P)[5][5], double (&out)[4][4]) {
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

// ---- Coordinated turn -----------------------------------------------------
// Constant speed along a circle: state (X, Y, v, h, w), the speed v, the
// direction of motion h (counterclockwise from +X, not wrapped) and the turn
// rate w = dh/dt. A constant-velocity model cuts a bend's chord and lags
// its turn; this one follows the arc, and its speed stays one number
// averaged along the track, bends included. Over a step T the position
// moves along the chord of the arc: v T sinc(w T / 2) in the direction
// h + w T / 2 (well-defined as w goes to 0, where it is the straight line).
// Noise: white acceleration along the motion, spectral density q (as the
// constant-velocity model's), and white turn-rate change, density qw
// (rad^2 / s^3). An extended Kalman filter: the motion linearised at the
// filtered state.

// The state carried over T, the Jacobian F of that motion, and cos h, sin h
// of the state's direction. One sine and cosine per step: the half-turn
// a = w T / 2 of a frame is small, its sine, cosine and sinc come from
// their series (to a^8 and beyond, below 1e-19 for |a| < 0.05).
inline void turn_motion(const double (&x)[5], double T, double (&out)[5], double (&F)[5][5],
                        double& ch, double& sh) {
  const double v = x[2], h = x[3], w = x[4], a = 0.5 * w * T;
  double sc = 1, dsc = 0, sa = 0, ca = 1;  // sinc(a), its derivative, sin a, cos a
  if (std::fabs(a) < 0.05) {
    const double a2 = a * a;
    sc = 1 - a2 / 6 * (1 - a2 / 20 * (1 - a2 / 42 * (1 - a2 / 72)));
    dsc = -a / 3 * (1 - a2 / 10 * (1 - a2 / 28 * (1 - a2 / 54)));
    sa = a * sc;
    ca = 1 - a2 / 2 * (1 - a2 / 12 * (1 - a2 / 30 * (1 - a2 / 56)));
  } else {
    sa = std::sin(a);
    ca = std::cos(a);
    sc = sa / a;
    dsc = (a * ca - sa) / (a * a);
  }
  ch = std::cos(h);
  sh = std::sin(h);
  // The chord's direction h + a.
  const double c = ch * ca - sh * sa, s = sh * ca + ch * sa;
  for (int i = 0; i < 5; ++i) out[i] = x[i];
  out[0] += v * T * sc * c;
  out[1] += v * T * sc * s;
  out[3] = h + w * T;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) F[i][j] = i == j ? 1 : 0;
  F[0][2] = T * sc * c;
  F[1][2] = T * sc * s;
  F[0][3] = -v * T * sc * s;
  F[1][3] = v * T * sc * c;
  F[0][4] = 0.5 * v * T * T * (dsc * c - sc * s);
  F[1][4] = 0.5 * v * T * T * (dsc * s + sc * c);
  F[3][4] = T;
}

// F M for the motion's Jacobian F: the identity but for the position's rows
// (which gain the speed's, direction's and turn rate's) and the direction's
// (which gains T times the turn rate's).
inline void turn_rows(const double (&F)[5][5], const double (&M)[5][5], double (&out)[5][5]) {
  for (int j = 0; j < 5; ++j) {
    for (int i = 0; i < 5; ++i) out[i][j] = M[i][j];
    for (int r = 0; r < 2; ++r)
      out[r][j] += F[r][2] * M[2][j] + F[r][3] * M[3][j] + F[r][4] * M[4][j];
    out[3][j] += F[3][4] * M[4][j];
  }
}

// P <- F P F^T + Q over T, x <- its motion; F and F P (the covariance before
// the step, times F) for the smoother.
inline void predict_turn(State& st, double T, double q, double qw, double (&F)[5][5],
                         double (&FP)[5][5]) {
  double nx[5], c = 1, s = 0;
  turn_motion(st.x, T, nx, F, c, s);
  for (int i = 0; i < 5; ++i) st.x[i] = nx[i];
  turn_rows(F, st.P, FP);
  // (F P) F^T, the same on columns; symmetric, so its upper triangle.
  for (int i = 0; i < 5; ++i)
    for (int j = i; j < 5; ++j) {
      double v = FP[i][j];
      if (j < 2) v += F[j][2] * FP[i][2] + F[j][3] * FP[i][3] + F[j][4] * FP[i][4];
      if (j == 3) v += F[3][4] * FP[i][4];
      st.P[i][j] = v;
    }
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < i; ++j) st.P[i][j] = st.P[j][i];
  // Acceleration along the motion moves the position along h.
  const double p = q * T * T * T / 3, pv = q * T * T / 2;
  st.P[0][0] += p * c * c;
  st.P[0][1] += p * c * s;
  st.P[1][0] += p * c * s;
  st.P[1][1] += p * s * s;
  st.P[0][2] += pv * c;
  st.P[2][0] += pv * c;
  st.P[1][2] += pv * s;
  st.P[2][1] += pv * s;
  st.P[2][2] += q * T;
  st.P[3][3] += qw * T * T * T / 3;
  st.P[3][4] += qw * T * T / 2;
  st.P[4][3] += qw * T * T / 2;
  st.P[4][4] += qw * T;
}

// The motion from a track's first two detections: at the second point
// (zx, zy; covariance R), the speed and direction of the step from the
// first (the state's position, covariance its P), the turn rate unknown
// (variance w_var). False (the state kept) when T is not positive.
inline bool start_turn(State& st, double T, double zx, double zy, const double R[3],
                       double w_var) {
  if (!(T > 0)) return false;
  const double dx = zx - st.x[0], dy = zy - st.x[1];
  const double v = std::sqrt(dx * dx + dy * dy) / T;
  const double v_var = (st.P[0][0] + st.P[1][1] + R[0] + R[2]) / (T * T);
  const double pi = 3.14159265358979323846;
  double h_var = pi * pi;
  if (v > 0 && std::isfinite(v_var / (v * v))) h_var = std::min(v_var / (v * v), pi * pi);
  State n{};
  n.x[0] = zx;
  n.x[1] = zy;
  n.x[2] = v;
  n.x[3] = v > 0 ? std::atan2(dy, dx) : 0;
  n.P[0][0] = R[0];
  n.P[0][1] = n.P[1][0] = R[1];
  n.P[1][1] = R[2];
  n.P[2][2] = v_var;
  n.P[3][3] = h_var;
  n.P[4][4] = w_var;
  st = n;
  return true;
}

// The Cholesky factor L (lower) of a symmetric positive definite N x N
// block of A. False when it is not positive definite.
template <int N, int M>
inline bool cholesky(const double (&A)[M][M], double (&L)[N][N]) {
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      double v = 0.5 * (A[i][j] + A[j][i]);
      for (int k = 0; k < j; ++k) v -= L[i][k] * L[j][k];
      if (i == j) {
        if (!(v > 0) || !std::isfinite(v)) return false;
        L[i][i] = std::sqrt(v);
      } else {
        L[i][j] = v / L[j][j];
      }
    }
  return true;
}

// The smoother's step back for the coordinated turn: the gain
// C = Pf F^T Pp^-1 with F at the filtered state, the heading's difference
// taken the short way round. A first detection (`f.start`) takes the
// second's smoothed state carried back to its time.
inline bool smooth_step_turn(const State& f, const State& next, double dt, double q, double qw,
                             State& out) {
  double F[5][5];
  if (f.start) {
    out = next;  // still a position only when `next` is one
    double c = 1, s = 0;
    turn_motion(next.x, -dt, out.x, F, c, s);
    double FP[5][5];
    turn_rows(F, next.P, FP);
    for (int i = 0; i < 5; ++i)
      for (int j = i; j < 5; ++j) {
        double v = 0;
        for (int k = 0; k < 5; ++k) v += FP[i][k] * F[j][k];
        out.P[i][j] = out.P[j][i] = v;
      }
    return true;
  }
  State p = f;
  double FP[5][5];
  predict_turn(p, dt, q, qw, F, FP);
  double L[5][5] = {};
  if (!cholesky<5>(p.P, L)) {
    out = f;
    return false;
  }
  // C^T = Pp^-1 (F Pf), column by column.
  double C[5][5];
  for (int j = 0; j < 5; ++j) {
    double y[5];
    for (int i = 0; i < 5; ++i) {
      double v = FP[i][j];
      for (int k = 0; k < i; ++k) v -= L[i][k] * y[k];
      y[i] = v / L[i][i];
    }
    for (int i = 5; i-- > 0;) {
      double v = y[i];
      for (int k = i + 1; k < 5; ++k) v -= L[k][i] * y[k];
      y[i] = v / L[i][i];
    }
    for (int i = 0; i < 5; ++i) C[j][i] = y[i];
  }
  double dx[5], dP[5][5];
  for (int i = 0; i < 5; ++i) dx[i] = next.x[i] - p.x[i];
  dx[3] = std::remainder(dx[3], 2 * 3.14159265358979323846);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) dP[i][j] = next.P[i][j] - p.P[i][j];
  out = f;
  for (int i = 0; i < 5; ++i) {
    double v = f.x[i];
    for (int k = 0; k < 5; ++k) v += C[i][k] * dx[k];
    out.x[i] = v;
  }
  double CdP[5][5];
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      double v = 0;
      for (int k = 0; k < 5; ++k) v += C[i][k] * dP[k][j];
      CdP[i][j] = v;
    }
  for (int i = 0; i < 5; ++i)
    for (int j = i; j < 5; ++j) {
      double v = 0;
      for (int k = 0; k < 5; ++k) v += CdP[i][k] * C[j][k];
      const double a = f.P[i][j] + v, b = f.P[j][i] + v;
      out.P[i][j] = out.P[j][i] = 0.5 * (a + b);
    }
  return true;
}

// The constant-velocity view of a turn state, (X, Y, VX, VY) with the
// velocity's covariance to first order, for the speed and heading columns.
inline State velocity_of_turn(const State& st) {
  const double v = st.x[2], c = std::cos(st.x[3]), s = std::sin(st.x[3]);
  // d(VX, VY) / d(X, Y, v, h).
  const double J[2][4] = {{0, 0, c, -v * s}, {0, 0, s, v * c}};
  State o{};
  o.x[0] = st.x[0];
  o.x[1] = st.x[1];
  o.x[2] = v * c;
  o.x[3] = v * s;
  o.P[0][0] = st.P[0][0];
  o.P[0][1] = o.P[1][0] = st.P[0][1];
  o.P[1][1] = st.P[1][1];
  for (int r = 0; r < 2; ++r) {
    for (int k = 0; k < 2; ++k) {
      double v2 = 0;  // position k with velocity r
      for (int l = 0; l < 4; ++l) v2 += J[r][l] * st.P[l][k];
      o.P[k][2 + r] = o.P[2 + r][k] = v2;
    }
    for (int r2 = 0; r2 < 2; ++r2) {
      double v2 = 0;
      for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l) v2 += J[r][k] * st.P[k][l] * J[r2][l];
      o.P[2 + r][2 + r2] = v2;
    }
  }
  return o;
}

}  // namespace groundcam::track_detail
