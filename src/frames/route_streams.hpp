#pragma once

// The data path of routing: the mixer pushes every mixed frame into one ring
// per routed output; each routed output's callback reads its ring at its own
// device rate, adds the microphone ring on the Voice Chat route and writes the
// device's sample format; the microphone's callback fills the microphone ring.
//
// Every function here runs on an audio thread (apart from
// replace_route_sinks): none of them waits for a lock, allocates or logs. The
// rings take no lock at all (see frame_ring.hpp); the one lock is the sink
// list's, and the mixer finds it busy only while the routing thread swaps the
// list, which costs the routes that frame.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "frames/audio_mutex.hpp"
#include "frames/frame_ring.hpp"

namespace plumora {

struct RouteSink {
    std::shared_ptr<FrameRing> ring;
    bool is_monitor = false;
};

// Shared by the mixer (which pushes into the sinks) and the routing thread
// (which alone replaces them).
struct RouteSinks {
    // Voice Chat, OBS, monitor: each only while that route is in force.
    AudioMutex mutex;
    std::vector<RouteSink> sinks;  // guarded by mutex
    // A monitor route is in force. Read by the mixer on every frame without
    // the mutex; written only by the routing thread after its swap.
    std::atomic<bool> monitor_routed{false};
};

// The state of one routed output stream's callback, owned by that callback.
struct RouteStreamState {
    std::shared_ptr<FrameRing> ring;
    std::uint64_t channels = 2;
    // Position between the ring's first and second frame, in [0, 1).
    double phase = 0.0;
    // Engine rate / device rate: ring frames consumed per output frame.
    double step = 1.0;
    // Only on the Voice Chat route with a microphone.
    std::shared_ptr<FrameRing> mic_ring;
    double mic_phase = 0.0;
    // Microphone rate / device rate; 1.0 without a microphone.
    double mic_step = 1.0;
};

// The state of the microphone stream's callback.
struct MicInputState {
    std::shared_ptr<FrameRing> ring;
    std::uint64_t channels = 1;
};

// The mixer's per-frame push: `frame` is the mix after the transport fade and
// before the master volume; the monitor route receives it times `volume`, the
// others unchanged. Returns whether a monitor route is in force, in which case
// the default output must play silence for this frame. Never waits.
bool push_frame_to_routes(RouteSinks& sinks, RouteFrame frame, float volume) noexcept;

// The routing thread's swap of the sink list: the one blocking lock of the
// sinks mutex. The monitor flag is stored after the unlock, and the old list
// (and with it the old rings) is released after the unlock too.
void replace_route_sinks(RouteSinks& sinks, std::vector<RouteSink> new_sinks);

// Reads one output frame from a ring at `step` ring frames per output frame,
// interpolating linearly at `phase`. A ring that has not been filled to its
// priming threshold gives silence and changes nothing.
RouteFrame read_ring_frame(FrameRing& ring, double& phase, double step) noexcept;

// Data callbacks of a routed output stream, one per device sample format.
// `data` holds `frames` interleaved frames of `channels` samples each.
void route_output_callback_f32(RouteStreamState& state, float* data, std::size_t frames,
                               std::size_t channels) noexcept;
void route_output_callback_i16(RouteStreamState& state, std::int16_t* data, std::size_t frames,
                               std::size_t channels) noexcept;
void route_output_callback_u16(RouteStreamState& state, std::uint16_t* data, std::size_t frames,
                               std::size_t channels) noexcept;

// The same over a buffer as the device layer hands it, interleaved with
// state.channels samples a frame; a partial frame at the end is left untouched.
// One name for every format, so that a stream's callback passes on whatever
// buffer it is given.
void route_output_callback(RouteStreamState& state, std::span<float> buffer) noexcept;
void route_output_callback(RouteStreamState& state, std::span<std::int16_t> buffer) noexcept;
void route_output_callback(RouteStreamState& state, std::span<std::uint16_t> buffer) noexcept;

// Data callbacks of the microphone stream, one per device sample format.
void mic_input_callback_f32(MicInputState& state, const float* data, std::size_t frames,
                            std::size_t channels) noexcept;
void mic_input_callback_i16(MicInputState& state, const std::int16_t* data, std::size_t frames,
                            std::size_t channels) noexcept;
void mic_input_callback_u16(MicInputState& state, const std::uint16_t* data, std::size_t frames,
                            std::size_t channels) noexcept;

// The same over a buffer as the device layer hands it (state.channels samples
// a frame; a partial frame at the end is ignored), one name for every format.
void mic_input_callback(MicInputState& state, std::span<const float> buffer) noexcept;
void mic_input_callback(MicInputState& state, std::span<const std::int16_t> buffer) noexcept;
void mic_input_callback(MicInputState& state, std::span<const std::uint16_t> buffer) noexcept;

// Sample conversions at the device edge. Values are clamped to [-1, 1] on the
// way out; on the way in they are taken as they come. Inline: every frame of
// every stream goes through them.
inline float output_sample_f32(float value) noexcept { return std::clamp(value, -1.0f, 1.0f); }

inline std::int16_t output_sample_i16(float value) noexcept {
    // A NaN sample (a float WAV can carry one) would make the integer
    // conversion undefined; it is written as silence.
    if (std::isnan(value)) return 0;
    const float scaled = std::clamp(std::clamp(value, -1.0f, 1.0f) * 32768.0f, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(scaled);
}

inline std::uint16_t output_sample_u16(float value) noexcept {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(output_sample_i16(value)) ^
                                      0x8000u);
}

inline float input_sample(float sample) noexcept { return sample; }

inline float input_sample(std::int16_t sample) noexcept {
    return static_cast<float>(sample) * (1.0f / 32768.0f);
}

inline float input_sample(std::uint16_t sample) noexcept {
    return static_cast<float>(static_cast<std::int32_t>(sample) - 32768) * (1.0f / 32768.0f);
}

}  // namespace plumora
