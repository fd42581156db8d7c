// The one way work runs on threads: blocks of a batch or of a search,
// shared by the camera library, the geo library and the Python module. Not
// installed.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace groundcam::detail {

// The threads "all of the machine's" means: the CPUs this process may run
// on (a container or taskset may allow fewer than the machine has, and more
// threads than CPUs only queue), else the hardware's count.
inline unsigned usable_threads() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

// Small batches are not worth a thread: below this many elements per
// thread the start of a thread costs more than it saves.
constexpr std::size_t kPerThread = 16384;

// body(b) for every block b in [0, blocks), on up to `workers` threads (the
// calling thread one of them), each taking the next block not yet taken, so
// that a thread whose blocks cost more does not hold up the others. Each
// block writes only its own part, read after all threads are joined. An
// error escaping a block is rethrown once all have ended, the first block's
// first. When no more threads can be had, those running take the rest.
template <class Body>
void run_blocks(std::size_t blocks, std::size_t workers, const Body& body) {
  if (blocks == 0) return;
  std::vector<std::exception_ptr> errors(blocks);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t b = next++; b < blocks; b = next++) {
      try {
        body(b);
      } catch (...) {
        errors[b] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  const std::size_t extra = std::min(std::max<std::size_t>(workers, 1), blocks) - 1;
  threads.reserve(extra);
  for (std::size_t w = 0; w < extra; ++w) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& th : threads) th.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

// Runs body(begin, end) over [0, n) in contiguous blocks, one per thread,
// at least per_thread elements each (threads 0: usable_threads()).
template <class Body>
void in_blocks(std::size_t n, unsigned threads, const Body& body,
               std::size_t per_thread = kPerThread) {
  const std::size_t useful = std::max<std::size_t>(1, n / per_thread);
  if (threads == 0 && useful > 1) threads = usable_threads();
  const std::size_t blocks = std::min<std::size_t>(threads, useful);
  if (blocks <= 1) {
    body(std::size_t{0}, n);
    return;
  }
  const std::size_t size = (n + blocks - 1) / blocks;
  run_blocks(blocks, blocks, [&](std::size_t b) {
    const std::size_t begin = b * size;
    if (begin < n) body(begin, std::min(n, begin + size));
  });
}

}  // namespace groundcam::detail
