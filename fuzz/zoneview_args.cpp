// zoneview's command line from arbitrary bytes, NUL-separated into
// arguments: parsed options or a UsageError, nothing else.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  for (std::size_t start = 0; start <= bytes.size();) {
    const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
    args.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  try {
    const zoneview::Options o = zoneview::parse_options(args);
    for (double v : o.zone) {
      if (!std::isfinite(v)) std::abort();
    }
  } catch (const zoneview::UsageError&) {
  }
  return 0;
}
