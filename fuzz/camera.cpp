// A Camera built from arbitrary doubles, and each of its operations on
// arbitrary arguments: the construction is refused with
// std::invalid_argument or gives a camera; an operation gives a result or
// one of its documented exceptions (std::domain_error, std::overflow_error;
// std::invalid_argument for search options), nothing else. A batch element
// is its scalar call, or NaN where the call throws.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "fuzz_input.h"
#include "groundcam/camera.h"

namespace {

using groundcam::Camera;

std::optional<Camera> camera_of(fuzzing::Input& in) {
  groundcam::Intrinsics intr{in.number(), in.number(), in.number(), in.number(),
                             in.number()};
  intr.width = 1 + in.byte() * 8;
  intr.height = 1 + in.byte() * 6;
  const groundcam::Pose pose{in.number(), in.number(), in.number(), in.number(),
                             in.number()};
  try {
    return Camera::from_pose(intr, pose);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Batch element 0 against the scalar call.
template <class Scalar>
void check_element(double u, double v, double bu, double bv, Scalar scalar) {
  try {
    const auto [a, b] = scalar(u, v);
    if (!same_bits(a, bu) || !same_bits(b, bv)) std::abort();
  } catch (const std::domain_error&) {
    if (!std::isnan(bu) || !std::isnan(bv)) std::abort();
  } catch (const std::overflow_error&) {
    if (!std::isnan(bu) || !std::isnan(bv)) std::abort();
  }
}

// Bytes left after the operation's arguments give the camera a roll and
// distortion (so inputs without them keep their meaning).
std::optional<Camera> with_lens(const Camera& c, fuzzing::Input& in) {
  groundcam::Intrinsics intr = c.intrinsics();
  intr.roll = in.number();
  intr.k1 = in.number();
  intr.k2 = in.number();
  intr.p1 = in.number();
  intr.p2 = in.number();
  intr.k3 = in.number();
  try {
    return Camera::from_pose(intr, c.pose());
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

void run(fuzzing::Input& in) {
  const std::optional<Camera> plain = camera_of(in);
  if (!plain) return;
  const std::uint8_t op = in.byte() % 10;
  double a[4];
  for (double& v : a) v = in.number();
  const std::optional<Camera> made = in.empty() ? plain : with_lens(*plain, in);
  if (!made) return;
  const Camera& c = *made;
  switch (op) {
    case 0: c.ground_point(a[0], a[1]); break;
    case 1: c.ground_point_checked(a[0], a[1]); break;
    case 2: c.pixel(a[0], a[1]); break;
    case 3: c.pixel_checked(a[0], a[1]); break;
    case 4: c.height_of(a[0], a[1], a[2], a[3]); break;
    case 5: c.residual_x(a[0], a[1], a[2]); c.residual_y(a[0], a[1], a[2]); break;
    case 6:
      c.sees_ground(a[0], a[1]);
      c.horizon_y();
      c.horizon_y(a[0]);
      c.alpha();
      c.beta();
      break;
    case 7: {
      double Xw = 0, Yw = 0;
      c.ground_points({&a[0], 1}, {&a[1], 1}, {&Xw, 1}, {&Yw, 1}, 1);
      check_element(a[0], a[1], Xw, Yw,
                    [&](double x, double y) { return c.ground_point_checked(x, y); });
      break;
    }
    case 8: {
      double x = 0, y = 0;
      c.pixels({&a[0], 1}, {&a[1], 1}, {&x, 1}, {&y, 1}, 1);
      check_element(a[0], a[1], x, y,
                    [&](double Xw, double Yw) { return c.pixel_checked(Xw, Yw); });
      break;
    }
    case 9: {
      groundcam::SearchOptions o;
      o.samples = in.byte() % 24;  // small grids: the search stays fast
      o.tolerance = a[1];
      try {
        c.search_x(a[0], o);
        c.search_y(a[0], o);
      } catch (const std::invalid_argument&) {
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::Input in(data, size);
  try {
    run(in);
  } catch (const std::domain_error&) {
  } catch (const std::overflow_error&) {
  }
  return 0;
}
