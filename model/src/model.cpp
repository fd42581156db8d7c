#include "model/model.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <variant>

namespace {

// The settings of a calibration file. The first eight are what a Model has
// always held; the rest are optional.
enum Key : std::size_t { kU0, kV0, kDx, kDy, kF, kH, kAlpha, kBeta, kWidth,
                         kHeight, kX0, kY0, kDepression, kBearing, kRoll,
                         kK1, kK2, kP1, kP2, kK3, kK4, kK5, kK6, kLens, kKeys };

constexpr std::array<const char*, kKeys> kNames{
    "u0", "v0", "dx", "dy", "f", "H", "alpha", "beta",
    "width", "height", "x0", "y0", "depression", "bearing", "roll",
    "k1", "k2", "p1", "p2", "k3", "k4", "k5", "k6", "lens"};

// The words of `lens`, in the order of groundcam::LensModel.
constexpr std::array<const char*, 3> kLensNames{"standard", "rational", "fisheye"};

constexpr const char* kExpected =
    " (expected u0, v0, dx, dy, f, H, alpha, beta; optional width, height, "
    "x0, y0, depression, bearing, roll, lens, k1, k2, p1, p2, k3, k4, k5, k6)";
// For an unknown name that starts like the site keys.
constexpr const char* kExpectedSite =
    " (the site keys are site_origin, site_crs and site_crs_origin)";

// The site keys, whose values are not one number.
enum SiteKey : std::size_t { kSiteOrigin, kSiteCrs, kSiteCrsOrigin, kSiteKeys };
constexpr std::array<const char*, kSiteKeys> kSiteNames{"site_origin", "site_crs",
                                                        "site_crs_origin"};

// The fitted values a covariance may name, in its order.
constexpr std::array<const char*, 7> kFitted{"height", "depression", "bearing", "x0",
                                             "y0",     "f",          "roll"};
constexpr std::size_t kFittedCount = kFitted.size();

// The pair (a, b) of a setting cov_<a>_<b>, a not after b; false when the
// name is no such setting.
bool covariance_pair(std::string_view name, std::size_t& a, std::size_t& b) {
  if (name.substr(0, 4) != "cov_") return false;
  name.remove_prefix(4);
  for (a = 0; a < kFittedCount; ++a) {
    const std::string_view first = kFitted[a];
    if (name.size() <= first.size() || name.substr(0, first.size()) != first ||
        name[first.size()] != '_') {
      continue;
    }
    const std::string_view second = name.substr(first.size() + 1);
    for (b = a; b < kFittedCount; ++b)
      if (second == kFitted[b]) return true;
  }
  return false;
}

// Largest frame side accepted, pixels: far above any camera, and small
// enough that every pixel coordinate and sample count stays exact.
constexpr double kLargestSide = 1 << 20;

// Shortest text that reads back to the same double.
std::string shortest(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// An angle in radians, shown in degrees.
std::string degrees(double radians) {
  // Twelve digits: what the file said, without the rounding of the radian.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf,
                               radians * 180 / std::numbers::pi,
                               std::chars_format::general, 12);
  return std::string(buf, r.ptr);
}

constexpr std::string_view kBlank = " \t\r\f\v";

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlank);
  return s.substr(first, last - first + 1);
}

// How much of the user's text a message quotes: enough to recognise the
// line, never so much that one bad line floods standard error.
constexpr std::size_t kShownLimit = 80;

// Shows a piece of the user's text in a message: quoted, control bytes
// escaped, at most `limit` characters of it (an escape counts as its four),
// then "..." when it was cut. A cut never splits an escape or a UTF-8
// sequence.
std::string shown(std::string_view s, std::size_t limit = kShownLimit) {
  std::string out = "'";
  std::size_t width = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto u = static_cast<unsigned char>(s[i]);
    std::string piece;
    std::size_t used = 1;
    if (u < 0x20 || u == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      piece = {'\\', 'x', kHex[u >> 4], kHex[u & 0xf]};
    } else {
      // A byte and the UTF-8 continuation bytes after it, kept together.
      while (i + used < s.size() &&
             (static_cast<unsigned char>(s[i + used]) & 0xC0) == 0x80) {
        ++used;
      }
      piece = std::string(s.substr(i, used));
    }
    if (width + piece.size() > limit) return out + "'...";
    out += piece;
    width += piece.size();
    i += used;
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

// The first default construction reads the calibration; every later one in
// the process gets its values, or its error, from this one read. The two
// libraries of a program each construct a Model when they are loaded, and
// they must describe one camera even if the file changes in between, and a
// FIFO can be read only once.
Model::Model() : Model(Tag{}) {
  using Loaded = std::variant<Model, std::string>;  // the values or the error
  static const Loaded loaded = []() -> Loaded {
    const char* path = std::getenv(kCalibrationVariable);
    if (path == nullptr) return reference();
    try {
      return from_file(path);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
  }();
  if (const auto* error = std::get_if<std::string>(&loaded)) {
    throw std::runtime_error(*error);
  }
  *this = std::get<Model>(loaded);
}

namespace {

// Far above any real calibration (a few hundred bytes); the file is read
// into memory whole, so a device or a runaway file must not be.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;
constexpr const char* kTooLarge = "is larger than 1 MiB";

// How long a FIFO's writer may take to deliver the whole calibration. The
// file is read while the libraries load, before main: it must not wait for
// a writer that never comes.
constexpr std::chrono::milliseconds kFifoWait{500};
constexpr const char* kFifoWaitText = "0.5 s";

// Closes the descriptor when the read is done, however it ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string error_text(int err) {
  return err != 0 ? std::strerror(err) : "unknown error";
}

// Reads at most kMaxFileBytes + 1 bytes of a regular file, so that a file
// that grew past the limit after fstat is still caught.
std::string read_regular(int fd, std::string_view source) {
  std::string text;
  char buf[65536];
  while (text.size() <= kMaxFileBytes) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(source, 0, "cannot read the file (" + error_text(errno) + ")");
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (text.size() > kMaxFileBytes) fail(source, 0, kTooLarge);
  return text;
}

// Reads a FIFO (or a pipe such as a shell's <(...)) until its writer closes
// it, waiting at most kFifoWait in all. Opened without blocking, it has no
// writer until one opens it; poll reports a hang-up only after a writer came
// and went, so a FIFO nobody writes ends in the wait.
std::string read_fifo(int fd, std::string_view source) {
  const auto deadline = std::chrono::steady_clock::now() + kFifoWait;
  std::string text;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int ready =
        left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0) {
      if (errno == EINTR) continue;
      fail(source, 0, "cannot read the FIFO (" + error_text(errno) + ")");
    }
    if (ready == 0) {
      fail(source, 0,
           std::string(text.empty() ? "is a FIFO with no writer (nothing came"
                                    : "is a FIFO whose writer did not finish") +
               " within " + kFifoWaitText + ")");
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return text;  // the writer closed it: all is there
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      fail(source, 0, "cannot read the FIFO (" + error_text(errno) + ")");
    }
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxFileBytes) fail(source, 0, kTooLarge);
  }
}

// What a file that is neither a regular file nor a FIFO is, for the message.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
  if (S_ISSOCK(mode)) return "is a socket";
  return "is not a regular file";
}

// Editors write this at the start of a UTF-8 text file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The text of the calibration file at path, without a leading byte-order
// mark; `source` names the file in messages.
std::string read_calibration_text(const std::string& path,
                                  const std::string& source) {
  // Without blocking: a FIFO with no writer would otherwise hold the open,
  // and with it the loading program, forever.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    const int err = errno;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      fail(source, 0, std::string(kind_of(st.st_mode)) + ", not a calibration file");
    }
    fail(source, 0, "cannot open the file (" + error_text(err) + ")");
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    fail(source, 0, "cannot read the file (" + error_text(errno) + ")");
  }
  std::string text;
  if (S_ISREG(st.st_mode)) {
    if (st.st_size > static_cast<off_t>(kMaxFileBytes)) {
      fail(source, 0,
           std::string(kTooLarge) + " (" + std::to_string(st.st_size) + " bytes)");
    }
    text = read_regular(fd.get(), source);
  } else if (S_ISFIFO(st.st_mode)) {
    text = read_fifo(fd.get(), source);
  } else {
    fail(source, 0, std::string(kind_of(st.st_mode)) + ", not a calibration file");
  }
  std::string_view body = text;
  if (body.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    body.remove_prefix(kByteOrderMark.size());
  }
  return std::string(body);
}

}  // namespace

Model Model::reference() { return Model(Tag{}); }

Model Model::from_file(const std::string& path) {
  const std::string source = shown(path, PATH_MAX);
  return from_text(read_calibration_text(path, source), source);
}

Calibration Calibration::from_file(const std::string& path) {
  const std::string source = shown(path, PATH_MAX);
  return from_text(read_calibration_text(path, source), source);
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
      c.k3 != 0 || c.k4 != 0 || c.k5 != 0 || c.k6 != 0 ||
      c.lens != groundcam::LensModel::standard) {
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
             " degrees (only 0 to 90 exclusive); groundcam::Camera::from_file reads the "
             "file as it is");
  }
  if (!(bear > -kQuarter && bear < kQuarter) || bear == 0) {
    fail(source, 0,
         "the tilt angles alpha, beta cannot express bearing " +
             degrees(bear) +
             " degrees (only between -90 and 90 degrees, not 0); "
             "groundcam::Camera::from_file reads the file as it is");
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
  std::array<std::size_t, kSiteKeys> site_seen_at{};
  std::size_t unit_at = 0;
  // The cov_ settings, [a][b] with a not after b.
  double cov_values[kFittedCount][kFittedCount] = {};
  std::size_t cov_seen_at[kFittedCount][kFittedCount] = {};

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

    if (name == "unit") {
      if (unit_at != 0) {
        fail(source, line_no,
             "'unit' is set twice (first on line " + std::to_string(unit_at) + ")");
      }
      if (!Calibration::is_unit_name(value)) {
        fail(source, line_no,
             "'unit' = " + shown(value) +
                 " is not a unit's name (1 to 40 letters, digits, blanks, '-', '_' or '.', "
                 "e.g. m, cm or ft)");
      }
      c.unit = std::string(value);
      unit_at = line_no;
      continue;
    }
    std::size_t site = 0;
    while (site < kSiteKeys && name != kSiteNames[site]) ++site;
    std::size_t index = 0;
    while (site == kSiteKeys && index < kKeys && name != kNames[index]) ++index;
    std::size_t ca = 0, cb = 0;
    const bool cov = site == kSiteKeys && index == kKeys && covariance_pair(name, ca, cb);
    if (site == kSiteKeys && index == kKeys && !cov) {
      fail(source, line_no,
           "unknown name " + shown(name) + (name.starts_with("site") ? kExpectedSite : kExpected));
    }
    std::size_t& first_at = cov                ? cov_seen_at[ca][cb]
                            : site < kSiteKeys ? site_seen_at[site]
                                               : seen_at[index];
    if (first_at != 0) {
      fail(source, line_no,
           shown(name) + " is set twice (first on line " + std::to_string(first_at) + ")");
    }
    if (value.empty()) fail(source, line_no, shown(name) + " has no value");
    if (index == kLens) {
      std::size_t model = 0;
      while (model < kLensNames.size() && value != kLensNames[model]) ++model;
      if (model == kLensNames.size()) {
        fail(source, line_no,
             "'lens' = " + shown(value) +
                 " is not a lens model (standard, rational or fisheye)");
      }
      c.lens = static_cast<groundcam::LensModel>(model);
      seen_at[index] = line_no;
      continue;
    }

    const auto number = [&](std::string_view text) {
      double v = 0;
      const char* const end = text.data() + text.size();
      // from_chars takes no explicit plus sign; a decimal number may have one.
      const char* begin = text.data();
      if (*begin == '+' && text.size() > 1 && begin[1] != '-' && begin[1] != '+') {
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
      return v;
    };

    if (site == kSiteCrs) {
      c.site_crs = std::string(value);
      first_at = line_no;
      continue;
    }
    if (site < kSiteKeys) {
      const auto comma = value.find(',');
      const std::string_view a = trim(value.substr(0, comma));
      const std::string_view b =
          comma == std::string_view::npos ? std::string_view{} : trim(value.substr(comma + 1));
      if (comma == std::string_view::npos || a.empty() || b.empty() ||
          b.find(',') != std::string_view::npos) {
        fail(source, line_no,
             shown(name) + " = " + shown(value) + " is not two numbers 'A, B' (" +
                 (site == kSiteOrigin ? "latitude, longitude in degrees"
                                      : "easting, northing in the CRS's unit") +
                 ")");
      }
      const std::array<double, 2> pair{number(a), number(b)};
      (site == kSiteOrigin ? c.site_origin : c.site_crs_origin) = pair;
      first_at = line_no;
      continue;
    }

    const double v = number(value);
    if (cov) {
      if (ca == cb && v < 0) {
        fail(source, line_no,
             shown(name) + " = " + shown(value) + " is a variance and cannot be negative");
      }
      cov_values[ca][cb] = v;
      first_at = line_no;
      continue;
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

  // The site: one of its two forms, whole.
  if (site_seen_at[kSiteOrigin] != 0 && (site_seen_at[kSiteCrs] != 0 || site_seen_at[kSiteCrsOrigin] != 0)) {
    const SiteKey other = site_seen_at[kSiteCrs] != 0 ? kSiteCrs : kSiteCrsOrigin;
    fail(source, site_seen_at[other],
         std::string("'") + kSiteNames[other] + "' and 'site_origin' (line " +
             std::to_string(site_seen_at[kSiteOrigin]) +
             ") both place the site; give site_origin = LAT, LON or site_crs with "
             "site_crs_origin, not both");
  }
  if ((site_seen_at[kSiteCrs] != 0) != (site_seen_at[kSiteCrsOrigin] != 0)) {
    const SiteKey given = site_seen_at[kSiteCrs] != 0 ? kSiteCrs : kSiteCrsOrigin;
    fail(source, site_seen_at[given],
         std::string("'") + kSiteNames[given] + "' needs '" +
             kSiteNames[given == kSiteCrs ? kSiteCrsOrigin : kSiteCrs] +
             "' too (no line sets it): a site in a CRS is the CRS and the site origin's "
             "E, N in it");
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
    // In the file's own unit, degrees, before they become radians.
    const double dep = values[kDepression], bear = values[kBearing];
    if (!(dep >= -90 && dep <= 90)) {
      fail(source, seen_at[kDepression],
           "'depression' = " + shortest(dep) +
               " degrees is outside -90 to 90: the optical axis's angle below the "
               "horizontal runs from -90 (straight up) to 90 (straight down)");
    }
    if (!(bear > -180 && bear <= 180)) {
      fail(source, seen_at[kBearing],
           "'bearing' = " + shortest(bear) +
               " degrees is outside -180 (exclusive) to 180" +
               (bear == -180 ? std::string(": the same direction is bearing = 180") : ""));
    }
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
  c.k4 = values[kK4];
  c.k5 = values[kK5];
  c.k6 = values[kK6];

  // The covariance: the values its settings name, every pair of them.
  std::array<bool, kFittedCount> named{};
  std::size_t first_line = 0;
  for (std::size_t a = 0; a < kFittedCount; ++a)
    for (std::size_t b = a; b < kFittedCount; ++b)
      if (cov_seen_at[a][b] != 0) {
        named[a] = named[b] = true;
        if (first_line == 0 || cov_seen_at[a][b] < first_line) first_line = cov_seen_at[a][b];
      }
  std::vector<std::size_t> idx;
  for (std::size_t a = 0; a < kFittedCount; ++a)
    if (named[a]) idx.push_back(a);
  std::string listed;
  for (const std::size_t a : idx) listed += std::string(listed.empty() ? "" : ", ") + kFitted[a];
  for (std::size_t i = 0; i < idx.size(); ++i)
    for (std::size_t j = i; j < idx.size(); ++j)
      if (cov_seen_at[idx[i]][idx[j]] == 0) {
        fail(source, first_line,
             std::string("'cov_") + kFitted[idx[i]] + "_" + kFitted[idx[j]] +
                 "' is missing: a covariance of " + listed + " needs every pair of them");
      }
  const std::size_t n = idx.size();
  for (const std::size_t a : idx) c.covariance_names.emplace_back(kFitted[a]);
  c.covariance.resize(n * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i; j < n; ++j)
      c.covariance[i * n + j] = c.covariance[j * n + i] = cov_values[idx[i]][idx[j]];
  return c;
}

namespace {

// The degrees whose reading (degrees times pi / 180, as from_text does)
// gives back `radians`: the nearest double to the exact conversion or one of
// its neighbours. Not every double of radians is such a reading (the
// products skip some where the binades of the two sides fall apart); then
// the nearest reading, one unit in the last place away.
std::string degrees_reading_back(double radians, double lowest, double highest) {
  constexpr double kRadian = std::numbers::pi / 180;
  const double exact = radians * (180 / std::numbers::pi);
  double best = exact, best_miss = HUGE_VAL;
  double up = exact, down = exact;
  for (int step = 0; step < 8; ++step) {
    for (const double d : {up, down}) {
      if (!(d >= lowest && d <= highest)) continue;
      const double miss = std::fabs(d * kRadian - radians);
      if (miss == 0) return shortest(d);
      if (miss < best_miss) best = d, best_miss = miss;
    }
    up = std::nextafter(up, HUGE_VAL);
    down = std::nextafter(down, -HUGE_VAL);
  }
  return shortest(best);
}

void require_written(const char* name, double v) {
  if (!std::isfinite(v)) {
    throw std::invalid_argument(std::string("calibration text: '") + name + "' = " +
                                shortest(v) + " is not finite; a file cannot hold it");
  }
}

}  // namespace

std::string Calibration::to_text(std::string_view comment) const {
  for (const auto& [name, v] : {std::pair{"u0", u0}, {"v0", v0}, {"dx", dx}, {"dy", dy},
                                {"f", f}, {"H", H}, {"x0", x0}, {"y0", y0}, {"roll", roll},
                                {"k1", k1}, {"k2", k2}, {"p1", p1}, {"p2", p2}, {"k3", k3},
                                {"k4", k4}, {"k5", k5}, {"k6", k6}}) {
    require_written(name, v);
  }
  for (const auto& [name, side] : {std::pair{"width", width}, {"height", height}}) {
    if (side < 1 || side > kLargestSide) {
      throw std::invalid_argument(std::string("calibration text: '") + name + "' = " +
                                  std::to_string(side) + " is outside 1 to 1048576 pixels");
    }
  }
  const bool tilt = alpha && beta;
  if (!tilt && !(depression && bearing)) {
    throw std::invalid_argument(
        "calibration text: neither alpha and beta nor depression and bearing are set");
  }
  std::string t;
  // A comment line per line of the comment; nothing in it may end the line
  // early or hide the text that follows.
  std::size_t start = 0;
  while (start < comment.size()) {
    std::size_t end = comment.find('\n', start);
    if (end == std::string_view::npos) end = comment.size();
    std::string line(comment.substr(start, end - start));
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    t += "# " + line + "\n";
    start = end + 1;
  }
  const auto put = [&t](const char* name, const std::string& value, const char* note = "") {
    t += std::string(name) + " = " + value + note + "\n";
  };
  put("u0", shortest(u0), "   # principal point column, pixels");
  put("v0", shortest(v0), "   # principal point, pixels up from the bottom edge");
  put("dx", shortest(dx));
  put("dy", shortest(dy));
  put("f", shortest(f));
  put("H", shortest(H), "   # height of the camera above the ground, ground unit");
  if (tilt) {
    require_written("alpha", *alpha);
    require_written("beta", *beta);
    put("alpha", shortest(*alpha), "   # radians");
    put("beta", shortest(*beta), "   # radians");
  } else {
    require_written("depression", *depression);
    require_written("bearing", *bearing);
    put("depression", degrees_reading_back(*depression, -90, 90), "   # degrees");
    put("bearing", degrees_reading_back(*bearing, std::nextafter(-180.0, 0.0), 180),
        "   # degrees");
  }
  put("x0", shortest(x0));
  put("y0", shortest(y0));
  if (!unit.empty()) {
    if (!Calibration::is_unit_name(unit)) {
      throw std::invalid_argument("calibration text: unit " + shown(unit) +
                                  " is not a unit's name (1 to 40 letters, digits, blanks, "
                                  "'-', '_' or '.')");
    }
    put("unit", unit, "   # the ground unit");
  }
  put("width", std::to_string(width));
  put("height", std::to_string(height));
  const auto model = static_cast<std::size_t>(lens);
  if (model >= kLensNames.size()) {
    throw std::invalid_argument("calibration text: lens model " + std::to_string(model) +
                                " is not one of standard, rational, fisheye");
  }
  const bool standard = lens == groundcam::LensModel::standard;
  if (roll != 0 || k1 != 0 || k2 != 0 || p1 != 0 || p2 != 0 || k3 != 0 || k4 != 0 ||
      k5 != 0 || k6 != 0 || !standard) {
    put("roll", degrees_reading_back(roll, -HUGE_VAL, HUGE_VAL), "   # degrees");
    if (!standard) put("lens", kLensNames[model]);
    put("k1", shortest(k1));
    put("k2", shortest(k2));
    put("p1", shortest(p1));
    put("p2", shortest(p2));
    put("k3", shortest(k3));
    // The terms past k3 where they are given, or where the model has them.
    if (!standard || k4 != 0) put("k4", shortest(k4));
    if (lens == groundcam::LensModel::rational || k5 != 0 || k6 != 0) {
      put("k5", shortest(k5));
      put("k6", shortest(k6));
    }
  }
  if (site_origin && (site_crs || site_crs_origin)) {
    throw std::invalid_argument(
        "calibration text: site_origin and site_crs both set; a file holds one site");
  }
  if (site_crs.has_value() != site_crs_origin.has_value()) {
    throw std::invalid_argument(
        "calibration text: site_crs and site_crs_origin come together; one is not set");
  }
  if (site_origin) {
    require_written("site_origin", (*site_origin)[0]);
    require_written("site_origin", (*site_origin)[1]);
    put("site_origin", shortest((*site_origin)[0]) + ", " + shortest((*site_origin)[1]),
        "   # WGS84 latitude, longitude of the site frame's origin, degrees");
  }
  if (site_crs) {
    const std::string_view crs = trim(*site_crs);
    if (crs.empty() || crs.size() != site_crs->size() ||
        site_crs->find_first_of("#\n\r") != std::string::npos) {
      throw std::invalid_argument("calibration text: site_crs " + shown(*site_crs) +
                                  " is empty, has blanks around it, or holds a line break "
                                  "or '#'; a file cannot hold it");
    }
    require_written("site_crs_origin", (*site_crs_origin)[0]);
    require_written("site_crs_origin", (*site_crs_origin)[1]);
    put("site_crs", *site_crs);
    put("site_crs_origin",
        shortest((*site_crs_origin)[0]) + ", " + shortest((*site_crs_origin)[1]),
        "   # E, N of the site frame's origin in site_crs");
  }
  if (!covariance_names.empty() || !covariance.empty()) {
    const std::size_t n = covariance_names.size();
    std::vector<std::size_t> idx;
    for (const std::string& name : covariance_names) {
      std::size_t k = 0;
      while (k < kFittedCount && name != kFitted[k]) ++k;
      if (k == kFittedCount || (!idx.empty() && k <= idx.back())) {
        throw std::invalid_argument(
            "calibration text: covariance value '" + name +
            "' is not one of height, depression, bearing, x0, y0, f, roll in that order");
      }
      idx.push_back(k);
    }
    if (covariance.size() != n * n) {
      throw std::invalid_argument("calibration text: the covariance has " +
                                  std::to_string(covariance.size()) + " numbers for " +
                                  std::to_string(n) + " values");
    }
    t += "# covariance of the fitted values (ground unit, f's unit, radians)\n";
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i; j < n; ++j) {
        const std::string name = std::string("cov_") + kFitted[idx[i]] + "_" + kFitted[idx[j]];
        const double v = covariance[i * n + j];
        require_written(name.c_str(), v);
        if (i == j && v < 0) {
          throw std::invalid_argument("calibration text: '" + name + "' = " + shortest(v) +
                                      " is a negative variance");
        }
        put(name.c_str(), shortest(v));
      }
  }
  return t;
}

bool Calibration::is_unit_name(std::string_view v) {
  if (v.empty() || v.size() > 40) return false;
  for (const char ch : v) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                    (ch >= '0' && ch <= '9') || ch == ' ' || ch == '-' || ch == '_' || ch == '.';
    if (!ok) return false;
  }
  return v.front() != ' ' && v.back() != ' ';
}
