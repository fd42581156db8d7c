// groundcam::Camera: one fixed, tilted pinhole camera over flat ground, as
// a value. Any number of cameras per process, no library-level state:
// linking this library reads no environment variable.
//
// Conventions
//   Pixel frame   (x, y), pixels of the width x height frame: x grows to the
//                 right from the left edge, y grows UPWARD from the bottom
//                 edge. Image libraries count (column, row) with rows down
//                 from the top: column = x, row = height - y.
//                   this product         image libraries (fx, fy, cx, cy)
//                   x                    column
//                   y = height - row     row = height - y
//                   u0                   cx
//                   v0 = height - cy     cy = height - v0
//                   f / dx, f / dy       fx, fy (focal lengths in pixels)
//   Image plane   Xp = (x - u0) * dx, Yp = (v0 - y) * dy, in the unit of f
//                 (the image-plane unit cancels out of every result).
//   Ground frame  the chain works in (Xw, Yw) with origin O directly below
//                 the camera; seen from above +Yw is a quarter turn
//                 counterclockwise from +Xw. Every ground point a Camera
//                 takes or gives is in the user's site frame: the chain's
//                 point plus the site position (x0, y0) of O.
//   Pose          depression: angle of the optical axis below the
//                 horizontal, radians in (0, pi/2). bearing: direction of
//                 the axis's ground trace, (cos bearing, -sin bearing),
//                 radians in (-pi, pi]. height: of the camera above the
//                 ground, ground unit.
//   Tilt angles   alpha, beta give bearing = atan(1 / (tan(alpha) tan(beta)))
//                 and depression = atan(1 / sqrt(tan(beta)^2 +
//                 1 / tan(alpha)^2)); they express only bearings strictly
//                 between -pi/2 and pi/2 other than 0.
//   Normalised    x_n = (x - u0) * dx / f = Xp / f, y_n = (v0 - y) * dy / f
//                 = Yp / f: the direction of a pixel's line of sight, y_n
//                 growing downward as image rows do. These are the
//                 normalised coordinates of image libraries' pinhole model,
//                 so their calibration output applies as it is.
//   Roll          roll, radians: the camera's turn about its optical axis.
//                 The picture of a camera with roll r is the picture of the
//                 same camera without roll turned counterclockwise on screen
//                 (x right, y up) by r about the principal point: on
//                 normalised coordinates (x_n, y_n) -> (cos r x_n + sin r
//                 y_n, -sin r x_n + cos r y_n).
//   Distortion    k1, k2, p1, p2, k3 act on the rolled camera's (x_n, y_n):
//                 r2 = x_n^2 + y_n^2, radial = 1 + k1 r2 + k2 r2^2 + k3 r2^3,
//                 x_d = x_n radial + 2 p1 x_n y_n + p2 (r2 + 2 x_n^2),
//                 y_d = y_n radial + p1 (r2 + 2 y_n^2) + 2 p2 x_n y_n;
//                 the pixel is x = x_d f / dx + u0, y = v0 - y_d f / dy.
//                 The coefficients are those of image libraries' standard
//                 five-term model (k1, k2, p1, p2, k3, in that order).
//   Lens order    ground to pixel: the chain, then the roll, then the
//                 distortion. Pixel to ground: undo the distortion (Newton's
//                 iteration, see kUndistortTolerance), undo the roll, then
//                 the chain. A step whose values are all exactly 0 is
//                 skipped, so a camera without roll and distortion gives
//                 the chain's results bit for bit.
//   Horizon       without roll and lens, the row y = v0 + f * tan(depression)
//                 / dy (horizon_y()): rows below it see the ground, rows on
//                 it or above see the sky. Roll turns this line about the
//                 principal point, the lens bends it: horizon_y(x) gives its
//                 row at column x.
//   Units         the ground unit is the unit of the height.
//
// Failures: bad camera values are refused when the Camera is built
// (std::invalid_argument naming the value). An operation throws
// std::domain_error for a division by an exact zero and std::overflow_error
// for a square beyond the double range, naming the quantity; nothing else
// is caught or invented, and no partial result is produced. With a lens,
// a pixel whose distortion cannot be undone (see kUndistortTolerance) is
// refused with std::domain_error naming the pixel. The batch operations
// never throw for an element: it gets NaN instead.
//
// Threads: a Camera is immutable; any number of threads may share one and
// call its operations at once without a lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "groundcam/camera_export.h"
#include "model/model.h"

namespace groundcam {

namespace detail {
struct Ray;
}

// What the lens and the sensor contribute.
struct GROUNDCAM_CAMERA_EXPORT Intrinsics {
  double u0;           // principal point column, pixels
  double v0;           // principal point row, pixels, up from the bottom edge
  double f;            // focal length, image-plane unit
  double dx;           // pixel pitch, image-plane unit per pixel
  double dy;
  int width = 1280;    // frame size, pixels
  int height = 960;
  double roll = 0;     // turn about the optical axis, radians (Conventions)
  double k1 = 0;       // radial distortion
  double k2 = 0;
  double p1 = 0;       // tangential distortion
  double p2 = 0;
  double k3 = 0;       // radial distortion, third term

  // From focal lengths fx, fy in pixels and a principal point (cx, cy) with
  // rows counted down from the top, as image libraries give them:
  // f = fx, dx = 1, dy = fx / fy, u0 = cx, v0 = height - cy; no roll and
  // no distortion (set them after; image libraries' coefficients apply as
  // they are). Does not check the values (Camera::from_pose does).
  static Intrinsics from_pixels(double fx, double fy, double cx, double cy,
                                int width, int height);
};

// Where the camera stands and where it looks (see Conventions).
struct Pose {
  double height;      // above the ground, ground unit
  double depression;  // optical axis below the horizontal, radians
  double bearing;     // ground direction of the axis, radians
  double x0 = 0;      // site position of the point below the camera
  double y0 = 0;
};

// How the iso-line search samples the frame. The defaults are the product's
// search: 1000 x 1000 samples, both edges included, tolerance 0.001 on the
// squared ground difference (so within about 0.0316 ground units).
// threads: how many threads may share one search (0: the hardware's
// threads). Only a search that runs the chain on many samples (a dense
// line) uses more than the calling thread; the points and any error do not
// depend on it.
struct SearchOptions {
  int samples = 1000;        // per axis, at least 2
  double tolerance = 0.001;  // accepted when the residual is below
  unsigned threads = 1;      // 0: the hardware's threads
};

// Found points of an iso-line search: (x list, y list) of equal length, in
// scan order (x outer, y inner); both empty when the line misses the frame.
using SearchResult = std::pair<std::vector<double>, std::vector<double>>;

class GROUNDCAM_CAMERA_EXPORT Camera {
 public:
  // Undoing the distortion: Newton's iteration from the distorted position
  // stops after kUndistortIterations steps. A pixel is accepted when the
  // distortion of the found direction lands within kUndistortTolerance
  // pixels of it in x and in y, or within 4 units in the last place of the
  // pixel's distance from the principal point where that is coarser (1126
  // pixels or more off the principal point). It is refused when the
  // iteration does not settle within the cap, or settles where the lens
  // folds over (the Jacobian of the distortion not positive: far outside
  // the frame of a strongly distorting lens, where one pixel is the image
  // of two directions).
  static constexpr int kUndistortIterations = 50;
  static constexpr double kUndistortTolerance = 1e-12;

  // The camera of a Model: depression and bearing from its tilt angles by
  // the formulas above, frame size and site position as the Model holds; no
  // roll and no distortion.
  // Throws std::invalid_argument naming the value when u0, v0 are not
  // finite, f, dx, dy or H is zero or not finite (or f^2 overflows), the
  // tilt angles give no finite axis (tan(alpha) tan(beta) = 0), or width
  // or height is not positive.
  explicit Camera(const Model& model);

  // The camera of a calibration file (the format of <model/model.h>,
  // including depression and bearing, which need no tilt angles, and the
  // roll and distortion).
  // Throws std::runtime_error when the file cannot be read or is malformed,
  // std::invalid_argument for the values refused above.
  static Camera from_file(const std::string& path);

  // A camera from its intrinsics and pose, taken as given.
  // Throws std::invalid_argument naming the value when an intrinsic is
  // refused as above or roll, k1, k2, p1, p2, k3 is not finite, the height
  // is zero or not finite, the depression is not in (0, pi/2] (pi/2 as the
  // double nearest it, which lies below the true pi/2), the bearing
  // not in (-pi, pi], or x0, y0 not finite.
  static Camera from_pose(const Intrinsics& intrinsics, const Pose& pose);

  // True when the camera has roll or distortion (some of roll, k1, k2, p1,
  // p2, k3 not 0).
  bool has_lens() const { return rolled_ || distorted_; }

  const Intrinsics& intrinsics() const { return intrinsics_; }
  int width() const { return intrinsics_.width; }
  int height() const { return intrinsics_.height; }
  // from_pose(intrinsics(), pose()) is the same camera, bit for bit.
  Pose pose() const { return {H_, seta_, gamma_, x0_, y0_}; }

  // The tilt angles of the pose: alpha = atan(tan(depression) /
  // sin(bearing)), beta = atan(cos(bearing) / tan(depression)).
  // Throws std::domain_error when they cannot express the bearing (0, or
  // outside (-pi/2, pi/2)).
  double alpha() const;
  double beta() const;

  // ---- Pixel to ground ---------------------------------------------------
  // The ground point (site frame) seen by pixel (x, y), through the lens and
  // the roll. Undone by pixel() below the horizon. A pixel above the
  // horizon is not rejected: it gives the point of its line of sight
  // mirrored in the horizontal plane.
  // Throws std::domain_error for a pixel exactly on the horizon or one
  // whose distortion cannot be undone, and std::overflow_error when a
  // square exceeds the double range (pixel coordinates far outside any
  // frame).
  std::pair<double, double> ground_point(double x, double y) const;

  // As ground_point, but refuses a pixel that does not see the ground in
  // front of the camera (on or above the horizon, or seen steeper than
  // straight down): throws std::domain_error naming the pixel.
  std::pair<double, double> ground_point_checked(double x, double y) const;

  // True when the line of sight of pixel (x, y), through the lens and the
  // roll, meets the ground in front of the camera: its depression lies
  // strictly between 0 and pi/2. False also for a pixel whose distortion
  // cannot be undone (it has no line of sight).
  bool sees_ground(double x, double y) const;

  // The horizon row of the camera without roll and lens, y = v0 + f *
  // tan(depression) / dy. It keeps that meaning with roll and lens: it is
  // the horizon of the same camera turned level and without lens. The
  // horizon in the picture of a camera with roll (and no distortion) is
  // this row turned by the roll about the principal point, on normalised
  // coordinates; horizon_y(x) gives its row at a column.
  double horizon_y() const;

  // The row at which the horizon crosses column x, through the lens and
  // the roll: pixels (x, y) just below it see the ground, just above it
  // the sky (for |roll| < pi/2). Without roll and lens it is horizon_y()
  // for every x. With distortion it is found by Newton's iteration along
  // the horizon, to the tolerance of kUndistortTolerance.
  // Throws std::domain_error naming the column where the horizon does not
  // cross it: the roll is a quarter turn (the horizon runs along columns),
  // or the iteration does not settle (far outside the frame).
  double horizon_y(double x) const;

  // ---- Ground to pixel ---------------------------------------------------
  // The sub-pixel position (x, y) at which the ground point (Xw, Yw), site
  // frame, is seen, through the roll and the lens; not clipped to the
  // frame. Without roll and lens, truncated toward zero it is what the free
  // calc_distance2 gives. Undoes ground_point for points in front of the
  // camera; a point behind it gets the pixel of its mirror image in the
  // ground line through O across the axis.
  // Throws std::domain_error for the point below the camera (no image), and
  // std::overflow_error when a square (or the distortion) exceeds the
  // double range.
  std::pair<double, double> pixel(double Xw, double Yw) const;

  // As pixel, but refuses a point that is not in front of the camera (its
  // bearing from O more than a quarter turn off the axis, or O itself), and
  // with distortion a point imaged where the lens folds over (the pixel
  // would lead back to another point): throws std::domain_error naming
  // the point.
  std::pair<double, double> pixel_checked(double Xw, double Yw) const;

  // ---- Object height -----------------------------------------------------
  // Height, ground unit, of an upright object with its foot seen at pixel
  // (x_bot, y_bot) and its top at (x_top, y_top). Without roll and lens
  // only the rows count. With them, both pixels are first undistorted and
  // unrolled, and the ordinates y_n of their lines of sight count (the
  // columns then matter too).
  // Throws std::domain_error for a foot exactly on the horizon, or a pixel
  // whose distortion cannot be undone.
  double height_of(double x_bot, double y_bot, double x_top,
                   double y_top) const;

  // ---- Iso-coordinate residuals and search -------------------------------
  // (Xw - val)^2, (Yw - val)^2 for the ground point of pixel (x, y), site
  // frame. Throw as ground_point does, and std::overflow_error when the
  // square of the difference exceeds the double range.
  double residual_x(double x, double y, double val) const;
  double residual_y(double x, double y, double val) const;

  // Where the ground line Xw = val (search_x) or Yw = val (search_y) runs:
  // every sample of a grid over the camera's frame (0 to width, 0 to height,
  // both edges included) whose residual is below the tolerance, thinned: a
  // sample is dropped when it lies within 1 + 0.00001 |kept| in both
  // coordinates of a sample kept before it.
  // With roll or distortion every sample runs the residual above, one by
  // one (on options.threads threads, same result).
  // Throws the error of the first failing sample in scan order, and
  // std::invalid_argument for fewer than 2 samples or a tolerance that is
  // not a finite number.
  SearchResult search_x(double val, const SearchOptions& options = {}) const;
  SearchResult search_y(double val, const SearchOptions& options = {}) const;

  // ---- Batches -----------------------------------------------------------
  // Element i of the outputs is what ground_point_checked (pixel_checked)
  // gives for element i of the inputs, bit for bit, or NaN in both outputs
  // where that throws. threads: how many threads share the work (0: the
  // hardware's threads; small batches stay on the calling thread); the
  // results do not depend on it.
  // Throws std::invalid_argument when the four lengths are not equal.
  void ground_points(std::span<const double> x, std::span<const double> y,
                     std::span<double> Xw, std::span<double> Yw,
                     unsigned threads = 0) const;
  void pixels(std::span<const double> Xw, std::span<const double> Yw,
              std::span<double> x, std::span<double> y,
              unsigned threads = 0) const;

 private:
  // The camera of a Model, with the roll and distortion of `lens`.
  static Camera of_model(const Model& model, const Intrinsics& lens);
  // The site-frame ground point along a pixel's ray.
  std::pair<double, double> site_point(double x, double y,
                                       const detail::Ray& ray) const;
  Camera(const Intrinsics& intrinsics, double H, double seta, double gamma,
         double x0, double y0);

  // The image-plane position (Xp, Yp) of the camera without roll and lens
  // of the line of sight of pixel (x, y): undistorted, unrolled. undo gives
  // false, undone throws std::domain_error, where the distortion cannot be
  // undone.
  bool undo(double x, double y, double& Xp, double& Yp) const;
  std::pair<double, double> undone(double x, double y) const;
  // pixel (checked: pixel_checked) of a camera with roll or distortion.
  std::pair<double, double> lens_pixel(double Xw, double Yw,
                                       bool checked) const;
  // The search of a camera with roll or distortion: sample by sample.
  SearchResult lens_search(bool x_line, double val,
                           const SearchOptions& options) const;

  const Intrinsics intrinsics_;
  const double H_;      // camera height, ground unit
  const double seta_;   // depression of the optical axis
  const double gamma_;  // bearing of the optical axis
  const double x0_;     // site position of O
  const double y0_;
  const double cos_roll_;  // of intrinsics_.roll
  const double sin_roll_;
  const bool rolled_;      // roll != 0
  const bool distorted_;   // some of k1, k2, p1, p2, k3 != 0
};

}  // namespace groundcam
