// groundcam-calibrate: command line, points CSV, report, calibration file.
#include "calibrate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <limits>
#include <map>
#include <numbers>
#include <sstream>
#include <string>

#include "model/model.h"
#include "opencv_intrinsics.h"
#include "error_text.h"
#include "apps/output_file.h"
#include "apps/temporary_file.h"

namespace calibrate {
namespace {

constexpr double kDeg = 180 / std::numbers::pi;

using groundcam_internal::num;  // shortest text that reads back the same

std::string fixed(double v, int decimals) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(decimals) << v;
  return s.str();
}

// A finite decimal number, the whole of `text`.
std::optional<double> number(std::string_view text) {
  std::string t(text);
  if (t.empty() || std::isspace(static_cast<unsigned char>(t.front()))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(t.c_str(), &end);
  // ERANGE also marks a sub-normal result (or one that rounds to 0): that is
  // a number like any other; only an overflow is none.
  const bool underflow = errno == ERANGE && std::fabs(v) < std::numeric_limits<double>::min();
  if (end != t.c_str() + t.size() || (errno == ERANGE && !underflow) || !std::isfinite(v))
    return std::nullopt;
  // strtod also reads hexadecimal and "inf"/"nan"; a decimal number only.
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
          c == 'e' || c == 'E'))
      return std::nullopt;
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// One record of a CSV: its fields and the line it starts on.
struct Record {
  std::size_t line;
  std::vector<std::string> cells;
};

// Editors write this at the start of a UTF-8 text file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The records of a CSV as RFC 4180 gives them: fields separated by commas,
// a field in double quotes may hold commas, line breaks and doubled quotes
// (""), spaces around a field are dropped. Blank lines and lines starting
// with '#' are skipped between records; a leading byte-order mark too.
std::vector<Record> records(std::string_view text, const std::string& src) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  std::vector<Record> out;
  std::size_t i = 0, line = 1;
  const std::size_t n = text.size();
  auto where = [&](std::size_t l) { return src + ":" + std::to_string(l) + ": "; };
  while (i < n) {
    const std::size_t eol = std::min(text.find('\n', i), n);
    const std::string_view whole = trim(text.substr(i, eol - i));
    if (whole.empty() || whole.front() == '#') {
      i = eol + 1;
      ++line;
      continue;
    }
    Record r{line, {}};
    while (true) {
      while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
      std::string cell;
      if (i < n && text[i] == '"') {
        const std::size_t opened = line;
        ++i;
        while (true) {
          if (i >= n) throw BadInput(where(opened) + "a quoted field is not closed: add the closing \"");
          if (text[i] == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              cell += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          if (text[i] == '\n') ++line;
          cell += text[i++];
        }
        while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
        if (i < n && text[i] != ',' && text[i] != '\n') {
          throw BadInput(where(line) + "text after a quoted field's closing quote: quote the whole "
                         "field, with \"\" for a quote inside it");
        }
      } else {
        const std::size_t from = i;
        while (i < n && text[i] != ',' && text[i] != '\n') {
          if (text[i] == '"') {
            throw BadInput(where(line) + "a quote inside an unquoted field: quote the whole "
                           "field, with \"\" for a quote inside it");
          }
          ++i;
        }
        cell = std::string(trim(text.substr(from, i - from)));
      }
      r.cells.push_back(std::move(cell));
      if (i < n && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < n) {  // the line break
        ++i;
        ++line;
      }
      break;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Far above any real survey (a point is a line of some 60 bytes); the file
// is read into memory whole, so a device or a runaway file must not be.
constexpr std::size_t kMaxCsvBytes = std::size_t{64} << 20;
constexpr const char* kCsvTooLarge = "is larger than 64 MiB";
// How long a FIFO (a shell's <(...)) may take to deliver the whole file.
constexpr int kFifoWaitMs = 2000;

// The text of a file the user names, read as the calibration reader does:
// opened without blocking (a FIFO with no writer must not hang the
// program), a regular file up to the limit, a FIFO until its writer closes
// it within the wait; a device, a folder or a socket refused.
std::string read_file(const std::string& path, const char* what) {
  const std::string who = std::string("the ") + what + " '" + path + "' ";
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
      throw BadInput(who + apps::not_a_regular_file(st.st_mode));
    }
    throw BadInput("cannot read " + who.substr(0, who.size() - 1) + ": " + std::strerror(err));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw BadInput("cannot read " + who + std::strerror(errno));
  const bool fifo = S_ISFIFO(st.st_mode);
  if (!S_ISREG(st.st_mode) && !fifo) throw BadInput(who + apps::not_a_regular_file(st.st_mode));
  if (!fifo && st.st_size > static_cast<off_t>(kMaxCsvBytes)) {
    throw BadInput(who + kCsvTooLarge + " (" + std::to_string(st.st_size) + " bytes)");
  }
  std::string text;
  char buf[65536];
  int waited = 0;
  while (true) {
    if (fifo) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 100);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        waited += 100;
        if (waited >= kFifoWaitMs) {
          throw BadInput(who + (text.empty() ? "is a FIFO with no writer (nothing came" :
                                               "is a FIFO whose writer did not finish") +
                         " within " + std::to_string(kFifoWaitMs / 1000) + " s)");
        }
        continue;
      }
    }
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw BadInput("cannot read " + who + std::strerror(errno));
    }
    text.append(buf, static_cast<std::size_t>(got));
    if (text.size() > kMaxCsvBytes) throw BadInput(who + kCsvTooLarge);
  }
  return text;
}

}  // namespace

// ---- Command line ----------------------------------------------------------

Options parse_options(const std::vector<std::string_view>& args) {
  Options o;
  std::vector<std::string> seen;
  bool positional_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (positional_only || a.empty() || a[0] != '-' || a == "-") {
      if (!o.points.empty()) throw BadInput("a second points file '" + std::string(a) + "'");
      o.points = a;
      continue;
    }
    if (a == "--") {
      positional_only = true;
      continue;
    }
    std::string name(a);
    std::optional<std::string> inline_value;
    if (const auto eq = name.find('='); eq != std::string::npos && name.rfind("--", 0) == 0) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      throw BadInput("option " + name + " given twice");
    }
    seen.push_back(name);
    auto value = [&]() -> std::string {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) throw BadInput("option " + name + " needs a value");
      return std::string(args[++i]);
    };
    auto positive = [&](const std::string& v) {
      const auto d = number(v);
      if (!d || !(*d > 0)) throw BadInput("option " + name + ": '" + v + "' is not a positive number");
      return *d;
    };
    auto flag = [&] {
      if (inline_value) throw BadInput("option " + name + " takes no value");
    };
    if (name == "--help" || name == "-h") {
      flag();
      o.help = true;
    } else if (name == "--intrinsics") {
      o.intrinsics = value();
    } else if (name == "--opencv-intrinsics") {
      o.opencv_intrinsics = value();
    } else if (name == "--fit-roll") {
      flag();
      o.fit_roll = true;
    } else if (name == "--fit-position") {
      flag();
      o.fit_position = true;
    } else if (name == "--fit-focal") {
      flag();
      o.fit_focal = true;
    } else if (name == "--position") {
      const std::string v = value();
      const std::size_t comma = v.find(',');
      const auto x = comma == std::string::npos ? std::nullopt : number(v.substr(0, comma));
      const auto y = comma == std::string::npos ? std::nullopt : number(v.substr(comma + 1));
      if (!x || !y) {
        throw BadInput("option --position: '" + v +
                       "' is not X,Y (two finite numbers, the site position of the point "
                       "below the camera)");
      }
      o.position = std::array<double, 2>{*x, *y};
    } else if (name == "--roll") {
      const std::string v = value();
      const auto d = number(v);
      if (!d || !(std::fabs(*d) <= 180)) {
        throw BadInput("option --roll: '" + v + "' is not an angle in degrees from -180 to 180");
      }
      o.roll = *d / kDeg;
    } else if (name == "--height") {
      o.height = positive(value());
    } else if (name == "--robust") {
      o.robust = positive(value());
    } else if (name == "-o" || name == "--output") {
      o.output = value();
    } else if (name == "--unit") {
      o.unit = value();
      if (o.unit.empty() || o.unit.size() > 40) {
        throw BadInput("option --unit: give the ground unit's name (1 to 40 characters), e.g. m or cm");
      }
    } else if (name == "--objects") {
      o.objects = value();
    } else if (name == "--distances") {
      o.distances = value();
    } else if (name == "--horizon") {
      o.horizon = value();
    } else if (name == "--photo") {
      o.photo = value();
    } else if (name == "--save") {
      o.save = value();
    } else {
      throw BadInput("unknown option " + name);
    }
  }
  if (o.help) return o;
  if (o.points.empty() && !o.objects && !o.distances && !o.horizon) {
    throw BadInput("no points file given (or other evidence: --objects, --distances, --horizon)");
  }
  if (o.intrinsics.empty() == o.opencv_intrinsics.empty()) {
    throw BadInput(o.intrinsics.empty()
                       ? "the intrinsics are required: --intrinsics FILE (a calibration file) or "
                         "--opencv-intrinsics FILE.yml (OpenCV's calibration output)"
                       : "give the intrinsics once: --intrinsics or --opencv-intrinsics, not both");
  }
  if (o.position && o.fit_position) {
    throw BadInput("--position holds the site position, --fit-position fits it: give one");
  }
  if (o.roll && o.fit_roll) {
    throw BadInput("--roll holds the roll, --fit-roll fits it: give one");
  }
  if (o.photo.has_value() != o.save.has_value()) {
    throw BadInput("--photo and --save go together: the check picture is drawn on the photo");
  }
  return o;
}

// ---- Points CSV -------------------------------------------------------------

namespace {

// A CSV whose columns are found by their header names.
struct Table {
  std::map<std::string, std::size_t> column;
  std::vector<Record> rows;
  std::string src;

  // The header's line; every row checked to have its number of fields.
  static Table of(std::string_view text, const std::string& src, const char* expected) {
    Table t;
    t.src = src;
    auto recs = records(text, src);
    if (recs.empty()) throw BadInput(src + ": no header line (expected " + expected + ")");
    const Record& h = recs.front();
    const std::string where = src + ":" + std::to_string(h.line) + ": ";
    for (std::size_t i = 0; i < h.cells.size(); ++i) {
      const std::string& name = h.cells[i];
      if (name.empty()) throw BadInput(where + "column " + std::to_string(i + 1) + " has no name");
      if (t.column.count(name)) throw BadInput(where + "column '" + name + "' appears twice");
      t.column[name] = i;
    }
    for (std::size_t k = 1; k < recs.size(); ++k) {
      if (recs[k].cells.size() != h.cells.size()) {
        throw BadInput(src + ":" + std::to_string(recs[k].line) + ": expected " +
                       std::to_string(h.cells.size()) + " fields as in the header, got " +
                       std::to_string(recs[k].cells.size()));
      }
      t.rows.push_back(std::move(recs[k]));
    }
    t.header_line = h.line;
    return t;
  }
  std::size_t header_line = 1;
  std::string where(std::size_t line) const { return src + ":" + std::to_string(line) + ": "; }

  // The number in column `i` of row `r`.
  double value(const Record& r, std::size_t i) const {
    const auto v = number(r.cells[i]);
    if (!v) {
      for (const auto& [name, k] : column)
        if (k == i) {
          throw BadInput(where(r.line) + "column '" + name + "': '" + r.cells[i] +
                         "' is not a finite decimal number");
        }
    }
    return *v;
  }
  // Columns the reader does not use.
  void warn_unused(const std::vector<std::size_t>& used, std::vector<std::string>& warnings) const {
    for (const auto& [name, i] : column)
      if (std::find(used.begin(), used.end(), i) == used.end())
        warnings.push_back("column '" + name + "' of " + src + " is ignored");
  }
};

}  // namespace

PointsTable read_points(std::string_view text, std::string_view source, int frame_height) {
  const std::string src(source);
  const Table tab = Table::of(text, src, "x,y or col,row and Xw,Yw");
  const auto& column = tab.column;
  const std::string where = tab.where(tab.header_line);
  PointsTable t;
  const bool xy = column.count("x") || column.count("y");
  const bool cr = column.count("col") || column.count("row");
  if (xy && cr) throw BadInput(where + "give the pixel as x,y or as col,row, not both");
  t.rows_down = cr;
  const char* px = cr ? "col" : "x";
  const char* py = cr ? "row" : "y";
  std::string missing;
  for (const char* need : {px, py, "Xw", "Yw"})
    if (!column.count(need)) missing += std::string(missing.empty() ? "" : ", ") + need;
  if (!missing.empty()) {
    throw BadInput(where + "the header lacks the column(s) " + missing +
                   " (expected x,y or col,row and Xw,Yw, optionally name)");
  }
  const std::size_t ix = column.at(px), iy = column.at(py), iX = column.at("Xw"), iY = column.at("Yw");
  std::optional<std::size_t> iname;
  if (column.count("name")) iname = column.at("name");
  std::vector<std::size_t> used{ix, iy, iX, iY};
  if (iname) used.push_back(*iname);
  tab.warn_unused(used, t.warnings);
  for (const Record& r : tab.rows) {
    groundcam::ControlPoint p{tab.value(r, ix), tab.value(r, iy), tab.value(r, iX), tab.value(r, iY)};
    if (t.rows_down) p.y = frame_height - p.y;
    t.points.push_back(p);
    std::string name = iname ? r.cells[*iname] : "";
    if (name.empty()) name = "#" + std::to_string(t.points.size());
    t.names.push_back(name);
  }
  if (t.points.empty()) throw BadInput(src + ": no points after the header");
  return t;
}

EvidenceTable read_evidence(std::string_view text, std::string_view source, int frame_height,
                            const std::vector<std::string>& pixels,
                            const std::vector<std::string>& values) {
  const std::string src(source);
  std::string expected;
  for (const std::string& p : pixels) expected += (expected.empty() ? "x" : ",x") + p + ",y" + p;
  for (const std::string& v : values) expected += "," + v;
  const Table tab = Table::of(text, src, expected.c_str());
  const std::string where = tab.where(tab.header_line);
  EvidenceTable t;
  std::vector<std::size_t> used;
  std::vector<bool> down;
  std::string missing;
  auto need = [&](const std::string& name) {
    if (!tab.column.count(name)) {
      missing += (missing.empty() ? "" : ", ") + name;
      return std::size_t{0};
    }
    return tab.column.at(name);
  };
  for (const std::string& p : pixels) {
    const bool cr = tab.column.count("col" + p) || tab.column.count("row" + p);
    if (cr && (tab.column.count("x" + p) || tab.column.count("y" + p))) {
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
  if (tab.column.count("name")) iname = tab.column.at("name");
  std::vector<std::size_t> all = used;
  if (iname) all.push_back(*iname);
  tab.warn_unused(all, t.warnings);
  for (const Record& r : tab.rows) {
    std::vector<double> row;
    for (std::size_t k = 0; k < used.size(); ++k) {
      double v = tab.value(r, used[k]);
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

void write_atomically(const std::string& path, const std::string& text, const std::string& what) {
  apps::write_file_atomically(path, text, {}, what);
}

// ---- Report -----------------------------------------------------------------

namespace {

struct Run {
  Options o;
  groundcam::Intrinsics in{};
  PointsTable table;
  groundcam::FitOptions fo;
};

std::string with_names(std::string msg, const std::vector<std::string>& names);

// The fit says when the rows look counted the other way; the file's header
// says which way it gave them.
std::string rows_hint(const std::string& msg, const Run& run) {
  if (msg.find("rows look counted the other way") == std::string::npos) return msg;
  return msg + (run.table.rows_down
                    ? " (the file gives col,row, rows down from the top: if its values count y up "
                      "from the bottom, name the columns x,y)"
                    : " (the file gives x,y, y up from the bottom: if its values are rows counted "
                      "down from the top, name the columns col,row)");
}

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
    out << "lens: k1 " << num(in.k1) << ", k2 " << num(in.k2) << ", p1 "
        << num(in.p1) << ", p2 " << num(in.p2) << ", k3 " << num(in.k3)
        << (std::find(r.names.begin(), r.names.end(), "roll") != r.names.end()
                ? ", roll fitted from "
                : ", roll ")
        << num(in.roll * kDeg)
        << " deg\n";
  }
  out << "\n";

  if (!run.table.points.empty()) {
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

  out << "fitted values (standard deviation from the covariance, scaled by the residual\n"
         "variance " << std::setprecision(3) << r.residual_variance << " for a pixel sigma of 1 px)\n";
  const std::size_t n = r.names.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = r.names[i];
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
    for (std::size_t j = 0; j < n; ++j) out << std::setw(11) << fixed(r.correlation[i * n + j], 4);
    out << "\n";
  }

  // Warnings.
  for (const std::string& d : r.diagnoses) {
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
    const double limit = angle ? 0.5 / kDeg
                         : name == "f" ? 0.02 * r.values[i]
                                       : 0.02 * pose.height;
    if (r.std[i] > limit) {
      warnings.push_back("the " + name + " is uncertain (standard deviation " +
                         (angle ? fixed(r.std[i] * kDeg, 3) + " deg" : num(r.std[i])) +
                         "): add points spread over more of the ground");
    }
  }
  double x_lo = in.width, x_hi = 0, y_lo = in.height, y_hi = 0;
  for (const auto& p : run.table.points) {
    x_lo = std::min(x_lo, p.x);
    x_hi = std::max(x_hi, p.x);
    y_lo = std::min(y_lo, p.y);
    y_hi = std::max(y_hi, p.y);
  }
  const double cover = std::max(0.0, x_hi - x_lo) * std::max(0.0, y_hi - y_lo) /
                       (static_cast<double>(in.width) * in.height);
  if (cover < 0.25 && !run.table.points.empty()) {
    warnings.push_back("the points cover only " + fixed(100 * cover, 0) +
                       " % of the frame: add points near its edges, near and far");
  }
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
    if (!digits || k >= names.size()) {
      at = end;
      continue;
    }
    const std::string named = "point '" + names[k] + "'";
    msg.replace(at, end - at, named);
    at += named.size();
  }
  return msg;
}

}  // namespace

groundcam::Intrinsics read_intrinsics(const Options& o) {
  if (!o.opencv_intrinsics.empty()) {
    try {
      return groundcam_tools::read_opencv_intrinsics(o.opencv_intrinsics);
    } catch (const std::exception& e) {
      throw BadInput(std::string("--opencv-intrinsics: ") + e.what());
    }
  }
  try {
    const Calibration c = Calibration::from_file(o.intrinsics);
    return {c.u0,    c.v0,     c.f,    c.dx,   c.dy,   c.width, c.height,
            c.roll,  c.k1,     c.k2,   c.p1,   c.p2,   c.k3};
  } catch (const std::exception& e) {
    throw BadInput(std::string("--intrinsics: ") + e.what());
  }
}

std::string help_text() {
  return std::string(kUsage) +
         "\n\n"
         "Fits the pose of a camera (height, depression, bearing, the site position and\n"
         "the roll; on request the focal length) to ground points of known position\n"
         "and the pixels where they are seen, and reports how well it fits and how\n"
         "sure each value is. The lens distortion of the intrinsics is taken as known.\n\n"
         "  POINTS.csv        header line, then one point per line; columns by name:\n"
         "                    x,y (y up from the bottom) or col,row (rows down from the\n"
         "                    top), Xw,Yw (site frame), optionally name\n"
         "  --intrinsics FILE a calibration file: its u0 v0 f dx dy width height, roll\n"
         "                    and k1 k2 p1 p2 k3 are used, its pose ignored\n"
         "  --opencv-intrinsics FILE.yml|.xml\n"
         "                    in place of --intrinsics: what OpenCV's chessboard\n"
         "                    calibration saved (camera_matrix, 4 or 5\n"
         "                    distortion_coefficients, image_width, image_height)\n"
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
         "  -o CALIBRATION    write the fitted camera as a calibration file, with the\n"
         "                    roll (degrees) and distortion when it has them (nothing\n"
         "                    is written when the fit fails); written whole through a\n"
         "                    new file renamed over it, a link's own file replaced, a\n"
         "                    device, FIFO or folder refused\n"
         "  --unit NAME       the ground unit's name on the check picture's values\n"
         "                    (default: ground units)\n"
         "  --photo PHOTO --save CHECK.png\n"
         "                    draw the check picture on the photo and save it (written\n"
         "                    whole, as -o is)\n"
         "  --help            this text\n\n"
         "Exit status:\n"
         "  0  fitted\n"
         "  2  bad command line or input: options, CSV, intrinsics, photo, or points the\n"
         "     fit refuses (too few, duplicated, on one line, not finite, where the lens\n"
         "     distortion cannot be undone)\n"
         "  3  the fit failed: it does not converge, leaves a value undetermined, or\n"
         "     leaves a measured pixel that sees no ground in front of the camera\n"
         "  4  the calibration file or the check picture could not be written\n";
}

int run(const std::vector<std::string_view>& args, std::ostream& out, std::ostream& err) {
  Run run;
  groundcam::FitOptions& fo = run.fo;
  try {
    run.o = parse_options(args);
    if (run.o.help) {
      out << help_text();
      return kFitted;
    }
    run.in = read_intrinsics(run.o);
    if (!run.o.points.empty()) {
      run.table = read_points(read_file(run.o.points, "points file"), run.o.points, run.in.height);
    }
    // Other evidence, each kind from a CSV of its own.
    auto evidence = [&](const std::optional<std::string>& file, const char* what,
                        const std::vector<std::string>& pixels,
                        const std::vector<std::string>& values) {
      if (!file) return EvidenceTable{};
      EvidenceTable t =
          read_evidence(read_file(*file, what), *file, run.in.height, pixels, values);
      run.table.warnings.insert(run.table.warnings.end(), t.warnings.begin(), t.warnings.end());
      return t;
    };
    for (const auto& r : evidence(run.o.objects, "objects file", {"_bot", "_top"}, {"height", "sigma"}).rows)
      fo.objects.push_back({r[0], r[1], r[2], r[3], r[4], r[5]});
    for (const auto& r : evidence(run.o.distances, "distances file", {"1", "2"}, {"distance", "sigma"}).rows)
      fo.distances.push_back({r[0], r[1], r[2], r[3], r[4], r[5]});
    for (const auto& r : evidence(run.o.horizon, "horizon file", {""}, {"sigma"}).rows)
      fo.horizon.push_back({r[0], r[1], r[2]});
    // Unset: the fit's default (fitted with enough points).
    if (run.o.fit_position) fo.fit_position = true;
    if (run.o.fit_roll) fo.fit_roll = true;
    fo.position = run.o.position;
    fo.roll = run.o.roll;
    fo.fit_focal = run.o.fit_focal;
    fo.height = run.o.height;
    fo.robust = run.o.robust;
  } catch (const BadInput& e) {
    err << "groundcam-calibrate: " << e.what() << "\n" << kUsage << "\n";
    return kBadInput;
  }
  for (const std::string& w : run.table.warnings) err << "warning: " << w << "\n";

  std::optional<groundcam::FitResult> fit;
  try {
    fit.emplace(groundcam::fit_pose(run.in, run.table.points, fo));
  } catch (const groundcam::FitFailed& e) {
    err << "groundcam-calibrate: the fit failed: "
        << with_names(rows_hint(e.what(), run), run.table.names) << "\n";
    return kFitFailed;
  } catch (const std::invalid_argument& e) {
    err << "groundcam-calibrate: " << with_names(e.what(), run.table.names) << "\n";
    return kBadInput;
  }
  std::vector<std::string> warnings;
  report(out, run, *fit, warnings);

  if (run.o.photo) {
    try {
      draw_check(*run.o.photo, *run.o.save, *fit, run.table, run.o.unit);
      out << "check picture: " << *run.o.save << "\n";
    } catch (const BadInput& e) {
      err << "groundcam-calibrate: " << e.what() << "\n";
      return kBadInput;
    } catch (const std::exception& e) {
      err << "groundcam-calibrate: " << e.what() << "\n";
      return kWriteFailed;
    }
  }
  if (run.o.output) {
    try {
      write_atomically(*run.o.output,
                       calibration_text(fit->camera, "fitted by groundcam-calibrate to " +
                                                         std::to_string(run.table.points.size()) +
                                                         " points of " + run.o.points + ", RMS " +
                                                         fixed(fit->rms, 3) + " px"));
      out << "calibration: " << *run.o.output << "\n";
    } catch (const std::exception& e) {
      err << "groundcam-calibrate: " << e.what() << "\n";
      return kWriteFailed;
    }
  }
  return kFitted;
}

}  // namespace calibrate
