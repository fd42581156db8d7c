#include "apps/module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "apps/exit_status.h"

namespace apps {

std::string module_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path bin = ec ? std::filesystem::path(".") : exe.parent_path();
  return (bin / GROUNDCAM_MODULE_FOLDER).lexically_normal().string();
}

int run_module(std::string_view program, const char* module, const char* entry, int argc,
               char** argv) {
  const std::string path = module_folder() + "/" + module;
  // Its own symbols stay its own: nothing it links can take the place of
  // what the program already has.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return fail(program, kBroken,
                "cannot load '" + path + "': " + (why ? why : "unknown reason") +
                    "; reinstall the program");
  }
  using Entry = int (*)(int, char**);
  const auto run = reinterpret_cast<Entry>(dlsym(handle, entry));
  if (run == nullptr) {
    return fail(program, kBroken,
                "cannot load '" + path + "': it has no " + entry + "; reinstall the program");
  }
  // Not closed: its static objects and the libraries it loaded live until
  // the process ends.
  return run(argc, argv);
}

}  // namespace apps
