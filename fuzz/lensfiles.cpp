// Arbitrary bytes as another tool's calibration file, given to every
// reader and to the format detection: intrinsics a Camera takes or the
// documented one-line std::runtime_error, nothing else (no crash, no hang
// in a parser); and whatever reads is exported to OpenCV's and ROS's
// formats and reads back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "groundcam/camera.h"
#include "groundcam/lensfiles.h"

namespace {

namespace lf = groundcam::lensfiles;

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a == 0 && b == 0); }

bool same(const groundcam::Intrinsics& a, const groundcam::Intrinsics& b) {
  return a.model == b.model && a.width == b.width && a.height == b.height &&
         same(a.u0, b.u0) && same(a.v0, b.v0) && same(a.f / a.dx, b.f / b.dx) &&
         same(a.f / a.dy, b.f / b.dy) && same(a.k1, b.k1) && same(a.k2, b.k2) &&
         same(a.p1, b.p1) && same(a.p2, b.p2) && same(a.k3, b.k3) && same(a.k4, b.k4) &&
         same(a.k5, b.k5) && same(a.k6, b.k6);
}

void one_line(const std::runtime_error& e) {
  if (std::strchr(e.what(), '\n') != nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    lf::detect_text(text, "fuzz");
  } catch (const std::runtime_error& e) {
    one_line(e);
  }
  for (const lf::Format f : {lf::Format::opencv, lf::Format::ros, lf::Format::kalibr,
                             lf::Format::colmap}) {
    for (const char* camera : {"", "cam1", "2", "fisheye"}) {
      lf::ReadOptions o;
      // The last pass asks for the fisheye (a file's model must agree), its
      // refusals naming the options as the programs do.
      if (std::string_view(camera) == "fisheye") {
        o.model = groundcam::LensModel::fisheye;
        o.model_option = "--model ";
        o.camera_option = "--camera ";
      } else {
        o.camera = camera;
      }
      groundcam::Intrinsics in{};
      try {
        in = lf::read_text(f, text, "fuzz", o);
      } catch (const std::runtime_error& e) {
        one_line(e);
        continue;
      }
      groundcam::Camera::from_pose(in, {2, 0.7, 0.3});  // must not throw
      const groundcam::Intrinsics a = lf::read_text(lf::Format::opencv, lf::opencv_text(in), "o");
      const groundcam::Intrinsics b = lf::read_text(lf::Format::ros, lf::ros_text(in), "r");
      if (!same(a, in) || !same(b, in)) std::abort();
    }
  }
  return 0;
}
