// groundcam::Camera: one fixed, tilted pinhole camera over flat ground, as
// a value. Any number of cameras per process, no library-level state:
// linking this library reads no environment variable.
//
// Conventions
//   Pixel frame   (x, y), pixels of the width x height frame: x grows to the
//                 right, y grows UPWARD. The image array's pixel (col, row),
//                 rows counted down from the top as image libraries count
//                 them, has its centre at
//                   x = col,  y = height - row:
//                 the top-left pixel's centre is (0, height), the
//                 bottom-right pixel's (width - 1, 1), and the picture
//                 covers x in [-0.5, width - 0.5], y in [0.5, height + 0.5].
//                 Image libraries put pixel centres at whole (column, row)
//                 too (drawing, remapping, corner finding, calibration), so
//                 nothing converts with a half-pixel term:
//                   this product         image libraries (fx, fy, cx, cy)
//                   x                    column
//                   y = height - row     row = height - y
//                   u0                   cx
//                   v0 = height - cy     cy = height - v0
//                   f / dx, f / dy       fx, fy (focal lengths in pixels)
//                 A picture resized by s with its edges kept (a sensor read
//                 at another resolution) sees at (x, y) what the frame sees
//                 at ((x + 0.5) / s - 0.5, (y - 0.5) / s + 0.5). Every
//                 program, tool, picture and interface of the product counts
//                 pixels so; they refer here rather than restate it.
//   Image plane   Xp = (x - u0) * dx, Yp = (v0 - y) * dy, in the unit of f
//                 (the image-plane unit cancels out of every result).
//   Ground frame  the chain works in (Xw, Yw) with origin O directly below
//                 the camera; seen from above +Yw is a quarter turn
//                 counterclockwise from +Xw. Every ground point a Camera
//                 takes or gives is in the user's site frame: the chain's
//                 point plus the site position (x0, y0) of O.
//   Pose          depression: angle of the optical axis below the
//                 horizontal, radians in [-pi/2, pi/2]: pi/2 looks straight
//                 down, 0 is a level camera, below 0 the camera looks up.
//                 bearing: direction of the axis's ground trace,
//                 (cos bearing, -sin bearing), radians in (-pi, pi]. height:
//                 of the camera above the ground, ground unit, positive.
//   Tilt angles   alpha, beta give bearing = atan(1 / (tan(alpha) tan(beta)))
//                 and depression = atan(1 / sqrt(tan(beta)^2 +
//                 1 / tan(alpha)^2)); they express only bearings strictly
//                 between -pi/2 and pi/2 other than 0, and depressions in
//                 (0, pi/2).
//   Normalised    x_n = (x - u0) * dx / f = Xp / f, y_n = (v0 - y) * dy / f
//                 = Yp / f: the direction of a pixel's line of sight, y_n
//                 growing downward as image rows do. These are the
//                 normalised coordinates of image libraries' pinhole model,
//                 so their calibration output applies as it is.
//   Model         a projective camera. Its centre is C = (x0, y0, H) over
//                 the ground plane Z = 0. Without roll its axes in the
//                 ground frame (Xw, Yw, Z up) are, for depression s and
//                 bearing g: the optical axis a = (cos s cos g, -cos s sin g,
//                 -sin s), the picture's right r = (-sin g, -cos g, 0) and
//                 its down d = (-sin s cos g, sin s sin g, -cos s). A pixel's
//                 line of sight runs along x_n r + y_n d + a and meets the
//                 ground where it goes down; a ground point P is seen where
//                 it lies in front of the camera, a . (P - C) > 0 (through a
//                 fisheye: inside its fold, see Lens models). Every
//                 pixel whose line of sight goes down has its ground point:
//                 past straight down too (the ground behind and under the
//                 camera), for a straight-down, level or upward camera.
//   Roll          roll, radians: the camera's turn about its optical axis.
//                 The picture of a camera with roll r is the picture of the
//                 same camera without roll turned counterclockwise on screen
//                 (x right, y up) by r about the principal point: on
//                 normalised coordinates (x_n, y_n) -> (cos r x_n + sin r
//                 y_n, -sin r x_n + cos r y_n); the axes become
//                 r' = cos r r + sin r d, d' = cos r d - sin r r.
//   Lens models   the lens maps the rolled camera's directions to the
//                 distorted normalised position (x_d, y_d); the pixel is
//                 x = x_d f / dx + u0, y = v0 - y_d f / dy. Intrinsics::model
//                 names the model (the calibration file's key `lens`):
//     standard    image libraries' standard five-term model (k1, k2, p1,
//                 p2, k3, in that order) on the direction's normalised
//                 (x_n, y_n): r2 = x_n^2 + y_n^2, radial = 1 + k1 r2 +
//                 k2 r2^2 + k3 r2^3,
//                 x_d = x_n radial + 2 p1 x_n y_n + p2 (r2 + 2 x_n^2),
//                 y_d = y_n radial + p1 (r2 + 2 y_n^2) + 2 p2 x_n y_n.
//                 k4, k5, k6 must be 0.
//     rational    image libraries' rational model (k1, k2, p1, p2, k3, k4,
//                 k5, k6: the eight coefficients in that order): as standard
//                 with radial = (1 + k1 r2 + k2 r2^2 + k3 r2^3) /
//                 (1 + k4 r2 + k5 r2^2 + k6 r2^3).
//     fisheye     image libraries' equidistant fisheye model (k1, k2, k3,
//                 k4; p1, p2, k5, k6 must be 0) on the direction itself:
//                 theta, the angle of the direction from the optical axis,
//                 from 0 to pi (a fisheye sees past 90 degrees, behind the
//                 plane of the camera centre), theta_d = theta (1 + k1
//                 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8), and
//                 (x_d, y_d) = theta_d (c_x, c_y) / |(c_x, c_y)| for the
//                 direction's camera-frame coordinates (c_x, c_y, c_z)
//                 (right, down, forward); on the axis (x_d, y_d) = (0, 0).
//                 Without coefficients it is the equidistant projection, not
//                 the pinhole: a fisheye Camera always has a lens.
//                 A ground point is seen where its direction lies inside the
//                 lens's first fold (below), whichever side of the camera
//                 plane it is on.
//   Fold          where the lens's radial image stops growing (its first
//                 turning point: the derivative of r radial (standard,
//                 rational, r = sqrt(r2)) or of theta_d (fisheye) reaches 0,
//                 or the rational denominator does), one pixel is the image
//                 of two directions. Directions at or past it are refused
//                 both ways: they have no pixel, and a pixel whose radius
//                 lies past the largest radius inside has no direction.
//   Lens order    ground to pixel: into the rolled camera's frame, the lens
//                 (for standard and rational: divide by the depth, then the
//                 distortion). Pixel to ground: undo the lens (Newton's
//                 iteration, see kUndistortTolerance), then the line of
//                 sight of the rolled camera.
//   Horizon       without roll and lens, the row y = v0 + f * tan(depression)
//                 / dy (horizon_y()): rows below it see the ground, rows on
//                 it or above see the sky. Roll turns this line about the
//                 principal point, the lens bends it: horizon_y(x) gives its
//                 row at column x.
//   Units         the ground unit is the unit of the height.
//   Accuracy      every result is computed from terms derived once per
//                 camera in extended precision; pixel to ground takes the
//                 pixel relative to the principal point, so that rows near
//                 the horizon keep their digits.
//
// Failures: bad camera values are refused when the Camera is built
// (std::invalid_argument naming the value). Where an answer does not exist
// (a line of sight that does not meet the ground in front of the camera, a
// point behind the camera (through a fisheye: straight behind it), a pixel
// whose distortion cannot be undone or that lies past the largest radius
// inside the lens's fold, a point imaged where the lens folds over, a
// result beyond the double range,
// an input that is not finite) the plain operations give NaN and the
// _checked ones throw, std::domain_error naming the input and the reason
// (std::overflow_error where the result exceeds the double range). The
// batch operations never throw for an element: it gets NaN, at the cost of
// an element with an answer.
//
// Threads: a Camera is immutable; any number of threads may share one and
// call its operations at once without a lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "groundcam/camera_export.h"
#include "model/model.h"

namespace groundcam {

// The lens models of the Conventions: LensModel (standard, rational,
// fisheye), declared in <model/model.h> for the calibration file.

// The name of a lens model as the calibration file writes it: "standard",
// "rational" or "fisheye".
GROUNDCAM_CAMERA_EXPORT const char* lens_model_name(LensModel model);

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
  double k1 = 0;       // radial distortion (fisheye: its theta terms k1..k4)
  double k2 = 0;
  double p1 = 0;       // tangential distortion
  double p2 = 0;
  double k3 = 0;       // radial distortion, third term
  double k4 = 0;       // rational: the denominator's terms; fisheye: k4
  double k5 = 0;
  double k6 = 0;
  LensModel model = LensModel::standard;  // how k1..k6 act (Conventions)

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
// threads: how many threads may share one search (0: one for every CPU the
// process may run on). Only a search that runs the chain on many samples (a dense
// line) uses more than the calling thread; the points and any error do not
// depend on it.
struct SearchOptions {
  int samples = 1000;        // per axis, at least 2
  double tolerance = 0.001;  // accepted when the residual is below
  unsigned threads = 1;      // 0: every CPU the process may run on
};

// Found points of an iso-line search: (x list, y list) of equal length, in
// scan order (x outer, y inner); both empty when the line misses the frame.
using SearchResult = std::pair<std::vector<double>, std::vector<double>>;

struct GroundExtent;
struct TopViewMaps;

// ---- Uncertainty -----------------------------------------------------------
// The values of a camera that a pose fit may change, in the order in which
// its covariance and GroundJacobian list them: the height, depression,
// bearing, site position x0, y0, the focal length f and the roll. (The
// principal point, the pixel pitch and the distortion are held.)
inline constexpr std::array<const char*, 7> kPoseValueNames = {
    "height", "depression", "bearing", "x0", "y0", "f", "roll"};

// The covariance of a camera's fitted values: `names` a subset of
// kPoseValueNames in that order (the values held are not listed and count as
// exact), `matrix` its names.size() x names.size() covariance, row-major.
// Angles in radians, the height and site position in the ground unit, f in
// the unit of the image plane.
struct PoseCovariance {
  std::vector<std::string> names;
  std::vector<double> matrix;
};

// First derivatives of a pixel's ground point, site frame: by the pixel
// (x, y) and by each value of kPoseValueNames, the held values (principal
// point, pixel pitch, distortion) fixed. pixel[i][j]: of X (i = 0) or Y
// (i = 1) by x (j = 0) or y (j = 1); pose[i][k] by kPoseValueNames[k].
struct GroundJacobian {
  double X = 0, Y = 0;  // the ground point, as ground_point gives it
  double pixel[2][2] = {};
  double pose[2][7] = {};
};

namespace detail {
// What a Camera derives from its values once (camera/src/camera.cpp), each
// term computed in extended precision and rounded once.
struct Terms {
  double r[3], d[3], a[3];  // the rolled camera's axes in the ground frame
  double rc, dc, ac;        // -H r_z, -H d_z, -H a_z
  double fx, fy;            // f / dx, f / dy
  // Pixel to ground on centred pixels (xc, yc) = (x - u0, v0 - y): the line
  // of sight meets the ground at Xw = x0 + gx . (xc, yc, 1) / (ge . (xc, yc,
  // 1)), Yw likewise with gy, where ge . (xc, yc, 1) > 0.
  double gx[3], gy[3], ge[3];
  double ge_lo[3];  // what ge leaves of the extended-precision depth terms
  double fold_r2;  // the lens's first fold: squared radius of (x_n, y_n)
                   // (standard, rational), theta^2 (fisheye)
};
// The start of pixel to ground through a lens (undistorted directions
// over the frame), made on first use (camera/src/undistort_table.h).
class LazyUndistortTable;
}  // namespace detail

class GROUNDCAM_CAMERA_EXPORT Camera {
 public:
  // Undoing the distortion: over the frame and an eighth of it past each
  // side, Newton's iteration starts from the camera's start (made the
  // first time the camera undoes its lens, about 0.3 ms for a 1280 x 960
  // frame, shared between copies: for the standard and rational models the
  // inverse of the radial terms as a polynomial, then one to three
  // fixed-point steps for the tangential terms, in single precision, or a
  // grid of directions, 16 kB, for a lens the polynomial does not follow;
  // for the fisheye theta
  // of the radius and the direction's sine and cosine as polynomials, or
  // theta at 1025 radii for a lens they do not follow) and runs two or
  // three steps (from the fisheye's polynomials one to three). It accepts
  // a direction when its last step is short enough that, by the step's
  // quadratic convergence and the distortion's second derivatives
  // measured over the frame, the distortion of the direction lands within
  // a quarter of kUndistortTolerance pixels of the pixel. A pixel those steps do not
  // settle, and any other, takes the iteration from the distorted position
  // (for the fisheye: on theta, kept inside its bracket by halving), which
  // stops after kUndistortIterations steps and accepts a direction when its
  // distortion lands within kUndistortTolerance pixels of the pixel in x
  // and in y, or within 4 units in the last place of the pixel's distance
  // from the principal point where that is coarser (1126 pixels or more off
  // the principal point). A direction is refused when the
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
  // finite, f, dx, dy is zero or not finite (or f^2, f / dx, f / dy, dx / f
  // or dy / f leaves the double range), H is not a positive finite number
  // (the camera must stand above the ground), the tilt angles give no
  // finite axis (tan(alpha) tan(beta) = 0), or width or height is not
  // positive.
  explicit Camera(const Model& model);

  // The camera of a calibration file (the format of <model/model.h>,
  // including depression and bearing, which need no tilt angles, the roll
  // and distortion, and the covariance of the fitted values, which the
  // camera then carries).
  // Throws std::runtime_error when the file cannot be read or is malformed,
  // std::invalid_argument for the values refused above and by from_pose,
  // and for a covariance that with_covariance refuses.
  static Camera from_file(const std::string& path);

  // The camera of a calibration already read (Calibration::from_text or
  // from_file), `source` naming it in messages: what from_file does after
  // reading, for a caller that also needs the file's other settings (its
  // site) and may read it only once (a pipe). Throws as from_file does for
  // the values.
  static Camera from_calibration(const Calibration& c, const std::string& source);

  // What a calibration file holds of this camera: the intrinsics, the lens,
  // the pose as depression and bearing and the covariance the camera
  // carries; its to_text() is the file, and from_file reads that file back
  // to this camera. Throws nothing.
  Calibration calibration() const;

  // A camera from its intrinsics and pose, taken as given.
  // Throws std::invalid_argument naming the value when an intrinsic is
  // refused as above, roll or a coefficient k1..k6, p1, p2 is not finite, a
  // coefficient is given that the model does not have (k4, k5, k6 of the
  // standard model; p1, p2, k5, k6 of the fisheye), the model is not one of
  // LensModel's, the height
  // is not a positive finite number, the depression is not in
  // [-pi/2, pi/2] (pi/2 as the double nearest it), the bearing not in
  // (-pi, pi], or x0, y0 not finite.
  static Camera from_pose(const Intrinsics& intrinsics, const Pose& pose);

  // True when the camera has roll or a lens other than the pinhole (some of
  // roll, k1..k6, p1, p2 not 0, or the fisheye model).
  bool has_lens() const { return rolled_ || distorted_; }

  const Intrinsics& intrinsics() const { return intrinsics_; }
  int width() const { return intrinsics_.width; }
  int height() const { return intrinsics_.height; }
  // from_pose(intrinsics(), pose()) is the same camera, bit for bit.
  Pose pose() const { return {H_, seta_, gamma_, x0_, y0_}; }

  // The tilt angles of the pose: alpha = atan(tan(depression) /
  // sin(bearing)), beta = atan(cos(bearing) / tan(depression)).
  // Throws std::domain_error when they cannot express the pose (a bearing
  // of 0 or outside (-pi/2, pi/2), a depression not in (0, pi/2)).
  double alpha() const;
  double beta() const;

  // ---- Pixel to ground ---------------------------------------------------
  // The ground point (site frame) seen by pixel (x, y), through the lens:
  // where the pixel's line of sight meets the ground in front of the
  // camera. Undone by pixel(). NaN in both where there is none (see
  // Failures). Never throws.
  std::pair<double, double> ground_point(double x, double y) const;

  // As ground_point, but throws where there is no ground point:
  // std::domain_error naming the pixel and the reason (the line of sight
  // does not meet the ground in front of the camera, the distortion cannot
  // be undone or the pixel lies past the lens's fold, the pixel is not
  // finite), std::overflow_error when the point
  // lies beyond the double range.
  std::pair<double, double> ground_point_checked(double x, double y) const;

  // True when the line of sight of pixel (x, y), through the lens, meets
  // the ground in front of the camera. False also for a pixel whose
  // distortion cannot be undone (it has no line of sight).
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
  // the horizon, to the tolerance of kUndistortTolerance. Through a fisheye
  // the horizon's picture is a curve that a column may cross twice: this is
  // the crossing of its front half (the horizontal directions within 90
  // degrees of the axis's bearing), found by a bracketed search.
  // Throws std::domain_error naming the column where the horizon does not
  // cross it: the roll is a quarter turn (the horizon runs along columns),
  // or the iteration does not settle (far outside the frame).
  double horizon_y(double x) const;

  // ---- Ground to pixel ---------------------------------------------------
  // The sub-pixel position (x, y) at which the ground point (Xw, Yw), site
  // frame, is seen, through the lens; not clipped to the frame. Undoes
  // ground_point. NaN in both where the point has no image: not in front of
  // the camera, imaged where the lens folds over (the pixel would lead back
  // to another point), or beyond the double range. Never throws.
  std::pair<double, double> pixel(double Xw, double Yw) const;

  // As pixel, but throws where the point has no image: std::domain_error
  // naming the point and the reason, std::overflow_error when the pixel
  // lies beyond the double range.
  std::pair<double, double> pixel_checked(double Xw, double Yw) const;

  // ---- Object height -----------------------------------------------------
  // Height, ground unit, of an upright object with its foot seen at pixel
  // (x_bot, y_bot) and its top at (x_top, y_top): the height at which the
  // top's line of sight passes nearest (horizontally) to the vertical
  // through the foot's ground point. For a top on the image of that
  // vertical it is the height of the top exactly, wherever the object
  // stands: in front of the camera, under it or behind the nadir.
  // Throws std::domain_error naming the pixel where the foot has no ground
  // point (as ground_point_checked), the top's line of sight has none
  // (its distortion cannot be undone) or is vertical (the top seen at the
  // nadir: no height can be read there).
  double height_of(double x_bot, double y_bot, double x_top,
                   double y_top) const;

  // ---- Iso-coordinate residuals and search -------------------------------
  // (Xw - val)^2, (Yw - val)^2 for the ground point of pixel (x, y), site
  // frame; NaN where the pixel has no ground point. Throw
  // std::overflow_error when the square exceeds the double range.
  double residual_x(double x, double y, double val) const;
  double residual_y(double x, double y, double val) const;

  // Where the ground line Xw = val (search_x) or Yw = val (search_y) runs:
  // every sample of a grid over the camera's frame (0 to width, 0 to height,
  // both edges included) whose residual is below the tolerance, thinned: a
  // sample is dropped when it lies within 1 + 0.00001 |kept| in both
  // coordinates of a sample kept before it. A sample without a ground
  // point, or whose square leaves the double range, is not accepted.
  // Without roll and distortion each row is searched where its residual
  // can fall below the tolerance; otherwise every sample runs (on
  // options.threads threads, same result).
  // Throws std::invalid_argument for fewer than 2 samples or a tolerance
  // that is not a finite number.
  SearchResult search_x(double val, const SearchOptions& options = {}) const;
  SearchResult search_y(double val, const SearchOptions& options = {}) const;

  // ---- Batches -----------------------------------------------------------
  // Element i of the outputs is what ground_point (pixel) gives for element
  // i of the inputs, bit for bit: NaN in both where there is no answer.
  // threads: how many threads share the work (0: one for every CPU the
  // process may run on; small batches stay on the calling thread); the
  // results do not depend on it.
  // Throws std::invalid_argument when the four lengths are not equal.
  void ground_points(std::span<const double> x, std::span<const double> y,
                     std::span<double> Xw, std::span<double> Yw,
                     unsigned threads = 0) const;
  void pixels(std::span<const double> Xw, std::span<const double> Yw,
              std::span<double> x, std::span<double> y,
              unsigned threads = 0) const;

  // ---- Uncertainty -------------------------------------------------------
  // A camera carries the covariance of its fitted values when a fit made it
  // (fit_pose) or its calibration file holds one (<model/model.h>); a camera
  // made from values carries none.
  //
  // The same camera carrying `covariance`. Throws std::invalid_argument
  // naming the fault when a name is not one of kPoseValueNames, is repeated
  // or out of that order, the matrix is not names.size()^2 finite numbers,
  // is not symmetric (to 1e-9 of its diagonal) or has a negative diagonal.
  Camera with_covariance(PoseCovariance covariance) const;
  // The covariance the camera carries, or nullptr.
  const PoseCovariance* covariance() const { return covariance_.get(); }

  // The ground point of pixel (x, y) and its first derivatives (see
  // GroundJacobian); false, `j` unspecified, where the pixel has no ground
  // point (as ground_point). The derivatives are those of the projective
  // camera in closed form; with distortion the undistortion's through the
  // inverse of the lens's Jacobian. Never throws.
  bool ground_jacobian(double x, double y, GroundJacobian& j) const;

  // The 2 x 2 covariance (row-major: XX, XY, YX, YY) of the ground point of
  // pixel (x, y), to first order: the covariance of the fitted values the
  // camera carries plus an independent uncertainty of pixel_sigma in each
  // pixel coordinate. A camera fitted by fit_pose gives what its
  // FitResult::ground_covariance gives with the same pixel_sigma.
  // Throws std::logic_error when the camera carries no covariance (a
  // camera of values, or of a calibration file without one: fit it, or
  // read the file a fit wrote), std::invalid_argument when pixel_sigma is
  // negative or not finite, std::domain_error as ground_point_checked when
  // the pixel has no ground point.
  std::array<double, 4> ground_covariance(double x, double y, double pixel_sigma) const;

  // Standard deviation of the ground distance between the ground points of
  // two pixels, as above (the covariance of the fitted values counted once
  // for both points). Throws as ground_covariance, and std::domain_error
  // when the two ground points coincide.
  double distance_std(double x1, double y1, double x2, double y2, double pixel_sigma) const;

 private:
  friend void top_view_maps(const Camera&, const GroundExtent&, double, TopViewMaps&,
                            unsigned);
  // The camera of a Model, with the roll and distortion of `lens`.
  static Camera of_model(const Model& model, const Intrinsics& lens);
  Camera(const Intrinsics& intrinsics, double H, double seta, double gamma,
         double x0, double y0);

  // The rolled camera's normalised coordinates of the line of sight of
  // pixel (x, y), the distortion undone; false where it cannot be.
  bool undo(double x, double y, double& xn, double& yn) const;
  // The ground point of a pixel, false where there is none.
  bool ground(double x, double y, double& Xw, double& Yw) const;
  // The pixel of a ground point; `why` says why there is none (0: there
  // is one).
  int image(double Xw, double Yw, double& x, double& y) const;
  // The direction of the line of sight of pixel (x, y) in the ground
  // frame; false where the distortion cannot be undone.
  bool sight(double x, double y, double w[3]) const;
  SearchResult search(bool x_line, double val,
                      const SearchOptions& options) const;

  Intrinsics intrinsics_;
  double H_;      // camera height, ground unit
  double seta_;   // depression of the optical axis
  double gamma_;  // bearing of the optical axis
  double x0_;     // site position of O
  double y0_;
  double cos_roll_;  // of intrinsics_.roll
  double sin_roll_;
  bool rolled_;      // roll != 0
  bool distorted_;   // not the pinhole: a coefficient != 0, or fisheye
  detail::Terms terms_;
  // Shared between copies; made on first use, never changed after. Null
  // without a lens.
  std::shared_ptr<const detail::LazyUndistortTable> table_;
  // Shared between copies; never changed once a Camera holds it.
  std::shared_ptr<const PoseCovariance> covariance_;
};

}  // namespace groundcam
