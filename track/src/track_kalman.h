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
  // The coordinated-turn model: cos and sin of the direction x[3].
  double ch = 1, sh = 0;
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

// The coordinated turn's Jacobian F: the identity but for the position's
// rows, which gain the speed's, direction's and turn rate's (p[r][0..2]),
// and the direction's, which gains T times the turn rate's (hw = T).
struct TurnJacobian {
  double p[2][3];
  double hw;
};

// The state carried over T, the Jacobian F of that motion, and cos h, sin h
// of the state's direction (c, s: given when `known`, computed otherwise).
// One sine and cosine per step at most: the half-turn a = w T / 2 of a
// frame is small, its sine, cosine and sinc come from their series (to a^8
// and beyond, below 1e-19 for |a| < 0.05).
inline void turn_motion(const double (&x)[5], double T, double (&out)[5], TurnJacobian& F,
                        double& ch, double& sh, bool known = false) {
  const double v = x[2], h = x[3], w = x[4], a = 0.5 * w * T;
  double sc = 1, dsc = 0, sa = 0, ca = 1;  // sinc(a), its derivative, sin a, cos a
  if (std::fabs(a) < 0.05) {
    // The series' coefficients as products (a division costs a dozen
    // multiplications' time).
    const double a2 = a * a;
    sc = 1 - a2 * (1.0 / 6) * (1 - a2 * (1.0 / 20) * (1 - a2 * (1.0 / 42) * (1 - a2 * (1.0 / 72))));
    dsc = -a * (1.0 / 3) * (1 - a2 * (1.0 / 10) * (1 - a2 * (1.0 / 28) * (1 - a2 * (1.0 / 54))));
    sa = a * sc;
    ca = 1 - a2 * 0.5 * (1 - a2 * (1.0 / 12) * (1 - a2 * (1.0 / 30) * (1 - a2 * (1.0 / 56))));
  } else {
    sa = std::sin(a);
    ca = std::cos(a);
    sc = sa / a;
    dsc = (a * ca - sa) / (a * a);
  }
  if (!known) {
    ch = std::cos(h);
    sh = std::sin(h);
  }
  // The chord's direction h + a.
  const double c = ch * ca - sh * sa, s = sh * ca + ch * sa;
  for (int i = 0; i < 5; ++i) out[i] = x[i];
  out[0] += v * T * sc * c;
  out[1] += v * T * sc * s;
  out[3] = h + w * T;
  F.p[0][0] = T * sc * c;
  F.p[1][0] = T * sc * s;
  F.p[0][1] = -v * T * sc * s;
  F.p[1][1] = v * T * sc * c;
  F.p[0][2] = 0.5 * v * T * T * (dsc * c - sc * s);
  F.p[1][2] = 0.5 * v * T * T * (dsc * s + sc * c);
  F.hw = T;
}

// F M for the motion's Jacobian F (M symmetric or not): rows 0, 1 gain the
// speed's, direction's and turn rate's rows, row 3 T times row 4.
inline void turn_rows(const TurnJacobian& F, const double (&M)[5][5], double (&out)[5][5]) {
  for (int j = 0; j < 5; ++j) {
    for (int i = 0; i < 5; ++i) out[i][j] = M[i][j];
    for (int r = 0; r < 2; ++r)
      out[r][j] += F.p[r][0] * M[2][j] + F.p[r][1] * M[3][j] + F.p[r][2] * M[4][j];
    out[3][j] += F.hw * M[4][j];
  }
}

// (F M) F^T from FM = F M, symmetric: its upper triangle, mirrored.
inline void turn_columns(const TurnJacobian& F, const double (&FM)[5][5], double (&out)[5][5]) {
  for (int i = 0; i < 5; ++i)
    for (int j = i; j < 5; ++j) {
      double v = FM[i][j];
      if (j < 2) v += F.p[j][0] * FM[i][2] + F.p[j][1] * FM[i][3] + F.p[j][2] * FM[i][4];
      if (j == 3) v += F.hw * FM[i][4];
      out[i][j] = v;
    }
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < i; ++j) out[i][j] = out[j][i];
}

// The process noise over T added to P: acceleration along the motion (its
// direction c, s) moves the position along it and changes the speed; the
// turn rate's noise moves the direction and the turn rate.
inline void add_turn_noise(double (&P)[5][5], double T, double q, double qw, double c,
                           double s) {
  const double T2 = T * T, p = q * T2 * T * (1.0 / 3), pv = q * T2 * 0.5;
  P[0][0] += p * c * c;
  P[0][1] += p * c * s;
  P[1][0] += p * c * s;
  P[1][1] += p * s * s;
  P[0][2] += pv * c;
  P[2][0] += pv * c;
  P[1][2] += pv * s;
  P[2][1] += pv * s;
  P[2][2] += q * T;
  P[3][3] += qw * T2 * T * (1.0 / 3);
  P[3][4] += qw * T2 * 0.5;
  P[4][3] += qw * T2 * 0.5;
  P[4][4] += qw * T;
}

// The direction's cosine and sine, kept with a turn state: the next
// prediction and the smoother's step from it both need them.
inline void keep_direction(State& st) {
  st.ch = std::cos(st.x[3]);
  st.sh = std::sin(st.x[3]);
}

// The same, for a state whose ch, sh are still those of its direction
// before a step, h0: turned by the step's small change d = h - h0 (the
// series of its sine and cosine, to d^8, below 1e-17 for |d| < 0.05), one
// sine and cosine otherwise. Each step adds an error of a few units in the
// last place, a thousand steps below 1e-12 rad.
inline void turn_direction(State& st, double h0) {
  const double d = st.x[3] - h0;
  if (!(std::fabs(d) < 0.05)) {
    keep_direction(st);
    return;
  }
  const double d2 = d * d;
  const double sd = d * (1 - d2 * (1.0 / 6) * (1 - d2 * (1.0 / 20) * (1 - d2 * (1.0 / 42))));
  const double cd =
      1 - d2 * 0.5 * (1 - d2 * (1.0 / 12) * (1 - d2 * (1.0 / 30) * (1 - d2 * (1.0 / 56))));
  const double c = st.ch, s = st.sh;
  st.ch = c * cd - s * sd;
  st.sh = s * cd + c * sd;
}

// The filter's prediction over T: x <- its motion, P <- F P F^T + Q (P
// kept exactly symmetric). Uses the state's kept cos h, sin h and leaves
// them (turn_direction).
inline void predict_turn(State& st, double T, double q, double qw) {
  double nx[5], c = st.ch, s = st.sh;
  TurnJacobian F;
  turn_motion(st.x, T, nx, F, c, s, true);
  for (int i = 0; i < 5; ++i) st.x[i] = nx[i];
  double FP[5][5];
  turn_rows(F, st.P, FP);
  turn_columns(F, FP, st.P);
  add_turn_noise(st.P, T, q, qw, c, s);
}

// The measurement z of the position with covariance R (xx, xy, yy) for the
// turn state: P stays exactly symmetric (its upper triangle, mirrored); the
// direction's cosine and sine are left as they were (turn_direction). False (the state unchanged)
// when the innovation's covariance is not positive definite.
inline bool update_turn(State& st, double zx, double zy, double rxx, double rxy, double ryy) {
  auto& P = st.P;
  const double sxx = P[0][0] + rxx, sxy = P[0][1] + rxy, syy = P[1][1] + ryy;
  const double det = sxx * syy - sxy * sxy;
  if (!(det > 0) || !std::isfinite(det)) return false;
  const double inv = 1 / det;
  const double ixx = syy * inv, ixy = -sxy * inv, iyy = sxx * inv;
  double K[5][2];
  for (int i = 0; i < 5; ++i) {
    K[i][0] = P[i][0] * ixx + P[i][1] * ixy;
    K[i][1] = P[i][0] * ixy + P[i][1] * iyy;
  }
  const double nx = zx - st.x[0], ny = zy - st.x[1];
  for (int i = 0; i < 5; ++i) st.x[i] += K[i][0] * nx + K[i][1] * ny;
  double top[2][5];
  for (int j = 0; j < 5; ++j) {
    top[0][j] = P[0][j];
    top[1][j] = P[1][j];
  }
  for (int i = 0; i < 5; ++i)
    for (int j = i; j < 5; ++j) P[i][j] -= K[i][0] * top[0][j] + K[i][1] * top[1][j];
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < i; ++j) P[i][j] = P[j][i];
  return true;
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
  keep_direction(n);
  st = n;
  return true;
}

// The smoother's gain for the coordinated turn at one step, from the
// filtered state alone: the prediction x_p, P_p over dt as the filter made
// it (F at the filtered state), and Y = C^T = P_p^-1 F P_f, C = P_f F^T
// P_p^-1 the Rauch-Tung-Striebel gain. P_p, symmetric positive definite,
// is factored as L D L^T (L unit lower triangular; no square roots, one
// division per pivot) and Y solved for all five columns at once. The gains
// of a run depend on no smoothed state, so they are formed in a pass of
// their own, whose steps the processor overlaps (each is a chain of
// dependent divisions), before the backward pass that needs them in turn.
// Two doubles as one value of the processor's vector registers (a GCC
// extension): the smoother's row operations on pairs, element by element
// the same operations in the same order as scalar code.
typedef double Pair __attribute__((vector_size(16)));

struct TurnGain {
  double xp[5];
  double Pp[5][5];
  Pair Y[5][3];  // rows of three pairs, the sixth value zero
  bool ok;         // false: P_p not positive definite, or a first detection
};

inline void turn_gain(const State& f, double dt, double q, double qw, TurnGain& g) {
  g.ok = false;
  if (f.start) return;
  TurnJacobian F;
  double FP[5][5];
  double c = f.ch, s = f.sh;
  turn_motion(f.x, dt, g.xp, F, c, s, true);
  turn_rows(F, f.P, FP);
  turn_columns(F, FP, g.Pp);
  add_turn_noise(g.Pp, dt, q, qw, c, s);
  const auto& Pp = g.Pp;
  // L D L^T = Pp: W[i][k] = L[i][k] D[k] below the diagonal.
  double L[5][5], W[5][5], Dinv[5];
#pragma GCC unroll 5
  for (int j = 0; j < 5; ++j) {
    double d = Pp[j][j];
#pragma GCC unroll 5
    for (int k = 0; k < j; ++k) d -= W[j][k] * L[j][k];
    if (!(d > 0) || !std::isfinite(d)) return;
    Dinv[j] = 1 / d;
#pragma GCC unroll 5
    for (int i = j + 1; i < 5; ++i) {
      double v = Pp[i][j];
#pragma GCC unroll 5
      for (int k = 0; k < j; ++k) v -= W[i][k] * L[j][k];
      W[i][j] = v;
      L[i][j] = v * Dinv[j];
    }
  }
  // Forward (L), the pivots, backward (L^T): row operations on rows of
  // three pairs (the sixth value zero).
  auto& Yv = g.Y;
  for (int i = 0; i < 5; ++i) {
    Yv[i][0] = Pair{FP[i][0], FP[i][1]};
    Yv[i][1] = Pair{FP[i][2], FP[i][3]};
    Yv[i][2] = Pair{FP[i][4], 0};
    for (int k = 0; k < i; ++k)
      for (int j = 0; j < 3; ++j) Yv[i][j] -= L[i][k] * Yv[k][j];
  }
  for (int i = 4; i >= 0; --i) {
    for (int j = 0; j < 3; ++j) Yv[i][j] *= Dinv[i];
    for (int k = i + 1; k < 5; ++k)
      for (int j = 0; j < 3; ++j) Yv[i][j] -= L[k][i] * Yv[k][j];
  }
  g.ok = true;
}

// The smoother's step back for the coordinated turn: the smoothed state of
// step k from its filtered state `f`, its gain `g` (turn_gain over the dt
// to step k + 1) and the smoothed state `next` of step k + 1, the
// heading's difference taken the short way round. A first detection
// (`f.start`) takes the second's smoothed state carried back to its time.
// False (the filtered state kept) when the gain could not be formed.
inline bool smooth_step_turn(const State& f, const TurnGain& g, const State& next, double dt,
                             State& out) {
  if (f.start) {
    TurnJacobian F;
    double FP[5][5];
    out = next;  // still a position only when `next` is one
    double c = 1, s = 0;
    turn_motion(next.x, -dt, out.x, F, c, s);
    turn_rows(F, next.P, FP);
    turn_columns(F, FP, out.P);
    keep_direction(out);
    return true;
  }
  if (!g.ok) {
    out = f;
    return false;
  }
  const auto& Y = g.Y;
  double dx[5];
  for (int i = 0; i < 5; ++i) dx[i] = next.x[i] - g.xp[i];
  const double pi = 3.14159265358979323846;
  if (!(std::fabs(dx[3]) <= pi)) dx[3] = std::remainder(dx[3], 2 * pi);
  out.start = false;
  Pair xs[3] = {Pair{f.x[0], f.x[1]}, Pair{f.x[2], f.x[3]}, Pair{f.x[4], 0}};
  for (int k = 0; k < 5; ++k)
    for (int j = 0; j < 3; ++j) xs[j] += dx[k] * Y[k][j];
  for (int i = 0; i < 5; ++i) out.x[i] = xs[i / 2][i % 2];
  Pair M[5][3];
  for (int k = 0; k < 5; ++k) {
    for (int j = 0; j < 3; ++j) M[k][j] = Pair{0, 0};
    for (int l = 0; l < 5; ++l) {
      const double d = next.P[k][l] - g.Pp[k][l];
      for (int j = 0; j < 3; ++j) M[k][j] += d * Y[l][j];
    }
  }
  for (int i = 0; i < 5; ++i) {
    Pair row[3] = {Pair{f.P[i][0], f.P[i][1]}, Pair{f.P[i][2], f.P[i][3]}, Pair{f.P[i][4], 0}};
    const int from = i / 2;
    for (int k = 0; k < 5; ++k) {
      const double y = Y[k][i / 2][i % 2];
      for (int j = from; j < 3; ++j) row[j] += y * M[k][j];
    }
    for (int j = i; j < 5; ++j) out.P[i][j] = out.P[j][i] = row[j / 2][j % 2];
  }
  // The smoothed direction's cosine and sine: the filtered one's turned.
  out.ch = f.ch;
  out.sh = f.sh;
  turn_direction(out, f.x[3]);
  return true;
}

// A state's position and velocity (X, Y, VX, VY) with the velocity's
// covariance (xx, xy, yy), for the speed and heading columns.
struct Motion {
  double x, y, vx, vy, vxx, vxy, vyy;
};

// The constant-velocity model's.
inline Motion motion_of(const State& st) {
  return {st.x[0], st.x[1], st.x[2], st.x[3], st.P[2][2], st.P[2][3], st.P[3][3]};
}

// The coordinated turn's, to first order: (VX, VY) = v (cos h, sin h), its
// derivative by (v, h) J = [c, -v s; s, v c], the covariance J P J^T.
inline Motion motion_of_turn(const State& st) {
  const double v = st.x[2], c = st.ch, s = st.sh;
  const auto& P = st.P;
  const double a = c * P[2][2] - v * s * P[3][2], b = c * P[2][3] - v * s * P[3][3];
  const double e = s * P[2][2] + v * c * P[3][2], g = s * P[2][3] + v * c * P[3][3];
  return {st.x[0], st.x[1], v * c, v * s, a * c - b * v * s, a * s + b * v * c,
          e * s + g * v * c};
}

}  // namespace groundcam::track_detail
