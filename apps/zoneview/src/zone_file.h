// The zone file: named ground polygons with their colours.
//
// Text, one zone a line: a name, a colour, then three or more vertices
// Xw,Yw in the site frame (the camera's ground unit), separated by spaces
// or tabs. '#' starts a comment that runs to the end of the line, except in
// the colour's place, where '#' and what follows it is the colour #rrggbb.
// Blank lines are ignored. For example
//
//     # name       colour  vertices
//     loading-bay  red     922,0 1162,0 1162,-480 922,-480
//     walkway      #30c0ff 700,-100 900,-100 900,-300
//
// Colours: a name from kColourNames, in any case, or #rrggbb (hexadecimal
// red, green, blue). Names are unique in a file.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "groundcam/zones.h"

namespace zoneview {

struct StyledZone {
  groundcam::Zone zone;
  std::array<std::uint8_t, 3> bgr;  // blue, green, red
};

inline constexpr const char* kColourNames =
    "red, green, blue, yellow, cyan, magenta, orange, purple, pink, brown, white, "
    "black, gray (grey)";

// A zone file that cannot be used; what() is "FILE:LINE: problem" (or
// "FILE: problem" for the file as a whole).
class ZoneFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The colour named by `text`, or throws std::invalid_argument.
std::array<std::uint8_t, 3> parse_colour(std::string_view text);

// Parses zone file text; `source` names it in messages. A UTF-8 byte-order
// mark at the start is skipped. Throws
// ZoneFileError for a line with fewer than three vertices, a vertex that is
// not two finite numbers, an unknown colour, a repeated name, a polygon that
// intersects itself or has no area, and
// for text with no zone at all (unless `allow_empty`: a file a zone is to be
// added to may hold none yet).
std::vector<StyledZone> parse_zone_text(std::string_view text, const std::string& source,
                                        bool allow_empty = false);

// Reads and parses the file at `path` (a regular file of at most 1 MiB).
std::vector<StyledZone> read_zone_file(const std::string& path, bool allow_empty = false);

// Why `name` cannot name a zone in a zone file, or an empty text when it
// can: a name is one word, not empty, without blanks, control characters
// or '#' (where a comment would start).
std::string zone_name_problem(std::string_view name);

// The line of `zone` in a zone file, without its end of line:
// "NAME COLOUR XW,YW XW,YW ...", each number in its shortest form that reads
// back the same (a vertex read back is the vertex, bit for bit).
std::string zone_line(const groundcam::Zone& zone, std::string_view colour);

// `text` (a zone file's, possibly empty) with zone_line(zone, colour)
// appended as a line of its own, checked as the reader checks a file: the
// whole new text read by parse_zone_text under the name `source`. Throws
// ZoneFileError "SOURCE:LINE: problem" as parse_zone_text does (a name the
// file holds already, a bad name or colour, and faults of the old text),
// and "SOURCE: ..." for a new text larger than read_zone_file takes (1 MiB).
std::string append_zone_text(std::string_view text, const groundcam::Zone& zone,
                             std::string_view colour, const std::string& source);

}  // namespace zoneview
