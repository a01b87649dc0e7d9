#pragma once

// A bounded queue of stereo frames between one audio producer and one audio
// consumer. Its storage is taken once, at full size, when the ring is made:
// the audio threads that use it must never allocate, so a full ring drops its
// oldest frame instead of growing.

#include <cstdint>
#include <memory>

#include "base/stream_rest.hpp"
#include "routing/audio_mutex.hpp"

namespace plumora {

// One stereo frame as it travels through a route or microphone ring.
struct RouteFrame {
    float left = 0.0f;
    float right = 0.0f;

    bool operator==(const RouteFrame&) const = default;
};

// Capacity of a ring fed at `rate` frames per second: a twelfth of a second
// (83 ms at 48 kHz), never fewer than 2 frames.
std::uint64_t frame_ring_capacity(std::uint32_t rate) noexcept;

class FrameRing {
  public:
    explicit FrameRing(std::uint64_t max_len);

    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    // Guards every member below. Audio threads only ever try-lock it.
    AudioMutex mutex;

    // Set by the reader once the ring has been filled to the priming
    // threshold, cleared again when the reader finds it empty.
    bool primed = false;

    // The reader's stream may rest while the ring is not primed (it plays
    // nothing from it then); every push into a ring that is not primed wakes
    // it. Outside the mutex: it is atomic.
    StreamRest reader_rest;

    std::uint64_t max_len() const noexcept { return max_len_; }
    // Frames the reader waits for before it starts playing from the ring.
    std::uint64_t priming_threshold() const noexcept;
    std::uint64_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

    // The i-th queued frame, 0 being the oldest; i < size().
    const RouteFrame& at(std::uint64_t i) const noexcept { return buffer_[slot(i)]; }
    // Drops the oldest frame; nothing when the ring is empty.
    void pop_front() noexcept {
        if (count_ == 0) return;
        head_ = slot(1);
        --count_;
    }
    // Appends a frame, dropping the oldest one first when the ring is full.
    void push_back(RouteFrame frame) noexcept {
        if (count_ == max_len_) pop_front();
        buffer_[slot(count_)] = frame;
        ++count_;
    }
    void clear() noexcept;

  private:
    // head_ and i are both below max_len_, so one subtraction wraps the
    // index; the audio threads index the ring every frame and a division
    // costs more.
    std::uint64_t slot(std::uint64_t i) const noexcept {
        const std::uint64_t k = head_ + i;
        return k >= max_len_ ? k - max_len_ : k;
    }

    std::unique_ptr<RouteFrame[]> buffer_;
    std::uint64_t max_len_;
    std::uint64_t head_ = 0;
    std::uint64_t count_ = 0;
};

}  // namespace plumora
