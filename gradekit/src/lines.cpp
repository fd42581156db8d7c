// Intercept, least-squares fit and intersection of plane lines.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include "failures.h"
#include "gradekit/gradekit.h"

namespace gradekit {
namespace {

// An empty span would count as finite here, but linear_regression calls this only after
// check_samples has rejected empty input.
bool all_finite(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(),
                     [](double v) { return std::isfinite(v); });
}

// Rejects what no line can be fitted to.
void check_samples(std::span<const double> x, std::span<const double> y) {
  // The order matters: the emptiness and length checks come first so that the x[0] and y[0] reads
  // in the later messages stay in bounds.
  if (x.empty()) detail::malformed("linear_regression: x is empty");
  if (y.empty()) detail::malformed("linear_regression: y is empty");
  if (x.size() != y.size()) {
    detail::malformed("linear_regression: x holds " + std::to_string(x.size()) +
                      " values but y holds " + std::to_string(y.size()));
  }
  if (x.size() == 1) {
    detail::malformed("linear_regression: a single point (" +
                      detail::num(x[0]) + ", " + detail::num(y[0]) +
                      ") defines no line");
  }
  // The comparison is exact, so x values that differ only in the last bit pass. A not-a-number
  // x[0] is unequal even to itself, so such samples pass too and propagate.
  if (std::all_of(x.begin(), x.end(), [&](double v) { return v == x[0]; })) {
    detail::malformed("linear_regression: all " + std::to_string(x.size()) +
                      " points share x = " + detail::num(x[0]) +
                      ", no line y = slope * x + intercept fits them");
  }
}

}  // namespace

// For example, slope 3 through (2, 7) gives 7 - 2 * 3 = 1.
double get_b(double x, double y, double k) { return y - (x * k); }

std::tuple<double, double, double> linear_regression(
    std::span<const double> x, std::span<const double> y) {
  check_samples(x, y);
  // From finite samples every intermediate value below must come out finite;
  // an infinite one means the double range was exceeded and the fit would be
  // silently wrong. Non-finite samples simply propagate.
  const bool finite = all_finite(x) && all_finite(y);
  // Each value is tested as soon as it is computed, because a later step such as infinity minus
  // infinity would turn it into a not-a-number that isinf does not catch.
  const auto keep_finite = [finite](double v, const char* what) {
    if (finite && std::isinf(v)) detail::out_of_range(what);
  };

  const std::size_t count = x.size();
  const double n = static_cast<double>(count);
  double sum_x = 0;
  double sum_y = 0;
  for (std::size_t i = 0; i < count; ++i) {
    sum_x += x[i];
    sum_y += y[i];
  }
  keep_finite(sum_x, "the sum of x");
  keep_finite(sum_y, "the sum of y");
  const double x_mean = sum_x / n;
  const double y_mean = sum_y / n;

  // Centred second moments, each divided by n.
  double sum_xx = 0;
  double sum_yy = 0;
  double sum_xy = 0;
  // A second pass is needed because the deviations depend on the finished means.
  for (std::size_t i = 0; i < count; ++i) {
    const double ex = x[i] - x_mean;
    const double ey = y[i] - y_mean;
    keep_finite(ex, "x[i] - mean of x");
    keep_finite(ey, "y[i] - mean of y");
    const double ex2 = ex * ex;
    const double ey2 = ey * ey;
    keep_finite(ex2, "(x[i] - mean of x)^2");
    keep_finite(ey2, "(y[i] - mean of y)^2");
    sum_xx += ex2;
    sum_yy += ey2;
    sum_xy += ex * ey;  // |ex * ey| <= max(ex^2, ey^2): finite
  }
  keep_finite(sum_xx, "the sum of (x[i] - mean of x)^2");
  keep_finite(sum_yy, "the sum of (y[i] - mean of y)^2");
  keep_finite(sum_xy, "the sum of (x[i] - mean of x) * (y[i] - mean of y)");
  // The divisor n cancels in both slope and r. For (0, 3), (1, 2), (2, 1) the means are 1 and 2
  // and the sums 2, 2 and -2, giving slope -1, intercept 3 and |r| 1.
  const double Sxx = sum_xx / n;
  const double Syy = sum_yy / n;
  const double Sxy = sum_xy / n;

  // The x values differ, so Sxx is 0 only when their spread underflows.
  if (Sxx == 0) {
    detail::division_by_zero(
        "slope = Sxy / Sxx: Sxx is 0, the spread of x underflows (x[0] = " +
        detail::num(x[0]) + ")");
  }
  double r_value = 0;
  if (Syy != 0) {
    const double product = Sxx * Syy;
    // Two finite moments can still overflow together, as 1e200 * 1e200 does; dividing by the
    // infinite root would then report r as 0.
    if (finite && std::isinf(product)) {
      detail::out_of_range("Sxx * Syy = " + detail::num(Sxx) + " * " +
                           detail::num(Syy));
    }
    // Neither factor is 0 here, yet the product can be: 1e-200 * 1e-200 underflows.
    if (product == 0) {
      detail::division_by_zero(
          "r = Sxy / sqrt(Sxx * Syy): Sxx * Syy underflows to 0 (" +
          detail::num(Sxx) + " * " + detail::num(Syy) + ")");
    }
    // Rounding can push the ratio slightly past 1 in magnitude, hence the clamp.
    r_value = std::clamp(Sxy / std::sqrt(product), -1.0, 1.0);
  }
  const double slope = Sxy / Sxx;
  // The fitted line passes through the point of means, which fixes the intercept once the slope is
  // known.
  const double intercept = y_mean - slope * x_mean;
  return {slope, intercept, std::fabs(r_value)};
}

namespace {

// The three values (A, B, C) of a general-form line.
std::span<const double, 3> line_values(std::span<const double> line,
                                       const char* name) {
  // This check must precede first<3>(), which requires at least three elements. The returned span
  // is a view of the caller's values, not a copy.
  if (line.size() != 3) {
    const std::string count = std::to_string(line.size());
    detail::malformed(
        std::string("find_intersection: ") + name +
        (line.size() > 3
             ? " has too many values (" + count + ")"
             : " has " + count + (line.size() == 1 ? " value" : " values")) +
        ", a line A * x + B * y + C = 0 takes exactly 3 (A, B, C)");
  }
  return line.first<3>();
}

}  // namespace

std::optional<std::pair<double, double>> find_intersection(
    std::span<const double> line1, std::span<const double> line2) {
  const auto l1 = line_values(line1, "line1");
  const double A1 = l1[0], B1 = l1[1], C1 = l1[2];
  const auto l2 = line_values(line2, "line2");
  const double A2 = l2[0], B2 = l2[1], C2 = l2[2];
  const double denominator = A1 * B2 - A2 * B1;
  // A not-a-number denominator is not equal to 0, so it yields a not-a-number point rather than
  // nullopt.
  if (denominator == 0)
    return std::nullopt;  // parallel or the same line; -0 too
  // For (1, -1, 0) and (1, 1, -2) the denominator is 2, x = (2 - 0) / 2 = 1 and y = (0 + 2) / 2 =
  // 1.
  const double x = (B1 * C2 - B2 * C1) / denominator;
  const double y = (A2 * C1 - A1 * C2) / denominator;
  return std::pair(x, y);
}

}  // namespace gradekit
