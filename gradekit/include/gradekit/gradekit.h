// gradekit: straight lines in the image of the groundcam camera.
//
// Conventions (those of <groundcam/groundcam.h>)
//   Pixel frame   (x, y) in pixels, the pixel frame of <groundcam/camera.h>'s
//                 Conventions: x grows to the right, y UPWARD. No operation
//                 here depends on the frame's size: any real pixel is
//                 accepted.
//   Image plane   the pixel frame scaled by the pixel pitch (dx, dy): x to
//                 the right, y upward, in the unit of f.
//   Ground frame  (Xw, Yw), origin O directly below the camera, +Yw a quarter
//                 turn counterclockwise from +Xw seen from above; the ground
//                 direction of the optical axis is (cos gamma, -sin gamma).
//   Angles        radians. From the tilt angles alpha, beta:
//                   gamma = atan(1 / (tan(alpha) * tan(beta)))   bearing
//                   seta  = atan(1 / sqrt(tan(beta)^2 + 1 / tan(alpha)^2))
//                           depression of the optical axis below horizontal
//   Lines         slope-intercept y = k * x + b, or general form
//                 A * x + B * y + C = 0 given as the three values (A, B, C).
//
// Loading: loading this library loads groundcam first (which reads the camera
// parameters), then makes its own default-constructed Model and copies its
// two angles. If a load fails the process prints one line "<library>: cannot
// load the camera parameters: ..." on standard error and exits with status
// 78; no operation ever runs on invented values.
//
// Failures: nothing is caught and no partial result is produced. A division
// by an exact zero throws std::domain_error naming the quantity; a value
// beyond the double range throws std::overflow_error; a malformed argument
// throws std::invalid_argument saying what is wrong with it.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "gradekit/export.h"
#include "model/model.h"

namespace gradekit {

// ---- Loaded values ---------------------------------------------------------
// Set once when the library is loaded; kept for callers, read by no operation
// of this library (the slope operations take their angles as arguments).
extern GRADEKIT_EXPORT const Model model;
extern GRADEKIT_EXPORT const double alpha;  // model.alpha
extern GRADEKIT_EXPORT const double beta;   // model.beta

// ---- Projected slope -------------------------------------------------------
// The slope k, in the image plane, of the image of the ground line that runs
// from O through the ground point (Xw, Yw), for the tilt angles given (never
// the loaded ones). Geometrically k = cot(epsilon) / sin(seta), with epsilon
// the bearing of the point right of the axis direction; in pixels the slope is
// k * dx / dy. The image line passes through the pixel of the point and
// through the image of O, pixel (u0, v0 - f / (dy * tan(seta))). k depends
// only on the direction of the point from O, not on its distance, H, f or the
// principal point. A point on the axis line (no offset across the axis) gives
// tan(pi / 2) = 1.633123935319537e16, not an error.
// Throws std::domain_error for a division by zero (tan(alpha) * tan(beta) = 0,
// e.g. alpha or beta 0; tan(alpha)^2 underflowing to 0; a point with no
// component along the axis direction, O itself among them) and for an
// infinite alpha or beta, which has no tangent.
GRADEKIT_EXPORT double get_k2(double alpha, double beta, double Xw, double Yw);

// get_k2 for the ground point that pixel (x, y) sees: exactly
// get_k2(alpha, beta, Xw, Yw) with (Xw, Yw) = groundcam::calc_distance(x, y,
// alpha, beta). The angles are checked first, as get_k2 does; then any error
// of calc_distance (a pixel on the horizon row, f or H zero in the loaded
// camera, an overflowing square) reaches the caller unchanged.
GRADEKIT_EXPORT double get_k(double alpha, double beta, double x, double y);

// ---- Plane lines -----------------------------------------------------------
// The intercept b = y - x * k of the line of slope k through (x, y). Never
// throws.
GRADEKIT_EXPORT double get_b(double x, double y, double k);

// The least-squares line of y on x through the points (x[i], y[i]):
// (slope, intercept, |r|), r the correlation coefficient limited to [-1, 1]
// and taken as 0 when all y are equal. The sign of the relation is in the
// slope. The centred moments are divided by n (not n - 1).
// Throws std::invalid_argument for an empty x or y, for x and y of different
// lengths, for a single point (no line is defined by one point; this is
// rejected rather than answered with a not-a-number slope) and for two or
// more points that all share one x. Throws std::domain_error when a moment
// that is divided by underflows to 0 (x or y values closer together than
// about 1e-154), std::overflow_error when a sum, square or moment of finite
// samples exceeds the double range. Non-finite samples are not rejected;
// they give not-a-number results.
GRADEKIT_EXPORT std::tuple<double, double, double> linear_regression(
    std::span<const double> x, std::span<const double> y);

// The point (x, y) where the lines A1 * x + B1 * y + C1 = 0 and
// A2 * x + B2 * y + C2 = 0 meet, by Cramer's rule; std::nullopt when
// A1 * B2 - A2 * B1 is exactly 0 (parallel or identical lines). There is no
// tolerance: a nearly parallel pair gives a distant point.
// Throws std::invalid_argument when line1 or line2 does not hold exactly three
// values, saying how many it holds (line1 is checked first).
GRADEKIT_EXPORT std::optional<std::pair<double, double>> find_intersection(
    std::span<const double> line1, std::span<const double> line2);

// ---- Brace lists -----------------------------------------------------------
// The same operations for literal sequences, e.g.
// find_intersection({1, -1, 0}, {1, 1, -2}) or linear_regression({0, 1, 2},
// {3, 2, 1}). Arrays, std::array and std::vector of double take the span
// overloads above. The length is kept, so a list of the wrong length throws.
inline std::tuple<double, double, double> linear_regression(
    std::initializer_list<double> x, std::initializer_list<double> y) {
  return linear_regression(std::span(x.begin(), x.size()),
                           std::span(y.begin(), y.size()));
}
inline std::tuple<double, double, double> linear_regression(
    std::span<const double> x, std::initializer_list<double> y) {
  return linear_regression(x, std::span(y.begin(), y.size()));
}
inline std::tuple<double, double, double> linear_regression(
    std::initializer_list<double> x, std::span<const double> y) {
  return linear_regression(std::span(x.begin(), x.size()), y);
}

inline std::optional<std::pair<double, double>> find_intersection(
    std::initializer_list<double> line1, std::initializer_list<double> line2) {
  return find_intersection(std::span(line1.begin(), line1.size()),
                           std::span(line2.begin(), line2.size()));
}
inline std::optional<std::pair<double, double>> find_intersection(
    std::span<const double> line1, std::initializer_list<double> line2) {
  return find_intersection(line1, std::span(line2.begin(), line2.size()));
}
inline std::optional<std::pair<double, double>> find_intersection(
    std::initializer_list<double> line1, std::span<const double> line2) {
  return find_intersection(std::span(line1.begin(), line1.size()), line2);
}

}  // namespace gradekit
