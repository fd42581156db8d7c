// A FIFO that a writer beside the test fills once: the first reader to open
// it gets the text and then the end of the file; nobody writes it again, so
// a second reader waits for a writer that never comes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace testing_support {

class OneShotFifo {
 public:
  OneShotFifo(std::string path, std::string text)
      : path_(std::move(path)), text_(std::move(text)) {
    if (mkfifo(path_.c_str(), 0600) != 0) {
      throw std::runtime_error("mkfifo " + path_ + " failed");
    }
    writer_ = std::thread([this] { write_once(); });
  }
  ~OneShotFifo() {
    stop_ = true;
    writer_.join();
    unlink(path_.c_str());
  }
  OneShotFifo(const OneShotFifo&) = delete;
  OneShotFifo& operator=(const OneShotFifo&) = delete;

  const std::string& path() const { return path_; }

 private:
  // Opening for writing without blocking fails until a reader has the FIFO
  // open; keep trying until one comes or the test is done.
  void write_once() {
    // A reader that goes away early gives EPIPE here, not a SIGPIPE that
    // would end the test.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    while (!stop_) {
      const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      fcntl(fd, F_SETFL, 0);  // blocking writes from here on
      for (std::size_t done = 0; done < text_.size();) {
        const ssize_t n = ::write(fd, text_.data() + done, text_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      close(fd);
      return;
    }
  }

  std::string path_;
  std::string text_;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

}  // namespace testing_support
