#include "routing/frame_ring.hpp"

#include <algorithm>

namespace plumora {

std::uint64_t frame_ring_capacity(std::uint32_t rate) noexcept {
    return std::max<std::uint64_t>(rate / 12, 2);
}

// A zero capacity would leave nowhere to put the newest frame; one frame is
// the least a ring can hold.
FrameRing::FrameRing(std::uint64_t max_len)
    : buffer_(std::make_unique<RouteFrame[]>(std::max<std::uint64_t>(max_len, 1))),
      max_len_(std::max<std::uint64_t>(max_len, 1)) {}

std::uint64_t FrameRing::priming_threshold() const noexcept {
    return std::max<std::uint64_t>(max_len_ / 4, 1);
}

void FrameRing::clear() noexcept {
    head_ = 0;
    count_ = 0;
}

}  // namespace plumora
