// groundcam-track: detections (MOTChallenge rows or a headed CSV) to ground
// points, their error ellipses and each track's speed, as a stream.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/command_line.h"
#include "apps/exit_status.h"
#include "apps/module.h"
#include "apps/output_file.h"
#include "apps/temporary_file.h"
#include "groundcam/camera.h"
#include "groundcam/track.h"
#include "model/model.h"
#include "track_map.h"

namespace {

constexpr const char* kProgram = "groundcam-track";

constexpr const char* kHelp =
    "usage: groundcam-track [DETECTIONS] [--calibration FILE] [--fps F] [--anchor A]\n"
    "       [--pixel-sigma PX] [--acceleration A] [--initial-speed V] [--turn W]\n"
    "       [--max-gap S] [--reorder S] [--smooth | --smooth-lag N] [-o OUT] [--geojson OUT] [--help]\n"
    "\n"
    "Turns detections in the camera's pictures into points on the ground, their\n"
    "standard ellipses, and per track a filtered or smoothed position, velocity,\n"
    "speed, heading and the speed's standard deviation.\n"
    "\n"
    "  DETECTIONS       a file, or standard input when it is '-' or not given:\n"
    "                   MOTChallenge rows (frame,id,bb_left,bb_top,bb_width,\n"
    "                   bb_height,conf,x,y,z; no header) or a CSV whose first line\n"
    "                   names frame or time (seconds), id, and a box (x1,y1,x2,y2\n"
    "                   or left,top,width,height) or a foot pixel (col,row).\n"
    "                   Pixels as image libraries count them, rows down from the\n"
    "                   top: pixel (col, row) is the camera's x = col,\n"
    "                   y = height - row.\n"
    "  --calibration FILE  the camera (else GROUNDCAM_CALIBRATION's file, else the\n"
    "                   built-in reference camera). A file a fit wrote carries the\n"
    "                   covariance of its values: it is added to the error bars.\n"
    "  --fps F          frames per second: needed for frame numbers\n"
    "  --anchor A       the pixel of a box on the ground: bottom-centre (default),\n"
    "                   centre, bottom-left, bottom-right\n"
    "  --pixel-sigma PX uncertainty of each anchor coordinate, pixels (default 1)\n"
    "  --acceleration A process noise: acceleration's standard deviation over one\n"
    "                   second, ground unit / s^2 (default: the camera height / 32)\n"
    "  --initial-speed V  a track's first velocity's sigma, ground unit / s\n"
    "                   (default: 20 camera heights per s)\n"
    "  --turn W         the motion model: W > 0 the coordinated turn (constant\n"
    "                   speed along a circle, the turn rate free to change), W the\n"
    "                   standard deviation of the turn rate's change over one\n"
    "                   second, rad/s^2 (default 0.1, for road traffic); it follows\n"
    "                   bends. 0: constant velocity, for straight paths (it cuts\n"
    "                   bends and lags at their ends)\n"
    "  --max-gap S      a track unseen for longer is split (default 2 s)\n"
    "  --reorder S      a frame stays open for rows this much later (default 0)\n"
    "  --smooth         smooth each track over all of it (Rauch-Tung-Striebel): its\n"
    "                   rows come out when it ends (max-gap after its last row)\n"
    "  --smooth-lag N   smooth each row over at least N later rows of its track\n"
    "  -o OUT           write to OUT (whole or not at all) instead of standard\n"
    "                   output\n"
    "  --geojson OUT    also write each track as a GeoJSON LineString of its\n"
    "                   estimated positions (longitude, latitude), with its id,\n"
    "                   detections, start and end (s) and median speed; needs a\n"
    "                   calibration file with a site (site_origin or site_crs).\n"
    "                   Every track's points are kept until the end.\n"
    "  --help           this text\n"
    "\n"
    "Without --smooth or --smooth-lag each frame's rows are written, filtered\n"
    "(a Kalman filter per track, of the model --turn chooses), as soon as a row\n"
    "of a later frame arrives: behind a live detector in a pipe, memory bounded\n"
    "by the tracks on screen.\n"
    "\n"
    "Output: a CSV with a header. MOTChallenge input keeps its ten columns (x, y\n"
    "the ground point, z = 0); other input gives frame or time, id, col, row,\n"
    "x, y. Then sigma_major, sigma_minor, ellipse_angle (degrees), track_x,\n"
    "track_y, vx, vy, speed (ground unit per second), speed_sigma, heading,\n"
    "heading_sigma (degrees). Angles as the camera's bearing: the direction\n"
    "(cos a, -sin a).\n"
    "When the calibration file states its ground unit (unit = m, cm, mm, km,\n"
    "ft, US survey foot) or has a local site (metres), speed_kmh and\n"
    "speed_kmh_sigma follow: the speed and its sigma in km/h.\n"
    "A row that cannot be used (a field missing or not a number, an empty box,\n"
    "a pixel above the horizon, a row too late for its frame) is reported on\n"
    "standard error with its line, skipped and counted; the stream goes on.\n"
    "\n";

// The input cannot be read (not the output written).
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the command line gave. An empty optional means the option was absent, and main() then
// leaves the tracker's own default in place, so no default is repeated here.
struct Options {
  std::optional<std::string> input, output, calibration, anchor, geojson;
  std::optional<double> fps, pixel_sigma, acceleration, initial_speed, turn, max_gap, reorder;
  std::optional<long long> lag;
  bool smooth = false;
};

// The calibration file in use: --calibration, else GROUNDCAM_CALIBRATION's;
// none for the built-in reference camera.
std::optional<std::string> calibration_path(const Options& o) {
  if (o.calibration) return o.calibration;
  if (const char* path = std::getenv(Model::kCalibrationVariable)) return std::string(path);
  return std::nullopt;
}

// The ground unit in metres, for the unit names a calibration file states
// (`unit = m`); none for a name not known here. A local site's frame is in
// metres whatever the file says of its unit.
std::optional<double> metres_per_unit(const Calibration& c) {
  std::string u;
  // Lower-cased so that the table needs one spelling of each name: "FT" becomes "ft" and gives
  // 0.3048. The cast to unsigned char matters because tolower() is undefined for negative values,
  // which a plain char of a non-ASCII letter can have.
  for (const char ch : c.unit) u += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (u.empty() && c.site_origin) return 1.0;
  struct Unit {
    const char* name;
    double metres;
  };
  // Names must be in lower case here, since they are compared with the lower-cased unit. The
  // survey foot is kept as a quotient: 1200 / 3937 is about 0.3048006 m, slightly longer than the
  // 0.3048 m of "ft".
  static constexpr Unit kUnits[] = {
      {"m", 1},          {"metre", 1},        {"metres", 1},         {"meter", 1},
      {"meters", 1},     {"cm", 0.01},        {"centimetre", 0.01},  {"centimetres", 0.01},
      {"centimeter", 0.01}, {"centimeters", 0.01}, {"mm", 0.001},    {"millimetre", 0.001},
      {"millimetres", 0.001}, {"millimeter", 0.001}, {"millimeters", 0.001}, {"km", 1000},
      {"kilometre", 1000}, {"kilometres", 1000}, {"kilometer", 1000}, {"kilometers", 1000},
      {"ft", 0.3048},    {"foot", 0.3048},    {"feet", 0.3048},
      {"us survey foot", 1200.0 / 3937}, {"us-ft", 1200.0 / 3937}, {"ftus", 1200.0 / 3937}};
  for (const Unit& k : kUnits) {
    if (u == k.name) return k.metres;
  }
  return std::nullopt;
}

// The camera, and the calibration file it comes from (read once: it may be
// a pipe), none for the built-in reference camera.
groundcam::Camera load_camera(const Options& o, std::optional<Calibration>& file) {
  // `file` is filled only on this path. main() relies on that: an empty `file` means the built-in
  // camera, which has no unit to convert and no site for --geojson. The camera is built from the
  // values already parsed, so the path is not opened again.
  if (const auto path = calibration_path(o)) {
    file = Calibration::from_file(*path);
    return groundcam::Camera::from_calibration(*file, *path);
  }
  return groundcam::Camera(Model::reference());
}

// Each track's written points, for the GeoJSON at the end.
struct Collected : groundcam::TrackSink {
  // Points grouped by detection id, in the order they are reported. Nothing is dropped before the
  // end, so memory grows with the length of the input; main() attaches this sink only when
  // --geojson asks for it.
  track_map::Tracks tracks;
  void filtered(const groundcam::TrackPoint& p) override { add(p); }
  void smoothed(const groundcam::TrackPoint& p) override { add(p); }
  void add(const groundcam::TrackPoint& p) {
    tracks[p.detection.id].push_back({p.t, p.track_x, p.track_y, p.speed});
  }

};

// Where the output goes: standard output, or a new file beside OUT renamed
// over it at the end.
class Sink {
 public:
  // Without a target nothing is opened and out_ stays standard output. With one, the file under
  // the target's name is left alone until commit(). If opening fails here, file_ is already built,
  // so its destructor removes the temporary file.
  explicit Sink(const std::optional<std::string>& target) : target_(target) {
    if (!target_) return;
    try {
      resolved_ = apps::output_target(*target_);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("cannot write '" + *target_ + "': " + e.what());
    }
    file_ = std::make_unique<apps::TemporaryFile>(resolved_, "");
    // Opens by name the empty file that TemporaryFile has just created and closed; "wb" keeps that
    // file and the permissions set on it.
    out_ = std::fopen(file_->path().c_str(), "wb");
    if (out_ == nullptr) {
      throw std::runtime_error("cannot write '" + *target_ + "': " + std::strerror(errno));
    }
  }
  ~Sink() {
    // Standard output is never closed here, and after commit() out_ is null, so the stream is not
    // closed twice. The members go after this body: an uncommitted file_ then removes its file,
    // which is how a failed run leaves the old output as it was.
    if (target_ && out_ != nullptr) std::fclose(out_);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Writes and flushes `text` (a pipe's reader sees each frame at once).
  void write(std::string& text) {
    // A short count from fwrite means failure. The text is taken by reference and cleared once
    // handed over: main() passes tracker->output() itself, and rows left in it would be written
    // again with the next chunk.
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out_) != text.size()) {
      throw std::runtime_error(where() + std::strerror(errno));
    }
    text.clear();
    if (std::fflush(out_) != 0) throw std::runtime_error(where() + std::strerror(errno));
  }

  void commit() {
    if (!target_) return;
    // Closed before the rename, because fclose() writes out what is still buffered and can fail,
    // for example on a full disk. out_ is set to null before the result is tested, since the
    // stream is gone even when closing failed and the destructor must not touch it.
    const int closed = std::fclose(out_);
    out_ = nullptr;
    if (closed != 0) throw std::runtime_error(where() + std::strerror(errno));
    // Syncs the file to disk and renames it over the resolved target. The answer is empty on
    // success, otherwise the reason, and in that case the temporary file has already been removed.
    const std::string why = file_->commit(resolved_);
    if (!why.empty()) throw std::runtime_error("cannot write '" + *target_ + "': " + why);
  }

 private:
  std::string where() const {
    return target_ ? "cannot write '" + *target_ + "': " : "cannot write the output: ";
  }
  std::optional<std::string> target_;
  std::string resolved_;  // the file a link names
  std::unique_ptr<apps::TemporaryFile> file_;
  // Borrowed when it is standard output, owned when there is a target.
  std::FILE* out_ = stdout;
};

}  // namespace

// Works in stages, each with its own exit status: the options, the camera, the map module and its
// site, the tracker, then the stream. Whatever can be refused without reading a detection is
// refused before the input is opened. After that, chunks go through feed(), bad rows to standard
// error and finished rows to the sink, until the input ends and finish() releases the rest.
int main(int argc, char** argv) {
  // Has to come before the first TemporaryFile: it installs the handlers that remove such files
  // when a signal like SIGINT ends the program.
  apps::prepare_for_temporary_files();
  Options o;
  apps::CommandLine cl(kProgram, "Ground tracks and speeds from detections");
  CLI::App& app = cl.app();
  app.add_option("DETECTIONS", o.input, "the detections");
  cl.file("--calibration", o.calibration, "the camera's calibration file");
  cl.number("--fps", o.fps, "frames per second");
  app.add_option("--anchor", o.anchor, "the pixel of a box on the ground");
  cl.number("--pixel-sigma", o.pixel_sigma, "px on each anchor coordinate");
  cl.number("--acceleration", o.acceleration, "process noise, ground unit / s^2");
  cl.number("--initial-speed", o.initial_speed, "first velocity's sigma");
  cl.number("--turn", o.turn, "coordinated turn: turn rate's change, rad/s^2");
  cl.number("--max-gap", o.max_gap, "s: a longer gap splits a track");
  cl.number("--reorder", o.reorder, "s: how long a frame stays open");
  CLI::Option* smooth = cl.flag("--smooth", o.smooth, "smooth each track whole");
  // The upper bound also keeps the value within int, to which it is narrowed when copied into the
  // tracker's options.
  CLI::Option* lag = cl.whole("--smooth-lag", o.lag, 1, 1000000, "smooth over N later rows");
  cl.file("-o", o.output, "the output file");
  cl.file("--geojson", o.geojson, "the tracks as GeoJSON");
  smooth->excludes(lag);
  try {
    cl.read(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const apps::HelpRequested&) {
    // Help that was asked for is a success, so it goes to standard output; usage errors go through
    // apps::fail with kUsage.
    std::cout << kHelp << apps::kExitStatusTable << std::flush;
    return apps::kDone;
  } catch (const apps::UsageError& e) {
    return apps::fail(kProgram, apps::kUsage,
                      std::string(e.what()) + "; see '" + kProgram + " --help'");
  }

  groundcam::TrackOptions t;
  try {
    if (o.anchor) t.anchor = groundcam::anchor_from_name(*o.anchor);
  } catch (const std::invalid_argument& e) {
    // The message is joined directly to "--", so it has to begin with the option's name.
    return apps::fail(kProgram, apps::kUsage,
                      std::string("--") + e.what() + "; see '" + kProgram + " --help'");
  }
  // Copied even when empty, as the tracker takes an optional here. The values below are plain
  // numbers, so each is copied only when given.
  t.fps = o.fps;
  if (o.pixel_sigma) t.pixel_sigma = *o.pixel_sigma;
  if (o.acceleration) t.acceleration = *o.acceleration;
  if (o.initial_speed) t.initial_speed = *o.initial_speed;
  if (o.turn) t.turn = *o.turn;
  if (o.max_gap) t.max_gap = *o.max_gap;
  if (o.reorder) t.reorder = *o.reorder;
  // The parser refuses --smooth together with --smooth-lag, so the order of these tests decides
  // nothing.
  t.smoothing = o.smooth ? groundcam::Smoothing::kTrack
                : o.lag  ? groundcam::Smoothing::kLag
                         : groundcam::Smoothing::kNone;
  if (o.lag) t.lag = static_cast<int>(*o.lag);

  // Optional so that it can be built inside the try block, where a bad file gets its own exit
  // status, and still be used after it.
  std::optional<groundcam::Camera> camera;
  std::optional<Calibration> file;
  try {
    camera.emplace(load_camera(o, file));
  } catch (const std::exception& e) {
    return apps::fail(kProgram, apps::kBadCamera, e.what());
  }
  if (file) t.metres_per_unit = metres_per_unit(*file);
  // The map's module, loaded only for --geojson; the site checked before
  // any work.
  track_map::Entry map = nullptr;
  // A named string because both map requests hold a pointer to it: it has to outlive the last
  // call, at the end of the stream.
  const std::string calibration_file = calibration_path(o).value_or("");
  if (o.geojson) {
    if (!file) {
      return apps::fail(kProgram, apps::kBadCamera,
                        "the built-in camera has no site: --geojson needs site_origin or "
                        "site_crs in the calibration file");
    }
    try {
      // The module hands back an untyped function, so the cast must agree with the signature the
      // module was built with.
      map = reinterpret_cast<track_map::Entry>(
          apps::module_function(track_map::kModule, track_map::kEntry));
    } catch (const apps::ModuleMissing& e) {
      return apps::fail(kProgram, apps::kBroken, e.what());
    }
    // A request without tracks only checks the calibration. The same entry point is called again
    // with the tracks once the input has ended, so a file without a usable site fails here and not
    // after a long stream.
    track_map::Request check;
    check.calibration = &*file;
    check.source = &calibration_file;
    if (map(&check) != 0) return apps::fail(kProgram, apps::kBadCamera, check.error);
  }
  // Declared before the tracker, and so destroyed after it: the tracker reports to this object
  // while it runs.
  Collected collected;
  std::unique_ptr<groundcam::CsvTracker> tracker;
  try {
    tracker = std::make_unique<groundcam::CsvTracker>(*camera, t);
  } catch (const std::invalid_argument& e) {
    // The options the tracker refuses, by their option names.
    std::string what = e.what();
    const std::string prefix = "track options: ";
    // Turns the library's field names into what the user typed: "track options: max_gap ..." loses
    // its prefix and becomes "--max-gap ...". After a replacement the text begins with "--", which
    // no field name does, so at most one entry of the table applies.
    if (what.rfind(prefix, 0) == 0) what = what.substr(prefix.size());
    for (const auto& [field, option] :
         {std::pair{"pixel_sigma", "--pixel-sigma"}, {"initial_speed", "--initial-speed"},
          {"max_gap", "--max-gap"}, {"acceleration", "--acceleration"}, {"reorder", "--reorder"},
          {"turn", "--turn"}, {"fps", "--fps"}}) {
      if (what.rfind(field, 0) == 0) what = option + what.substr(std::strlen(field));
    }
    return apps::fail(kProgram, apps::kUsage, what + "; see '" + kProgram + " --help'");
  }
  if (map != nullptr) tracker->observe(collected);

  int in = STDIN_FILENO;
  // Only a descriptor opened here is closed later; standard input is left open.
  const bool from_file = o.input && *o.input != "-";
  if (from_file) {
    in = ::open(o.input->c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      return apps::fail(kProgram, apps::kBadInput,
                        "cannot read '" + *o.input + "': " + std::strerror(errno));
    }
  }
  const std::string source = from_file ? "'" + *o.input + "'" : "standard input";
  try {
    // Made before the first read, so an output that cannot be created is reported at once. Every
    // return or exception before commit() destroys it and with it the unfinished file.
    Sink sink(o.output);
    std::vector<char> buffer(1 << 16);
    const auto report_bad = [&]() {
      for (const groundcam::BadRow& r : tracker->take_bad_rows()) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, source.c_str(), r.reason.c_str());
      }
    };
    for (;;) {
      // read() gives what a pipe holds now: each frame goes on at once.
      const ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        // A type of its own, because the handlers below tell a failed read (kBadInput) from a
        // failed write (kCannotWrite). ReadError derives from runtime_error, so its handler must
        // stay first.
        throw ReadError("cannot read " + source + ": " + std::strerror(errno));
      }
      if (got == 0) break;
      try {
        // A chunk ends wherever read() stopped, possibly in the middle of a row, so the tracker is
        // given pieces of text and not whole rows.
        tracker->feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      } catch (const std::invalid_argument& e) {
        if (from_file) ::close(in);
        // Ends the run, unlike a bad row, which is only reported and skipped. A file given with -o
        // keeps its old content; rows already sent to standard output cannot be taken back.
        return apps::fail(kProgram, apps::kBadInput, source + ": " + e.what());
      }
      report_bad();
      sink.write(tracker->output());
    }
    if (from_file) ::close(in);
    // Lets out what was waiting for later rows, such as the last frame and tracks still being
    // smoothed. That can add both bad rows and output, so both are drained once more.
    tracker->finish();
    report_bad();
    sink.write(tracker->output());
    if (map != nullptr) {
      // Only now are the collected tracks complete, since finish() can still report points.
      track_map::Request write;
      write.calibration = &*file;
      write.source = &calibration_file;
      write.tracks = &collected.tracks;
      if (map(&write) != 0) return apps::fail(kProgram, apps::kBadCamera, write.error);
      // Comes before sink.commit(), so when the GeoJSON cannot be written the file given with -o
      // is not replaced either. The last argument only names the file in the error message.
      apps::write_file_atomically(*o.geojson, write.text, {}, "the GeoJSON");
    }
    sink.commit();
  } catch (const ReadError& e) {
    return apps::fail(kProgram, apps::kBadInput, e.what());
  } catch (const std::runtime_error& e) {
    return apps::fail(kProgram, apps::kCannotWrite, e.what());
  }
  // Skipped rows are summed up on standard error but do not change the exit status.
  if (const std::size_t bad = tracker->bad_rows(); bad > 0) {
    std::fprintf(stderr, "%s: %zu bad row%s skipped\n", kProgram, bad, bad == 1 ? "" : "s");
  }
  return apps::kDone;
}
