#pragma once

// Lets an output stream rest while its source has nothing for it (the sound
// system then asks it for nothing, and its thread sleeps), and wakes it the
// moment the source has something again. Three parties, each on its own
// thread:
// - the stream's data callback says that the buffer it just filled is
//   silence only because its source is empty (quiet);
// - the device layer that runs that callback rests the stream once such
//   buffers have played out (rest_unless_woken), and attaches the hook that
//   starts it again;
// - a producer (itself an audio callback) wakes it when it gives the source
//   something: wait-free, no allocation, and the hook runs only on the one
//   wake that finds the stream resting.

#include <atomic>
#include <cstdint>

namespace plumora {

class StreamRest {
  public:
    // Called on the producer's thread; must not block.
    using Hook = void (*)(void* owner) noexcept;

    // Producer: the source has something to play.
    void wake() noexcept {
        wakes_.fetch_add(1);
        if (resting_.load() && resting_.exchange(false)) {
            if (Hook hook = hook_.load(std::memory_order_acquire))
                hook(owner_.load(std::memory_order_acquire));
        }
    }

    // Data callback: the buffer being filled holds nothing from the source.
    void quiet() noexcept { quiet_.store(true, std::memory_order_relaxed); }

    // Device layer, on the callback's thread. How often wake() was called so
    // far: read before a callback runs, it tells whether a wake came after
    // the callback looked at its source.
    std::uint64_t wakes() const noexcept { return wakes_.load(); }
    // Whether the callback said quiet() since the last look.
    bool take_quiet() noexcept { return quiet_.exchange(false, std::memory_order_relaxed); }
    // Rests the stream unless a wake came after `seen`; true when it rests,
    // and then the hook runs on the next wake.
    bool rest_unless_woken(std::uint64_t seen) noexcept {
        resting_.store(true);
        if (wakes_.load() == seen) return true;
        resting_.store(false);
        return false;
    }
    // The layer wakes the stream itself (it was stopped and started again).
    void stop_resting() noexcept { resting_.store(false); }
    // Set before the stream starts and cleared (null) before it goes; the
    // producer of a stream that is gone no longer wakes it.
    void attach(Hook hook, void* owner) noexcept {
        owner_.store(owner, std::memory_order_release);
        hook_.store(hook, std::memory_order_release);
    }

  private:
    std::atomic<std::uint64_t> wakes_{0};
    std::atomic<bool> resting_{false};
    std::atomic<bool> quiet_{false};
    std::atomic<Hook> hook_{nullptr};
    std::atomic<void*> owner_{nullptr};
};

}  // namespace plumora
