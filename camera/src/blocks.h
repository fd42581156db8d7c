// Contiguous blocks of a batch on threads, shared by the batches of the
// camera library and of the Python module. Not installed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace groundcam::detail {

// Small batches are not worth a thread: below this many elements per
// thread the start of a thread costs more than it saves.
constexpr std::size_t kPerThread = 16384;

// Runs body(begin, end) over [0, n) in contiguous blocks, one per thread,
// at least per_thread elements each.
template <class Body>
void in_blocks(std::size_t n, unsigned threads, const Body& body,
               std::size_t per_thread = kPerThread) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t useful = std::max<std::size_t>(1, n / per_thread);
  const std::size_t blocks = std::min<std::size_t>(threads, useful);
  if (blocks <= 1) {
    body(std::size_t{0}, n);
    return;
  }
  const std::size_t size = (n + blocks - 1) / blocks;
  std::vector<std::thread> workers;
  workers.reserve(blocks - 1);
  std::size_t begin = size;  // the calling thread takes the first block
  try {
    for (; begin < n; begin += size) {
      workers.emplace_back(body, begin, std::min(n, begin + size));
    }
  } catch (const std::system_error&) {
    // No more threads to be had: the calling thread does the rest.
    body(begin, n);
  }
  body(std::size_t{0}, std::min(n, size));
  for (std::thread& w : workers) w.join();
}

}  // namespace groundcam::detail
