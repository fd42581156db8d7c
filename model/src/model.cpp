#include "model/model.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace {

// The settings of a calibration file. The first eight are what a Model has
// always held; the rest are optional.
enum Key : std::size_t { kU0, kV0, kDx, kDy, kF, kH, kAlpha, kBeta, kWidth,
                         kHeight, kX0, kY0, kDepression, kBearing, kRoll,
                         kK1, kK2, kP1, kP2, kK3, kKeys };

constexpr std::array<const char*, kKeys> kNames{
    "u0", "v0", "dx", "dy", "f", "H", "alpha", "beta",
    "width", "height", "x0", "y0", "depression", "bearing", "roll",
    "k1", "k2", "p1", "p2", "k3"};

constexpr const char* kExpected =
    " (expected u0, v0, dx, dy, f, H, alpha, beta; optional width, height, "
    "x0, y0, depression, bearing, roll, k1, k2, p1, p2, k3)";

// Largest frame side accepted, pixels: far above any camera, and small
// enough that every pixel coordinate and sample count stays exact.
constexpr double kLargestSide = 1 << 20;

// An angle in radians, shown in degrees.
std::string degrees(double radians) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf,
                               radians * 180 / std::numbers::pi);
  return std::string(buf, r.ptr);
}

constexpr std::string_view kBlank = " \t\r\f\v";

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlank);
  return s.substr(first, last - first + 1);
}

// Shows a piece of the user's text in a message: quoted, control bytes escaped.
std::string shown(std::string_view s) {
  std::string out = "'";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    } else {
      out += c;
    }
  }
  return out + "'";
}

[[noreturn]] void fail(std::string_view source, std::size_t line,
                       std::string_view what) {
  std::ostringstream msg;
  msg << "calibration " << source;
  if (line != 0) msg << ':' << line;
  msg << ": " << what;
  throw std::runtime_error(msg.str());
}

}  // namespace

Model Model::reference() { return Model(Tag{}); }

Model::Model() : Model(Tag{}) {
  const char* path = std::getenv(kCalibrationVariable);
  if (path != nullptr) *this = from_file(path);
}

namespace {

std::string read_calibration_text(const std::string& path) {
  // A directory opens like a file here and then reads as empty.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    fail(shown(path), 0, "is a directory, not a calibration file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    fail(shown(path), 0,
         std::string("cannot open the file (") +
             (err != 0 ? std::strerror(err) : "unknown error") + ")");
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) fail(shown(path), 0, "cannot read the file");
  return text.str();
}

}  // namespace

Model Model::from_file(const std::string& path) {
  return from_text(read_calibration_text(path), shown(path));
}

Calibration Calibration::from_file(const std::string& path) {
  return from_text(read_calibration_text(path), shown(path));
}

Model Model::from_text(std::string_view text, std::string_view source) {
  return from_calibration(Calibration::from_text(text, source), source);
}

Model Model::from_calibration(const Calibration& c, std::string_view source) {
  Model m{Tag{}};
  m.u0 = c.u0;
  m.v0 = c.v0;
  m.dx = c.dx;
  m.dy = c.dy;
  m.f = c.f;
  m.H = c.H;
  m.width = c.width;
  m.height = c.height;
  m.x0 = c.x0;
  m.y0 = c.y0;
  // The eight values describe a camera without roll and lens; silently
  // leaving those out would give wrong numbers at every pixel.
  if (c.roll != 0 || c.k1 != 0 || c.k2 != 0 || c.p1 != 0 || c.p2 != 0 ||
      c.k3 != 0) {
    fail(source, 0,
         "has roll or distortion, which the library-level functions do not "
         "model; read it with Camera::from_file");
  }
  if (c.alpha && c.beta) {
    m.alpha = *c.alpha;
    m.beta = *c.beta;
    return m;
  }
  // The tilt angles give gamma = atan(1 / (tan(alpha) tan(beta))) in
  // (-pi/2, pi/2) and never 0, and seta in (0, pi/2).
  const double dep = c.depression.value_or(0);
  const double bear = c.bearing.value_or(0);
  constexpr double kQuarter = std::numbers::pi / 2;
  if (!(dep > 0 && dep < kQuarter)) {
    fail(source, 0,
         "the tilt angles alpha, beta cannot express depression " +
             degrees(dep) +
             " degrees (only 0 to 90 exclusive); read the file as a Camera");
  }
  if (!(bear > -kQuarter && bear < kQuarter) || bear == 0) {
    fail(source, 0,
         "the tilt angles alpha, beta cannot express bearing " +
             degrees(bear) +
             " degrees (only between -90 and 90 degrees, not 0); read the "
             "file as a Camera");
  }
  m.alpha = std::atan(std::tan(dep) / std::sin(bear));
  m.beta = std::atan(std::cos(bear) / std::tan(dep));
  return m;
}

Calibration Calibration::from_text(std::string_view text,
                                   std::string_view source) {
  Calibration c;
  std::array<double, kKeys> values{};
  std::array<std::size_t, kKeys> seen_at{};  // 0: not seen yet

  std::size_t line_no = 0;
  while (!text.empty()) {
    ++line_no;
    const auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{}
                                         : text.substr(eol + 1);

    if (const auto hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    line = trim(line);
    if (line.empty()) continue;

    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      fail(source, line_no, "expected 'name = value', found " + shown(line));
    }
    const std::string_view name = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));

    std::size_t index = 0;
    while (index < kKeys && name != kNames[index]) ++index;
    if (index == kKeys) {
      fail(source, line_no, "unknown name " + shown(name) + kExpected);
    }
    if (seen_at[index] != 0) {
      fail(source, line_no,
           shown(name) + " is set twice (first on line " +
               std::to_string(seen_at[index]) + ")");
    }
    if (value.empty()) fail(source, line_no, shown(name) + " has no value");

    double v = 0;
    const char* const end = value.data() + value.size();
    // from_chars takes no explicit plus sign; a decimal number may have one.
    const char* begin = value.data();
    if (*begin == '+' && value.size() > 1 && begin[1] != '-' && begin[1] != '+') {
      ++begin;
    }
    const auto [ptr, ec] = std::from_chars(begin, end, v);
    if (ec == std::errc::invalid_argument) {
      fail(source, line_no,
           shown(name) + " = " + shown(value) + " is not a decimal number");
    }
    if (ec == std::errc::result_out_of_range) {
      fail(source, line_no,
           shown(name) + " = " + shown(value) +
               " lies outside the range of a double");
    }
    if (!std::isfinite(v)) {
      fail(source, line_no,
           shown(name) + " = " + shown(value) + " is not a finite number");
    }
    if (ptr != end) {
      fail(source, line_no,
           shown(name) + " = " + shown(value) + " has trailing junk " +
               shown(std::string_view(ptr, static_cast<std::size_t>(end - ptr))));
    }
    if ((index == kWidth || index == kHeight) &&
        !(v >= 1 && v <= kLargestSide && v == std::floor(v))) {
      fail(source, line_no,
           shown(name) + " = " + shown(value) +
               " is not a frame size (a whole number of pixels from 1 to " +
               std::to_string(static_cast<int>(kLargestSide)) + ")");
    }
    values[index] = v;
    seen_at[index] = line_no;
  }

  // The pose: the tilt angles or depression and bearing, one pair only.
  const bool tilt = seen_at[kAlpha] != 0 || seen_at[kBeta] != 0;
  const bool pose = seen_at[kDepression] != 0 || seen_at[kBearing] != 0;
  if (tilt && pose) {
    const Key a = seen_at[kAlpha] != 0 ? kAlpha : kBeta;
    const Key p = seen_at[kDepression] != 0 ? kDepression : kBearing;
    fail(source, seen_at[p],
         std::string("'") + kNames[p] + "' and '" + kNames[a] +
             "' (line " + std::to_string(seen_at[a]) +
             ") both set the pose; give alpha and beta or depression and "
             "bearing, not both");
  }
  const std::array<Key, 2> pair =
      pose ? std::array<Key, 2>{kDepression, kBearing}
           : std::array<Key, 2>{kAlpha, kBeta};
  for (std::size_t i = 0; i < kAlpha; ++i) {
    if (seen_at[i] == 0) {
      fail(source, 0,
           std::string("'") + kNames[i] + "' is missing (no line sets it)");
    }
  }
  for (const Key k : pair) {
    if (seen_at[k] == 0) {
      fail(source, 0,
           std::string("'") + kNames[k] + "' is missing (no line sets it" +
               (pose ? ")" : "; or give depression and bearing in degrees)"));
    }
  }

  c.u0 = values[kU0];
  c.v0 = values[kV0];
  c.dx = values[kDx];
  c.dy = values[kDy];
  c.f = values[kF];
  c.H = values[kH];
  if (pose) {
    constexpr double kRadian = std::numbers::pi / 180;
    c.depression = values[kDepression] * kRadian;
    c.bearing = values[kBearing] * kRadian;
  } else {
    c.alpha = values[kAlpha];
    c.beta = values[kBeta];
  }
  if (seen_at[kWidth] != 0) c.width = static_cast<int>(values[kWidth]);
  if (seen_at[kHeight] != 0) c.height = static_cast<int>(values[kHeight]);
  c.x0 = values[kX0];
  c.y0 = values[kY0];
  c.roll = values[kRoll] * (std::numbers::pi / 180);
  c.k1 = values[kK1];
  c.k2 = values[kK2];
  c.p1 = values[kP1];
  c.p2 = values[kP2];
  c.k3 = values[kK3];
  return c;
}
