// Detections as CSV text in, tracked points as CSV text out, without an
// allocation per row: fields are views into the line, numbers go through
// std::from_chars and std::to_chars.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "groundcam/track.h"
#include "track_geometry.h"

namespace groundcam {
namespace {

// feed() cuts the input into lines and hands each to take(), which settles the layout on the first
// meaningful line and passes data lines to row(). row() turns the split fields into a Detection
// and gives it to the Tracker, whose sink is the State itself, so points come back through
// filtered() or smoothed() into write(), which appends to the output string. Rows refused here and
// rows refused by the Tracker meet in bad(). finish() has to come last: it takes an unterminated
// last line and then lets the Tracker close its tracks.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDegrees = 180 / std::numbers::pi;

// Strips blanks and a trailing CR first, then at most one pair of quotes, so blanks inside the
// quotes stay part of the field.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  // The size test keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// Succeeds only when the number fills the whole field, so "12abc" fails. "nan" and "inf" do parse,
// which is why row() tests for finiteness afterwards.
bool parse_double(std::string_view s, double& v) {
  // std::from_chars does not accept a leading plus sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A whole number, written as one (12) or as a double that is one (12.0).
bool parse_whole(std::string_view s, std::int64_t& v) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  // The integer parse goes first because a double would round large ids above 2^53. On a field
  // like "12.5" it has already stored 12 in v when the function returns false, so v means nothing
  // after a failure.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return true;
  double d = 0;
  // The bound lies below 2^63 (about 9.22e18), so the cast cannot overflow; written negated, the
  // test also refuses NaN.
  if (!parse_double(s, d) || !(std::fabs(d) < 9.0e18) || d != std::floor(d)) return false;
  v = static_cast<std::int64_t>(d);
  return true;
}

// The text std::to_chars gives v (its shortest exact form) for a v of at
// most 4 decimals under 10^9, which detectors write (a box edge, 1346.56),
// by integer arithmetic; nullptr for any other v. Such a v is n / 10^k,
// correctly rounded, for the least such k; then m = n 10^(4 - k) is v 10^4
// rounded (v 10^4 is within 10^-2 of it at this size), and m / 10^4,
// correctly rounded, is v again. Conversely when m / 10^4 reads back as
// v, v is that decimal; no other decimal of 4 places does (their step,
// 10^-4, is far above v's spacing), so m's trailing zeros stripped give n
// and k. One product and one quotient decide, for a box edge and for a
// ground point alike (which has more decimals and goes to std::to_chars).
// Fixed notation when it is no longer than scientific, as std::to_chars
// chooses; else nullptr.
char* put_short(char* p, double v) {
  const double a = std::fabs(v);
  if (!(a >= 1e-4 && a < 1e9)) return nullptr;
  // a 10^4 < 10^13: the cast is exact and in range; any rounding of a
  // half serves, as such a product is no decimal of 4 places.
  const auto m = static_cast<std::uint64_t>(a * 1e4 + 0.5);
  if (static_cast<double>(m) / 1e4 != a) return nullptr;
  std::uint64_t digits = m;
  int k = 4;
  while (k > 0 && digits % 10 == 0) {
    digits /= 10;
    --k;
  }
  // The digits of n, right to left, and their count.
  char buf[24];
  char* const last = buf + sizeof buf;
  char* first = last;
  for (std::uint64_t d = digits; d != 0 || first == last; d /= 10) {
    *--first = static_cast<char>('0' + d % 10);
  }
  const int total = static_cast<int>(last - first);
  // Lengths without the sign: fixed, whole digits and k decimals;
  // scientific, the significant digits, a point after the first, "e+dd".
  int significant = total;
  if (k == 0)
    while (significant > 1 && first[significant - 1] == '0') --significant;
  const int whole_digits = total > k ? total - k : 1;
  const int fixed = whole_digits + (k > 0 ? 1 + k : 0);
  const int scientific = significant + (significant > 1 ? 1 : 0) + 4;
  if (fixed > scientific) return nullptr;
  if (v < 0) *p++ = '-';
  if (total > k) {
    p = std::copy(first, first + (total - k), p);
  } else {
    *p++ = '0';
  }
  if (k > 0) {
    *p++ = '.';
    for (int z = total; z < k; ++z) *p++ = '0';
    p = std::copy(last - std::min(total, k), last, p);
  }
  return p;
}

// Writes the shortest exact form of v at p, nothing where it is NaN; gives
// the end.
char* put(char* p, double v) {
  if (std::isnan(v)) return p;
  if (char* end = put_short(p, v)) return end;
  return std::to_chars(p, p + 32, v).ptr;
}

// Appends v to 9 significant digits (trailing zeros dropped), nothing where
// it is NaN: the estimates and their error bars, which carry no more.
// Integer arithmetic on the scaled value in the usual range, std::to_chars
// outside it.
char* put_estimate(char* out, double v) {
  if (std::isnan(v)) return out;
  static constexpr double kPow[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                    1e9, 1e10, 1e11, 1e12, 1e13};
  // kAbove[k]: the powers of ten from 1e-3 up; a below kAbove[k] has its
  // leading digit at 10^(k - 4).
  static constexpr double kAbove[] = {1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2,  1e3,  1e4, 1e5,
                                      1e6,  1e7,  1e8,  1e9, 1e10, 1e11, 1e12, 1e13, 1e14};
  const double a = std::fabs(v);
  // Covers negative zero too, which is written without its sign.
  if (v == 0) {
    *out = '0';
    return out + 1;
  }
  // Bounds a below the last entry of kAbove, so the search for k ends inside the table. Infinities
  // take this branch as well.
  if (!(a >= 1e-4 && a < 1e14)) {
    return std::to_chars(out, out + 32, v, std::chars_format::general, 9).ptr;
  }
  // For 12.5 the first larger entry is 1e2, so k = 5 and decimals = 7; scaled becomes 125000000
  // and the point goes after two digits, giving 12.5000000, then 12.5. From 1e9 up decimals is 0
  // and the value is rounded to a whole number.
  int k = 0;
  while (a >= kAbove[k]) ++k;
  const int decimals = std::max(0, 12 - k);  // 9 digits from 10^(k - 4) down
  const auto scaled = static_cast<std::uint64_t>(std::llround(a * kPow[decimals]));
  // The digits of the scaled value, then the point placed among them.
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, scaled).ptr;
  // Counted from the rounded value, not from k, so a carry into a new digit stays right:
  // 9.9999999996 scales to 1000000000, ten digits with 8 decimals, and comes out as 10.
  int n = static_cast<int>(end - digits);
  char* p = out;
  if (v < 0) *p++ = '-';
  if (n <= decimals) {
    *p++ = '0';
    *p++ = '.';
    // Zeros between the point and the first digit: 0.00123 has decimals = 11 and nine digits, so
    // two zeros go in first.
    for (int z = n; z < decimals; ++z) *p++ = '0';
    for (int i = 0; i < n; ++i) *p++ = digits[i];
  } else {
    const int whole = n - decimals;
    for (int i = 0; i < whole; ++i) *p++ = digits[i];
    if (decimals > 0) {
      *p++ = '.';
      for (int i = whole; i < n; ++i) *p++ = digits[i];
    }
  }
  // Only done when a point was written: it stops the loop, and without it the zeros of a whole
  // number such as 1200000000 would be eaten.
  if (decimals > 0) {
    while (p[-1] == '0') --p;
    if (p[-1] == '.') --p;
  }
  return p;
}

char* put(char* p, std::int64_t v) { return std::to_chars(p, p + 24, v).ptr; }

// Settled once, by the first line that is neither blank nor a comment, and kept for the rest of
// the input.
enum class Layout { kUnknown, kMot, kHeaded };
enum class Pixel { kCorners, kBox, kFoot };

// Where the columns of a headed input are.
struct Columns {
  int time = -1;
  bool frames = false;
  int id = -1;
  Pixel pixel = Pixel::kFoot;
  // Which fields these index depends on pixel; c and d stay -1 for a foot pixel.
  int a = -1, b = -1, c = -1, d = -1;  // x1,y1,x2,y2 / left,top,width,height / col,row
  int needed = 0;                      // fields a row must have
};

// Where the parser's rows go.
struct RowSink {
  virtual ~RowSink() = default;
  // The first line was read: MOTChallenge rows or a header (`frames`: its
  // rows number frames).
  virtual void started(bool mot, bool frames) = 0;
  // A good row, its anchor pixel found.
  virtual void row(const Detection& d) = 0;
  virtual void rejected(const BadRow& r) = 0;
};

// Detections' text, in pieces, to rows: the layout from the first line,
// each line's fields checked and turned into a Detection.
struct Parser {
  Parser(Anchor a, bool fps_known, RowSink& s) : anchor(a), has_fps(fps_known), sink(s) {}

  const Anchor anchor;
  const bool has_fps;  // false: frames are refused (there is no rate to make times)
  RowSink& sink;
  Layout layout = Layout::kUnknown;
  Columns columns;
  std::string carry;  // a line cut by the end of a piece
  std::vector<std::string_view> fields;
  std::size_t line = 0;
  bool first = true;

  void reject(const std::string& why) {
    sink.rejected(BadRow{line, "line " + std::to_string(line) + ": " + why});
  }

  // Every comma separates, even one between quotes. An empty field is kept as an empty view, so
  // the positions of later columns do not shift.
  void split(std::string_view s) {
    fields.clear();
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = s.find(',', start);
      if (comma == std::string_view::npos) {
        fields.push_back(trim(s.substr(start)));
        return;
      }
      fields.push_back(trim(s.substr(start, comma - start)));
      start = comma + 1;
    }
  }

  void feed(std::string_view text) {
    while (!text.empty()) {
      const std::size_t nl = text.find('\n');
      if (nl == std::string_view::npos) {
        carry.append(text);
        return;
      }
      if (carry.empty()) {
        take(text.substr(0, nl));
      } else {
        carry.append(text.substr(0, nl));
        take(carry);
        carry.clear();
      }
      text.remove_prefix(nl + 1);
    }
  }

  void finish() {
    if (!carry.empty()) {
      take(carry);
      carry.clear();
    }
  }

  void header(std::string_view text);
  void take(std::string_view text);
  void row();
};

}  // namespace

struct CsvTracker::State : TrackSink, RowSink {
  State(const Camera& camera, const TrackOptions& options)
      : smooth(options.smoothing != Smoothing::kNone),
        metres_per_unit(options.metres_per_unit),
        tracker(camera, options, *this), writer(TrackCsvWriter::Input::kMot, metres_per_unit),
        parser(options.anchor, options.fps.has_value(), *this) {}

  const bool smooth;
  const std::optional<double> metres_per_unit;
  Tracker tracker;
  TrackCsvWriter writer;  // its input's kind set once the first line is read
  Parser parser;
  std::string out;
  std::vector<BadRow> bad_rows;
  TrackSink* observer = nullptr;
  std::size_t bad_count = 0;

  // With smoothing on, each detection is written from its smoothed point instead; writing here too
  // would give it two rows.
  void filtered(const TrackPoint& p) override {
    if (!smooth) write(p);
  }
  bool wants_filtered() const override { return !smooth; }
  void smoothed(const TrackPoint& p) override { write(p); }
  void bad(const BadRow& r) override {
    ++bad_count;
    bad_rows.push_back(r);
  }

  void started(bool mot, bool frames) override {
    writer = TrackCsvWriter(mot      ? TrackCsvWriter::Input::kMot
                            : frames ? TrackCsvWriter::Input::kFrames
                                     : TrackCsvWriter::Input::kTimes,
                            metres_per_unit);
    writer.header(out);
  }
  void row(const Detection& d) override { tracker.add(d); }
  void rejected(const BadRow& r) override { bad(r); }

  void write(const TrackPoint& p);
};

TrackCsvWriter::TrackCsvWriter(Input input, std::optional<double> metres_per_unit)
    : input_(input) {
  if (metres_per_unit) {
    const double m = *metres_per_unit;
    if (!(m > 0) || !std::isfinite(m * 3.6)) {
      char buf[32];
      throw std::invalid_argument(
          "track CSV: metres_per_unit = " +
          std::string(buf, std::to_chars(buf, buf + sizeof buf, m).ptr) +
          " must be a positive finite number (the ground unit in metres)");
    }
    kmh_ = m * 3.6;
  }
}

void TrackCsvWriter::header(std::string& out) const {
  if (input_ == Input::kMot) {
    out += "frame,id,bb_left,bb_top,bb_width,bb_height,conf,x,y,z";
  } else {
    out += input_ == Input::kFrames ? "frame" : "time";
    out += ",id,col,row,x,y";
  }
  out += ",sigma_major,sigma_minor,ellipse_angle,track_x,track_y,vx,vy,speed,speed_sigma,heading,"
         "heading_sigma";
  out += kmh_ > 0 ? ",speed_kmh,speed_kmh_sigma\n" : "\n";
}

void TrackCsvWriter::row(const TrackPoint& p, std::string& out) const {
  // The row goes into a buffer, then is appended at once: 28 numbers of at
  // most 32 characters each and their commas.
  static_assert(kRowBytes >= 28 * 33 + 1);
  const Detection& d = p.detection;
  char line[kRowBytes];
  char* o = d.has_frame ? put(line, d.frame) : put(line, d.time);
  *o++ = ',';
  o = put(o, d.id);
  if (input_ == Input::kMot) {
    if (d.echo_size > 0) {
      *o++ = ',';
      o = std::copy(d.echo, d.echo + d.echo_size, o);
    } else {
      for (const double v : {d.left, d.top, d.width, d.height, d.conf}) {
        *o++ = ',';
        o = put(o, v);
      }
    }
    *o++ = ',';
    o = put(o, p.X);
    *o++ = ',';
    o = put(o, p.Y);
    *o++ = ',';
    *o++ = '0';
  } else {
    for (const double v : {d.col, d.row, p.X, p.Y}) {
      *o++ = ',';
      o = put(o, v);
    }
  }
  for (const double v : {p.sigma_major, p.sigma_minor, p.ellipse_angle * kDegrees, p.track_x,
                         p.track_y, p.vx, p.vy, p.speed, p.speed_sigma, p.heading * kDegrees,
                         p.heading_sigma * kDegrees}) {
    *o++ = ',';
    o = put_estimate(o, v);
  }
  if (kmh_ > 0) {
    for (const double v : {p.speed * kmh_, p.speed_sigma * kmh_}) {
      *o++ = ',';
      o = put_estimate(o, v);
    }
  }
  *o++ = '\n';
  out.append(line, o);
}

void Parser::header(std::string_view text) {
  const auto find = [&](std::string_view name) {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i] == name) return static_cast<int>(i);
    return -1;
  };
  const auto find_any = [&](std::string_view a, std::string_view b) {
    const int i = find(a);
    return i >= 0 ? i : find(b);
  };
  std::string missing;
  Columns c;
  if ((c.time = find("time")) < 0) {
    c.time = find("frame");
    c.frames = true;
  }
  if (c.time < 0) missing += " 'frame' or 'time'";
  if ((c.id = find("id")) < 0) missing += " 'id'";
  if (find("col") >= 0 && find("row") >= 0) {
    c.pixel = Pixel::kFoot;
    c.a = find("col");
    c.b = find("row");
  } else if (find("x1") >= 0 && find("y1") >= 0 && find("x2") >= 0 && find("y2") >= 0) {
    c.pixel = Pixel::kCorners;
    c.a = find("x1");
    c.b = find("y1");
    c.c = find("x2");
    c.d = find("y2");
  } else if (find_any("left", "bb_left") >= 0 && find_any("top", "bb_top") >= 0 &&
             find_any("width", "bb_width") >= 0 && find_any("height", "bb_height") >= 0) {
    c.pixel = Pixel::kBox;
    c.a = find_any("left", "bb_left");
    c.b = find_any("top", "bb_top");
    c.c = find_any("width", "bb_width");
    c.d = find_any("height", "bb_height");
  } else {
    missing += " a box (x1,y1,x2,y2 or left,top,width,height) or a foot pixel (col,row)";
  }
  if (!missing.empty()) {
    std::string shown(text.substr(0, 80));
    for (char& ch : shown)
      if (static_cast<unsigned char>(ch) < 0x20) ch = '?';
    throw std::invalid_argument(
        "detections: the first line '" + shown + (text.size() > 80 ? "...'" : "'") +
        " is neither a MOTChallenge row (frame,id,bb_left,bb_top,bb_width,bb_height,...) nor a "
        "header naming the columns; missing:" + missing);
  }
  c.needed = 1 + std::max({c.time, c.id, c.a, c.b, c.c, c.d});
  columns = c;
  layout = Layout::kHeaded;
}

void Parser::take(std::string_view text) {
  ++line;
  if (first) {
    // A byte-order mark before the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  }
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const std::string_view t = trim(text);
  if (t.empty() || t.front() == '#') return;
  split(text);
  if (layout == Layout::kUnknown) {
    first = false;
    double v = 0;
    const bool mot = parse_double(fields[0], v);
    if (mot) {
      layout = Layout::kMot;
    } else {
      header(text);
    }
    if ((mot || columns.frames) && !has_fps) {
      throw std::invalid_argument(
          "detections: the rows number frames: give the frame rate (fps) to turn them into "
          "times");
    }
    sink.started(mot, columns.frames);
    if (!mot) return;
  }
  row();
}

void Parser::row() {
  Detection d;
  d.line = line;
  d.conf = kNaN;
  const auto number = [&](int i, const char* name, double& v) {
    if (i >= static_cast<int>(fields.size()) || fields[i].empty()) {
      reject(std::string(name) + " is missing");
      return false;
    }
    if (!parse_double(fields[i], v)) {
      reject(std::string(name) + " '" + std::string(fields[i].substr(0, 40)) +
             "' is not a number");
      return false;
    }
    if (!std::isfinite(v)) {
      reject(std::string(name) + " '" + std::string(fields[i]) + "' is not a finite number");
      return false;
    }
    return true;
  };
  const auto whole = [&](int i, const char* name, std::int64_t& v) {
    if (i >= static_cast<int>(fields.size()) || fields[i].empty()) {
      reject(std::string(name) + " is missing");
      return false;
    }
    if (!parse_whole(fields[i], v)) {
      reject(std::string(name) + " '" + std::string(fields[i].substr(0, 40)) +
             "' is not a whole number");
      return false;
    }
    return true;
  };
  Pixel pixel = Pixel::kBox;
  if (layout == Layout::kMot) {
    if (!whole(0, "frame", d.frame) || !whole(1, "id", d.id) ||
        !number(2, "bb_left", d.left) || !number(3, "bb_top", d.top) ||
        !number(4, "bb_width", d.width) || !number(5, "bb_height", d.height)) {
      return;
    }
    if (fields.size() > 6 && !fields[6].empty() && !number(6, "conf", d.conf)) return;
    // The fields from bb_left to conf as written, for the output.
    const std::size_t last = std::min<std::size_t>(fields.size(), 7) - 1;
    const char* from = fields[2].data();
    const char* to = fields[last].data() + fields[last].size();
    if (last == 6 && to - from <= static_cast<std::ptrdiff_t>(sizeof d.echo) &&
        std::find(from, to, '"') == to) {
      std::copy(from, to, d.echo);
      d.echo_size = static_cast<unsigned char>(to - from);
    }
    d.has_frame = true;
    d.time = static_cast<double>(d.frame);
  } else {
    const Columns& c = columns;
    if (c.frames) {
      if (!whole(c.time, "frame", d.frame)) return;
      d.has_frame = true;
      d.time = static_cast<double>(d.frame);
    } else if (!number(c.time, "time", d.time)) {
      return;
    }
    if (!whole(c.id, "id", d.id)) return;
    pixel = c.pixel;
    if (pixel == Pixel::kFoot) {
      if (!number(c.a, "col", d.col) || !number(c.b, "row", d.row)) return;
      d.left = d.top = d.width = d.height = kNaN;
    } else if (pixel == Pixel::kCorners) {
      double x2 = 0, y2 = 0;
      if (!number(c.a, "x1", d.left) || !number(c.b, "y1", d.top) || !number(c.c, "x2", x2) ||
          !number(c.d, "y2", y2)) {
        return;
      }
      d.width = x2 - d.left;
      d.height = y2 - d.top;
    } else if (!number(c.a, "left", d.left) || !number(c.b, "top", d.top) ||
               !number(c.c, "width", d.width) || !number(c.d, "height", d.height)) {
      return;
    }
  }
  if (pixel != Pixel::kFoot) {
    if (!(d.width > 0) || !(d.height > 0)) {
      char buf[32];
      std::string w(buf, std::to_chars(buf, buf + sizeof buf, d.width).ptr);
      std::string h(buf, std::to_chars(buf, buf + sizeof buf, d.height).ptr);
      reject("the box is empty (width " + w + ", height " + h + ")");
      return;
    }
    const auto a = anchor_of(anchor, d.left, d.top, d.width, d.height);
    d.col = a[0];
    d.row = a[1];
  }
  sink.row(d);
}

void CsvTracker::State::write(const TrackPoint& p) {
  writer.row(p, out);
  if (observer != nullptr) {
    if (p.smoothed) {
      observer->smoothed(p);
    } else {
      observer->filtered(p);
    }
  }
}

CsvTracker::CsvTracker(const Camera& camera, const TrackOptions& options)
    : state_(std::make_unique<State>(camera, options)) {}

CsvTracker::~CsvTracker() = default;

void CsvTracker::feed(std::string_view text) { state_->parser.feed(text); }

void CsvTracker::finish() {
  state_->parser.finish();
  state_->tracker.finish();
}

std::string& CsvTracker::output() { return state_->out; }

std::size_t CsvTracker::bad_rows() const { return state_->bad_count; }

const Tracker& CsvTracker::tracker() const { return state_->tracker; }

// Keeps only a pointer, so the sink must outlive the feed() and finish() calls that write points;
// a second call replaces the first sink.
void CsvTracker::observe(TrackSink& sink) { state_->observer = &sink; }

std::vector<BadRow> CsvTracker::take_bad_rows() {
  std::vector<BadRow> rows;
  // The swap leaves an empty list behind, so each message is handed over once; bad_rows() is
  // unaffected.
  rows.swap(state_->bad_rows);
  return rows;
}

namespace {

// The parser's rows into columns.
struct ColumnSink : RowSink {
  DetectionColumns c;
  std::size_t expected = 0;  // rows, to reserve the columns once

  void started(bool mot, bool frames) override {
    c.input = mot      ? TrackCsvWriter::Input::kMot
              : frames ? TrackCsvWriter::Input::kFrames
                       : TrackCsvWriter::Input::kTimes;
    // Column memory: room reserved, touched as the rows come.
    if (mot || frames) {
      c.frame.reserve(expected);
    } else {
      c.time.reserve(expected);
    }
    c.id.reserve(expected);
    for (auto* v : {&c.col, &c.row}) v->reserve(expected);
    if (mot) {
      for (auto* v : {&c.left, &c.top, &c.width, &c.height, &c.conf}) v->reserve(expected);
    }
  }
  void row(const Detection& d) override {
    if (d.has_frame) {
      c.frame.push_back(d.frame);
    } else {
      c.time.push_back(d.time);
    }
    c.id.push_back(d.id);
    c.col.push_back(d.col);
    c.row.push_back(d.row);
    if (c.input != TrackCsvWriter::Input::kMot) return;
    c.left.push_back(d.left);
    c.top.push_back(d.top);
    c.width.push_back(d.width);
    c.height.push_back(d.height);
    c.conf.push_back(d.conf);
  }
  void rejected(const BadRow& r) override { c.bad.push_back(r); }
};

}  // namespace

struct DetectionReader::State {
  explicit State(Anchor anchor) : parser(anchor, true, sink) {}
  ColumnSink sink;
  Parser parser;
};

DetectionReader::DetectionReader(Anchor anchor) : state_(std::make_unique<State>(anchor)) {}

DetectionReader::~DetectionReader() = default;

void DetectionReader::reserve(std::size_t rows) { state_->sink.expected = rows; }

void DetectionReader::feed(std::string_view text) { state_->parser.feed(text); }

DetectionColumns DetectionReader::finish() {
  state_->parser.finish();
  return std::move(state_->sink.c);
}

DetectionColumns read_detections(std::string_view text, Anchor anchor) {
  DetectionReader reader(anchor);
  // A row a line is a fair guess of the size.
  reader.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  reader.feed(text);
  return reader.finish();
}

}  // namespace groundcam
