// Columns on 2 MiB pages: a mapping of their own, aligned (see the header).
#include "groundcam/column_memory.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace groundcam {
namespace {

constexpr std::size_t kHuge = std::size_t{1} << 21;
// Below this a block comes from operator new: a mapping of its own would
// cost more than the few page faults it saves.
constexpr std::size_t kMapped = 2 * kHuge;

// The mapping's length: a whole number of 2 MiB pages.
std::size_t mapped_length(std::size_t bytes) { return (bytes + kHuge - 1) & ~(kHuge - 1); }

}  // namespace

void* allocate_column(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kMapped) {
    if (bytes > static_cast<std::size_t>(-1) - 2 * kHuge) throw std::bad_alloc();
    const std::size_t length = mapped_length(bytes);
    // Mapped 2 MiB longer, then the part before the first 2 MiB boundary
    // and the rest after the column unmapped.
    void* const m = ::mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t start = (at + kHuge - 1) & ~(std::uintptr_t{kHuge} - 1);
    if (start > at) ::munmap(m, start - at);
    const std::uintptr_t tail = at + length + kHuge - (start + length);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(start + length), tail);
    void* const p = reinterpret_cast<void*>(start);
    ::madvise(p, length, MADV_HUGEPAGE);  // advice: without it, small pages
    return p;
  }
#endif
  return ::operator new(bytes);
}

void free_column(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kMapped) {
    ::munmap(p, mapped_length(bytes));
    return;
  }
#endif
  ::operator delete(p);
}

}  // namespace groundcam
