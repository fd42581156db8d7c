// Ground to pixel, and object height.
#include <stdexcept>

#include "chain.h"
#include "groundcam/groundcam.h"

namespace groundcam {

std::pair<std::int64_t, std::int64_t> calc_distance2(double, double, double,
                                                     double) {
  throw std::logic_error("calc_distance2: not built yet");
}

double calc_height(double, double, double, double, double, double) {
  throw std::logic_error("calc_height: not built yet");
}

}  // namespace groundcam
