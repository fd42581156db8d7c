// Camera parameter provider: the calibration of the one camera that the
// groundcam and gradekit libraries describe.
//
// A default-constructed Model holds either the built-in reference camera or,
// when the environment variable GROUNDCAM_CALIBRATION names a file, the eight
// values read from that file. The file is read once per process, by the first
// default construction; every later default-constructed Model of the process
// gets the same values, or fails with the same error, whatever the file or the
// variable hold by then. The libraries construct one Model each when they are
// loaded and copy its values; nothing reads the provider afterwards.
//
// A calibration file is a regular file of at most 1 MiB, or a FIFO (a pipe
// such as the shell's <(...)) whose writer delivers the text and closes it
// within 0.5 s. A UTF-8 byte-order mark at its very start is skipped.
//
// Calibration file format (text, one setting per line):
//
//     # comments run from '#' to the end of the line
//     u0    = 640      # principal point column, pixels
//     v0    = 480      # principal point row, pixels, counted up from the bottom
//     dx    = 0.003    # pixel pitch, image-plane unit per pixel
//     dy    = 0.003
//     f     = 6        # focal length, image-plane unit
//     H     = 600      # camera height, ground unit
//     alpha = 1.19     # tilt angles, radians
//     beta  = 1.048
//
// Each of the eight names appears exactly once (names are case-sensitive);
// each value is a finite decimal number such as 6, -0.5, 1e-3. Blank lines
// are ignored. The values are not otherwise checked: a zero f or H is
// accepted here and fails in the operations that divide by it.
//
// Optional settings, each at most once:
//
//     width  = 1280   # frame size, pixels (default 1280 x 960)
//     height = 960
//     x0     = 0      # site position of the point below the camera,
//     y0     = 0      #   ground unit (default 0, 0)
//     depression = 31.2   # the pose in degrees, in place of alpha and beta:
//     bearing    = 12.5   #   axis below the horizontal, its ground bearing
//
//     roll = 0       # turn about the optical axis, degrees (default 0)
//     lens = standard   # the lens model: standard (the default), rational
//                       #   or fisheye (<groundcam/camera.h>, Lens models)
//     k1 = 0         # lens distortion, image libraries' five-term model
//     k2 = 0         #   on normalised coordinates (default 0 each)
//     p1 = 0
//     p2 = 0
//     k3 = 0
//     k4 = 0         # rational: the denominator's terms k4, k5, k6;
//     k5 = 0         #   fisheye: its fourth theta term k4
//     k6 = 0
//
// A file without `lens` is of the standard model. The value of `lens` is
// one of the three words; every other value is a decimal number.
//
// The covariance of the fitted values, written by a fit (the uncertainty
// of the values above; the camera's error bars come from it):
//
//     cov_height_height = 0.0004           # a variance
//     cov_height_depression = -2.1e-06     # a covariance
//     ...
//
// one setting cov_<a>_<b> for every pair a, b of the fitted values, a not
// after b in the order height, depression, bearing, x0, y0, f, roll (so
// cov_<a>_<a> are the variances); in the units of the values themselves:
// the ground unit for height, x0, y0, the image-plane unit for f, and
// radians (not degrees) for depression, bearing and roll. Every pair of
// the values it names must be there, and no variance may be negative. A
// file without these settings carries no covariance.
//
// The site on the map, optional (read by groundcam::Site::of_calibration of
// the geo library; the camera does not use it), one of:
//
//     site_origin = 48.8584, 2.2945   # WGS84 latitude, longitude, degrees:
//                                     #   a local frame in metres centred here
//     site_crs = EPSG:32632           # a projected CRS (authority code, PROJ
//     site_crs_origin = 691000, 5335000  #   string or one-line WKT) and the
//                                     #   site origin's E, N in it
//
// site_crs and site_crs_origin come together; neither with site_origin. A
// file without them has no site. The numbers are checked as the others are;
// whether they and the CRS make a site is for the geo library to say.
//
// A file gives either alpha and beta or depression and bearing, never both.
// The tilt angles express only bearings strictly between -90 and 90 degrees
// other than 0; a Model of a file whose bearing lies outside cannot be made
// (groundcam::Camera::from_file reads such a file). Nor can a Model be made
// of a file with roll or distortion: the library-level functions do not
// model them (groundcam::Camera::from_file does; <groundcam/camera.h> states
// their conventions).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/export.h"

namespace groundcam {
// The lens models of a calibration (their formulas: <groundcam/camera.h>).
enum class LensModel { standard, rational, fisheye };
}  // namespace groundcam

// Everything a calibration file says, as written (angles in radians).
struct MODEL_EXPORT Calibration {
  double u0 = 0, v0 = 0, dx = 0, dy = 0, f = 0, H = 0;
  std::optional<double> alpha, beta;         // tilt angles, radians
  std::optional<double> depression, bearing; // pose, radians (degrees in the file)
  int width = 1280;                          // frame size, pixels
  int height = 960;
  double x0 = 0;                             // site position, ground unit
  double y0 = 0;
  double roll = 0;                           // radians (degrees in the file)
  double k1 = 0, k2 = 0, p1 = 0, p2 = 0, k3 = 0;  // lens distortion
  double k4 = 0, k5 = 0, k6 = 0;                  // rational, fisheye terms
  groundcam::LensModel lens = groundcam::LensModel::standard;
  // The covariance of the fitted values (cov_ settings): their names in the
  // order height, depression, bearing, x0, y0, f, roll, and the matrix
  // row-major, names.size() squared; both empty when the file has none.
  std::vector<std::string> covariance_names;
  std::vector<double> covariance;
  // The site on the map (see the format above): none, the local form's
  // latitude and longitude (degrees), or the CRS with its origin.
  std::optional<std::array<double, 2>> site_origin;
  // The ground unit's name ("m", "cm", "ft"), as the file states it with
  // `unit = NAME`: 1 to 40 letters, digits, blanks, '-', '_' or '.';
  // empty where the file states none. The geometry does not depend on it;
  // the programs show it on their values.
  std::string unit;

  // Whether `name` is a unit's name a file can state (the rule above).
  static bool is_unit_name(std::string_view name);
  std::optional<std::string> site_crs;
  std::optional<std::array<double, 2>> site_crs_origin;

  // Parses calibration text; `source` names it in error messages.
  // Throws std::runtime_error for malformed text, naming the line and key:
  // an unknown or repeated name, a value that is not a finite decimal number
  // (for `lens`: not one of standard, rational, fisheye),
  // a width or height that is not a whole number from 1 to 1048576, both
  // alpha/beta and depression/bearing, a missing required name, a site_origin
  // or site_crs_origin that is not two numbers "A, B", site_origin beside
  // site_crs, or site_crs without site_crs_origin or the other way round; a
  // negative variance, or a covariance that lacks a pair of its values.
  static Calibration from_text(std::string_view text, std::string_view source);

  // Reads the calibration file at `path`. Throws as Model::from_file does.
  static Calibration from_file(const std::string& path);

  // The text of a calibration file that from_text reads back to exactly
  // these values. Angles are written in degrees as the file has them: the
  // degrees whose reading gives back the radians where there is one (always
  // for values read from a file), else the nearest, one unit in the last
  // place away. `comment` opens the file, each of its lines as a
  // comment line, control characters shown as '?'. Writes the tilt angles
  // when alpha and beta are set, else depression and bearing; roll and the
  // lens terms (and the lens model when it is not the standard one) only
  // when one of them is not 0 or the model is not the standard one; the site
  // keys when set; the covariance's upper triangle when there is one.
  // Throws std::invalid_argument when a value is not finite, width or
  // height is outside 1 to 1048576, neither (alpha, beta) nor
  // (depression, bearing) is set, the site keys are not one of the two forms
  // above, or site_crs is empty or holds a line break or '#': such text
  // would not read back; and when the covariance names a value that is not
  // fitted or out of order, has not names.size() squared numbers, or a
  // negative variance.
  std::string to_text(std::string_view comment = {}) const;
};

class MODEL_EXPORT Model {
 public:
  // The built-in reference camera, or the file named by GROUNDCAM_CALIBRATION
  // when that variable is set, as read by the process's first default
  // construction (later ones copy that result and read nothing).
  // Throws std::runtime_error when the variable is set and the file cannot be
  // read or is malformed, as from_file does; the message names the file, the
  // line and the name. Once failed, every default construction throws the
  // same message.
  Model();

  // Reads the calibration file at `path`, each call anew. Opens it without
  // blocking and throws std::runtime_error naming the file when it cannot be
  // opened or read, is a directory, a device, a socket or any other kind of
  // file that is neither a regular file nor a FIFO, is larger than 1 MiB, or
  // is a FIFO that gives no complete text within 0.5 s (no writer, or one
  // that does not close it); then throws as from_text does.
  static Model from_file(const std::string& path);

  // Parses calibration text; `source` names it in error messages.
  // Throws std::runtime_error for malformed text; a message quotes at most
  // about 80 characters of the text at fault, control bytes escaped (\x01),
  // and ends the quote with "..." where it was cut.
  static Model from_text(std::string_view text, std::string_view source);

  // The product's reference camera (ground unit: centimetre).
  static Model reference();

  double u0 = 640;      // principal point column, pixels
  double v0 = 480;      // principal point row, pixels (y up from the bottom)
  double dx = 0.003;    // horizontal pixel pitch, image-plane unit per pixel
  double dy = 0.003;    // vertical pixel pitch, image-plane unit per pixel
  double f = 6;         // focal length, image-plane unit
  double H = 600;       // camera height above the ground, ground unit
  double alpha = 1.19;  // tilt angle, radians
  double beta = 1.048;  // tilt angle, radians
  int width = 1280;     // frame size, pixels
  int height = 960;
  double x0 = 0;        // site position of the point below the camera
  double y0 = 0;

  // The Model of a parsed calibration: the tilt angles as given, or derived
  // from depression and bearing by alpha = atan(tan(depression) /
  // sin(bearing)), beta = atan(cos(bearing) / tan(depression)).
  // Throws std::runtime_error, naming `source`, when the tilt angles cannot
  // express the pose (bearing 0 or outside (-90, 90) degrees, depression
  // outside (0, 90) degrees), or the calibration has roll or distortion
  // (not 0) or a lens model other than the standard one, which a Model does
  // not hold.
  static Model from_calibration(const Calibration& c, std::string_view source);

  // The environment variable that names a calibration file.
  static constexpr const char* kCalibrationVariable = "GROUNDCAM_CALIBRATION";

 private:
  struct Tag {};
  explicit Model(Tag) {}
};
