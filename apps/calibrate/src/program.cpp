// The entry of groundcam-calibrate's run module.
#include <string_view>
#include <vector>

#include "apps/temporary_file.h"
#include "calibrate.h"

extern "C" __attribute__((visibility("default"))) int groundcam_calibrate_main(int argc,
                                                                            char** argv) {
  // Here, where the outputs are written: a write past a file size limit
  // fails (EFBIG) and is reported, as on a full disk; a signal removes the
  // temporary files of outputs not done.
  apps::prepare_for_temporary_files();
  return calibrate::run(std::vector<std::string_view>(argv + 1, argv + argc));
}
