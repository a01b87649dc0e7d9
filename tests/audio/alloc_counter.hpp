#pragma once

// Counts heap allocations made on threads that asked for it. The test binary
// that includes this (once) interposes malloc and its relatives, so
// operator new, the standard containers and C libraries are all seen.

#include <cstddef>
#include <cstdlib>

namespace plumora::testing {

inline thread_local bool t_counting = false;
inline thread_local long t_allocations = 0;

// Counts the allocations of this thread while it lives.
class CountAllocations {
public:
    CountAllocations() : start_(t_allocations) { t_counting = true; }
    ~CountAllocations() { t_counting = false; }
    long count() const { return t_allocations - start_; }

private:
    long start_;
};

}  // namespace plumora::testing

extern "C" {
void* __libc_malloc(std::size_t) noexcept;
void* __libc_calloc(std::size_t, std::size_t) noexcept;
void* __libc_realloc(void*, std::size_t) noexcept;
void* __libc_memalign(std::size_t, std::size_t) noexcept;

inline void plumora_count_allocation() {
    if (plumora::testing::t_counting) {
        ++plumora::testing::t_allocations;
    }
}

void* malloc(std::size_t n) noexcept {
    plumora_count_allocation();
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) noexcept {
    plumora_count_allocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) noexcept {
    plumora_count_allocation();
    return __libc_realloc(p, n);
}
void* memalign(std::size_t alignment, std::size_t n) noexcept {
    plumora_count_allocation();
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) noexcept {
    plumora_count_allocation();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) noexcept {
    plumora_count_allocation();
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr) {
        return 12;  // ENOMEM
    }
    *out = p;
    return 0;
}
}
