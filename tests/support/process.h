// Runs a real program the way a user does and captures what it says.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct Outcome {
  int status = -1;     // exit status, or -1 when killed by a signal
  int signal = 0;      // the signal that ended it, 0 when it exited
  std::string out;     // standard output
  std::string err;     // standard error
  bool timed_out = false;  // killed (SIGKILL) for outliving its time limit
};

// Runs argv[0] (a path) with argv, the current environment changed by `env`
// (a value of std::nullopt removes the variable), standard input from
// /dev/null, and waits for it to end. With a time limit, a program still
// running when it is up is killed and reported as timed out: a hang then
// fails its test instead of stopping the whole run.
Outcome run(const std::vector<std::string>& argv,
            const std::map<std::string, std::optional<std::string>>& env = {},
            std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// A program running beside the test. Its standard input is /dev/null, its
// standard output and error go to the files `out` and `err`; `pass_fd`, when
// given, is passed to it as descriptor 3. It is killed if still running when
// the object goes (SIGTERM, then SIGKILL).
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::string& out, const std::string& err, int pass_fd = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  bool running();
  // Waits for the end; the exit status, or -1 when a signal ended it.
  int wait();
  // The signal that ended it, 0 when it exited (after wait()).
  int signal() const { return signal_; }

 private:
  void record(int status);
  int pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  int signal_ = 0;
};

// The lines of a text, without their line ends.
std::vector<std::string> lines(const std::string& text);

}  // namespace testing_support
