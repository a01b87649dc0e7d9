#include "frames/frame_ring.hpp"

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

}  // namespace plumora
