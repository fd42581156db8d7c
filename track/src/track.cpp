// The tracker: a stream of detections through the per-track filter and
// smoother, and the same over whole columns.
#include "groundcam/track.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "track_geometry.h"
#include "track_kalman.h"

namespace groundcam {

using track_detail::Geometry;
using track_detail::kNaN;
using track_detail::Settings;
using track_detail::State;

namespace {

// Shortest text that reads back as the same double, so 0.1 stays "0.1" where std::to_string gives
// "0.100000". The buffer gets no terminating zero, hence the string is built from the range up to
// r.ptr.
std::string num(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The first state of a track: at the measurement, the velocity unknown.
State start_state(const TrackPoint& p, const double R[3], const Settings& st) {
  State s{};
  s.x[0] = p.X;
  s.x[1] = p.Y;
  s.P[0][0] = R[0];
  s.P[0][1] = s.P[1][0] = R[1];
  s.P[1][1] = R[2];
  if (st.qw > 0) {
    s.start = true;  // the motion waits for a second detection
  } else {
    s.P[2][2] = s.P[3][3] = st.initial_var;
  }
  return s;
}

// The turn rate's first variance in the coordinated-turn model: (1 rad/s)^2,
// a bend of a few metres' radius at walking-to-driving speeds.
constexpr double kTurnRateVar = 1.0;

// The filter's step to the detection p (measurement covariance R), dt
// after the state's.
void step(State& st, double dt, const TrackPoint& p, const double R[3], const Settings& s) {
  if (s.qw > 0) {
    if (st.start) {
      // A second detection at the first's time adds to the position only.
      if (!track_detail::start_turn(st, dt, p.X, p.Y, R, kTurnRateVar))
        track_detail::update<2>(st, p.X, p.Y, R[0], R[1], R[2]);
      return;
    }
    const double h0 = st.x[3];
    track_detail::predict_turn(st, dt, s.q, s.qw);
    track_detail::update_turn(st, p.X, p.Y, R[0], R[1], R[2]);
    track_detail::turn_direction(st, h0);
    return;
  }
  track_detail::predict(st, dt, s.q);
  track_detail::update<4>(st, p.X, p.Y, R[0], R[1], R[2]);
}

// Smooths a run of n filtered states backward into out[0..n): filtered(k)
// the k-th, dt(k) the time from the k-th to the next. The coordinated
// turn's gains first, in a pass of their own (`gains` their room).
template <class Filtered, class Dt>
void smooth_run(std::size_t n, const Filtered& filtered, const Dt& dt, const Settings& s,
                std::vector<track_detail::TurnGain>& gains, State* out) {
  if (n == 0) return;
  out[n - 1] = filtered(n - 1);
  if (s.qw > 0) {
    gains.resize(n);
    for (std::size_t k = 0; k + 1 < n; ++k)
      track_detail::turn_gain(filtered(k), dt(k), s.q, s.qw, gains[k]);
    for (std::size_t k = n - 1; k-- > 0;)
      track_detail::smooth_step_turn(filtered(k), gains[k], out[k + 1], dt(k), out[k]);
    return;
  }
  for (std::size_t k = n - 1; k-- > 0;)
    track_detail::smooth_step(filtered(k), out[k + 1], dt(k), s.q, out[k]);
}

// A filtered detection waiting for its smoothed state.
struct Pending {
  State filtered;
  TrackPoint point;
};

// One track of the stream (or one run of a track between two long gaps).
struct Track {
  // count == 0 means that the next detection starts a new run; state and last_t are not read
  // before that start has set them.
  std::int64_t id = 0;
  State state{};
  double last_t = 0;
  std::size_t count = 0;        // detections of the current run
  std::vector<Pending> pending;  // filtered, not yet smoothed
};

std::string at_line(std::size_t line) {
  return line > 0 ? "line " + std::to_string(line) + ": " : std::string();
}

}  // namespace

// The match is exact and case-sensitive; any other name throws.
Anchor anchor_from_name(std::string_view name) {
  if (name == "bottom-centre") return Anchor::kBottomCentre;
  if (name == "centre") return Anchor::kCentre;
  if (name == "bottom-left") return Anchor::kBottomLeft;
  if (name == "bottom-right") return Anchor::kBottomRight;
  throw std::invalid_argument("anchor '" + std::string(name) +
                              "': give bottom-centre, centre, bottom-left or bottom-right");
}

// Rows run down the image, so the bottom edge is top + height. A box at left 10, top 20, 4 wide
// and 6 high has its centre at (12, 23) and its bottom centre at (12, 26).
std::array<double, 2> anchor_of(Anchor anchor, double left, double top, double width,
                                double height) {
  switch (anchor) {
    case Anchor::kCentre:
      return {left + 0.5 * width, top + 0.5 * height};
    case Anchor::kBottomLeft:
      return {left, top + height};
    case Anchor::kBottomRight:
      return {left + width, top + height};
    case Anchor::kBottomCentre:
      break;
  }
  return {left + 0.5 * width, top + height};
}

// ---- The stream ------------------------------------------------------------

struct Tracker::State {
  // geometry is built from the member camera, not from the argument c, because Geometry keeps a
  // reference to it. The sink is asked once whether it wants filtered points, and the answer holds
  // for the tracker's life.
  State(const Camera& c, const TrackOptions& o, TrackSink& k)
      : camera(c), s(track_detail::settings_of(c, o)), geometry(camera, s), sink(k),
        wants_filtered(k.wants_filtered()) {}

  // Members are initialised in the order declared here, so camera and s must stay above geometry.
  const Camera camera;
  const Settings s;
  const Geometry geometry;
  // Held by reference: the sink must outlive the tracker.
  TrackSink& sink;
  const bool wants_filtered;

  std::vector<Detection> open;      // rows of frames not yet complete
  std::vector<Detection> ready;     // rows of the frames being completed
  bool any = false;
  double newest = 0;                // latest time seen
  double complete_before = -INFINITY;  // frames before this are complete
  double last_scan = -INFINITY;     // when closed tracks were last looked for
  std::unordered_map<std::int64_t, std::size_t> by_id;
  std::vector<Track> tracks;        // slots; free ones listed in `free`
  std::vector<std::size_t> free;
  std::vector<track_detail::State> scratch;  // smoothed states of a run
  std::vector<track_detail::TurnGain> gains;  // and their gains
  std::size_t bad = 0;

  void reject(std::size_t line, const std::string& why) {
    ++bad;
    sink.bad(BadRow{line, at_line(line) + why});
  }

  // Time in seconds: frame 50 at 25 fps is 2 s. add has already refused frame rows when fps is 0,
  // so there is no division by zero.
  double time_of(const Detection& d) const { return d.has_frame ? d.time / s.fps : d.time; }

  void add(const Detection& d);
  void complete(double before);
  void process(const Detection& d);
  void emit_smoothed(Track& t, std::size_t keep);
  void close(std::size_t slot);
  void scan(double now);
};

// Takes one row in arrival order. The row only waits in open here; its id and pixel are checked
// later, in process, once its frame is complete.
void Tracker::State::add(const Detection& d) {
  if (d.has_frame && s.fps == 0) {
    reject(d.line, "frame " + std::to_string(d.frame) +
                       ": frame numbers need the frame rate (fps) to become times");
    return;
  }
  const double t = time_of(d);
  if (!std::isfinite(t)) {
    reject(d.line, "time " + num(t) + " is not a finite number");
    return;
  }
  // Strict, so a row exactly at the limit is still taken. With reorder 0.5 and newest 10 the limit
  // is 9.5: a row at 9.5 enters, one at 9.4 is rejected. This keeps the time steps in process from
  // going negative.
  if (t < complete_before) {
    reject(d.line, "time " + num(t) + " s comes after its frame was complete (rows up to " +
                       num(s.reorder) + " s late are taken: raise reorder to take later ones)");
    return;
  }
  if (!any || t > newest) {
    any = true;
    newest = t;
    // The limit only moves forward here. After finish it lies just above newest, and newest -
    // reorder may be below it for a while.
    if (newest - s.reorder > complete_before) complete(newest - s.reorder);
  }
  // Pushed after complete, so that the new row, which is never before the limit, does not spoil
  // the quick case there in which all open rows are released.
  open.push_back(d);
}

// Frames before `before` are complete: their rows, in time order (rows of
// one frame in input order), go through the filter.
void Tracker::State::complete(double before) {
  complete_before = before;
  ready.clear();
  if (std::all_of(open.begin(), open.end(), [&](const Detection& d) { return time_of(d) < before; })) {
    ready.swap(open);  // the usual case: every open row is released
  } else {
    // Stable on both sides: released and kept rows stay in input order, which decides between rows
    // of equal time.
    auto keep = std::stable_partition(open.begin(), open.end(), [&](const Detection& d) {
    return time_of(d) < before;
  });
    ready.assign(open.begin(), keep);
    open.erase(open.begin(), keep);
  }
  if (!std::is_sorted(ready.begin(), ready.end(), [&](const Detection& a, const Detection& b) {
        return time_of(a) < time_of(b);
      })) {
    std::stable_sort(ready.begin(), ready.end(), [&](const Detection& a, const Detection& b) {
      return time_of(a) < time_of(b);
    });
  }
  for (const Detection& d : ready) process(d);
  // Looks for ended tracks at most once per quarter of max_gap, every 0.5 s of stream time for a
  // max_gap of 2, rather than walking all tracks at each new frame. The starting last_scan of
  // minus infinity makes the first call scan.
  if (before - last_scan >= 0.25 * s.max_gap) scan(before);
}

void Tracker::State::process(const Detection& d) {
  if (d.id < 0) {
    reject(d.line, "id " + std::to_string(d.id) +
                       " is no track (a detection without an id: track the detections first)");
    return;
  }
  if (!std::isfinite(d.col) || !std::isfinite(d.row)) {
    reject(d.line, "pixel (" + num(d.col) + ", " + num(d.row) + ") is not finite");
    return;
  }
  TrackPoint p;
  p.detection = d;
  p.t = time_of(d);
  double R[3];
  if (!geometry.measure(d.col, d.row, p, R)) {
    reject(d.line, "pixel (col " + num(d.col) + ", row " + num(d.row) +
                       ") does not see the ground (above the horizon, or outside what the "
                       "lens can undo)");
    return;
  }
  auto [it, inserted] = by_id.try_emplace(d.id, 0);
  if (inserted) {
    if (!free.empty()) {
      it->second = free.back();
      free.pop_back();
    } else {
      it->second = tracks.size();
      tracks.emplace_back();
    }
    Track& t = tracks[it->second];
    t.id = d.id;
    t.count = 0;
    t.pending.clear();
  }
  Track& t = tracks[it->second];
  if (t.count > 0 && p.t - t.last_t > s.max_gap) {
    emit_smoothed(t, 0);  // the run before the gap ends here
    t.count = 0;
  }
  if (t.count == 0) {
    t.state = start_state(p, R, s);
  } else {
    step(t.state, p.t - t.last_t, p, R, s);
  }
  t.last_t = p.t;
  ++t.count;
  if (wants_filtered) {
    geometry.estimate(t.state, t.count > 1, p);
    sink.filtered(p);
  }
  if (s.smoothing == Smoothing::kNone) return;
  t.pending.push_back(Pending{t.state, p});
  if (s.smoothing == Smoothing::kLag && t.pending.size() >= 2 * s.lag) emit_smoothed(t, s.lag);
}

// Smooths the pending detections of a run backward from its newest and
// gives all but the newest `keep` to the sink.
void Tracker::State::emit_smoothed(Track& t, std::size_t keep) {
  const std::size_t n = t.pending.size();
  if (n == 0) return;
  scratch.resize(n);
  smooth_run(
      n, [&](std::size_t k) -> const track_detail::State& { return t.pending[k].filtered; },
      [&](std::size_t k) { return t.pending[k + 1].point.t - t.pending[k].point.t; }, s, gains,
      scratch.data());
  const std::size_t out = n - keep;
  // A run of one detection has no velocity; in a longer run every point
  // has the run's later detections behind it.
  const bool velocity = t.count > 1;
  for (std::size_t k = 0; k < out; ++k) {
    TrackPoint& p = t.pending[k].point;
    geometry.estimate(scratch[k], velocity, p);
    p.smoothed = true;
    sink.smoothed(p);
  }
  t.pending.erase(t.pending.begin(), t.pending.begin() + static_cast<std::ptrdiff_t>(out));
}

// Emits before the slot is given up. tracks itself never shrinks, so the other indices in by_id
// stay valid.
void Tracker::State::close(std::size_t slot) {
  Track& t = tracks[slot];
  emit_smoothed(t, 0);
  by_id.erase(t.id);
  free.push_back(slot);
}

// Tracks whose last detection lies more than max_gap before `now` end.
void Tracker::State::scan(double now) {
  last_scan = now;
  // Slots are collected first because close erases from by_id, which must not happen while looping
  // over it. Sorting by id makes the output order independent of the hash map's.
  std::vector<std::size_t> done;
  for (const auto& [id, slot] : by_id)
    if (now - tracks[slot].last_t > s.max_gap) done.push_back(slot);
  std::sort(done.begin(), done.end(), [&](std::size_t a, std::size_t b) {
    return tracks[a].id < tracks[b].id;
  });
  for (const std::size_t slot : done) close(slot);
}

// Throws std::invalid_argument when the options fail the checks in settings_of.
Tracker::Tracker(const Camera& camera, const TrackOptions& options, TrackSink& sink)
    : state_(std::make_unique<State>(camera, options, sink)) {}

// Defined here, where State is complete, as unique_ptr needs. It emits nothing: detections still
// waiting are lost unless finish was called.
Tracker::~Tracker() = default;

void Tracker::add(const Detection& detection) { state_->add(detection); }

void Tracker::finish() {
  State& st = *state_;
  if (!st.open.empty()) st.complete(INFINITY);
  // Brings the limit back from infinity to just above the newest time: rows up to that time are
  // now late, while newer ones can still be added.
  st.complete_before = st.any ? std::nextafter(st.newest, INFINITY) : st.complete_before;
  std::vector<std::size_t> slots;
  for (const auto& [id, slot] : st.by_id) slots.push_back(slot);
  std::sort(slots.begin(), slots.end(), [&](std::size_t a, std::size_t b) {
    return st.tracks[a].id < st.tracks[b].id;
  });
  for (const std::size_t slot : slots) st.close(slot);
}

std::size_t Tracker::bad_rows() const { return state_->bad; }

// Counts tracks not yet closed. One that has passed max_gap stays in the count until the next
// scan.
std::size_t Tracker::active_tracks() const { return state_->by_id.size(); }

// ---- Tables ----------------------------------------------------------------

namespace {

constexpr std::size_t kColumns = 17;

}  // namespace

std::size_t track_into(const Camera& camera, std::span<const double> time,
                       std::span<const std::int64_t> id, std::span<const double> col,
                       std::span<const double> row, bool frames, const TrackOptions& options,
                       std::span<const std::span<double>> out) {
  const std::size_t n = time.size();
  if (id.size() != n || col.size() != n || row.size() != n) {
    throw std::invalid_argument("track: the columns differ in length (time " +
                                std::to_string(n) + ", id " + std::to_string(id.size()) +
                                ", col " + std::to_string(col.size()) + ", row " +
                                std::to_string(row.size()) + ")");
  }
  if (out.size() != kColumns) {
    throw std::invalid_argument("track: " + std::to_string(out.size()) +
                                " output columns given, 17 needed");
  }
  for (const auto& c : out) {
    if (c.size() < n) {
      throw std::invalid_argument("track: an output column holds " + std::to_string(c.size()) +
                                  " elements, " + std::to_string(n) + " needed");
    }
  }
  if (frames && !options.fps) {
    throw std::invalid_argument(
        "track: frame numbers need the frame rate (fps) to become times");
  }
  const Settings s = track_detail::settings_of(camera, options);
  const Geometry geometry(camera, s);

  // Rows by track, then time (the input's order kept among equals).
  std::vector<std::size_t> order;
  track_detail::reserve_column(order, n);
  order.resize(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto before = [&](std::size_t a, std::size_t b) {
    if (id[a] != id[b]) return id[a] < id[b];
    return time[a] < time[b];
  };
  if (!std::is_sorted(order.begin(), order.end(), before)) {
    std::stable_sort(order.begin(), order.end(), before);
  }

  std::size_t bad = 0;
  const auto put = [&](std::size_t i, const TrackPoint& p) {
    const double v[kColumns] = {p.t, p.X, p.Y, p.cov_xx, p.cov_xy, p.cov_yy, p.sigma_major,
                                p.sigma_minor, p.ellipse_angle, p.track_x, p.track_y, p.vx, p.vy,
                                p.speed, p.speed_sigma, p.heading, p.heading_sigma};
    for (std::size_t c = 0; c < kColumns; ++c) out[c][i] = v[c];
  };
  const auto nothing = [&](std::size_t i) {
    for (std::size_t c = 0; c < kColumns; ++c) out[c][i] = kNaN;
  };

  // One run at a time: its rows (indices), filtered states and points.
  std::vector<std::size_t> rows;
  std::vector<State> filtered, smoothed;
  std::vector<track_detail::TurnGain> gains;
  std::vector<TrackPoint> points;
  const auto flush = [&]() {
    const std::size_t m = rows.size();
    if (m == 0) return;
    if (s.smoothing == Smoothing::kNone) {
      rows.clear();
      points.clear();
      filtered.clear();
      return;
    }
    smoothed.resize(m);
    smooth_run(
        m, [&](std::size_t k) -> const State& { return filtered[k]; },
        [&](std::size_t k) { return points[k + 1].t - points[k].t; }, s, gains, smoothed.data());
    for (std::size_t k = 0; k < m; ++k) {
      geometry.estimate(smoothed[k], m > 1, points[k]);
      put(rows[k], points[k]);
    }
    rows.clear();
    points.clear();
    filtered.clear();
  };

  State state{};
  bool open = false;
  std::int64_t current = 0;
  double last_t = 0;
  std::size_t count = 0;
  for (const std::size_t i : order) {
    TrackPoint p;
    p.t = frames ? time[i] / s.fps : time[i];  // as the stream takes frames
    double R[3];
    if (!std::isfinite(p.t) || id[i] < 0 || !std::isfinite(col[i]) || !std::isfinite(row[i]) ||
        !geometry.measure(col[i], row[i], p, R)) {
      nothing(i);
      ++bad;
      continue;
    }
    if (!open || id[i] != current || p.t - last_t > s.max_gap) {
      flush();
      open = true;
      current = id[i];
      count = 0;
    }
    if (count == 0) {
      state = start_state(p, R, s);
    } else {
      step(state, p.t - last_t, p, R, s);
    }
    last_t = p.t;
    ++count;
    if (s.smoothing == Smoothing::kNone) {
      geometry.estimate(state, count > 1, p);
      put(i, p);
    } else {
      rows.push_back(i);
      filtered.push_back(state);
      points.push_back(p);
    }
  }
  flush();
  return bad;
}

TrackTable track_table(const Camera& camera, std::span<const double> time,
                       std::span<const std::int64_t> id, std::span<const double> col,
                       std::span<const double> row, bool frames, const TrackOptions& options) {
  TrackTable t;
  const std::size_t n = time.size();
  std::vector<double>* cols[kColumns] = {&t.t,           &t.X,           &t.Y,
                                         &t.cov_xx,      &t.cov_xy,      &t.cov_yy,
                                         &t.sigma_major, &t.sigma_minor, &t.ellipse_angle,
                                         &t.track_x,     &t.track_y,     &t.vx,
                                         &t.vy,          &t.speed,       &t.speed_sigma,
                                         &t.heading,     &t.heading_sigma};
  std::vector<std::span<double>> out;
  for (auto* c : cols) {
    c->resize(n);
    out.emplace_back(*c);
  }
  if (id.size() == n && col.size() == n && row.size() == n) {
    t.bad_rows = track_into(camera, time, id, col, row, frames, options, out);
  } else {
    track_into(camera, time, id, col, row, frames, options, out);  // throws
  }
  t.ok.resize(n);
  for (std::size_t i = 0; i < n; ++i) t.ok[i] = std::isnan(t.X[i]) ? 0 : 1;
  return t;
}

}  // namespace groundcam
