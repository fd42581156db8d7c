// The readers and the exporters of <groundcam/lensfiles.h>, on the tree of
// tree.h: every value is checked where it is read, every size before the
// values it counts.
#include "groundcam/lensfiles.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "error_text.h"
#include "tree.h"

namespace groundcam::lensfiles {
namespace {

using groundcam_internal::num;
using lensfiles_detail::Malformed;
using lensfiles_detail::Node;
using lensfiles_detail::shown;

// 2^20 is 1048576, which fits a 32-bit int, so side() and colmap_camera can narrow a checked side
// without loss.
constexpr long long kLargestSide = 1 << 20;

// The file's name in a message: control bytes escaped, so that the
// message stays one line.
std::string display(std::string_view source) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // A newline in a name comes out as the four characters \x0a. Bytes of 0x80 and above pass
  // through unchanged, so UTF-8 names stay readable. The cast to unsigned matters where char is
  // signed: those bytes would otherwise be negative and count as less than 0x20.
  for (const char c : source) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      out += {'\\', 'x', kHex[u >> 4], kHex[u & 0xf]};
    } else {
      out += c;
    }
  }
  return out;
}

// Refusals name the file; Malformed carries the problem alone.
[[noreturn]] void refuse(const std::string& what) { throw Malformed(what); }

// The result is a view into s and lives no longer than the text behind it. A text of blanks alone
// gives an empty view, which the number readers refuse and the line readers skip.
std::string_view trim(std::string_view s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// ---- Values ------------------------------------------------------------------

double number_of(std::string_view text, const std::string& what) {
  // std::from_chars skips no blanks and takes no leading plus, so both are removed first: " +1.5 "
  // is read as 1.5.
  const std::string_view t = trim(text);
  const char* begin = t.data();
  const char* end = t.data() + t.size();
  if (begin != end && *begin == '+') ++begin;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, v);
  // Parsing has to reach the end of the text, so "1.5x" is refused though its start is a number.
  // This test comes before the range test: "1e999" is out of range, while "1e999x" is not a
  // number.
  if (t.empty() || ec == std::errc::invalid_argument || ptr != end || begin == end) {
    const std::string lower(t);
    // YAML's spellings of infinity and NaN are unknown to from_chars and arrive here as syntax
    // errors. They get a message of their own, since the file does hold a value, just not a usable
    // one.
    if (lower == ".inf" || lower == "-.inf" || lower == ".Inf" || lower == "-.Inf" ||
        lower == ".nan" || lower == ".NaN") {
      refuse(what + " = " + shown(t) + " is not a finite number");
    }
    refuse(what + " = " + shown(t) + " is not a number");
  }
  if (ec == std::errc::result_out_of_range) {
    refuse(what + " = " + shown(t) + " lies outside the range of a double");
  }
  // from_chars accepts "inf" and "nan" without an error, so they are caught here. Later code can
  // rely on the values read being finite.
  if (!std::isfinite(v)) refuse(what + " = " + shown(t) + " is not a finite number");
  return v;
}

// A whole number from lo to hi, refused (never wrapped) outside.
long long whole_of(std::string_view text, const std::string& what, long long lo,
                   long long hi) {
  const std::string_view t = trim(text);
  const char* begin = t.data();
  const char* end = t.data() + t.size();
  if (begin != end && *begin == '+') ++begin;
  long long v = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, v);
  const std::string range = "a whole number from " + std::to_string(lo) + " to " +
                            std::to_string(hi);
  // An integer parse stops at the point of "640.0", so ptr falls short of end and the value is
  // refused, not truncated to 640.
  if (t.empty() || begin == end || ptr != end || ec == std::errc::invalid_argument) {
    refuse(what + " = " + shown(t) + " is not " + range);
  }
  // A number too large for long long leaves v at 0, which may well lie between lo and hi. The
  // error code is therefore tested along with the bounds.
  if (ec == std::errc::result_out_of_range || v < lo || v > hi) {
    refuse(what + " = " + shown(t) + " is outside " + std::to_string(lo) + " to " +
           std::to_string(hi));
  }
  return v;
}

// A missing key and a key with a null value are reported alike, as "has no ...". A quoted scalar
// is a string and is refused even when it holds digits. Callers can pass the result of find()
// straight in, without testing it for null.
long long whole(const Node* n, const std::string& what, long long lo, long long hi) {
  if (n == nullptr || n->kind == Node::kNull) refuse("has no " + what);
  if (n->kind != Node::kScalar || n->quoted) refuse(what + " is not a whole number");
  return whole_of(n->text, what, lo, hi);
}

// Unlike whole(), this accepts a quoted scalar: "plumb_bob" with or without quotes gives the same
// name. The text is copied, so the result does not depend on the tree.
std::string word(const Node* n, const std::string& what) {
  if (n == nullptr || n->kind == Node::kNull) refuse("has no " + what);
  if (n->kind != Node::kScalar) refuse(what + " is not a name");
  return std::string(trim(n->text));
}

// The lower bound of 1 keeps a zero or negative size from reaching the intrinsics.
int side(const Node* n, const std::string& what) {
  return static_cast<int>(whole(n, what, 1, kLargestSide));
}

// The numbers of a sequence (or of XML's text, split at blanks), their
// count checked against `count` before any is read (count < 0: any number).
std::vector<double> numbers(const Node* n, const std::string& what, long long count) {
  if (n == nullptr || n->kind == Node::kNull) refuse("has no " + what);
  // The texts are gathered as views first and parsed at the end, so a wrong count is reported
  // before a bad value. The views point into the node, which has to outlive this call; the
  // returned numbers are copies.
  std::vector<std::string_view> texts;
  const auto mismatch = [&](std::size_t got) {
    refuse(what + " has " + std::to_string(got) + " values, not " + std::to_string(count));
  };
  if (n->kind == Node::kSeq) {
    if (count >= 0 && n->items.size() != static_cast<std::size_t>(count)) mismatch(n->items.size());
    for (std::size_t i = 0; i < n->items.size(); ++i) {
      const Node& item = n->items[i];
      if (item.kind != Node::kScalar || item.quoted) {
        refuse(what + " value " + std::to_string(i + 1) + " is not a number");
      }
      texts.push_back(item.text);
    }
  } else if (n->kind == Node::kScalar) {
    // XML: the values as one text.
    const std::string_view t = n->text;
    std::size_t i = 0, found = 0;
    while (i < t.size()) {
      const std::size_t a = t.find_first_not_of(" \t\r\n", i);
      if (a == std::string_view::npos) break;
      const std::size_t b = std::min(t.find_first_of(" \t\r\n", a), t.size());
      ++found;
      // One value beyond the count is enough to know that the list is too long, so the scan stops
      // there. With count 4 and the text "1 2 3 4 5 6", found reaches 5 and the message says "more
      // than 4", since the true total was never counted.
      if (count >= 0 && found > static_cast<std::size_t>(count)) break;
      texts.push_back(t.substr(a, b - a));
      i = b;
    }
    if (count >= 0 && found != static_cast<std::size_t>(count)) {
      if (found > static_cast<std::size_t>(count)) {
        refuse(what + " has more than " + std::to_string(count) + " values");
      }
      mismatch(found);
    }
  } else {
    refuse(what + " is not a list of numbers");
  }
  std::vector<double> out;
  out.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    out.push_back(number_of(texts[i], what + " value " + std::to_string(i + 1)));
  }
  return out;
}

// A matrix {rows, cols, data}: the sizes read and checked first.
struct Matrix {
  long long rows, cols;
  std::vector<double> data;
};

// Each side is held to 1 to 64, so rows * cols is at most 4096 and cannot overflow. On return data
// holds exactly rows * cols values, which lets callers index it once they have checked the shape.
// The values are stored row by row.
Matrix matrix(const Node& root, const std::string& key) {
  const Node* n = root.find(key);
  if (n == nullptr || n->kind == Node::kNull) refuse("has no " + key);
  if (n->kind != Node::kMap) refuse(key + " is not a matrix (rows, cols, data)");
  Matrix m{whole(n->find("rows"), key + " rows", 1, 64), whole(n->find("cols"), key + " cols", 1, 64),
           {}};
  m.data = numbers(n->find("data"), key + " data", m.rows * m.cols);
  return m;
}

struct Pinhole {
  double fx, fy, cx, cy;
};

// In row order, [800 0 320; 0 810 240; 0 0 1] gives fx = d[0] = 800, fy = d[4] = 810, cx = d[2] =
// 320 and cy = d[5] = 240. The shape is tested first because the indices up to 8 are valid only
// for nine values.
Pinhole camera_matrix(const Matrix& K, const std::string& key) {
  if (K.rows != 3 || K.cols != 3) {
    refuse(key + " is " + std::to_string(K.rows) + " x " + std::to_string(K.cols) +
           ", not 3 x 3");
  }
  const std::vector<double>& d = K.data;
  if (d[3] != 0 || d[6] != 0 || d[7] != 0 || d[8] != 1) {
    refuse(key + " is not a pinhole camera matrix [fx 0 cx; 0 fy cy; 0 0 1]");
  }
  // Skew has its own message because such a matrix is well formed but cannot be represented.
  // Dropping the term silently would shift the projected points.
  if (d[1] != 0) refuse(key + " has skew " + num(d[1]) + ", which the camera does not model");
  if (!(d[0] > 0) || !(d[4] > 0)) {
    refuse(key + " has focal lengths fx = " + num(d[0]) + ", fy = " + num(d[4]) +
           "; both must be positive");
  }
  return {d[0], d[4], d[2], d[5]};
}

// The intrinsics of a pinhole and a lens: k the model's coefficients in
// the order image libraries write them.
Intrinsics intrinsics(const Pinhole& p, int width, int height, LensModel model,
                      const std::vector<double>& k) {
  Intrinsics in = Intrinsics::from_pixels(p.fx, p.fy, p.cx, p.cy, width, height);
  in.model = model;
  // Coefficients the file leaves out count as 0, so a standard lens with four values gets k3 = 0
  // and a pinhole with none gets no distortion at all.
  const auto at = [&](std::size_t i) { return i < k.size() ? k[i] : 0.0; };
  if (model == LensModel::fisheye) {
    // The same position means different things by model: the third value is k3 for the fisheye but
    // p1 for the other two. The model must therefore be settled before this call.
    in.k1 = at(0);
    in.k2 = at(1);
    in.k3 = at(2);
    in.k4 = at(3);
  } else {
    // The tangential p1 and p2 sit between k2 and k3 in this order. exported() writes the
    // coefficients back in the same order, and the two must change together.
    in.k1 = at(0);
    in.k2 = at(1);
    in.p1 = at(2);
    in.p2 = at(3);
    in.k3 = at(4);
    in.k4 = at(5);
    in.k5 = at(6);
    in.k6 = at(7);
  }
  // What Camera::from_pose refuses is refused here, by name.
  try {
    // The camera is thrown away; it is built for its checks, with a fixed pose that plays no part
    // in the result. Turning the std::invalid_argument into a refusal lets read_text put the
    // file's name in front.
    Camera::from_pose(in, {1, 0.5, 0});
  } catch (const std::invalid_argument& e) {
    std::string m = e.what();
    // The prefix "camera: " is 8 characters long and would read oddly after "gives no camera: ".
    if (m.rfind("camera: ", 0) == 0) m.erase(0, 8);
    refuse("gives no camera: " + m);
  }
  return in;
}

// ---- Models by name ----------------------------------------------------------

struct Named {
  const char* name;
  LensModel model;
};

// Each model has two spellings, the second being the one ros_root accepts. Matching is exact, case
// included. A name added here belongs in kOpenCvList too, which is the text shown when a name is
// refused.
constexpr Named kOpenCvNames[] = {
    {"standard", LensModel::standard}, {"plumb_bob", LensModel::standard},
    {"rational", LensModel::rational}, {"rational_polynomial", LensModel::rational},
    {"fisheye", LensModel::fisheye},   {"equidistant", LensModel::fisheye}};

const char* const kOpenCvList =
    "standard (plumb_bob), rational (rational_polynomial), fisheye (equidistant)";

std::optional<LensModel> model_named(std::string_view name) {
  for (const Named& n : kOpenCvNames) {
    if (name == n.name) return n.model;
  }
  return std::nullopt;
}

// The distortion of an OpenCV file: the model named by the file, by the
// caller or by the count of its coefficients.
Intrinsics opencv_root(const Node& root, const ReadOptions& o) {
  if (root.kind != Node::kMap) refuse("is not a map of named entries");
  const int width = side(root.find("image_width"), "image_width");
  const int height = side(root.find("image_height"), "image_height");
  const Pinhole p = camera_matrix(matrix(root, "camera_matrix"), "camera_matrix");
  const Matrix D = matrix(root, "distortion_coefficients");
  // A row and a column hold the same values in the same order, so both are accepted. The shape
  // still counts further down, where a column of 4 is treated differently from a row of 4.
  if (D.rows != 1 && D.cols != 1) {
    refuse("distortion_coefficients is " + std::to_string(D.rows) + " x " +
           std::to_string(D.cols) + ", not a row or a column");
  }
  // The model is sought in order: distortion_model, then fisheye_model, then the caller's option,
  // then the count of coefficients. A present distortion_model that is not recognised is refused,
  // not passed over for the next source.
  std::optional<LensModel> named;
  bool says_not_fisheye = false;
  if (const Node* m = root.find("distortion_model"); m != nullptr) {
    const std::string w = word(m, "distortion_model");
    named = model_named(w);
    if (!named) {
      refuse("distortion_model " + shown(w) + " is not a lens model read here (" + kOpenCvList +
             ")");
    }
  } else if (const Node* f = root.find("fisheye_model"); f != nullptr) {
    // OpenCV's calibration sample states whether it ran the fisheye.
    if (whole(f, "fisheye_model", 0, 1) == 1) {
      named = LensModel::fisheye;
    } else {
      // A flag of 0 names no model, since standard and rational both remain possible. It does
      // settle that a column of 4 can be read as k1, k2, p1, p2, which would otherwise be refused
      // as ambiguous.
      says_not_fisheye = true;
    }
  }
  // When the file and the caller disagree neither wins, because using the coefficients under the
  // wrong model would give wrong geometry without an error.
  if (named && o.model && *named != *o.model) {
    refuse(std::string("names the lens model ") + lens_model_name(*named) + ", not " +
           lens_model_name(*o.model) + " as asked");
  }
  const std::size_t n = D.data.size();
  std::optional<LensModel> model = named ? named : o.model;
  if (!model) {
    // A column of 4 is what cv::fisheye::calibrate writes (its Vec4d), and
    // cv::calibrateCamera writes 5 or more: read as the standard k1, k2,
    // p1, p2 it would be a fisheye with the wrong geometry and no error.
    if (n == 4 && D.cols == 1 && !says_not_fisheye) {
      const std::string& way = o.model_option;
      refuse("distortion_coefficients is a column of 4 values and the file names no lens "
             "model: the fisheye's k1..k4 (cv::fisheye::calibrate) or the standard k1, k2, "
             "p1, p2; " +
             (way.empty() ? std::string("name the model: fisheye or standard")
                          : "pass " + way + "fisheye for a file of cv::fisheye::calibrate (" +
                                way + "standard for the other)"));
    }
    // By the count: OpenCV's calibration keeps 8 values with the rational
    // terms at 0 unless asked for them.
    model = LensModel::standard;
    // Positions 5 to 7 hold k4, k5 and k6, the terms that only the rational model has. Eight
    // values with 0.01 at position 5 are read as rational; eight values with zeros at all three
    // stay standard. An unsupported count such as 9 is left for the switch to refuse.
    if (n >= 8) {
      for (std::size_t i = 5; i < 8 && i < n; ++i) {
        if (D.data[i] != 0) model = LensModel::rational;
      }
    }
  }
  const auto count_refused = [&](const char* counts) {
    refuse("distortion_coefficients has " + std::to_string(n) + " values; the " +
           lens_model_name(*model) + " model takes " + counts);
  };
  switch (*model) {
    case LensModel::standard:
      // A longer list is fine for the standard model as long as k4 to k6 are zero, so nothing is
      // lost by ignoring them. Position i holds k(i - 1): a nonzero value at position 5 is
      // reported as k4.
      if (n == 8 || n == 12 || n == 14) {
        for (std::size_t i = 5; i < 8; ++i) {
          if (D.data[i] != 0) {
            refuse("distortion_coefficients has k" + std::to_string(i - 1) + " = " +
                   num(D.data[i]) + ", a term of the rational model, not of the standard one");
          }
        }
      } else if (n != 4 && n != 5) {
        count_refused("4 or 5 (k1, k2, p1, p2[, k3])");
      }
      break;
    case LensModel::rational:
      if (n != 8 && n != 12 && n != 14) count_refused("8 (k1, k2, p1, p2, k3, k4, k5, k6)");
      break;
    case LensModel::fisheye:
      if (n != 4) count_refused("4 (k1, k2, k3, k4)");
      break;
  }
  // The switch has let through 12 and 14 as the only counts above 8, so i - 8 runs to 5 at most
  // and stays within the six names of kExtra. Accepting another count above means extending that
  // table.
  if (n > 8) {
    static constexpr const char* kExtra[] = {"s1", "s2", "s3", "s4", "tauX", "tauY"};
    for (std::size_t i = 8; i < n; ++i) {
      if (D.data[i] != 0) {
        refuse(std::string("distortion_coefficients has ") + kExtra[i - 8] + " = " +
               num(D.data[i]) +
               ": the thin-prism and tilted-sensor terms are not modelled (standard, "
               "rational and fisheye models only)");
      }
    }
  }
  // Whatever is cut off after the eighth value has just been found to be zero.
  std::vector<double> k(D.data.begin(), D.data.begin() + static_cast<long>(std::min<std::size_t>(n, 8)));
  return intrinsics(p, width, height, *model, k);
}

// ---- ROS -----------------------------------------------------------------------

Intrinsics ros_root(const Node& root) {
  // ROS files must name their model, so nothing is guessed from the count here and no options are
  // needed. A model the caller asked for is compared afterwards, in read_text.
  if (root.kind != Node::kMap) refuse("is not a map of named entries");
  const int width = side(root.find("image_width"), "image_width");
  const int height = side(root.find("image_height"), "image_height");
  const Pinhole p = camera_matrix(matrix(root, "camera_matrix"), "camera_matrix");
  const std::string name = word(root.find("distortion_model"), "distortion_model");
  struct RosModel {
    const char* name;
    LensModel model;
    std::size_t count;
  };
  // The counts are exact, unlike in opencv_root: plumb_bob with 4 values is refused, not filled up
  // with k3 = 0. They equal the counts that exported() produces, so the output of ros_text fits.
  static constexpr RosModel kModels[] = {{"plumb_bob", LensModel::standard, 5},
                                         {"rational_polynomial", LensModel::rational, 8},
                                         {"equidistant", LensModel::fisheye, 4}};
  const RosModel* m = nullptr;
  for (const RosModel& r : kModels) {
    if (name == r.name) m = &r;
  }
  if (m == nullptr) {
    refuse("distortion_model " + shown(name) +
           " is not read (plumb_bob, rational_polynomial, equidistant)");
  }
  const Matrix D = matrix(root, "distortion_coefficients");
  if (D.data.size() != m->count) {
    refuse("distortion_coefficients has " + std::to_string(D.data.size()) + " values; " +
           m->name + " takes " + std::to_string(m->count));
  }
  return intrinsics(p, width, height, m->model, D.data);
}

// ---- Kalibr --------------------------------------------------------------------

bool camera_key(std::string_view k) {
  // At least one digit must follow the prefix: "cam0" and "cam12" qualify, "cam" and "camera" do
  // not.
  if (k.size() < 4 || k.substr(0, 3) != "cam") return false;
  for (const char c : k.substr(3)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string names_of(const std::vector<std::string>& names) {
  std::string out;
  // At most ten names are listed, so a file with hundreds of cameras still gives a short message.
  for (std::size_t i = 0; i < names.size() && i < 10; ++i) {
    out += (i == 0 ? "" : ", ") + names[i];
  }
  if (names.size() > 10) out += ", ...";
  return out;
}

Intrinsics kalibr_root(const Node& root, const ReadOptions& o) {
  if (root.kind != Node::kMap) refuse("is not a map of cameras (cam0, cam1, ...)");
  std::vector<std::string> cams;
  for (const std::string& k : root.keys) {
    if (camera_key(k)) cams.push_back(k);
  }
  if (cams.empty()) refuse("names no camera (cam0, cam1, ...)");
  // A name from the caller is looked up as it stands. Without one, the file must hold exactly one
  // camera, because taking the first of several could silently give the wrong lens.
  std::string pick = o.camera;
  if (pick.empty()) {
    if (cams.size() > 1) {
      refuse("holds the cameras " + names_of(cams) + ": choose one by name" +
             (o.camera_option.empty() ? "" : " (" + o.camera_option + "camN)"));
    }
    pick = cams[0];
  }
  const Node* cam = root.find(pick);
  if (cam == nullptr) {
    refuse("has no camera " + shown(pick) + " (it holds " + names_of(cams) + ")");
  }
  if (cam->kind != Node::kMap) refuse(pick + " is not a map");
  const std::string model = word(cam->find("camera_model"), pick + " camera_model");
  if (model != "pinhole") {
    refuse(pick + " camera_model " + shown(model) + " is not read (pinhole only)");
  }
  // Kalibr lists the four values directly as two focal lengths and then the centre, with no matrix
  // around them, so camera_matrix() and its checks do not apply. The focal lengths are tested
  // separately below.
  const std::vector<double> f = numbers(cam->find("intrinsics"), pick + " intrinsics", 4);
  const Node* res = cam->find("resolution");
  if (res == nullptr || res->kind != Node::kSeq || res->items.size() != 2) {
    refuse(pick + " resolution is not [width, height]");
  }
  const int width = side(&res->items[0], pick + " resolution width");
  const int height = side(&res->items[1], pick + " resolution height");
  const std::string dist = word(cam->find("distortion_model"), pick + " distortion_model");
  LensModel lens = LensModel::standard;
  // Both distortion models take 4 values. For radtan they are k1, k2 and the two tangential terms,
  // so intrinsics() fills k3 with 0.
  long long count = 4;
  if (dist == "radtan") {
    lens = LensModel::standard;
  } else if (dist == "equidistant") {
    lens = LensModel::fisheye;
  } else if (dist == "none") {
    // No distortion is the standard model with every coefficient at 0, so lens stays as it was
    // set.
    count = 0;
  } else {
    refuse(pick + " distortion_model " + shown(dist) +
           " is not read (radtan, equidistant, none)");
  }
  std::vector<double> k;
  // For "none" the list may be absent or empty, and a list with values in it is refused by the
  // count of 0. When count is 4 a missing list goes to numbers() as null and is refused there. The
  // node is dereferenced here only when count is 0, and then the outer test has shown that it
  // exists.
  if (count > 0 || cam->find("distortion_coeffs") != nullptr) {
    const Node* c = cam->find("distortion_coeffs");
    if (count == 0 && c->kind == Node::kSeq && c->items.empty()) {
      // none, with its empty list
    } else {
      k = numbers(c, pick + " distortion_coeffs", count);
    }
  }
  if (!(f[0] > 0) || !(f[1] > 0)) {
    refuse(pick + " intrinsics have focal lengths fu = " + num(f[0]) + ", fv = " + num(f[1]) +
           "; both must be positive");
  }
  return intrinsics({f[0], f[1], f[2], f[3]}, width, height, lens, k);
}

// ---- COLMAP --------------------------------------------------------------------

struct ColmapModel {
  const char* name;
  std::size_t params;
  LensModel lens;
};

// The count covers focal lengths, centre and coefficients together: OPENCV has 8, that is fx, fy,
// cx, cy and then k1, k2, p1, p2. The coefficients follow the order intrinsics() expects, and
// shorter models just end earlier.
constexpr ColmapModel kColmapModels[] = {
    {"SIMPLE_PINHOLE", 3, LensModel::standard}, {"PINHOLE", 4, LensModel::standard},
    {"SIMPLE_RADIAL", 4, LensModel::standard},  {"RADIAL", 5, LensModel::standard},
    {"OPENCV", 8, LensModel::standard},         {"FULL_OPENCV", 12, LensModel::rational},
    {"OPENCV_FISHEYE", 8, LensModel::fisheye}};

std::vector<std::string_view> tokens(std::string_view line, std::size_t limit) {
  std::vector<std::string_view> t;
  std::size_t i = 0;
  // Up to limit + 1 tokens are returned, so a caller can tell a line that is too long from one
  // that just fits, without splitting all of it.
  while (i < line.size() && t.size() <= limit) {
    const std::size_t a = line.find_first_not_of(" \t\r", i);
    if (a == std::string_view::npos) break;
    const std::size_t b = std::min(line.find_first_of(" \t\r", a), line.size());
    t.push_back(line.substr(a, b - a));
    i = b;
  }
  return t;
}

// The camera of one line: MODEL WIDTH HEIGHT PARAMS after its id.
Intrinsics colmap_camera(const std::vector<std::string_view>& tok, const std::string& at,
                         const std::string& id) {
  // The caller guarantees at least four tokens, which makes tok[1] to tok[3] valid and keeps
  // tok.size() - 4 from wrapping below zero.
  const ColmapModel* m = nullptr;
  for (const ColmapModel& c : kColmapModels) {
    if (tok[1] == c.name) m = &c;
  }
  if (m == nullptr) {
    refuse(at + ": camera " + id + " has the model " + shown(tok[1]) +
           ", which is not read (SIMPLE_PINHOLE, PINHOLE, SIMPLE_RADIAL, RADIAL, OPENCV, "
           "FULL_OPENCV, OPENCV_FISHEYE)");
  }
  const int width = static_cast<int>(whole_of(tok[2], at + ": WIDTH", 1, kLargestSide));
  const int height = static_cast<int>(whole_of(tok[3], at + ": HEIGHT", 1, kLargestSide));
  if (tok.size() - 4 != m->params) {
    // The tokens were cut off at 17, so above 16 the true number of parameters is unknown and the
    // message says just that there are more.
    refuse(at + ": " + m->name + " takes " + std::to_string(m->params) + " parameters, " +
           (tok.size() > 16 ? "the line has more" : "the line has " + std::to_string(tok.size() - 4)));
  }
  std::vector<double> v;
  for (std::size_t i = 4; i < tok.size(); ++i) {
    v.push_back(number_of(tok[i], at + ": parameter " + std::to_string(i - 3)));
  }
  // f or (fx, fy), then cx, cy, then the lens.
  const bool one_f = m->name[0] == 'S' || std::string_view(m->name) == "RADIAL";
  const double fx = v[0], fy = one_f ? v[0] : v[1];
  const std::size_t c = one_f ? 1 : 2;
  std::vector<double> k(v.begin() + static_cast<long>(c) + 2, v.end());
  if (!(fx > 0) || !(fy > 0)) {
    refuse(at + ": the focal length " + num(fx) + (one_f ? "" : ", " + num(fy)) +
           " must be positive");
  }
  // COLMAP's pixel centres lie at half-integers, image libraries' at
  // integers.
  return intrinsics({fx, fy, v[c] - 0.5, v[c + 1] - 0.5}, width, height, m->lens, k);
}

Intrinsics colmap_text(std::string_view text, const ReadOptions& o) {
  lensfiles_detail::require_text(text);
  // Every camera's id first (each once), then the one asked for.
  struct Line {
    std::string at, id;
    std::vector<std::string_view> tok;
  };
  // The tokens are views into the caller's text, so these lines are valid for this call alone.
  // Models and parameters are not examined yet: a camera with a model that cannot be read does no
  // harm unless it is the one chosen.
  std::vector<Line> lines;
  std::vector<std::string> ids;
  std::size_t line_no = 0;
  while (!text.empty()) {
    ++line_no;
    const std::size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    // The last line may lack its newline; the rest is then set to empty, which ends the loop.
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    const std::string_view t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    // The longest valid line has 16 tokens: id, model, width, height and the 12 parameters of
    // FULL_OPENCV.
    Line l{"line " + std::to_string(line_no), "", tokens(t, 16)};
    if (l.tok.size() < 4) refuse(l.at + ": expected CAMERA_ID MODEL WIDTH HEIGHT PARAMS");
    // Going through a number gives each id one spelling, so "07" and "7" count as the same camera
    // and are caught as a duplicate. The id asked for is normalised the same way below, and plain
    // string comparison is then enough.
    l.id = std::to_string(
        whole_of(l.tok[0], l.at + ": CAMERA_ID", 0, std::numeric_limits<std::uint32_t>::max()));
    for (const std::string& seen : ids) {
      if (seen == l.id) refuse(l.at + ": camera " + l.id + " is listed twice");
    }
    // The id is copied before the line is moved from on the next step; the other way round would
    // record an unspecified string.
    ids.push_back(l.id);
    lines.push_back(std::move(l));
  }
  if (lines.empty()) refuse("lists no camera");
  if (o.camera.empty()) {
    if (lines.size() > 1) {
      refuse("holds the cameras " + names_of(ids) + ": choose one by id" +
             (o.camera_option.empty() ? "" : " (" + o.camera_option + "ID)"));
    }
    return colmap_camera(lines[0].tok, lines[0].at, lines[0].id);
  }
  const std::string wanted = std::to_string(
      whole_of(o.camera, "the camera id asked for", 0, std::numeric_limits<std::uint32_t>::max()));
  for (const Line& l : lines) {
    if (l.id == wanted) return colmap_camera(l.tok, l.at, l.id);
  }
  refuse("has no camera " + wanted + " (it holds " + names_of(ids) + ")");
}

// ---- Detection -------------------------------------------------------------------

bool looks_colmap(std::string_view text) {
  // The first line that is neither blank nor a comment decides. "1 PINHOLE 640 480 ..." matches,
  // while "image_width: 640" fails on its first word. This is a guess at the format, not a check
  // of the file: the remaining fields are left to the reader.
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::string_view t = trim(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    if (t.empty() || t[0] == '#') continue;
    const std::vector<std::string_view> tok = tokens(t, 2);
    if (tok.size() < 2) return false;
    for (const char c : tok[0]) {
      if (c < '0' || c > '9') return false;
    }
    for (const char c : tok[1]) {
      if (!((c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9'))) return false;
    }
    return true;
  }
  return false;
}

Format detect_root(const Node& root, bool xml) {
  // A document that is not a map matches none of the formats. Calling it opencv lets that reader
  // give the refusal.
  if (xml || root.kind != Node::kMap) return Format::opencv;
  for (std::size_t i = 0; i < root.keys.size(); ++i) {
    // keys and items run in parallel, so items[i] is the value of keys[i]. A camera-like name
    // alone does not suffice; the entry must also hold intrinsics.
    if (camera_key(root.keys[i]) && root.items[i].find("intrinsics") != nullptr) {
      return Format::kalibr;
    }
  }
  const Node* m = root.find("distortion_model");
  const Node* K = root.find("camera_matrix");
  // ROS and OpenCV files share the keys camera_matrix and distortion_model. What sets OpenCV's
  // apart is the opencv-matrix tag or the dt entry in the matrix, and opencv_text writes both.
  if (m != nullptr && m->kind == Node::kScalar && K != nullptr &&
      K->tag.find("opencv-matrix") == std::string::npos && K->find("dt") == nullptr) {
    return Format::ros;
  }
  return Format::opencv;
}

bool is_xml(std::string_view text) {
  // A UTF-8 byte order mark may come before the first tag and would otherwise hide the '<'.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '<';
}

// Only the OpenCV format goes through parse_document, as it comes in XML as well as YAML. The
// views and trees made here end with the call; the Intrinsics are returned by value.
Intrinsics read_in(Format format, std::string_view text, const ReadOptions& o) {
  switch (format) {
    case Format::opencv:
      return opencv_root(lensfiles_detail::parse_document(text), o);
    case Format::ros:
      return ros_root(lensfiles_detail::parse_yaml(text));
    case Format::kalibr:
      return kalibr_root(lensfiles_detail::parse_yaml(text), o);
    case Format::colmap:
      return colmap_text(text, o);
  }
  refuse("is of an unknown format");
}

// The refusals are worded to follow the file's name, which is why many start with a verb:
// 'a.yaml': has no image_width. Malformed stays inside this library's code, and callers of the
// readers see std::runtime_error.
[[noreturn]] void fail(std::string_view source, const std::string& what) {
  throw std::runtime_error("'" + display(source) + "': " + what);
}

}  // namespace

const char* format_name(Format format) {
  switch (format) {
    case Format::opencv:
      return "opencv";
    case Format::ros:
      return "ros";
    case Format::kalibr:
      return "kalibr";
    case Format::colmap:
      return "colmap";
  }
  return "unknown";
}

std::optional<Format> format_of_name(std::string_view name) {
  // Searching through format_name keeps the two directions in agreement. A new Format has to be
  // added to this list as well, or its name will not be recognised.
  for (const Format f : {Format::opencv, Format::ros, Format::kalibr, Format::colmap}) {
    if (name == format_name(f)) return f;
  }
  return std::nullopt;
}

Intrinsics read_text(Format format, std::string_view text, std::string_view source,
                     const ReadOptions& options) {
  try {
    const Intrinsics in = read_in(format, text, options);
    // The other formats always name their model: one the caller did not
    // expect is a wrong file, not a model to take over.
    if (options.model && in.model != *options.model) {
      refuse(std::string("names the lens model ") + lens_model_name(in.model) + ", not " +
             lens_model_name(*options.model) + " as asked");
    }
    return in;
  } catch (const Malformed& e) {
    fail(source, e.what());
  }
}

Intrinsics read(Format format, const std::string& path, const ReadOptions& options) {
  std::string text;
  try {
    text = lensfiles_detail::read_file(path);
  } catch (const Malformed& e) {
    fail(path, e.what());
  }
  // This call stays outside the try because read_text adds the file's name to its own errors.
  return read_text(format, text, path, options);
}

Format detect_text(std::string_view text, std::string_view source) {
  try {
    lensfiles_detail::require_text(text);
    // The COLMAP test has to come before parsing, as its lines of plain words are neither YAML nor
    // XML. For the other formats the whole document is parsed, so a malformed one throws here
    // instead of yielding a format.
    if (looks_colmap(text)) return Format::colmap;
    const bool xml = is_xml(text);
    return detect_root(lensfiles_detail::parse_document(text), xml);
  } catch (const Malformed& e) {
    fail(source, e.what());
  }
}

Format detect(const std::string& path) {
  std::string text;
  try {
    text = lensfiles_detail::read_file(path);
  } catch (const Malformed& e) {
    fail(path, e.what());
  }
  return detect_text(text, path);
}

// ---- Exporters -------------------------------------------------------------------

namespace {

// A double as the file holds it: shortest exact digits, always with a
// point or an exponent, so that readers take it as a real number.
std::string real(double v) {
  std::string s = num(v);
  // 800 is written as "800.", while 0.5 and 1e-07 stay as they are. The n in the search set leaves
  // "inf" and "nan" without a point.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".";
  return s;
}

// The exporters run this before writing, so intrinsics that give no camera are not written out.
// The exception of Camera::from_pose reaches the caller unchanged, since no file is involved.
void check(const Intrinsics& in) { Camera::from_pose(in, {1, 0.5, 0}); }

struct Exported {
  double fx, fy, cx, cy;
  std::vector<double> k;
};

Exported exported(const Intrinsics& in) {
  // Dividing f by the pixel size gives the focal lengths in pixels. The vertical centre is
  // flipped, because v0 is counted from the opposite edge to cy: with height 480 and v0 = 200, cy
  // is 280.
  Exported e{in.f / in.dx, in.f / in.dy, in.u0, in.height - in.v0, {}};
  switch (in.model) {
    // The lists have 5, 8 and 4 values, counts that both opencv_root and ros_root accept for the
    // model in question.
    case LensModel::standard:
      e.k = {in.k1, in.k2, in.p1, in.p2, in.k3};
      break;
    case LensModel::rational:
      e.k = {in.k1, in.k2, in.p1, in.p2, in.k3, in.k4, in.k5, in.k6};
      break;
    case LensModel::fisheye:
      e.k = {in.k1, in.k2, in.k3, in.k4};
      break;
  }
  return e;
}

std::string list(const std::vector<double>& v) {
  std::string s = "[ ";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i == 0 ? "" : ", ") + real(v[i]);
  return s + " ]";
}

}  // namespace

std::string opencv_text(const Intrinsics& in) {
  check(in);
  const Exported e = exported(in);
  std::string t = "%YAML:1.0\n---\n";
  t += "image_width: " + std::to_string(in.width) + "\n";
  t += "image_height: " + std::to_string(in.height) + "\n";
  // The nine values go row by row, as camera_matrix() reads them back. The tag and the dt entry
  // let detect_root tell this file from a ROS one.
  t += "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: " +
       list({e.fx, 0, e.cx, 0, e.fy, e.cy, 0, 0, 1}) + "\n";
  // The model is named even where the count would settle it. Without the name, a fisheye's row of
  // 4 would be read back as the standard k1, k2, p1, p2.
  t += std::string("distortion_model: ") + lens_model_name(in.model) + "\n";
  t += "distortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: " +
       std::to_string(e.k.size()) + "\n   dt: d\n   data: " + list(e.k) + "\n";
  return t;
}

std::string ros_text(const Intrinsics& in, std::string_view camera_name) {
  check(in);
  // The name is written into the YAML without quotes, so characters such as a colon, a blank or a
  // newline could change how the line is parsed. A bad name throws std::invalid_argument before
  // any text is built.
  for (const char c : camera_name) {
    const auto u = static_cast<unsigned char>(c);
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '_' || c == '-' || c == '/' || c == '.') ||
        u >= 0x80) {
      throw std::invalid_argument("ros_text: the camera name " + shown(camera_name) +
                                  " must be letters, digits and _ - / . only");
    }
  }
  if (camera_name.empty()) throw std::invalid_argument("ros_text: the camera name is empty");
  const Exported e = exported(in);
  // These are the names in ros_root's table, which differ from what opencv_text writes through
  // lens_model_name.
  const char* model = in.model == LensModel::rational  ? "rational_polynomial"
                      : in.model == LensModel::fisheye ? "equidistant"
                                                       : "plumb_bob";
  std::string t;
  t += "image_width: " + std::to_string(in.width) + "\n";
  t += "image_height: " + std::to_string(in.height) + "\n";
  t += "camera_name: " + std::string(camera_name) + "\n";
  t += "camera_matrix:\n  rows: 3\n  cols: 3\n  data: " +
       list({e.fx, 0, e.cx, 0, e.fy, e.cy, 0, 0, 1}) + "\n";
  t += std::string("distortion_model: ") + model + "\n";
  t += "distortion_coefficients:\n  rows: 1\n  cols: " + std::to_string(e.k.size()) +
       "\n  data: " + list(e.k) + "\n";
  // The identity matrix stands for a single camera that needs no rotation to be rectified.
  t += "rectification_matrix:\n  rows: 3\n  cols: 3\n  data: " + list({1, 0, 0, 0, 1, 0, 0, 0, 1}) +
       "\n";
  // This is the camera matrix with a fourth column of zeros, that is, with no offset from a second
  // camera. The distorted image's fx, fy, cx and cy are used as they are.
  t += "projection_matrix:\n  rows: 3\n  cols: 4\n  data: " +
       list({e.fx, 0, e.cx, 0, 0, e.fy, e.cy, 0, 0, 0, 1, 0}) + "\n";
  return t;
}

}  // namespace groundcam::lensfiles
