#include "routing/frame_ring.hpp"

#include <algorithm>

namespace plumora {

std::uint64_t frame_ring_capacity(std::uint32_t rate) noexcept {
    return std::max<std::uint64_t>(rate / 12, 2);
}

// A zero capacity would leave nowhere to put the newest frame; one frame is
// the least a ring can hold.
FrameRing::FrameRing(std::uint64_t max_len)
    : slots_(std::make_unique<std::atomic<std::uint64_t>[]>(std::max<std::uint64_t>(max_len, 1))),
      max_len_(std::max<std::uint64_t>(max_len, 1)) {}

std::uint64_t FrameRing::priming_threshold() const noexcept {
    return std::max<std::uint64_t>(max_len_ / 4, 1);
}

std::uint64_t FrameRing::first_two(RouteFrame& a, RouteFrame& b) noexcept {
    // A producer that laps the reader while it reads makes it look again;
    // each lap costs the producer a whole ring of pushes, so a few looks are
    // plenty, and after them the ring counts as empty for this frame.
    for (int look = 0; look < 4; ++look) {
        const std::uint64_t count = queued(written_.load(std::memory_order_acquire));
        if (count == 0) return 0;
        const std::uint64_t first = slots_[read_slot_].load(std::memory_order_relaxed);
        const std::uint64_t second =
            count > 1 ? slots_[slot(read_slot_, 1)].load(std::memory_order_relaxed) : first;
        // Pairs with the producer's fence: had either load seen a frame
        // written over ours, the claim below shows it.
        std::atomic_thread_fence(std::memory_order_acquire);
        const std::uint64_t claimed = claimed_.load(std::memory_order_relaxed);
        if (claimed - read_ <= max_len_) {
            a = unpack(first);
            b = unpack(second);
            return count;
        }
        skip_to(claimed - max_len_);
    }
    return 0;
}

}  // namespace plumora
