// The new files zoneview writes its outputs to before renaming them over
// their targets, and their removal however the program ends.
#pragma once

#include <string>

namespace zoneview {

// Ends a write that hits a file size limit with an error (EFBIG) instead of
// the signal SIGXFSZ, so that a limit is reported like a full disk; and
// makes SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE remove every
// TemporaryFile still open before the program ends by them as it would
// have. Called once at the start of main.
void prepare_for_temporary_files();

// A new, empty file in the folder of `target` (the file to be replaced,
// links already followed), named ".NAME.zoneview-XXXXXX" plus `extension`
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
  // Renames the file over `target`; on failure removes it and returns the
  // reason (empty on success).
  std::string commit(const std::string& target);
  // Removes the file now.
  void discard();

 private:
  std::string path_;
  int slot_ = -1;  // where the signal handler finds the name
};

}  // namespace zoneview
