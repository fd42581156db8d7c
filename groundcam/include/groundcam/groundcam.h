// groundcam: ground-plane geometry for one fixed, tilted pinhole camera.
//
// Conventions
//   Pixel frame   (x, y) in pixels of the 1280 x 960 frame; x grows to the
//                 right from the left edge, y grows UPWARD from the bottom
//                 edge (drawing row = 960 - y): the pixel frame of
//                 <groundcam/camera.h>'s Conventions on the 1280 x 960 frame.
//                 Any real value is accepted.
//   Image plane   Xp = (x - u0) * dx, Yp = (v0 - y) * dy, in the unit of f.
//   Ground frame  (Xw, Yw) on the flat ground, origin O directly below the
//                 camera; seen from above +Yw is a quarter turn
//                 counterclockwise from +Xw. The ground direction of the
//                 optical axis is (cos gamma, -sin gamma).
//   Angles        radians. From the tilt angles alpha, beta:
//                   gamma = atan(1 / (tan(alpha) * tan(beta)))   bearing
//                   seta  = atan(1 / sqrt(tan(beta)^2 + 1 / tan(alpha)^2))
//                           depression of the optical axis below horizontal
//   Units         the ground unit is the unit of H; the image-plane unit
//                 (of f, dx, dy) cancels out of every result.
//   Horizon row   y = v0 + f * tan(seta) / dy; rows below it see the ground.
//
// Camera parameters are read once, when the library is loaded, from a
// default-constructed Model (see <model/model.h>). If that fails the process
// prints one line "groundcam: cannot load the camera parameters: ..." on
// standard error and exits with status 78; it never runs on invented values.
//
// Failures: a division by an exact zero throws std::domain_error naming the
// quantity; a square beyond the double range throws std::overflow_error;
// calc_distance2 also refuses a pixel that has no std::int64_t value. Each
// operation below lists its cases. Nothing else is rejected, and nothing is
// caught: errors reach the caller unchanged and no partial result is produced.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/export.h"
#include "model/model.h"

namespace groundcam {

// ---- Camera parameters, copied from `model` when the library is loaded ----
extern GROUNDCAM_EXPORT const Model model;
extern GROUNDCAM_EXPORT const double u0;     // principal point column, pixels
extern GROUNDCAM_EXPORT const double v0;     // principal point row, pixels
extern GROUNDCAM_EXPORT const double f;      // focal length, image-plane unit
extern GROUNDCAM_EXPORT const double H;      // camera height, ground unit
extern GROUNDCAM_EXPORT const double dx;     // pixel pitch, image-plane unit
extern GROUNDCAM_EXPORT const double dy;     // pixel pitch, image-plane unit
extern GROUNDCAM_EXPORT const double alpha;  // tilt angle used by the residuals
extern GROUNDCAM_EXPORT const double beta;   // tilt angle used by the residuals

// ---- Pixel to ground -------------------------------------------------------
// The ground point (Xw, Yw) seen by pixel (x, y), with the tilt angles given
// (not the loaded ones). Undone by calc_distance2 for pixels below the
// horizon row whose line of sight meets the ground in front of the camera.
// A pixel above the horizon row is not rejected: it gives the point of its
// line of sight mirrored in the horizontal plane.
// Throws std::domain_error for a division by zero: f = 0, tan(alpha) *
// tan(beta) = 0 (alpha or beta 0), a pixel exactly on the horizon row, H = 0.
// Throws std::overflow_error when a square exceeds the double range
// (operands above about 1.3e154).
GROUNDCAM_EXPORT std::pair<double, double> calc_distance(double x, double y,
                                                         double alpha,
                                                         double beta);

// ---- Ground to pixel -------------------------------------------------------
// The pixel (x, y) at which the ground point (Xw, Yw) is seen, with the tilt
// angles given (not the loaded ones); each coordinate truncated toward zero
// (7.9 gives 7, -0.5 gives 0) and not clipped to the frame.
// Undoes calc_distance: for a pixel whose line of sight has a depression
// strictly between 0 and pi/2 (below the horizon row, not steeper than
// vertical), calc_distance then calc_distance2 gives the pixel back up to
// rounding before the truncation. That stops holding above the horizon row,
// which sees no ground, and behind the camera: a ground point behind it is
// not rejected but gets the pixel of its mirror image in the ground line
// through O perpendicular to the axis direction, so a pixel whose line of
// sight is steeper than vertical is not given back either.
// Throws std::domain_error for a division by zero: tan(alpha) = 0 or
// tan(beta) = 0, the point O itself (Xw = Yw = 0), H = 0, dx = 0, dy = 0.
// Throws std::domain_error when x or y is not finite (for instance for a
// non-finite Xw or Yw), and std::overflow_error when x or y is finite but
// its integer part lies outside the range of std::int64_t.
// Throws std::overflow_error when a square exceeds the double range: Xw^2,
// Yw^2 or their sum, f^2, Yp^2.
GROUNDCAM_EXPORT std::pair<std::int64_t, std::int64_t> calc_distance2(
    double Xw, double Yw, double alpha, double beta);

// ---- Object height ---------------------------------------------------------
// Height Zw, in the ground unit, of an upright object whose foot is seen at
// pixel (x_bot, y_bot) and its top at (x_top, y_top), with the tilt angles
// given. Assumes the foot stands on the ground and the top straight above
// it; then only the rows count: x_bot and x_top are ignored. The foot's row
// gives its distance OM along the axis direction, the top's row the slope of
// the line of sight over it: Zw = H - OM * tan(seta + eta_top). So exchanging
// foot and top does not just change the sign; a top on the horizon row gives
// H, a top below the foot a negative height. A foot above the horizon row,
// or seen steeper than vertical, is not rejected: OM is then negative and
// used as it is.
// Throws std::domain_error for a division by zero: f = 0, tan(alpha) = 0,
// a foot pixel exactly on the horizon row. tan(beta) = 0 is no failure.
GROUNDCAM_EXPORT double calc_height(double x_bot, double y_bot, double x_top,
                                    double y_top, double alpha, double beta);

// ---- Iso-coordinate residuals ---------------------------------------------
// (Xw - val)^2 and (Yw - val)^2 for the ground point of pixel (x, y), using
// the tilt angles loaded with the library. Never negative.
// Throw as calc_distance does (std::domain_error, std::overflow_error).
GROUNDCAM_EXPORT double equations_xto0(double x, double y, double val);
GROUNDCAM_EXPORT double equations_yto0(double x, double y, double val);

// ---- Iso-line search -------------------------------------------------------
// Where in the image the ground line Xw = val (calc_zeros_xto0) or Yw = val
// (calc_zeros_yto0) runs: every sample of a 1000 x 1000 grid over the frame
// (x from 0 to 1280, y from 0 to 960, both ends included) whose residual is
// below 0.001, thinned: an accepted sample is dropped when it lies within
// 1 + 0.00001 * |kept| in both coordinates of one kept before it, which on
// this grid means the sample just below it in the same column was kept (so of
// a run of accepted rows the 1st, 3rd, 5th... remain). Returns (x list, y list) of equal length, in scan
// order (x outer, y inner); both empty when the line misses the frame.
// Throws the error that the first failing sample raises, in scan order.
GROUNDCAM_EXPORT std::pair<std::vector<double>, std::vector<double>>
calc_zeros_xto0(double val);
GROUNDCAM_EXPORT std::pair<std::vector<double>, std::vector<double>>
calc_zeros_yto0(double val);

// ---- The loaded camera as a value ----------------------------------------
// The Camera of the loaded parameters (<groundcam/camera.h>): its
// operations give the same doubles as the free functions above with the
// loaded tilt angles. Throws std::invalid_argument when the loaded values
// make no camera (f, dx, dy or H zero, alpha or beta with a zero tangent).
GROUNDCAM_EXPORT Camera loaded_camera();

}  // namespace groundcam
