// Library load: build the camera parameter provider, or end the process with
// one clear line. A library whose camera parameters cannot be read must not
// run on invented values, and an exception escaping a static initializer
// would only abort without saying why.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "model/model.h"

namespace groundcam_internal {

// Exit status of a process whose camera parameters could not be loaded
// (EX_CONFIG: a configuration error).
inline constexpr int kLoadFailureStatus = 78;

inline Model load_model_or_exit(const char* library) noexcept {
  try {
    return Model();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: cannot load the camera parameters: %s\n",
                 library, e.what());
  } catch (...) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: cannot load the camera parameters\n", library);
  }
  std::fflush(stderr);
  // Static initializers of other libraries may be half done: leave at once.
  std::_Exit(kLoadFailureStatus);
}

}  // namespace groundcam_internal
