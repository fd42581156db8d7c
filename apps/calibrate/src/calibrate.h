// groundcam-calibrate: the pose of a camera from a CSV of control points.
// One run of the program, apart from main so that tests reach its parts.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/fit.h"

namespace calibrate {

inline constexpr const char* kProgram = "groundcam-calibrate";

inline constexpr const char* kUsage =
    "usage: groundcam-calibrate POINTS.csv (--intrinsics FILE | --opencv-intrinsics FILE.yml "
    "[--model standard|rational|fisheye] [--camera NAME|ID]) "
    "[--position X,Y | --fit-position] [--roll DEG | --fit-roll] [--height H] [--fit-focal] "
    "[--robust PX] [--objects CSV] [--distances CSV] [--horizon CSV] [--crs CRS] "
    "[--site-origin LAT,LON] [-o CALIBRATION] "
    "[--photo PHOTO --save CHECK.png] [--pick PHOTO [--save CHECK.png]] [--help]";

// Input the program cannot use; what() says what to fix.
class BadInput : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct Options {
  std::string points;                 // the CSV
  std::string intrinsics;             // a calibration file, or
  std::string opencv_intrinsics;      // OpenCV's calibration output (YAML, XML)
  std::optional<std::string> model;   // --model: the lens model of that file
  std::optional<std::string> camera;  // --camera: its camera (Kalibr, COLMAP)
  bool fit_position = false;           // required (refused without enough points)
  bool fit_focal = false;
  bool fit_roll = false;               // required
  std::optional<std::array<double, 2>> position;  // --position X,Y: held
  std::optional<double> roll;          // --roll DEG: held, radians
  std::optional<double> height;
  std::optional<double> robust;
  std::optional<std::string> objects;    // --objects FILE.csv
  std::optional<std::string> distances;  // --distances FILE.csv
  std::optional<std::string> horizon;    // --horizon FILE.csv
  std::string unit;  // --unit NAME: the ground unit (else the intrinsics file's), for the
                     // check picture and the calibration file written
  std::optional<std::string> output;  // -o
  std::optional<std::string> photo;   // --photo, with --save
  std::optional<std::string> save;
  std::optional<std::string> pick;     // --pick PHOTO: place the points in a window first
  std::optional<std::string> crs;      // --crs: the CRS of E,N points (and of the report)
  std::optional<std::string> geojson;  // --geojson OUT: the points and the camera on the map
  std::optional<std::array<double, 2>> site_origin;  // --site-origin LAT,LON
  bool help = false;
};

// Parses the arguments after the program name by the rules every program
// shares (<apps/command_line.h>): options in any order, a value after a
// blank or '=', "--" ending the options. --help sets `help` and nothing is
// checked then. Throws apps::UsageError for an unknown option, a missing or
// malformed value, an option given twice, a second points file, options
// that do not go together (--intrinsics and --opencv-intrinsics, --position
// and --fit-position, --roll and --fit-roll; --photo needs --save and
// --save needs --photo), no intrinsics, and no points file nor other
// evidence.
Options parse_options(const std::vector<std::string_view>& args);

// The text of --help: the options and the exit-status table.
std::string help_text();

// The points of a CSV: a header line, then one point per line; blank lines
// and lines starting with '#' are skipped. Columns by their header names:
// x,y (y up from the bottom) or col,row (rows down from the top: y =
// frame_height - row), and the ground point as Xw,Yw (site frame), lat,lon
// (WGS84 degrees; also named latitude,longitude, in either order) or E,N
// (easting, northing in the CRS of --crs); optionally name. A row whose two
// pixel cells are both empty is a mark not found in the photo (--pick left
// it): it is left out, with a warning.
struct PointsTable {
  // Where the file gives the ground points. For lat,lon and E,N the points'
  // Xw, Yw are 0 until the site is chosen; `world` holds what the file gave
  // (lat, lon or E, N).
  enum class Ground { site, latlon, grid } ground = Ground::site;
  std::vector<std::array<double, 2>> world;
  std::vector<groundcam::ControlPoint> points;
  std::vector<std::string> names;     // per point; "#i" (1-based line order) when unnamed
  bool rows_down = false;             // the file gave col,row
  std::vector<std::string> warnings;  // ignored columns
};
// Throws BadInput naming `source`, the line and the column.
// Exported by the run module for --pick's module, which reads its file back so.
[[gnu::visibility("default")]] PointsTable read_points(std::string_view text, std::string_view source,
                                                      int frame_height);

// Other evidence from a CSV of its own, columns by header name: per pixel
// suffix s, xs,ys (y up) or cols,rows (rows down: y = frame_height - row),
// then the value columns; optionally name. Rows hold the pixels' x, y in
// order, then the values. The same reading as read_points (RFC 4180
// quoting, byte-order mark, comments). Throws BadInput as read_points.
struct EvidenceTable {
  std::vector<std::vector<double>> rows;
  std::vector<std::string> names;     // per row; "#i" when unnamed
  std::vector<std::string> warnings;  // ignored columns
};
EvidenceTable read_evidence(std::string_view text, std::string_view source, int frame_height,
                            const std::vector<std::string>& pixels,
                            const std::vector<std::string>& values);

// The calibration file of a fitted camera, which Camera::from_file reads
// back to the same camera (Calibration::to_text), with `unit` as the file's
// ground unit (none when empty). With a site, the map module writes it with
// the site's keys (MapSite::calibration_text, map_part.h).
std::string calibration_text(const groundcam::Camera& camera, const std::string& comment);
std::string calibration_text(const groundcam::Camera& camera, const std::string& comment,
                             const std::string& unit);

// Writes `text` to `path` through a temporary file in the same folder and a
// rename, so that `path` is either left as it was or holds all of it. A
// symbolic link is followed (the file it names is replaced); a target that
// is a device, a FIFO, a socket or a folder is refused. Throws
// std::runtime_error "cannot write WHAT 'PATH': reason".
// Exported by the program's run module (program.h) and used by its
// check-picture module, which links it, so that every file the program
// writes goes through its one writer (and its one list of temporary files
// to remove when a signal ends it).
[[gnu::visibility("default")]] void write_atomically(const std::string& path,
                                                     const std::string& text,
                                                     const std::string& what = "");

// The check picture: measured pixels, reprojected points, residuals scaled
// up, the horizon, a ground grid and ground uncertainty ellipses, drawn on
// the photo. Throws BadInput for a photo that cannot be read or has another
// frame size, std::runtime_error when the picture cannot be written (it is
// written as write_atomically writes: whole or not at all). It lives in the
// program's module with the image library (check_module.h).
// The values carry `unit`, the ground unit's name. The legend sits inside
// the picture, wrapped to its width; labels that would cover another are
// left out; text scales with the frame.
void draw_check(const std::string& photo, const std::string& save,
                const groundcam::FitResult& fit, const PointsTable& table,
                const std::string& unit = "ground units");

// The intrinsics of the command line: the calibration file of --intrinsics
// (its u0 v0 f dx dy width height, roll and distortion; its pose ignored)
// or OpenCV's file of --opencv-intrinsics. Throws BadInput naming the
// option and the problem, apps::ModuleMissing when the reader of OpenCV's
// files is not installed. *unit (when given) gets the ground unit the
// calibration file states (empty: none).
groundcam::Intrinsics read_intrinsics(const Options& o, std::string* unit = nullptr);

// The whole program after the executable has read the command line (it is
// read again here), the arguments after its name: the report on standard
// output, warnings and the failure on standard error; returns its exit
// status (<apps/exit_status.h>).
int run(const std::vector<std::string_view>& args);

}  // namespace calibrate
