// groundcam-calibrate: see calibrate.h and --help.
#include <signal.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "calibrate.h"

int main(int argc, char** argv) {
  // A write past a file size limit fails (EFBIG) and is reported, as on a
  // full disk, instead of ending the program.
  signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return calibrate::run(args, std::cout, std::cerr);
}
