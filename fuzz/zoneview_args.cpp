// zoneview's command line from arbitrary bytes, NUL-separated into
// arguments: parsed options or a UsageError, nothing else; parsed values are
// finite and the options that need each other come together.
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
    for (const auto& q : o.queries) {
      if (!std::isfinite(q.x) || !std::isfinite(q.y)) std::abort();
    }
    if (o.extent && !((*o.extent)[0] < (*o.extent)[1] && (*o.extent)[2] < (*o.extent)[3])) {
      std::abort();
    }
    if (o.resolution && !(*o.resolution > 0 && std::isfinite(*o.resolution))) std::abort();
    if ((o.extent || o.resolution) && !o.top_view) std::abort();
    if (o.video && (o.photo || o.measure || o.top_view)) std::abort();
    if (o.measure && !o.window) std::abort();
  } catch (const zoneview::UsageError&) {
  }
  return 0;
}
