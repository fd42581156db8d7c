/*
 * Turns zone text into coloured ground polygons and writes zones back in the same form, one zone a
 * line: name, colour, then at least three vertices. Reading goes from the file's size and type
 * checks to parse_zone_text, which splits each line into tokens, converts colour and vertices, and
 * stops at the first bad line. The helpers throw std::invalid_argument with no position;
 * parse_zone_text catches it and rethrows a ZoneFileError led by source and line number. Appending
 * builds the new text in memory and puts it through that same parser, so both directions follow
 * one set of rules. No state is kept between calls.
 */
#include "zone_file.h"

#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <utility>

namespace zoneview {
namespace {

// Read and append share this limit; exactly 1048576 bytes still passes.
constexpr std::size_t kMaxFileBytes = 1 << 20;

struct NamedColour {
  const char* name;
  std::array<std::uint8_t, 3> bgr;
};

// Values are in blue, green, red order, so red is {0, 0, 255}. Names must be lower case here,
// because parse_colour lowers its input before comparing. The error message takes its list from
// kColourNames, so a new name has to go there too.
constexpr NamedColour kColours[] = {
    {"red", {0, 0, 255}},       {"green", {0, 200, 0}},     {"blue", {255, 60, 0}},
    {"yellow", {0, 230, 255}},  {"cyan", {255, 255, 0}},    {"magenta", {255, 0, 255}},
    {"orange", {0, 140, 255}},  {"purple", {160, 32, 128}}, {"pink", {203, 192, 255}},
    {"brown", {42, 82, 140}},   {"white", {255, 255, 255}}, {"black", {0, 0, 0}},
    {"gray", {128, 128, 128}},  {"grey", {128, 128, 128}},
};

// Makes file content fit for an error message: at most 80 bytes are shown, with "..." after the
// closing quote when more were cut. Control bytes become hex escapes, so byte 27 prints as \x1b.
// Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable.
std::string quoted(std::string_view s) {
  std::string q = "'";
  for (const char c : s.substr(0, 80)) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters
    // without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      static const char* hex = "0123456789abcdef";
      q += "\\x";
      q += hex[u >> 4];
      q += hex[u & 15];
    } else {
      q += c;
    }
  }
  return q + (s.size() > 80 ? "'..." : "'");
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hex_colour(std::string_view t) {
  if (t.size() != 7 || t[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i)
    if (hex_digit(t[i]) < 0) return false;
  return true;
}

// One number of a vertex: the whole of `text`, finite.
double vertex_number(std::string_view text, std::string_view vertex) {
  double v = 0;
  std::string_view t = text;
  // std::from_chars takes a leading minus but no plus, so one plus is dropped first.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  const char* end = t.data() + t.size();
  const auto r = std::from_chars(t.data(), end, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    throw std::invalid_argument("vertex " + quoted(vertex) + ": " + quoted(text) +
                                " is out of the double range");
  }
  // Checking r.ptr against the end refuses trailing characters: "1.5m" parses as 1.5 but stops at
  // the m.
  if (t.empty() || r.ec != std::errc() || r.ptr != end) {
    throw std::invalid_argument("vertex " + quoted(vertex) + " is not two numbers Xw,Yw");
  }
  // std::from_chars also accepts "inf" and "nan", which are no ground coordinates.
  if (!std::isfinite(v)) {
    throw std::invalid_argument("vertex " + quoted(vertex) + ": " + quoted(text) +
                                " is not a finite number");
  }
  return v;
}

groundcam::GroundPoint parse_vertex(std::string_view token) {
  const auto comma = token.find(',');
  // Exactly one comma is allowed, so "1,2,3" fails here. An empty half, as in "1,", gets through
  // and is refused by vertex_number.
  if (comma == std::string_view::npos || token.find(',', comma + 1) != std::string_view::npos) {
    throw std::invalid_argument("vertex " + quoted(token) + " is not two numbers Xw,Yw");
  }
  return {vertex_number(token.substr(0, comma), token),
          vertex_number(token.substr(comma + 1), token)};
}

// The tokens of a line up to its comment. The second token may be a
// colour #rrggbb (a '#' with more after it); anywhere else '#' starts the
// comment.
std::vector<std::string_view> tokens_of(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    std::string_view token = line.substr(i, j - i);
    // Only the token right after the name gets here. A lone '#' is too short to be a colour and
    // falls through to start a comment.
    if (tokens.size() == 1 && token.size() > 1 && token[0] == '#') {
      // In the colour's place "#..." is a colour, right or wrong.
      token = token.substr(0, std::min(token.find('#', 1), token.size()));
      tokens.push_back(token);
      i = j;
      continue;
    }
    const auto hash = token.find('#');
    if (hash != std::string_view::npos) {
      // A '#' inside a token ends it: "3,4#gate" gives the vertex "3,4" and the rest of the line
      // is dropped.
      if (hash > 0) tokens.push_back(token.substr(0, hash));
      break;
    }
    tokens.push_back(token);
    i = j;
  }
  return tokens;
}

}  // namespace

// Gives blue, green, red for both forms. "#ff8000" becomes {0, 128, 255}: the pair at 5 is blue,
// at 3 green, at 1 red. is_hex_colour has checked every digit, so hex_digit cannot return -1 in
// byte().
std::array<std::uint8_t, 3> parse_colour(std::string_view text) {
  if (is_hex_colour(text)) {
    auto byte = [&](std::size_t at) {
      return static_cast<std::uint8_t>(hex_digit(text[at]) * 16 + hex_digit(text[at + 1]));
    };
    return {byte(5), byte(3), byte(1)};
  }
  // Names in any case: Red, RED and red are the one colour.
  std::string lower(text);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const NamedColour& c : kColours)
    if (lower == c.name) return c.bgr;
  throw std::invalid_argument("unknown colour " + quoted(text) + " (use one of " +
                              kColourNames + ", or #rrggbb)");
}

std::vector<StyledZone> parse_zone_text(std::string_view text, const std::string& source,
                                        bool allow_empty) {
  // A UTF-8 byte-order mark, as some editors write at the start, is no part
  // of the first name.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<StyledZone> zones;
  std::set<std::string, std::less<>> names;
  std::size_t line_no = 0;
  for (std::size_t start = 0; start <= text.size();) {
    // With no newline left, find gives npos and min turns it into the text's end, so a last line
    // without a newline is read too.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    // Counted before blank and comment lines are skipped, so the number in an error matches the
    // line in an editor.
    ++line_no;
    start = end + 1;
    const auto tokens = tokens_of(line);
    if (tokens.empty()) continue;
    const std::string where = source + ":" + std::to_string(line_no) + ": ";
    try {
      if (tokens.size() < 2) {
        throw std::invalid_argument("zone " + quoted(tokens[0]) +
                                    " needs a colour and at least 3 vertices");
      }
      const std::string name(tokens[0]);
      // Names are compared exactly, unlike colours: "Gate" and "gate" are two zones.
      if (names.count(name) != 0) {
        throw std::invalid_argument("zone " + quoted(name) + " is named twice");
      }
      const auto colour = parse_colour(tokens[1]);
      std::vector<groundcam::GroundPoint> vertices;
      for (std::size_t k = 2; k < tokens.size(); ++k) vertices.push_back(parse_vertex(tokens[k]));
      if (vertices.size() < 3) {
        throw std::invalid_argument("zone " + quoted(name) + " has " +
                                    std::to_string(vertices.size()) +
                                    " vertices, a polygon needs at least 3");
      }
      zones.push_back({groundcam::Zone(name, std::move(vertices)), colour});
      names.insert(name);
    } catch (const std::exception& e) {
      throw ZoneFileError(where + e.what());
    }
    if (end >= text.size()) break;
  }
  if (zones.empty() && !allow_empty) throw ZoneFileError(source + ": no zone in the file");
  return zones;
}

std::vector<StyledZone> read_zone_file(const std::string& path, bool allow_empty) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    throw ZoneFileError(path + ": " + std::generic_category().message(errno));
  }
  // Tested before opening, since opening a named pipe could block waiting for a writer.
  if (!S_ISREG(st.st_mode)) throw ZoneFileError(path + ": not a regular file");
  if (static_cast<std::size_t>(st.st_size) > kMaxFileBytes) {
    throw ZoneFileError(path + ": larger than 1 MiB, not a zone file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ZoneFileError(path + ": cannot be read");
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  return parse_zone_text(text, path, allow_empty);
}

// Returns an empty string when the name is usable, otherwise the reason it is not. A blank would
// split the name into two tokens on reading, and a '#' would cut it short.
std::string zone_name_problem(std::string_view name) {
  if (name.empty()) return "a zone name cannot be empty";
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == ' ' || u < 0x20 || u == 0x7f) {
      return "zone name " + quoted(name) +
             " has a blank or control character: a zone file's name is one word";
    }
    if (c == '#') {
      return "zone name " + quoted(name) + " has a '#', which starts a comment in a zone file";
    }
  }
  return {};
}

// Checks neither name nor colour and adds no newline; append_zone_text does all three.
std::string zone_line(const groundcam::Zone& zone, std::string_view colour) {
  // Shortest text that reads back the same; -0 as 0 (the same point).
  auto num = [](double v) {
    // The shortest form of a double takes at most 24 characters, so 32 always suffice and r.ec
    // needs no test.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v + 0.0);
    return std::string(buf, r.ptr);
  };
  std::string line = zone.name();
  line.append(" ").append(colour);
  for (const groundcam::GroundPoint& p : zone.vertices()) {
    line.append(" ").append(num(p.Xw)).append(",").append(num(p.Yw));
  }
  return line;
}

// Returns the whole new text and writes no file. The name is checked first, because a name with a
// blank would otherwise be read as a name and a wrong colour.
std::string append_zone_text(std::string_view text, const groundcam::Zone& zone,
                             std::string_view colour, const std::string& source) {
  if (const std::string why = zone_name_problem(zone.name()); !why.empty()) {
    throw ZoneFileError(source + ": " + why);
  }
  std::string out(text);
  // Without this, a text lacking its final newline would run its last vertex into the new zone's
  // name.
  if (!out.empty() && out.back() != '\n') out += '\n';
  out.append(zone_line(zone, colour)).append("\n");
  // The reader takes no larger file (read_zone_file).
  if (out.size() > kMaxFileBytes) {
    throw ZoneFileError(source + ": the zone would make the file larger than 1 MiB, "
                                 "more than a zone file may be; start another zone file");
  }
  // The result is discarded; the call is made for its exceptions. It refuses a duplicate name, an
  // unknown colour, or a fault already in the old text.
  parse_zone_text(out, source);
  return out;
}

}  // namespace zoneview
