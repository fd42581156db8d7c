// --pick without the window: the marks of a points file, what the keys and
// clicks do to them, and the file written back. The window (pick.cpp) only
// draws this state and feeds it events.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "calibrate.h"

namespace calibrate {

// One mark of the points file: its name, its ground point as the file gives
// it (for the prompt), and its pixel (column, row; rows down) once placed.
struct PickMark {
  std::string name;
  std::string ground;  // "Xw 12, Yw 3.5" (the file's column names and text)
  std::optional<cv::Point2d> pixel;
};

// A points file opened for --pick: its header and cells kept as they are,
// the pixel columns found (col,row or x,y; none when absent: they are
// added). Throws BadInput naming the file and the line for a file that
// cannot be read, has no ground columns (Xw,Yw, lat,lon, latitude,longitude
// or E,N), no marks, or a pixel cell that is not a number or lies outside
// the width x height frame.
class PickFile {
 public:
  PickFile(std::string_view text, std::string source, int width, int height);

  const std::vector<PickMark>& marks() const { return marks_; }
  std::vector<PickMark>& marks() { return marks_; }

  // The file with the marks' pixels as col,row (rows down from the top, in
  // the shortest text that reads back the same, or the file's own text for
  // a col,row pixel not moved; a mark not placed has both cells empty), the x,y columns renamed col,row, the other cells as they
  // were (quoted where a comma, quote or line break needs it). Comment lines
  // are not kept.
  std::string text() const;

  // The placed marks as read_points reads them from text(): the same
  // values, for the live fit.
  PointsTable table() const;

 private:
  std::string source_;
  int width_, height_;
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
  std::optional<std::size_t> col_, row_;
  bool rows_down_ = true;  // col,row in the file (else x,y, y up)
  std::vector<PickMark> marks_;
  std::vector<std::optional<cv::Point2d>> read_;  // each mark's pixel as read
};

// The marks and the one asked for next, the keys and clicks of the window
// applied to them, with an undo of each change.
class PickSession {
 public:
  explicit PickSession(std::vector<PickMark>& marks);

  // The mark asked for: the first without a pixel, from the start; none
  // when every mark is placed and none was chosen.
  std::optional<std::size_t> current() const { return current_; }
  // Places the current mark (or mark `which`) at `pixel`, and asks for the
  // next without one after it.
  void place(cv::Point2d pixel);
  void move(std::size_t which, cv::Point2d pixel);
  // The current mark goes without a pixel; the next is asked for.
  void skip();
  // Undoes the last place, move or skip; false when there is none.
  bool undo();
  // Chooses mark `which` (from 0) as the one asked for.
  void choose(std::size_t which);
  // A digit key: the digits typed so far name a mark (from 1), which is
  // chosen when there is one; the typing starts over when no more digits
  // could name one. Any other key starts it over (other_key).
  void digit(int d);
  void other_key() { typed_ = 0; }
  std::size_t placed() const;

 private:
  struct Change {
    std::size_t mark;
    std::optional<cv::Point2d> before;
    std::optional<std::size_t> current_before;
  };
  void advance_from(std::size_t i);
  std::vector<PickMark>& marks_;
  std::optional<std::size_t> current_;
  std::vector<Change> undo_;
  std::size_t typed_ = 0;
};

}  // namespace calibrate
