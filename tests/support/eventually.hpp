#pragma once

// Waiting for a condition that another thread, process or server brings
// about. The limit only ends a test that is truly stuck: a loaded machine may
// take many times longer than an idle one, and a test waits for the condition,
// never for an amount of time.

#include <chrono>
#include <thread>

namespace plumora::testing {

inline constexpr std::chrono::seconds kStuckAfter{60};

// True as soon as `done()` is; false when it still is not after `limit`.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = kStuckAfter) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace plumora::testing
