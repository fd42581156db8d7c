// The command line of zoneview.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zoneview {

// The zone's four border lines in search order: Xw, Yw, Xw, Yw.
inline constexpr std::array<double, 4> kDefaultZone = {922, 0, 1162, -480};

struct Options {
  std::optional<std::string> photo;  // none: the built-in path
  std::optional<std::string> save;   // also write the marked photo here
  bool window = true;                // show the window and wait for a key
  std::array<double, 4> zone = kDefaultZone;
  bool help = false;
};

// One line: the program's synopsis.
inline constexpr const char* kUsage =
    "usage: zoneview [PHOTO] [--save FILE] [--no-window] "
    "[--zone XW1,YW1,XW2,YW2] [--help]";

// A command line that cannot be understood; what() says why in a few words.
class UsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Parses the arguments after the program name. Options may come in any order
// and take their value as the next argument or after '=' (--save=FILE);
// "--" ends the options, so a photo whose name starts with '-' can follow.
// Throws UsageError for an unknown option, a missing or malformed value, a
// repeated option or a second photo.
Options parse_options(const std::vector<std::string_view>& args);

// Four finite decimal numbers separated by commas, "922,0,1162,-480".
// Throws UsageError otherwise, and for a zone without area: XW1 = XW2 or
// YW1 = YW2 ("the zone has no area").
std::array<double, 4> parse_zone(std::string_view text);

}  // namespace zoneview
