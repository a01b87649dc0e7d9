#pragma once

// What the mixer keeps to itself and its tests and benchmarks: the single
// command step and the callbacks over raw buffers that the span forms wrap.

#include <cstddef>
#include <cstdint>

#include "mixer/mixer.hpp"

namespace plumora {

// Applies one command as the callback's drain does (exposed for tests and
// the drain itself); reports nothing.
void apply_engine_command(EngineState& state, EngineCommand command);

// The report the mixer would send now; reads and resets the peaks.
PlaybackStatus build_playback_status(EngineState& state);

// The data callbacks over raw buffers that the span forms in mixer.hpp wrap,
// one per device sample format: `data` holds `frames` interleaved frames of
// `state.channels` samples each. The span forms' rules hold for them.
void engine_output_callback_f32(EngineState& state, float* data, std::size_t frames) noexcept;
void engine_output_callback_u16(EngineState& state, std::uint16_t* data,
                                std::size_t frames) noexcept;

}  // namespace plumora
