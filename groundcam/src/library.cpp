// The library-level camera parameters, set once when the library is loaded.
#include "groundcam/groundcam.h"
#include "load_or_exit.h"

namespace groundcam {

// Definition order is initialization order: the instance first, then the
// copies in the order u0, v0, f, H, dx, dy, alpha, beta.
const Model model = groundcam_internal::load_model_or_exit("groundcam");
const double u0 = model.u0;
const double v0 = model.v0;
const double f = model.f;
const double H = model.H;
const double dx = model.dx;
const double dy = model.dy;
const double alpha = model.alpha;
const double beta = model.beta;

}  // namespace groundcam
