// The new files the programs write their outputs to before renaming them
// over their targets, and their removal however the program ends.
#pragma once

#include <functional>
#include <string>

namespace apps {

// Ends a write that hits a file size limit with an error (EFBIG) instead of
// the signal SIGXFSZ, so that a limit is reported like a full disk; and
// makes SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE remove every
// TemporaryFile still open before the program ends by them as it would
// have. Called once at the start of main.
void prepare_for_temporary_files();

// A new, empty file in the folder of `target` (the file to be replaced,
// links already followed), named ".NAME.XXXXXX" plus `extension`
// (the one the user named: encoders choose the format by it), with the
// permissions of the
// target (those a new file gets when there is none). It is removed when the
// object goes, or at one of the signals above, unless it has been renamed
// over the target by commit(). Throws std::runtime_error with the reason
// when it cannot be created.
class TemporaryFile {
 public:
  TemporaryFile(const std::string& target, const std::string& extension);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& path() const { return path_; }
  // Flushes the file to disk and renames it over `target`; on failure
  // removes it and returns the reason (empty on success).
  std::string commit(const std::string& target);
  // Removes the file now.
  void discard();

 private:
  std::string path_;
  int slot_ = -1;  // where the signal handler finds the name
};

// Writes `text` to `path` so that the file is either the old one or the
// whole new one: a TemporaryFile beside it, flushed to disk, given to
// check(temporary path) when a check is given, then renamed over it. A
// symbolic link is followed (the file it names is replaced); a target that
// is a device, a FIFO, a socket or a folder is refused. A new file gets the
// permissions that the umask leaves of 0666, a replaced one keeps its own.
// Throws std::runtime_error "cannot write WHAT 'PATH': reason" (`what`
// names the file's role, "the calibration"), or what check throws; the
// temporary file is removed then.
void write_file_atomically(const std::string& path, const std::string& text,
                           const std::function<void(const std::string&)>& check = {},
                           const std::string& what = {});

}  // namespace apps
