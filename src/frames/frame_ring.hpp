#pragma once

// A bounded queue of stereo frames between one audio producer and one audio
// consumer. Its storage is taken once, at full size, when the ring is made:
// the audio threads that use it must never allocate, so a full ring drops its
// oldest frame instead of growing.
//
// The two sides share no lock. A lock between them cost far more than the
// frame it was meant to cost: on a busy machine the scheduler preempts the
// holder, and the other side then found the ring busy for every frame of its
// buffer (the microphone vanished from Voice Chat, a routed sound stuttered).
// So the producer only ever writes its own counter and the frame slots, the
// consumer only its read position, and the consumer checks that the frames it
// read were not overwritten meanwhile.
//
// Threads: push_back on the producer's thread (the mixer for a route ring,
// the microphone callback for the microphone ring); everything else that
// reads or drops frames (size, empty, at, first_two, pop_front) on the
// consumer's thread (the routed output's callback) or while no producer runs.

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>

#include "base/stream_rest.hpp"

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

    // Set by the reader once the ring has been filled to the priming
    // threshold, cleared again when the reader finds it empty. Written only
    // by the reader; the producer reads it to know whether the reader waits.
    std::atomic<bool> primed{false};

    // The reader's stream may rest while the ring is not primed (it plays
    // nothing from it then); every push into a ring that is not primed wakes
    // it.
    StreamRest reader_rest;

    std::uint64_t max_len() const noexcept { return max_len_; }
    // Frames the reader waits for before it starts playing from the ring.
    std::uint64_t priming_threshold() const noexcept;

    // Producer: appends a frame; when the ring is full the oldest frame is
    // overwritten (the reader skips it). Never waits.
    void push_back(RouteFrame frame) noexcept {
        const std::uint64_t w = written_.load(std::memory_order_relaxed);
        // Announced before the slot is touched: a reader that sees the new
        // slot value also sees this, and knows the old frame is gone.
        claimed_.store(w + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        slots_[write_slot_].store(pack(frame), std::memory_order_relaxed);
        write_slot_ = write_slot_ + 1 == max_len_ ? 0 : write_slot_ + 1;
        written_.store(w + 1, std::memory_order_release);
    }

    // Consumer: the frames queued now, at most max_len().
    std::uint64_t size() noexcept { return queued(written_.load(std::memory_order_acquire)); }
    bool empty() noexcept { return size() == 0; }

    // Consumer: the first queued frame in `a` and the second in `b` (the
    // first again when only one is queued); gives how many are queued, 0 when
    // empty (a and b untouched then). Inline: the reader calls it every frame.
    std::uint64_t first_two(RouteFrame& a, RouteFrame& b) noexcept {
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

    // Consumer: the i-th queued frame, 0 being the oldest; i < size(). For a
    // look at the ring while its producer is still (a test, a report).
    RouteFrame at(std::uint64_t i) const noexcept {
        return unpack(slots_[slot(read_slot_, i)].load(std::memory_order_relaxed));
    }

    // Consumer: drops the oldest frame; nothing when the ring is empty.
    void pop_front() noexcept {
        if (size() != 0) drop_front(1);
    }

    // Consumer: drops the oldest `n` frames, which first_two or size has
    // just found queued (frames are only ever added behind them).
    void drop_front(std::uint64_t n) noexcept {
        read_ += n;
        read_slot_ = slot(read_slot_, n);
    }

  private:
    // `from` below max_len_ and `i` at most max_len_, so one subtraction
    // wraps the index; the audio threads index the ring every frame and a
    // division costs more.
    std::uint64_t slot(std::uint64_t from, std::uint64_t i) const noexcept {
        const std::uint64_t k = from + i;
        return k >= max_len_ ? k - max_len_ : k;
    }

    // Consumer: with `written` frames pushed, moves the read position past
    // every frame the producer has overwritten; gives the frames queued.
    std::uint64_t queued(std::uint64_t written) noexcept {
        if (written - read_ > max_len_) skip_to(written - max_len_);
        return written - read_;
    }
    void skip_to(std::uint64_t position) noexcept {
        read_ = position;
        read_slot_ = position % max_len_;
    }

    static std::uint64_t pack(RouteFrame f) noexcept {
        return std::uint64_t{std::bit_cast<std::uint32_t>(f.left)} |
               std::uint64_t{std::bit_cast<std::uint32_t>(f.right)} << 32;
    }
    static RouteFrame unpack(std::uint64_t v) noexcept {
        return {std::bit_cast<float>(static_cast<std::uint32_t>(v)),
                std::bit_cast<float>(static_cast<std::uint32_t>(v >> 32))};
    }

    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

    std::unique_ptr<std::atomic<std::uint64_t>[]> slots_;
    std::uint64_t max_len_;
    // The producer's: frames ever pushed (published after the frame), frames
    // whose slot it has started to write, and the next slot.
    alignas(64) std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> claimed_{0};
    std::uint64_t write_slot_ = 0;
    // The consumer's: frames ever consumed or skipped, and the oldest
    // queued frame's slot; on a cache line of their own, away from the
    // producer's counters.
    alignas(64) std::uint64_t read_ = 0;
    std::uint64_t read_slot_ = 0;
};

}  // namespace plumora
