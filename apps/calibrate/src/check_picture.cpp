// The check picture: what the fitted camera says about the photo, drawn on
// it, so that a wrong fit shows at a glance (the grid off the painted lines,
// reprojected points away from the measured ones).
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>
#include <iomanip>

#include "apps/photo_file.h"
#include "calibrate.h"

namespace calibrate {
namespace {

const cv::Scalar kMeasured(60, 220, 60);     // green
const cv::Scalar kReprojected(40, 40, 240);  // red
const cv::Scalar kResidual(255, 0, 255);     // magenta
const cv::Scalar kGrid(0, 215, 255);         // amber
const cv::Scalar kHorizon(255, 255, 0);      // cyan
const cv::Scalar kEllipse(255, 120, 0);      // blue
const cv::Scalar kText(255, 255, 255);

// Drawing position of a pixel: OpenCV's (column, row), the Pixel frame of
// <groundcam/camera.h>'s Conventions.
cv::Point2d at(const groundcam::Camera& cam, double x, double y) {
  return {x, cam.height() - y};
}

// Kept within reach of an int, with room for the fractional bits below.
double drawable(double v) { return std::clamp(v, -1e7, 1e7); }

// Where text goes: the nearest whole position.
cv::Point pt(const cv::Point2d& p) {
  return {static_cast<int>(std::lround(drawable(p.x))),
          static_cast<int>(std::lround(drawable(p.y)))};
}

// Marks are drawn at their sub-pixel positions: OpenCV's fixed point with
// kShift fractional bits.
constexpr int kShift = 4;
constexpr double kOne = 1 << kShift;
cv::Point fine(const cv::Point2d& p) {
  return {static_cast<int>(std::lround(drawable(p.x) * kOne)),
          static_cast<int>(std::lround(drawable(p.y) * kOne))};
}

bool near_frame(const groundcam::Camera& cam, double x, double y) {
  const double m = 0.5 * std::max(cam.width(), cam.height());
  return x > -m && x < cam.width() + m && y > -m && y < cam.height() + m;
}

// 1, 2 or 5 times a power of ten, near `v`.
double nice_step(double v) {
  const double p = std::pow(10.0, std::floor(std::log10(v)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= v) return m * p;
  return 10 * p;
}

// True when pixel (x, y) of ground point (X, Y) leads back to it. Far out,
// a strong lens images directions past its useful field again inside the
// frame (turned over); those images are not where the point is seen.
bool sees_back(const groundcam::Camera& cam, double X, double Y, double x, double y) {
  if (!cam.has_lens()) return true;
  const auto [bX, bY] = cam.ground_point(x, y);
  const groundcam::Pose p = cam.pose();
  const double reach = std::hypot(X - p.x0, Y - p.y0) + std::fabs(p.height);
  return std::hypot(bX - X, bY - Y) <= 1e-6 * reach;
}

// A ground polyline through the camera, broken where it leaves the view.
void ground_line(cv::Mat& img, const groundcam::Camera& cam, double X1, double Y1, double X2,
                 double Y2, const cv::Scalar& colour, int thickness) {
  constexpr int kSamples = 400;
  std::optional<cv::Point2d> prev;
  for (int i = 0; i <= kSamples; ++i) {
    const double t = static_cast<double>(i) / kSamples;
    const double X = X1 + t * (X2 - X1), Y = Y1 + t * (Y2 - Y1);
    std::optional<cv::Point2d> cur;
    try {
      const auto [x, y] = cam.pixel_checked(X, Y);
      if (near_frame(cam, x, y) && cam.sees_ground(x, y) && sees_back(cam, X, Y, x, y)) {
        cur = at(cam, x, y);
      }
    } catch (const std::exception&) {
    }
    if (cur && prev) {
      cv::line(img, fine(*prev), fine(*cur), colour, thickness, cv::LINE_AA, kShift);
    }
    prev = cur;
  }
}

void label(cv::Mat& img, const std::string& text, cv::Point org, double scale = 0.5) {
  cv::putText(img, text, org, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0, 0, 0), 3, cv::LINE_AA);
  cv::putText(img, text, org, cv::FONT_HERSHEY_SIMPLEX, scale, kText, 1, cv::LINE_AA);
}

// Labels placed so that none covers another or leaves the picture: each
// tries a few places around its anchor and is left out where none is free.
class Labels {
 public:
  Labels(cv::Mat& img, double scale) : img_(img), scale_(scale) {}
  // Reserves a rectangle (the legend) that no label may cover.
  void reserve(const cv::Rect& r) { taken_.push_back(r); }
  bool place(const std::string& text, cv::Point anchor, double scale_factor = 1) {
    const double s = scale_ * scale_factor;
    int base = 0;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, s, 3, &base);
    const int gap = std::max(4, static_cast<int>(8 * s / 0.5));
    const cv::Point offsets[] = {{gap, -gap},
                                 {gap, size.height + gap},
                                 {-size.width - gap, -gap},
                                 {-size.width - gap, size.height + gap},
                                 {-size.width / 2, -2 * gap},
                                 {-size.width / 2, size.height + 2 * gap}};
    const cv::Rect frame(0, 0, img_.cols, img_.rows);
    for (const cv::Point& o : offsets) {
      const cv::Point org = anchor + o;
      const cv::Rect box(org.x - 1, org.y - size.height - 1, size.width + 2, size.height + base + 2);
      if ((box & frame) != box) continue;
      bool free = true;
      for (const cv::Rect& t : taken_) free = free && (box & t).area() == 0;
      if (!free) continue;
      taken_.push_back(box);
      label(img_, text, org, s);
      return true;
    }
    return false;
  }

 private:
  cv::Mat& img_;
  double scale_;
  std::vector<cv::Rect> taken_;
};

// `words` broken into lines no wider than `width` pixels at this scale.
// Pieces are joined with "; " while they fit; a piece wider than the line
// is broken between its words.
std::vector<std::string> wrapped(const std::vector<std::string>& pieces, double scale, int width) {
  int base = 0;
  auto fits = [&](const std::string& t) {
    return cv::getTextSize(t, cv::FONT_HERSHEY_SIMPLEX, scale, 3, &base).width <= width;
  };
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& piece : pieces) {
    const std::string tried = line.empty() ? piece : line + "; " + piece;
    if (fits(tried)) {
      line = tried;
      continue;
    }
    if (!line.empty()) lines.push_back(line);
    line.clear();
    std::istringstream words(piece);
    std::string w;
    while (words >> w) {
      const std::string longer = line.empty() ? w : line + " " + w;
      if (line.empty() || fits(longer)) {
        line = longer;
      } else {
        lines.push_back(line);
        line = w;
      }
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string short_num(double v, int digits = 2) {
  std::ostringstream s;
  s << std::setprecision(digits) << v;
  return s.str();
}

}  // namespace

void draw_check(const std::string& photo, const std::string& save,
                const groundcam::FitResult& fit, const PointsTable& table,
                const std::string& unit) {
  // Read as zoneview reads a photo: within the size limit, a file cut short
  // refused, the reason named.
  cv::Mat img;
  std::string why;
  try {
    img = apps::read_photo(photo, &why);
  } catch (const apps::PhotoTooLarge& e) {
    throw BadInput(e.what());
  }
  if (img.empty()) {
    throw BadInput("cannot read the photo '" + photo + "'" + (why.empty() ? "" : ": " + why));
  }
  const groundcam::Camera& cam = fit.camera;
  if (img.cols != cam.width() || img.rows != cam.height()) {
    throw BadInput("the photo '" + photo + "' is " + std::to_string(img.cols) + " x " +
                   std::to_string(img.rows) + " pixels, the intrinsics' frame " +
                   std::to_string(cam.width()) + " x " + std::to_string(cam.height()));
  }

  // Ground grid over the surveyed area and as much again around it.
  double X_lo = 1e300, X_hi = -1e300, Y_lo = 1e300, Y_hi = -1e300;
  for (const auto& p : table.points) {
    X_lo = std::min(X_lo, p.Xw);
    X_hi = std::max(X_hi, p.Xw);
    Y_lo = std::min(Y_lo, p.Yw);
    Y_hi = std::max(Y_hi, p.Yw);
  }
  const double span = std::max({X_hi - X_lo, Y_hi - Y_lo, 1e-9});
  const double step = nice_step(span / 8);
  const double gx0 = std::floor((X_lo - span / 2) / step) * step;
  const double gx1 = std::ceil((X_hi + span / 2) / step) * step;
  const double gy0 = std::floor((Y_lo - span / 2) / step) * step;
  const double gy1 = std::ceil((Y_hi + span / 2) / step) * step;
  for (double X = gx0; X <= gx1 + step / 2; X += step) ground_line(img, cam, X, gy0, X, gy1, kGrid, 1);
  for (double Y = gy0; Y <= gy1 + step / 2; Y += step) ground_line(img, cam, gx0, Y, gx1, Y, kGrid, 1);

  // Text at a size that reads on this frame: 0.5 on a 960-row frame.
  const double text_scale =
      std::clamp(0.5 * std::min(cam.height(), cam.width() * 3 / 4) / 960.0, 0.35, 1.2);
  const int line_height = static_cast<int>(std::ceil(44 * text_scale));  // 22 px at 0.5
  Labels labels(img, text_scale);

  // Horizon.
  const double hrow = cam.height() - cam.horizon_y();
  std::string horizon_note;
  std::optional<cv::Point> horizon_at;
  if (cam.has_lens()) {
    // Roll tilts the horizon and distortion bends it: a polyline of its
    // row at every few columns.
    std::vector<cv::Point> line;
    bool inside = false;
    for (int x = 0; x <= cam.width(); x += 4) {
      try {
        const double row = cam.height() - cam.horizon_y(x);
        if (!std::isfinite(row) || std::fabs(row) > 1e6) continue;
        line.push_back(fine({static_cast<double>(x), row}));
        inside = inside || (row >= 0 && row < cam.height());
      } catch (const std::domain_error&) {
      }
    }
    if (inside) {
      cv::polylines(img, line, false, kHorizon, 2, cv::LINE_AA, kShift);
      horizon_at = pt(cv::Point2d(line.front()) / kOne) + cv::Point(10, 0);
    } else {
      horizon_note = "horizon: outside the frame";
    }
  } else if (hrow >= 0 && hrow < cam.height()) {
    cv::line(img, fine({-0.5, hrow}), fine({cam.width() - 0.5, hrow}), kHorizon, 2, cv::LINE_AA,
             kShift);
    horizon_at = pt({10, hrow});
  } else {
    std::ostringstream s;
    s << "horizon: row " << std::fixed << std::setprecision(0) << hrow << " (outside the frame)";
    horizon_note = s.str();
  }

  // Residuals, scaled up so that the largest is about 40 pixels long.
  double largest = 0;
  for (double r : fit.residuals) largest = std::max(largest, r);
  const double scale = largest > 0 ? std::clamp(std::floor(40 / largest), 1.0, 1000.0) : 1;
  std::vector<std::pair<std::string, cv::Point>> names;
  for (std::size_t i = 0; i < table.points.size(); ++i) {
    const auto& p = table.points[i];
    const cv::Point2d m = at(cam, p.x, p.y);
    const auto [rx, ry] = cam.pixel(p.Xw, p.Yw);
    const cv::Point2d r = at(cam, rx, ry);
    const cv::Point2d tip = m + (r - m) * scale;
    cv::line(img, fine(m), fine(tip), kResidual, 2, cv::LINE_AA, kShift);
    cv::circle(img, fine(m), 6 * (1 << kShift), kMeasured, 2, cv::LINE_AA, kShift);
    // A cross 10 pixels wide, as cv::drawMarker draws it, at its sub-pixel place.
    for (const cv::Point2d arm : {cv::Point2d(5, 0), cv::Point2d(0, 5)}) {
      cv::line(img, fine(r - arm), fine(r + arm), kReprojected, 2, cv::LINE_AA, kShift);
    }
    names.push_back({table.names[i], pt(m)});
  }

  // Ground uncertainty ellipses (2 sigma) at a few distances along the
  // principal column, magnified by one common factor so the largest shows.
  const groundcam::Intrinsics& in = cam.intrinsics();
  const double top = std::min<double>(cam.height(), cam.horizon_y() - 0.06 * cam.height());
  struct Ellipse {
    double X, Y, a, b;            // centre, ground
    double ux, uy, vx, vy;        // principal axes, scaled to 2 sigma
    double x, y;                  // pixel
  };
  std::vector<Ellipse> ellipses;
  for (double frac : {0.15, 0.4, 0.65, 0.9}) {
    const double y = frac * top;
    const double x = std::clamp(in.u0, 0.0, static_cast<double>(cam.width()));
    if (!cam.sees_ground(x, y)) continue;
    try {
      const auto c = fit.ground_covariance(x, y);
      const double tr = c[0] + c[3], det = c[0] * c[3] - c[1] * c[2];
      const double disc = std::sqrt(std::max(0.0, tr * tr / 4 - det));
      const double l1 = tr / 2 + disc, l2 = std::max(0.0, tr / 2 - disc);
      const double angle = 0.5 * std::atan2(2 * c[1], c[0] - c[3]);
      const auto [X, Y] = cam.ground_point(x, y);
      const double a = 2 * std::sqrt(l1), b = 2 * std::sqrt(l2);
      ellipses.push_back({X, Y, a, b, a * std::cos(angle), a * std::sin(angle),
                          -b * std::sin(angle), b * std::cos(angle), x, y});
    } catch (const std::exception&) {
    }
  }
  double magnify = 1;
  double biggest = 0;
  for (const Ellipse& e : ellipses) {
    // Pixel length of the major axis, by the pixel of its end.
    try {
      const auto [x, y] = cam.pixel(e.X + e.ux, e.Y + e.uy);
      biggest = std::max(biggest, std::hypot(x - e.x, y - e.y));
    } catch (const std::exception&) {
    }
  }
  if (biggest > 0) magnify = std::max(1.0, nice_step(30 / biggest));
  std::vector<std::pair<std::string, cv::Point>> ellipse_labels;
  for (const Ellipse& e : ellipses) {
    std::vector<cv::Point> poly;
    for (int k = 0; k <= 72; ++k) {
      const double t = k * (2 * std::numbers::pi / 72);
      const double X = e.X + magnify * (std::cos(t) * e.ux + std::sin(t) * e.vx);
      const double Y = e.Y + magnify * (std::cos(t) * e.uy + std::sin(t) * e.vy);
      try {
        const auto [x, y] = cam.pixel_checked(X, Y);
        poly.push_back(fine(at(cam, x, y)));
      } catch (const std::exception&) {
      }
    }
    if (poly.size() > 2) cv::polylines(img, poly, true, kEllipse, 2, cv::LINE_AA, kShift);
    ellipse_labels.push_back({"2 sigma " + short_num(e.a) + " x " + short_num(e.b) + " " + unit,
                              pt(at(cam, e.x, e.y))});
  }

  // Legend along the bottom edge, where the ground is nearest and the
  // points are fewest: wrapped to the frame's width, inside the picture.
  std::ostringstream rms, marks, res, grid, ell;
  rms << "RMS " << std::fixed << std::setprecision(3) << fit.rms << " px per point ("
      << table.points.size() << " points)";
  marks << "o measured, + reprojected";
  res << "residuals x" << scale;
  grid << "grid every " << short_num(step, 6) << " " << unit;
  ell << "2-sigma ground ellipses (pixel sigma " << short_num(fit.pixel_sigma, 6)
      << " px) magnified x" << magnify;
  std::vector<std::string> pieces{rms.str(), marks.str(), res.str(), grid.str(), ell.str()};
  if (!horizon_note.empty()) pieces.push_back(horizon_note);
  const int margin = std::max(4, line_height / 4);
  const auto lines = wrapped(pieces, text_scale, cam.width() - 2 * margin);
  const int box_height = static_cast<int>(lines.size()) * line_height + 2 * margin;
  const int top_row = std::max(0, cam.height() - box_height);
  cv::rectangle(img, cv::Point(0, top_row), cv::Point(cam.width(), cam.height()),
                cv::Scalar(0, 0, 0), cv::FILLED);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    label(img, lines[k],
          {margin, top_row + margin + static_cast<int>(k + 1) * line_height - line_height / 4},
          text_scale);
  }
  labels.reserve(cv::Rect(0, top_row, cam.width(), cam.height() - top_row));
  // Then the labels, most telling first: the horizon, the ellipses, the
  // points' names; where one would cover another it is left out.
  if (horizon_at) labels.place("horizon", *horizon_at);
  for (const auto& [text, p] : ellipse_labels) labels.place(text, p, 0.8);
  for (const auto& [text, p] : names) labels.place(text, p, 0.8);

  // Encoded in memory, then written whole beside the target and renamed
  // over it: a failed write leaves the old picture as it was.
  const std::string what = "cannot write the check picture '" + save + "'";
  const std::string ext = std::filesystem::path(save).extension().string();
  std::vector<uchar> bytes;
  bool encoded = false;
  try {
    encoded = cv::imencode(ext, img, bytes);
  } catch (const cv::Exception&) {
    encoded = false;
  }
  if (!encoded) {
    throw std::runtime_error(what + ": no picture format for the extension '" + ext +
                             "' (use .png or .jpg)");
  }
  write_atomically(save, std::string(bytes.begin(), bytes.end()), "the check picture");
}

}  // namespace calibrate
