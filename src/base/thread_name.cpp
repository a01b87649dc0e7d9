/*
 * Sets the calling thread's name through pthreads and ignores any failure.
 */
#include "base/thread_name.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>

namespace plumora {

void name_this_thread(std::string_view name) noexcept {
    std::array<char, 16> text{};
    // The zero-filled buffer keeps its last byte as the terminator.
    std::copy_n(name.begin(), std::min(name.size(), text.size() - 1), text.begin());
    (void)pthread_setname_np(pthread_self(), text.data());
}

}  // namespace plumora
