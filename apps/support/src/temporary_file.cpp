#include "apps/temporary_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "apps/output_file.h"

namespace apps {
namespace {

// The names of the open temporary files, for the signal handler: fixed
// buffers, since a handler may not allocate. A slot is in use while its
// flag is set; the name is written before the flag.
constexpr int kSlots = 8;
constexpr std::size_t kNameBytes = 4096;
char names[kSlots][kNameBytes];
std::atomic<bool> used[kSlots];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

extern "C" void remove_and_end(int sig) {
  for (int i = 0; i < kSlots; ++i) {
    if (used[i].load()) unlink(names[i]);
  }
  // The default action, as if the handler had never been there.
  signal(sig, SIG_DFL);
  raise(sig);
}

int take_slot(const std::string& name) {
  if (name.size() >= kNameBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (!used[i].load()) {
      std::memcpy(names[i], name.c_str(), name.size() + 1);
      used[i].store(true);
      return i;
    }
  }
  return -1;
}

void free_slot(int& slot) {
  if (slot >= 0) used[slot].store(false);
  slot = -1;
}

}  // namespace

void prepare_for_temporary_files() {
  signal(SIGXFSZ, SIG_IGN);
  for (const int sig : kSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // ignored by whoever started us: stays so
    struct sigaction act {};
    act.sa_handler = remove_and_end;
    sigemptyset(&act.sa_mask);
    for (const int s : kSignals) sigaddset(&act.sa_mask, s);
    sigaction(sig, &act, nullptr);
  }
}

TemporaryFile::TemporaryFile(const std::string& target, const std::string& ext) {
  namespace fs = std::filesystem;
  const fs::path t = target;
  const fs::path folder = t.parent_path().empty() ? fs::path(".") : t.parent_path();
  std::string leaf = ".";
  leaf.append(t.stem().string()).append(".XXXXXX").append(ext);
  std::string name = (folder / leaf).string();
  // Blocked while the name is not yet where the handler looks for it.
  sigset_t block, old;
  sigemptyset(&block);
  for (const int s : kSignals) sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, &old);
  const int fd = mkostemps(name.data(), static_cast<int>(ext.size()), O_CLOEXEC);
  const int err = errno;
  if (fd >= 0) {
    // The permissions of the file it will replace, or those a new file gets.
    struct stat old {};
    mode_t mode = 0;
    if (stat(target.c_str(), &old) == 0) {
      mode = old.st_mode & 07777;
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    close(fd);
    path_ = name;
    slot_ = take_slot(path_);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (fd < 0) {
    throw std::runtime_error("cannot create a file in '" + folder.string() + "' (" +
                             std::strerror(err) + ")");
  }
}

TemporaryFile::~TemporaryFile() { discard(); }

void TemporaryFile::discard() {
  if (path_.empty()) return;
  unlink(path_.c_str());
  free_slot(slot_);
  path_.clear();
}

std::string TemporaryFile::commit(const std::string& target) {
  // On disk before it takes the old file's place: a crash leaves one or
  // the other, never an empty file under the target's name.
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    const std::string why = std::string("cannot flush it to disk (") + std::strerror(errno) + ")";
    if (fd >= 0) close(fd);
    discard();
    return why;
  }
  close(fd);
  if (rename(path_.c_str(), target.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    discard();
    return why;
  }
  free_slot(slot_);
  path_.clear();
  return {};
}

namespace {

[[noreturn]] void write_failure(const std::string& role, const std::string& path,
                                const std::string& what, int err) {
  throw std::runtime_error("cannot write " + (role.empty() ? role : role + " ") + "'" + path +
                           "': " + what +
                           (err != 0 ? std::string(" (") + std::strerror(err) + ")" : ""));
}

}  // namespace

void write_file_atomically(const std::string& path, const std::string& text,
                           const std::function<void(const std::string&)>& check,
                           const std::string& role) {
  // The file replaced: a link's own file; a device, FIFO or folder refused.
  std::string real;
  try {
    real = output_target(path);
  } catch (const std::exception& e) {
    write_failure(role, path, e.what(), 0);
  }
  std::optional<TemporaryFile> temp;
  try {
    temp.emplace(real, "");
  } catch (const std::exception& e) {
    write_failure(role, path, e.what(), 0);
  }
  const int fd = open(temp->path().c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) write_failure(role, path, "cannot open its temporary file", errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      write_failure(role, path, "writing failed", err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) write_failure(role, path, "closing failed", errno);
  if (check) check(temp->path());
  const std::string why = temp->commit(real);
  if (!why.empty()) write_failure(role, path, "cannot move the new file into place: " + why, 0);
}

}  // namespace apps
