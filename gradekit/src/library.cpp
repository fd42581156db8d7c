// The library-level values, set once when the library is loaded. groundcam,
// which this library links, is loaded and initialised first.
#include "gradekit/gradekit.h"
#include "load_or_exit.h"

namespace gradekit {

const Model model = groundcam_internal::load_model_or_exit("gradekit");
const double alpha = model.alpha;
const double beta = model.beta;

}  // namespace gradekit
