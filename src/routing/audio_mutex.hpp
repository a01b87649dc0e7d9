#pragma once

// The lock of the sink list and of each ring. The audio threads take it once
// per frame and only ever try it, so trying and releasing are each a single
// atomic operation with no call into the thread library. The one blocking
// taker (the routing thread swapping the list, or a test) waits by yielding:
// a holder on an audio thread keeps it for a fraction of a microsecond.

#include <atomic>
#include <thread>

namespace plumora {

class AudioMutex {
  public:
    AudioMutex() = default;
    AudioMutex(const AudioMutex&) = delete;
    AudioMutex& operator=(const AudioMutex&) = delete;

    bool try_lock() noexcept {
        // Looking first keeps a busy lock's cache line shared.
        return !locked_.load(std::memory_order_relaxed) &&
               !locked_.exchange(true, std::memory_order_acquire);
    }

    void lock() noexcept {
        while (!try_lock()) {
            std::this_thread::yield();
        }
    }

    void unlock() noexcept { locked_.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> locked_{false};
};

}  // namespace plumora
