// groundcam::track: from detections in pictures to ground tracks, speeds and
// their error bars, in a stream or over a whole table.
//
// Pixels: detections come as image libraries count pixels, rows down from
// the top: the pixel (col, row) has its centre at the Camera's
// x = col, y = height - row (<groundcam/camera.h>). A box is taken as given
// (no half-pixel or one-based shift); its anchor, the pixel taken as the
// point where the object stands on the ground, is its bottom centre unless
// TrackOptions::anchor says otherwise.
//
// Ground points: each detection's anchor pixel gives its ground point
// through the Camera (Camera::ground_point, the same bits), and the point's
// covariance to first order: pixel_sigma on each pixel coordinate, plus the
// covariance of the camera's fitted values when the camera carries one
// (Camera::covariance). The standard ellipse is that covariance's
// one-sigma ellipse: its semi-axes and the direction of the major one.
//
// The smoother: per track, a Kalman filter on the ground plane, by default
// the coordinated turn (below). With TrackOptions::turn = 0 it is the
// constant-velocity one, for straight paths: state (X, Y, VX, VY),
// driven by white acceleration noise of spectral density
// q = acceleration^2 (ground unit^2 / s^3): over a step dt the process
// noise is q [dt^3/3, dt^2/2; dt^2/2, dt] on each axis. Each
// detection's ground point is a measurement with the covariance its pixel
// noise gives (the calibration's part is an error shared by every point of
// a track, not noise between them: it is added to the reported ellipses and
// speed sigmas, not to the filter's measurements). A track starts at its
// first detection with the velocity unknown (standard deviation
// initial_speed on each axis). Rauch-Tung-Striebel smoothing runs the
// filter's states backward: over the whole track (Smoothing::kTrack) or
// over a moving window (Smoothing::kLag).
//
// With TrackOptions::turn > 0 (the default, 0.1 rad/s^2) the model is the
// coordinated turn: state (X, Y, speed, direction of motion, turn rate),
// the position moving along the chord of a circle, the speed driven by
// the same white acceleration noise along the motion and the turn rate
// by white noise of density turn^2 (rad^2 / s^3); an extended Kalman
// filter (linearised at the filtered state) and its Rauch-Tung-Striebel smoother. It follows
// bends the constant-velocity model cuts and lags at their ends. Its
// motion starts at a track's second detection (the step from the
// first, the turn rate unknown); until then there is a position only.
// The same columns: the velocity (VX, VY) from the speed and direction,
// its covariance to first order.
//
// Speed, heading: speed = |(VX, VY)|, ground unit per second; its standard
// deviation from the velocity's covariance along the direction of motion
// (plus the calibration's part, the derivative of the velocity by the
// fitted values along the track). Heading: the direction of motion as the
// Camera measures bearings, (VX, VY) = speed (cos h, -sin h), radians in
// (-pi, pi]; seen from above it turns clockwise from +X. Its standard
// deviation from the velocity's covariance across the direction of motion,
// over the speed (plus the calibration's part, as for the speed); not
// known where the speed is 0.
//
// Time: a detection carries a time in seconds, or a frame number turned
// into time by TrackOptions::fps (t = frame / fps). Rows may come in any
// order within a track; in a stream, in any order within `reorder` seconds.
// Two detections of a track further apart than max_gap seconds split it:
// the filter starts afresh (the id stays).
//
// Failures: the options are checked when a Tracker is made (or a table
// tracked) and refused with std::invalid_argument naming the value. A bad
// row (a field missing or not a number, a time or pixel that is not finite,
// an empty box, a negative id, a pixel whose line of sight misses the
// ground, a row too late for its frame) is never an exception: it is
// skipped, counted and reported with its line number and the reason.
//
// Threads: a Tracker is one stream's state; use one per thread. The
// functions over tables share nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "groundcam/camera.h"
#include "groundcam/column_memory.h"
#include "groundcam/track_export.h"

namespace groundcam {

// Which pixel of a box stands on the ground.
enum class Anchor { kBottomCentre, kCentre, kBottomLeft, kBottomRight };

// The anchor named "bottom-centre", "centre", "bottom-left" or
// "bottom-right". Throws std::invalid_argument naming the text otherwise.
GROUNDCAM_TRACK_EXPORT Anchor anchor_from_name(std::string_view name);

enum class Smoothing {
  kNone,   // the forward filter's estimates only
  kLag,    // smoothed over the next `lag` detections of the track at least
  kTrack,  // smoothed over the whole track, given when it ends
};

struct TrackOptions {
  double pixel_sigma = 1.0;    // px, on each coordinate of the anchor pixel
  std::optional<double> fps;   // frames per second: needed for frame numbers
  // Process noise: the standard deviation of the acceleration over one
  // second, ground unit / s^2. 0: a thirty-second of the camera's height
  // per s^2 (0.25 m/s^2 for a camera 8 m up, whatever the ground unit):
  // steady traffic; raise it for traffic that brakes and turns hard.
  double acceleration = 0;
  // Standard deviation of a track's first velocity, ground unit / s.
  // 0: 20 camera heights per second. (The constant-velocity model's: the
  // coordinated turn takes its first motion from two detections.)
  double initial_speed = 0;
  // The motion model. Above 0 (the default): the coordinated turn
  // (constant speed along a circle, the turn rate free to change), and
  // this the standard deviation of the turn rate's change over one
  // second, rad/s^2: 0.1 suits road traffic; raise it for paths whose
  // curvature changes quickly. It follows bends without cutting them.
  // 0: constant velocity, which lags at the ends of bends.
  double turn = 0.1;
  double max_gap = 2.0;        // s: a longer gap splits the track
  double reorder = 0;          // s: a frame is complete once a row this much later came
  Smoothing smoothing = Smoothing::kTrack;
  int lag = 30;                // detections of the track, for Smoothing::kLag
  Anchor anchor = Anchor::kBottomCentre;
  // The ground unit in metres, when known: the CSV output then also gives
  // each speed and its sigma in km/h (speed_kmh, speed_kmh_sigma).
  std::optional<double> metres_per_unit;
};

// One detection: when, which track, where in the picture.
struct Detection {
  double time = 0;            // s, or the frame number when has_frame
  std::int64_t frame = 0;     // as read, when has_frame
  bool has_frame = false;
  std::int64_t id = 0;
  double col = 0, row = 0;    // anchor pixel, rows down
  // The box as read (left, top, width, height), NaN for a foot pixel; the
  // MOTChallenge confidence, NaN where the input has none.
  double left = 0, top = 0, width = 0, height = 0;
  double conf = 0;
  std::size_t line = 0;       // of its input, from 1; 0 where it has none
  // The CSV reader's copy of a MOTChallenge row's box and confidence fields
  // as written (bb_left to conf, with their commas), which its writer puts
  // back; empty (echo_size 0) where they did not fit or there is none.
  char echo[64] = {};
  unsigned char echo_size = 0;
};

// What a detection becomes.
struct TrackPoint {
  Detection detection;
  double t = 0;                 // s
  double X = 0, Y = 0;          // ground point of the anchor pixel, site frame
  double cov_xx = 0, cov_xy = 0, cov_yy = 0;  // its covariance
  double sigma_major = 0, sigma_minor = 0;    // its standard ellipse's semi-axes
  double ellipse_angle = 0;     // direction of the major axis, radians from +X toward +Y
  // The track's estimate at this detection: filtered, or smoothed.
  double track_x = 0, track_y = 0, vx = 0, vy = 0;
  double speed = 0, speed_sigma = 0, heading = 0;
  double heading_sigma = 0;     // radians; NaN where the heading is
  bool smoothed = false;
};

// A row that was skipped, and why.
struct BadRow {
  std::size_t line = 0;
  std::string reason;
};

// Where a Tracker's results go, as they become known.
class GROUNDCAM_TRACK_EXPORT TrackSink {
 public:
  virtual ~TrackSink() = default;
  // Each detection's forward-filtered point, frame by frame in time order
  // (rows of one frame in their input order), as soon as its frame is
  // complete.
  virtual void filtered(const TrackPoint& point) = 0;
  // False when filtered() ignores its points (a sink of smoothed points
  // only): the tracker then skips forming them.
  virtual bool wants_filtered() const { return true; }
  // Each detection's smoothed point (Smoothing::kLag, kTrack), in runs per
  // track, each track's in time order.
  virtual void smoothed(const TrackPoint& /*point*/) {}
  virtual void bad(const BadRow& /*row*/) {}
};

// A stream of detections in, points out. Memory: the open frames' rows and,
// per active track, its filter and the detections not yet smoothed (up to
// 2 lag for kLag, the whole track for kTrack). A track is closed (smoothed,
// its memory reused) once the stream is max_gap past its last detection.
class GROUNDCAM_TRACK_EXPORT Tracker {
 public:
  // Throws std::invalid_argument naming the value when pixel_sigma,
  // acceleration, initial_speed, turn, max_gap or reorder is negative or not
  // finite, fps is not a positive finite number, or lag < 1 with kLag.
  Tracker(const Camera& camera, const TrackOptions& options, TrackSink& sink);
  ~Tracker();
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // Takes one detection (its anchor pixel in col, row). Frames before the
  // newest time less `reorder` are complete and go to the sink. A bad row
  // goes to sink.bad. Never throws for a row.
  void add(const Detection& detection);
  // Every open frame complete, every track closed.
  void finish();
  // Rows skipped so far.
  std::size_t bad_rows() const;
  // Tracks open now (seen within max_gap of the stream's time).
  std::size_t active_tracks() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- CSV -----------------------------------------------------------------
// Input: MOTChallenge rows, frame,id,bb_left,bb_top,bb_width,bb_height,conf,
// x,y,z (frames from 1, the box in pixels with rows down; 6 fields at
// least, no header), or a CSV whose first line names its columns: `frame`
// or `time` (seconds), `id`, and the pixel as a box (`x1,y1,x2,y2`, or
// `left,top,width,height`, also spelt bb_left, ...) or a foot pixel
// (`col,row`); other columns are ignored, names are case-sensitive and may
// be quoted. Commas separate fields; spaces around them, a UTF-8
// byte-order mark and CR line ends are allowed; blank lines and lines
// starting with '#' are skipped.
//
// Output: a CSV with a header. MOTChallenge input keeps its ten columns
// (the box and confidence as written) with the world x, y the ground point
// and z = 0; a headed input gives
// frame (or time), id, col, row, x, y. Then, for every input:
// sigma_major, sigma_minor, ellipse_angle (degrees), track_x, track_y, vx,
// vy, speed (ground unit / s), speed_sigma, heading, heading_sigma
// (degrees), and, when options.metres_per_unit is known, speed_kmh and
// speed_kmh_sigma. The input's
// numbers and the ground point in their shortest exact form, the estimates
// and error bars after them to 9 significant digits; a value that is not
// known (a velocity before it is observed) is empty.
class GROUNDCAM_TRACK_EXPORT CsvTracker {
 public:
  // Throws as Tracker does, and as TrackCsvWriter for metres_per_unit.
  CsvTracker(const Camera& camera, const TrackOptions& options);
  ~CsvTracker();
  CsvTracker(const CsvTracker&) = delete;
  CsvTracker& operator=(const CsvTracker&) = delete;

  // Takes the next piece of the input (any split, lines may straddle
  // pieces); what became known is appended to output(). Throws
  // std::invalid_argument when the first line is neither MOTChallenge nor a
  // header naming the columns above (the message says which are missing),
  // or the input numbers frames and the options give no fps.
  void feed(std::string_view text);
  // The end of the input: the last line, every frame and track.
  void finish();
  // The output so far: write it out and clear() it (its capacity stays, so
  // a stream allocates nothing per row).
  std::string& output();
  // Rows skipped so far, and why (each message starts with its line:
  // "line 12: "); take_bad_rows hands over the messages kept since the
  // last call (a long stream should take them now and then).
  std::size_t bad_rows() const;
  std::vector<BadRow> take_bad_rows();
  const Tracker& tracker() const;
  // Every point written to the output also goes to `sink` (smoothed() for
  // a smoothed point, filtered() for a filtered one), as it is written.
  void observe(TrackSink& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The CSV output's text, for points from elsewhere (a table tracked by
// track_into, say): the header and the rows CsvTracker writes, the same
// text for the same point. A point's detection gives the input's columns:
// for MOTChallenge input frame and id, then its echo (as read) or else
// left, top, width, height and conf in shortest form (empty where NaN);
// for other input frame (has_frame) or time, id, col and row.
class GROUNDCAM_TRACK_EXPORT TrackCsvWriter {
 public:
  enum class Input { kMot, kFrames, kTimes };
  // Throws std::invalid_argument naming the value when metres_per_unit is
  // given and is not a positive finite number.
  TrackCsvWriter(Input input, std::optional<double> metres_per_unit);
  // Appends the header line.
  void header(std::string& out) const;
  // Appends the point's row (at most kRowBytes).
  void row(const TrackPoint& point, std::string& out) const;
  static constexpr std::size_t kRowBytes = 1024;

 private:
  Input input_;
  double kmh_ = 0;  // km/h per ground unit per second; 0: the unit is not known
};

// The detections of a CSV as CsvTracker reads them (the same layouts, the
// same numbers, the same bad rows skipped with the same messages), as
// columns: a table of detections for track_table. Every column holds one
// value per good row, in the input's order, except as noted; its memory on
// huge pages where the system offers them (<groundcam/column_memory.h>).
struct DetectionColumns {
  TrackCsvWriter::Input input = TrackCsvWriter::Input::kMot;
  Column<std::int64_t> frame;  // kMot, kFrames; empty for kTimes
  Column<double> time;         // kTimes (s); empty otherwise
  Column<std::int64_t> id;
  // kMot only (empty otherwise): bb_left, bb_top, bb_width, bb_height and
  // conf as read, conf NaN where it is missing (the world x, y, z are the
  // tracker's to fill, and are not read).
  Column<double> left, top, width, height, conf;
  Column<double> col, row;     // the anchor pixel, rows down
  std::vector<BadRow> bad;          // the rows skipped, and why
};

// Reads detections' text, in pieces of any split (as CsvTracker::feed),
// into columns. Frames need no fps here. feed throws std::invalid_argument
// as CsvTracker::feed for a first line that is neither MOTChallenge nor a
// header naming the columns.
class GROUNDCAM_TRACK_EXPORT DetectionReader {
 public:
  explicit DetectionReader(Anchor anchor = Anchor::kBottomCentre);
  ~DetectionReader();
  DetectionReader(const DetectionReader&) = delete;
  DetectionReader& operator=(const DetectionReader&) = delete;
  // Room for this many rows in each column, to grow them once.
  void reserve(std::size_t rows);
  void feed(std::string_view text);
  // The end of the input: its last line, and the columns read.
  DetectionColumns finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole of a text through a DetectionReader.
GROUNDCAM_TRACK_EXPORT DetectionColumns read_detections(std::string_view text,
                                                        Anchor anchor = Anchor::kBottomCentre);

// ---- Tables --------------------------------------------------------------
// Whole columns of detections: time (s, or frame numbers with fps),
// track id and anchor pixel (col, row, rows down); every output column has
// one element per detection, in the input's order. Rows may come in any
// order; each track is smoothed as options.smoothing says (kLag and kTrack
// both smooth the whole track here). A bad row (a time or pixel that is not
// finite, a pixel without a ground point, a negative id) gets NaN in every
// output and ok = 0.
struct TrackTable {
  std::vector<double> t, X, Y, cov_xx, cov_xy, cov_yy, sigma_major, sigma_minor,
      ellipse_angle, track_x, track_y, vx, vy, speed, speed_sigma, heading, heading_sigma;
  std::vector<std::uint8_t> ok;
  std::size_t bad_rows = 0;
};

// Tracks the columns. `frames`: the times are frame numbers (fps needed).
// Throws std::invalid_argument when the columns differ in length, frames is
// set without options.fps, or an option is refused as by Tracker.
GROUNDCAM_TRACK_EXPORT TrackTable track_table(const Camera& camera,
                                              std::span<const double> time,
                                              std::span<const std::int64_t> id,
                                              std::span<const double> col,
                                              std::span<const double> row, bool frames,
                                              const TrackOptions& options = {});

// The same, writing into columns the caller holds (each of time's length,
// the outputs in TrackTable's order: t, X, Y, cov_xx, ..., heading,
// heading_sigma: 17 columns); gives
// the number of bad rows. Throws as track_table, and when an output column
// is shorter.
GROUNDCAM_TRACK_EXPORT std::size_t track_into(const Camera& camera,
                                              std::span<const double> time,
                                              std::span<const std::int64_t> id,
                                              std::span<const double> col,
                                              std::span<const double> row, bool frames,
                                              const TrackOptions& options,
                                              std::span<const std::span<double>> out);

// The anchor pixel (col, row) of a box given by its left, top, width and
// height, rows down.
GROUNDCAM_TRACK_EXPORT std::array<double, 2> anchor_of(Anchor anchor, double left, double top,
                                                       double width, double height);

}  // namespace groundcam
