#include "options.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace zoneview {
namespace {

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// A finite decimal number, the whole of `text`, with an optional sign.
bool parse_number(std::string_view text, double& value) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value,
                                 std::chars_format::general);
  return r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

}  // namespace

std::array<double, 4> parse_zone(std::string_view text) {
  std::array<double, 4> zone{};
  std::string_view rest = text;
  for (std::size_t i = 0; i < zone.size(); ++i) {
    const auto comma = rest.find(',');
    const bool last = i + 1 == zone.size();
    if (last != (comma == std::string_view::npos)) {
      throw UsageError("--zone needs four numbers XW1,YW1,XW2,YW2, got " +
                       quoted(text));
    }
    const auto item = rest.substr(0, comma);
    if (!parse_number(item, zone[i])) {
      throw UsageError("--zone: " + quoted(item) + " in " + quoted(text) +
                       " is not a finite number");
    }
    if (!last) rest.remove_prefix(comma + 1);
  }
  // Two equal values of one coordinate make the rectangle a line.
  if (zone[0] == zone[2] || zone[1] == zone[3]) {
    throw UsageError("--zone " + quoted(text) + ": the zone has no area (" +
                     (zone[0] == zone[2] ? "XW1 = XW2" : "YW1 = YW2") + ")");
  }
  return zone;
}

namespace {

// `count` finite numbers separated by commas, for `option`.
template <std::size_t N>
std::array<double, N> parse_numbers(std::string_view option, std::string_view form,
                                    std::string_view text) {
  std::array<double, N> values{};
  std::string_view rest = text;
  for (std::size_t i = 0; i < N; ++i) {
    const auto comma = rest.find(',');
    const bool last = i + 1 == N;
    if (last != (comma == std::string_view::npos)) {
      throw UsageError(std::string(option) + " needs " + std::string(form) + ", got " +
                       quoted(text));
    }
    const auto item = rest.substr(0, comma);
    if (!parse_number(item, values[i])) {
      throw UsageError(std::string(option) + ": " + quoted(item) + " in " + quoted(text) +
                       " is not a finite number");
    }
    if (!last) rest.remove_prefix(comma + 1);
  }
  return values;
}

}  // namespace

Query parse_query(std::string_view text) {
  const auto v = parse_numbers<2>("--query", "two numbers X,Y", text);
  return {v[0], v[1]};
}

Options parse_options(const std::vector<std::string_view>& args) {
  Options o;
  bool zone_given = false, options_done = false;
  auto once = [](const auto& slot, std::string_view name) {
    if (slot) throw UsageError(std::string(name) + " given twice");
  };
  auto file_value = [](std::string_view name, std::string_view file) {
    if (file.empty()) throw UsageError(std::string(name) + " needs a file name");
    return std::string(file);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_done || arg.empty() || arg.front() != '-' || arg == "-") {
      if (o.photo) {
        throw UsageError("only one photo, got " + quoted(*o.photo) + " and " +
                         quoted(arg));
      }
      o.photo = std::string(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    const auto eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    std::optional<std::string_view> inline_value;
    if (eq != std::string_view::npos) inline_value = arg.substr(eq + 1);

    auto flag = [&](bool& seen) {
      if (inline_value) throw UsageError(std::string(name) + " takes no value");
      if (seen) throw UsageError(std::string(name) + " given twice");
      seen = true;
    };
    auto value = [&]() -> std::string_view {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) {
        throw UsageError(std::string(name) + " needs a value");
      }
      return args[++i];
    };

    if (name == "--help" || name == "-h") {
      flag(o.help);
    } else if (name == "--no-window") {
      bool seen = !o.window;
      flag(seen);
      o.window = false;
    } else if (name == "--save") {
      if (o.save) throw UsageError("--save given twice");
      const auto file = value();
      if (file.empty()) throw UsageError("--save needs a file name");
      o.save = std::string(file);
    } else if (name == "--zone") {
      if (zone_given) throw UsageError("--zone given twice");
      o.zone = parse_zone(value());
      zone_given = true;
    } else if (name == "--calibration") {
      once(o.calibration, name);
      o.calibration = file_value(name, value());
    } else if (name == "--zone-file") {
      once(o.zone_file, name);
      o.zone_file = file_value(name, value());
    } else if (name == "--query") {
      o.queries.push_back(parse_query(value()));
    } else if (name == "--top-view") {
      once(o.top_view, name);
      o.top_view = file_value(name, value());
    } else if (name == "--extent") {
      once(o.extent, name);
      o.extent = parse_numbers<4>(name, "four numbers XMIN,XMAX,YMIN,YMAX", value());
      if (!((*o.extent)[0] < (*o.extent)[1]) || !((*o.extent)[2] < (*o.extent)[3])) {
        throw UsageError("--extent: XMIN must be below XMAX and YMIN below YMAX");
      }
    } else if (name == "--resolution") {
      once(o.resolution, name);
      o.resolution = parse_numbers<1>(name, "one number", value())[0];
      if (!(*o.resolution > 0)) throw UsageError("--resolution must be positive");
    } else if (name == "--threads") {
      if (o.threads != 0) throw UsageError("--threads given twice");
      const double n = parse_numbers<1>(name, "one whole number", value())[0];
      if (!(n >= 1 && n <= 1024 && n == std::floor(n))) {
        throw UsageError("--threads must be a whole number from 1 to 1024");
      }
      o.threads = static_cast<unsigned>(n);
    } else if (name == "--measure") {
      flag(o.measure);
    } else if (name == "--video") {
      once(o.video, name);
      o.video = file_value(name, value());
    } else {
      throw UsageError("unknown option " + quoted(arg));
    }
  }
  o.zone_given = zone_given;
  if (zone_given && o.zone_file) throw UsageError("--zone and --zone-file do not go together");
  if (o.video && o.photo) throw UsageError("a photo and --video do not go together");
  if (o.video && o.measure) throw UsageError("--measure works on a photo, not with --video");
  if (o.video && o.top_view) throw UsageError("--top-view works on a photo, not with --video");
  if (o.measure && !o.window) throw UsageError("--measure needs the window, not --no-window");
  if ((o.extent || o.resolution || o.threads != 0) && !o.top_view) {
    throw UsageError(std::string(o.extent ? "--extent" : o.resolution ? "--resolution" : "--threads") +
                     " needs --top-view");
  }
  return o;
}

}  // namespace zoneview
