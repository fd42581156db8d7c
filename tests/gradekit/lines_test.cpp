// Intercept, least-squares fit and intersection of plane lines.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gradekit/gradekit.h"

namespace {

using Points = std::vector<double>;

// Gives gradekit's get_b, linear_regression and find_intersection inputs whose answers are known
// and checks values, exception types and messages. Larger tables run as parameterised suites with
// one test per row, named after its what field; the small ones are looped over under SCOPED_TRACE,
// which names the failing row. Only the noisy fit works out its expected values, from plain sums
// in long double. Messages are compared whole for malformed arguments and by fragments, through
// contains, for samples whose sums leave the double range. The last tests pass the same numbers in
// different containers.
bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// ---- Intercept ---------------------------------------------------------------

TEST(Intercept, OfTheLineThroughThePoint) {
  struct {
    double x, y, k, b;
  } const cases[] = {
      {2, 7, 3, 1}, {5, 4, 0, 4}, {-1.5, 2, 4, 8}, {0, -3, 1e300, -3}, {0.5, 0.25, -0.5, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") slope " << c.k);
    // The intercept is y - k * x, as in 7 - 3 * 2 = 1. Equality is exact because no row needs
    // rounding; with x = 0 even the slope 1e300 contributes nothing.
    EXPECT_EQ(gradekit::get_b(c.x, c.y, c.k), c.b);
  }
}

// ---- Fit -----------------------------------------------------------------------

struct Fit {
  // A sample and its expected line. The field r is the size of the correlation without its sign,
  // so the falling line expects 1 and not -1.
  const char* what;
  Points x, y;
  double slope, intercept, r;
};

void PrintTo(const Fit& c, std::ostream* os) { *os << c.what; }

// Needs no set-up of its own; it ties the tests to the rows of Fit.
class ExactFit : public testing::TestWithParam<Fit> {};

// The third value is compared exactly: it is 1 on a line even where rounding
// makes Sxy / sqrt(Sxx * Syy) come out as +-1.0000000000000002.
TEST_P(ExactFit, GivesTheLineAndTheCorrelation) {
  const Fit& c = GetParam();
  const auto [slope, intercept, r] = gradekit::linear_regression(c.x, c.y);
  // The 1 + keeps an absolute bound of 1e-13 when the expected value is 0, where a purely relative
  // one would allow no error at all.
  EXPECT_NEAR(slope, c.slope, 1e-13 * (1 + std::fabs(c.slope)));
  EXPECT_NEAR(intercept, c.intercept, 1e-13 * (1 + std::fabs(c.intercept)));
  EXPECT_EQ(r, c.r);
}

// With constant y the correlation formula would be 0 / 0, and the expected answer is 0. In the
// uncorrelated row the four products of the deviations are all 0, so slope and correlation vanish
// although both x and y vary. The rows named for rounding write the slope as a quotient, 1.3 /
// 0.3, because it has no short decimal form.
INSTANTIATE_TEST_SUITE_P(
    Table, ExactFit,
    testing::Values(Fit{"falling", {0, 1, 2}, {3, 2, 1}, -1, 3, 1},
                    Fit{"rising", {-2, 0, 1, 5}, {-3, 1, 3, 11}, 2, 1, 1},
                    Fit{"constant_y", {1, 2, 4}, {5, 5, 5}, 0, 5, 0},
                    Fit{"two_points", {0, 4}, {1, -1}, -0.5, 1, 1},
                    Fit{"two_points_rounding_above_1",
                        {1.3, 1.6},
                        {2.0, 3.3},
                        1.3 / 0.3,
                        2.0 - 1.3 / 0.3 * 1.3,
                        1},
                    Fit{"two_points_rounding_below_minus_1",
                        {1.3, 1.6},
                        {2.0, 1.9},
                        -0.1 / 0.3,
                        2.0 + 0.1 / 0.3 * 1.3,
                        1},
                    Fit{"two_points_same_y", {0, 10}, {4, 4}, 0, 4, 0},
                    Fit{"uncorrelated", {-1, 0, 1, 0}, {0, 1, 0, -1}, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.what); });

// A noisy sample against the textbook sums in long double:
// slope = (n Sxy - Sx Sy) / (n Sxx - Sx^2), r = (n Sxy - Sx Sy) /
// sqrt((n Sxx - Sx^2) (n Syy - Sy^2)).
TEST(NoisyFit, AgreesWithTheClosedFormInLongDouble) {
  struct {
    int n;
    double slope, intercept, noise, x0, step;
  } const cases[] = {
      {50, 0.7, -2, 0.3, 0, 0.5},
      {200, -3.25, 1e3, 5, -40, 0.4},
      {7, 1e-3, 0.5, 1e-3, 1e4, 1.5},
      {30, 0, 2, 1, -3, 0.2},
  };
  // The fixed seed gives the same noise on every run. One engine serves all rows in turn, so a row
  // added or resized changes the noise of the rows after it.
  std::mt19937_64 engine(20261222);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " points about slope " << c.slope);
    Points x, y;
    for (int i = 0; i < c.n; ++i) {
      // A uniform number in [-0.5, 0.5) from the engine's bits, the same on
      // every standard library.
      const double u = static_cast<double>(engine() >> 11) * 0x1p-53 - 0.5;
      x.push_back(c.x0 + c.step * i);
      y.push_back(c.slope * x.back() + c.intercept + c.noise * u);
    }
    // These raw sums lose digits when subtracted, hence the wider type. In the row of seven points
    // from 1e4 on, n * sxx and sx * sx are both about 4.9e9 and differ by just 441.
    long double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int i = 0; i < c.n; ++i) {
      sx += x[i];
      sy += y[i];
      // The cast comes before the product; without it the product would be rounded to double first
      // and the wider sum would gain little.
      sxx += static_cast<long double>(x[i]) * x[i];
      syy += static_cast<long double>(y[i]) * y[i];
      sxy += static_cast<long double>(x[i]) * y[i];
    }
    const long double n = c.n;
    const long double cov = n * sxy - sx * sy;
    const long double var_x = n * sxx - sx * sx;
    const long double var_y = n * syy - sy * sy;
    const long double want_slope = cov / var_x;
    const long double want_intercept = (sy - want_slope * sx) / n;
    // The sign is dropped because linear_regression returns the correlation as a magnitude, which
    // the check for r >= 0 below also demands.
    const long double want_r = std::fabs(cov / std::sqrt(var_x * var_y));

    const auto [slope, intercept, r] = gradekit::linear_regression(x, y);
    // The added 1e-12 serves the row of slope 0, whose relative part is 0.
    EXPECT_NEAR(slope, static_cast<double>(want_slope), 1e-9 * std::fabs(c.slope) + 1e-12);
    // An error in the slope moves the intercept in proportion to the distance of the points from x
    // = 0, so x0 enters the bound.
    EXPECT_NEAR(intercept, static_cast<double>(want_intercept),
                1e-9 * (std::fabs(c.intercept) + std::fabs(c.x0)));
    EXPECT_NEAR(r, static_cast<double>(want_r), 1e-9);
    EXPECT_GE(r, 0);
  }
}

// Input that linear_regression must turn down, with the whole text of its error.
struct Rejected {
  const char* what;
  Points x, y;
  const char* message;  // what the error says
};

void PrintTo(const Rejected& c, std::ostream* os) { *os << c.what; }

class RejectedFit : public testing::TestWithParam<Rejected> {};

TEST_P(RejectedFit, SaysWhy) {
  const Rejected& c = GetParam();
  // Caught by hand because the text is compared in full; an exception of another type escapes and
  // fails the test by itself.
  try {
    gradekit::linear_regression(c.x, c.y);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

// The rows also fix the order of the checks: with both samples empty x is named, and an empty
// sample is reported as empty rather than as a difference in length. Two equal points count as
// sharing x, not as a single point.
INSTANTIATE_TEST_SUITE_P(
    Table, RejectedFit,
    testing::Values(
        Rejected{"x_empty", {}, {1}, "linear_regression: x is empty"},
        Rejected{"y_empty", {1}, {}, "linear_regression: y is empty"},
        Rejected{"both_empty", {}, {}, "linear_regression: x is empty"},
        Rejected{"unequal", {1, 2, 3}, {1, 2}, "linear_regression: x holds 3 values but y holds 2"},
        Rejected{
            "single_point", {1}, {2}, "linear_regression: a single point (1, 2) defines no line"},
        Rejected{"same_x",
                 {2, 2, 2},
                 {1, 2, 3},
                 "linear_regression: all 3 points share x = 2, no line y = slope * x + "
                 "intercept fits them"},
        Rejected{"two_same_points",
                 {-0.5, -0.5},
                 {1, 1},
                 "linear_regression: all 2 points share x = -0.5, no line y = slope * x + "
                 "intercept fits them"}),
    [](const auto& info) { return std::string(info.param.what); });

// Samples that pass the checks but whose moments leave the double range.
TEST(DegenerateFit, MomentsOutsideTheDoubleRangeAreErrors) {
  // How the rows get out of range: 1e-170 squared is far below the smallest double and becomes 0.
  // With 1e-160 each sum of squares is still above 0, but their product is not. At the other end
  // 1e308 + 1e308 exceeds the largest double, about 1.8e308, and with 1e150 the two sums fit while
  // their product does not.
  struct {
    const char* what;
    Points x, y;
    bool overflow;  // std::overflow_error, else std::domain_error
    const char* mentions;
  } const cases[] = {
      {"spread of x underflows", {0, 1e-170}, {0, 1}, false, "Sxx is 0"},
      {"Sxx * Syy underflows", {0, 1e-160}, {0, 1e-160}, false, "Sxx * Syy underflows"},
      {"square of a deviation", {0, 1e200}, {0, 1}, true, "(x[i] - mean of x)^2"},
      {"sum of x", {1e308, 1e308, 0}, {0, 1, 2}, true, "the sum of x"},
      {"Sxx * Syy", {0, 1e150}, {0, 1e150}, true, "Sxx * Syy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      gradekit::linear_regression(c.x, c.y);
      ADD_FAILURE() << "no error";
    } catch (const std::overflow_error& e) {
      EXPECT_TRUE(c.overflow) << e.what();
      EXPECT_TRUE(contains(e.what(), c.mentions)) << e.what();
    } catch (const std::domain_error& e) {
      EXPECT_FALSE(c.overflow) << e.what();
      EXPECT_TRUE(contains(e.what(), "division by zero: ")) << e.what();
      EXPECT_TRUE(contains(e.what(), c.mentions)) << e.what();
    }
  }
}

TEST(DegenerateFit, NonFiniteSamplesAreNotRejected) {
  // A NaN in the sample is no error: it must come out as NaN in all three results.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto [slope, intercept, r] =
      gradekit::linear_regression(Points{0, 1, 2}, Points{1, nan, 3});
  EXPECT_TRUE(std::isnan(slope));
  EXPECT_TRUE(std::isnan(intercept));
  EXPECT_TRUE(std::isnan(r));
}

// ---- Intersection ----------------------------------------------------------------

struct Meeting {
  // Each line is A, B, C of A * x + B * y + C = 0; point is empty when the lines have no single
  // common point, whether parallel or the same.
  const char* what;
  Points line1, line2;
  std::optional<std::pair<double, double>> point;
};

void PrintTo(const Meeting& c, std::ostream* os) { *os << c.what; }

class Intersection : public testing::TestWithParam<Meeting> {};

TEST_P(Intersection, GivesThePointOrNone) {
  const Meeting& c = GetParam();
  // No tolerance, so a new row needs a point that comes out exact. For the general row, 2 * 3 + 3
  // * 2 - 12 = 0 and 3 - 2 - 1 = 0.
  EXPECT_EQ(gradekit::find_intersection(c.line1, c.line2), c.point);
}

// The gap between 1 and the next double, 2^-52. In the nearly parallel row, subtracting the first
// line from the second leaves kEps * y = 1, hence y = 2^52 and x = 2 - y.
constexpr double kEps = std::numeric_limits<double>::epsilon();

INSTANTIATE_TEST_SUITE_P(
    Table, Intersection,
    testing::Values(
        Meeting{"diagonals", {1, -1, 0}, {1, 1, -2}, std::pair(1.0, 1.0)},
        Meeting{"fraction_of_integers", {1, 0, -1}, {0, 2, -1}, std::pair(1.0, 0.5)},
        // x - 3 = 0 is the line x = 3: the sign of C counts.
        Meeting{"sign_of_c", {1, 0, -3}, {0, 1, 0}, std::pair(3.0, 0.0)},
        Meeting{"general", {2, 3, -12}, {1, -1, -1}, std::pair(3.0, 2.0)},
        Meeting{"order_of_the_lines", {1, -1, -1}, {2, 3, -12}, std::pair(3.0, 2.0)},
        Meeting{"parallel", {1, 1, 0}, {2, 2, 5}, std::nullopt},
        Meeting{"same_line", {1, 2, 3}, {1, 2, 3}, std::nullopt},
        Meeting{"same_line_scaled", {1, 2, 3}, {-2, -4, -6}, std::nullopt},
        // -0 * 1 - 0 * 1 is -0, which counts as 0.
        Meeting{"negative_zero_denominator", {-0.0, 1, 2}, {0, 1, 3}, std::nullopt},
        Meeting{"no_lines_at_all", {0, 0, 1}, {0, 0, 2}, std::nullopt},
        // The denominator is epsilon: the lines meet 2^52 away, exactly at
        // (2 - 2^52, 2^52).
        Meeting{"nearly_parallel", {1, 1, -2}, {1, 1 + kEps, -3}, std::pair(2 - 0x1p52, 0x1p52)}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Intersection, LinesOfTheWrongSizeSayHowManyValuesTheyHold) {
  // The wording depends on the count: "1 value" in the singular, "too many values" above three.
  // When both lines are wrong, as in the last row, line1 is the one named.
  struct {
    Points line1, line2;
    const char* message;
  } const cases[] = {
      {{1, 2},
       {1, 2, 3},
       "find_intersection: line1 has 2 values, a line A * x + B * y + C = 0 takes exactly 3 "
       "(A, B, C)"},
      {{1, 2, 3, 4},
       {1, 2, 3},
       "find_intersection: line1 has too many values (4), a line A * x + B * y + C = 0 "
       "takes exactly 3 (A, B, C)"},
      {{1, 2, 3},
       {},
       "find_intersection: line2 has 0 values, a line A * x + B * y + C = 0 takes exactly 3 "
       "(A, B, C)"},
      {{1, 2, 3},
       {7},
       "find_intersection: line2 has 1 value, a line A * x + B * y + C = 0 takes exactly 3 "
       "(A, B, C)"},
      {{},
       {1, 2, 3, 4, 5},
       "find_intersection: line1 has 0 values, a line A * x + B * y + C = 0 takes exactly 3 "
       "(A, B, C)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      gradekit::find_intersection(c.line1, c.line2);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Brace lists of the wrong length compile and are refused at run time like vectors.
  EXPECT_THROW(gradekit::find_intersection({1, 2}, {3, 4, 5}), std::invalid_argument);
  EXPECT_THROW(gradekit::find_intersection({1, 2, 3}, {3, 4, 5, 6}), std::invalid_argument);
}

// ---- Ways of passing sequences -------------------------------------------------

// Brace lists, C arrays, std::array, std::vector and spans, also mixed, are
// all taken as they are and give the same result.
TEST(Sequences, AnyFormOfThreeNumbersIsALine) {
  // The lines are x = 1 and 2 * y = 1, so they meet at (1, 0.5), which a double holds exactly.
  const std::pair<double, double> want(1.0, 0.5);
  const double c1[] = {1, 0, -1};
  const double c2[3] = {0, 2, -1};
  const std::array<double, 3> a1 = {1, 0, -1};
  const std::array<double, 3> a2 = {0, 2, -1};
  const std::vector<double> v1 = {1, 0, -1};
  const std::vector<double> v2 = {0, 2, -1};
  // s1 carries its length at run time and s2 below has it in its type; both must be accepted.
  const std::span<const double> s1 = v1;
  const std::span<const double, 3> s2(c2);
  // Whole numbers in braces here and doubles on the next line: both must convert without a cast at
  // the call.
  EXPECT_EQ(gradekit::find_intersection({1, 0, -1}, {0, 2, -1}), want);
  EXPECT_EQ(gradekit::find_intersection({1.0, 0.0, -1.0}, {0.0, 2.0, -1.0}), want);
  EXPECT_EQ(gradekit::find_intersection(c1, c2), want);
  EXPECT_EQ(gradekit::find_intersection(a1, a2), want);
  EXPECT_EQ(gradekit::find_intersection(v1, v2), want);
  EXPECT_EQ(gradekit::find_intersection(s1, s2), want);
  EXPECT_EQ(gradekit::find_intersection(v1, {0, 2, -1}), want);
  EXPECT_EQ(gradekit::find_intersection({1, 0, -1}, a2), want);
  EXPECT_EQ(gradekit::find_intersection(c1, v2), want);
  EXPECT_EQ(gradekit::find_intersection(a1, s2), want);
}

TEST(Sequences, AnyFormOfSamplesCanBeFitted) {
  // The points of the falling row above, here with all three results compared exactly.
  const std::tuple<double, double, double> want(-1.0, 3.0, 1.0);
  const double cx[] = {0, 1, 2};
  const double cy[] = {3, 2, 1};
  const std::array<double, 3> ax = {0, 1, 2};
  const std::array<double, 3> ay = {3, 2, 1};
  const std::vector<double> vx = {0, 1, 2};
  const std::vector<double> vy = {3, 2, 1};
  EXPECT_EQ(gradekit::linear_regression({0, 1, 2}, {3, 2, 1}), want);
  EXPECT_EQ(gradekit::linear_regression(cx, cy), want);
  EXPECT_EQ(gradekit::linear_regression(ax, ay), want);
  EXPECT_EQ(gradekit::linear_regression(vx, vy), want);
  EXPECT_EQ(gradekit::linear_regression(vx, ay), want);
  EXPECT_EQ(gradekit::linear_regression(cx, {3, 2, 1}), want);
  EXPECT_EQ(gradekit::linear_regression({0, 1, 2}, vy), want);
  // Lists of unequal length can be written in a call and must be refused at run time.
  EXPECT_THROW(gradekit::linear_regression({0, 1, 2}, {3, 2}), std::invalid_argument);
}

}  // namespace
