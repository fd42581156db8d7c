// --pick's window: the photo in a picture view (<apps/picture_view.h>), the
// marks and the live fit drawn on it, a panel with the prompt and the list.
// What the keys and clicks do is PickSession's (pick.h).
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iomanip>
#include <sstream>
#include <iterator>
#include <string>
#include <vector>

#include "apps/csv.h"
#include "apps/photo_file.h"
#include "apps/picture_view.h"
#include "apps/picture_window.h"
#include "pick.h"
#include "pick_module.h"

namespace calibrate {
namespace {

// Lets the user place control points by clicking on a photo, and refits the camera as the marks
// change. pick() loads and checks the photo and the points file, then loops: it polls the window,
// hands mouse events and keys to a Picker, and redraws when something came in. Placing, moving,
// skipping and undoing go through the session and are followed by refit(), whose result the
// drawing code reads until the next one. The points file is written once, after Enter has ended
// the loop. The outcome goes back as a PickOutcome cast to int, with the text for the user in
// `message`.
constexpr int kPanelWidth = 330;
// The canvas keeps this height for a low photo too, so the list has room for (420 - 190 - 4) / 18
// = 12 marks.
constexpr int kMinHeight = 420;
constexpr int kLineHeight = 18;
constexpr int kListTop = 190;  // the list of marks starts here in the panel
constexpr int kLoupeSize = 161;
constexpr int kLoupeMagnification = 8;
constexpr int kGrabRadius = 7;      // window pixels: a press this near a mark drags it
// The panel and the --help text say "x10" in words, so they must change together with this value.
constexpr double kResidualScale = 10;  // residual vectors drawn this many times longer
constexpr std::size_t kFitFrom = 4;    // placed marks before the fit runs

// OpenCV orders the channels blue, green, red: (60, 60, 255) is a red.
const cv::Scalar kWhite(255, 255, 255), kBlack(0, 0, 0), kPanel(38, 38, 38),
    kGreen(80, 220, 80), kRed(60, 60, 255), kYellow(40, 230, 255), kGrey(170, 170, 170);
constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kFontScale = 0.45;

std::string fixed(double v, int decimals) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(decimals) << v;
  return s.str();
}

// Text on the photo: white on a black outline, readable on dark and light
// photos alike.
void outlined(cv::Mat& m, const std::string& text, cv::Point at, const cv::Scalar& colour = kWhite) {
  // The wide black stroke has to come first, as the thin coloured one is drawn over its middle.
  cv::putText(m, text, at, kFont, kFontScale, kBlack, 3, cv::LINE_AA);
  cv::putText(m, text, at, kFont, kFontScale, colour, 1, cv::LINE_AA);
}

// Words of `text` on lines that fit `width` pixels.
std::vector<std::string> wrapped(const std::string& text, int width) {
  std::vector<std::string> lines;
  std::istringstream words(text);
  std::string line;
  for (std::string w; words >> w;) {
    const std::string longer = line.empty() ? w : line + " " + w;
    int base = 0;
    // Lines are filled greedily. A single word wider than `width` gets a line of its own and
    // sticks out; without the empty() test it would also push an empty line ahead of itself.
    if (!line.empty() && cv::getTextSize(longer, kFont, kFontScale, 1, &base).width > width) {
      lines.push_back(line);
      line = w;
    } else {
      line = longer;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The help box takes its height from the number of rows here: 13 rows give 28 + 18 * 13 = 262
// pixels, unless the picture is lower.
const char* const kHelp[] = {
    "click       place the mark asked for",
    "drag        move a placed mark",
    "s           skip the mark",
    "u, Backspace  undo",
    "1-9...      choose a mark by number",
    "            (or click its name in the list)",
    "+  -        zoom in, out at the pointer",
    "f           fit the whole photo",
    "            (digits name marks, not 1:1 or fit)",
    "arrows, right-drag   pan",
    "?           hide this help",
    "Enter       write the points and fit",
    "Esc         leave, writing nothing",
};

// The state of one picking session. Members are initialised in the order of their declaration, so
// `photo` and `file` must stay ahead of `session` and `view`, which are built from them, and
// `view` ahead of `cursor`. `request` is a reference, so the caller's PickRequest must outlive
// this object.
struct Picker {
  const PickRequest& request;
  cv::Mat photo;
  PickFile file;
  PickSession session;
  apps::PictureView view;
  apps::PictureRenderer renderer;
  cv::Point cursor;
  bool help = false;
  std::optional<std::size_t> dragging;
  // Where the dragged mark stood at the press; the release needs it to report the drag as one
  // move.
  std::optional<cv::Point2d> drag_before;
  std::optional<cv::Point> panning;
  std::optional<groundcam::FitResult> fit;
  std::vector<std::size_t> fitted;  // the mark of each point of the fit
  std::string fit_note;

  Picker(const PickRequest& r, cv::Mat p, PickFile f, cv::Size limit)
      : request(r), photo(std::move(p)), file(std::move(f)), session(file.marks()),
        view(photo.size(), limit), cursor(view.area().width / 2, view.area().height / 2) {
    // The points file may already carry pixels, so a fit can be on show before the first click.
    refit();
  }

  cv::Size canvas() const {
    return {view.area().width + kPanelWidth, std::max(view.area().height, kMinHeight)};
  }

  // Clears the old result first, so a fit that is refused or not run never leaves earlier
  // residuals beside changed marks.
  void refit() {
    fit.reset();
    fitted.clear();
    fit_note.clear();
    const std::size_t placed = session.placed();
    if (placed < kFitFrom) {
      fit_note = "the fit runs from " + std::to_string(kFitFrom) + " placed marks";
      return;
    }
    // The fit counts only placed marks, the list counts them all. With the second of five marks
    // unplaced, `fitted` is {0, 2, 3, 4}, so the fit's point 1 is mark 2, both counted from 0.
    for (std::size_t i = 0; i < file.marks().size(); ++i)
      if (file.marks()[i].pixel) fitted.push_back(i);
    try {
      fit = request.fit(file.table(), fit_note);
    } catch (const std::exception& e) {
      // A refused fit is normal while marks are still being placed, so its reason goes to the
      // panel and the window stays open.
      fit_note = e.what();
    }
  }

  bool is_outlier(std::size_t mark) const {
    if (!fit) return false;
    // The outliers are indices into the fit's points and have to go through `fitted` to reach a
    // mark.
    for (const std::size_t k : fit->outliers)
      if (k < fitted.size() && fitted[k] == mark) return true;
    return false;
  }

  // The placed mark within the grab radius of window pixel p, the nearest.
  std::optional<std::size_t> mark_at(cv::Point p) const {
    std::optional<std::size_t> best;
    // The limit shrinks to the best distance so far, which leaves the nearest mark; on a tie the
    // later one wins. Distances are in window pixels, so the reach looks the same at every zoom.
    double best_d = kGrabRadius;
    for (std::size_t i = 0; i < file.marks().size(); ++i) {
      const auto& px = file.marks()[i].pixel;
      if (!px) continue;
      const cv::Point2d w = view.to_window(*px);
      const double d = std::hypot(w.x - p.x, w.y - p.y);
      if (d <= best_d) {
        best_d = d;
        best = i;
      }
    }
    return best;
  }

  // The list's first row shown and how many fit: the current mark in view.
  std::pair<std::size_t, std::size_t> list_rows() const {
    const std::size_t fit_rows =
        static_cast<std::size_t>(std::max(1, (canvas().height - kListTop - 4) / kLineHeight));
    const std::size_t n = file.marks().size();
    std::size_t first = 0;
    if (n > fit_rows && session.current()) {
      const std::size_t c = *session.current();
      // Puts the current mark near the middle without running past either end. With 30 marks and
      // 12 rows, mark 20 gives first = 14, and mark 28 gives 22, cut to 18. The comparison before
      // the subtraction keeps the unsigned value from wrapping below zero.
      first = std::min(c > fit_rows / 2 ? c - fit_rows / 2 : 0, n - fit_rows);
    }
    return {first, std::min(fit_rows, n - first)};
  }

  void on_mouse(const apps::MouseEvent& e) {
    const cv::Point p = e.at;
    if (e.event == cv::EVENT_MOUSEMOVE) {
      if (panning && (e.flags & cv::EVENT_FLAG_RBUTTON)) {
        view.pan(cv::Point2d(panning->x - p.x, panning->y - p.y));
        panning = p;
      }
      if (dragging && (e.flags & cv::EVENT_FLAG_LBUTTON) && view.in_area(p)) {
        // The drag writes straight into the mark, past the session, so that the ring follows the
        // pointer. No fit runs until the release, so the residuals shown meanwhile belong to the
        // old position.
        file.marks()[*dragging].pixel = view.to_image(p);
      }
      cursor = p;
      return;
    }
    cursor = p;
    if (e.event == cv::EVENT_RBUTTONDOWN) {
      panning = p;
    } else if (e.event == cv::EVENT_RBUTTONUP) {
      panning.reset();
    } else if (e.event == cv::EVENT_LBUTTONDOWN) {
      session.other_key();
      if (view.in_area(p)) {
        // A press within the grab radius takes hold of the existing mark and places nothing. To
        // place a mark that close to another, zoom in until they are further apart.
        if (const auto near = mark_at(p)) {
          dragging = near;
          drag_before = file.marks()[*near].pixel;
        } else {
          session.place(view.to_image(p));
          refit();
        }
      } else if (p.x >= view.area().width + 8 && p.y >= kListTop) {
        const auto [first, count] = list_rows();
        // Must match the rows draw_panel paints, which is why both use list_rows(). A click at y =
        // 230 gives (230 - 190) / 18 = 2, the third row shown; the space below the last row is
        // ignored.
        const std::size_t row = static_cast<std::size_t>((p.y - kListTop) / kLineHeight);
        if (row < count) session.choose(first + row);
      }
    } else if (e.event == cv::EVENT_LBUTTONUP && dragging) {
      const std::size_t i = *dragging;
      const auto now = file.marks()[i].pixel;
      // The old pixel is put back before session.move, so the session sees one step from the old
      // place to the new one and not the positions in between. A press without movement changes
      // nothing and runs no fit.
      file.marks()[i].pixel = drag_before;
      dragging.reset();
      if (now != drag_before && now) {
        session.move(i, *now);
        refit();
      }
    }
  }

  cv::Mat draw() {
    cv::Mat out(canvas(), CV_8UC3, kPanel);
    cv::Mat picture = renderer.render(photo, view);
    const double s = view.scale();
    // The marks: a ring at each placed one, its number, and from four on its
    // residual (reprojected minus measured, drawn ten times longer; y up in
    // the fit, so the rows go the other way).
    for (std::size_t i = 0; i < file.marks().size(); ++i) {
      const auto& m = file.marks()[i];
      if (!m.pixel) continue;
      const cv::Point2d w = view.to_window(*m.pixel);
      const cv::Point at(static_cast<int>(std::lround(w.x)), static_cast<int>(std::lround(w.y)));
      const bool outlier = is_outlier(i);
      const cv::Scalar colour = outlier ? kRed : session.current() == i ? kYellow : kGreen;
      if (fit) {
        const auto k = std::find(fitted.begin(), fitted.end(), i) - fitted.begin();
        const std::size_t j = static_cast<std::size_t>(k);
        // Residuals lie in pairs, x then y, so point 2 has elements 4 and 5. An unplaced mark is
        // not in `fitted` and gives j == fitted.size(), and a value that is not finite could not
        // be rounded to a pixel.
        if (j < fitted.size() && 2 * j + 1 < fit->residuals_xy.size() &&
            std::isfinite(fit->residuals_xy[2 * j]) && std::isfinite(fit->residuals_xy[2 * j + 1])) {
          // A residual longer than the photo is drawn at the photo's size.
          const double limit = std::max(photo.cols, photo.rows) / kResidualScale;
          const double rx = std::clamp(fit->residuals_xy[2 * j], -limit, limit);
          const double ry = std::clamp(fit->residuals_xy[2 * j + 1], -limit, limit);
          // At scale 0.5 a residual of (2, -1) ends 10 * 2 * 0.5 = 10 window pixels to the right
          // and 5 below the mark.
          const cv::Point end(static_cast<int>(std::lround(w.x + kResidualScale * rx * s)),
                              static_cast<int>(std::lround(w.y - kResidualScale * ry * s)));
          cv::line(picture, at, end, kBlack, 3, cv::LINE_AA);
          cv::line(picture, at, end, outlier ? kRed : kYellow, 1, cv::LINE_AA);
        }
      }
      cv::circle(picture, at, 6, kBlack, 3, cv::LINE_AA);
      cv::circle(picture, at, 6, colour, 1, cv::LINE_AA);
      outlined(picture, std::to_string(i + 1), at + cv::Point(8, -6), colour);
    }
    // The loupe beside the pointer, away from the edges, with its crosshair
    // on the position a click gives.
    if (view.in_area(cursor) && !help) {
      const cv::Mat l = apps::loupe(photo, view.to_image(cursor), kLoupeSize, kLoupeMagnification);
      cv::Point at = cursor + cv::Point(24, 24);
      // Near the right or lower edge the loupe flips to the other side of the pointer. With x =
      // 700 in a picture 800 wide, 724 + 161 passes the edge, so it starts at 700 - 24 - 161 =
      // 515.
      if (at.x + kLoupeSize > picture.cols) at.x = cursor.x - 24 - kLoupeSize;
      if (at.y + kLoupeSize > picture.rows) at.y = cursor.y - 24 - kLoupeSize;
      // In a small picture the flipped loupe can start at a negative position. Only the part
      // inside the picture is copied, because a cv::Mat region must lie within its matrix.
      const cv::Rect where = cv::Rect(at, l.size()) & cv::Rect(0, 0, picture.cols, picture.rows);
      if (where.area() > 0) {
        l(cv::Rect(where.tl() - at, where.size())).copyTo(picture(where));
      }
    }
    if (help) {
      const cv::Rect box(10, 10, std::min(picture.cols - 20, 360),
                         std::min(picture.rows - 20,
                                  28 + kLineHeight * static_cast<int>(std::size(kHelp))));
      // `roi` shares its pixels with `picture`, so writing to it paints the picture and cuts long
      // lines off at the box.
      cv::Mat roi = picture(box);
      roi.setTo(cv::Scalar(0, 0, 0));
      int y = 26;
      for (const char* line : kHelp) {
        cv::putText(roi, line, {10, y}, kFont, kFontScale, kWhite, 1, cv::LINE_AA);
        y += kLineHeight;
      }
    }
    picture.copyTo(out(cv::Rect({0, 0}, picture.size())));
    draw_panel(out, view.area().width + 8);
    return out;
  }

  void draw_panel(cv::Mat& out, int x) {
    const int width = kPanelWidth - 16;
    int y = 20;
    const auto text = [&](const std::string& t, const cv::Scalar& c = kWhite) {
      for (const std::string& line : wrapped(t, width)) {
        // Baselines run from 20 in steps of 18, so ten lines fit, the last at 182; further text is
        // dropped. What matters most therefore has to be written first.
        if (y > kListTop - 6) return;  // the list's place
        cv::putText(out, line, {x, y}, kFont, kFontScale, c, 1, cv::LINE_AA);
        y += kLineHeight;
      }
    };
    const auto& marks = file.marks();
    if (const auto c = session.current()) {
      text("Click mark " + std::to_string(*c + 1) + " of " + std::to_string(marks.size()) + ": " +
               marks[*c].name,
           kYellow);
      text("at " + marks[*c].ground, kYellow);
    } else {
      text("Every mark is placed: Enter writes the points and fits, or drag a mark", kYellow);
    }
    const int level = view.level();
    // Each level is a factor of two: level 2 reads "4:1", level -3 reads "1:8".
    text("zoom " + (level >= 0 ? std::to_string(1 << level) + ":1" : "1:" + std::to_string(1 << -level)) +
             "; " + std::to_string(session.placed()) + " placed; ? for the keys",
         kGrey);
    if (fit) {
      text("RMS " + fixed(fit->rms, 3) + " px over " + std::to_string(fitted.size()) +
           " marks (residuals x10)");
      std::string bad;
      for (const std::size_t k : fit->outliers)
        if (k < fitted.size()) bad += (bad.empty() ? "" : ", ") + marks[fitted[k]].name;
      if (!bad.empty()) text("do not fit: " + bad, kRed);
      for (const std::string& d : fit->diagnoses) text(d, kRed);
    } else if (!fit_note.empty()) {
      // Grey while there are simply too few marks, red when a fit was tried and gave no result.
      text(fit_note, session.placed() < kFitFrom ? kGrey : kRed);
    }
    const auto [first, count] = list_rows();
    y = kListTop + 13;
    for (std::size_t i = first; i < first + count; ++i) {
      const bool current = session.current() == i;
      if (current) {
        cv::rectangle(out, cv::Rect(x - 4, kListTop + static_cast<int>(i - first) * kLineHeight,
                                    width + 8, kLineHeight),
                      cv::Scalar(90, 90, 90), cv::FILLED);
      }
      const auto& m = marks[i];
      std::string line = std::to_string(i + 1) + "  " + m.name;
      line += m.pixel ? "  " + fixed(m.pixel->x, 2) + ", " + fixed(m.pixel->y, 2) : "  -";
      cv::putText(out, line, {x, y}, kFont, kFontScale,
                  is_outlier(i) ? kRed : m.pixel ? kWhite : kGrey, 1, cv::LINE_AA);
      y += kLineHeight;
    }
  }

  // Applies a key; true when the session ends (`outcome` says how).
  bool on_key(int key, PickOutcome& outcome) {
    // Digits are taken before the view sees the key, because here they name marks and do not set
    // the zoom.
    if (key >= '0' && key <= '9') {
      session.digit(key - '0');
      return false;
    }
    session.other_key();
    if (view.handle_key(key, cursor)) return false;
    switch (key) {
      case apps::keys::kEnter:
      case apps::keys::kKeypadEnter:
      case '\n':
        // This only records the wish to write. pick() does the writing after the loop and can
        // still end with kNotWritten.
        outcome = PickOutcome::kWritten;
        return true;
      case apps::keys::kEscape:
        outcome = PickOutcome::kLeft;
        return true;
      case 's':
        session.skip();
        refit();
        break;
      case 'u':
      case apps::keys::kBackspace:
        if (session.undo()) refit();
        break;
      case '?':
        help = !help;
        break;
      default:
        break;
    }
    return false;
  }
};

int pick(const PickRequest& r, std::string& message) {
  std::string why;
  cv::Mat photo;
  try {
    photo = apps::read_photo(r.photo, &why);
  } catch (const apps::PhotoTooLarge& e) {
    message = "--pick: " + std::string(e.what());
    return static_cast<int>(PickOutcome::kBadPhoto);
  }
  if (photo.empty()) {
    message = "--pick: cannot read the photo '" + r.photo + "'" + (why.empty() ? "" : ": " + why);
    return static_cast<int>(PickOutcome::kBadPhoto);
  }
  // Clicked pixels are fitted with the intrinsics as they are, so a scaled or cropped photo would
  // give wrong positions.
  if (photo.cols != r.width || photo.rows != r.height) {
    message = "--pick: the photo '" + r.photo + "' is " + std::to_string(photo.cols) + " x " +
              std::to_string(photo.rows) + " pixels, the intrinsics' frame " +
              std::to_string(r.width) + " x " + std::to_string(r.height) +
              ": give the photo of this camera at its full size";
    return static_cast<int>(PickOutcome::kBadPhoto);
  }
  std::optional<PickFile> file;
  try {
    file.emplace(apps::read_input_file(r.points, "points file"), r.points, r.width, r.height);
  } catch (const std::exception& e) {
    message = e.what();
    return static_cast<int>(PickOutcome::kBadPoints);
  }
  // Asked after the photo and the points file have been read, so trouble with those is reported
  // even where no window can open.
  if (const std::string problem = apps::window_system_problem(); !problem.empty()) {
    message = "--pick needs a window: " + problem;
    return static_cast<int>(PickOutcome::kNoDisplay);
  }
  // The picture area: the screen less the panel and room for the window's
  // frame.
  const cv::Size screen = apps::screen_size();
  // On a 1920 x 1080 screen the picture may take 1574 x 1032 pixels; the lower bound of 1 keeps
  // the size positive on a tiny one.
  const cv::Size limit(std::max(1, screen.width - kPanelWidth - 16),
                       std::max(1, screen.height - 48));
  try {
    Picker p(r, std::move(photo), std::move(*file), limit);
    apps::PictureWindow window("groundcam-calibrate --pick " + r.photo);
    PickOutcome outcome = PickOutcome::kLeft;
    bool redraw = true;
    for (;;) {
      if (redraw) window.show(p.draw());
      redraw = false;
      const int key = window.wait_key(15);
      // Waiting mouse events are handled before the key of the same turn, so a click made just
      // before Enter still counts. One redraw serves the whole batch.
      for (const apps::MouseEvent& e : window.take_mouse_events()) {
        p.on_mouse(e);
        redraw = true;
      }
      if (key != -1) {
        redraw = true;
        if (p.on_key(key, outcome)) break;
      }
      // Closing the window counts as Esc: nothing is written.
      if (window.closed()) {
        outcome = PickOutcome::kLeft;
        break;
      }
    }
    if (outcome != PickOutcome::kWritten) return static_cast<int>(outcome);
    // Has its own handler so that a failed write comes back as kNotWritten; the outer one would
    // report a std::runtime_error as a missing display.
    try {
      write_atomically(r.points, p.file.text(), "the points file");
    } catch (const std::exception& e) {
      message = e.what();
      return static_cast<int>(PickOutcome::kNotWritten);
    }
    return static_cast<int>(PickOutcome::kWritten);
  } catch (const std::invalid_argument& e) {
    message = std::string("--pick: ") + e.what();
    return static_cast<int>(PickOutcome::kBadPhoto);
  } catch (const std::runtime_error& e) {
    message = std::string("--pick: ") + e.what();
    return static_cast<int>(PickOutcome::kNoDisplay);
  }
}

}  // namespace
}  // namespace calibrate

// C linkage keeps the name unmangled and default visibility exports it, so the function can be
// looked up by name in a shared module. Renaming it breaks that lookup without a compile error.
extern "C" __attribute__((visibility("default"))) int groundcam_calibrate_pick(
    const calibrate::PickRequest& r, std::string& message) {
  return calibrate::pick(r, message);
}
