// The numbers of the programs' command lines, read one way everywhere.
//
// A number is a finite decimal, the whole of the text: an optional sign
// ('+' or '-'), digits with an optional point, an optional exponent
// ("2.5", "-1e-3", "+7"). Hexadecimal, "inf", "nan", blanks and trailing
// characters are refused, and so is a value beyond the double range.
// A value below the smallest normal double reads as the nearest double.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace apps {

// Throws std::invalid_argument "WHAT: 'TEXT' is not a number (...)" naming
// `what` (an option name, a column) when `text` is not a number as above.
double parse_number(std::string_view text, std::string_view what);

// A whole number from `lowest` to `highest` (written as a number above, so
// "1e3" is 1000). Throws std::invalid_argument naming `what` and the range.
long long parse_whole(std::string_view text, std::string_view what, long long lowest,
                      long long highest);

// N numbers separated by commas ("922,0,1162,-480"); `form` names them in
// the message ("four numbers XMIN,XMAX,YMIN,YMAX"). Throws
// std::invalid_argument naming `what` for another count or a bad number.
template <std::size_t N>
std::array<double, N> parse_numbers(std::string_view text, std::string_view what,
                                    std::string_view form) {
  std::array<double, N> values{};
  std::string_view rest = text;
  for (std::size_t i = 0; i < N; ++i) {
    const auto comma = rest.find(',');
    const bool last = i + 1 == N;
    if (last != (comma == std::string_view::npos)) {
      throw std::invalid_argument(std::string(what) + " needs " + std::string(form) +
                                  ", got '" + std::string(text) + "'");
    }
    values[i] = parse_number(rest.substr(0, comma), what);
    if (!last) rest.remove_prefix(comma + 1);
  }
  return values;
}

}  // namespace apps
