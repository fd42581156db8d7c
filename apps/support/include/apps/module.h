// The heavy part of a program (what needs the image library: pictures,
// windows, video) lives in a module loaded once the command line is read,
// so that --help, a usage error and every run without a picture start at
// once. The modules are installed in lib/groundcam/ beside bin/, in the
// build tree as in an installed one.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace apps {

// A module that cannot be loaded: the installation is broken (kBroken).
// what() is "cannot load 'PATH': why; reinstall the program".
class ModuleMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The folder of the running program's modules.
std::string module_folder();

// Loads `module` (a file name in module_folder()) and returns what its
// function `entry`, int entry(int argc, char** argv), returns for these
// arguments. When the module cannot be loaded or has no such function,
// writes "PROGRAM: cannot load 'PATH': why; reinstall the program" and
// returns kBroken.
// The function `function` of `module` (a file name in module_folder()),
// loaded on the first call; later calls find it loaded. The module is never
// closed: its static objects and the libraries it loaded live until the
// process ends. Throws ModuleMissing when it cannot be loaded or has no
// such function.
void* module_function(const char* module, const char* function);

int run_module(std::string_view program, const char* module, const char* entry, int argc,
               char** argv);

}  // namespace apps
