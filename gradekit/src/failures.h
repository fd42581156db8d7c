// The errors of this library's operations, with the offending values in the
// message.
#pragma once

#include <charconv>
#include <stdexcept>
#include <string>

namespace gradekit::detail {

// Shortest text that reads back to the same double.
inline std::string num(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

[[noreturn]] inline void division_by_zero(const std::string& where) {
  throw std::domain_error("division by zero: " + where);
}

[[noreturn]] inline void out_of_range(const std::string& what) {
  throw std::overflow_error("overflow: " + what + " exceeds the double range");
}

[[noreturn]] inline void malformed(const std::string& what) {
  throw std::invalid_argument(what);
}

}  // namespace gradekit::detail
