/*
 * Counts heap allocations per thread by replacing the global operator new and delete and, unless
 * an address sanitizer is detected, by defining malloc and its relatives to forward to the C
 * library's __libc_ entry points. Each entry point calls count_allocation, which bumps a
 * thread-local counter only between begin_counting_allocations and end_counting_allocations. When
 * malloc is interposed, operator new calls __libc_malloc directly, so one new counts once.
 */
#include "support/alloc_counter.hpp"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer supplies its own allocator, so interposing is turned off under both GCC's and
// Clang's detection macros.
#define PLUMORA_INTERPOSE_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLUMORA_INTERPOSE_MALLOC 0
#endif
#endif
#ifndef PLUMORA_INTERPOSE_MALLOC
#define PLUMORA_INTERPOSE_MALLOC 1
#endif

namespace {

// Thread-local, so allocations made on other threads never change this thread's count.
thread_local bool counting = false;
thread_local std::size_t counted = 0;

void count_allocation() {
    if (counting) ++counted;
}

}  // namespace

namespace plumora::testing {

// Resets before enabling, so each counting scope starts at zero.
void begin_counting_allocations() {
    counted = 0;
    counting = true;
}
void end_counting_allocations() { counting = false; }
std::size_t allocations_counted() { return counted; }

}  // namespace plumora::testing

#if PLUMORA_INTERPOSE_MALLOC

extern "C" {
void* __libc_malloc(std::size_t) noexcept;
void* __libc_calloc(std::size_t, std::size_t) noexcept;
void* __libc_realloc(void*, std::size_t) noexcept;
void* __libc_memalign(std::size_t, std::size_t) noexcept;

void* malloc(std::size_t n) noexcept {
    count_allocation();
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) noexcept {
    count_allocation();
    return __libc_calloc(n, size);
}
// Counted on every call, whatever the size or pointer.
void* realloc(void* p, std::size_t n) noexcept {
    count_allocation();
    return __libc_realloc(p, n);
}
void* memalign(std::size_t alignment, std::size_t n) noexcept {
    count_allocation();
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) noexcept {
    count_allocation();
    return __libc_memalign(alignment, n);
}
// On failure *out is left untouched and the error code is returned instead of being set in errno.
int posix_memalign(void** out, std::size_t alignment, std::size_t n) noexcept {
    count_allocation();
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
}

namespace {
// operator new below goes to the C library directly, so that one new is
// counted once and not again by the interposed malloc.
void* raw_allocate(std::size_t size) noexcept { return __libc_malloc(size); }
}  // namespace

#else

namespace {
void* raw_allocate(std::size_t size) noexcept { return std::malloc(size); }
}  // namespace

#endif

namespace {

// A zero-size request becomes one byte, so new still returns a usable non-null pointer.
void* allocate(std::size_t size) noexcept {
    count_allocation();
    return raw_allocate(size == 0 ? 1 : size);
}

}  // namespace

// The throwing forms turn a null from allocate into std::bad_alloc; the nothrow forms below pass
// the null through.
void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
// Frees with std::free, which matches both allocation paths above; freeing is not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
