#pragma once

// The lock of the route sink list. The mixer takes it once per frame and only
// ever tries it, so trying (a bounded number of looks) and releasing are plain
// atomic operations with no call into the thread library. The one blocking
// taker (the routing thread swapping the list, or a test) waits by yielding:
// the mixer keeps it for a fraction of a microsecond.

#include <atomic>
#include <thread>

namespace plumora {

class AudioMutex {
  public:
    AudioMutex() = default;
    AudioMutex(const AudioMutex&) = delete;
    AudioMutex& operator=(const AudioMutex&) = delete;

    // Gives up only when the lock stays busy for a few looks: its holders
    // let go after a moment's work, so a lock found busy is nearly always
    // free a moment later, and giving up at the first look would cost the
    // frame for nothing. A holder that was preempted keeps it busy past the
    // looks, and then the frame is lost.
    bool try_lock() noexcept {
        for (int look = 0; look < kLooks; ++look) {
            // Looking first keeps a busy lock's cache line shared.
            if (!locked_.load(std::memory_order_relaxed) &&
                !locked_.exchange(true, std::memory_order_acquire)) {
                return true;
            }
            relax();
        }
        return false;
    }

    void lock() noexcept {
        while (!try_lock()) {
            std::this_thread::yield();
        }
    }

    void unlock() noexcept { locked_.store(false, std::memory_order_release); }

  private:
    static constexpr int kLooks = 64;

    static void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::atomic<bool> locked_{false};
};

}  // namespace plumora
