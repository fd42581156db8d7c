// groundcam-calibrate: see calibrate.h and --help.
#include <iostream>
#include <string_view>
#include <vector>

#include "calibrate.h"

int main(int argc, char** argv) {
  // Skips the program name; the views point into argv, which outlives the call.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return calibrate::run(args, std::cout, std::cerr);
}
