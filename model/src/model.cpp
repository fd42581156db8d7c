#include "model/model.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace {

struct Field {
  const char* name;
  double Model::*member;
};

constexpr std::array<Field, 8> kFields{{
    {"u0", &Model::u0},
    {"v0", &Model::v0},
    {"dx", &Model::dx},
    {"dy", &Model::dy},
    {"f", &Model::f},
    {"H", &Model::H},
    {"alpha", &Model::alpha},
    {"beta", &Model::beta},
}};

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

Model Model::from_file(const std::string& path) {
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
  return from_text(text.str(), shown(path));
}

Model Model::from_text(std::string_view text, std::string_view source) {
  Model m{Tag{}};
  std::array<std::size_t, kFields.size()> seen_at{};  // 0: not seen yet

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
    while (index < kFields.size() && name != kFields[index].name) ++index;
    if (index == kFields.size()) {
      fail(source, line_no,
           "unknown name " + shown(name) +
               " (expected u0, v0, dx, dy, f, H, alpha, beta)");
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
    m.*kFields[index].member = v;
    seen_at[index] = line_no;
  }

  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (seen_at[i] == 0) {
      fail(source, 0,
           std::string("'") + kFields[i].name + "' is missing (no line sets it)");
    }
  }
  return m;
}
