// Memory for whole columns of a table (10^6 values and more), on huge pages
// where the system offers them.
//
// Why: a column's first touch costs a page fault per page, and on a
// virtual machine a fault of a 4 KiB page costs tens of microseconds: a
// fresh column of 10^6 doubles on 4 KiB pages can take longer than the
// arithmetic that fills it. The allocator's own memory for such a column
// starts anywhere within a 2 MiB page, so even advised to use huge pages
// (madvise), its first and last 2 MiB stay on small ones. A column here is
// its own mapping, aligned to 2 MiB and a whole number of 2 MiB pages long:
// every page of it can be a huge one (a fault of 2 MiB, zeroed at memory
// speed). Smaller blocks come from operator new as usual.
//
// Thread-safe: no state beyond the system's. Throws std::bad_alloc when
// the memory cannot be had.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "groundcam/track_export.h"

namespace groundcam {

// At least `bytes` bytes, aligned for any type; freed by free_column with
// the same `bytes`.
GROUNDCAM_TRACK_EXPORT void* allocate_column(std::size_t bytes);
GROUNDCAM_TRACK_EXPORT void free_column(void* p, std::size_t bytes) noexcept;

// A std::allocator that takes its blocks from allocate_column.
template <class T>
struct ColumnAllocator {
  using value_type = T;
  ColumnAllocator() = default;
  template <class U>
  ColumnAllocator(const ColumnAllocator<U>&) noexcept {}  // NOLINT: converting, as allocators are
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_column(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { free_column(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const ColumnAllocator<U>&) const noexcept {
    return true;
  }
};

// A column of a table.
template <class T>
using Column = std::vector<T, ColumnAllocator<T>>;

}  // namespace groundcam
