// groundcam-calibrate's command line and help: all that the executable
// itself runs, without the fit or any image library.
#include <cmath>
#include <numbers>
#include <string>

#include "apps/command_line.h"
#include "apps/exit_status.h"
#include "calibrate.h"
#include "error_text.h"

namespace calibrate {
namespace {

// Turns the command line into an Options value and holds the long help text. parse_options
// declares the options with the pairs that exclude or need each other, lets cl.read fill the
// fields, then applies the rules that look at a value or at several options together. Options that
// need a check or a conversion go through local optionals and reach the result after it. A broken
// rule ends in a UsageError, so the caller gets a result that passed the checks, or one with
// `help` set. kDeg is the number of degrees in a radian.
constexpr double kDeg = 180 / std::numbers::pi;

using groundcam_internal::num;  // shortest text that reads back the same

}  // namespace

// ---- Command line ----------------------------------------------------------

Options parse_options(const std::vector<std::string_view>& args) {
  using apps::UsageError;
  Options o;
  apps::CommandLine cl(kProgram, "The pose of a camera from ground points of known position");
  CLI::App& app = cl.app();
  // These stay optional while the line is read, so an option left out can be told from one given
  // as zero or as an empty text. They are bound by reference and must outlive cl.read.
  std::optional<std::string> points, intrinsics, opencv_intrinsics, unit;
  std::optional<double> roll, height, robust;
  app.add_option("POINTS", points, "the control points");
  CLI::Option* in_opt = cl.file("--intrinsics", intrinsics, "a calibration file");
  CLI::Option* cv_opt = cl.file("--opencv-intrinsics", opencv_intrinsics,
                                "OpenCV's calibration output");
  CLI::Option* model_opt = cl.choice("--model", o.model, {"standard", "rational", "fisheye"},
                                     "the lens model of --opencv-intrinsics");
  CLI::Option* camera_opt =
      cl.word("--camera", o.camera, "NAME|ID", "the camera of --opencv-intrinsics");
  CLI::Option* fit_position = cl.flag("--fit-position", o.fit_position, "fit the site position");
  CLI::Option* fit_roll = cl.flag("--fit-roll", o.fit_roll, "fit the roll");
  cl.flag("--fit-focal", o.fit_focal, "also fit the focal length");
  CLI::Option* position = cl.numbers<2>("--position", o.position, "two numbers X,Y",
                                        "hold the site position");
  CLI::Option* roll_opt = cl.number("--roll", roll, "hold the roll, degrees");
  cl.number("--height", height, "hold the height");
  cl.number("--robust", robust, "Huber loss of this scale, pixels");
  cl.file("-o,--output", o.output, "write the calibration file");
  app.add_option("--unit", unit, "the ground unit's name");
  cl.file("--objects", o.objects, "upright objects of known height");
  cl.file("--distances", o.distances, "known ground distances");
  cl.file("--horizon", o.horizon, "pixels on the horizon");
  CLI::Option* photo = cl.file("--photo", o.photo, "the photo of the check picture");
  CLI::Option* save = cl.file("--save", o.save, "write the check picture");
  CLI::Option* pick = cl.file("--pick", o.pick, "place the points by clicking on this photo");
  cl.file("--crs", o.crs, "the CRS of E,N control points");
  cl.file("--geojson", o.geojson, "the points and the camera on the map");
  cl.numbers<2>("--site-origin", o.site_origin, "two numbers LAT,LON", "the site's origin");
  // In CLI11 excludes works in both directions, while needs binds only the option it is called on:
  // --model without --opencv-intrinsics is refused, the reverse is not.
  in_opt->excludes(cv_opt);
  model_opt->needs(cv_opt);
  camera_opt->needs(cv_opt);
  // Holding a value and demanding its fit contradict each other. Giving neither is allowed and
  // leaves the choice to the fit.
  position->excludes(fit_position);
  roll_opt->excludes(fit_roll);
  // A photo alone would produce nothing, so --photo asks for --save. The opposite rule cannot be
  // written with needs, because --pick can supply the photo as well; it is checked by hand after
  // the read.
  photo->needs(save);
  pick->excludes(photo);
  try {
    cl.read(std::vector<std::string>(args.begin(), args.end()));
  } catch (const apps::HelpRequested&) {
    // Help returns ahead of the checks below, so --help works without points or intrinsics. The
    // caller must look at `help` first, since the other fields are unchecked here.
    o.help = true;
    return o;
  }
  // --save draws on the photo of --photo, or on the one clicked on.
  if (o.save && !o.photo && !o.pick) throw UsageError("--save needs --photo");
  // Picking writes its pixels back into the points file, so that file must be named even when
  // --objects or other evidence would satisfy the general check further down.
  if (o.pick && !points) {
    throw UsageError("--pick PHOTO needs the points file to fill in: groundcam-calibrate --pick "
                     "PHOTO POINTS.csv --intrinsics FILE");
  }
  // From here on a path left out is an empty string, which is what the two completeness checks
  // near the end test for.
  o.points = points.value_or("");
  o.intrinsics = intrinsics.value_or("");
  o.opencv_intrinsics = opencv_intrinsics.value_or("");
  if (roll) {
    // The negated form also refuses NaN, which compares false with everything and would slip
    // through a plain `> 180`. Both ends are allowed: -180 and 180 pass, 180.5 does not.
    if (!(std::fabs(*roll) <= 180)) {
      throw UsageError("--roll: '" + num(*roll) + "' is not an angle in degrees from -180 to 180");
    }
    // Degrees on the command line become radians in Options: 90 / 57.2958 gives 1.5708.
    o.roll = *roll / kDeg;
  }
  // Hands an absent option through unchanged and refuses zero, negative numbers and, by the
  // negated test, NaN. `name` is printed in the message, so it must be the option as the user
  // spells it.
  const auto positive = [](const char* name, const std::optional<double>& v) {
    if (v && !(*v > 0)) throw UsageError(std::string(name) + ": '" + num(*v) + "' is not a positive number");
    return v;
  };
  o.height = positive("--height", height);
  o.robust = positive("--robust", robust);
  if (unit) {
    // An empty name is an error and not a way to ask for no unit; leaving the option out keeps the
    // default of o.unit.
    if (unit->empty() || unit->size() > 40) {
      throw UsageError("--unit: give the ground unit's name (1 to 40 characters), e.g. m or cm");
    }
    o.unit = *unit;
  }
  // Element 0 is the latitude, 1 the longitude. The latitude's bound is strict because east and
  // north have no direction at a pole; the longitude may reach 180 on either side. The order can
  // only be checked in part: 120,45 is refused, but 8,47 is as valid as 47,8.
  if (o.site_origin && (!(std::fabs((*o.site_origin)[0]) < 90) ||
                        !(std::fabs((*o.site_origin)[1]) <= 180))) {
    throw UsageError("--site-origin: '" + num((*o.site_origin)[0]) + "," +
                     num((*o.site_origin)[1]) +
                     "' is not LAT,LON with a latitude in (-90, 90) and a longitude in "
                     "[-180, 180] degrees");
  }
  // Control points are one of four kinds of evidence, and naming one kind is enough here. Whether
  // it suffices for a fit is not judged at this stage.
  if (o.points.empty() && !o.objects && !o.distances && !o.horizon) {
    throw UsageError("no points file given (or other evidence: --objects, --distances, --horizon)");
  }
  // The excludes rule above refuses both sources together, so past this check exactly one of the
  // two paths is non-empty.
  if (o.intrinsics.empty() && o.opencv_intrinsics.empty()) {
    throw UsageError("the intrinsics are required: --intrinsics FILE (a calibration file) or "
                     "--opencv-intrinsics FILE.yml (OpenCV's calibration output)");
  }
  return o;
}

// Adjacent literals are joined by the compiler; the leading std::string is there because two
// character arrays cannot be added with +. Line breaks are written out, so a changed sentence has
// to be wrapped by hand. Some numbers repeat constants of pick.cpp: the 4 placed marks are
// kFitFrom and the x10 is kResidualScale. The window's keys are also listed in kHelp there, so a
// change on one side needs the same change on the other.
std::string help_text() {
  return std::string(kUsage) +
         "\n\n"
         "Fits the pose of a camera (height, depression, bearing, the site position and\n"
         "the roll; on request the focal length) to ground points of known position\n"
         "and the pixels where they are seen, and reports how well it fits and how\n"
         "sure each value is. The lens distortion of the intrinsics is taken as known.\n\n"
         "  POINTS.csv        header line, then one point per line; columns by name:\n"
         "                    x,y (y up from the bottom) or col,row (rows down from the\n"
         "                    top), the ground point as Xw,Yw (site frame), lat,lon\n"
         "                    (WGS84 degrees; or latitude,longitude; the columns in\n"
         "                    either order) or E,N (easting, northing in the CRS of\n"
         "                    --crs), optionally name\n"
         "  --intrinsics FILE a calibration file: its u0 v0 f dx dy width height, roll\n"
         "                    and lens (lens, k1..k6) are used, its pose ignored\n"
         "  --opencv-intrinsics FILE.yml|.xml\n"
         "                    in place of --intrinsics: what OpenCV's chessboard\n"
         "                    calibration saved (camera_matrix, 4 or 5\n"
         "                    distortion_coefficients, image_width, image_height), or\n"
         "                    the file of ROS (camera_info), Kalibr (camchain) or\n"
         "                    COLMAP (cameras.txt), told apart by its content; its\n"
         "                    lens model (standard, rational, fisheye) is kept\n"
         "  --model standard|rational|fisheye\n"
         "                    the lens model of an --opencv-intrinsics file that names\n"
         "                    none: the file of cv::fisheye::calibrate (4 values in a\n"
         "                    column) needs --model fisheye\n"
         "  --camera NAME|ID  the camera of an --opencv-intrinsics file of several:\n"
         "                    Kalibr's name (cam0, cam1, ...), COLMAP's camera id\n"
         "With 4 or more control points the site position x0, y0 of the point below\n"
         "the camera and the roll (its turn about the optical axis, from the\n"
         "intrinsics' roll) are fitted by default; the report lists what was fitted\n"
         "and what held.\n"
         "  --position X,Y    hold the site position of the point below the camera\n"
         "  --roll DEG        hold the roll at DEG degrees\n"
         "  --height H        the camera height is known: hold it at H\n"
         "  --fit-position, --fit-roll\n"
         "                    require the fit of that value (refused with too few points)\n"
         "  --fit-focal       also fit the focal length f (dx, dy as given)\n"
         "  --objects CSV     upright objects of known height: columns x_bot,y_bot,\n"
         "                    x_top,y_top (or col_bot,row_bot,col_top,row_top, rows down\n"
         "                    from the top), height, sigma; optionally name\n"
         "  --distances CSV   known ground distances between two pixels: x1,y1,x2,y2 (or\n"
         "                    col1,row1,col2,row2), distance, sigma; optionally name\n"
         "  --horizon CSV     pixels on the horizon: x,y (or col,row), sigma (its row's\n"
         "                    uncertainty, pixels); for a camera without roll and lens\n"
         "                    Each is fitted beside the control points, or without them\n"
         "                    (POINTS.csv may then be left out).\n"
         "  --robust PX       Huber loss of scale PX pixels: far-out points pull less\n"
         "  --geojson OUT     write the control points (each with its residual on the\n"
         "                    ground: a line from the point to where the fitted camera\n"
         "                    sees its pixel) and the camera (with its 2-sigma position\n"
         "                    ellipse when the position is fitted) as GeoJSON; needs a\n"
         "                    site (points in lat,lon or E,N, or --site-origin)\n"
         "  --crs CRS         the CRS of E,N points (EPSG:32632, a PROJ string, WKT: a\n"
         "                    projected CRS); with lat,lon points the report gives the\n"
         "                    camera in it too\n"
         "  --site-origin LAT,LON\n"
         "                    the site frame's origin (WGS84 degrees): a local frame in\n"
         "                    metres, +Xw east, +Yw north. Default for lat,lon points: a\n"
         "                    local frame at their centroid; for E,N points: the CRS\n"
         "                    itself shifted to their centroid. With lat,lon or E,N\n"
         "                    points (or Xw,Yw points and --site-origin) the report\n"
         "                    gives the camera's position in latitude/longitude and\n"
         "                    -o writes the site into the calibration file. --position\n"
         "                    and --height are in the site frame\n"
         "  -o CALIBRATION    write the fitted camera as a calibration file, with the\n"
         "                    roll (degrees) and distortion when it has them (nothing\n"
         "                    is written when the fit fails); written whole through a\n"
         "                    new file renamed over it, a link's own file replaced, a\n"
         "                    device, FIFO or folder refused\n"
         "  --unit NAME       the ground unit's name, on the check picture's values and\n"
         "                    in the calibration file written (default: the unit the\n"
         "                    --intrinsics file states, else a site's metre, else none)\n"
         "  --photo PHOTO --save CHECK.png\n"
         "                    draw the check picture on the photo and save it (written\n"
         "                    whole, as -o is)\n"
         "  --pick PHOTO      place the points of POINTS.csv by clicking on PHOTO in a\n"
         "                    window (the CSV's pixel columns empty, absent or filled\n"
         "                    in to adjust); Enter writes POINTS.csv with the pixels\n"
         "                    as col,row, then fits it as a run without --pick would\n"
         "                    (with --save, the check picture is drawn on PHOTO);\n"
         "                    Esc leaves, writing nothing (status 0). In the window:\n"
         "                      click       place the mark asked for (then the next)\n"
         "                      drag        move a placed mark\n"
         "                      s           skip the mark (it stays without a pixel)\n"
         "                      u, Backspace undo the last placing, move or skip\n"
         "                      1-9...      choose a mark by its number (or click its\n"
         "                                  name in the list)\n"
         "                      + - f       zoom in, out (about the pointer), fit\n"
         "                                  (the digits name marks here, not 1:1\n"
         "                                  or fit as in zoneview)\n"
         "                      arrows, right-drag   pan\n"
         "                      ?           show or hide the keys\n"
         "                      Enter       write and fit;  Esc: leave\n"
         "                    From 4 placed marks the fit runs after every change:\n"
         "                    residuals (x10), the RMS and the marks that do not fit\n"
         "                    are drawn. Status 5 without a window system\n"
         "  --help            this text\n\n"
         "Numbers are finite decimals (2.5, -1e-3, +7); each option is given once.\n"
         "Exit statuses as in every program of the package: 1 for a points or\n"
         "evidence file, or a photo, that cannot be read or is refused (also points\n"
         "the fit refuses: too few, duplicated, on one line, not finite, where the\n"
         "lens distortion cannot be undone), 3 when the fit fails (it does not\n"
         "converge, leaves a value undetermined, or leaves a measured pixel that\n"
         "sees no ground in front of the camera), 4 when the calibration file or the\n"
         "check picture cannot be written, 78 for intrinsics that cannot be read.\n\n" +
         std::string(apps::kExitStatusTable);
}

}  // namespace calibrate
