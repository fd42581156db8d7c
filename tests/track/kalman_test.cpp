// The coordinated turn's filter and smoother, as the tracker runs them
// (sparse Jacobian, L D L^T solve, pairs, cosines turned step by step),
// against the textbook extended Kalman filter and Rauch-Tung-Striebel
// smoother written densely: 5 x 5 products, the Kalman gain through the
// innovation's inverse, the smoother's gain through a Gauss-Jordan inverse
// of the predicted covariance, and the motion's Jacobian by central
// differences of the motion itself.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "track_kalman.h"

namespace {

using groundcam::track_detail::State;
using M5 = std::array<std::array<double, 5>, 5>;
using V5 = std::array<double, 5>;

// The motion over T: constant speed along a circle, the position moving
// along the chord of the arc, v T sin(a) / a in the direction h + a for the
// half-turn a = w T / 2 (the form that stays well-conditioned as w goes to
// 0, where the differences below would lose half their digits in
// v / w (sin(h + w T) - sin h)).
V5 motion(const V5& x, double T) {
  const double v = x[2], h = x[3], w = x[4], a = 0.5 * w * T;
  const double chord = a == 0 ? v * T : v * T * std::sin(a) / a;
  V5 o = x;
  o[0] += chord * std::cos(h + a);
  o[1] += chord * std::sin(h + a);
  o[3] = h + w * T;
  return o;
}

M5 jacobian(const V5& x, double T) {
  M5 F{};
  for (int j = 0; j < 5; ++j) {
    const double e = 1e-6 * std::max(1.0, std::fabs(x[j]));
    V5 a = x, b = x;
    a[j] -= e;
    b[j] += e;
    const V5 fa = motion(a, T), fb = motion(b, T);
    for (int i = 0; i < 5; ++i) F[i][j] = (fb[i] - fa[i]) / (2 * e);
  }
  return F;
}

M5 mul(const M5& A, const M5& B) {
  M5 C{};
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 5; ++k) C[i][j] += A[i][k] * B[k][j];
  return C;
}

M5 transpose(const M5& A) {
  M5 T{};
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) T[i][j] = A[j][i];
  return T;
}

M5 inverse(M5 A) {
  M5 I{};
  for (int i = 0; i < 5; ++i) I[i][i] = 1;
  for (int c = 0; c < 5; ++c) {
    int p = c;
    for (int r = c + 1; r < 5; ++r)
      if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
    std::swap(A[c], A[p]);
    std::swap(I[c], I[p]);
    const double d = A[c][c];
    for (int j = 0; j < 5; ++j) {
      A[c][j] /= d;
      I[c][j] /= d;
    }
    for (int r = 0; r < 5; ++r) {
      if (r == c) continue;
      const double f = A[r][c];
      for (int j = 0; j < 5; ++j) {
        A[r][j] -= f * A[c][j];
        I[r][j] -= f * I[c][j];
      }
    }
  }
  return I;
}

// The process noise: white acceleration along the motion (density q),
// white turn-rate change (density qw).
M5 noise(const V5& x, double T, double q, double qw) {
  const double c = std::cos(x[3]), s = std::sin(x[3]);
  M5 Q{};
  const double u[3] = {c, s, 0};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      if (i < 2 && j < 2) Q[i][j] = q * T * T * T / 3 * u[i] * u[j];
    }
  Q[0][2] = Q[2][0] = q * T * T / 2 * c;
  Q[1][2] = Q[2][1] = q * T * T / 2 * s;
  Q[2][2] = q * T;
  Q[3][3] = qw * T * T * T / 3;
  Q[3][4] = Q[4][3] = qw * T * T / 2;
  Q[4][4] = qw * T;
  return Q;
}

struct Dense {
  V5 x;
  M5 P;
};

Dense dense_of(const State& s) {
  Dense d;
  for (int i = 0; i < 5; ++i) {
    d.x[i] = s.x[i];
    for (int j = 0; j < 5; ++j) d.P[i][j] = s.P[i][j];
  }
  return d;
}

// One noisy arc (and a straight piece), position measurements only.
struct Case {
  const char* name;
  double speed, turn_rate;  // m/s, rad/s
  double sigma;             // m, on each coordinate
  int steps;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TurnFilter : public ::testing::TestWithParam<Case> {};

TEST_P(TurnFilter, MatchesTheTextbookFilterAndSmoother) {
  const Case c = GetParam();
  const double T = 1.0 / 30, q = 0.0625, qw = 0.01, r = c.sigma * c.sigma;
  const double R[3] = {r, 0.1 * r, 1.3 * r};
  std::mt19937_64 rng(7);
  std::normal_distribution<double> noise_px(0, c.sigma);
  std::vector<double> zx(c.steps), zy(c.steps);
  V5 truth = {3, -2, c.speed, 0.4, c.turn_rate};
  for (int k = 0; k < c.steps; ++k) {
    zx[k] = truth[0] + noise_px(rng);
    zy[k] = truth[1] + noise_px(rng);
    truth = motion(truth, T);
  }
  // The tracker's: the first detection a position, the motion from the
  // second, then predict and update.
  std::vector<State> filtered(c.steps);
  State s{};
  s.x[0] = zx[0];
  s.x[1] = zy[0];
  s.P[0][0] = R[0];
  s.P[0][1] = s.P[1][0] = R[1];
  s.P[1][1] = R[2];
  s.start = true;
  filtered[0] = s;
  ASSERT_TRUE(groundcam::track_detail::start_turn(s, T, zx[1], zy[1], R, 1.0));
  filtered[1] = s;
  for (int k = 2; k < c.steps; ++k) {
    const double h0 = s.x[3];
    groundcam::track_detail::predict_turn(s, T, q, qw);
    ASSERT_TRUE(groundcam::track_detail::update_turn(s, zx[k], zy[k], R[0], R[1], R[2]));
    groundcam::track_detail::turn_direction(s, h0);
    filtered[k] = s;
  }
  std::vector<groundcam::track_detail::TurnGain> gains(c.steps);
  std::vector<State> smoothed(c.steps);
  smoothed[c.steps - 1] = filtered[c.steps - 1];
  for (int k = 0; k + 1 < c.steps; ++k)
    groundcam::track_detail::turn_gain(filtered[k], T, q, qw, gains[k]);
  for (int k = c.steps - 1; k-- > 0;)
    groundcam::track_detail::smooth_step_turn(filtered[k], gains[k], smoothed[k + 1], T,
                                              smoothed[k]);

  // The textbook's, from the same second state.
  std::vector<Dense> f(c.steps), pred(c.steps);
  f[1] = dense_of(filtered[1]);
  for (int k = 2; k < c.steps; ++k) {
    const M5 F = jacobian(f[k - 1].x, T);
    Dense p{motion(f[k - 1].x, T), mul(mul(F, f[k - 1].P), transpose(F))};
    const M5 Q = noise(f[k - 1].x, T, q, qw);
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) p.P[i][j] += Q[i][j];
    pred[k] = p;
    const double S[2][2] = {{p.P[0][0] + R[0], p.P[0][1] + R[1]},
                            {p.P[1][0] + R[1], p.P[1][1] + R[2]}};
    const double det = S[0][0] * S[1][1] - S[0][1] * S[1][0];
    const double Si[2][2] = {{S[1][1] / det, -S[0][1] / det}, {-S[1][0] / det, S[0][0] / det}};
    double K[5][2];
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 2; ++j) K[i][j] = p.P[i][0] * Si[0][j] + p.P[i][1] * Si[1][j];
    const double n[2] = {zx[k] - p.x[0], zy[k] - p.x[1]};
    Dense u = p;
    for (int i = 0; i < 5; ++i) u.x[i] += K[i][0] * n[0] + K[i][1] * n[1];
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) u.P[i][j] -= K[i][0] * p.P[0][j] + K[i][1] * p.P[1][j];
    f[k] = u;
  }
  std::vector<Dense> sm(c.steps);
  sm[c.steps - 1] = f[c.steps - 1];
  for (int k = c.steps - 1; k-- > 1;) {
    const M5 F = jacobian(f[k].x, T);
    const M5 C = mul(mul(f[k].P, transpose(F)), inverse(pred[k + 1].P));
    Dense o = f[k];
    V5 dx;
    for (int i = 0; i < 5; ++i) dx[i] = sm[k + 1].x[i] - pred[k + 1].x[i];
    M5 dP;
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) dP[i][j] = sm[k + 1].P[i][j] - pred[k + 1].P[i][j];
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) o.x[i] += C[i][j] * dx[j];
    const M5 CdPC = mul(mul(C, dP), transpose(C));
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) o.P[i][j] += CdPC[i][j];
    sm[k] = o;
  }

  // The same to the differences' and the inverse's rounding: states to
  // 1e-7 of their scale, covariances to 1e-6 of their diagonal's; the kept
  // cosine and sine to 1e-12.
  const double scale[5] = {10, 10, c.speed, 1, 1};
  const auto expect_near = [&](const State& got, const Dense& want, const char* what, int k) {
    for (int i = 0; i < 5; ++i) {
      EXPECT_NEAR(got.x[i], want.x[i], 1e-7 * scale[i]) << what << " step " << k << " x" << i;
      for (int j = 0; j < 5; ++j) {
        const double tol = 1e-6 * std::sqrt(want.P[i][i] * want.P[j][j]);
        EXPECT_NEAR(got.P[i][j], want.P[i][j], tol) << what << " step " << k << " P" << i << j;
        EXPECT_EQ(got.P[i][j], got.P[j][i]) << what << " step " << k << ": not symmetric";
      }
    }
    EXPECT_NEAR(got.ch, std::cos(got.x[3]), 1e-12) << what << " step " << k;
    EXPECT_NEAR(got.sh, std::sin(got.x[3]), 1e-12) << what << " step " << k;
  };
  for (int k = 1; k < c.steps; ++k) {
    expect_near(filtered[k], f[k], "filtered", k);
    expect_near(smoothed[k], sm[k], "smoothed", k);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arcs, TurnFilter,
    ::testing::Values(Case{"bend", 10, 0.5, 0.05, 150}, Case{"tight_turn", 4, 2.0, 0.02, 150},
                      Case{"straight", 14, 0, 0.05, 150}, Case{"long_track", 8, 0.2, 0.05, 3000},
                      Case{"coarse", 6, -0.7, 0.5, 90}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
