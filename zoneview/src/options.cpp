/*
 * Turns the argument list into an Options value, or throws UsageError at the first thing it cannot
 * accept. One left-to-right pass sorts each argument into photo or option; an option's value may
 * use up the following argument as well. The zone text is split and checked by its own parser,
 * which relies on a strict number reader. A help request does not stop the pass, so a later
 * mistake is still reported.
 */
#include "options.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace zoneview {
namespace {

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// A finite decimal number, the whole of `text`, with an optional sign.
bool parse_number(std::string_view text, double& value) {
  // from_chars accepts a leading minus but no plus, so the plus is dropped here; without the
  // second check "+-5" would read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value,
                                 std::chars_format::general);
  // The end check rejects trailing text such as "12abc"; isfinite rejects "inf" and "nan", which
  // from_chars parses.
  return r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

}  // namespace

std::array<double, 4> parse_zone(std::string_view text) {
  std::array<double, 4> zone{};
  std::string_view rest = text;
  for (std::size_t i = 0; i < zone.size(); ++i) {
    const auto comma = rest.find(',');
    const bool last = i + 1 == zone.size();
    // A comma must follow the first three items and not the fourth: "1,2,3" fails at i = 2,
    // "1,2,3,4,5" at i = 3.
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

Options parse_options(const std::vector<std::string_view>& args) {
  Options o;
  bool zone_given = false, options_done = false;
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
    // Advancing i keeps the loop from reading the value as an argument; it may start with '-', as
    // in "--zone -5,0,10,20".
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
      // The window field is true by default, so its inverse serves as the "seen" mark.
      bool seen = !o.window;
      flag(seen);
      o.window = false;
    } else if (name == "--save") {
      if (o.save) throw UsageError("--save given twice");
      const auto file = value();
      if (file.empty()) throw UsageError("--save needs a file name");
      o.save = std::string(file);
    } else if (name == "--zone") {
      // The zone always holds four values, so a separate flag has to detect a repeat.
      if (zone_given) throw UsageError("--zone given twice");
      o.zone = parse_zone(value());
      zone_given = true;
    } else {
      throw UsageError("unknown option " + quoted(arg));
    }
  }
  return o;
}

}  // namespace zoneview
