// groundcam::fit_pose: the pose of a camera from what it sees of the ground.
//
// The intrinsics are known; the pose (height, depression, bearing, and by
// default, given enough control points, the site position x0, y0 and the
// roll; on request the focal length f) is fitted to
//   - control points: pixels of ground points whose site position is known,
//   - upright objects of known height (foot and top pixel),
//   - known ground distances between two pixels,
//   - points on the horizon,
// each a residual of its own, weighted by its stated uncertainty.
//
// The lens: the intrinsics' distortion (k1, k2, p1, p2, k3) is known and
// held; their roll is held too, or fitted with fit_roll (starting from the
// given roll). Every residual goes through Camera's full model: ground to
// pixel the chain, then the roll, then the distortion; pixel to ground the
// distortion undone, the roll undone, then the chain. The fitted Camera
// carries the lens and the roll. Without roll and distortion (all 0, roll
// not fitted) the fit is the plain chain's, bit for bit.
//
// How: a closed-form start, then non-linear least squares on the
// reprojection error in pixels.
//   Start    from four or more control points, the ground-to-image
//            homography (normalised DLT) decomposed with the known
//            intrinsics (with a lens, from the pixels undistorted and
//            turned back by the given roll; the roll left in the
//            homography's rotation starts a fitted roll); in every case
//            also a scan of the depression in
//            steps of half a degree, where for each depression the bearing,
//            the height and the site position follow in closed form (the
//            similarity that best maps the ground points the pixels would
//            see from unit height onto the surveyed ones); the scan
//            holds the roll, where it is fitted at the roll of the
//            homography's best converged solution (refined first), and a
//            depression at which some surveyed point has no image in the
//            camera (behind it, or past the lens's first fold) has no
//            cost. The homography's poses and the scan's best local
//            minima, four at most, are the starts. On more than 64
//            control points the starts are found, and first refined, on a
//            spread subsample of 64 of them (every k-th in the given
//            order); each distinct result is then refined on every point.
//   Refine   each start is refined (Levenberg-Marquardt) with the height
//            kept positive and the depression inside [-pi/2, pi/2]; the bearing
//            is brought into (-pi, pi] afterwards. The best fit is kept; a
//            second, different pose whose cost is within 2x of the best is
//            reported as `alternative` with `ambiguous` set.
//   Weights  a control point's residual is its pixel error over
//            pixel_sigma; an object's its height error over its sigma; a
//            distance's its error over its sigma; a horizon point's its row
//            error over its sigma.
//   Robust   with `robust`, each control point's squared residual passes a
//            Huber loss of that scale (pixels).
//
// Uncertainty: the covariance of the fitted values is the inverse of
// J^T J at the solution (J: the Jacobian of the weighted residuals, robust
// loss applied) scaled by the residual variance s^2 = sum(r^2) / (m - n),
// m residuals, n fitted values, r the weighted residuals; in a robust fit
// the points reported as outliers are left out of that sum and of m. The
// standard deviations, correlations and every propagated uncertainty come
// from that covariance: they describe the scatter the residuals show, not
// the stated sigmas alone.
//
// Evidence without control points determines neither the bearing nor the
// site position: such a fit leaves them out of the fitted values and gives
// the camera bearing 0 and x0 = y0 = 0.
//
// Failures: every refusal is a std::invalid_argument whose message says
// what to fix. Those that the input shows before any fit are thrown as
// std::invalid_argument itself; those that only the fit shows (it does not
// converge, a value is not determined, a pixel's line of sight does not
// meet the ground in front of the fitted camera, the depression runs onto
// -90 degrees) as FitFailed, derived from it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/fit_export.h"

namespace groundcam {

// A ground point of known site position and the pixel (product frame: y up
// from the bottom) where it is seen.
struct ControlPoint {
  double x, y;    // pixel
  double Xw, Yw;  // ground, site frame, ground unit
};

// An upright object standing on the ground: its foot and top pixels, its
// height and the uncertainty of that height (ground unit).
struct UprightObject {
  double x_bot, y_bot, x_top, y_top;
  double height;
  double sigma;
};

// Two pixels on the ground and their known distance apart, with its
// uncertainty (ground unit): a tape laid out, a parked car's length.
struct GroundDistance {
  double x1, y1, x2, y2;
  double distance;
  double sigma;
};

// A pixel on the horizon, and the uncertainty of its row (pixels).
struct HorizonPoint {
  double x, y;
  double sigma;
};

// What is fitted and what held. A user measures points in a site frame of
// their own, and a camera is rarely mounted exactly level: so by default
// the site position and the roll are fitted whenever the control points
// allow it (kAutoPoints or more; with horizon points the roll is held, as
// they are modelled without roll). Set fit_position or fit_roll to true to
// require the fit (refused without enough evidence), to false to hold the
// value: x0, y0 at `position` (0, 0 without it), the roll at `roll` (the
// intrinsics' roll without it). Giving `position` or `roll` alone holds
// that value.
//   Changed defaults: fit_position and fit_roll were plain bools defaulting
//   to false (x0 = y0 = 0 and the intrinsics' roll held). Code that assigns
//   true or false compiles and means what it did; code that reads them
//   must test has_value() (or value_or), and a default FitOptions now fits
//   position and roll with 4 or more control points.
struct FitOptions {
  static constexpr std::size_t kAutoPoints = 4;
  // Values beyond this magnitude are refused: their squares would leave the
  // double range.
  static constexpr double kLargestValue = 1e100;
  std::optional<bool> fit_position;  // x0, y0: unset fitted with kAutoPoints points
  bool fit_focal = false;            // also fit f (dx, dy stay as given)
  std::optional<bool> fit_roll;      // unset: fitted with kAutoPoints points, no horizon
  std::optional<std::array<double, 2>> position;  // hold x0, y0 here
  std::optional<double> roll;        // hold the roll here, radians
  std::optional<double> height;      // known camera height: held fixed
  std::optional<double> robust;  // Huber scale, pixels
  double pixel_sigma = 1.0;      // uncertainty of a measured pixel coordinate
  std::vector<UprightObject> objects;
  std::vector<HorizonPoint> horizon;
  std::vector<GroundDistance> distances;
  int max_iterations = 200;      // per refinement
};

// A fit that the input allowed but that gives no trustworthy camera.
class GROUNDCAM_FIT_EXPORT FitFailed : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct GROUNDCAM_FIT_EXPORT FitResult {
  Camera camera;                      // the fitted camera
  // RMS reprojection error as OpenCV reports it: per point, pixels,
  // sqrt(sum |reprojected - measured|^2 / N) over the N control points.
  // (Before, `rms` was the per-coordinate figure below.)
  double rms = 0;
  double rms_per_coordinate = 0;      // px, over all 2N pixel coordinates: rms / sqrt(2)
  std::vector<double> residuals{};    // per control point: |reprojected - measured|, px
  std::vector<double> residuals_xy{};   // per control point: x, y of (reprojected - measured), px
  std::vector<double> ground_errors{};  // per control point: |ground point of its pixel - surveyed|
  std::vector<std::string> names{};     // fitted values in order: "height", "depression",
                                      // "bearing", then "x0", "y0", "f", "roll" as fitted
  std::vector<std::string> held{};      // the values held instead, same names and order
  std::vector<double> held_values{};    // per held name (angles in radians)
  std::vector<double> values{};         // per name (angles in radians)
  std::vector<double> std{};            // per name, from the covariance
  std::vector<double> correlation{};    // names.size()^2, row-major
  std::vector<double> covariance{};     // same layout
  std::vector<std::size_t> outliers{};  // control points whose residual exceeds 4 x the
                                      // robust scale (or 4 x pixel_sigma without one) at a
                                      // fit that down-weights far-out points (Cauchy loss),
                                      // so that a bad point, not the neighbour it pulls, is
                                      // named
  // Where the fit is far worse than the pixels' uncertainty (RMS over
  // 4 sqrt(2) pixel_sigma, not one outlier): the likely cause and its fix,
  // found by fitting the problem changed in one way (the site frame
  // mirrored, the rows counted the other way, a held position or roll
  // fitted, one point left out) or seen in the input (pixels outside the
  // frame). A failed fit's FitFailed message carries the same after
  // "Likely cause: ".
  std::vector<std::string> diagnoses{};
  double residual_variance = 0;       // s^2 that scales the covariance
  double cost = 0;                    // sum of squared weighted residuals / 2
  double pixel_sigma = 1;             // as stated, for the propagation below
  int iterations = 0;                 // of the refinement that gave the result
  bool converged = false;
  bool ambiguous = false;             // a second pose fits within 2x the cost
  std::optional<Camera> alternative{};  // that pose

  // First-order propagation of the pose covariance plus an uncertainty of
  // pixel_sigma in each pixel coordinate.
  // The 2 x 2 covariance (row-major: XX, XY, YX, YY) of the ground point of
  // pixel (x, y). Throws std::domain_error when the pixel does not see the
  // ground.
  std::array<double, 4> ground_covariance(double x, double y) const;
  // Standard deviation of the ground distance between the ground points of
  // two pixels. Throws std::domain_error as above, or when the two ground
  // points coincide.
  double distance_std(double x1, double y1, double x2, double y2) const;
  // Standard deviation of Camera::height_of for this foot and top.
  // Throws std::domain_error when the foot does not see the ground.
  double height_std(double x_bot, double y_bot, double x_top,
                    double y_top) const;
};

// Fits the pose of a camera with these intrinsics (see above).
// Throws std::invalid_argument, with a message that says what to fix, when:
//   - a value is not a finite number or exceeds kLargestValue in
//     magnitude, fit_position or fit_roll is true beside a held position or
//     roll, an intrinsic is refused by
//     Camera::from_pose, a known height is not positive, pixel_sigma, the
//     robust scale, an object's height, a distance or a stated sigma is
//     not positive, max_iterations < 1;
//   - there are 1 or 2 control points (3 at least, or none with other
//     evidence), or fewer residuals than the fitted values need (one more
//     residual than values, for the residual variance);
//   - two control points share a ground point or a pixel;
//   - all ground points of 3 or more control points lie on one line;
//   - there is no evidence at all, no evidence of the height (horizon
//     points alone without a known height, an object or a distance), or
//     fit_position (true) without control points (nothing else fixes the site
//     position);
//   - with roll or distortion (or fit_roll): a pixel whose distortion
//     cannot be undone (see Camera::kUndistortTolerance), or horizon
//     points (modelled for a camera without roll and lens only);
// and FitFailed (see above) when the fit gives no trustworthy camera.
GROUNDCAM_FIT_EXPORT FitResult fit_pose(const Intrinsics& intrinsics,
                                        std::span<const ControlPoint> points,
                                        const FitOptions& options = {});

}  // namespace groundcam
