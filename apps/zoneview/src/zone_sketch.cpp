/*
 * Turns clicked pixels into a ground polygon and projects that polygon back into the picture for
 * drawing. add() computes a vertex's ground point once and stores it beside the pixel; problem(),
 * zone() and edges() then work from the stored points. state_ gates the changes: add(),
 * remove_last() and close() succeed only while drawing, and zone() only after a successful
 * close().
 */
#include "zone_sketch.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "zone_drawing.h"

namespace zoneview {
namespace {

// The projected edge with the points that have no image left out, as
// pieces: an edge that runs past what a lens can bend back is drawn where it
// has a picture.
void add_pieces(const std::vector<cv::Point2d>& points,
                std::vector<std::vector<cv::Point2d>>& out) {
  std::vector<cv::Point2d> piece;
  for (const cv::Point2d& p : points) {
    if (std::isfinite(p.x) && std::isfinite(p.y)) {
      piece.push_back(p);
      continue;
    }
    if (piece.size() >= 2) out.push_back(std::move(piece));
    // A run of one point makes no line and is dropped here. After a move, clear() also puts the
    // vector back into a known empty state.
    piece.clear();
  }
  if (piece.size() >= 2) out.push_back(std::move(piece));
}

}  // namespace

ZoneSketch::ZoneSketch(groundcam::Camera camera, std::string name)
    : camera_(std::move(camera)), name_(std::move(name)) {}

ZoneSketch::Added ZoneSketch::add(double col, double row) {
  if (state_ != State::drawing) return Added::finished;
  // The picture's pixels, edges included: centres at whole values, each
  // half a pixel wide on either side.
  if (!(col >= -0.5 && row >= -0.5 && col <= camera_.width() - 0.5 &&
        row <= camera_.height() - 0.5)) {
    // NaN lands here too: its comparisons are false and the condition is negated. A picture 1280
    // wide takes columns -0.5 to 1279.5.
    return Added::outside;
  }
  // Only the last vertex is compared, and exactly; a return to an earlier vertex's pixel passes.
  if (!vertices_.empty() && vertices_.back().col == col && vertices_.back().row == row) {
    return Added::repeated;
  }
  const double x = col, y = camera_.height() - row;
  if (!camera_.sees_ground(x, y)) return Added::no_ground;
  std::pair<double, double> g;
  try {
    g = camera_.ground_point_checked(x, y);
  } catch (const std::exception&) {
    return Added::no_ground;  // beyond the double range: no point to keep
  }
  vertices_.push_back({col, row, g.first, g.second});
  return Added::added;
}

bool ZoneSketch::remove_last() {
  if (state_ != State::drawing || vertices_.empty()) return false;
  vertices_.pop_back();
  return true;
}

std::optional<std::string> ZoneSketch::problem() const {
  if (vertices_.size() < 3) {
    return "zone '" + name_ + "' needs at least 3 vertices, it has " +
           std::to_string(vertices_.size());
  }
  try {
    // This temporary exists only for its constructor's checks; the exception's text becomes the
    // reason.
    groundcam::Zone(name_, ground());
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

bool ZoneSketch::close(std::string* why) {
  if (state_ != State::drawing) {
    if (why != nullptr) *why = "the sketch is not being drawn";
    return false;
  }
  if (const auto p = problem()) {
    if (why != nullptr) *why = *p;
    return false;
  }
  // While closed, add() and remove_last() refuse, so zone() builds from the same vertices that
  // problem() has just accepted.
  state_ = State::closed;
  return true;
}

groundcam::Zone ZoneSketch::zone() const {
  if (state_ != State::closed) throw std::logic_error("zone '" + name_ + "' is not closed");
  return groundcam::Zone(name_, ground());
}

void ZoneSketch::reopen() {
  // A cancelled sketch stays cancelled; no method leads out of that state.
  if (state_ == State::closed) state_ = State::drawing;
}

void ZoneSketch::cancel() { state_ = State::cancelled; }

std::vector<groundcam::GroundPoint> ZoneSketch::ground() const {
  std::vector<groundcam::GroundPoint> g;
  g.reserve(vertices_.size());
  for (const Vertex& v : vertices_) g.push_back({v.Xw, v.Yw});
  return g;
}

std::vector<std::vector<cv::Point2d>> ZoneSketch::edges() const {
  std::vector<std::vector<cv::Point2d>> out;
  const std::size_t n = vertices_.size();
  // Two vertices give 1 edge, three give 3 with the closing one. Zero is handled apart because n -
  // 1 would wrap around.
  const std::size_t count = n >= 3 ? n : (n == 0 ? 0 : n - 1);
  for (std::size_t i = 0; i < count; ++i) {
    const Vertex& a = vertices_[i];
    const Vertex& b = vertices_[(i + 1) % n];
    add_pieces(project_segment(camera_, {a.Xw, a.Yw}, {b.Xw, b.Yw}), out);
  }
  return out;
}

std::vector<cv::Point2d> ZoneSketch::edge_to(double col, double row) const {
  if (vertices_.empty()) return {};
  const double x = col, y = camera_.height() - row;
  if (!std::isfinite(x) || !std::isfinite(y) || !camera_.sees_ground(x, y)) return {};
  const auto [Xw, Yw] = camera_.ground_point(x, y);
  if (!std::isfinite(Xw) || !std::isfinite(Yw)) return {};
  std::vector<std::vector<cv::Point2d>> pieces;
  add_pieces(project_segment(camera_, {vertices_.back().Xw, vertices_.back().Yw}, {Xw, Yw}),
             pieces);
  // When the edge breaks into several pieces, only the first is returned.
  return pieces.empty() ? std::vector<cv::Point2d>{} : pieces.front();
}

}  // namespace zoneview
