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

// The lines of a text, without their line ends.
std::vector<std::string> lines(const std::string& text);

}  // namespace testing_support
