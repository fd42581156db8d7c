// The tracker as a stream and over tables: rows out as soon as their frame
// is complete, the same answers from the stream and the table whatever
// the order of the rows, lags and gaps, bad rows skipped with their line,
// every input layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "groundcam/track.h"
#include "traffic.h"

namespace {

using groundcam::CsvTracker;
using groundcam::Smoothing;
using groundcam::TrackOptions;
using groundcam::TrackPoint;

// Sends simulated road traffic through the library's three ways in, CsvTracker for text, Tracker
// for single detections with a sink, and track_table for whole columns, and compares what comes
// out. Rows come from noisy_rows in frame order, detection turns one into the tracker's input, and
// Collect keeps what the sink receives. Points may come out in another order than rows went in, so
// the line number given to each detection is the key that matches them up. Results that should be
// the same computation are compared as exactly equal doubles; only the short lag gets a tolerance.
constexpr double kFps = 30;

// Whatever is not set here, such as the lag, the reorder window and the longest gap, keeps its
// default unless a test changes it.
TrackOptions options(Smoothing s) {
  TrackOptions o;
  o.fps = kFps;
  o.pixel_sigma = 0.5;
  o.smoothing = s;
  return o;
}

// Several tests depend on the rows being in frame order: they gather a frame by reading on until
// the number changes, or take a later index for a later time.
std::vector<traffic::Row> noisy_rows() {
  return traffic::rows(traffic::road_camera(), traffic::road_traffic(), kFps, 0.5, 3);
}

// Counts line ends, so a last line without one would not be counted.
std::size_t lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

// Everything a sink is given.
struct Collect : groundcam::TrackSink {
  std::vector<TrackPoint> filtered_points, smoothed_points;
  std::vector<groundcam::BadRow> bad_rows;
  // The sink gets a reference, so each point is copied, and the tests can look at it after the
  // tracker has gone on or been destroyed.
  void filtered(const TrackPoint& p) override { filtered_points.push_back(p); }
  void smoothed(const TrackPoint& p) override { smoothed_points.push_back(p); }
  void bad(const groundcam::BadRow& r) override { bad_rows.push_back(r); }
};

// time holds the frame number, not seconds, with has_frame set; the frame rate in the options
// relates the two. The line number is the caller's choice, and 0 serves where nothing is matched
// by it.
groundcam::Detection detection(const traffic::Row& r, std::size_t line) {
  groundcam::Detection d;
  d.has_frame = true;
  d.frame = r.frame;
  d.time = r.frame;
  d.id = r.id;
  // The bottom centre of the box: left 900, top 700, width 60 and height 40 give column 930, row
  // 740.
  const auto a = groundcam::anchor_of(groundcam::Anchor::kBottomCentre, r.left, r.top, r.width,
                                      r.height);
  d.col = a[0];
  d.row = a[1];
  d.line = line;
  return d;
}

// Each frame is fed in two parts, its first line and then the rest. The first line alone shows
// that a new frame has begun and so has to release everything before it.
TEST(Stream, EachFrameComesOutWhenTheNextBegins) {
  const auto rows = noisy_rows();
  for (const Smoothing s : {Smoothing::kNone, Smoothing::kLag}) {
    CsvTracker t(traffic::road_camera(), options(s));
    std::size_t fed = 0, out = 0;
    bool before_end = false;
    for (std::size_t i = 0; i < rows.size();) {
      const int frame = rows[i].frame;
      std::vector<traffic::Row> one;
      while (i < rows.size() && rows[i].frame == frame) one.push_back(rows[i++]);
      // Every row of the frames before this one is out once it begins.
      const std::string text = traffic::mot(one);
      t.feed(text.substr(0, text.find('\n') + 1));
      // The header comes with the first line fed, while fed is still 0, and is taken off there.
      // After that, out and fed both count rows alone.
      out += lines(t.output()) - (fed == 0 ? 1 : 0);
      // Cleared so that the next count sees new lines only.
      t.output().clear();
      if (s == Smoothing::kNone) {
        EXPECT_EQ(out, fed) << "frame " << frame;
      } else if (out > 0 && i < rows.size()) {
        // i is already past this frame, so i < rows.size() leaves out the last one: a smoothed row
        // has to appear earlier than that.
        before_end = true;
      }
      // Empty when the frame has a single row; feeding nothing must do no harm.
      t.feed(text.substr(text.find('\n') + 1));
      fed += one.size();
    }
    // Releases the last frame and, with a lag, the rows still waiting for later ones.
    t.finish();
    out += lines(t.output());
    EXPECT_EQ(out, rows.size());
    if (s == Smoothing::kLag) {
      EXPECT_TRUE(before_end) << "no smoothed row before the end";
    }
  }
}

// The stream's properties hold for either motion model: constant velocity
// (turn 0) and the coordinated turn.
class Models : public ::testing::TestWithParam<double> {
 protected:
  // Hides the free function of the same name, so the TEST_P bodies get the motion model under test
  // without asking for it. The :: is needed: without it the call would find this member again.
  TrackOptions options(Smoothing s) const {
    TrackOptions o = ::options(s);
    o.turn = GetParam();
    return o;
  }
};

INSTANTIATE_TEST_SUITE_P(Stream, Models, ::testing::Values(0.0, 0.1),
                         [](const ::testing::TestParamInfo<double>& i) {
                           // Test names may hold only letters, digits and underscores, so a value
                           // like 0.1 cannot serve as one.
                           return i.param == 0 ? std::string("ConstantVelocity")
                                               : std::string("CoordinatedTurn");
                         });

// Three runs over the same rows, in order, shuffled and reversed, have to agree to the last bit.
// That holds only if the rows of a track reach the filter in time order whatever order they
// arrived in.
TEST_P(Models, TableAndStreamAgreeInAnyRowOrder) {
  const auto cam = traffic::road_camera();
  const auto rows = noisy_rows();
  // The stream, rows in frame order.
  Collect sorted;
  {
    groundcam::Tracker t(cam, options(Smoothing::kTrack), sorted);
    // The line is the row's index plus one here and in the shuffled run, so equal lines mean the
    // same row.
    for (std::size_t i = 0; i < rows.size(); ++i) t.add(detection(rows[i], i + 1));
    t.finish();
  }
  ASSERT_EQ(sorted.smoothed_points.size(), rows.size());
  // The stream, rows shuffled within three frames, taken with that reorder.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937_64 rng(5);
  // Cuts the rows into blocks of three frames and shuffles inside each. With frames 1 to 3 in a
  // block, a row of frame 1 can come after one of frame 3, two frames late and so within the
  // window. Entries from i on are still in their first order when j is sought.
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i;
    while (j < order.size() && rows[order[j]].frame < rows[order[i]].frame + 3) ++j;
    std::shuffle(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j), rng);
    i = j;
  }
  Collect shuffled;
  {
    TrackOptions o = options(Smoothing::kTrack);
    // The window is in seconds: three frames at 30 per second are 0.1 s.
    o.reorder = 3 / kFps;
    groundcam::Tracker t(cam, o, shuffled);
    for (const std::size_t i : order) t.add(detection(rows[i], i + 1));
    t.finish();
  }
  // The message is evaluated only on failure, so bad_rows[0] is not touched when the list is
  // empty.
  ASSERT_TRUE(shuffled.bad_rows.empty()) << shuffled.bad_rows[0].reason;
  ASSERT_EQ(shuffled.smoothed_points.size(), rows.size());
  // The table, rows reversed.
  std::vector<double> time, col, row;
  std::vector<std::int64_t> id;
  // Counts down with an unsigned index: the test comes before the decrement, so row 0 is included
  // and the loop then ends.
  for (std::size_t k = rows.size(); k-- > 0;) {
    const auto d = detection(rows[k], 0);
    time.push_back(d.time);
    id.push_back(d.id);
    col.push_back(d.col);
    row.push_back(d.row);
  }
  // No reorder window is set for the table, although its rows come last frame first.
  const auto table = groundcam::track_table(cam, time, id, col, row, true, options(Smoothing::kTrack));
  EXPECT_EQ(table.bad_rows, 0u);
  // Takes the points by value, so the sort leaves the collected order as it was.
  const auto by_line = [](std::vector<TrackPoint> v) {
    std::sort(v.begin(), v.end(), [](const TrackPoint& a, const TrackPoint& b) {
      return a.detection.line < b.detection.line;
    });
    return v;
  };
  const auto a = by_line(sorted.smoothed_points), b = by_line(shuffled.smoothed_points);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t k = rows.size() - 1 - i;  // the table's row of input line i + 1
    // Each triple is one quantity from the three runs. NaN is not equal to itself, so EXPECT_EQ
    // also requires every row to have a speed and a heading.
    for (const auto& [x, y, z] : {std::tuple{a[i].speed, b[i].speed, table.speed[k]},
                                  {a[i].X, b[i].X, table.X[k]},
                                  {a[i].track_y, b[i].track_y, table.track_y[k]},
                                  {a[i].speed_sigma, b[i].speed_sigma, table.speed_sigma[k]},
                                  {a[i].heading, b[i].heading, table.heading[k]}}) {
      EXPECT_EQ(x, y) << "line " << i + 1;
      EXPECT_EQ(x, z) << "line " << i + 1;
    }
  }
  // A row later than the reorder window is refused, and says why.
  Collect late;
  groundcam::Tracker t(cam, options(Smoothing::kNone), late);
  t.add(detection(rows[50], 7));
  t.add(detection(rows[200], 8));
  t.add(detection(rows[51], 9));
  ASSERT_EQ(late.bad_rows.size(), 1u);
  EXPECT_EQ(late.bad_rows[0].line, 9u);
  EXPECT_NE(late.bad_rows[0].reason.find("line 9: time"), std::string::npos);
  EXPECT_NE(late.bad_rows[0].reason.find("raise reorder"), std::string::npos);
}

TEST_P(Models, LagsGapsAndClosedTracks) {
  const auto cam = traffic::road_camera();
  const auto rows = noisy_rows();
  // Sorted by line, smoothed point i belongs to row i as long as no row is lost, which is why the
  // sizes are asserted before values are compared by index.
  const auto run = [&](const TrackOptions& o, const std::vector<traffic::Row>& in) {
    Collect c;
    groundcam::Tracker t(cam, o, c);
    for (std::size_t i = 0; i < in.size(); ++i) t.add(detection(in[i], i + 1));
    t.finish();
    std::sort(c.smoothed_points.begin(), c.smoothed_points.end(),
              [](const TrackPoint& a, const TrackPoint& b) { return a.detection.line < b.detection.line; });
    return c;
  };
  const Collect whole = run(options(Smoothing::kTrack), rows);
  // A lag as long as the tracks is the whole track's smoothing.
  TrackOptions long_lag = options(Smoothing::kLag);
  // Counted in rows and longer than any track here, so no row is smoothed before its track is
  // complete, and the results must be equal, not just close.
  long_lag.lag = 1000;
  const Collect same = run(long_lag, rows);
  ASSERT_EQ(same.smoothed_points.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(same.smoothed_points[i].speed, whole.smoothed_points[i].speed);
  // A short lag: close to it, within its sigma.
  TrackOptions short_lag = options(Smoothing::kLag);
  // Each row now sees only ten later ones, so the speeds differ. The bound is twice the lagged
  // row's own speed_sigma.
  short_lag.lag = 10;
  const Collect lagged = run(short_lag, rows);
  ASSERT_EQ(lagged.smoothed_points.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_NEAR(lagged.smoothed_points[i].speed, whole.smoothed_points[i].speed,
                2 * lagged.smoothed_points[i].speed_sigma);

  // Track 1 loses 1.5 s of frames (bridged: max_gap 2 s) and track 2 3 s
  // (split in two runs: the first row after the gap has no velocity yet).
  std::vector<traffic::Row> gappy;
  // Track 1 loses frames 11 to 55, 45 frames or 1.5 s, and track 2 frames 26 to 115, 90 frames or
  // 3 s. From the last row kept to the next is one frame more: 46 and 91 frames, on either side of
  // the 60 that make 2 s.
  for (const auto& r : rows) {
    if (r.id == 1 && r.frame > 10 && r.frame <= 55) continue;
    if (r.id == 2 && r.frame > 25 && r.frame <= 115) continue;
    gappy.push_back(r);
  }
  const Collect g = run(options(Smoothing::kTrack), gappy);
  for (const TrackPoint& p : g.filtered_points) {
    // Frame 56 is the first after the gap; a velocity there shows that the filter's state was
    // carried across.
    if (p.detection.id == 1 && p.detection.frame == 56) {
      EXPECT_FALSE(std::isnan(p.vx));
    }
    if (p.detection.id == 2 && p.detection.frame == 116) {
      EXPECT_TRUE(std::isnan(p.vx));
    }
  }
  // Even the first row of a run gets a speed once smoothed, as the rows after it supply the
  // velocity it lacked.
  for (const TrackPoint& p : g.smoothed_points) EXPECT_FALSE(std::isnan(p.speed));

  // Many short tracks one after the other: only the recent ones stay open.
  Collect c;
  groundcam::Tracker t(cam, options(Smoothing::kTrack), c);
  std::size_t most = 0;
  for (int k = 0; k < 3000; ++k) {
    // The row gives only a box that sees the ground; id, frame and time are replaced, so these
    // tracks have nothing to do with the traffic.
    groundcam::Detection d = detection(rows[k % 20], 0);
    // Integer division: k from 0 to 9 is track 0, 10 to 19 track 1, and so on to 300 tracks.
    d.id = k / 10;  // ten frames each
    d.frame = d.time = k;
    t.add(d);
    // Taken after every add, since the count after finish would say nothing about how many tracks
    // were held at once.
    most = std::max(most, t.active_tracks());
  }
  t.finish();
  // The bound of 8 leaves one to spare over those seven.
  EXPECT_LE(most, 8u);  // 2 s at 30 fps: 60 frames, six tracks and the one open
  // A track closed along the way still hands over its rows: 300 tracks of ten.
  EXPECT_EQ(c.smoothed_points.size(), 3000u);
}

TEST(Csv, BadRowsAreSkippedWithTheirLineAndReason) {
  const auto cam = traffic::road_camera();
  struct Case {
    const char* row;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"5,1,600,500", "bb_width is missing"},
      {"5,1,600,500,abc,40,1,-1,-1,-1", "bb_width 'abc' is not a number"},
      {"5,1,nan,500,60,40,1,-1,-1,-1", "bb_left 'nan' is not a finite number"},
      {"5,x,600,500,60,40,1,-1,-1,-1", "id 'x' is not a whole number"},
      {"5.5,1,600,500,60,40,1,-1,-1,-1", "frame '5.5' is not a whole number"},
      {"5,-1,600,500,60,40,1,-1,-1,-1", "id -1 is no track"},
      {"5,1,600,500,0,40,1,-1,-1,-1", "the box is empty"},
      {"5,1,600,-900,60,40,1,-1,-1,-1", "does not see the ground"},
  };
  std::string input = "1,1,900,700,60,40,1,-1,-1,-1\n";
  for (const Case& c : cases) input += std::string(c.row) + "\n";
  // The comment and the blank line must be neither tracked nor reported. The good row after them
  // shows that the stream survived all the bad ones.
  input += "# a comment\n\n9,1,905,690,60,40,1,-1,-1,-1\n";
  CsvTracker t(cam, options(Smoothing::kNone));
  t.feed(input);
  t.finish();
  // Rows that read are checked when their frame is complete: by line.
  auto bad = t.take_bad_rows();
  std::sort(bad.begin(), bad.end(), [](const auto& a, const auto& b) { return a.line < b.line; });
  ASSERT_EQ(bad.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(bad[i].line, i + 2);
    // rfind from position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(bad[i].reason.rfind("line " + std::to_string(i + 2) + ": ", 0), 0u) << bad[i].reason;
    EXPECT_NE(bad[i].reason.find(cases[i].says), std::string::npos) << bad[i].reason;
  }
  // The total stays after take_bad_rows has handed the rows over.
  EXPECT_EQ(t.bad_rows(), cases.size());
  EXPECT_EQ(lines(t.output()), 3u);  // the header and the two good rows

  // Inputs that cannot be read at all.
  for (const auto& [text, says, fps] :
       {std::tuple{"time,id,x1,y1\n", "missing: a box", true},
        {"frame,x1,y1,x2,y2\n", "missing: 'id'", true},
        {"when,id,col,row\n", "'frame' or 'time'", true},
        {"1,1,900,700,60,40,1,-1,-1,-1\n", "give the frame rate", false}}) {
    // The last input has frame numbers and no times, so without a frame rate it has to be refused.
    TrackOptions o = options(Smoothing::kNone);
    if (!fps) o.fps.reset();
    CsvTracker bad_input(cam, o);
    try {
      // Each text is one complete line, so the refusal must come from feed, without waiting for
      // finish.
      bad_input.feed(text);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
    }
  }
}

TEST(Csv, EveryLayoutGivesTheSamePoints) {
  const auto cam = traffic::road_camera();
  const std::string mot = "3,7,900,700,60,40,0.9,-1,-1,-1\n4,7,903,697,60,41,0.8,-1,-1,-1\n";
  // The 7-byte pieces end in the middle of fields and lines, so the tracker has to keep an
  // unfinished line until the next feed. A layout with times runs without a frame rate.
  const auto run = [&](const std::string& text, bool frames) {
    TrackOptions o = options(Smoothing::kNone);
    if (!frames) o.fps.reset();
    CsvTracker t(cam, o);
    // Fed in pieces that split lines.
    for (std::size_t i = 0; i < text.size(); i += 7) t.feed(std::string_view(text).substr(i, 7));
    t.finish();
    EXPECT_EQ(t.bad_rows(), 0u);
    return t.output();
  };
  const std::string want = run(mot, true);
  EXPECT_EQ(want.substr(0, want.find('\n')),
            "frame,id,bb_left,bb_top,bb_width,bb_height,conf,x,y,z,sigma_major,sigma_minor,"
            "ellipse_angle,track_x,track_y,vx,vy,speed,speed_sigma,heading,heading_sigma");
  const auto tail = [](const std::string& s) {
    // Everything after the ground point's columns: the same in every layout.
    std::string out;
    std::size_t start = s.find('\n') + 1;
    while (start < s.size()) {
      const std::size_t nl = s.find('\n', start);
      std::string line = s.substr(start, nl - start);
      std::size_t k = line.size();
      // Steps back over ten commas from the end, which leaves sigma_minor to heading_sigma. Empty
      // fields keep their commas, so the count holds for rows without a velocity. Counting from
      // the right makes the number of input columns in front irrelevant.
      for (int commas = 0; commas < 10; ++commas) k = line.rfind(',', k - 1);
      out += line.substr(k) + "\n";
      start = nl + 1;
    }
    return out;
  };
  // The same two boxes each time. Corners: 960 - 900 = 60 wide, 740 - 700 = 40 high. Points:
  // column 900 + 60 / 2 = 930, row 700 + 40 = 740. Times: frame 3 at 30 per second is 0.1 s. The
  // spellings add a byte order mark, quotes, an unknown column, CRLF line ends and blanks around
  // names.
  const std::vector<std::pair<std::string, bool>> layouts = {
      {"\xEF\xBB\xBF\"frame\",\"id\",\"x1\",\"y1\",\"x2\",\"y2\",note\r\n3,7,900,700,960,740,a\r\n"
       "4,7,903,697,963,738,b\r\n", true},
      {"frame , id , left , top , width , height\n3,7,900,700,60,40\n4,7,903,697,60,41\n", true},
      {"frame,id,bb_left,bb_top,bb_width,bb_height\n3,7,900,700,60,40\n4,7,903,697,60,41\n", true},
      {"id,time,col,row\n7,0.1,930,740\n7,0.13333333333333333,933,738\n", false},
  };
  for (const auto& [text, frames] : layouts) {
    SCOPED_TRACE(text);
    const std::string got = run(text, frames);
    EXPECT_EQ(tail(got).substr(0, tail(got).find('\n')), tail(want).substr(0, tail(want).find('\n')));
    EXPECT_EQ(lines(got), 3u);
  }
  // The output has its own column order: this input had id before time.
  EXPECT_EQ(run(layouts[3].first, false).substr(0, 15), "time,id,col,row");
  // The anchors of a box.
  using groundcam::Anchor;
  EXPECT_EQ(groundcam::anchor_of(Anchor::kBottomCentre, 10, 20, 30, 40), (std::array<double, 2>{25, 60}));
  EXPECT_EQ(groundcam::anchor_of(Anchor::kCentre, 10, 20, 30, 40), (std::array<double, 2>{25, 40}));
  EXPECT_EQ(groundcam::anchor_of(Anchor::kBottomLeft, 10, 20, 30, 40), (std::array<double, 2>{10, 60}));
  EXPECT_EQ(groundcam::anchor_of(Anchor::kBottomRight, 10, 20, 30, 40), (std::array<double, 2>{40, 60}));
  EXPECT_EQ(groundcam::anchor_from_name("centre"), Anchor::kCentre);
  EXPECT_THROW(groundcam::anchor_from_name("top"), std::invalid_argument);
}

// The writer's numbers are std::to_chars' shortest exact text (its own
// integer path for numbers of a few decimals included): a box without the
// reader's echo, written field by field, against std::to_chars.
TEST(Csv, NumbersAreWrittenAsToCharsWritesThem) {
  std::vector<double> values = {
      1346.56, 0.1,    0.5,    100000,   10000,     1200,   1e-4,   0.0012,    -3.25,
      0,       -0.0,   1,      -1,       123456789.5, 999999999.9999, 1e9, 5e-5,
      2.675,   0.1 + 0.2, 1.0 / 3, 4503599627370497.0, 1e-3, 0.00015, 99999.99995, 7e8};
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    // Numbers of 0 to 5 decimals from 10^-5 to 10^10, and their neighbours.
    const int decimals = static_cast<int>(rng() % 6);
    const double scale = std::pow(10.0, static_cast<double>(rng() % 16) - 5);
    // The shift leaves 53 random bits, which ldexp turns into a fraction from 0 up to 1; scaling
    // and rounding then cut it to the wanted decimals. A fraction of 0.123456 with scale 1000 and
    // two decimals becomes 12345.6, rounded to 12346, and so 123.46.
    double v = std::round(std::ldexp(static_cast<double>(rng() >> 11), -53) * scale *
                          std::pow(10.0, decimals)) /
               std::pow(10.0, decimals);
    if (rng() % 2) v = -v;
    values.push_back(v);
    // The next double up usually needs many more digits than v. A writer that took it for the
    // short decimal beside it would print the wrong number.
    values.push_back(std::nextafter(v, INFINITY));
  }
  const groundcam::TrackCsvWriter writer(groundcam::TrackCsvWriter::Input::kMot, std::nullopt);
  // Five values to a row. The 25 listed and 40000 generated ones make 8005 rows with none left
  // over.
  for (std::size_t i = 0; i + 5 <= values.size(); i += 5) {
    TrackPoint p;
    p.detection.has_frame = true;
    p.detection.frame = 1;
    p.detection.left = values[i];
    p.detection.top = values[i + 1];
    p.detection.width = values[i + 2];
    p.detection.height = values[i + 3];
    p.detection.conf = values[i + 4];
    // Two of the values go through the ground point's columns as well, so those are checked along
    // with the box's.
    p.X = values[i + 4];
    p.Y = values[i];
    std::string got;
    writer.row(p, got);
    // The frame set above and the id, which is left at its default.
    std::string want = "1,0";
    for (const double v : {values[i], values[i + 1], values[i + 2], values[i + 3], values[i + 4],
                           values[i + 4], values[i]}) {
      // The shortest exact text of a double fits in 32 characters. to_chars adds no terminating
      // null, so the pointer it returns marks the end.
      char buf[32];
      want += ',';
      want.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    }
    want += ",0";
    // The comma after the last field is compared too; without it, a z of 0.5 would pass as 0.
    ASSERT_EQ(got.substr(0, want.size() + 1), want + ",") << "values from " << i;
  }
}

// Each entry spoils one option and names the text the refusal must hold. 1e200 is itself finite
// but its square overflows a double, so those cases need more than a check for finite values.
TEST(Options, RefusedWithTheirName) {
  const auto cam = traffic::road_camera();
  Collect c;
  for (const auto& [set, says] :
       std::vector<std::pair<void (*)(TrackOptions&), const char*>>{
           {[](TrackOptions& o) { o.pixel_sigma = -1; }, "pixel_sigma = -1"},
           {[](TrackOptions& o) { o.fps = 0.0; }, "fps = 0"},
           {[](TrackOptions& o) { o.acceleration = NAN; }, "acceleration = nan"},
           {[](TrackOptions& o) { o.max_gap = INFINITY; }, "max_gap = inf"},
           {[](TrackOptions& o) { o.acceleration = 1e200; }, "too large"},
           {[](TrackOptions& o) { o.turn = -0.1; }, "turn = -0.1"},
           {[](TrackOptions& o) { o.turn = 1e200; }, "turn 1e+200 is too large"},
           {[](TrackOptions& o) {
              o.smoothing = Smoothing::kLag;
              o.lag = 0;
            }, "lag = 0"}}) {
    // Fresh defaults for each case, so one bad option cannot hide behind the previous one.
    TrackOptions o;
    set(o);
    try {
      // The refusal must come from the constructor, before any detection is added.
      groundcam::Tracker t(cam, o, c);
      ADD_FAILURE() << says;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
    }
  }
  const std::vector<double> one{1.0};
  const std::vector<std::int64_t> ids{1, 2};
  // Two ids against one time: columns of unequal length are refused.
  EXPECT_THROW(groundcam::track_table(cam, one, ids, one, one, false), std::invalid_argument);
  // The lengths agree here, so what is refused is frame numbers with no frame rate to turn them
  // into seconds.
  EXPECT_THROW(groundcam::track_table(cam, one, std::vector<std::int64_t>{1}, one, one, true),
               std::invalid_argument);
}

}  // namespace
