// groundcam-calibrate: see calibrate.h, program.h and --help.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "apps/command_line.h"
#include "apps/exit_status.h"
#include "apps/module.h"
#include "calibrate.h"
#include "program.h"

// Settles usage errors and --help itself, so that neither loads the run module; for a usable
// command line it drops the parsed options and hands the untouched argc and argv to that module.
int main(int argc, char** argv) {
  using namespace calibrate;
  Options o;
  try {
    o = parse_options(std::vector<std::string_view>(argv + 1, argv + argc));
  } catch (const apps::UsageError& e) {
    // Qualified, since calibrate::kUsage, the usage text, is in scope as well.
    return apps::fail(kProgram, apps::kUsage,
                      std::string(e.what()) + "; see '" + kProgram + " --help'");
  }
  if (o.help) {
    std::cout << help_text() << std::flush;
    return apps::kDone;
  }
  return apps::run_module(kProgram, kRunModule, kRunEntry, argc, argv);
}
