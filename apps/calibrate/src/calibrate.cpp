// groundcam-calibrate: command line, points CSV, report, calibration file.
#include "calibrate.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>

#include "model/model.h"
#include "opencv_intrinsics.h"
#include "error_text.h"
#include "apps/command_line.h"
#include "apps/csv.h"
#include "apps/exit_status.h"
#include "apps/module.h"
#include "apps/temporary_file.h"
#include "check_module.h"
#include "map_part.h"
#include "pick_module.h"

namespace calibrate {
namespace {

// Carries one calibration from the argument list to an exit status: it reads control points and
// other evidence from CSV text, has the camera fitted to them, prints a report and writes the
// files asked for. One `Run` holds the state the steps share, and `run` fills it in a fixed order:
// options, intrinsics, tables, map module, fit. The intrinsics come before the tables because
// their frame height turns rows counted down into y counted up, the convention used from there on.
// CSV errors become `BadInput`, and `run` turns the kind of failure into the status it returns.
constexpr double kDeg = 180 / std::numbers::pi;

using groundcam_internal::num;  // shortest text that reads back the same

// Formats on a stream of its own, so the fixed notation and the precision do not stick to the
// stream the report is written to. The decimals are kept even when they are zeros: `fixed(2.5, 3)`
// gives "2.500", where `num` gives the shortest text.
std::string fixed(double v, int decimals) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(decimals) << v;
  return s.str();
}

// The text of a CSV the user names, read as every program reads one.
std::string read_file(const std::string& path, const char* what) {
  try {
    // The CSV library's error is rethrown as `BadInput`, the type `run` catches around its table
    // reading; the message is passed on unchanged.
    return apps::read_input_file(path, what);
  } catch (const apps::CsvError& e) {
    throw BadInput(e.what());
  }
}

}  // namespace

// ---- Points CSV -------------------------------------------------------------

namespace {

// A CSV whose columns are found by their header names, refusals as BadInput.
struct Table {
  apps::CsvTable csv;

  static Table of(std::string_view text, const std::string& src, const char* expected) {
    try {
      return Table{apps::CsvTable(text, src, expected)};
    } catch (const apps::CsvError& e) {
      throw BadInput(e.what());
    }
  }
  bool has(const std::string& name) const { return csv.has(name); }
  std::size_t column(const std::string& name) const { return csv.column(name); }
  const std::vector<apps::CsvRecord>& rows() const { return csv.rows(); }
  std::string where_header() const { return csv.where(csv.header_line()); }
  // The number in column `i` of row `r`.
  double value(const apps::CsvRecord& r, std::size_t i) const {
    try {
      return csv.number(r, i);
    } catch (const apps::CsvError& e) {
      throw BadInput(e.what());
    }
  }
  // Columns the reader does not use.
  void warn_unused(const std::vector<std::size_t>& used, std::vector<std::string>& warnings) const {
    for (std::string& w : csv.ignored(used)) warnings.push_back(std::move(w));
  }
};

}  // namespace

// Settles from the header alone which columns hold the pixel and the ground point, and only then
// reads rows. `points` and `names` grow together, and `world` grows with them for points on the
// map, so one index serves all three.
PointsTable read_points(std::string_view text, std::string_view source, int frame_height) {
  const std::string src(source);
  const Table tab = Table::of(text, src, "x,y or col,row and Xw,Yw, lat,lon or E,N");
  const std::string where = tab.where_header();
  PointsTable t;
  // The ground point's columns: the site frame, latitude/longitude or a grid.
  const bool site = tab.has("Xw") || tab.has("Yw");
  const bool lat_named = tab.has("lat") || tab.has("lon");
  const bool latlon = lat_named || tab.has("latitude") || tab.has("longitude");
  const bool grid = tab.has("E") || tab.has("N");
  // The three flags are added as 0 or 1, so a sum above 1 means that two forms are mixed. A sum of
  // 0 passes here, falls to the site frame and is reported below as lacking Xw and Yw.
  if (int(site) + int(latlon) + int(grid) > 1) {
    throw BadInput(where + "give the ground point as Xw,Yw, as lat,lon or as E,N, not more than one");
  }
  // The short and the long spelling may not be mixed: `lat` beside `longitude` sets `lat_named`
  // and is refused here, because the names chosen below come as a pair.
  if (lat_named && (tab.has("latitude") || tab.has("longitude"))) {
    throw BadInput(where + "give the ground point as lat,lon or as latitude,longitude, not both");
  }
  t.ground = latlon ? PointsTable::Ground::latlon
             : grid ? PointsTable::Ground::grid
                    : PointsTable::Ground::site;
  // Latitude or easting takes the first slot (`Xw`) and longitude or northing the second (`Yw`),
  // whatever the order of the columns in the file. The `world` entries keep this order.
  const char* gX = latlon ? (lat_named ? "lat" : "latitude") : grid ? "E" : "Xw";
  const char* gY = latlon ? (lat_named ? "lon" : "longitude") : grid ? "N" : "Yw";
  const bool xy = tab.has("x") || tab.has("y");
  const bool cr = tab.has("col") || tab.has("row");
  if (xy && cr) throw BadInput(where + "give the pixel as x,y or as col,row, not both");
  t.rows_down = cr;
  const char* px = cr ? "col" : "x";
  const char* py = cr ? "row" : "y";
  // The absent names are gathered before throwing, so one message lists them together. The
  // `column` lookups after the check then ask only for names known to be in the header.
  std::string missing;
  for (const char* need : {px, py, gX, gY})
    if (!tab.has(need)) missing += std::string(missing.empty() ? "" : ", ") + need;
  if (!missing.empty()) {
    throw BadInput(where + "the header lacks the column(s) " + missing +
                   " (expected x,y or col,row and Xw,Yw, lat,lon or E,N, optionally name)");
  }
  const std::size_t ix = tab.column(px), iy = tab.column(py), iX = tab.column(gX), iY = tab.column(gY);
  std::optional<std::size_t> iname;
  if (tab.has("name")) iname = tab.column("name");
  std::vector<std::size_t> used{ix, iy, iX, iY};
  if (iname) used.push_back(*iname);
  tab.warn_unused(used, t.warnings);
  std::size_t unplaced = 0;
  for (const apps::CsvRecord& r : tab.rows()) {
    // Tested before any cell of the row is parsed, so the ground cells of an unplaced row are not
    // checked. A row with just one empty pixel cell is not skipped and goes on to be read as
    // numbers.
    if (r.cells[ix].empty() && r.cells[iy].empty()) {
      ++unplaced;
      continue;
    }
    groundcam::ControlPoint p{tab.value(r, ix), tab.value(r, iy), tab.value(r, iX), tab.value(r, iY)};
    // Rows counted down become y counted up: in a frame 1080 high, row 100 becomes y 980. Code
    // after this point needs `rows_down` only to word its messages.
    if (t.rows_down) p.y = frame_height - p.y;
    if (t.ground != PointsTable::Ground::site) {
      if (t.ground == PointsTable::Ground::latlon) {
        // Written as a negated comparison so that a NaN is refused too: every comparison with NaN
        // is false, and `fabs(p.Xw) > 90` would let it through.
        if (!(std::fabs(p.Xw) <= 90)) {
          throw BadInput(tab.csv.where(r.line) + "column '" + gX + "': " + num(p.Xw) +
                         " is not a latitude in [-90, 90] degrees");
        }
        if (!(std::fabs(p.Yw) <= 180)) {
          throw BadInput(tab.csv.where(r.line) + "column '" + gY + "': " + num(p.Yw) +
                         " is not a longitude in [-180, 180] degrees");
        }
      }
      // What the file gave is saved before the site coordinates are zeroed. `world` is filled only
      // for points on the map and stays empty for points in the site frame.
      t.world.push_back({p.Xw, p.Yw});
      p.Xw = p.Yw = 0;
    }
    t.points.push_back(p);
    std::string name = iname ? r.cells[*iname] : "";
    // The point is already in the list, so the size is its number counted from 1. Only kept points
    // count: if the second of three unnamed rows has no pixel, the third is called "#2".
    if (name.empty()) name = "#" + std::to_string(t.points.size());
    t.names.push_back(name);
  }
  if (unplaced > 0) {
    t.warnings.push_back(std::to_string(unplaced) + (unplaced == 1 ? " row" : " rows") + " of " +
                         src + " without a pixel (" + px + " and " + py +
                         " empty) left out");
  }
  // Tested after the loop, so a file whose rows were all left out for want of a pixel is refused
  // like one that has only a header.
  if (t.points.empty()) throw BadInput(src + ": no points after the header");
  return t;
}

// Turns the suffixes and value names into a flat list of column indices, two per pixel and then
// one per value, and reads each row in that order. Callers pick the numbers out by position, so
// the order of `pixels` and `values` fixes the meaning of each slot.
EvidenceTable read_evidence(std::string_view text, std::string_view source, int frame_height,
                            const std::vector<std::string>& pixels,
                            const std::vector<std::string>& values) {
  const std::string src(source);
  std::string expected;
  // Builds the header shown in error messages. The suffixes `_bot`, `_top` with the values
  // `height`, `sigma` give "x_bot,y_bot,x_top,y_top,height,sigma".
  for (const std::string& p : pixels) expected += (expected.empty() ? "x" : ",x") + p + ",y" + p;
  for (const std::string& v : values) expected += "," + v;
  const Table tab = Table::of(text, src, expected.c_str());
  const std::string where = tab.where_header();
  EvidenceTable t;
  std::vector<std::size_t> used;
  std::vector<bool> down;
  std::string missing;
  // Notes an absent column and returns 0 merely to fill the slot. That index is never used,
  // because a non-empty `missing` throws before any row is read.
  auto need = [&](const std::string& name) {
    if (!tab.has(name)) {
      missing += (missing.empty() ? "" : ", ") + name;
      return std::size_t{0};
    }
    return tab.column(name);
  };
  for (const std::string& p : pixels) {
    // The direction is settled for each pixel by itself, so one file may give its first pixel as
    // x,y and its second as col,row. `down` gets one entry per pixel, while `used` gets two.
    const bool cr = tab.has("col" + p) || tab.has("row" + p);
    if (cr && (tab.has("x" + p) || tab.has("y" + p))) {
      throw BadInput(where + "give the pixel as x" + p + ",y" + p + " or as col" + p + ",row" + p +
                     ", not both");
    }
    used.push_back(need((cr ? "col" : "x") + p));
    used.push_back(need((cr ? "row" : "y") + p));
    down.push_back(cr);
  }
  for (const std::string& v : values) used.push_back(need(v));
  if (!missing.empty()) {
    throw BadInput(where + "the header lacks the column(s) " + missing + " (expected " + expected +
                   ", pixels also as col,row with rows down from the top, optionally name)");
  }
  std::optional<std::size_t> iname;
  if (tab.has("name")) iname = tab.column("name");
  // The name column goes into a copy made only for the unused-column warnings. In `used` itself
  // the row loop would read the names as numbers.
  std::vector<std::size_t> all = used;
  if (iname) all.push_back(*iname);
  tab.warn_unused(all, t.warnings);
  for (const apps::CsvRecord& r : tab.rows()) {
    std::vector<double> row;
    for (std::size_t k = 0; k < used.size(); ++k) {
      double v = tab.value(r, used[k]);
      // Only the y of a pixel is flipped. The pixels fill the first 2 * pixels.size() slots with y
      // at the odd ones, and k / 2 is the pixel's index: with two pixels, k = 3 is the second
      // pixel's y and looks at `down[1]`, while k = 4 is already a value.
      if (k < 2 * pixels.size() && k % 2 == 1 && down[k / 2]) v = frame_height - v;
      row.push_back(v);
    }
    t.rows.push_back(std::move(row));
    std::string name = iname ? r.cells[*iname] : "";
    if (name.empty()) name = "#" + std::to_string(t.rows.size());
    t.names.push_back(name);
  }
  if (t.rows.empty()) throw BadInput(src + ": no rows after the header");
  return t;
}

// ---- Calibration file ------------------------------------------------------

std::string calibration_text(const groundcam::Camera& camera, const std::string& comment) {
  return camera.calibration().to_text(comment);
}

std::string calibration_text(const groundcam::Camera& camera, const std::string& comment,
                             const std::string& unit) {
  Calibration c = camera.calibration();
  // Set on a local object, so the camera is unchanged. The assignment is unconditional: an empty
  // `unit` also replaces whatever unit the camera's calibration carried.
  c.unit = unit;
  return c.to_text(comment);
}

void write_atomically(const std::string& path, const std::string& text, const std::string& what) {
  apps::write_file_atomically(path, text, {}, what);
}

// ---- Report -----------------------------------------------------------------

namespace {

// The state of one run, passed by reference to the helpers, which also write to it: `map_part`
// fills `map`, and the fit of points on the map fills `site`. It can be copied, and the fits made
// for the picking window rely on that. `map` is a plain pointer that is not released here.
struct Run {
  Options o;
  groundcam::Intrinsics in{};
  PointsTable table;
  groundcam::FitOptions fo;
  std::shared_ptr<const MapSite> site;  // the fitted camera's site, when it has one
  std::string site_origin;              // where its origin came from, for the report
  const MapPart* map = nullptr;         // the map module, once a run needs it
};

// The map module (map_part.h), loaded when the run first needs it. Throws
// apps::ModuleMissing.
const MapPart& map_part(Run& run) {
  // The pointer is kept, so the module is asked for once per `Run`. The cast is unchecked:
  // `MapEntry` has to match the signature of the function the module exports under `kMapEntry`.
  // Code that uses `run.map` directly must come after a call of this function.
  if (run.map == nullptr) {
    run.map = reinterpret_cast<MapEntry>(apps::module_function(kMapModule, kMapEntry))();
  }
  return *run.map;
}

// Declared ahead because `report` uses it and stands before its definition.
std::string with_names(std::string msg, const std::vector<std::string>& names);

// The fit says when the rows look counted the other way; the file's header
// says which way it gave them.
std::string rows_hint(const std::string& msg, const Run& run) {
  // Recognises the case by the wording of the fit's message. If that wording changes, the hint
  // disappears without an error, so the two texts have to be changed together.
  if (msg.find("rows look counted the other way") == std::string::npos) return msg;
  return msg + (run.table.rows_down
                    ? " (the file gives col,row, rows down from the top: if its values count y up "
                      "from the bottom, name the columns x,y)"
                    : " (the file gives x,y, y up from the bottom: if its values are rows counted "
                      "down from the top, name the columns col,row)");
}

// Prints the sections in order and adds what it finds doubtful to `warnings`, which it prints
// last, after the tables. The indices in `r.outliers`, `r.residuals` and `r.ground_errors` are
// those of `run.table.points`, so the table must be the one that was fitted.
void report(std::ostream& out, const Run& run, const groundcam::FitResult& r,
            std::vector<std::string>& warnings) {
  const groundcam::Intrinsics& in = run.in;
  if (!run.o.points.empty()) {
    out << "groundcam-calibrate: " << run.table.points.size() << " control points from "
        << run.o.points << (run.table.rows_down ? " (pixels as col,row: rows down from the top)"
                                                : " (pixels as x,y: y up from the bottom)")
        << "\n";
  }
  const groundcam::FitOptions& fo = run.fo;
  if (!fo.objects.empty()) out << "evidence: " << fo.objects.size() << " upright objects from " << *run.o.objects << "\n";
  if (!fo.distances.empty()) out << "evidence: " << fo.distances.size() << " ground distances from " << *run.o.distances << "\n";
  if (!fo.horizon.empty()) out << "evidence: " << fo.horizon.size() << " horizon points from " << *run.o.horizon << "\n";
  out << "intrinsics from "
      << (run.o.intrinsics.empty() ? run.o.opencv_intrinsics : run.o.intrinsics) << ": u0 "
      << num(in.u0) << ", v0 " << num(in.v0) << ", f " << num(in.f) << ", dx "
      << num(in.dx) << ", dy " << num(in.dy) << ", frame " << in.width << " x "
      << in.height << "\n";
  if (in.roll != 0 || in.k1 != 0 || in.k2 != 0 || in.p1 != 0 || in.p2 != 0 || in.k3 != 0) {
    // The roll shown here is the one in the intrinsics, converted to degrees. When roll is among
    // the fitted names it is only labelled as the starting point, and the result appears in the
    // table of fitted values.
    out << "lens: k1 " << num(in.k1) << ", k2 " << num(in.k2) << ", p1 "
        << num(in.p1) << ", p2 " << num(in.p2) << ", k3 " << num(in.k3)
        << (std::find(r.names.begin(), r.names.end(), "roll") != r.names.end()
                ? ", roll fitted from "
                : ", roll ")
        << num(in.roll * kDeg)
        << " deg\n";
  }
  out << "\n";

  // A run on other evidence alone has no points, so the table and the RMS line are left out.
  if (!run.table.points.empty()) {
  // Starts at the width of the heading "name" and grows to the longest name, which keeps the
  // columns lined up.
  std::size_t wname = 4;
  for (const std::string& n : run.table.names) wname = std::max(wname, n.size());
  out << "points (x, y: the pixel, y up from the bottom; residual: reprojected minus measured\n"
         "pixel; ground error: ground point of the measured pixel minus the surveyed point)\n";
  out << "  " << std::left << std::setw(static_cast<int>(wname)) << "name" << std::right
      << std::setw(11) << "x" << std::setw(11) << "y" << std::setw(14) << "Xw" << std::setw(14)
      << "Yw" << std::setw(13) << "residual px" << std::setw(14) << "ground error" << "\n";
  for (std::size_t i = 0; i < run.table.points.size(); ++i) {
    const auto& p = run.table.points[i];
    const bool outlier = std::find(r.outliers.begin(), r.outliers.end(), i) != r.outliers.end();
    out << "  " << std::left << std::setw(static_cast<int>(wname)) << run.table.names[i]
        << std::right << std::setw(11) << fixed(p.x, 2) << std::setw(11) << fixed(p.y, 2)
        << std::setw(14) << num(p.Xw) << std::setw(14) << num(p.Yw) << std::setw(13)
        << fixed(r.residuals[i], 3) << std::setw(14) << fixed(r.ground_errors[i], 4)
        << (outlier ? "  outlier" : "") << "\n";
  }
  // Each point brings two pixel coordinates, so 6 points are counted as 12 in the second figure.
  out << "\nRMS reprojection error: " << fixed(r.rms, 3) << " px per point, as OpenCV reports it"
      << " (" << fixed(r.rms_per_coordinate, 3) << " px per pixel coordinate, over "
      << 2 * run.table.points.size() << ")\n";
  }
  out << "refinement: " << r.iterations << " iterations, "
      << (r.converged ? "converged" : "not converged") << "\n";
  auto list = [](const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& n : v) s += (s.empty() ? "" : ", ") + n;
    return s.empty() ? std::string("nothing") : s;
  };
  out << "fitted: " << list(r.names) << "; held: " << list(r.held) << "\n\n";

  // The precision set here stays on `out`. The numbers of the tables below reach the stream as
  // text from `fixed` or `num`, so they do not depend on it.
  out << "fitted values (standard deviation from the covariance, scaled by the residual\n"
         "variance " << std::setprecision(3) << r.residual_variance << " for a pixel sigma of 1 px)\n";
  const std::size_t n = r.names.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = r.names[i];
    // These three are held in radians and printed in both units: 0.5 rad also appears as 28.647890
    // deg. The standard deviation is scaled by the same factor.
    const bool angle = name == "depression" || name == "bearing" || name == "roll";
    out << "  " << std::left << std::setw(11) << name << std::right;
    if (angle) {
      out << std::setw(14) << fixed(r.values[i], 8) << " rad +- " << std::setw(11)
          << fixed(r.std[i], 8) << " rad   = " << std::setw(12) << fixed(r.values[i] * kDeg, 6)
          << " deg +- " << fixed(r.std[i] * kDeg, 6) << " deg\n";
    } else {
      out << std::setw(14) << fixed(r.values[i], 6) << "     +- " << std::setw(11)
          << fixed(r.std[i], 6) << (name == "f" ? "  image-plane unit\n" : "  ground unit\n");
    }
  }
  if (!r.held.empty()) {
    out << "held values (not fitted)\n";
    // The note at the end of each line says which option held the value. The last branch takes
    // every name that is not roll, x0 or y0 and labels it `--height`, so a new kind of held value
    // needs a branch of its own.
    for (std::size_t i = 0; i < r.held.size(); ++i) {
      const std::string& name = r.held[i];
      const double v = r.held_values[i];
      out << "  " << std::left << std::setw(11) << name << std::right;
      if (name == "roll") {
        out << std::setw(14) << fixed(v * kDeg, 6) << " deg"
            << (run.o.roll ? "  (--roll)" : "  (from the intrinsics; --fit-roll fits it)") << "\n";
      } else if (name == "x0" || name == "y0") {
        out << std::setw(14) << num(v) << "  ground unit"
            << (run.o.position ? "  (--position)"
                               : "  (the camera over the site origin; --fit-position fits it)")
            << "\n";
      } else {
        out << std::setw(14) << num(v) << "  ground unit  (--height)\n";
      }
    }
  }
  out << "\ncorrelation\n  " << std::setw(11) << "";
  for (const std::string& name : r.names) out << std::setw(11) << name;
  out << "\n";
  for (std::size_t i = 0; i < n; ++i) {
    out << "  " << std::left << std::setw(11) << r.names[i] << std::right;
    // The correlation matrix is stored flat, row after row: with n = 4, row 1 and column 2 are at
    // index 6. Rows and columns both follow the order of `r.names`.
    for (std::size_t j = 0; j < n; ++j) out << std::setw(11) << fixed(r.correlation[i * n + j], 4);
    out << "\n";
  }

  // Warnings.
  for (const std::string& d : r.diagnoses) {
    // The hint is added before the names are put in, so a point's name from the CSV cannot be
    // mistaken for the fit's phrase about rows.
    warnings.push_back("the fit is poor; likely cause: " + with_names(rows_hint(d, run), run.table.names));
  }
  if (r.rms > 1) {
    warnings.push_back("the RMS reprojection error " + fixed(r.rms, 2) +
                       " px is large: check the points with the largest residuals");
  }
  for (std::size_t k : r.outliers) {
    warnings.push_back("point " + run.table.names[k] + " is off by " + fixed(r.residuals[k], 1) +
                       " px: probably a wrong pixel or ground point" +
                       (run.o.robust ? "" : " (--robust keeps such points from pulling the fit)"));
  }
  const groundcam::Pose pose = r.camera.pose();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = r.names[i];
    const bool angle = name == "depression" || name == "bearing" || name == "roll";
    // The limit depends on the kind of value: half a degree (about 0.0087 rad) for angles, 2 % of
    // itself for f, and 2 % of the camera height for lengths. At a height of 10, a length is
    // reported once its deviation passes 0.2.
    const double limit = angle ? 0.5 / kDeg
                         : name == "f" ? 0.02 * r.values[i]
                                       : 0.02 * pose.height;
    if (r.std[i] > limit) {
      warnings.push_back("the " + name + " is uncertain (standard deviation " +
                         (angle ? fixed(r.std[i] * kDeg, 3) + " deg" : num(r.std[i])) +
                         "): add points spread over more of the ground");
    }
  }
  // The bounding box starts inside out, the low ends at the far edges and the high ends at 0, so
  // that the first point in the frame sets both ends.
  double x_lo = in.width, x_hi = 0, y_lo = in.height, y_hi = 0;
  for (const auto& p : run.table.points) {
    x_lo = std::min(x_lo, p.x);
    x_hi = std::max(x_hi, p.x);
    y_lo = std::min(y_lo, p.y);
    y_hi = std::max(y_hi, p.y);
  }
  // Each side is cut off at 0 before multiplying. With no points both differences are negative,
  // and their product would look like a fully covered frame. Points spanning 960 x 540 of a 1920 x
  // 1080 frame give exactly 0.25, which is not warned about.
  const double cover = std::max(0.0, x_hi - x_lo) * std::max(0.0, y_hi - y_lo) /
                       (static_cast<double>(in.width) * in.height);
  if (cover < 0.25 && !run.table.points.empty()) {
    warnings.push_back("the points cover only " + fixed(100 * cover, 0) +
                       " % of the frame: add points near its edges, near and far");
  }
  // The flag alone is not enough: `alternative` is dereferenced next and has to hold a camera.
  if (r.ambiguous && r.alternative) {
    const groundcam::Pose a = r.alternative->pose();
    warnings.push_back("a second, different pose fits almost as well (height " +
                       num(a.height) + ", depression " + fixed(a.depression * kDeg, 3) +
                       " deg, bearing " + fixed(a.bearing * kDeg, 3) +
                       " deg): add points before trusting this fit");
  }
  for (const std::string& w : warnings) out << "warning: " << w << "\n";
}

// The fit counts control points from 0; the user knows them by name.
std::string with_names(std::string msg, const std::vector<std::string>& names) {
  const std::string key = "control point ";
  for (std::size_t at = msg.find(key); at != std::string::npos; at = msg.find(key, at)) {
    std::size_t end = at + key.size();
    std::size_t k = 0;
    bool digits = false;
    while (end < msg.size() && std::isdigit(static_cast<unsigned char>(msg[end]))) {
      k = k * 10 + static_cast<std::size_t>(msg[end] - '0');
      ++end;
      digits = true;
    }
    // Without a number, or with one beyond the list, the text stays as it is. The search goes on
    // from `end`, which lies past the key, so the loop always moves forward.
    if (!digits || k >= names.size()) {
      at = end;
      continue;
    }
    const std::string named = "point '" + names[k] + "'";
    msg.replace(at, end - at, named);
    // Continues behind the inserted name, so a point that is itself called "control point 0" is
    // not replaced again.
    at += named.size();
  }
  return msg;
}

}  // namespace

groundcam::Intrinsics read_intrinsics(const Options& o, std::string* unit) {
  // The OpenCV file is used whenever it is named. This path does not write to `*unit`, so the
  // caller's string keeps what it held, which in `run` is empty.
  if (!o.opencv_intrinsics.empty()) {
    try {
      return groundcam_tools::read_opencv_intrinsics(
          o.opencv_intrinsics, groundcam_tools::read_options(o.model, o.camera));
    } catch (const std::exception& e) {
      throw BadInput(std::string("--opencv-intrinsics: ") + e.what());
    }
  }
  try {
    const Calibration c = Calibration::from_file(o.intrinsics);
    if (unit != nullptr) *unit = c.unit;
    // The braces fill the members by position, so this list has to follow the order in which
    // `Intrinsics` declares them. The higher distortion terms and the lens model are set by name
    // afterwards.
    groundcam::Intrinsics in{c.u0, c.v0, c.f,  c.dx, c.dy, c.width, c.height,
                             c.roll, c.k1, c.k2, c.p1, c.p2, c.k3};
    in.k4 = c.k4;
    in.k5 = c.k5;
    in.k6 = c.k6;
    in.model = c.lens;
    return in;
  } catch (const std::exception& e) {
    throw BadInput(std::string("--intrinsics: ") + e.what());
  }
}

namespace {

// The fit of the run's points and evidence, in the site frame the points
// give (the site chosen when they are on the map); the points are left in
// the site frame, for the report and the pictures. Throws as the fits do.
groundcam::FitResult fit_run(Run& run) {
  // Without points, or with points already in the site frame, the fit needs no map. Otherwise the
  // map module does it, and `run.site` is set once it returns.
  if (run.o.points.empty() || run.table.ground == PointsTable::Ground::site) {
    return groundcam::fit_pose(run.in, run.table.points, run.fo);
  }
  // Noted before the fit, because afterwards `run.site` no longer tells a site given by
  // `--site-origin` from one chosen from the points. Only a chosen one gets its origin text here.
  const bool chosen = !run.site;
  groundcam::FitResult fit = map_part(run).fit(run.in, run.table, run.o.crs, run.fo, run.site);
  if (chosen) {
    run.site_origin = run.table.ground == PointsTable::Ground::latlon
                          ? "at the points' centroid"
                          : "the grid at the points' centroid";
  }
  return fit;
}

}  // namespace

int run(const std::vector<std::string_view>& args) {
  using apps::fail;
  Run run;
  groundcam::FitOptions& fo = run.fo;
  try {
    run.o = parse_options(args);
  } catch (const apps::UsageError& e) {
    return fail(kProgram, apps::kUsage,
                std::string(e.what()) + "; see '" + kProgram + " --help'");
  }
  if (run.o.help) {
    std::cout << help_text() << std::flush;
    return apps::kDone;
  }
  // The check picture's code and the image library only when a picture is
  // drawn; a missing module is found before any work.
  DrawCheckEntry draw = nullptr;
  try {
    // `draw` stays null without `--photo`, and further down that null alone decides that no
    // picture is drawn.
    if (run.o.photo) draw = reinterpret_cast<DrawCheckEntry>(
        apps::module_function(kCheckModule, kCheckEntry));
    // Written into the calibration file: a name the file can hold.
    if (!run.o.unit.empty() && !Calibration::is_unit_name(run.o.unit)) {
      return fail(kProgram, apps::kUsage,
                  "--unit: '" + run.o.unit +
                      "' is not a unit's name (letters, digits, blanks, '-', '_' or '.'), "
                      "e.g. m or cm; see 'groundcam-calibrate --help'");
    }
    std::string file_unit;
    run.in = read_intrinsics(run.o, &file_unit);
    // The ground unit: as given, else as the intrinsics' file states it,
    // else a local site's metre.
    if (run.o.unit.empty()) run.o.unit = file_unit;
  } catch (const apps::ModuleMissing& e) {
    return fail(kProgram, apps::kBroken, e.what());
  } catch (const BadInput& e) {
    return fail(kProgram, apps::kBadCamera, e.what());
  }
  try {
    // With `--pick` the points file is left alone for now and read after the window has written
    // it. The other evidence is read here in both cases.
    if (!run.o.points.empty() && !run.o.pick) {
      run.table = read_points(read_file(run.o.points, "points file"), run.o.points, run.in.height);
    }
    // Other evidence, each kind from a CSV of its own.
    auto evidence = [&](const std::optional<std::string>& file, const char* what,
                        const std::vector<std::string>& pixels,
                        const std::vector<std::string>& values) {
      // An option that was not given yields an empty table, so the loops below run over nothing. A
      // file that was given but has no rows is refused by `read_evidence`.
      if (!file) return EvidenceTable{};
      EvidenceTable t =
          read_evidence(read_file(*file, what), *file, run.in.height, pixels, values);
      // The evidence tables are temporary, so their warnings move to the one list that is printed
      // before the fit.
      run.table.warnings.insert(run.table.warnings.end(), t.warnings.begin(), t.warnings.end());
      return t;
    };
    // The loop binds to a data member of the returned table, which keeps the whole temporary alive
    // until the loop ends; an accessor returning a reference would not ensure that. The slots
    // follow the arguments: x_bot, y_bot, x_top, y_top, height, sigma.
    for (const auto& r : evidence(run.o.objects, "objects file", {"_bot", "_top"}, {"height", "sigma"}).rows)
      fo.objects.push_back({r[0], r[1], r[2], r[3], r[4], r[5]});
    for (const auto& r : evidence(run.o.distances, "distances file", {"1", "2"}, {"distance", "sigma"}).rows)
      fo.distances.push_back({r[0], r[1], r[2], r[3], r[4], r[5]});
    // The empty suffix makes the columns plain `x`, `y` (or `col`, `row`) and `sigma`, so a row
    // has three numbers.
    for (const auto& r : evidence(run.o.horizon, "horizon file", {""}, {"sigma"}).rows)
      fo.horizon.push_back({r[0], r[1], r[2]});
  } catch (const BadInput& e) {
    return fail(kProgram, apps::kBadInput, e.what());
  }
  // Unset: the fit's default (fitted with enough points).
  if (run.o.fit_position) fo.fit_position = true;
  if (run.o.fit_roll) fo.fit_roll = true;
  fo.position = run.o.position;
  fo.roll = run.o.roll;
  fo.fit_focal = run.o.fit_focal;
  fo.height = run.o.height;
  fo.robust = run.o.robust;
  if (run.o.pick) {
    // The points placed in the window first; then the run goes on as
    // without --pick, on the file written.
    PickEntry pick = nullptr;
    try {
      pick = reinterpret_cast<PickEntry>(apps::module_function(kPickModule, kPickEntry));
    } catch (const apps::ModuleMissing& e) {
      return fail(kProgram, apps::kBroken, e.what());
    }
    // A snapshot with the options, intrinsics and evidence, taken while no site has been chosen.
    // The callback holds it by reference, and it lives until the end of this block, past the call
    // of `pick`.
    const Run setup = run;
    PickRequest request{*run.o.pick, run.o.points, run.in.width, run.in.height, {}};
    request.fit = [&setup](const PointsTable& table, std::string& why)
        -> std::optional<groundcam::FitResult> {
      // Each trial fit works on a fresh copy, because `fit_run` writes to its `Run`. With a shared
      // one, the site chosen for the first few points would be kept for every later set instead of
      // following their centroid.
      Run live = setup;
      live.table = table;
      try {
        // A failed fit is an ordinary event while points are still being placed, so the exception
        // becomes a text in `why` and an empty result. `FitFailed` is caught first because it gets
        // the prefix and the hint about rows.
        return fit_run(live);
      } catch (const groundcam::FitFailed& e) {
        why = "the fit failed: " + with_names(rows_hint(e.what(), live), table.names);
      } catch (const std::exception& e) {
        why = with_names(e.what(), table.names);
      }
      return std::nullopt;
    };
    std::string message;
    // The entry's result is converted to the enum here. Only `kWritten` goes on with the run; a
    // value without a case of its own ends in the default branch as a failure to write.
    switch (static_cast<PickOutcome>(pick(request, message))) {
      case PickOutcome::kWritten:
        std::cout << "points: " << run.o.points << "\n";
        break;
      // Leaving the window counts as a normal end: the status is `kDone`, and no fit, report or
      // output follows.
      case PickOutcome::kLeft:
        std::cerr << kProgram << ": left without writing " << run.o.points << "\n";
        return apps::kDone;
      case PickOutcome::kBadPhoto:
        return fail(kProgram, apps::kBadInput, message);
      case PickOutcome::kBadPoints:
        return fail(kProgram, apps::kBadInput, message);
      case PickOutcome::kNoDisplay:
        return fail(kProgram, apps::kNoDisplay, message);
      default:
        return fail(kProgram, apps::kCannotWrite, message);
    }
    try {
      PointsTable t = read_points(read_file(run.o.points, "points file"), run.o.points,
                                  run.in.height);
      // `run.table` already holds the warnings of the other evidence. They are appended to the new
      // table first, since the move below replaces the old one and would drop them.
      t.warnings.insert(t.warnings.end(), run.table.warnings.begin(), run.table.warnings.end());
      run.table = std::move(t);
    } catch (const BadInput& e) {
      return fail(kProgram, apps::kBadInput, e.what());
    }
    if (run.o.save) {
      // With `--pick` and `--save`, the picture the points were placed on also serves as the photo
      // of the check picture. `draw` is looked up here because `photo` may have been unset at the
      // first lookup.
      run.o.photo = run.o.pick;
      try {
        draw = reinterpret_cast<DrawCheckEntry>(apps::module_function(kCheckModule, kCheckEntry));
      } catch (const apps::ModuleMissing& e) {
        return fail(kProgram, apps::kBroken, e.what());
      }
    }
  }
  // Printed before the fit, so these warnings are seen even if it fails. Those found by `report`
  // go into a separate list on standard output.
  for (const std::string& w : run.table.warnings) std::cerr << "warning: " << w << "\n";

  // Points on the map: the site is chosen, or given, and the points are
  // fitted in its frame.
  const PointsTable::Ground ground = run.table.ground;
  if (run.o.points.empty() || ground == PointsTable::Ground::site) {
    if (run.o.crs) {
      return fail(kProgram, apps::kUsage,
                  "--crs names the CRS of E,N (or lat,lon) control points; " +
                      (run.o.points.empty() ? std::string("there are none")
                                            : "the points of " + run.o.points +
                                                  " are in the site frame (Xw,Yw)") +
                      "; see '" + kProgram + " --help'");
    }
  } else if (ground == PointsTable::Ground::grid && !run.o.crs) {
    return fail(kProgram, apps::kUsage,
                "the points of " + run.o.points +
                    " are E,N: name their CRS with --crs (e.g. --crs EPSG:32632); see '" +
                    kProgram + " --help'");
  }
  if (run.o.geojson && ground == PointsTable::Ground::site && !run.o.site_origin) {
    return fail(kProgram, apps::kUsage,
                "--geojson needs the camera on the map: give the control points as lat,lon "
                "(or E,N with --crs), or give --site-origin LAT,LON; see '" +
                    std::string(kProgram) + " --help'");
  }
  // The map module only for a run with something on the map.
  if ((!run.o.points.empty() && ground != PointsTable::Ground::site) || run.o.crs ||
      run.o.site_origin || run.o.geojson) {
    try {
      (void)map_part(run);
    } catch (const apps::ModuleMissing& e) {
      return fail(kProgram, apps::kBroken, e.what());
    }
  }
  if (run.o.crs) {
    // A CRS PROJ does not know is a usage error, found before the fit.
    const std::string problem = run.map->crs_problem(*run.o.crs);
    if (!problem.empty()) {
      return fail(kProgram, apps::kUsage,
                  "--crs: " + problem + "; see '" + kProgram + " --help'");
    }
  }
  if (run.o.site_origin) {
    // Set before the fit, so that `fit_run` finds a site, passes it on and leaves this origin text
    // in place.
    run.site = run.map->local_site((*run.o.site_origin)[0], (*run.o.site_origin)[1]);
    run.site_origin = "--site-origin";
  }
  std::optional<groundcam::FitResult> fit;
  try {
    // The optional lets the result outlive the try block. A fit that finds no answer and input the
    // fit refuses are kept apart by their exit status, `kNoAnswer` against `kBadInput`.
    fit.emplace(fit_run(run));
  } catch (const groundcam::FitFailed& e) {
    return fail(kProgram, apps::kNoAnswer,
                "the fit failed: " + with_names(rows_hint(e.what(), run), run.table.names));
  } catch (const std::logic_error& e) {
    // The points or the evidence as the fit refuses them, or points
    // without a place in the site (std::domain_error).
    return fail(kProgram, apps::kBadInput, with_names(e.what(), run.table.names));
  }
  std::vector<std::string> warnings;
  report(std::cout, run, *fit, warnings);
  if (run.site) std::cout << run.site->report(run.site_origin, fit->camera, run.o.crs);

  if (draw) {
    // By now `run.o.unit` holds the option's unit or, failing that, the one from the intrinsics
    // file. The site's own unit comes next, and the generic words are the last resort.
    const std::string unit = !run.o.unit.empty() ? run.o.unit
                             : run.site                ? run.site->unit()
                                                       : "ground units";
    // Both options are dereferenced without a test: `parse_options` demands `--save` with
    // `--photo`, and the `--pick` branch sets `photo` only when `save` is there.
    const CheckRequest request{*run.o.photo, *run.o.save, *fit, run.table, unit};
    std::string message;
    const auto drawn = static_cast<CheckOutcome>(draw(request, message));
    if (drawn == CheckOutcome::kBadPhoto) return fail(kProgram, apps::kBadInput, message);
    if (drawn != CheckOutcome::kDrawn) return fail(kProgram, apps::kCannotWrite, message);
    std::cout << "check picture: " << *run.o.save << "\n";
  }
  if (run.o.geojson) {
    try {
      // `run.site` is set here: `--geojson` got past the earlier check only with points on the
      // map, whose fit chooses a site, or with `--site-origin`.
      write_atomically(*run.o.geojson, run.site->geojson(run.table, *fit), "the GeoJSON");
      std::cout << "GeoJSON: " << *run.o.geojson << "\n";
    } catch (const std::invalid_argument& e) {
      return fail(kProgram, apps::kNoAnswer, std::string("--geojson: ") + e.what());
    } catch (const std::exception& e) {
      return fail(kProgram, apps::kCannotWrite, e.what());
    }
  }
  // The calibration file comes last, after the check picture and the GeoJSON. A failure in either
  // returns before this point, so no calibration is written then, while files already finished
  // stay in place.
  if (run.o.output) {
    try {
      const std::string comment = "fitted by groundcam-calibrate to " +
                                  std::to_string(run.table.points.size()) + " points of " +
                                  run.o.points + ", RMS " + fixed(fit->rms, 3) + " px";
      write_atomically(*run.o.output,
                       run.site ? run.site->calibration_text(fit->camera, comment, run.o.unit)
                                : calibration_text(fit->camera, comment, run.o.unit));
      std::cout << "calibration: " << *run.o.output << "\n";
    } catch (const std::exception& e) {
      return fail(kProgram, apps::kCannotWrite, e.what());
    }
  }
  std::cout << std::flush;
  return apps::kDone;
}

}  // namespace calibrate
