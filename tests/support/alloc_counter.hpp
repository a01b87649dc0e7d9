#pragma once

// Counts the heap allocations made by the current thread while a
// CountAllocations scope is open. A binary that links plumora_alloc_counter
// has operator new replaced and, outside the sanitizer builds (whose own
// allocator rules it out), malloc and its relatives interposed too, so that
// the standard containers and C libraries are seen as well.

#include <cstddef>

namespace plumora::testing {

// Counting is per thread: the allocations of other threads are not seen.
void begin_counting_allocations();
void end_counting_allocations();
std::size_t allocations_counted();

class CountAllocations {
  public:
    CountAllocations() { begin_counting_allocations(); }
    ~CountAllocations() { end_counting_allocations(); }
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;
    std::size_t count() const { return allocations_counted(); }
};

}  // namespace plumora::testing
