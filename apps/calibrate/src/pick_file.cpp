// --pick's points file and session, apart from the window (pick.h).
#include "pick.h"

#include <algorithm>
#include <utility>

#include "apps/csv.h"
#include "error_text.h"

namespace calibrate {
namespace {

using groundcam_internal::num;  // shortest text that reads back the same

// A cell as a CSV field: quoted when it holds what would end it, or a '#'
// that would start a comment line.
std::string field(const std::string& cell) {
  // Only a cell with a comma, quote, line break or '#' is quoted; any other goes out byte for
  // byte, so an untouched cell keeps its text.
  if (cell.find_first_of(",\"\r\n#") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) {
    // A quote inside the cell is doubled: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

PickFile::PickFile(std::string_view text, std::string source, int width, int height)
    : source_(std::move(source)), width_(width), height_(height) {
  // A CsvError from anywhere in the parsing below leaves as BadInput, so a caller has one type to
  // catch for a refused file.
  try {
    const apps::CsvTable tab(text, source_, "name and Xw,Yw, lat,lon or E,N");
    const std::vector<apps::CsvRecord> records = apps::csv_records(text, source_);
    header_ = records.front().cells;
    const std::string where = tab.where(tab.header_line());
    // The ground point's columns, as read_points finds them.
    std::vector<std::pair<const char*, const char*>> grounds = {
        {"Xw", "Yw"}, {"lat", "lon"}, {"latitude", "longitude"}, {"E", "N"}};
    std::optional<std::pair<std::size_t, std::size_t>> ground;
    // A pair counts only when both of its columns are there. The loop goes on after a match, so
    // that a header with, say, Xw,Yw and lat,lon is refused instead of the first pair winning.
    for (const auto& [a, b] : grounds) {
      if (tab.has(a) && tab.has(b)) {
        if (ground) {
          throw BadInput(where + "give the ground point as Xw,Yw, as lat,lon or as E,N, not more "
                                 "than one");
        }
        ground = {tab.column(a), tab.column(b)};
      }
    }
    if (!ground) {
      throw BadInput(where + "the header names no ground point: give the columns Xw,Yw (or "
                             "lat,lon, or E,N), optionally name and col,row");
    }
    if ((tab.has("col") || tab.has("row")) && (tab.has("x") || tab.has("y"))) {
      throw BadInput(where + "give the pixel as x,y or as col,row, not both");
    }
    // A header without pixel columns also gets true here: pc and pr are then col and row, neither
    // is found, col_ and row_ stay empty, and text() appends the two columns.
    rows_down_ = !(tab.has("x") || tab.has("y"));
    const char* pc = rows_down_ ? "col" : "x";
    const char* pr = rows_down_ ? "row" : "y";
    if (tab.has(pc) != tab.has(pr)) {
      throw BadInput(where + "the header has one pixel column of " + pc + "," + pr +
                     ": give both, or neither to fill them in");
    }
    if (tab.has(pc)) {
      col_ = tab.column(pc);
      row_ = tab.column(pr);
    }
    std::optional<std::size_t> name;
    if (tab.has("name")) name = tab.column("name");
    for (const apps::CsvRecord& r : tab.rows()) {
      PickMark m;
      // A mark without a name gets its position counted from 1: the third row becomes "#3". The
      // name is for display only; rows_ keeps the empty cell.
      m.name = name && !r.cells[*name].empty() ? r.cells[*name]
                                                : "#" + std::to_string(marks_.size() + 1);
      m.ground = header_[ground->first] + " " + r.cells[ground->first] + ", " +
                 header_[ground->second] + " " + r.cells[ground->second];
      // A mark counts as not placed only when both cells are empty. With just one filled, both go
      // through tab.number.
      if (col_ && !(r.cells[*col_].empty() && r.cells[*row_].empty())) {
        const double c = tab.number(r, *col_), v = tab.number(r, *row_);
        // Pixels are held with rows down whatever the file uses: in a frame 960 high, y 400
        // becomes row 560.
        m.pixel = cv::Point2d(c, rows_down_ ? v : height_ - v);
        // On the photo, which covers [-0.5, size - 0.5] in each direction.
        if (!(m.pixel->x >= -0.5 && m.pixel->x <= width_ - 0.5 && m.pixel->y >= -0.5 &&
              m.pixel->y <= height_ - 0.5)) {
          throw BadInput(tab.where(r.line) + "mark '" + m.name + "': its pixel (" + num(m.pixel->x) +
                         ", " + num(m.pixel->y) + " as col,row) is off the " +
                         std::to_string(width_) + " x " + std::to_string(height_) +
                         " photo; empty its cells to place it anew");
        }
      }
      // read_, marks_ and rows_ grow together, one entry for each row, and text() matches them by
      // index. Marks must therefore not be added, removed or reordered through marks().
      read_.push_back(m.pixel);
      marks_.push_back(std::move(m));
      rows_.push_back(r.cells);
    }
    if (marks_.empty()) throw BadInput(source_ + ": no marks after the header");
  } catch (const apps::CsvError& e) {
    throw BadInput(e.what());
  }
}

std::string PickFile::text() const {
  std::vector<std::string> header = header_;
  // Without pixel columns in the file, the two new ones go after the last: a header of 3 cells
  // gets col at index 3 and row at 4.
  std::size_t col = header.size(), row = header.size() + 1;
  if (col_) {
    col = *col_;
    row = *row_;
    header[col] = "col";
    header[row] = "row";
  } else {
    header.push_back("col");
    header.push_back("row");
  }
  std::string out;
  const auto line = [&out](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out += ',';
      out += field(cells[i]);
    }
    out += "\n";
  };
  line(header);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    std::vector<std::string> cells = rows_[i];
    // Makes room for the appended columns, so that the writes to cells[col] and cells[row] below
    // stay in range.
    cells.resize(header.size());
    const auto& p = marks_[i].pixel;
    // The file's own text is kept only for col,row cells whose pixel is unchanged, so 12.50 is not
    // rewritten as 12.5. Cells of x,y are rewritten even when unmoved, because their header is now
    // col,row and y has become a row.
    if (!(rows_down_ && col_ && p == read_[i])) {
      cells[col] = p ? num(p->x) : "";
      cells[row] = p ? num(p->y) : "";
    }
    line(cells);
  }
  return out;
}

// Goes through text() so that the live fit sees exactly what a later run reads from the written
// file.
PointsTable PickFile::table() const { return read_points(text(), source_, height_); }

// Holds a reference to the caller's vector, which must outlive the session; every change is at
// once visible to the owner of the marks.
PickSession::PickSession(std::vector<PickMark>& marks) : marks_(marks) { advance_from(0); }

// Looks at each mark once, from i round to the start, and leaves current_ empty when all have a
// pixel. An i equal to the size wraps to 0, and with no marks the loop never reaches the modulo.
void PickSession::advance_from(std::size_t i) {
  current_.reset();
  for (std::size_t k = 0; k < marks_.size(); ++k) {
    const std::size_t j = (i + k) % marks_.size();
    if (!marks_[j].pixel) {
      current_ = j;
      return;
    }
  }
}

void PickSession::place(cv::Point2d pixel) {
  if (!current_) return;
  const std::size_t i = *current_;
  // The change is recorded before the pixel is overwritten, with the current mark of that moment,
  // so undo() brings back both.
  undo_.push_back({i, marks_[i].pixel, current_});
  marks_[i].pixel = pixel;
  advance_from(i + 1);
}

// `which` must be a valid index; it is not checked here. The mark asked for stays the same, even
// when the moved mark is that one.
void PickSession::move(std::size_t which, cv::Point2d pixel) {
  undo_.push_back({which, marks_[which].pixel, current_});
  marks_[which].pixel = pixel;
}

void PickSession::skip() {
  if (!current_) return;
  const std::size_t i = *current_;
  undo_.push_back({i, marks_[i].pixel, current_});
  marks_[i].pixel.reset();
  // The next mark without a pixel after this one; this one again only when
  // it is the last.
  current_.reset();
  // Starts at 1 so that the skipped mark comes up last, at k equal to the size. With marks 0, 1
  // and 2 all unplaced, skipping 1 asks for 2, not for 1 again.
  for (std::size_t k = 1; k <= marks_.size(); ++k) {
    const std::size_t j = (i + k) % marks_.size();
    if (!marks_[j].pixel) {
      current_ = j;
      break;
    }
  }
}

bool PickSession::undo() {
  if (undo_.empty()) return false;
  const Change c = undo_.back();
  undo_.pop_back();
  marks_[c.mark].pixel = c.before;
  // A choose() made since the change is not recorded, so undo() overrides it with the mark asked
  // for before that change.
  current_ = c.current_before;
  return true;
}

void PickSession::choose(std::size_t which) {
  // An index past the end is ignored, leaving the current mark as it was.
  if (which < marks_.size()) current_ = which;
}

void PickSession::digit(int d) {
  // With 25 marks, 1 chooses the first and is kept, since 10 could still follow; a 2 then makes
  // 12, chooses the twelfth and starts over, as 120 is over 25. A first digit of 3 starts over at
  // once.
  typed_ = typed_ * 10 + static_cast<std::size_t>(d);
  if (typed_ >= 1 && typed_ <= marks_.size()) choose(typed_ - 1);
  // More digits could name a mark only while ten times the number is one.
  if (typed_ == 0 || typed_ * 10 > marks_.size()) typed_ = 0;
}

std::size_t PickSession::placed() const {
  return static_cast<std::size_t>(
      std::count_if(marks_.begin(), marks_.end(), [](const PickMark& m) { return m.pixel.has_value(); }));
}

}  // namespace calibrate
