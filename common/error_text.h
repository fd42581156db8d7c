// Error messages shared by the libraries: the values at fault are shown in
// their shortest exact form, so a message can be pasted back into a call.
#pragma once

#include <charconv>
#include <stdexcept>
#include <string>

namespace groundcam_internal {

// Shortest text that reads back to the same double.
inline std::string num(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

[[noreturn]] inline void division_by_zero(const std::string& where) {
  throw std::domain_error("division by zero: " + where);
}

}  // namespace groundcam_internal
