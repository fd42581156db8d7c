#include "apps/numbers.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <system_error>

namespace apps {

double parse_number(std::string_view text, std::string_view what) {
  const std::string_view whole = text;
  const auto refuse = [&](const char* why) -> double {
    throw std::invalid_argument(std::string(what) + ": '" + std::string(whole) +
                                "' is not a number (" + why + ")");
  };
  if (text.empty()) refuse("it is empty");
  // from_chars takes '-' but not '+'; a '+' may not carry another sign.
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.front() == '+') refuse("a sign alone");
  }
  // Only decimal digits may open it: no "inf", "nan" or blanks.
  const std::string_view digits = text.front() == '-' ? text.substr(1) : text;
  if (digits.empty() || !((digits.front() >= '0' && digits.front() <= '9') ||
                          digits.front() == '.')) {
    refuse("a finite decimal such as 2.5 or -1e-3 is wanted");
  }
  double value = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the double range (refused), or below the smallest normal
    // double, which from_chars reports without a value: read there by
    // strtod in the "C" locale, whatever locale the program runs in.
    const std::size_t e = digits.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < digits.size() &&
                      digits[e + 1] == '-';
    if (!tiny) refuse("beyond the range of a double, about 1.8e308");
    const std::string copy(text);
    const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c == static_cast<locale_t>(nullptr)) refuse("the C locale cannot be made");
    char* stop = nullptr;
    value = strtod_l(copy.c_str(), &stop, c);
    freelocale(c);
    if (stop != copy.c_str() + copy.size()) refuse("characters after the number");
    return value;
  }
  if (r.ec != std::errc() || r.ptr != end) {
    refuse(r.ec == std::errc() ? "characters after the number" :
                                 "a finite decimal such as 2.5 or -1e-3 is wanted");
  }
  if (!std::isfinite(value)) refuse("beyond the range of a double, about 1.8e308");
  return value;
}

long long parse_whole(std::string_view text, std::string_view what, long long lowest,
                      long long highest) {
  const double v = parse_number(text, what);
  if (!(v >= static_cast<double>(lowest) && v <= static_cast<double>(highest)) ||
      v != std::floor(v)) {
    throw std::invalid_argument(std::string(what) + ": '" + std::string(text) +
                                "' is not a whole number from " + std::to_string(lowest) +
                                " to " + std::to_string(highest));
  }
  return static_cast<long long>(v);
}

}  // namespace apps
