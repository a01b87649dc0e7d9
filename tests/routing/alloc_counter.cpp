/*
 * Replaces the global operator new and delete so every allocation goes through malloc and free.
 * Allocations are counted only on the calling thread, between begin_counting_allocations and
 * end_counting_allocations. The flag and the count are thread_local, so other threads never add to
 * a test's count.
 */
#include "alloc_counter.hpp"

#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
thread_local std::size_t counted = 0;

}  // namespace

namespace plumora::testing {

void begin_counting_allocations() {
    counted = 0;
    counting = true;
}
void end_counting_allocations() { counting = false; }
std::size_t allocations_counted() { return counted; }

}  // namespace plumora::testing

namespace {

void* allocate(std::size_t size) noexcept {
    if (counting) ++counted;
    // A zero-size request asks malloc for one byte, because malloc(0) may return null and operator
    // new would then throw.
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
