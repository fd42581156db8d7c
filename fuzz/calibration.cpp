// Arbitrary bytes as a calibration file: eight finite values or the
// documented std::runtime_error, nothing else.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "model/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const Model m = Model::from_text(text, "'fuzz.cfg'");
    for (double v : {m.u0, m.v0, m.dx, m.dy, m.f, m.H, m.alpha, m.beta}) {
      if (!std::isfinite(v)) std::abort();
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
