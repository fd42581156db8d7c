// Every numeric operation of both libraries on arbitrary doubles: a result
// or one of the documented exceptions (std::domain_error for a division by
// zero or a value that cannot become an integer, std::overflow_error for a
// square beyond the double range), nothing else.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz_input.h"
#include "gradekit/gradekit.h"
#include "groundcam/groundcam.h"

namespace {

void run(fuzzing::Input& in) {
  const std::uint8_t op = in.byte() % 8;
  double a[6];
  for (double& v : a) v = in.number();
  switch (op) {
    case 0: groundcam::calc_distance(a[0], a[1], a[2], a[3]); break;
    case 1: groundcam::calc_distance2(a[0], a[1], a[2], a[3]); break;
    case 2: groundcam::calc_height(a[0], a[1], a[2], a[3], a[4], a[5]); break;
    case 3: groundcam::equations_xto0(a[0], a[1], a[2]); break;
    case 4: groundcam::equations_yto0(a[0], a[1], a[2]); break;
    case 5: gradekit::get_k(a[0], a[1], a[2], a[3]); break;
    case 6: gradekit::get_k2(a[0], a[1], a[2], a[3]); break;
    case 7: gradekit::get_b(a[0], a[1], a[2]); break;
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
