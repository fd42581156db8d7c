// Synthetic traffic through a calibrated camera with a lens, as
// MOTChallenge rows through the CSV tracker: exact ground points without
// noise; smoothed speeds near the truth, and covered by their stated
// sigmas, with noise.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "groundcam/track.h"
#include "traffic.h"

namespace {

using groundcam::CsvTracker;
using groundcam::TrackOptions;

// The output CSV as columns by name.
struct Table {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;

  double at(std::size_t r, std::string_view name) const {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return rows[r][i];
    ADD_FAILURE() << "no column " << name;
    return NAN;
  }
};

Table parse(const std::string& text) {
  Table t;
  std::size_t start = 0;
  bool header = true;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line(text.data() + start, nl - start);
    start = nl + 1;
    std::vector<double> values;
    std::size_t f = 0;
    for (;;) {
      const std::size_t comma = line.find(',', f);
      const std::string_view field = line.substr(f, comma == std::string_view::npos ? comma : comma - f);
      if (header) {
        t.names.emplace_back(field);
      } else {
        double v = NAN;
        if (!field.empty()) std::from_chars(field.data(), field.data() + field.size(), v);
        values.push_back(v);
      }
      if (comma == std::string_view::npos) break;
      f = comma + 1;
    }
    if (!header) t.rows.push_back(std::move(values));
    header = false;
  }
  return t;
}

std::string run(const groundcam::Camera& cam, const std::string& input, const TrackOptions& o) {
  CsvTracker t(cam, o);
  t.feed(input);
  t.finish();
  EXPECT_EQ(t.bad_rows(), 0u);
  return t.output();
}

constexpr double kFps = 30;

// The truth of each (frame, id).
std::map<std::pair<int, std::int64_t>, traffic::Row> truth_of(const std::vector<traffic::Row>& rows) {
  std::map<std::pair<int, std::int64_t>, traffic::Row> m;
  for (const auto& r : rows) m[{r.frame, r.id}] = r;
  return m;
}

TEST(Traffic, NoiseFreeBoxesGiveExactGroundPoints) {
  const auto cam = traffic::road_camera();
  ASSERT_TRUE(cam.has_lens());
  const auto rows = traffic::rows(cam, traffic::road_traffic(), kFps, 0, 1);
  ASSERT_GT(rows.size(), 300u);
  TrackOptions o;
  o.fps = kFps;
  o.smoothing = groundcam::Smoothing::kNone;
  const Table out = parse(run(cam, traffic::mot(rows), o));
  ASSERT_EQ(out.rows.size(), rows.size());
  const auto truth = truth_of(rows);
  for (std::size_t r = 0; r < out.rows.size(); ++r) {
    const auto& t = truth.at({static_cast<int>(out.at(r, "frame")),
                              static_cast<std::int64_t>(out.at(r, "id"))});
    const double scale = std::hypot(t.X, t.Y);
    EXPECT_NEAR(out.at(r, "x"), t.X, 1e-9 * scale);
    EXPECT_NEAR(out.at(r, "y"), t.Y, 1e-9 * scale);
    EXPECT_EQ(out.at(r, "z"), 0);
  }
}

// Speeds after smoothing, against the truth, over twenty noise draws at
// 0.5 px, for a motion model (`turn`, or the default options' when not
// given): within `end` of the truth (relative) within
// half a second of a bend's first or last detection, within 2 % everywhere
// else (a straight path's ends included: there the smoother has one side
// only, its sigma grows and the speed stays within 2 %); the heading within
// `end_heading` rad at a bend's ends, 0.1 rad elsewhere. The truth of the
// speed and of the heading within their stated 2 sigma for 90 % of all
// rows, and within one sigma for fewer than 97 % (a sigma many times too
// large would cover anything).
void expect_speeds_near_the_truth(std::optional<double> turn, double end, double end_heading) {
  const auto cam = traffic::road_camera();
  std::map<std::int64_t, bool> curved;
  for (const auto& v : traffic::road_traffic()) curved[v.id] = v.curved;
  struct Covered {
    std::size_t two = 0, one = 0;
  } speed, heading;
  std::size_t rows_seen = 0;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto rows = traffic::rows(cam, traffic::road_traffic(), kFps, 0.5, seed);
    TrackOptions o;
    o.fps = kFps;
    o.pixel_sigma = 0.5;
    if (turn) o.turn = *turn;
    const Table out = parse(run(cam, traffic::mot(rows), o));
    ASSERT_EQ(out.rows.size(), rows.size());
    const auto truth = truth_of(rows);
    std::map<std::int64_t, std::pair<int, int>> ends;
    for (const auto& r : rows) {
      auto [it, fresh] = ends.try_emplace(r.id, r.frame, r.frame);
      it->second.first = std::min(it->second.first, r.frame);
      it->second.second = std::max(it->second.second, r.frame);
    }
    for (std::size_t r = 0; r < out.rows.size(); ++r) {
      const int frame = static_cast<int>(out.at(r, "frame"));
      const auto& t = truth.at({frame, static_cast<std::int64_t>(out.at(r, "id"))});
      const double err = out.at(r, "speed") - t.speed;
      const double sigma = out.at(r, "speed_sigma");
      speed.two += std::fabs(err) <= 2 * sigma;
      speed.one += std::fabs(err) <= sigma;
      const auto [first, last] = ends.at(t.id);
      const bool inner = frame - first >= kFps / 2 && last - frame >= kFps / 2;
      const bool bend_end = curved.at(t.id) && !inner;
      EXPECT_LE(std::fabs(err), (bend_end ? end : 0.02) * t.speed)
          << "id " << t.id << " frame " << frame;
      // The heading follows the path (bearings turn clockwise from +X).
      const double h = out.at(r, "heading") * std::numbers::pi / 180;
      const double h_err = std::remainder(h + std::atan2(t.VY, t.VX), 2 * std::numbers::pi);
      const double h_sigma = out.at(r, "heading_sigma") * std::numbers::pi / 180;
      EXPECT_NEAR(h_err, 0, bend_end ? end_heading : 0.1) << "id " << t.id << " frame " << frame;
      heading.two += std::fabs(h_err) <= 2 * h_sigma;
      heading.one += std::fabs(h_err) <= h_sigma;
    }
    rows_seen += out.rows.size();
  }
  const double n = static_cast<double>(rows_seen);
  for (const auto& [name, c] : {std::pair{"speed", speed}, {"heading", heading}}) {
    EXPECT_GE(static_cast<double>(c.two), 0.9 * n) << name;
    EXPECT_LT(static_cast<double>(c.one), 0.97 * n) << name;
  }
}

// The default options track with the coordinated turn, which follows the
// bends (here at 0.46 and 0.7 rad/s): 2 % over whole tracks, bends and
// their ends included.
TEST(Traffic, DefaultSpeedsWithinTwoPercentOverWholeTracks) {
  expect_speeds_near_the_truth(std::nullopt, 0.02, 0.1);
}

// The coordinated turn asked for by its noise: the same.
TEST(Traffic, CoordinatedTurnSpeedsWithinTwoPercentOverWholeTracks) {
  expect_speeds_near_the_truth(0.1, 0.02, 0.1);
}

// The constant-velocity model (turn = 0) lags a bend's turn: between two sides the lag
// cancels, at an end it does not; within 3 % there, the heading within
// 0.15 rad.
TEST(Traffic, ConstantVelocitySpeedsLagOnlyAtTheEndsOfBends) {
  expect_speeds_near_the_truth(0, 0.03, 0.15);
}

}  // namespace
