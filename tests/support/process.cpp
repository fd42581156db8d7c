/*
 * Starts programs with posix_spawn and reports how they ended, in two ways. run() blocks until the
 * program is over: drain() collects its two output streams from pipes, then the process is reaped,
 * with one optional deadline across both stages. Child leaves the program running with its output
 * going to files; running() and wait() both reap it through record(), and the destructor ends it
 * if need be. Both lay the given variables over this process's environment. argv must start with
 * the program's path, since posix_spawn does not search PATH.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace testing_support {
namespace {

// Reads both pipes to their ends. Past the deadline, if there is one, the
// child is killed, which closes its ends of the pipes.
void drain(int fd_out, int fd_err, std::string& out, std::string& err, pid_t pid,
           std::optional<std::chrono::steady_clock::time_point> deadline,
           bool& timed_out) {
  pollfd fds[2] = {{fd_out, POLLIN, 0}, {fd_err, POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    int wait_ms = -1;
    // Once the child has been killed the deadline no longer counts: the wait is unlimited and the
    // loop reads what is left in the pipes.
    if (deadline && !timed_out) {
      // Rounded up, so that 0.4 ms left waits 1 ms; rounded down it would be 0, taken as expired
      // too early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(pid, SIGKILL);
        timed_out = true;
      } else {
        wait_ms = static_cast<int>(left.count());
      }
    }
    // Waiting on both pipes together keeps the child from blocking on one full pipe while only the
    // other is read.
    const int ready = poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    // The wait ran out; the next turn finds no time left and kills the child.
    if (ready == 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not only POLLIN: a closed pipe may report just POLLHUP, and the
      // read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors. The closed number would otherwise be reported at once
        // on every turn.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

Outcome run(const std::vector<std::string>& argv,
            const std::map<std::string, std::optional<std::string>>& env,
            std::optional<std::chrono::milliseconds> time_limit) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto name = entry.substr(0, entry.find('='));
    // A variable named in env is left out here and added below only if it has a value, so nullopt
    // removes it from the child's environment.
    if (env.count(name) == 0) env_text.push_back(entry);
  }
  for (const auto& [name, value] : env) {
    if (value) env_text.push_back(name + "=" + *value);
  }
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The pointers are taken only now that env_text is complete; growing it could move the strings
  // and leave them dangling.
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe ends out of started programs, except for the copies that dup2
  // makes as 1 and 2. A stray write end elsewhere would hold back the end of file.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(),
                             envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must go before drain(), or the pipes would never reach their end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // posix_spawn returns its error number rather than setting errno, hence strerror(rc).
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " +
                             std::strerror(rc));
  }
  Outcome o;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (time_limit) deadline = std::chrono::steady_clock::now() + *time_limit;
  drain(out_pipe[0], err_pipe[0], o.out, o.err, pid, deadline, o.timed_out);
  int wstatus = 0;
  bool reaped = false;
  // A program may close its output and still run on: the limit holds there too.
  while (deadline && !o.timed_out && !reaped) {
    // waitpid has no time limit of its own, so the child is polled every 10 ms until the deadline.
    const pid_t r = waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) {
      reaped = true;
    } else if (std::chrono::steady_clock::now() >= *deadline) {
      kill(pid, SIGKILL);
      o.timed_out = true;
    } else {
      usleep(10000);
    }
  }
  while (!reaped) {
    // Reaps a child that had no limit or was just killed; an interrupted wait is repeated.
    if (waitpid(pid, &wstatus, 0) == pid || errno != EINTR) reaped = true;
  }
  if (WIFEXITED(wstatus)) {
    o.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    o.signal = WTERMSIG(wstatus);
  }
  return o;
}

// Output goes to files, so the program can run on without anyone emptying a pipe. A pass_fd of 0
// or more becomes descriptor 3 in the child.
Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& out, const std::string& err, int pass_fd) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (env.count(entry.substr(0, entry.find('='))) == 0) env_text.push_back(entry);
  }
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // A failed start marks the test as failed instead of throwing; with -1 here, running() is
    // false, wait() returns at once and the destructor does nothing.
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    return;
  }
  pid_ = pid;
}

// Asks with SIGTERM first and gives the program about a second, 50 times 20 ms, before SIGKILL.
// The closing wait() reaps it, or returns at once if running() already has.
Child::~Child() {
  if (pid_ <= 0 || !running()) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 50 && running(); ++i) usleep(20000);
  if (running()) kill(pid_, SIGKILL);
  wait();
}

// Also reaps: an ended child can be waited for only once, so its status has to be recorded here
// for a later wait().
bool Child::running() {
  if (exited_ || pid_ <= 0) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) record(status);
  return !exited_;
}

int Child::wait() {
  while (!exited_ && pid_ > 0) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, 0);
    if (r == pid_) record(status);
    if (r < 0 && errno != EINTR) break;
  }
  return status_;
}

// An end by signal 9 gives status_ -1 and signal_ 9; a normal exit with 2 gives 2 and 0.
void Child::record(int status) {
  exited_ = true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// A final line break starts no further line: "a\n\nb\n" gives "a", "" and "b", and an empty text
// gives nothing.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

}  // namespace testing_support
