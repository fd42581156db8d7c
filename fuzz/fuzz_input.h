// Reading typed values out of a fuzzer's byte string.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace fuzzing {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

  bool empty() const { return p_ == end_; }

  std::uint8_t byte() { return p_ == end_ ? 0 : *p_++; }

  // One tag byte: below 32 it picks a value that numeric code finds hard
  // (zeros, infinities, NaN, subnormals, the edge of squaring, camera-like
  // values); otherwise the next eight bytes are taken as a raw double.
  double number() {
    const std::uint8_t tag = byte();
    if (tag < 32) return kSpecial[tag % kSpecialCount];
    // The bytes in memory order of a little-endian double.
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= std::uint64_t{byte()} << (8 * i);
    return std::bit_cast<double>(bits);
  }

 private:
  using L = std::numeric_limits<double>;
  static constexpr double kSpecial[] = {
      0.0, -0.0, 1.0, -1.0, L::infinity(), -L::infinity(), L::quiet_NaN(),
      L::denorm_min(), -L::denorm_min(), L::min(), L::max(), -L::max(),
      L::epsilon(), 1.3407807929942596e154, 1.3407807929942597e154,
      -1.3407807929942597e154, 1e300, 640, 480, 1280, 960, 0.6, 0.2, 1.19,
      1.048, 3.141592653589793, 1.5707963267948966, 703.53515684535216,
      1383.535156845352, 9.2233720368547758e18, -9.2233720368547758e18, 0.5};
  static constexpr std::size_t kSpecialCount = sizeof kSpecial / sizeof kSpecial[0];

  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

}  // namespace fuzzing
