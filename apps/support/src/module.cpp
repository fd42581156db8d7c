/*
 * Finds a shared library in a folder placed relative to the running executable, loads it and calls
 * a function in it by name. Loading failures travel as ModuleMissing up to run_module, which turns
 * them into an exit status.
 */
#include "apps/module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "apps/exit_status.h"

namespace apps {

std::string module_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link falls back to the current directory.
  const std::filesystem::path bin = ec ? std::filesystem::path(".") : exe.parent_path();
  return (bin / GROUNDCAM_MODULE_FOLDER).lexically_normal().string();
}

void* module_function(const char* module, const char* function) {
  const std::string path = module_folder() + "/" + module;
  // Its own symbols stay its own: nothing it links can take the place of
  // what the program already has.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so one call's result is kept.
    const char* why = dlerror();
    throw ModuleMissing("cannot load '" + path + "': " + (why ? why : "unknown reason") +
                        "; reinstall the program");
  }
  void* f = dlsym(handle, function);
  if (f == nullptr) {
    throw ModuleMissing("cannot load '" + path + "': it has no " + function +
                        "; reinstall the program");
  }
  // The handle is never closed, which keeps this pointer valid.
  return f;
}

int run_module(std::string_view program, const char* module, const char* entry, int argc,
               char** argv) {
  using Entry = int (*)(int, char**);
  Entry run = nullptr;
  try {
    run = reinterpret_cast<Entry>(module_function(module, entry));
  } catch (const ModuleMissing& e) {
    return fail(program, kBroken, e.what());
  }
  // Outside the try, so exceptions from the module itself are not reported as loading failures.
  return run(argc, argv);
}

}  // namespace apps
