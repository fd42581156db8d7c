// The errors of this library's operations, with the offending values in the
// message.
#pragma once

#include <stdexcept>
#include <string>

#include "error_text.h"

namespace gradekit::detail {

using groundcam_internal::division_by_zero;
using groundcam_internal::num;

[[noreturn]] inline void out_of_range(const std::string& what) {
  throw std::overflow_error("overflow: " + what + " exceeds the double range");
}

[[noreturn]] inline void malformed(const std::string& what) {
  throw std::invalid_argument(what);
}

}  // namespace gradekit::detail
