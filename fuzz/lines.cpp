// Line fitting and intersection with arbitrary lengths and values: a result
// or a documented exception (std::invalid_argument for a malformed input;
// for the fit also std::overflow_error for moments beyond the double range
// and std::domain_error for a spread that vanishes in rounding), nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "fuzz_input.h"
#include "gradekit/gradekit.h"

namespace {

std::vector<double> numbers(fuzzing::Input& in, std::size_t n) {
  std::vector<double> v(n);
  for (double& x : v) x = in.number();
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::Input in(data, size);
  const bool fit = in.byte() & 1;
  const std::size_t n1 = in.byte() % (fit ? 40 : 6);
  const std::size_t n2 = fit && (in.byte() & 1) ? n1 : in.byte() % (fit ? 40 : 6);
  const std::vector<double> a = numbers(in, n1);
  const std::vector<double> b = numbers(in, n2);
  try {
    if (fit) {
      const auto [slope, intercept, r] = gradekit::linear_regression(a, b);
      (void)slope;
      (void)intercept;
      if (r < 0 || r > 1) std::abort();  // |r| is clamped to [0, 1]
    } else {
      gradekit::find_intersection(a, b);
    }
  } catch (const std::invalid_argument&) {
  } catch (const std::overflow_error&) {
    if (!fit) std::abort();
  } catch (const std::domain_error&) {
    if (!fit) std::abort();
  }
  return 0;
}
