// Where the programs' output files go. Every output is written to a new file
// beside its target and renamed over it, so the file that gets replaced has to
// be found first: a symbolic link is followed to the file it names, and
// anything that is not a regular file (a device, a FIFO, a socket, a folder)
// is refused, since renaming over it would put a regular file in its place.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace apps {

// What a file that is not a regular file is, in a few words.
inline std::string not_a_regular_file(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

// The file that writing `target` replaces: `target` itself, or, when it is a
// symbolic link, the file the chain of links ends at (a link to a file not
// there yet names the file to create). Throws std::runtime_error with the
// reason in a few words when that file exists and is not a regular file, or
// when the links go round in a circle.
inline std::string output_target(const std::string& target) {
  namespace fs = std::filesystem;
  fs::path p = target;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return p.string();  // a new file
      // Not reachable (a missing folder, no permission): the write says why.
      return p.string();
    }
    if (!S_ISLNK(st.st_mode)) {
      if (!S_ISREG(st.st_mode)) throw std::runtime_error(not_a_regular_file(st.st_mode));
      return p.string();
    }
    if (hops >= 40) throw std::runtime_error("its symbolic links go round in a circle");
    std::error_code ec;
    const fs::path next = fs::read_symlink(p, ec);
    if (ec) throw std::runtime_error("its symbolic link cannot be read (" + ec.message() + ")");
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
}

}  // namespace apps
