/*
 * Moves audio between the mixer, the microphone and the routed output devices through lock-free
 * frame rings. The mixer calls push_frame_to_routes once per mixed frame; it copies the frame into
 * every sink's ring, but only if it gets the sink list's lock at once. replace_route_sinks swaps
 * that list from the routing thread. Each routed output's callback drains its ring through
 * read_ring_frame, which resamples by linear interpolation with the callback's own phase and step.
 * It adds the microphone ring when one is attached and converts to the device's sample format. The
 * microphone callback only converts samples and pushes them into its ring, and the span overloads
 * cut a raw device buffer into whole frames before delegating.
 */
#include "frames/route_streams.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace plumora {

bool push_frame_to_routes(RouteSinks& sinks, RouteFrame frame, float volume) noexcept {
    {
        // A busy list is not waited for: the frame is then lost for every route, and only the
        // monitor flag is still reported.
        std::unique_lock list(sinks.mutex, std::try_to_lock);
        if (list.owns_lock()) {
            for (const RouteSink& sink : sinks.sinks) {
                if (!sink.ring) continue;
                // Only the monitor sink gets the frame scaled by volume; e.g. {0.5, -0.5} at
                // volume 0.4 reaches it as {0.2, -0.2}, while every other route gets {0.5, -0.5}.
                sink.ring->push_back(sink.is_monitor
                                         ? RouteFrame{frame.left * volume, frame.right * volume}
                                         : frame);
                // Only until the reader primes the ring: while it plays from
                // it, it never rests.
                if (!sink.ring->primed.load(std::memory_order_relaxed)) {
                    sink.ring->reader_rest.wake();
                }
            }
        }
    }
    // Read even when the list was busy, so that the default output keeps
    // its monitor rule while the routing thread swaps the list.
    return sinks.monitor_routed.load(std::memory_order_acquire);
}

void replace_route_sinks(RouteSinks& sinks, std::vector<RouteSink> new_sinks) {
    // Computed before the lock is taken, so the lock covers nothing but the swap.
    const bool monitor = std::any_of(new_sinks.begin(), new_sinks.end(),
                                     [](const RouteSink& s) { return s.is_monitor; });
    {
        std::lock_guard list(sinks.mutex);
        // Swapping keeps the locked section to an exchange of vector internals; the old rings'
        // owners are destroyed only when new_sinks goes out of scope.
        sinks.sinks.swap(new_sinks);
    }
    // Stored after the swap, so for a moment the mixer can push into the new list while still
    // reading the previous monitor flag.
    sinks.monitor_routed.store(monitor, std::memory_order_release);
    // new_sinks now holds the old list; it is released here, outside the lock.
}

RouteFrame read_ring_frame(FrameRing& ring, double& phase, double step) noexcept {
    RouteFrame a;
    RouteFrame b;
    // first_two has already skipped any frames the producer overwrote, so queued never exceeds
    // max_len.
    const std::uint64_t queued = ring.first_two(a, b);
    if (!ring.primed.load(std::memory_order_relaxed)) {
        // Until the ring first holds priming_threshold frames nothing is consumed and phase is
        // untouched, so playback starts with that backlog in hand.
        if (queued < ring.priming_threshold()) return {};
        ring.primed.store(true, std::memory_order_relaxed);
    }
    // Reached only on a primed ring that has run dry: the route goes back to waiting for a full
    // priming threshold and restarts interpolation at the start of a frame.
    if (queued == 0) {
        ring.primed.store(false, std::memory_order_relaxed);
        phase = 0.0;
        return {};
    }
    // Interpolates between the first two queued frames; e.g. phase 0.25 between a.left 0.0 and
    // b.left 1.0 gives 0.25. With one frame queued, b equals a, so the output is that frame.
    const float f = static_cast<float>(phase);
    const RouteFrame out{a.left + (b.left - a.left) * f, a.right + (b.right - a.right) * f};
    phase += step;
    std::uint64_t played = 0;
    // One ring frame is consumed per whole unit of phase, never more than were queued; e.g. phase
    // 0.75 plus step 1.5 is 2.25, which drops 2 frames and leaves 0.25.
    while (phase >= 1.0 && played < queued) {
        phase -= 1.0;
        ++played;
    }
    ring.drop_front(played);
    // Phase still at or above 1 means the ring held fewer frames than the step needed; resetting
    // it keeps phase in [0, 1).
    if (phase >= 1.0) phase = 0.0;
    return out;
}

namespace {

template <typename Sample, typename Convert>
void route_output(RouteStreamState& state, Sample* data, std::size_t frames, std::size_t channels,
                  Convert convert) noexcept {
    if (channels == 0 || data == nullptr) return;
    const Sample silence = convert(0.0f);
    for (std::size_t i = 0; i < frames; ++i) {
        RouteFrame sum;
        // Without a route ring, sum stays the zero frame, so only the microphone is heard, if one
        // is attached.
        if (state.ring) sum = read_ring_frame(*state.ring, state.phase, state.step);
        if (state.mic_ring) {
            const RouteFrame mic =
                read_ring_frame(*state.mic_ring, state.mic_phase, state.mic_step);
            sum.left += mic.left;
            sum.right += mic.right;
        }
        Sample* out = data + i * channels;
        if (channels == 1) {
            // A mono device gets the mean of both channels; e.g. left 0.6 and right 0.2 give 0.4.
            out[0] = convert((sum.left + sum.right) * 0.5f);
            continue;
        }
        out[0] = convert(sum.left);
        out[1] = convert(sum.right);
        for (std::size_t c = 2; c < channels; ++c) out[c] = silence;
    }
    // A route without a microphone that waits for its ring played nothing of
    // it: its stream may rest until the mixer pushes again.
    if (state.ring && !state.mic_ring && !state.ring->primed.load(std::memory_order_relaxed)) {
        // Checked after the whole buffer is written; the mixer's next push into the unprimed ring
        // wakes the stream again.
        state.ring->reader_rest.quiet();
    }
}

template <typename Sample>
void mic_input(MicInputState& state, const Sample* data, std::size_t frames,
               std::size_t channels) noexcept {
    if (!state.ring || channels == 0 || data == nullptr) return;
    for (std::size_t i = 0; i < frames; ++i) {
        const Sample* in = data + i * channels;
        const float left = input_sample(in[0]);
        // A mono microphone is copied to both channels; channels beyond the second are ignored.
        const float right = channels > 1 ? input_sample(in[1]) : left;
        state.ring->push_back({left, right});
    }
}

std::size_t whole_frames(std::size_t samples, std::uint64_t channels) noexcept {
    // Zero channels yield no frames instead of dividing by zero; e.g. 7 samples at 2 channels give
    // 3 frames, and the seventh sample is left as it is.
    return channels == 0 ? 0 : static_cast<std::size_t>(samples / channels);
}

}  // namespace

void route_output_callback_f32(RouteStreamState& state, float* data, std::size_t frames,
                               std::size_t channels) noexcept {
    route_output(state, data, frames, channels, output_sample_f32);
}

void route_output_callback_i16(RouteStreamState& state, std::int16_t* data, std::size_t frames,
                               std::size_t channels) noexcept {
    route_output(state, data, frames, channels, output_sample_i16);
}

void route_output_callback_u16(RouteStreamState& state, std::uint16_t* data, std::size_t frames,
                               std::size_t channels) noexcept {
    route_output(state, data, frames, channels, output_sample_u16);
}

void mic_input_callback_f32(MicInputState& state, const float* data, std::size_t frames,
                            std::size_t channels) noexcept {
    mic_input(state, data, frames, channels);
}

void mic_input_callback_i16(MicInputState& state, const std::int16_t* data, std::size_t frames,
                            std::size_t channels) noexcept {
    mic_input(state, data, frames, channels);
}

void mic_input_callback_u16(MicInputState& state, const std::uint16_t* data, std::size_t frames,
                            std::size_t channels) noexcept {
    mic_input(state, data, frames, channels);
}

void route_output_callback(RouteStreamState& state, std::span<float> buffer) noexcept {
    // state.channels, not the span, decides how the buffer is split into frames.
    route_output_callback_f32(state, buffer.data(), whole_frames(buffer.size(), state.channels),
                              static_cast<std::size_t>(state.channels));
}

void route_output_callback(RouteStreamState& state, std::span<std::int16_t> buffer) noexcept {
    route_output_callback_i16(state, buffer.data(), whole_frames(buffer.size(), state.channels),
                              static_cast<std::size_t>(state.channels));
}

void route_output_callback(RouteStreamState& state, std::span<std::uint16_t> buffer) noexcept {
    route_output_callback_u16(state, buffer.data(), whole_frames(buffer.size(), state.channels),
                              static_cast<std::size_t>(state.channels));
}

void mic_input_callback(MicInputState& state, std::span<const float> buffer) noexcept {
    mic_input_callback_f32(state, buffer.data(), whole_frames(buffer.size(), state.channels),
                           static_cast<std::size_t>(state.channels));
}

void mic_input_callback(MicInputState& state, std::span<const std::int16_t> buffer) noexcept {
    mic_input_callback_i16(state, buffer.data(), whole_frames(buffer.size(), state.channels),
                           static_cast<std::size_t>(state.channels));
}

void mic_input_callback(MicInputState& state, std::span<const std::uint16_t> buffer) noexcept {
    mic_input_callback_u16(state, buffer.data(), whole_frames(buffer.size(), state.channels),
                           static_cast<std::size_t>(state.channels));
}

}  // namespace plumora
