// Arbitrary bytes as a calibration file: eight finite values or the
// documented std::runtime_error, nothing else; and whatever reads as a
// calibration is written back to text that reads to the same values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "model/model.h"

// The same bytes go through two readers, Model and Calibration, each in its own try block, so a
// refusal by the first does not keep the second from running. A std::runtime_error is a normal
// outcome, while a failed check calls std::abort and another exception type escapes the function,
// which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const Model m = Model::from_text(text, "'fuzz.cfg'");
    for (double v : {m.u0, m.v0, m.dx, m.dy, m.f, m.H, m.alpha, m.beta}) {
      if (!std::isfinite(v)) std::abort();
    }
  } catch (const std::runtime_error&) {
  }
  try {
    const Calibration c = Calibration::from_text(text, "'fuzz.cfg'");
    const Calibration back = Calibration::from_text(c.to_text("written back"), "'back.cfg'");
    const auto same = [](double a, double b) {
      // Comparing bytes lets a NaN match an identical NaN, which == would deny; the second test
      // lets 0.0 match -0.0, whose sign bits differ.
      return std::memcmp(&a, &b, sizeof a) == 0 || (a == 0 && b == 0);
    };
    const auto same_opt = [&](const std::optional<double>& a, const std::optional<double>& b) {
      // Equal has_value() results mean that !a guards both dereferences; two absent values count
      // as the same.
      return a.has_value() == b.has_value() && (!a || same(*a, *b));
    };
    if (!same(c.u0, back.u0) || !same(c.v0, back.v0) || !same(c.dx, back.dx) ||
        !same(c.dy, back.dy) || !same(c.f, back.f) || !same(c.H, back.H) ||
        !same_opt(c.alpha, back.alpha) || !same_opt(c.beta, back.beta) ||
        !same_opt(c.depression, back.depression) || !same_opt(c.bearing, back.bearing) ||
        c.width != back.width || c.unit != back.unit || c.height != back.height || !same(c.x0, back.x0) ||
        !same(c.y0, back.y0) || !same(c.roll, back.roll) || !same(c.k1, back.k1) ||
        !same(c.k2, back.k2) || !same(c.p1, back.p1) || !same(c.p2, back.p2) ||
        !same(c.k3, back.k3) || !same(c.k4, back.k4) || !same(c.k5, back.k5) ||
        !same(c.k6, back.k6) || c.lens != back.lens ||
        c.covariance_names != back.covariance_names ||
        c.covariance.size() != back.covariance.size()) {
      std::abort();
    }
    // The sizes were found equal above, so each index into c.covariance is also valid in
    // back.covariance.
    for (std::size_t i = 0; i < c.covariance.size(); ++i) {
      if (!same(c.covariance[i], back.covariance[i])) std::abort();
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
